#!/usr/bin/python3
"""Checks a DXF file that xphost wrote against the file it read.

    dxf_check.py IN OUT EXPECT...
    dxf_check.py --xphost XPHOST [--plugin PLUGIN] --session LINES IN OUT EXPECT...

With --xphost the session (its lines separated by "|") is first run on IN
with the output written to OUT.  Then:

- OUT is read by ezdxf (the input too, with ezdxf.recover when readfile
  refuses it; the output must then read at least as well), and ezdxf.recover,
  which checks each entity's structure (XDATA last), takes OUT when it takes
  the input;
- audit() of OUT finds no more errors than audit() of IN;
- each EXPECT holds (below);
- every entity that no EXPECT selects has the same group pairs in both
  files, and so has everything outside the ENTITIES section, except what an
  EXPECT allows to change ($HANDSEED, a table's entry count and the entries
  added at its end).

EXPECT is one of
  WHERE => ATTR=VALUE[; ATTR=VALUE]  the entities WHERE selects in IN have
                                     these attributes in OUT
  +LAYER:NAME                        OUT has a new LAYER record NAME
  +STYLE                             OUT may have one new STYLE record
  $VAR=VALUE                         the header variable has this value
  same                               OUT is IN byte for byte
  says:TEXT                          the transcript has a line containing TEXT
  drawn:TEXT=N                       the picture of the session's changes (--picture)
                                     has N elements marked changed (not dimmed) whose
                                     key contains TEXT

WHERE is '*' or conditions joined by ' & ': type==T, color==N (the colour
the host gives: ACI, BYLAYER the layer's, BYBLOCK 7, or 0 in a block
definition, a true colour the nearest ACI), ltype==NAME (effective), lw==N
(effective, 1/100 mm), layer==NAME, pattern==NAME, block==NAME (the entities
of that block definition; block== those of the ENTITIES section).  The
entities are those of the ENTITIES section and of the blocks the host takes
(docs/dxf.md); the records of the other blocks stay unchanged.  An attribute
set is also read by ezdxf from the entity of that handle.  --no-blocks runs
the session with that option.  ATTR is lineweight, linetype, layer, pattern (the HATCH's
pattern name), font (arial: the text's style has an Arial font, and an
MTEXT's font codes name Arial with the rest of its contents unchanged),
width (group 41 of a TEXT, ATTRIB or ATTDEF, compared in single precision),
look (look=kept: the colour, line type and lineweight a person sees are those
of IN).

With +LAYER a LAYER table that IN lacks may be added (and a TABLES section
with it).  --without-table NAME first writes a copy of IN (ASCII) without
its table NAME and checks with that as IN.

Exit status 0 when everything holds; otherwise each failure is printed as
"IN: what: expected X, got Y" and the status is 1.
"""
import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile

import ezdxf
from ezdxf import recover
from ezdxf.colors import DXF_DEFAULT_COLORS, int2rgb
from ezdxf.lldxf.tagger import binary_tags_loader

FOLLOWERS = {"VERTEX", "SEQEND"}  # an INSERT's ATTRIB records are entities of their own
BINARY_SENTINEL = b"AutoCAD Binary DXF\r\n\x1a\x00"


# ---- raw group pairs --------------------------------------------------------

def raw_pairs(data):
    """The file as a list of (code, value text) pairs, values as written."""
    if data.startswith(BINARY_SENTINEL):
        return [(t.code, t.value if isinstance(t.value, str) else repr(t.value))
                for t in binary_tags_loader(data)]
    text = data.decode("latin-1")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    lines = [l[:-1] if l.endswith("\r") else l for l in lines]
    pairs = []
    for i in range(0, len(lines) - 1, 2):
        pairs.append((int(lines[i]), lines[i + 1]))
    return pairs


def spaces_in_entities(pairs):
    """Whether the ENTITIES section has entities of model space and of paper
    space (group 67)."""
    model = paper = False
    section, rec = None, None
    for code, value in pairs + [(0, "EOF")]:
        if code == 0:
            if section == "ENTITIES" and rec is not None and rec[0] not in FOLLOWERS:
                if rec[1]:
                    paper = True
                else:
                    model = True
            rec = None
            v = value.strip()
            if v == "ENDSEC":
                section = None
            elif v != "SECTION" and section == "ENTITIES":
                rec = [v, False]
        elif code == 2 and section is None:
            section = value.strip()
        elif code == 67 and rec is not None:
            rec[1] = int(value) != 0
    return model, paper


