#!/usr/bin/env python3
"""Runs a command and reports the peak memory of its whole process tree.

    treemem.py [--watch PID] [--skip-root] [--json FILE] [--trace FILE] [--interval S] -- CMD [ARG...]

Every INTERVAL seconds (0.05) it sums the memory of the command and all its
descendants: PSS (from /proc/PID/smaps_rollup), RSS for a process whose PSS
cannot be read. A process once seen stays counted while it lives, so a child
that is reparented (a sandbox helper, a daemon) is not lost. /usr/bin/time -v
gives only the largest single process, which misses a browser's helpers.

Reading smaps_rollup costs about 80 us per resident MB (150 ms for a browser's
2 GB), and it holds each process's memory map lock: read every 50 ms it would
take a core and slow the processes measured. So each sample reads the cheap
RSS (statm) of every process, and only a few processes' PSS within a small
time budget: those whose memory moved most since their last reading, then the
stalest. In between, anonymous memory that grew counts in full (it is the
process's own) and shared memory at the share last read for it. The tree is
looked for new processes every fourth sample.

--watch PID adds a process outside the tree (the X server the command draws
on): its memory before the command starts is the baseline and its growth is
added to the tree's sum sample by sample. --skip-root leaves the command
itself out of the tree's sum (a driver such as node is not the browser).

Processor time (cpu_s): the user and system time of every process of the
tree, as last read while it lived (a process that ends between two samples
loses at most the last 50 ms), and the watched process's growth of it
(watch_cpu_s).

--trace FILE writes every sample's time and sum (seconds, kB, processes),
a line each, to see whether memory stays flat over a long run. The figures
also give the largest single process's peak (largest_kb).

Prints one line on stderr and, with --json, writes the figures (kB) to FILE.
Exits with the command's own exit status.
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import time


PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024
SCAN_EVERY = 4  # samples between two looks for new processes
PSS_BUDGET = 0.005  # seconds of smaps_rollup reading per sample


def statm_kb(pid):
    """(anonymous, shared) resident kB from statm, cheap; None once the process is gone."""
    try:
        with open(f"/proc/{pid}/statm") as f:
            fields = f.read().split()
        resident, shared = int(fields[1]) * PAGE_KB, int(fields[2]) * PAGE_KB
        return resident - shared, shared
    except (OSError, IndexError, ValueError):
        return None


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system seconds the process has run; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        fields = stat[stat.rfind(")") + 2:].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    except (OSError, IndexError, ValueError):
        return None


def rollup_kb(pid):
    """(PSS of anonymous memory, PSS of shared files and memory) kB; None where unreadable."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            fields = dict(line.split()[:2] for line in f if line.startswith("Pss_"))
        return int(fields["Pss_Anon:"]), int(fields["Pss_File:"]) + int(fields["Pss_Shmem:"])
    except (OSError, KeyError, ValueError):
        return None


