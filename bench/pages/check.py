#!/usr/bin/env python3
"""Checks a snapshot of a page that make_page.py wrote.

    check.py IMAGE.jpg MANIFEST.json WIDTH HEIGHT

Right means: a JPEG of exactly WIDTH x HEIGHT whose every listed point (each
band's marker, each photo's middle) has the listed colour, give or take what
JPEG at quality 85 changes. Prints "ok" or what is wrong; exit 0 or 1.
"""
import json
import sys

from PIL import Image

# Tall pages are the point here, not a decompression bomb.
Image.MAX_IMAGE_PIXELS = None

PATCH = 5  # half the side of the square averaged around each point
TOLERANCE = 40  # per channel; neighbouring bands differ by far more


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    path, manifest, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    with open(manifest) as f:
        checks = json.load(f)["checks"]
    try:
        image = Image.open(path)
        image.load()
    except (OSError, SyntaxError) as error:
        print(f"wrong: not a JPEG ({error})")
        return 1
    if image.format != "JPEG" or image.size != (width, height):
        print(f"wrong: {image.format} {image.size[0]} x {image.size[1]}, "
              f"not JPEG {width} x {height}")
        return 1
    image = image.convert("RGB")
    wrong = []
    for check in checks:
        x, y = check["x"], check["y"]
        patch = image.crop((x - PATCH, y - PATCH, x + PATCH, y + PATCH))
        pixels = list(patch.getdata())
        mean = [sum(p[c] for p in pixels) / len(pixels) for c in range(3)]
        if max(abs(m - e) for m, e in zip(mean, check["rgb"])) > TOLERANCE:
            wrong.append(f"{check['what']} at y {y}: {[round(m) for m in mean]} "
                         f"not {check['rgb']}")
    if wrong:
        print(f"wrong: {len(wrong)} of {len(checks)} points, first: {wrong[0]}")
        return 1
    print(f"ok ({len(checks)} points)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
