#!/usr/bin/env python3
"""Checks a snapshot of a page that make_page.py wrote.

    check.py IMAGE[,IMAGE...] MANIFEST.json WIDTH HEIGHT

Right means: a JPEG (or PNG) of exactly WIDTH x HEIGHT whose every listed
point (each band's marker, each photo's middle) has the listed colour, give
or take what JPEG at quality 85 changes. Several images, comma-separated,
are the parts of one page from the top down: each WIDTH wide, a JPEG part at
most 65 500 rows, together exactly HEIGHT rows, every point where it falls.
Prints "ok" or what is wrong; exit 0 or 1.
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
    parts = []
    for name in path.split(","):
        try:
            image = Image.open(name)
            image.load()
        except (OSError, SyntaxError) as error:
            print(f"wrong: not an image ({error})")
            return 1
        if image.format not in ("JPEG", "PNG") or image.size[0] != width or \
                (image.format == "JPEG" and image.size[1] > 65500):
            print(f"wrong: {image.format} {image.size[0]} x {image.size[1]}, "
                  f"not a JPEG or PNG {width} wide")
            return 1
        parts.append(image.convert("RGB"))
    total = sum(p.size[1] for p in parts)
    if total != height:
        print(f"wrong: {len(parts)} image(s) {width} x {total}, not {width} x {height}")
        return 1
    wrong = []
    for check in checks:
        x, y = check["x"], check["y"]
        top = 0
        for image in parts:
            if y < top + image.size[1]:
                break
            top += image.size[1]
        # A point whose patch a cut crosses is looked at in the part that
        # holds its middle, the patch kept inside it.
        rows = image.size[1]
        local = min(max(y - top, PATCH), rows - PATCH)
        patch = image.crop((x - PATCH, local - PATCH, x + PATCH, local + PATCH))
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