def user_block(name, flags, model, paper):
    """Whether the host's display list takes the entities of a block
    (docs/dxf.md): not a DIMENSION's or a table's picture (*D, *T), not an
    external reference; *Model_Space and *Paper_Space only when ENTITIES has
    none of their space."""
    u = name.upper()
    if flags & (4 | 16):
        return False
    if u in ("*MODEL_SPACE", "$MODEL_SPACE"):
        return not model
    if u in ("*PAPER_SPACE", "$PAPER_SPACE"):
        return not paper
    if u.startswith("*PAPER_SPACE"):
        return True
    return not (u.startswith("*D") or u.startswith("*T"))


def split_records(pairs):
    """Records keyed by place: ('ENTITIES', key, n, block) for entities of
    the ENTITIES section (block "") and of the blocks the host takes, where
    key is the handle (followers get n > 0; an ATTRIB is keyed by its own
    handle, its INSERT's SEQEND follows the INSERT), else (section, index);
    tables give ('TABLE', table name, entry key)."""
    records = []  # (key, [pairs])
    section = None
    table = None
    i = 0
    n = len(pairs)
    last_entity = None
    follower = 0
    index = 0
    model, paper = spaces_in_entities(pairs)
    block = None  # the block taken whose records these are
    while i < n:
        code, value = pairs[i]
        if code != 0:
            i += 1
            continue
        j = i + 1
        while j < n and pairs[j][0] != 0:
            j += 1
        rec = pairs[i:j]
        kind = value.strip()
        if kind == "SECTION":
            section = next((v.strip() for c, v in rec if c == 2), "?")
            table = None
            index = 0
            key = ("SECTION", section)
        elif kind == "ENDSEC":
            key = ("ENDSEC", section)
            section = None
        elif section == "HEADER":
            key = ("HEADER",)
        elif section == "TABLES" and kind == "TABLE":
            table = next((v.strip() for c, v in rec if c == 2), "?")
            index = 0
            key = ("TABLEHEAD", table)
        elif section == "TABLES" and kind == "ENDTAB":
            key = ("ENDTAB", table)
        elif section == "TABLES":
            name = next((v for c, v in rec if c == 2), "")
            key = ("TABLE", table, name.upper(), index)
            index += 1
        elif section == "BLOCKS" and kind in ("BLOCK", "ENDBLK"):
            block = None
            last_entity = None
            if kind == "BLOCK":
                name = next((v.strip() for c, v in rec if c == 2), "")
                flags = int(next((v for c, v in rec if c == 70), "0"))
                if user_block(name, flags, model, paper):
                    block = name
            key = (section, index)
            index += 1
        elif section == "ENTITIES" or (section == "BLOCKS" and block is not None):
            where = block if section == "BLOCKS" else ""
            handle = next((v.strip().upper() for c, v in rec if c == 5), None)
            if kind in FOLLOWERS and last_entity is not None:
                follower += 1
                key = ("ENTITIES", last_entity, follower, where)
            elif kind == "ATTRIB" and last_entity is not None:
                follower += 1
                key = ("ENTITIES", handle if handle is not None else "#%d" % index, 0, where)
            else:
                last_entity = handle if handle else "#%d" % index
                follower = 0
                key = ("ENTITIES", last_entity, 0, where)
            index += 1
        else:
            key = (section, index)
            index += 1
        records.append((key, rec))
        i = j
    return records


def header_vars(pairs):
    out = {}
    in_header = False
    name = None
    for code, value in pairs:
        if code == 0:
            in_header = False
        if code == 2 and value.strip() == "HEADER":
            in_header = True
            continue
        if not in_header:
            continue
        if code == 9:
            name = value.strip()
            out[name] = []
        elif name is not None:
            out[name].append((code, value.strip()))
    return out


