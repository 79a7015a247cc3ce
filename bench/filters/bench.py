#!/usr/bin/env python3
"""The speed of --block-ads, in turn with and without it (bench/filters/run.sh).

    bench.py TOOL DISPLAY PORT RUNS TMP
"""
import json
import os
import statistics
import subprocess
import sys
import time

NOTHING_TO_BLOCK = [
    "python3/html/about.html",
    "python3/html/library/os.path.html",
    "git-doc/gittutorial.html",
    "git-doc/git-init.html",
    "libjs-mathjax-doc/html/options/extensions/index.html",
]


def save(tool, env, url, out, block):
    args = [tool, "--report", "-"] + (["--block-ads"] if block else []) + [url, out]
    started = time.monotonic()
    done = subprocess.run(args, env=env, capture_output=True, text=True)
    wall = (time.monotonic() - started) * 1000
    if done.returncode != 0:
        sys.exit(f"{url}: {done.stderr.strip()}")
    report = json.loads(done.stdout.splitlines()[-1])
    return wall, report


def main():
    tool, display, port, runs, tmp = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    env = dict(os.environ, DISPLAY=display, XDG_CACHE_HOME=os.path.join(tmp, "cache"))
    out = os.path.join(tmp, "page.jpg")
    base = f"http://127.0.0.1:{port}"

    # The first run compiles the lists into the cache; the second loads them.
    for what in ("first run (compiles)", "second run (loads)"):
        args = [tool, "--block-ads", "--verbose", base + "/doc/git-doc/git-init.html", out]
        started = time.monotonic()
        done = subprocess.run(args, env=env, capture_output=True, text=True)
        note = [line for line in done.stderr.splitlines() if "filter lists" in line]
        print(f"\n{what}: {(time.monotonic() - started):.2f} s; {note[-1].split('; ', 1)[-1] if note else done.stderr}")

    pages = [("ads.html: 20 requests to hosts answering in 500 ms", base + "/ads.html")] + [
        (page, f"{base}/doc/{page}") for page in NOTHING_TO_BLOCK]
    print(f"\n{runs} runs of each, in turn; medians (ms): the whole command, then the report's ms\n")
    print("| page | without | --block-ads | ratio | difference | report's ms without / with | blocked |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, url in pages:
        plain, blocked, plain_ms, blocked_ms, differences, count = [], [], [], [], [], None
        for i in range(runs):
            order = (False, True) if i % 2 == 0 else (True, False)
            got = {}
            for block in order:
                got[block] = save(tool, env, url, out, block)
            plain.append(got[False][0])
            blocked.append(got[True][0])
            plain_ms.append(got[False][1]["ms"])
            blocked_ms.append(got[True][1]["ms"])
            differences.append(got[True][0] - got[False][0])
            count = got[True][1].get("blocked")
        a, b = statistics.median(plain), statistics.median(blocked)
        print(f"| {name} | {a:.0f} | {b:.0f} | {b / a:.2f} | {statistics.median(differences):+.0f} | "
              f"{statistics.median(plain_ms):.0f} / {statistics.median(blocked_ms):.0f} | {count} |")


if __name__ == "__main__":
    main()
