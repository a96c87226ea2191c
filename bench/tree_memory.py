#!/usr/bin/env python3
"""The memory a process tree holds at once, for bench/run.sh: every INTERVAL
seconds (default 0.05) it adds up the proportional set sizes of PID and of
all its descendants, and when PID has ended it prints the largest sum, in
KiB.

    tree_memory.py PID [INTERVAL]

The proportional set size (Pss in /proc/N/smaps_rollup) divides each shared
page among the processes that map it, so processes forked from one parent, or
many copies of one program, count their shared code and pages once in the
sum; a single process's is its resident set less its part of what others
share. Sampling can miss a peak shorter than the interval, so the figure is a
lower bound. Needs Linux 4.14 (smaps_rollup) and /proc/N/task/N/children.
"""
import os
import sys
import time


def children(pid):
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found.extend(int(child) for child in f.read().split())
        except OSError:
            pass
    return found


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        current = todo.pop()
        pids.append(current)
        todo.extend(children(current))
    return pids


def pss_kib(pid):
    """The process's Pss in KiB; 0 once it has gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def running(pid):
    """False once the process has ended (gone, or a zombie not yet reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(f"usage: {argv[0]} PID [INTERVAL]\n")
        return 64
    pid = int(argv[1])
    interval = float(argv[2]) if len(argv) == 3 else 0.05
    peak = 0
    while running(pid):
        peak = max(peak, sum(pss_kib(p) for p in tree(pid)))
        time.sleep(interval)
    print(peak)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