# ---- host semantics in ezdxf terms --------------------------------------------

def nearest_aci(rgb):
    best, best_d = 7, None
    for i in range(1, 256):
        r, g, b = int2rgb(DXF_DEFAULT_COLORS[i])
        d = (r - rgb[0]) ** 2 + (g - rgb[1]) ** 2 + (b - rgb[2]) ** 2
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


def find_layer(doc, name):
    try:
        return doc.layers.get(name)
    except Exception:
        return None


def layer_color(doc, name):
    layer = find_layer(doc, name)
    if layer is None:
        return 7
    if layer.dxf.hasattr("true_color") and doc.dxfversion >= "AC1018":
        return nearest_aci(int2rgb(layer.dxf.true_color))
    c = abs(layer.dxf.get("color", 7))
    return c if 0 <= c <= 256 else 7


def own_groups(rec):
    """An entity record's own groups (before XDATA, outside 102 lists):
    code -> the first value, stripped; "contents": groups 3 and 1 joined as
    written (an MTEXT's contents)."""
    out = {}
    contents = []
    in_list = False
    for code, value in rec[1:]:
        if code == 1001:
            break
        if code == 102:
            in_list = value.strip().startswith("{")
            continue
        if in_list:
            continue
        if code not in out:
            out[code] = str(value).strip()
        if code in (1, 3):
            contents.append(str(value))
    out[0] = rec[0][1].strip()
    out["contents"] = "".join(contents)
    return out


def mtext_fonts(contents):
    """The font codes (\\f...; and \\F...;) of MTEXT contents, and the
    contents without them."""
    codes, rest, i, field = [], [], 0, 0
    while i < len(contents):
        if contents.startswith("%<", i) or (field and contents.startswith(">%", i)):
            field += 1 if contents[i] == "%" else -1
            rest.append(contents[i:i + 2])
            i += 2
        elif field:
            rest.append(contents[i])
            i += 1
        elif contents.startswith("\\\\", i):
            rest.append("\\\\")
            i += 2
        elif contents[i] == "\\" and contents[i + 1:i + 2] in ("f", "F"):
            end = contents.find(";", i)
            end = len(contents) if end < 0 else end + 1
            codes.append(contents[i:end])
            i = end
        else:
            rest.append(contents[i])
            i += 1
    return codes, "".join(rest)


def font_is_arial(code):
    """Whether a font code names Arial: the family Arial, or arial.ttf."""
    name = code[2:].rstrip(";").split("|")[0].replace("\\", "/").split("/")[-1].lower()
    return name in ("arial", "arial.ttf")


def in_definition(g):
    """Whether the entity is in a block that INSERTs show (not a layout)."""
    b = g.get("block", "").upper()
    return b != "" and not b.startswith("*MODEL_SPACE") and not b.startswith("*PAPER_SPACE") \
        and b not in ("$MODEL_SPACE", "$PAPER_SPACE")


def seen_color(doc, g):
    if 420 in g and doc.dxfversion >= "AC1018":
        return nearest_aci(int2rgb(int(g[420])))
    c = int(g.get(62, "256"))
    if c == 256:
        return layer_color(doc, g.get(8, "0"))
    if c == 0:
        return 0 if in_definition(g) else 7  # in a block: BYBLOCK as the file has it
    return c if 1 <= c <= 255 else 7


def seen_lw(doc, g):
    default = doc.header.get("$LWDEFAULT", 25)
    if doc.dxfversion < "AC1015":
        return 25
    lw = int(g.get(370, "-1"))
    if lw == -1:
        layer = find_layer(doc, g.get(8, "0"))
        if layer is not None:
            llw = layer.dxf.get("lineweight", -3)
            if 0 <= llw <= 211:
                return llw
        return default
    return lw if 0 <= lw <= 211 else default


def seen_ltype(doc, g):
    lt = g.get(6, "BYLAYER")
    if lt.upper() == "BYLAYER":
        layer = find_layer(doc, g.get(8, "0"))
        lt = layer.dxf.get("linetype", "CONTINUOUS") if layer is not None else "CONTINUOUS"
    return lt.upper()


