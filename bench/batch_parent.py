#!/usr/bin/python3
"""Where a batch's time goes between its own process and its children.

    bench/batch_parent.py [-r ROUNDS] -- XPHOST run SCRIPT --drawing DIR ... -j N

runs the command under `perf sched record` (the scheduler's events of the
whole machine, as root) ROUNDS times and prints per run: the wall time
from the batch's start to its end, its children and their processor time,
the batch's own processor time (its main thread and the threads that start
and wait for the children) per drawing, the time from its start to its first
child's, the time it took to start its last thread's first child, and the
time from its last child's end to its own.  Run by hand (docs/performance.md).
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

EVENT = re.compile(r'^\s*(.+?)\s+(\d+)/(\d+)\s+([\d.]+):\s+(\S+):\s*(.*)$')


def analyse(data, drawings):
    out = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,tid,time,event,trace"],
                         capture_output=True, text=True).stdout.splitlines()
    parent = t0 = end = None
    forked = {}  # process -> the thread of the batch that started it
    execs, exits = {}, {}
    cpu = collections.Counter()
    main = 0
    for line in out:
        m = EVENT.match(line)
        if not m:
            continue
        pid, tid, t, event, trace = int(m.group(2)), int(m.group(3)), float(m.group(4)), m.group(5), m.group(6)
        if event == "sched:sched_process_exec":
            if parent is None:
                parent, t0 = pid, t
            execs.setdefault(pid, t)
        if parent is None:
            continue
        if event == "sched:sched_process_fork" and pid == parent:
            forked[int(re.search(r"child_pid=(\d+)", trace).group(1))] = tid
        elif event == "sched:sched_stat_runtime":
            ns = int(re.search(r"runtime=(\d+)", trace).group(1))
            cpu[pid] += ns
            if pid == parent and tid == parent:
                main += ns
        elif event == "sched:sched_process_exit" and tid == pid:
            exits[pid] = t
            if pid == parent:
                end = t
    children = [p for p in forked if p in execs and p != parent]
    if not children or end is None:
        return "no children seen"
    first = collections.defaultdict(list)
    for c in children:
        first[forked[c]].append(execs[c])
    ms = lambda s: s * 1e3
    own = cpu[parent] / 1e6
    return (f"wall {ms(end - t0):.1f} ms; {len(children)} children, {sum(cpu[c] for c in children) / 1e6:.1f} ms; "
            f"the batch's own {own:.1f} ms ({own / drawings:.3f} ms a drawing; main thread {main / 1e6:.1f}); "
            f"first child at {ms(min(execs[c] for c in children) - t0):.1f} ms, the last thread's first at "
            f"{ms(max(min(v) for v in first.values()) - t0):.1f} ms; "
            f"last child's end to the batch's {ms(end - max(exits.get(c, t0) for c in children)):.1f} ms")


def main():
    args = sys.argv[1:]
    rounds = 1
    if len(args) >= 2 and args[0] == "-r":
        rounds, args = int(args[1]), args[2:]
    if not args or args[0] != "--" or len(args) < 2:
        sys.exit(__doc__)
    cmd = args[1:]
    drawings = 0
    if "--drawing" in cmd:
        d = cmd[cmd.index("--drawing") + 1]
        drawings = len(os.listdir(d)) if os.path.isdir(d) else 1
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "sched.data")
        for _ in range(rounds):
            with open(os.devnull, "w") as null:
                subprocess.run(["perf", "sched", "record", "-e", "sched:sched_process_exec", "-e",
                                "sched:sched_process_exit", "-o", data, "--"] + cmd, stdout=null, stderr=null)
            load = open("/proc/loadavg").read().split()[0]
            print(f"load {load}: {analyse(data, max(drawings, 1))}", flush=True)


if __name__ == "__main__":
    main()
