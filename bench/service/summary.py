#!/usr/bin/env python3
"""Turns bench/service/run.sh's results into tables of medians.

    summary.py RESULTS.tsv

Each line: kind (docs or small), side, clients, pool, run, exit status,
load.js's JSON, treemem's JSON. At each number of clients Brisvane is set
beside the better of Chromium's two services (one browser with the pool's
pages, or a browser a page: the one with more requests per second; the
table says which).
"""
import json
import statistics
import sys

CHROMIUM = {"chromium-pages": "1 browser", "chromium-browsers": "N browsers"}


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def cell(value, form):
    return "-" if value is None else form.format(value)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def read(path):
    rows = []
    with open(path) as f:
        for line in f:
            if not line.strip():
                continue
            kind, side, clients, pool, run, status, load, mem = line.rstrip("\n").split("\t")
            rows.append({"kind": kind, "side": side, "clients": int(clients), "pool": int(pool),
                         "status": int(status), "load": json.loads(load or "{}"),
                         "mem": json.loads(mem or "{}")})
    return rows


def figures(rows):
    return {
        "rps": median([r["load"].get("rps") for r in rows]),
        "p50": median([r["load"].get("p50") for r in rows]),
        "p99": median([r["load"].get("p99") for r in rows]),
        "mb": median([r["mem"]["sum_kb"] / 1024 if r["mem"] else None for r in rows]),
        "failed": sum(r["load"].get("failed", 0) for r in rows) + sum(1 for r in rows if r["status"]),
        "runs": len(rows),
    }


def main():
    rows = read(sys.argv[1])
    docs = [r for r in rows if r["kind"] == "docs"]
    print("\nThe Python manual's 100 pages, both services warm (medians of the runs; Chromium's best:"
          " the one with more requests per second)\n")
    print("| clients | pool | side | req/s | median s | p99 s | peak MB | failed |")
    print("|---|---|---|---|---|---|---|---|")
    ratios = []
    for clients in sorted({r["clients"] for r in docs}):
        at = {s: figures([r for r in docs if r["clients"] == clients and r["side"] == s])
              for s in ("brisvane", "chromium-pages", "chromium-browsers")}
        at = {s: f for s, f in at.items() if f["runs"]}
        pool = next(r["pool"] for r in docs if r["clients"] == clients)
        chromium = [s for s in at if s != "brisvane"]
        best = max(chromium, key=lambda s: at[s]["rps"] or 0) if chromium else None
        for side, f in at.items():
            name = "Brisvane" if side == "brisvane" else "Chromium, " + CHROMIUM[side] + (
                " (best)" if side == best and len(chromium) > 1 else "")
            print(f"| {clients} | {pool} | {name} | {cell(f['rps'], '{:.2f}')} | {cell(f['p50'], '{:.3f}')} "
                  f"| {cell(f['p99'], '{:.3f}')} | {cell(f['mb'], '{:.0f}')} | {f['failed']} |")
        if best and "brisvane" in at:
            b, c = at["brisvane"], at[best]
            ratios.append((clients, ratio(b["rps"], c["rps"]), ratio(b["p50"], c["p50"]),
                           ratio(b["p99"], c["p99"]), ratio(b["mb"], c["mb"])))
    print("\n| clients | req/s B / C | median B / C | p99 B / C | memory B / C |")
    print("|---|---|---|---|---|")
    for clients, rps, p50, p99, mb in ratios:
        print(f"| {clients} | {cell(rps, '{:.2f}')} | {cell(p50, '{:.2f}')} | {cell(p99, '{:.2f}')} "
              f"| {cell(mb, '{:.2f}')} |")

    small = [r for r in rows if r["kind"] == "small"]
    if small:
        print("\nSmall pages, 1 client, a pool of 1: median latency of 5 requests each, warm (medians of the runs)\n")
        print("| page | Brisvane s | Chromium s | B / C |")
        print("|---|---|---|---|")
        pages = sorted({u.split("/", 3)[3] for r in small for u in r["load"].get("pages", {})})
        per_side = {}
        for side in ("brisvane", "chromium-browsers"):
            runs = [r for r in small if r["side"] == side]
            per_side[side] = {p: median([v for r in runs for u, v in r["load"].get("pages", {}).items()
                                         if u.split("/", 3)[3] == p]) for p in pages}
        for page in pages:
            b, c = per_side["brisvane"].get(page), per_side["chromium-browsers"].get(page)
            print(f"| {page} | {cell(b, '{:.3f}')} | {cell(c, '{:.3f}')} | {cell(ratio(b, c), '{:.2f}')} |")
        b = median(list(per_side["brisvane"].values()))
        c = median(list(per_side["chromium-browsers"].values()))
        print(f"| median of the pages | {cell(b, '{:.3f}')} | {cell(c, '{:.3f}')} | {cell(ratio(b, c), '{:.2f}')} |")


if __name__ == "__main__":
    main()
