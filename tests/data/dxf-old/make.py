#!/usr/bin/python3
"""Writes the DXF files of this folder: tiny drawings in the versions before
AC1009 (written for the host's tests, taken from nowhere).  Files this old
have no handles and no subclass markers; some have no TABLES section, one no
HEADER section (so no $ACADVER)."""


def dxf(groups):
    return "".join("%3d\n%s\n" % (c, v) for c, v in groups)


def sec(name, body):
    return [(0, "SECTION"), (2, name)] + body + [(0, "ENDSEC")]


def hdr(ver, extra=()):
    return sec("HEADER", [(9, "$ACADVER"), (1, ver), (9, "$INSBASE"), (10, "0.0"), (20, "0.0"), (30, "0.0")] + list(extra))


def layer_table(names):
    body = [(0, "TABLE"), (2, "LAYER"), (70, len(names))]
    for n, col in names:
        body += [(0, "LAYER"), (2, n), (70, 0), (62, col), (6, "CONTINUOUS")]
    return body + [(0, "ENDTAB")]


def ltype_table():
    return [(0, "TABLE"), (2, "LTYPE"), (70, 2),
            (0, "LTYPE"), (2, "CONTINUOUS"), (70, 0), (3, "Solid line"), (72, 65), (73, 0), (40, "0.0"),
            (0, "LTYPE"), (2, "DASHED"), (70, 0), (3, "__ __ __"), (72, 65), (73, 2), (40, "0.75"), (49, "0.5"), (49, "-0.25"),
            (0, "ENDTAB")]


LINE = [(0, "LINE"), (8, "WALLS"), (10, "0.0"), (20, "0.0"), (30, "0.0"), (11, "10.0"), (21, "5.0"), (31, "0.0")]
CIRCLE = [(0, "CIRCLE"), (8, "0"), (62, 1), (10, "5.0"), (20, "5.0"), (30, "0.0"), (40, "2.5")]
TEXT = [(0, "TEXT"), (8, "NOTES"), (10, "1.0"), (20, "8.0"), (30, "0.0"), (40, "0.5"), (1, "ROOM")]
POLY = [(0, "POLYLINE"), (8, "WALLS"), (66, 1), (10, "0.0"), (20, "0.0"), (30, "0.0"), (70, 1)]
for x, y in ((0, 0), (4, 0), (4, 3)):
    POLY += [(0, "VERTEX"), (8, "WALLS"), (10, "%.1f" % x), (20, "%.1f" % y), (30, "0.0")]
POLY += [(0, "SEQEND"), (8, "WALLS")]
POINT = [(0, "POINT"), (8, "0"), (10, "2.0"), (20, "2.0"), (30, "0.0")]
EOF = [(0, "EOF")]

FILES = {
    "r10-AC1006.dxf": hdr("AC1006", [(9, "$CLAYER"), (8, "0")])
    + sec("TABLES", ltype_table() + layer_table([("0", 7), ("WALLS", 3), ("NOTES", 2)]))
    + sec("ENTITIES", LINE + CIRCLE + TEXT + POLY) + EOF,
    "r9-AC1004.dxf": hdr("AC1004") + sec("TABLES", layer_table([("0", 7), ("WALLS", 3)]))
    + sec("ENTITIES", LINE + CIRCLE + POINT) + EOF,
    "r26-AC1003.dxf": hdr("AC1003") + sec("ENTITIES", LINE + TEXT) + EOF,
    "r25-AC1002.dxf": hdr("AC1002") + sec("ENTITIES", CIRCLE + POINT) + EOF,
    "r22-AC1001.dxf": hdr("AC1001") + sec("ENTITIES", LINE) + EOF,
    "no-header.dxf": sec("ENTITIES", LINE + CIRCLE) + EOF,
}

if __name__ == "__main__":
    for name, groups in FILES.items():
        with open(name, "w", newline="\n") as f:
            f.write(dxf(groups))
