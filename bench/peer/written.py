#!/usr/bin/env python3
"""Counts the outputs of a list (URL<TAB>OUTPUT.jpg) that are whole JPEGs.

    written.py LIST

A file counts when it decodes to the end: a browser can leave an empty or
broken file for a page it could not draw and still report no error. Prints
one JSON line: {"written", "of", "tallest", "over_32767"}.
"""
import json
import sys

from PIL import Image

# Tall pages are the point here, not a decompression bomb.
Image.MAX_IMAGE_PIXELS = None


def main():
    with open(sys.argv[1]) as f:
        outputs = [line.rstrip("\n").split("\t")[1] for line in f if line.strip()]
    written, heights = 0, []
    for path in outputs:
        try:
            with Image.open(path) as image:
                image.load()
                if image.format == "JPEG":
                    written += 1
                    heights.append(image.size[1])
        except (OSError, SyntaxError):
            pass
    print(json.dumps({"written": written, "of": len(outputs),
                      "tallest": max(heights, default=0),
                      "over_32767": sum(h > 32767 for h in heights)}))


if __name__ == "__main__":
    main()
