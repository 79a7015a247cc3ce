#!/usr/bin/env python3
"""One page as one cold command, Brisvane beside Chromium.

    cold.py CAPTURE PEER_DIR PORT PAGES RUNS OUT

For each page of PAGES (paths under the served /usr/share/doc), RUNS rounds;
in each, both sides in turn (the order swapped every round): Brisvane as
`CAPTURE --width 1280 URL FILE` without DISPLAY (so with its own Xvfb), and
Chromium as `node PEER_DIR/shot.js URL FILE 1280` (node, puppeteer-core,
launch, load, full-page JPEG, close). Each time is the whole process's, from
its start to its end. Prints a table of the medians per page and the
median of the per-page ratios, over the pages whose runs all saved.
"""
import os
import statistics
import subprocess
import sys
import time


def run(cmd, env):
    start = time.monotonic()
    done = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        print(f"  failed ({done.returncode}): {' '.join(cmd)}: {done.stderr.decode()[-300:]}",
              file=sys.stderr)
    return seconds, done.returncode == 0


def read_pages(pages):
    """The paths listed in PAGES, one a line, less blank lines and comments."""
    return [line.strip() for line in open(pages) if line.strip() and not line.startswith('#')]


def main():
    capture, peer, port, pages, runs, out = sys.argv[1:7]
    runs = int(runs)
    paths = read_pages(pages)
    brisvane_env = {k: v for k, v in os.environ.items() if k != 'DISPLAY'}
    chromium_env = dict(brisvane_env)
    rows = []
    for path in paths:
        url = f"http://127.0.0.1:{port}/{path}"
        times = {'brisvane': [], 'chromium': []}
        failed = False
        for round in range(runs):
            sides = ['brisvane', 'chromium'] if round % 2 == 0 else ['chromium', 'brisvane']
            for side in sides:
                if side == 'brisvane':
                    cmd = [capture, '--width', '1280', url, os.path.join(out, 'b.jpg')]
                    seconds, ok = run(cmd, brisvane_env)
                else:
                    cmd = ['node', os.path.join(peer, 'shot.js'), url, os.path.join(out, 'c.jpg'), '1280']
                    seconds, ok = run(cmd, chromium_env)
                times[side].append(seconds)
                failed = failed or not ok
        b = statistics.median(times['brisvane'])
        c = statistics.median(times['chromium'])
        rows.append((path, b, c, b / c, failed))
        print(f"  {path}: {b:.2f} s / {c:.2f} s{' (failed)' if failed else ''}", file=sys.stderr)
    # A run that failed saved nothing (a page too tall for one JPEG, say):
    # its time says nothing of a save, so its page is left out of the median.
    saved = [r for r in rows if not r[4]] or rows
    print("| page | Brisvane s | Chromium s | ratio |")
    print("|---|---|---|---|")
    for path, b, c, r, failed in rows:
        print(f"| {path} | {b:.2f} | {c:.2f} | {r:.2f}{' (failed, left out)' if failed else ''} |")
    print(f"| median of {len(saved)} | {statistics.median(r[1] for r in saved):.2f} | "
          f"{statistics.median(r[2] for r in saved):.2f} | {statistics.median(r[3] for r in saved):.2f} |")


if __name__ == "__main__":
    main()
