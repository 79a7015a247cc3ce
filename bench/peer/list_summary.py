#!/usr/bin/env python3
"""Turns bench/peer/list.sh's results into a table of medians.

    list_summary.py RESULTS.tsv

Each line: side, pages at once, run, exit status, list length, written.py's
JSON, treemem's JSON. At each number of pages at once, Brisvane is set beside
the faster of Chromium's two configurations (one browser with that many pages,
or that many browsers; the table says which), and beside FIBERS when it ran.
"""
import json
import statistics
import sys

SIDES = ("chromium-pages", "chromium-browsers", "brisvane", "fibers")
CHROMIUM = {"chromium-pages": "1 browser", "chromium-browsers": "N browsers"}


def median(values):
    return statistics.median(values) if values else None


def cell(value, form):
    return "-" if value is None else form.format(value)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def main():
    rows = []
    with open(sys.argv[1]) as f:
        for line in f:
            if not line.strip():
                continue
            side, jobs, run, status, pages, written, mem = line.rstrip("\n").split("\t")
            rows.append({"side": side, "jobs": int(jobs), "status": int(status),
                         "pages": int(pages), "written": json.loads(written),
                         "mem": json.loads(mem or "{}")})
    have_fibers = any(r["side"] == "fibers" for r in rows)
    print("\nB. A documentation site, pages of a list (medians; Chromium's best: the faster of "
          "one browser with N pages and N browsers)\n")
    head = ("| at once | Chromium 1 browser p/s | Chromium N browsers p/s | best | Brisvane p/s "
            "| ratio to best | Chromium best peak MB | Brisvane peak MB | ratio "
            "| largest process MB C / B | CPU s a page C / B")
    rule = "|---|---|---|---|---|---|---|---|---|---|---"
    if have_fibers:
        head += " | fibers p/s | Brisvane / fibers | fibers peak MB | fibers CPU s a page"
        rule += "|---|---|---|---"
    print(head + " | written C1 / CN / B |")
    print(rule + "|---|")
    for jobs in sorted({r["jobs"] for r in rows}):
        runs = {s: [r for r in rows if r["side"] == s and r["jobs"] == jobs] for s in SIDES}
        rate = {s: median([r["pages"] / r["mem"]["seconds"] for r in v if r["mem"]])
                for s, v in runs.items()}
        peak = {s: median([r["mem"]["sum_kb"] / 1024 for r in v if r["mem"]])
                for s, v in runs.items()}
        largest = {s: median([r["mem"].get("largest_kb", 0) / 1024 for r in v if r["mem"]])
                   for s, v in runs.items()}
        written = {s: "/".join(str(r["written"]["written"]) for r in v) or "-"
                   for s, v in runs.items()}
        # The whole tree's processor time and the X server's, over the pages.
        cpu = {s: median([(r["mem"]["cpu_s"] + r["mem"].get("watch_cpu_s", 0)) / r["pages"]
                          for r in v if r["mem"].get("cpu_s") is not None])
               for s, v in runs.items()}
        known = [s for s in CHROMIUM if rate[s] is not None]
        best = max(known, key=lambda s: rate[s]) if known else None
        line = (f"| {jobs} | {cell(rate['chromium-pages'], '{:.2f}')} "
                f"| {cell(rate['chromium-browsers'], '{:.2f}')} "
                f"| {CHROMIUM.get(best, '-')} | {cell(rate['brisvane'], '{:.2f}')} "
                f"| {cell(ratio(rate['brisvane'], rate.get(best)), '{:.2f}')} "
                f"| {cell(peak.get(best), '{:.0f}')} | {cell(peak['brisvane'], '{:.0f}')} "
                f"| {cell(ratio(peak['brisvane'], peak.get(best)), '{:.2f}')} "
                f"| {cell(largest.get(best), '{:.0f}')} / {cell(largest['brisvane'], '{:.0f}')} "
                f"| {cell(cpu.get(best), '{:.3f}')} / {cell(cpu['brisvane'], '{:.3f}')}")
        if have_fibers:
            line += (f" | {cell(rate['fibers'], '{:.2f}')} "
                     f"| {cell(ratio(rate['brisvane'], rate['fibers']), '{:.2f}')} "
                     f"| {cell(peak['fibers'], '{:.0f}')} | {cell(cpu['fibers'], '{:.3f}')}")
        print(line + f" | {written['chromium-pages']} / {written['chromium-browsers']} "
                     f"/ {written['brisvane']} |")
    pages = rows[0]["pages"] if rows else 0
    print(f"\nwritten: whole JPEGs of the {pages} pages, one figure per run. "
          "Pages per second include start-up on every side; peak MB is the whole process "
          "tree's (PSS, with Brisvane's X server's growth); CPU is the processor time of "
          "the whole tree and of Brisvane's X server over the list's length.")


if __name__ == "__main__":
    main()
