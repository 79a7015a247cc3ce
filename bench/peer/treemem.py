#!/usr/bin/env python3
"""Runs a command and reports the peak memory of its whole process tree.

    treemem.py [--watch PID] [--skip-root] [--json FILE] [--interval S] -- CMD [ARG...]

Every INTERVAL seconds (0.05) it walks /proc for the command and all its
descendants and sums their PSS (from /proc/PID/smaps_rollup; RSS where that
cannot be read). A process once seen stays counted while it lives, so a child
that is reparented (a sandbox helper, a daemon) is not lost. /usr/bin/time -v
gives only the largest single process, which misses a browser's helpers.

--watch PID adds a process outside the tree (the X server the command draws
on): its memory before the command starts is the baseline and its growth is
added to the tree's sum sample by sample. --skip-root leaves the command
itself out of the tree's sum (a driver such as node is not the browser).

Prints one line on stderr and, with --json, writes the figures (kB) to FILE.
Exits with the command's own exit status.
"""
import argparse
import json
import os
import subprocess
import sys
import time


def memory_kb(pid):
    """(kB, kind) of one process: PSS where readable, else RSS; None once gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]), "pss"
    except (PermissionError, FileNotFoundError, ProcessLookupError):
        pass
    except OSError:
        pass
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]), "rss"
    except OSError:
        return None
    return 0, None  # a zombie: no memory left


def parents():
    """{pid: ppid} of every process now alive."""
    result = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: the fields follow the last ')'.
        fields = stat[stat.rfind(")") + 2:].split()
        result[int(name)] = int(fields[1])
    return result


def descendants(root, known):
    """The root, every live descendant, and the processes seen before that still live."""
    table = parents()
    children = {}
    for pid, ppid in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = set(), [root]
    while todo:
        pid = todo.pop()
        if pid in found:
            continue
        found.add(pid)
        todo.extend(children.get(pid, []))
    return (found | known) & set(table)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--watch", type=int, help="a process outside the tree, counted as growth")
    parser.add_argument("--skip-root", action="store_true", help="leave the command itself out")
    parser.add_argument("--json", help="write the figures to this file")
    parser.add_argument("--interval", type=float, default=0.05)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")

    watch_base = memory_kb(args.watch)[0] if args.watch else 0
    start = time.monotonic()
    child = subprocess.Popen(command)
    known = set()
    kinds = set()
    peak = {"tree_kb": 0, "root_kb": 0, "watch_growth_kb": 0, "sum_kb": 0, "processes": 0}
    while True:
        done = child.poll() is not None
        known = descendants(child.pid, known) if not done else set()
        tree = root = 0
        for pid in known:
            sample = memory_kb(pid)
            if sample is None:
                continue
            if sample[1]:
                kinds.add(sample[1])
            if pid == child.pid:
                root = sample[0]
                if args.skip_root:
                    continue
            tree += sample[0]
        growth = 0
        if args.watch:
            sample = memory_kb(args.watch)
            growth = max(0, sample[0] - watch_base) if sample else 0
        peak["tree_kb"] = max(peak["tree_kb"], tree)
        peak["root_kb"] = max(peak["root_kb"], root)
        peak["watch_growth_kb"] = max(peak["watch_growth_kb"], growth)
        peak["sum_kb"] = max(peak["sum_kb"], tree + growth)
        peak["processes"] = max(peak["processes"], len(known))
        if done:
            break
        time.sleep(args.interval)
    status = child.wait()
    peak.update(
        seconds=round(time.monotonic() - start, 3),
        exit=status,
        kind="+".join(sorted(kinds)) or "none",
        watch_base_kb=watch_base,
    )
    print(
        f"treemem: peak tree {peak['tree_kb'] / 1024:.0f} MB ({peak['kind']}, "
        f"{peak['processes']} processes), root {peak['root_kb'] / 1024:.0f} MB, "
        f"watched growth {peak['watch_growth_kb'] / 1024:.0f} MB, "
        f"peak sum {peak['sum_kb'] / 1024:.0f} MB, {peak['seconds']:.2f} s, exit {status}",
        file=sys.stderr,
    )
    if args.json:
        with open(args.json, "w") as f:
            json.dump(peak, f)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
