#!/usr/bin/env python3
"""One page of the survey compared: heights and the first screen's likeness.

    compare.py NAME OUT-DIR CHROMIUM-JSON BRISVANE-IMAGE BRISVANE-S WHAT
    compare.py --summary OUT-DIR

Reads OUT-DIR/NAME.chromium.png (or, when Chromium's full-page capture
failed, its first screen NAME.chromium-top.png and the document height it
reported), and our image, whose last 50 rows and columns are our margin.
Prints one row of the survey's table and writes OUT-DIR/NAME.png (the
whole pages side by side, Chromium left, scaled down) and NAME.top.png
(the two first screens, 1280 × 800 each, unscaled), and adds the page's
figures to OUT-DIR/survey.jsonl, which --summary counts.

The first screen's likeness is the mean SSIM of the top 1280 × 800 of both,
in grayscale, over every 8 × 8 window (uniform weights, K1 0.01, K2 0.03).
"""
import json
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from side_by_side import load, picture  # noqa: E402

MARGIN = 50
SCREEN = (1280, 800)
WINDOW = 8


def window_sums(a):
    """Sum of every WINDOW × WINDOW window of a, through an integral image."""
    s = np.zeros((a.shape[0] + 1, a.shape[1] + 1))
    s[1:, 1:] = a.cumsum(0).cumsum(1)
    w = WINDOW
    return s[w:, w:] - s[:-w, w:] - s[w:, :-w] + s[:-w, :-w]


def ssim(x, y):
    x, y = x.astype(np.float64), y.astype(np.float64)
    n = WINDOW * WINDOW
    mx, my = window_sums(x) / n, window_sums(y) / n
    vx = window_sums(x * x) / n - mx * mx
    vy = window_sums(y * y) / n - my * my
    cxy = window_sums(x * y) / n - mx * my
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    index = ((2 * mx * my + c1) * (2 * cxy + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2))
    return float(index.mean())


def first_screen(image):
    """The top 1280 × 800 in grayscale, white where the image is smaller."""
    screen = Image.new("L", SCREEN, 255)
    screen.paste(image.crop((0, 0, min(image.width, SCREEN[0]), min(image.height, SCREEN[1]))).convert("L"))
    return screen


def main():
    if sys.argv[1:2] == ["--summary"]:
        summary(sys.argv[2])
        return
    name, out, chromium_json, ours_path, ours_s, what = sys.argv[1:7]
    out = Path(out)
    report = json.loads(chromium_json) if chromium_json else {}
    chromium = load(out / f"{name}.chromium.png")
    chromium_top = chromium or load(out / f"{name}.chromium-top.png")
    ours = load(ours_path)

    # Chromium's height: its image's, or, when it made none, its document's (marked *).
    if chromium:
        chromium_h = str(chromium.height)
        chromium_value = chromium.height
    elif report.get("height"):
        chromium_h = f"{report['height']}*"
        chromium_value = report["height"]
    else:
        chromium_h, chromium_value = "-", None
    ours_value = ours.height - MARGIN if ours else None
    ratio = f"{ours_value / chromium_value:.3f}" if ours_value and chromium_value else "-"
    likeness = "-"
    if ours and chromium_top:
        a, b = first_screen(chromium_top), first_screen(ours)
        likeness = f"{ssim(np.asarray(a), np.asarray(b)):.3f}"
        top = Image.new("RGB", (2 * SCREEN[0] + 20, SCREEN[1]), (255, 0, 255))
        top.paste(chromium_top.crop((0, 0) + SCREEN).convert("RGB"), (0, 0))
        top.paste(ours.crop((0, 0) + SCREEN).convert("RGB"), (SCREEN[0] + 20, 0))
        top.save(out / f"{name}.top.png")
    picture([chromium, ours], out / f"{name}.png")

    note = f" (Chromium: {report['error']})" if report.get("error") else ""
    print(f"| {name} | {what}{note} | {chromium_h} | {ours_value if ours_value is not None else '-'} | "
          f"{ratio} | {likeness} | {float(ours_s):.2f} |", flush=True)
    with open(out / "survey.jsonl", "a") as rows:
        rows.write(json.dumps({"name": name, "chromium": chromium_value, "ours": ours_value,
                               "ratio": ours_value / chromium_value if ratio != "-" else None,
                               "ssim": None if likeness == "-" else float(likeness)}) + "\n")


def summary(out):
    rows = [json.loads(line) for line in (Path(out) / "survey.jsonl").read_text().splitlines()]
    heights = [r for r in rows if r["ratio"] is not None]
    screens = [r for r in rows if r["ssim"] is not None]
    close = sum(abs(r["ratio"] - 1) <= 0.01 for r in heights)
    alike = sum(r["ssim"] >= 0.93 for r in screens)
    print(f"{len(rows)} pages: height within 1 % of Chromium's: {close} of {len(heights)}; "
          f"first screen alike (SSIM >= 0.93): {alike} of {len(screens)}")


if __name__ == "__main__":
    main()