def style_is_arial(doc, name):
    try:
        style = doc.styles.get(name)
    except Exception:
        return False
    if style is None:
        return False
    font = style.dxf.get("font", "").replace("\\", "/").split("/")[-1].lower()
    if font in ("arial.ttf", "arial"):
        return True
    try:
        xd = style.get_xdata("ACAD")
        return any(t.code == 1000 and str(t.value).lower() == "arial" for t in xd)
    except Exception:
        return False


def matches(doc, g, cond):
    if cond == "*":
        return True
    for part in cond.split("&"):
        field, value = [s.strip() for s in part.split("==", 1)]
        if field == "type":
            ok = g[0] == value
        elif field == "color":
            ok = seen_color(doc, g) == int(value)
        elif field == "lw":
            ok = seen_lw(doc, g) == int(value)
        elif field == "ltype":
            ok = seen_ltype(doc, g) == value.upper()
        elif field == "layer":
            ok = g.get(8, "0").upper() == value.upper()
        elif field == "pattern":
            ok = g[0] in ("HATCH", "MPOLYGON") and g.get(2, "").upper() == value.upper()
        elif field == "block":
            ok = g["block"].upper() == value.upper()
        else:
            raise SystemExit("unknown condition field: " + field)
        if not ok:
            return False
    return True


def attribute(doc, g, attr, was):
    if attr == "lineweight":
        return g.get(370, "-1")
    if attr == "linetype":
        return g.get(6, "BYLAYER").upper()
    if attr == "layer":
        return g.get(8, "0")
    if attr == "pattern":
        return g.get(2, "").upper()
    if attr == "font":
        # An MTEXT also by its font codes, the rest of its contents as it was.
        style = g.get(7, "Standard")
        if not style_is_arial(doc, style):
            return style
        if g[0] == "MTEXT":
            codes, rest = mtext_fonts(g["contents"])
            other = [c for c in codes if not font_is_arial(c)]
            if other:
                return other[0]
            if rest != mtext_fonts(was["contents"])[1]:
                return "contents changed outside the font codes: " + rest[:80]
        return "arial"
    if attr == "width":
        return "%.6g" % struct.unpack("f", struct.pack("f", float(g.get(41, "1"))))[0]
    raise SystemExit("unknown attribute: " + attr)


def ezdxf_attribute(doc, handle, attr):
    """The attribute as ezdxf reads entity `handle`, or None when it cannot
    tell (no such handle, another attribute)."""
    e = doc.entitydb.get(handle) if not handle.startswith("#") else None
    if e is None:
        return None
    if attr == "lineweight":
        return str(e.dxf.get("lineweight", -1)) if e.dxf.is_supported("lineweight") else None
    if attr == "linetype":
        return e.dxf.get("linetype", "BYLAYER").upper()
    if attr == "layer":
        return e.dxf.get("layer", "0")
    return None


def look(doc, g):
    return (seen_color(doc, g), seen_ltype(doc, g), seen_lw(doc, g))


def want(attr, value):
    if attr in ("linetype", "pattern"):
        return value.upper()
    if attr == "width":
        return "%.6g" % struct.unpack("f", struct.pack("f", float(value)))[0]
    return value


# ---- reading ----------------------------------------------------------------

def read_doc(path):
    """(doc, audit error count, how it was read)."""
    try:
        doc = ezdxf.readfile(path)
        how = "readfile"
    except Exception:
        doc, _ = recover.readfile(path)
        how = "recover"
    auditor = doc.audit()
    return doc, len(auditor.errors), how


def recover_refuses(path):
    """Why ezdxf.recover refuses the file, or None."""
    try:
        recover.readfile(path)
        return None
    except Exception as exc:  # noqa: BLE001 - any refusal
        return repr(exc)


def raw_entities(records):
    """Entity records (not their followers) by key: handle -> own groups,
    "block" the name of their block ("" in the ENTITIES section)."""
    return {k[1]: dict(own_groups(r), block=k[3]) for k, r in records if k[0] == "ENTITIES" and k[2] == 0}


# ---- the check ----------------------------------------------------------------

