#!/usr/bin/env python3
"""Checks what a cluster run left: bench/cluster/run.sh's last step.

    check.py LIST SHOTS PREFIX

LIST is the list the hosts were given; its OUTPUTs start with PREFIX, which
is SHOTS here. The shards' reports are SHOTS/report-K-PID.jsonl, one a try;
a shard's last one (the newest) is its final word. Checks that every good
line's image is there and a whole JPEG, that no half-written file is left,
that no line was written twice over all tries, that every bad line is
reported once in the final reports, and that those, joined by line number,
tell every line of the list once. Exits 1 with the reasons when one fails.
"""
import collections
import glob
import json
import os
import re
import sys

from PIL import Image


def main():
    list_path, shots, prefix = sys.argv[1:4]
    good, bad = {}, set()
    with open(list_path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if "\t" in line:
                good[number] = os.path.join(shots, os.path.relpath(line.split("\t")[1], prefix))
            elif line.strip() and not line.lstrip().startswith("#"):
                bad.add(number)
    problems = []

    whole = 0
    for number, path in sorted(good.items()):
        try:
            with Image.open(path) as image:
                image.load()
                if image.format != "JPEG":
                    raise ValueError(f"a {image.format}, not a JPEG")
            whole += 1
        except (OSError, ValueError) as error:
            problems.append(f"line {number}: {path}: {error}")
    left = [name for name in os.listdir(shots) if name.startswith(".")]
    if left:
        problems.append(f"half-written files left: {', '.join(sorted(left))}")

    tries = collections.defaultdict(list)  # shard -> its reports, oldest first
    for path in glob.glob(os.path.join(shots, "report-*.jsonl")):
        shard = re.match(r"report-(\d+)-\d+\.jsonl$", os.path.basename(path))
        if shard:
            tries[int(shard.group(1))].append(path)
    records = {}
    for shard in tries:
        tries[shard].sort(key=os.path.getmtime)
        records[shard] = [[json.loads(line) for line in open(path, encoding="utf-8") if line.strip()]
                          for path in tries[shard]]

    def result(r):
        if not r["ok"]:
            return "failed"
        return "skipped" if r.get("skipped") else "written"

    written = collections.Counter(r["line"] for shard in records.values()
                                  for report in shard for r in report if result(r) == "written")
    twice = sorted(line for line, count in written.items() if count > 1)
    if twice:
        problems.append(f"lines written twice: {twice}")

    final = [r for shard in records.values() for r in shard[-1]]
    told = collections.Counter(r["line"] for r in final)
    bad_told = collections.Counter(r["line"] for r in final
                                   if r["error"] and r["error"]["kind"] == "usage")
    for number in sorted(bad):
        if bad_told[number] != 1:
            problems.append(f"bad line {number} reported {bad_told[number]} times")
    every = set(good) | bad
    if set(told) != every or any(count != 1 for count in told.values()):
        missing = sorted(every - set(told))
        extra = sorted(line for line, count in told.items() if count != 1 or line not in every)
        problems.append(f"the final reports do not tell every line once: "
                        f"missing {missing[:10]}, more than once or unknown {extra[:10]}")
    results = collections.Counter(result(r) for r in final)

    print(f"{len(good)} good lines: {whole} images there and whole; "
          f"{len(bad)} bad lines, each reported {'once' if len(bad_told) == len(bad) else '?'}")
    print(f"{len(records)} shards, {sum(len(t) for t in tries.values())} tries in all; "
          f"the final reports: {results['written']} written, {results['skipped']} skipped "
          f"(written by an earlier try), {results['failed']} failed; "
          f"no line written twice: {'yes' if not twice else 'no'}; half-written files left: {len(left)}")
    if problems:
        for problem in problems:
            print("FAIL:", problem)
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
