#!/usr/bin/env python3
"""The comparisons of bench/formats/run.sh, and its tables.

    compare.py image A.png B.png      sizes and how alike two images are
    compare.py text A.pdf B.pdf       how alike two PDFs' texts are (pdftotext)
    compare.py collect CHROMIUM.jsonl SEEN.jsonl   every job beside ours, a JSON line each
    compare.py table RESULTS.jsonl    the tables, in Markdown

Each of the first two prints one JSON line.
"""
import collections
import json
import subprocess
import sys

from PIL import Image, ImageChops


def image(a, b):
    first, second = Image.open(a).convert('RGB'), Image.open(b).convert('RGB')
    result = {'size_a': list(first.size), 'size_b': list(second.size)}
    width, height = min(first.width, second.width), min(first.height, second.height)
    first, second = first.crop((0, 0, width, height)), second.crop((0, 0, width, height))
    difference = ImageChops.difference(first, second)
    # Per pixel, the largest difference of its three channels.
    channels = difference.split()
    largest = ImageChops.lighter(ImageChops.lighter(channels[0], channels[1]), channels[2])
    histogram = largest.histogram()
    pixels = width * height
    result['mean_diff'] = sum(value * count for value, count in enumerate(histogram)) / pixels
    result['far_share'] = sum(histogram[65:]) / pixels  # differing by more than 64 in a channel
    return result


def pdf_text(path):
    return subprocess.run(['pdftotext', '-enc', 'UTF-8', path, '-'], capture_output=True, text=True,
                          check=True).stdout


def overlap(ours, theirs):
    """The share of `theirs` (a multiset) found in `ours`, and the other way."""
    common = sum((collections.Counter(ours) & collections.Counter(theirs)).values())
    return (common / len(theirs) if theirs else 1.0, common / len(ours) if ours else 1.0)


def text(a, b):
    ours, theirs = pdf_text(a), pdf_text(b)
    words = [w.strip('.,;:()[]"\'') for w in ours.split()], [w.strip('.,;:()[]"\'') for w in theirs.split()]
    words = [w for w in words[0] if w], [w for w in words[1] if w]
    chars = [c for c in ours if not c.isspace()], [c for c in theirs if not c.isspace()]
    word_found, word_extra = overlap(*words)
    char_found, char_extra = overlap(*chars)
    return {'words_a': len(words[0]), 'words_b': len(words[1]), 'chars_a': len(chars[0]),
            'chars_b': len(chars[1]), 'words_of_b_in_a': word_found, 'words_of_a_in_b': word_extra,
            'chars_of_b_in_a': char_found, 'chars_of_a_in_b': char_extra}


def table(path):
    rows = [json.loads(line) for line in open(path) if line.strip()]
    pct = lambda x: f'{100 * x:.1f} %'
    print('Viewport, 1280 x 800 (ours `--viewport`, Chromium `page.screenshot()`):\n')
    print('| page | ours | Chromium | mean difference (of 255) | pixels off by > 64 |')
    print('|---|---|---|---|---|')
    for r in rows:
        if r['kind'] != 'viewport':
            continue
        c = r.get('compare') or {}
        if not c:
            print(f"| {r['page']} | {r.get('error', 'failed')} | | | |")
            continue
        print(f"| {r['page']} | {c['size_a'][0]} x {c['size_a'][1]} | {c['size_b'][0]} x {c['size_b'][1]} | "
              f"{c['mean_diff']:.1f} | {pct(c['far_share'])} |")
    print('\nPDF text, US Letter (ours `--paper letter`, Chromium `page.pdf({format: \'letter\'})`), pdftotext:\n')
    print('| page | words ours / Chromium | Chromium\'s words in ours | ours in Chromium\'s | '
          'characters: Chromium\'s in ours | ours in Chromium\'s | one page (ours): Chromium\'s words in it |')
    print('|---|---|---|---|---|---|---|')
    for r in rows:
        if r['kind'] != 'pdf':
            continue
        c, one = r.get('compare') or {}, r.get('one_page') or {}
        if not c:
            print(f"| {r['page']} | {r.get('error', 'failed')} | | | | | |")
            continue
        print(f"| {r['page']} | {c['words_a']} / {c['words_b']} | {pct(c['words_of_b_in_a'])} | "
              f"{pct(c['words_of_a_in_b'])} | {pct(c['chars_of_b_in_a'])} | {pct(c['chars_of_a_in_b'])} | "
              f"{pct(one['words_of_b_in_a']) if one else '-'} |")
    print('\nDevices (ours `--device NAME --viewport`, Puppeteer `page.emulate(KnownDevices[NAME])`):\n')
    print('| page | device | innerWidth ours / Chromium | ratio | touch | document height | '
          'viewport meta | image | mean difference | pixels off by > 64 |')
    print('|---|---|---|---|---|---|---|---|---|---|')
    for r in rows:
        if r['kind'] != 'device':
            continue
        a, b, c = r.get('ours_seen') or {}, r.get('seen') or {}, r.get('compare') or {}
        if not a or not b:
            print(f"| {r['page']} | {r['device']} | {r.get('error', 'no answer')} | | | | | | | |")
            continue
        image_sizes = f"{c['size_a'][0]} x {c['size_a'][1]} / {c['size_b'][0]} x {c['size_b'][1]}" if c else '-'
        alike = f"{c['mean_diff']:.1f} | {pct(c['far_share'])}" if c else '- | -'
        print(f"| {r['page']} | {r['device']} | {a['innerWidth']} / {b['innerWidth']} | "
              f"{a['devicePixelRatio']} / {b['devicePixelRatio']} | {a['touch']} / {b['touch']} | "
              f"{a['scrollHeight']} / {b['scrollHeight']} | {'yes' if a['viewportMeta'] else 'no'} | "
              f"{image_sizes} | {alike} |")


def collect(chromium_path, seen_path):
    """Each job of the Chromium side beside ours: ours are named as its
    outputs with .ours. for .chromium., and sent the probe's answer tagged
    with its output's name."""
    seen = {}
    for line in open(seen_path):
        if line.strip():
            record = json.loads(line)
            seen[record['tag']] = record['seen']
    for line in open(chromium_path):
        if not line.strip():
            continue
        row = json.loads(line)
        theirs = row['out']
        ours = theirs.replace('.chromium.', '.ours.')
        try:
            if row['kind'] == 'pdf':
                row['compare'] = text(ours, theirs)
                row['one_page'] = text(ours.replace('.pdf', '.one.pdf'), theirs)
            else:
                row['compare'] = image(ours, theirs)
            if row['kind'] == 'device':
                row['ours_seen'] = seen.get(theirs.rsplit('/', 1)[-1])
        except (OSError, subprocess.CalledProcessError) as error:
            row['error'] = str(error).replace('|', '/')
        print(json.dumps(row))


def main():
    command = sys.argv[1]
    if command == 'image':
        print(json.dumps(image(sys.argv[2], sys.argv[3])))
    elif command == 'text':
        print(json.dumps(text(sys.argv[2], sys.argv[3])))
    elif command == 'table':
        table(sys.argv[2])
    elif command == 'collect':
        collect(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