class Estimate:
    """One process's PSS now, from its last reading and how its RSS moved since.

    Anonymous memory that grew is the process's own, so it counts in full;
    shared memory counts at the share the last reading found for it."""

    def __init__(self):
        self.reading = None  # (PSS anon, PSS shared); None: not read yet
        self.then = (0, 0)  # statm's (anon, shared) at that reading
        self.read_at = -1.0
        self.unreadable = False  # alive, but its smaps_rollup could not be read

    def refresh(self, pid, now):
        self.read_at = now
        then = statm_kb(pid)
        reading = rollup_kb(pid)
        if reading is not None and then is not None:
            self.reading, self.then = reading, then
        elif then is not None and self.reading is None:
            self.unreadable = True

    def moved(self, statm):
        """True when the memory is far (a tenth, or 16 MB) from the last reading's."""
        then, now = sum(self.then), sum(statm)
        return self.reading is not None and abs(now - then) > max(16384, then // 10)

    def now_kb(self, statm):
        anon, shared = statm
        if self.reading is None:
            return anon + shared
        pss_anon, pss_shared = self.reading
        share = pss_shared / self.then[1] if self.then[1] else 1.0
        return max(0, pss_anon + anon - self.then[0]) + round(shared * min(1.0, share))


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
    parser.add_argument("--trace", help="write every sample's time and sum to this file")
    parser.add_argument("--interval", type=float, default=0.05)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")

    # The watched process is read like the tree's, but counted apart.
    estimates = {}
    watch_base = 0
    if args.watch:
        estimates[args.watch] = Estimate()
        estimates[args.watch].refresh(args.watch, 0)
        watch_base = estimates[args.watch].now_kb(statm_kb(args.watch) or (0, 0))
    watch_cpu_base = (cpu_seconds(args.watch) or 0.0) if args.watch else 0.0
    cpu = {}  # pid: the last processor time read while it lived
    start = time.monotonic()
    child = subprocess.Popen(command)
    known = set()
    peak = {"tree_kb": 0, "root_kb": 0, "watch_growth_kb": 0, "sum_kb": 0, "processes": 0,
            "largest_kb": 0}
    trace = open(args.trace, "w") if args.trace else None
    samples = 0
    while True:
        done = child.poll() is not None
        now = time.monotonic()
        if done:
            known = set()
        elif samples % SCAN_EVERY == 0:
            known = descendants(child.pid, known) - {args.watch}
        resident = {pid: statm_kb(pid) for pid in known | {args.watch} if pid}
        resident = {pid: kb for pid, kb in resident.items() if kb is not None}
        known &= set(resident)
        for pid in resident:
            seconds = cpu_seconds(pid)
            if seconds is not None:
                cpu[pid] = seconds
        for pid in list(estimates):
            if pid not in resident:
                del estimates[pid]
        for pid in resident:
            estimates.setdefault(pid, Estimate())
        # Those that moved most since their reading first, then the stalest, as
        # many as the budget allows, at least one.
        stale = sorted((-e.moved(resident[pid]), e.read_at, pid) for pid, e in estimates.items())
        for _, _, pid in stale:
            estimates[pid].refresh(pid, now)
            if time.monotonic() - now > PSS_BUDGET:
                break
        tree = root = 0
        for pid in known:
            kb = estimates[pid].now_kb(resident[pid])
            if pid != child.pid or not args.skip_root:
                peak["largest_kb"] = max(peak["largest_kb"], kb)
            if pid == child.pid:
                root = kb
                if args.skip_root:
                    continue
            tree += kb
        growth = 0
        if args.watch in resident:
            growth = max(0, estimates[args.watch].now_kb(resident[args.watch]) - watch_base)
        peak["tree_kb"] = max(peak["tree_kb"], tree)
        peak["root_kb"] = max(peak["root_kb"], root)
        peak["watch_growth_kb"] = max(peak["watch_growth_kb"], growth)
        peak["sum_kb"] = max(peak["sum_kb"], tree + growth)
        peak["processes"] = max(peak["processes"], len(known))
        if trace:
            trace.write(f"{now - start:.3f}\t{tree + growth}\t{len(known)}\n")
        if any(e.unreadable for e in estimates.values()):
            peak["kind"] = "pss+rss"
        samples += 1
        if done:
            break
        time.sleep(max(0.0, args.interval - (time.monotonic() - now)))
    status = child.wait()
    if trace:
        trace.close()
    peak.update(
        seconds=round(time.monotonic() - start, 3),
        exit=status,
        kind=peak.get("kind", "pss"),
        watch_base_kb=watch_base,
        samples=samples,
        cpu_s=round(sum(s for pid, s in cpu.items() if pid != args.watch and
                        not (args.skip_root and pid == child.pid)), 3),
        watch_cpu_s=round(max(0.0, cpu.get(args.watch, watch_cpu_base) - watch_cpu_base), 3),
        sampler_cpu_s=round(sum(resource.getrusage(resource.RUSAGE_SELF)[:2]), 3),
    )
    print(
        f"treemem: peak tree {peak['tree_kb'] / 1024:.0f} MB ({peak['kind']}, "
        f"{peak['processes']} processes), root {peak['root_kb'] / 1024:.0f} MB, "
        f"watched growth {peak['watch_growth_kb'] / 1024:.0f} MB, "
        f"peak sum {peak['sum_kb'] / 1024:.0f} MB, {peak['seconds']:.2f} s, exit {status}, "
        f"CPU {peak['cpu_s']:.2f} s + watched {peak['watch_cpu_s']:.2f} s; "
        f"{samples} samples, sampler {peak['sampler_cpu_s']:.2f} s CPU",
        file=sys.stderr,
    )
    if args.json:
        with open(args.json, "w") as f:
            json.dump(peak, f)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