def check(inp, out, expects, transcript, picture=()):
    failures = []
    name = os.path.basename(inp)

    def fail(what, expected, got):
        failures.append("%s: %s: expected %s, got %s" % (name, what, expected, got))

    with open(inp, "rb") as f:
        in_bytes = f.read()
    with open(out, "rb") as f:
        out_bytes = f.read()

    for ex in expects:
        if ex.startswith("drawn:"):
            text, count = ex[len("drawn:"):].rsplit("=", 1)
            marked = [e for e in picture if 'data-key="' in e and text in e.split('data-key="', 1)[1].split('"')[0]
                      and "opacity" not in e]
            if len(marked) != int(count):
                fail("picture elements of " + text, count, len(marked))
        if ex.startswith("says:"):
            text = ex[len("says:"):]
            if not any(text in line for line in transcript):
                fail("transcript", "a line with " + repr(text), "\n".join(transcript[-5:]))
    expects = [ex for ex in expects if not ex.startswith("says:") and not ex.startswith("drawn:")]
    if "same" in expects:
        if in_bytes != out_bytes:
            fail("output bytes", "the input byte for byte", "%d bytes that differ" % len(out_bytes))
        return failures

    in_doc, in_errors, in_how = read_doc(inp)
    try:
        out_doc, out_errors, out_how = read_doc(out)
    except Exception as exc:  # noqa: BLE001 - any refusal is the failure
        fail("ezdxf reads the output", "a document", repr(exc))
        return failures
    why = recover_refuses(out)
    if why and not recover_refuses(inp):
        fail("ezdxf.recover of the output", "success", why)
    if in_how == "readfile" and out_how != "readfile":
        fail("ezdxf.readfile of the output", "success", "needed recover")
    if out_errors > in_errors:
        fail("audit errors", "at most %d" % in_errors, out_errors)

    in_recs = split_records(raw_pairs(in_bytes))
    out_recs = split_records(raw_pairs(out_bytes))
    in_ents = raw_entities(in_recs)
    out_ents = raw_entities(out_recs)
    selected = set()
    allowed_tables = set()
    allowed_header = {"$HANDSEED"}
    for ex in expects:
        if "=>" in ex:
            cond, sets = [s.strip() for s in ex.split("=>", 1)]
            hits = [h for h, e in in_ents.items() if matches(in_doc, e, cond)]
            if not hits:
                fail("entities where " + cond, "at least one in the input", "none")
            for h in hits:
                selected.add(h)
                oe = out_ents.get(h)
                if oe is None:
                    fail("entity " + h, "in the output", "missing")
                    continue
                for item in sets.split(";"):
                    attr, value = [s.strip() for s in item.split("=", 1)]
                    if attr == "look":
                        if value != "kept":
                            raise SystemExit("look=kept is the one look")
                        if look(out_doc, oe) != look(in_doc, in_ents[h]):
                            fail("entity %s look (colour, line type, lineweight)" % h, look(in_doc, in_ents[h]),
                                 look(out_doc, oe))
                        continue
                    got = attribute(out_doc, oe, attr, in_ents[h])
                    if got != want(attr, value):
                        fail("entity %s %s" % (h, attr), want(attr, value), got)
                    # ezdxf's entity reads so too (one of a block from the
                    # block's layout).
                    read = ezdxf_attribute(out_doc, h, attr)
                    if read is not None and read != want(attr, value):
                        fail("entity %s %s read by ezdxf" % (h, attr), want(attr, value), read)
        elif ex.startswith("+LAYER:"):
            lname = ex[len("+LAYER:"):]
            allowed_tables.add("LAYER")
            if find_layer(in_doc, lname) is not None:
                fail("layer " + lname, "new", "already in the input")
            elif find_layer(out_doc, lname) is None:
                fail("layer " + lname, "in the output", "missing")
        elif ex == "+STYLE":
            allowed_tables.add("STYLE")
        elif ex.startswith("$"):
            var, value = ex.split("=", 1)
            allowed_header.add(var)
            got = out_doc.header.get(var)
            if str(got) != value:
                fail("header " + var, value, got)
        else:
            raise SystemExit("unknown expectation: " + ex)

    # Everything else: the same group pairs.
    in_map = {k: r for k, r in in_recs}
    out_map = {k: r for k, r in out_recs}
    for key, rec in in_recs:
        if key[0] == "ENTITIES" and key[1] in selected:
            continue
        if key[0] == "HEADER" or key == ("SECTION", "HEADER"):
            continue  # the header variables are compared one by one below
        other = out_map.get(key)
        if key[0] == "TABLEHEAD" and key[1] in allowed_tables and other is not None:
            rec = [p for p in rec if p[0] != 70]
            other = [p for p in other if p[0] != 70]
        if other != rec:
            fail("record %s" % (key,), "unchanged", "missing" if other is None else "changed")
    for key, rec in out_recs:
        if key in in_map:
            continue
        if key[0] in ("TABLE", "TABLEHEAD", "ENDTAB") and key[1] in allowed_tables:
            continue
        if key in (("SECTION", "TABLES"), ("ENDSEC", "TABLES")) and "LAYER" in allowed_tables:
            continue
        fail("record %s" % (key,), "no new record", "added")
    # Added table entries go at the table's end: the old ones keep their order.
    for t in allowed_tables:
        ins = [k for k, _ in in_recs if k[0] == "TABLE" and k[1] == t]
        outs = [k for k, _ in out_recs if k[0] == "TABLE" and k[1] == t]
        if outs[: len(ins)] != ins:
            fail("table %s order" % t, "old entries first", "reordered")
    hin, hout = header_vars(raw_pairs(in_bytes)), header_vars(raw_pairs(out_bytes))
    for var in set(hin) | set(hout):
        if var in allowed_header:
            continue
        if hin.get(var) != hout.get(var):
            fail("header " + var, hin.get(var), hout.get(var))
    return failures


