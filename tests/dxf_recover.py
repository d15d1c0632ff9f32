#!/usr/bin/python3
"""Damaged copies of the ASCII DXF samples, read by xphost with and without
--recover, the result compared with ezdxf's recover.

    dxf_recover.py --xphost XPHOST --work DIR SAMPLE...

For each sample and each damage (below) the damaged copy

- without --recover is refused: exit status 1, "FILE:LINE: ...; --recover
  reads it" on standard error, nothing written;
- with --recover is converted: each repair a "dxf: FILE:LINE: recovered: ..."
  line, the output read by ezdxf with the entities (counted by type, in model
  space and in the blocks) that ezdxf.recover.readfile() finds in the damaged
  copy, and ezdxf's audit() of it finds no errors.

A file cut short is the one damage where the two differ by design: ezdxf's
recover drops the section the file ends in whole, xphost keeps its records
but the last (which may be cut short).  There the entities must be those
ezdxf recovers of the file cut before that last record, with 0 ENDSEC and
0 EOF after it.

Exit status 0 when all holds; otherwise each failure is printed as
"SAMPLE (DAMAGE): what: expected X, got Y" and the status is 1.
"""
import argparse
import collections
import logging
import os
import re
import subprocess
import sys

import ezdxf
from ezdxf import recover


def lines_of(data):
    return data.split(b"\n")  # each line keeps a CR of its CRLF


def pairs(lines):
    """(code, value) of each group: line indices 2k and 2k+1."""
    return [(lines[i].strip(), lines[i + 1].strip()) for i in range(0, len(lines) - 1, 2)]


def section_span(lines, name):
    """Line indices [first, end) of section NAME, from 0 SECTION to 0 ENDSEC, both in."""
    ps = pairs(lines)
    for k, (c, v) in enumerate(ps):
        if c == b"0" and v == b"SECTION" and k + 1 < len(ps) and ps[k + 1] == (b"2", name):
            for j in range(k + 2, len(ps)):
                if ps[j] == (b"0", b"ENDSEC"):
                    return 2 * k, 2 * j + 2
    return None


def entity_starts(lines):
    """Line indices of the group 0 lines of the ENTITIES section's records."""
    span = section_span(lines, b"ENTITIES")
    if not span:
        return []
    first, end = span
    return [i for i in range(first + 4, end - 2, 2) if lines[i].strip() == b"0"]


def damages(data):
    """(name, damaged bytes, reference) of the damages that apply to this
    file: ezdxf's recover of the reference (of the damaged file when None)
    gives the entities xphost must keep."""
    lines = lines_of(data)
    out = []
    starts = entity_starts(lines)
    span = section_span(lines, b"ENTITIES")
    eof = max(i for i in range(0, len(lines) - 1, 2) if lines[i].strip() == b"0" and lines[i + 1].strip() == b"EOF")
    join = b"\n".join
    out.append(("no EOF", join(lines[:eof]) + b"\n", None))
    if starts and len(starts) >= 2:
        # A file cut short: ezdxf's recover drops a section the file ends
        # in whole; xphost keeps its records but the last one, which may be
        # cut short.  What ezdxf recovers of the file cut before that
        # record, with the section closed, is what xphost must keep.
        k = len(starts) // 2
        mid = starts[k]
        closed = lambda upto: join(lines[:upto]) + b"\n  0\nENDSEC\n  0\nEOF\n"
        out.append(("cut between entities", join(lines[:mid]) + b"\n", closed(starts[k - 1])))
        nxt = starts[k + 1] if k + 1 < len(starts) else span[1] - 2
        inside = min(mid + 6, nxt - 1)
        out.append(("cut inside an entity", join(lines[:inside]) + b"\n", closed(mid)))
        # No ENDSEC after the entities.
        out.append(("no ENDSEC", join(lines[: span[1] - 2] + lines[span[1]:]), None))
        # A coordinate that does not parse.
        for i in range(span[0] + 4, span[1] - 2, 2):
            if lines[i].strip() in (b"10", b"20", b"40"):
                bad = list(lines)
                bad[i + 1] = b"1.2.3" + (b"\r" if bad[i + 1].endswith(b"\r") else b"")
                out.append(("a value that does not parse", join(bad), None))
                break
        # The ENTITIES section moved to the end, after every other section.
        if any(section_span(lines, n) and section_span(lines, n)[0] > span[0] for n in (b"OBJECTS",)):
            moved = lines[: span[0]] + lines[span[1]:eof] + lines[span[0]: span[1]] + lines[eof:]
            out.append(("ENTITIES after OBJECTS", join(moved), None))
        elif section_span(lines, b"BLOCKS") or section_span(lines, b"TABLES"):
            first = min(s[0] for s in (section_span(lines, b"TABLES"), section_span(lines, b"BLOCKS")) if s)
            moved = lines[:first] + lines[span[0]: span[1]] + lines[first: span[0]] + lines[span[1]:]
            out.append(("ENTITIES before TABLES", join(moved), None))
    return out


