#!/usr/bin/env python3
"""One row of bench/real's table, and the two pictures side by side.

    side_by_side.py CHROMIUM.jpg BRISVANE.jpg|.png OUT.png PATH CHROMIUM_S BRISVANE_S

The side-by-side picture is scaled to at most 600 pixels a side's width and
4000 high, Chromium on the left; a missing or broken image is a grey panel.
"""
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def load(path):
    try:
        image = Image.open(path)
        image.load()
        return image
    except Exception:  # an empty or broken file: Chromium writes one above 65 535 rows
        return None


def picture(images, out):
    """The images side by side, scaled alike, grey where one is missing."""
    scale = min([600 / i.width for i in images if i] + [4000 / max(i.height for i in images if i)]
                if any(images) else [1])
    panels = []
    for image in images:
        if image is None:
            panels.append(Image.new("RGB", (600, 400), (128, 128, 128)))
            continue
        panels.append(image.convert("RGB").resize(
            (max(1, round(image.width * scale)), max(1, round(image.height * scale)))))
    sheet = Image.new("RGB", (sum(p.width for p in panels) + 20, max(p.height for p in panels)),
                      (255, 0, 255))
    x = 0
    for panel in panels:
        sheet.paste(panel, (x, 0))
        x += panel.width + 20
    sheet.save(out)


def main():
    chromium_path, brisvane_path, out, page, chromium_s, brisvane_s = sys.argv[1:7]
    images = [load(chromium_path), load(brisvane_path)]
    sizes = [f"{i.width} x {i.height}" if i else "none" for i in images]
    ratio = (f"{images[1].height / images[0].height:.3f}" if all(images) else "-")
    print(f"| {page} | {sizes[0]} | {float(chromium_s):.2f} | {sizes[1]} | "
          f"{float(brisvane_s):.2f} | {ratio} |", flush=True)
    picture(images, out)


if __name__ == "__main__":
    main()
