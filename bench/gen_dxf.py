#!/usr/bin/python3
"""Writes the DXF benchmark drawing: N LINEs on 20 layers with random colours.

    gen_dxf.py N OUT.dxf [--repeat K]

The drawing is an R2000 (AC1015) file made with ezdxf: 20 layers L0..L19
with random colours, N LINEs with random end points, each on a random layer
with a random ACI colour 1..255 (so one entity in 255 has any one colour).
With --repeat K the file ezdxf wrote is grown K times by text: every LINE
record is written K times, each copy with a new handle (and its own random
colour), and $HANDSEED is moved past the last handle.  ezdxf itself needs
minutes and gigabytes for a million entities; the records it writes are the
same either way.  The random numbers have a fixed seed.
"""
import random
import re
import sys

import ezdxf


def make(n, path):
    random.seed(12)
    doc = ezdxf.new("R2000")
    for i in range(20):
        doc.layers.add("L%d" % i, color=random.randint(1, 255))
    msp = doc.modelspace()
    for _ in range(n):
        x, y = random.uniform(0, 1000), random.uniform(0, 1000)
        msp.add_line((x, y), (x + random.uniform(-10, 10), y + random.uniform(-10, 10)),
                     dxfattribs={"layer": "L%d" % random.randrange(20), "color": random.randint(1, 255)})
    doc.saveas(path)


def repeat(path, k):
    data = open(path, "r", newline="").read()
    start = data.index("ENTITIES\n")
    start = data.index("  0\n", start)
    end = data.index("  0\nENDSEC\n", start)
    records = data[start:end].split("  0\nLINE\n")[1:]
    seed = int(re.search(r"\$HANDSEED\n  5\n([0-9A-Fa-f]+)\n", data).group(1), 16)
    out = []
    handle = seed
    for _ in range(k):
        for r in records:
            r = re.sub(r"^  5\n[0-9A-F]+\n", "  5\n%X\n" % handle, r, count=1)
            r = re.sub(r"\n 62\n\d+\n", "\n 62\n%d\n" % random.randint(1, 255), r, count=1)
            out.append("  0\nLINE\n" + r)
            handle += 1
    data = data[:start] + "".join(out) + data[end:]
    data = re.sub(r"(\$HANDSEED\n  5\n)[0-9A-Fa-f]+\n", lambda m: m.group(1) + "%X\n" % handle, data, count=1)
    open(path, "w", newline="").write(data)


def main():
    n, path = int(sys.argv[1]), sys.argv[2]
    k = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "--repeat" else 1
    make(n, path)
    if k > 1:
        random.seed(13)
        repeat(path, k)


if __name__ == "__main__":
    main()