def counts(doc):
    c = collections.Counter("model " + e.dxftype() for e in doc.modelspace())
    for b in doc.blocks:
        if not b.name.lower().startswith(("*model_space", "*paper_space")):
            c.update("block " + e.dxftype() for e in b)
    return c


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--xphost", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("samples", nargs="+")
    a = ap.parse_args()
    logging.disable(logging.WARNING)  # ezdxf's notes on what it recovers
    os.makedirs(a.work, exist_ok=True)
    failures = []
    checked = 0
    for sample in a.samples:
        data = open(sample, "rb").read()
        if data.startswith(b"AutoCAD Binary DXF"):
            continue  # --recover mends ASCII files
        base = os.path.basename(sample)
        for name, bad, reference in damages(data):
            where = "%s (%s)" % (base, name)

            def fail(what, want, got):
                failures.append("%s: %s: expected %s, got %s" % (where, what, want, got))

            stem = os.path.join(a.work, base + "-" + re.sub(r"\W+", "_", name))
            damaged, out = stem + ".dxf", stem + "-out.dxf"
            with open(damaged, "wb") as f:
                f.write(bad)
            for p in (out,):
                if os.path.exists(p):
                    os.remove(p)
            r = subprocess.run([a.xphost, "convert", damaged, out], capture_output=True, text=True)
            if r.returncode != 1 or "; --recover reads it" not in r.stderr or os.path.exists(out):
                fail("without --recover", "refused naming --recover, nothing written",
                     "status %d, %r, output %s" % (r.returncode, r.stderr.strip(), os.path.exists(out)))
                continue
            if not re.match(re.escape(damaged) + r":\d+: ", r.stderr):
                fail("refusal", "FILE:LINE: message", repr(r.stderr))
            r = subprocess.run([a.xphost, "convert", "--recover", damaged, out], capture_output=True, text=True)
            said = [l for l in r.stdout.splitlines() if l.startswith("dxf: ")]
            if r.returncode != 0:
                fail("with --recover", "status 0", "%d: %s" % (r.returncode, r.stderr.strip()))
                continue
            if not said or not all(re.match(r"dxf: " + re.escape(damaged) + r":\d+: recovered: ", l) for l in said):
                fail("warnings", "'dxf: FILE:LINE: recovered: ...' lines", said)
            if reference is not None:
                with open(stem + "-reference.dxf", "wb") as f:
                    f.write(reference)
            try:
                theirs, _ = recover.readfile(damaged if reference is None else stem + "-reference.dxf")
            except Exception as e:  # ezdxf cannot take it: nothing to compare with
                print("%s: ezdxf's recover refuses it (%s); not compared" % (where, e))
                continue
            # A file ezdxf reads only with its recover: the output as well.
            try:
                ezdxf.readfile(sample)
                read = ezdxf.readfile
            except Exception:
                read = lambda path: recover.readfile(path)[0]
            try:
                ours = read(out)
            except Exception as e:
                fail("ezdxf reading the output", "it reads", e)
                continue
            if counts(ours) != counts(theirs):
                fail("entities by type", dict(counts(theirs)), dict(counts(ours)))
            try:
                audit = ours.audit()
            except Exception as e:  # ezdxf's audit fails on some files as they came too
                try:
                    ezdxf.readfile(sample).audit()
                except Exception:
                    print("%s: ezdxf's audit fails on the undamaged file too (%r); not audited" % (where, e))
                    checked += 1
                    continue
                fail("ezdxf's audit of the output", "it runs", repr(e))
                continue
            if audit.errors:
                fail("ezdxf's audit of the output", "0 errors", [str(e.message) for e in audit.errors][:3])
            checked += 1
    for f in failures:
        print(f)
    print("%d damaged files compared with ezdxf's recover, %d failures" % (checked, len(failures)))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
