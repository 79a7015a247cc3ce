#!/usr/bin/env python3
"""Prints the font table from the figures of Chromium, ours and ours on the
system's font configuration (bench/fonts/run.sh).

    table.py CHROMIUM.json OURS.json SYSTEM.json
"""
import json
import sys


def main():
    chromium, ours, system = (json.load(open(f)) for f in sys.argv[1:4])
    ours_names = {r["label"]: r for r in ours["names"]}
    system_names = {r["label"]: r for r in system["names"]}
    print("| name | Chromium's face | width | height | ours | width | height | vs Chromium "
          "| system's | width | height |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    off = 0
    for c in chromium["names"]:
        o, s = ours_names[c["label"]], system_names[c["label"]]
        ratio = o["width"] / c["width"] - 1
        bad = abs(ratio) >= 0.01 or o["height"] != c["height"]
        off += bad
        print(f"| {c['label']} | {c['platformFace']} | {c['width']:.2f} | {c['height']:g} "
              f"| {o['face']} | {o['width']:.2f} | {o['height']:g} | {ratio * 100:+.2f} %"
              f"{' **off**' if bad else ''} | {s['face']} | {s['width']:.2f} | {s['height']:g} |")
    print(f"\n{off} of {len(chromium['names'])} names off (width 1 % or more, or another line height)\n")
    print("| paragraph of 12 lines | line height | Chromium | ours | vs Chromium |")
    print("|---|---|---|---|---|")
    for c, o in zip(chromium["spacing"], ours["spacing"]):
        print(f"| {c['label']} | {c['lineHeight']} | {c['height']:g} | {o['height']:g} "
              f"| {(o['height'] / c['height'] - 1) * 100:+.2f} % |")


if __name__ == "__main__":
    main()
