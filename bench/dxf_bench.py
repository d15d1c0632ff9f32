#!/usr/bin/python3
"""The DXF benchmark: one C2LW on a generated drawing, three ways, side by side.

    bench/dxf_bench.py [--build build/linux] [--sizes 100000,1000000] [--runs 3] [--compare OTHER_BUILD]

For each size a drawing of that many LINEs (bench/gen_dxf.py; the 1,000,000
one grown by text from 100,000 written by ezdxf) is made once under
bench/out/, then timed in one run, alternating:

  (a) xphost run with a session of one C2LW (colour 1, width 0.5), DXF in
      and DXF out;
  (b) the same edit in ezdxf: readfile, query('*[color==1]'), set
      dxf.lineweight = 50, saveas;
  (c) cat of the file to a copy.

Each is timed as wall-clock time of the whole process (the best of --runs)
and its peak resident memory (ru_maxrss).  Prints one table: times, the
ratios (b)/(a) and (a)/(c), and peak memory over the file's size.  With
--compare, the xphost of another build (an earlier version, say) runs too,
as (a0) in the same alternation, and a second table gives its figures.
"""
import argparse
import filecmp
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

EZDXF_EDIT = """
import sys, ezdxf
doc = ezdxf.readfile(sys.argv[1])
for e in doc.modelspace().query('*[color==1]'):
    e.dxf.lineweight = 50
doc.saveas(sys.argv[2])
"""


def timed(cmd, stdout=subprocess.DEVNULL):
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=stdout)
    _, status, ru = os.wait4(p.pid, 0)
    dt = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return dt, ru.ru_maxrss * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    ap.add_argument("--sizes", default="100000,1000000")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--compare", help="another build whose xphost runs too, as (a0)")
    args = ap.parse_args()
    xphost = os.path.join(args.build, "xphost", "xphost")
    plugin = os.path.join(args.build, "dorna.so")
    other = args.compare
    out = os.path.join(HERE, "out")
    os.makedirs(out, exist_ok=True)
    script = os.path.join(out, "c2lw.xps")
    with open(script, "w") as f:
        f.write("C2LW\n1\n0.5\n")
    edit = os.path.join(out, "ezdxf_edit.py")
    with open(edit, "w") as f:
        f.write(EZDXF_EDIT)

    print("load average at the start: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    rows = []
    for n in [int(s) for s in args.sizes.split(",")]:
        path = os.path.join(out, "lines-%d.dxf" % n)
        if not os.path.exists(path):
            gen = [sys.executable, os.path.join(HERE, "gen_dxf.py")]
            if n > 100000 and n % 100000 == 0:
                subprocess.run(gen + ["100000", path, "--repeat", str(n // 100000)], check=True)
            else:
                subprocess.run(gen + [str(n), path], check=True)
        size = os.path.getsize(path)
        best = {"a": (1e9, 0), "a0": (1e9, 0), "b": (1e9, 0), "c": (1e9, 0)}
        runs = [
            ("a", [xphost, "run", script, "--drawing", path, "--out", path + ".a.dxf", "--plugin", plugin]),
            ("b", ["/usr/bin/python3", edit, path, path + ".b.dxf"]),
            ("c", ["sh", "-c", 'cat "$0" > "$1"', path, path + ".c.dxf"]),
        ]
        if other:
            runs.insert(1, ("a0", [os.path.join(other, "xphost", "xphost"), "run", script, "--drawing", path,
                                   "--out", path + ".a0.dxf", "--plugin", os.path.join(other, "dorna.so")]))
        for _ in range(args.runs):
            for k, cmd in runs:
                if k == "b" and n > 100000 and _ > 0:
                    continue  # one ezdxf run is enough at this size
                dt, rss = timed(cmd)
                if dt < best[k][0]:
                    best[k] = (dt, max(rss, best[k][1]))
                else:
                    best[k] = (best[k][0], max(rss, best[k][1]))
        rows.append((n, size, best))
        if other and not filecmp.cmp(path + ".a.dxf", path + ".a0.dxf", shallow=False):
            sys.exit("the two builds wrote different files")
        for k in ("a", "a0", "b", "c") if other else "abc":
            os.unlink(path + "." + k + ".dxf")

    print("%9s %8s %9s %9s %9s %7s %7s %9s %9s" % (
        "entities", "file MB", "xphost s", "ezdxf s", "cat s", "b/a", "a/c", "a mem/f", "b mem/f"))
    for n, size, best in rows:
        a, b, c = best["a"], best["b"], best["c"]
        print("%9d %8.1f %9.3f %9.3f %9.3f %7.1f %7.1f %9.2f %9.2f" % (
            n, size / 1e6, a[0], b[0], c[0], b[0] / a[0], a[0] / c[0], a[1] / size, b[1] / size))
    if other:
        print("(a0) the xphost of %s, in the same run:" % other)
        print("%9s %8s %9s %9s %7s %7s %9s %9s" % (
            "entities", "file MB", "a0 s", "a0/a", "b/a0", "a0/c", "a0 mem/f", "a mem/f"))
        for n, size, best in rows:
            a, a0, b, c = best["a"], best["a0"], best["b"], best["c"]
            print("%9d %8.1f %9.3f %9.2f %7.1f %7.1f %9.2f %9.2f" % (
                n, size / 1e6, a0[0], a0[0] / a[0], b[0] / a0[0], a0[0] / c[0], a0[1] / size, a[1] / size))
    print("load average at the end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
