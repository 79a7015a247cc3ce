#!/usr/bin/env python3
"""Turns bench/peer/list.sh's results into a table of medians.

    list_summary.py RESULTS.tsv

Each line: side, pages at once, run, exit status, list length, written.py's
JSON, treemem's JSON.
"""
import json
import statistics
import sys

SIDES = ("chromium", "brisvane")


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
    print("\nB. A documentation site, pages of a list (medians; ratio = Brisvane / Chromium)\n")
    print("| setting | Chromium pages/s | Brisvane pages/s | ratio | Chromium peak MB "
          "| Brisvane peak MB | ratio | written C | written B | over 32767 px C / B |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for jobs in sorted({r["jobs"] for r in rows}):
        runs = {s: [r for r in rows if r["side"] == s and r["jobs"] == jobs] for s in SIDES}
        rate = {s: median([r["pages"] / r["mem"]["seconds"] for r in v if r["mem"]])
                for s, v in runs.items()}
        peak = {s: median([r["mem"]["sum_kb"] / 1024 for r in v if r["mem"]])
                for s, v in runs.items()}
        written = {s: "/".join(str(r["written"]["written"]) for r in v) or "-"
                   for s, v in runs.items()}
        tall = {s: median([r["written"]["over_32767"] for r in v]) for s, v in runs.items()}
        print(f"| {jobs} at once | {cell(rate['chromium'], '{:.2f}')} "
              f"| {cell(rate['brisvane'], '{:.2f}')} "
              f"| {cell(ratio(rate['brisvane'], rate['chromium']), '{:.2f}')} "
              f"| {cell(peak['chromium'], '{:.0f}')} | {cell(peak['brisvane'], '{:.0f}')} "
              f"| {cell(ratio(peak['brisvane'], peak['chromium']), '{:.2f}')} "
              f"| {written['chromium']} | {written['brisvane']} "
              f"| {cell(tall['chromium'], '{:.0f}')} / {cell(tall['brisvane'], '{:.0f}')} |")
    pages = rows[0]["pages"] if rows else 0
    print(f"\nwritten: whole JPEGs of the {pages} pages, one figure per run. "
          "Pages per second include start-up on both sides.")


if __name__ == "__main__":
    main()
