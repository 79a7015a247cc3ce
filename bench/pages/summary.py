#!/usr/bin/env python3
"""Turns bench/pages/run.sh's results into tables of medians.

    summary.py RESULTS.tsv

Each line: side, height, run, exit status, width, height of the JPEG, the
checker's verdict, treemem's JSON, the side's own output. Only runs that
wrote a right file count towards the medians; the others are reported.
"""
import json
import re
import statistics
import sys

MB = 1024  # treemem reports kB


def parse(line):
    side, height, run, status, width, out_height, check, mem, output = \
        line.rstrip("\n").split("\t", 8)
    row = {"side": side, "height": int(height), "status": int(status), "check": check,
           "pixels": int(width) * int(out_height), "mem": json.loads(mem or "{}")}
    row["ok"] = row["status"] == 0 and check.startswith("ok")
    if side == "floor":
        row["figures"] = {k: float(v) for k, v in re.findall(r"([a-z+]+)\s+([\d.]+) s\b", output)}
    elif side == "chromium":
        found = re.search(r"\{.*\}", output)
        row["figures"] = {"total": json.loads(found.group(0))["seconds"]} if found else {}
    else:
        # page_bench's line: "load 0.30 s  resize 0.20 s ... peak: program 300 MB, web process 492 MB"
        row["figures"] = {k: float(v) for k, v in re.findall(r"([a-z+]+)\s+([\d.]+) s\b", output)}
        row["figures"].update(
            {k.replace(" ", "_") + "_MB": float(v)
             for k, v in re.findall(r"(program|web process)\s+(\d+) MB", output)})
    row["seconds"] = row["figures"].get("total", row["mem"].get("seconds", 0))
    return row


def median(rows, get):
    values = [get(r) for r in rows]
    return statistics.median(values) if values else None


def cell(value, form):
    return "-" if value is None else form.format(value)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def main():
    with open(sys.argv[1]) as f:
        rows = [parse(line) for line in f if line.strip()]
    heights = sorted({r["height"] for r in rows})
    print("\nA. Whole pages, 1250 wide (medians; ratio = Brisvane / Chromium)\n")
    print("| height | Chromium s | Brisvane s | ratio | Chromium MB | Brisvane MB "
          "| ratio | of it X growth MB | Brisvane own B/px | right C / B |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    notes = []
    for h in heights:
        side = {s: [r for r in rows if r["side"] == s and r["height"] == h]
                for s in ("chromium", "brisvane")}
        good = {s: [r for r in v if r["ok"]] for s, v in side.items()}
        secs = {s: median(v, lambda r: r["seconds"]) for s, v in good.items()}
        peak = {s: median(v, lambda r: r["mem"]["sum_kb"] / MB) for s, v in good.items()}
        growth = median(good["brisvane"], lambda r: r["mem"]["watch_growth_kb"] / MB)
        own = median(good["brisvane"], lambda r: r["mem"]["root_kb"] * 1024 / r["pixels"])
        print(f"| {h} | {cell(secs['chromium'], '{:.2f}')} | {cell(secs['brisvane'], '{:.2f}')} "
              f"| {cell(ratio(secs['brisvane'], secs['chromium']), '{:.2f}')} "
              f"| {cell(peak['chromium'], '{:.0f}')} | {cell(peak['brisvane'], '{:.0f}')} "
              f"| {cell(ratio(peak['brisvane'], peak['chromium']), '{:.2f}')} "
              f"| {cell(growth, '{:.0f}')} | {cell(own, '{:.1f}')} "
              f"| {len(good['chromium'])}/{len(side['chromium'])} "
              f"/ {len(good['brisvane'])}/{len(side['brisvane'])} |")
        for s, v in side.items():
            notes += sorted({f"{s} at {h} px: {r['check']}" for r in v if not r["ok"]})
        notes += sorted({f"floor at {h} px: {r['check']}" for r in rows
                         if r["side"] == "floor" and r["height"] == h and not r["ok"]})
    print("\nBrisvane's own figures (page_bench, medians of the right runs)\n")
    keys = ["load", "settle", "resize", "cuts", "draw", "copy+jpeg", "total", "program_MB", "web_process_MB"]
    print("| height | " + " | ".join(k.replace("_", " ") for k in keys) + " |")
    print("|---|" + "---|" * len(keys))
    for h in heights:
        good = [r for r in rows if r["side"] == "brisvane" and r["height"] == h and r["ok"]]
        values = [median([r for r in good if k in r["figures"]], lambda r: r["figures"][k])
                  for k in keys]
        print(f"| {h} | " + " | ".join(cell(v, "{:.0f}" if "MB" in k else "{:.3f}" if k == "settle" else "{:.2f}")
                                      for k, v in zip(keys, values)) + " |")
    if any(r["side"] == "before" for r in rows):
        print("\nD. Brisvane beside the build before (BEFORE; medians; a part is a window of 800 rows, "
              "its time the drawing's over the parts)\n")
        print("| height | before s | now s | now / before | before draw ms a part | now draw ms a part "
              "| before MB | now MB | now / before |")
        print("|---|---|---|---|---|---|---|---|---|")
        for h in heights:
            good = {s: [r for r in rows if r["side"] == s and r["height"] == h and r["ok"]]
                    for s in ("before", "brisvane")}
            parts = -(-(h + 50) // 800)
            secs = {s: median(v, lambda r: r["seconds"]) for s, v in good.items()}
            part = {s: median([r for r in v if "draw" in r["figures"]],
                              lambda r: 1000 * r["figures"]["draw"] / parts) for s, v in good.items()}
            peak = {s: median(v, lambda r: r["mem"]["sum_kb"] / MB) for s, v in good.items()}
            print(f"| {h} | {cell(secs['before'], '{:.2f}')} | {cell(secs['brisvane'], '{:.2f}')} "
                  f"| {cell(ratio(secs['brisvane'], secs['before']), '{:.2f}')} "
                  f"| {cell(part['before'], '{:.2f}')} | {cell(part['brisvane'], '{:.2f}')} "
                  f"| {cell(peak['before'], '{:.0f}')} | {cell(peak['brisvane'], '{:.0f}')} "
                  f"| {cell(ratio(peak['brisvane'], peak['before']), '{:.2f}')} |")
    floors = [r for r in rows if r["side"] == "floor" and r["ok"]]
    if floors:
        print("\nC. Brisvane's save beside its floor (medians): the drawing alone, and cjpeg on "
              "the same pixels\n")
        print("| height | save s | draw alone s | cjpeg s | save / (draw + cjpeg) |")
        print("|---|---|---|---|---|")
        for h in heights:
            good = [r for r in floors if r["height"] == h and "drawonly" in r["figures"]]
            save = median(good, lambda r: r["figures"]["draw"] + r["figures"]["copy+jpeg"] +
                          r["figures"].get("cuts", 0))
            draw = median(good, lambda r: r["figures"]["drawonly"])
            cjpeg = median(good, lambda r: r["figures"]["cjpeg"])
            both = median(good, lambda r: (r["figures"]["draw"] + r["figures"]["copy+jpeg"] +
                                           r["figures"].get("cuts", 0)) /
                          (r["figures"]["drawonly"] + r["figures"]["cjpeg"]))
            print(f"| {h} | {cell(save, '{:.2f}')} | {cell(draw, '{:.2f}')} | {cell(cjpeg, '{:.2f}')} "
                  f"| {cell(both, '{:.2f}')} |")
    if notes:
        print("\nNot right:")
        for note in notes:
            print(f"  {note}")


if __name__ == "__main__":
    main()
