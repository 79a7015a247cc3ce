#!/usr/bin/env python3
"""One page as one cold command, beside the least the engine takes for it.

    floor.py CAPTURE FLOOR DISPLAY PORT PAGES RUNS OUT

For each page of PAGES (paths on the server at PORT), RUNS rounds; in each,
in turn (the order rotated every round):
  engine  FLOOR URL on DISPLAY: the engine started as the tool starts it,
          the page loaded, the process gone at the load event;
  save    CAPTURE --width 1280 URL FILE on the same DISPLAY: the whole save;
  cold    the same without DISPLAY: the tool starts its own Xvfb, as a
          script's cold command does.
Each time is the whole process's, from its start to its end. Prints the
medians per page and how much the save adds to the engine's load.
"""
import os
import statistics
import sys

# The same timed run of a whole process, and the same list of pages.
from cold import read_pages, run


def main():
    capture, floor, display, port, pages, runs, out = sys.argv[1:8]
    runs = int(runs)
    paths = read_pages(pages)
    cold_env = {k: v for k, v in os.environ.items() if k != 'DISPLAY'}
    shown_env = dict(cold_env, DISPLAY=display)
    sides = ['engine', 'save', 'cold']
    rows = []
    for path in paths:
        url = f"http://127.0.0.1:{port}/{path}"
        commands = {
            'engine': ([floor, url], shown_env),
            'save': ([capture, '--width', '1280', url, os.path.join(out, 'f.jpg')], shown_env),
            'cold': ([capture, '--width', '1280', url, os.path.join(out, 'f.jpg')], cold_env),
        }
        times = {side: [] for side in sides}
        failed = False
        for round in range(runs):
            for side in sides[round % 3:] + sides[:round % 3]:
                seconds, ok = run(*commands[side])
                times[side].append(seconds)
                failed = failed or not ok
        medians = [statistics.median(times[side]) for side in sides]
        rows.append((path, *medians, failed))
        print(f"  {path}: " + " / ".join(f"{m:.2f} s" for m in medians), file=sys.stderr)
    print("| page | engine's load s | save on a running X s | cold command s | save / engine's load |")
    print("|---|---|---|---|---|")
    for path, engine, save, cold, failed in rows:
        note = " (failed)" if failed else ""
        print(f"| {path} | {engine:.2f} | {save:.2f} | {cold:.2f} | {save / engine:.2f}{note} |")
    kept = [r for r in rows if not r[4]] or rows
    print(f"| median of {len(kept)} | {statistics.median(r[1] for r in kept):.2f} | "
          f"{statistics.median(r[2] for r in kept):.2f} | {statistics.median(r[3] for r in kept):.2f} | "
          f"{statistics.median(r[2] / r[1] for r in kept):.2f} |")


if __name__ == "__main__":
    main()
