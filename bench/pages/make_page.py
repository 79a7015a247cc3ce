#!/usr/bin/env python3
"""Writes a tall test page of text, photos and tables, and what a snapshot of it must show.

    make_page.py FOLDER HEIGHT [WIDTH]

FOLDER/page-HEIGHT.html is WIDTH (1250) pixels wide and exactly HEIGHT high:
bands of 500 pixels, each with a coloured marker down its left edge and one of
text, two photos (a JPEG and a PNG) or a table. FOLDER/page-HEIGHT.json lists
the points a right snapshot shows: the middle of every band's marker, and the
flat square in the middle of every photo, each with its colour. The photos are
noise over gradients, so that they cost an encoder what real photos cost.
"""
import colorsys
import json
import os
import sys

from PIL import Image, ImageDraw

BAND = 500
MARKER = 40  # width of the marker down a band's left edge
PHOTO_W, PHOTO_H, PHOTO_TOP = 560, 360, 80
PHOTO_LEFTS = (60, 640)
SQUARE = 60  # the flat square in a photo's middle
PHOTOS = 4  # distinct images of each kind, used in turn

TEXT = (
    "Brisvane saves a whole web page as one JPEG file. The page is loaded in an embedded "
    "browser that nobody sees, laid out at its full size and drawn into one bitmap, which "
    "is then encoded at the quality the user chose. "
)


def colour(index, saturation=0.8, value=0.85):
    """A colour of its own for each index; neighbours differ widely in hue."""
    r, g, b = colorsys.hsv_to_rgb((index * 0.618034) % 1.0, saturation, value)
    return [round(r * 255), round(g * 255), round(b * 255)]


def photo(index, folder, kind):
    """A noisy gradient picture with a flat square of a known colour in its middle."""
    name = f"photo-{index}.{kind}"
    path = os.path.join(folder, name)
    square = colour(index * 2 + (kind == "png"), 0.9, 0.9)
    if not os.path.exists(path):
        size = (PHOTO_W, PHOTO_H)
        channels = [
            Image.effect_noise(size, 40 + 10 * index),
            Image.linear_gradient("L").resize(size),
            Image.radial_gradient("L").resize(size),
        ]
        image = Image.merge("RGB", channels[index % 3:] + channels[:index % 3])
        left, top = (PHOTO_W - SQUARE) // 2, (PHOTO_H - SQUARE) // 2
        ImageDraw.Draw(image).rectangle(
            [left, top, left + SQUARE - 1, top + SQUARE - 1], fill=tuple(square))
        if kind == "jpg":
            image.save(path, quality=90)
        else:
            image.save(path)
    return name, square


def band(index, top, folder, checks):
    marker = colour(index)
    checks.append({"what": f"band {index} marker", "x": MARKER // 2, "y": top + BAND // 2,
                   "rgb": marker})
    html = [f"<section><div class='marker' style='background:rgb({marker[0]},{marker[1]},"
            f"{marker[2]})'></div><h2>Band {index + 1}</h2>"]
    kind = index % 3
    if kind == 0:
        html.append("<div class='text'>")
        html += [f"<p>{TEXT * 3}</p>" for _ in range(4)]
        html.append("</div>")
    elif kind == 1:
        for left, ext in zip(PHOTO_LEFTS, ("jpg", "png")):
            name, square = photo((index // 3) % PHOTOS, folder, ext)
            html.append(f"<img src='{name}' width='{PHOTO_W}' height='{PHOTO_H}' "
                        f"style='left:{left}px' alt=''>")
            checks.append({"what": f"band {index} {ext} photo", "x": left + PHOTO_W // 2,
                           "y": top + PHOTO_TOP + PHOTO_H // 2, "rgb": square})
    else:
        rows = "".join(
            "<tr>" + "".join(f"<td>{r * 6 + c + index:05d}</td>" for c in range(6)) + "</tr>"
            for r in range(10))
        html.append("<table><tr>" + "".join(f"<th>Column {c + 1}</th>" for c in range(6)) +
                    "</tr>" + rows + "</table>")
    html.append("</section>")
    return "".join(html)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    folder, height = sys.argv[1], int(sys.argv[2])
    width = int(sys.argv[3]) if len(sys.argv) == 4 else 1250
    if height % BAND:
        sys.exit(f"HEIGHT must be a multiple of {BAND}")
    os.makedirs(folder, exist_ok=True)
    checks = []
    bands = [band(i, i * BAND, folder, checks) for i in range(height // BAND)]
    style = (
        f"html{{background:#fff}}body{{margin:0;width:{width}px;font:16px/1.5 serif}}"
        f"section{{position:relative;height:{BAND}px;overflow:hidden}}"
        f"section:nth-child(even){{background:#f4f4fa}}"
        f".marker{{position:absolute;left:0;top:0;width:{MARKER}px;height:{BAND}px}}"
        f"h2{{position:absolute;left:60px;top:10px;margin:0;font:bold 28px sans-serif}}"
        f"img{{position:absolute;top:{PHOTO_TOP}px}}"
        f".text,table{{position:absolute;left:60px;top:70px;right:30px}}"
        f"p{{margin:0 0 12px}}table{{border-collapse:collapse;font:15px monospace}}"
        f"td,th{{border:1px solid #888;padding:4px 10px}}th{{background:#dde}}")
    with open(os.path.join(folder, f"page-{height}.html"), "w") as f:
        f.write(f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>{height} px</title>"
                f"<style>{style}</style></head><body>{''.join(bands)}</body></html>")
    with open(os.path.join(folder, f"page-{height}.json"), "w") as f:
        json.dump({"width": width, "height": height, "checks": checks}, f)


if __name__ == "__main__":
    main()