def without_table(path, name, to):
    """Writes the ASCII file at `path` without its table `name` to `to`."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    out, i = [], 0
    while i + 1 < len(lines):
        if lines[i].strip() == b"0" and lines[i + 1].strip() == b"TABLE" and i + 3 < len(lines) \
                and lines[i + 3].strip() == name.encode():
            j = i
            while not (lines[j].strip() == b"0" and lines[j + 1].strip() == b"ENDTAB"):
                j += 2
            i = j + 2
            continue
        out += lines[i:i + 2]
        i += 2
    out += lines[i:]
    with open(to, "wb") as f:
        f.write(b"\n".join(out))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--xphost")
    ap.add_argument("--plugin")
    ap.add_argument("--session", help="session lines separated by |")
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--without-table")
    ap.add_argument("--no-blocks", action="store_true", help="run the session with --no-blocks")
    ap.add_argument("expect", nargs="+")
    args = ap.parse_args()
    if args.without_table:
        made = args.output + ".in.dxf"
        without_table(args.input, args.without_table, made)
        args.input = made

    transcript = []
    picture = []  # the picture's elements
    if args.xphost:
        with tempfile.NamedTemporaryFile("w", suffix=".xps", delete=False) as f:
            f.write("\n".join(args.session.split("|")) + "\n")
            script = f.name
        cmd = [args.xphost, "run", script, "--drawing", args.input, "--out", args.output]
        if args.plugin:
            cmd += ["--plugin", args.plugin]
        if args.no_blocks:
            cmd.append("--no-blocks")
        pictures = tempfile.mkdtemp()
        cmd += ["--picture", pictures]
        run = subprocess.run(cmd, capture_output=True, text=True)
        os.unlink(script)
        transcript = run.stdout.splitlines()
        svg = os.path.join(pictures, os.path.basename(args.input) + ".svg")
        if os.path.exists(svg):
            with open(svg, encoding="utf-8") as f:
                picture = f.read().split("<")
            os.unlink(svg)
        os.rmdir(pictures)
        if run.returncode != 0:
            print("%s: xphost run: expected status 0, got %d\n%s%s" % (
                os.path.basename(args.input), run.returncode, run.stdout, run.stderr))
            return 1
    failures = check(args.input, args.output, args.expect, transcript, picture)
    for f in failures[:50]:
        print(f)
    if len(failures) > 50:
        print("... and %d more" % (len(failures) - 50))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
