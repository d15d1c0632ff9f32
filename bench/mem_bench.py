#!/usr/bin/python3
"""Peak memory of xphost over the size of the drawing it reads.

    bench/mem_bench.py [--build build/linux] [--compare OTHER_BUILD]
                       [--mb 100,200] [--kinds ascii,compact,binary,json]
                       [--dir /tmp/xphost-mem] [--convert]

For each kind and size a drawing of LINEs of about that many megabytes is
made once under --dir (not in the tree: the files are large):

  ascii    an R2000 file written as ezdxf writes one (about 170 bytes a LINE)
  compact  the same entities with no padding and short numbers (about 50
           bytes a LINE: the most entities a megabyte holds)
  binary   the compact file as a binary DXF
  json     the host's own JSON drawing file

Then xphost runs one C2LW session on it (DXF in, the same format out), or
with --convert a `convert` to the same format, and the peak resident memory
(ru_maxrss) and the peak address space (VmPeak, read from /proc while the
process runs) are printed over the file's size, with the wall time.  With
--compare the xphost of another build runs on the same file in the same
alternation, and its figures and the ratios come beside.
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

HEAD = ("0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n9\n$HANDSEED\n5\n%X\n0\nENDSEC\n"
        "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n5\n2\n70\n1\n"
        "0\nLAYER\n5\n10\n2\n0\n70\n0\n62\n7\n6\nCONTINUOUS\n0\nENDTAB\n0\nENDSEC\n"
        "0\nSECTION\n2\nENTITIES\n")
TAIL = "0\nENDSEC\n0\nEOF\n"


def lines(count):
    """(handle, colour, x1, y1, x2, y2) for each LINE, the same every run."""
    rnd = random.Random(12)
    for i in range(count):
        x, y = rnd.randrange(1000), rnd.randrange(1000)
        yield 0x100 + i, rnd.randint(1, 255), x, y, x + rnd.randrange(10), y + rnd.randrange(10)


def write_ascii(path, count, compact):
    with open(path, "w", newline="") as f:
        f.write(HEAD % (0x100 + count))
        out = []
        for h, c, x1, y1, x2, y2 in lines(count):
            if compact:
                out.append("0\nLINE\n5\n%X\n8\n0\n62\n%d\n10\n%d\n20\n%d\n11\n%d\n21\n%d\n" % (h, c, x1, y1, x2, y2))
            else:
                out.append("  0\nLINE\n  5\n%X\n330\n1F\n100\nAcDbEntity\n  8\n0\n 62\n%6d\n100\nAcDbLine\n"
                           " 10\n%.15f\n 20\n%.15f\n 30\n0.0\n 11\n%.15f\n 21\n%.15f\n 31\n0.0\n"
                           % (h, c, x1 + 0.123456789, y1 + 0.5, x2 + 0.987654321, y2 + 0.25))
            if len(out) == 10000:
                f.write("".join(out))
                out = []
        f.write("".join(out))
        f.write(TAIL)


def write_binary(path, count):
    def s(code, text):
        return struct.pack("<h", code) + text.encode() + b"\0"

    def d(code, v):
        return struct.pack("<hd", code, v)

    def i16(code, v):
        return struct.pack("<hh", code, v)

    text = HEAD % (0x100 + count)
    groups = text.split("\n")[:-1]
    with open(path, "wb") as f:
        f.write(b"AutoCAD Binary DXF\r\n\x1a\0")
        for k in range(0, len(groups), 2):
            code = int(groups[k])
            f.write(i16(code, int(groups[k + 1])) if code in (62, 70) else s(code, groups[k + 1]))
        out = []
        for h, c, x1, y1, x2, y2 in lines(count):
            out.append(s(0, "LINE") + s(5, "%X" % h) + s(8, "0") + i16(62, c) + d(10, x1) + d(20, y1) +
                       d(11, x2) + d(21, y2))
            if len(out) == 10000:
                f.write(b"".join(out))
                out = []
        f.write(b"".join(out))
        f.write(s(0, "ENDSEC") + s(0, "EOF"))


def write_json(path, count):
    with open(path, "w") as f:
        f.write('{"header": {"cur_color": 256, "cur_layer": 0, "inch_per_unit": 1},\n'
                ' "layers": {"next_nr": 256, "entries": [{"nr": 0, "name": "MERGE"}, {"nr": 1, "name": "STANDARD"}]},\n'
                ' "entities": [\n')
        out = []
        for h, c, x1, y1, x2, y2 in lines(count):
            out.append('%s{"id":%d,"type":"line","color":%d,"layer":0,"lstyle":0,"fstyle":0,"lwidth":0.25,'
                       '"points":[[%d,%d],[%d,%d]]}\n' % ("," if h > 0x100 else "", h, c, x1, y1, x2, y2))
            if len(out) == 10000:
                f.write("".join(out))
                out = []
        f.write("".join(out))
        f.write("]}\n")


# Bytes a LINE takes in each kind, to size the files.
PER_LINE = {"ascii": 190, "compact": 52, "binary": 80, "json": 102}


def make(kind, mb, folder):
    path = os.path.join(folder, "%s-%d.%s" % (kind, mb, "json" if kind == "json" else "dxf"))
    if os.path.exists(path):
        return path
    count = mb * 1000000 // PER_LINE[kind]
    tmp = path + ".part"
    if kind == "json":
        write_json(tmp, count)
    elif kind == "binary":
        write_binary(tmp, count)
    else:
        write_ascii(tmp, count, kind == "compact")
    os.rename(tmp, path)
    return path


def vm_peak(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmPeak:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def measure(cmd):
    """Wall time, peak resident bytes, peak address space and exit status."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = [0]
    done = threading.Event()

    def poll():
        while not done.is_set():
            peak[0] = max(peak[0], vm_peak(p.pid))
            time.sleep(0.005)

    t = threading.Thread(target=poll)
    t.start()
    err = p.stderr.read()
    _, status, ru = os.wait4(p.pid, 0)
    dt = time.perf_counter() - t0
    done.set()
    t.join()
    return dt, ru.ru_maxrss * 1024, peak[0], os.waitstatus_to_exitcode(status), err.decode(errors="replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    ap.add_argument("--compare", help="another build whose xphost runs too")
    ap.add_argument("--mb", default="100,200")
    ap.add_argument("--kinds", default="ascii,compact,binary,json")
    ap.add_argument("--dir", default="/tmp/xphost-mem")
    ap.add_argument("--convert", action="store_true", help="convert the file rather than run a session")
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    script = os.path.join(args.dir, "c2lw.xps")
    with open(script, "w") as f:
        f.write("C2LW\n1\n0.5\n")
    builds = [("new", args.build)] + ([("old", args.compare)] if args.compare else [])

    def command(build, path, out):
        x = os.path.join(build, "xphost", "xphost")
        if args.convert:
            return [x, "convert", path, out]
        return [x, "run", script, "--drawing", path, "--out", out, "--plugin", os.path.join(build, "dorna.so")]

    print("load average at the start: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    print("%-8s %6s %8s | %7s %7s %7s | %7s %7s %7s | %6s" % (
        "kind", "MB", "status", "s", "rss/f", "vm/f", "old s", "rss/f", "vm/f", "s/old"))
    for kind in args.kinds.split(","):
        for mb in [int(m) for m in args.mb.split(",")]:
            path = make(kind, mb, args.dir)
            size = os.path.getsize(path)
            res = {}
            for name, build in builds:
                out = path + "." + name + os.path.splitext(path)[1]
                res[name] = measure(command(build, path, out))
                if os.path.exists(out):
                    os.unlink(out)
            n = res["new"]
            row = "%-8s %6.0f %8s | %7.2f %7.2f %7.2f" % (kind, size / 1e6, n[3], n[0], n[1] / size, n[2] / size)
            if "old" in res:
                o = res["old"]
                row += " | %7.2f %7.2f %7.2f | %6.2f" % (o[0], o[1] / size, o[2] / size, n[0] / o[0])
                if o[3] != 0:
                    row += "  old: " + o[4].strip().splitlines()[0][:80] if o[4].strip() else "  old: status %d" % o[3]
            if n[3] != 0:
                row += "  new: " + (n[4].strip().splitlines()[0][:80] if n[4].strip() else "(no message)")
            print(row, flush=True)
    print("load average at the end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
