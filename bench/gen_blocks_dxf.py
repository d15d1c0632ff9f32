#!/usr/bin/python3
"""Writes a DXF drawing of many blocks: B block definitions of K LINEs each
(random colours 1..255 and layers L0..L19), each shown by one INSERT.

    gen_blocks_dxf.py B K OUT.dxf

An R2000 (AC1015) file made with ezdxf; the random numbers have a fixed
seed.  For timing the display list with block contents (docs/performance.md).
"""
import random
import sys

import ezdxf


def main():
    b, k, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    random.seed(14)
    doc = ezdxf.new("R2000")
    for i in range(20):
        doc.layers.add("L%d" % i, color=random.randint(1, 255))
    msp = doc.modelspace()
    for n in range(b):
        blk = doc.blocks.new("B%d" % n)
        for _ in range(k):
            x, y = random.uniform(0, 100), random.uniform(0, 100)
            blk.add_line((x, y), (x + random.uniform(-10, 10), y + random.uniform(-10, 10)),
                         dxfattribs={"layer": "L%d" % random.randrange(20), "color": random.randint(1, 255)})
        msp.add_blockref("B%d" % n, (random.uniform(0, 1000), random.uniform(0, 1000)))
    doc.saveas(path)


if __name__ == "__main__":
    main()
