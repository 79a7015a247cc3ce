#!/usr/bin/env python3
"""--block-ads beside capture-website (bench/filters/peer.sh).

    peer.py TOOL PEER DISPLAY PORT RUNS TMP OUT
"""
import os
import statistics
import subprocess
import sys
import time

from PIL import Image


def asked_since(log, offset):
    with open(log) as f:
        f.seek(offset)
        lines = f.read().splitlines()
    return [line for line in lines if not line.startswith("127.0.0.1 ")]


def main():
    tool, peer, display, port, runs, tmp, out = sys.argv[1:8]
    runs = int(runs)
    env = dict(os.environ, DISPLAY=display, XDG_CACHE_HOME=os.path.join(tmp, "cache"))
    log = os.path.join(tmp, "asked")
    base = f"http://127.0.0.1:{port}"
    pages = [("ads", base + "/ads.html")]
    sides = {
        "brisvane-capture --block-ads": lambda url, file: [tool, "--block-ads", url, file],
        "capture-website (blockAds, its default)": lambda url, file: ["node", peer, url, file],
    }
    # The lists compiled before the first timed run.
    subprocess.run(sides["brisvane-capture --block-ads"](base + "/ads.html", os.path.join(tmp, "warm.png")),
                   env=env, capture_output=True)
    print(f"\n{runs} runs each, in turn; medians\n")
    print("| page | tool | seconds | ad and tracker requests made (of 20) |")
    print("|---|---|---:|---:|")
    for name, url in pages:
        pictures = {}
        results = {side: ([], []) for side in sides}
        for i in range(runs):
            for side, command in (sides.items() if i % 2 == 0 else reversed(list(sides.items()))):
                file = os.path.join(out, f"{name}-{'brisvane' if side.startswith('brisvane') else 'capture-website'}.png")
                offset = os.path.getsize(log)
                started = time.monotonic()
                subprocess.run(command(url, file), env=env, capture_output=True)
                results[side][0].append(time.monotonic() - started)
                time.sleep(0.6)  # the slow hosts' last answers
                results[side][1].append(len(asked_since(log, offset)))
                pictures[side] = file
        for side, (seconds, asked) in results.items():
            print(f"| {name} | {side} | {statistics.median(seconds):.2f} | {statistics.median(asked):.0f} |")
        images = [Image.open(pictures[side]).convert("RGB") for side in sides]
        # capture-website draws at the display's scale (2): both at 1280 wide.
        images = [im.resize((1280, im.height * 1280 // im.width)) for im in images]
        both = Image.new("RGB", (2 * 1280 + 20, max(im.height for im in images)), "white")
        for i, im in enumerate(images):
            both.paste(im, (i * 1300, 0))
        both.save(os.path.join(out, f"{name}-side-by-side.png"))
    print(f"\npictures in {out}")


if __name__ == "__main__":
    main()
