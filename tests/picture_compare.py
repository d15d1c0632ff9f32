#!/usr/bin/python3
"""Compares xphost's pictures of the DXF samples with ezdxf's.

    picture_compare.py --xphost XPHOST --work DIR [--write-table FILE] [-j N] [SAMPLE...]

Each sample of tests/data/dxf (or each SAMPLE named) is drawn twice on a
white background: by `xphost render --light` (SVG, rasterised by
rsvg-convert) and by ezdxf's drawing add-on on matplotlib (PNG, the same
size).  When either picture is blank there (a drawing in white), both are
drawn on xphost's dark background instead.  Each picture is cut to the
bounding box of its ink (pixels not near the background) and laid on a
grid of 48 x 48 cells, its longer side across the whole grid; a cell is
ink when any pixel in it is.

Cutting each picture to its own ink, rather than drawing both in the
extents xphost chose, puts the view into what is compared: a picture whose
view takes in a far-away stray draws the drawing small in a corner and
scores low, while drawing ezdxf in xphost's extents would shrink it the
same way and hide the fault.  Neither picture's margin counts.

Precision is the share of xphost's ink cells with an ink cell of ezdxf at
most one cell away (rows and columns); recall the share of ezdxf's ink
cells with one of xphost's at most one cell away; F their harmonic mean.

Every sample that ezdxf draws must score F >= THRESHOLD; a sample that
scores below TARGET must be in KNOWN (with the score it had, which it must
still reach within SLACK; one that now reaches TARGET is named, to leave
the list).  LEFT_OUT lists the samples not compared, each with why.
--write-table writes the table of scores as Markdown.

Exit status 0 when everything holds, 1 otherwise (each failure printed as
"SAMPLE: what"); without matplotlib, ezdxf or rsvg-convert it prints
"skipped: ..." and exits 0.
"""

# ---- what the pictures must reach --------------------------------------------

TARGET = 0.9      # what every sample should score
THRESHOLD = 0.9   # what every sample compared scores now
SLACK = 0.02      # how far a known sample may fall below its score
# Samples below TARGET now: the score they had and why.
KNOWN = {}
# Samples not compared, with why.
LEFT_OUT = {
    "ezdxf-ASCII_R12.dxf": "ezdxf refuses it: a layer name with \\U+ escapes on a SEQEND",
    "ezdxf-empty_handles.dxf": "ezdxf refuses it: an empty handle",
    "ezdxf-dxf_unicode.dxf": "its model space is empty: both pictures are blank",
}

# ------------------------------------------------------------------------------

import argparse
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ProcessPoolExecutor

GRID = 48
INK = 48  # a pixel is ink when a channel is this far from the background's
HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "data", "dxf")


def missing_tools():
    try:
        import ezdxf  # noqa: F401
        import matplotlib  # noqa: F401
        import numpy  # noqa: F401
    except ImportError as e:
        return "python module %s is missing" % e.name
    if not shutil.which("rsvg-convert"):
        return "rsvg-convert is missing"
    return None


def ink(png, background):
    """The ink of a PNG drawn on `background` (grey level 0..255) as a
    boolean array (rows, columns)."""
    import matplotlib.image as mpimg
    import numpy as np
    a = mpimg.imread(png)
    a = (a * 255).astype(np.int16) if a.dtype != np.uint8 else a.astype(np.int16)
    if a.ndim == 2:
        a = a[:, :, None]
    if a.shape[2] == 4:  # transparent is background
        a = np.where(a[:, :, 3:4] < 128, background, a[:, :, :3])
    return np.abs(a[:, :, :3] - background).max(axis=2) >= INK


def cells(mask):
    """The ink cut to its bounding box on a GRID x GRID grid of cells."""
    import numpy as np
    grid = np.zeros((GRID, GRID), dtype=bool)
    ys, xs = np.nonzero(mask)
    if len(xs) == 0:
        return grid
    x0, y0 = xs.min(), ys.min()
    side = max(xs.max() - x0, ys.max() - y0) + 1
    cx = np.minimum((xs - x0) * GRID // side, GRID - 1)
    cy = np.minimum((ys - y0) * GRID // side, GRID - 1)
    grid[cy, cx] = True
    return grid


def near(grid):
    """The cells at most one cell from an ink cell of `grid`."""
    import numpy as np
    p = np.pad(grid, 1)
    out = np.zeros_like(grid)
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            out |= p[dy:dy + GRID, dx:dx + GRID]
    return out


def score(ours, theirs):
    """(precision, recall, F) of our cells against theirs."""
    if not ours.any() or not theirs.any():
        return 0.0, 0.0, 0.0
    p = float((ours & near(theirs)).sum()) / ours.sum()
    r = float((theirs & near(ours)).sum()) / theirs.sum()
    return p, r, (2 * p * r / (p + r) if p + r else 0.0)


def draw_ezdxf(dxf, png, width, height, background):
    """ezdxf's picture of the model space on `background` ("#RRGGBB"),
    width x height pixels."""
    import logging
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    logging.getLogger("matplotlib.font_manager").setLevel(logging.ERROR)  # a DXF's fonts are seldom there
    import ezdxf
    from ezdxf import recover
    from ezdxf.addons.drawing import Frontend, RenderContext
    from ezdxf.addons.drawing.matplotlib import MatplotlibBackend
    from ezdxf.addons.drawing.properties import LayoutProperties
    try:
        doc = ezdxf.readfile(dxf)
    except ezdxf.DXFStructureError:
        doc, _ = recover.readfile(dxf)
    msp = doc.modelspace()
    dpi = 100
    fig = plt.figure(figsize=(width / dpi, height / dpi), dpi=dpi)
    ax = fig.add_axes([0, 0, 1, 1])
    ctx = RenderContext(doc)
    props = LayoutProperties.from_layout(msp)
    props.set_colors(background)
    out = MatplotlibBackend(ax, adjust_figure=False)
    Frontend(ctx, out).draw_layout(msp, finalize=True, layout_properties=props)
    fig.savefig(png, dpi=dpi, facecolor=background)
    plt.close(fig)


# The backgrounds: xphost's light one and its dark one (grey levels).
LIGHT, DARK = 0xFF, 0x1A


def draw_both(xphost, path, stem, background):
    """The ink of both pictures on `background`; (ours, theirs, error)."""
    args = [xphost, "render", path, "--svg", stem + ".svg"] + (["--light"] if background == LIGHT else [])
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        return None, None, "xphost render failed: " + (r.stderr.strip() or "exit %d" % r.returncode)
    r = subprocess.run(["rsvg-convert", "-o", stem + ".xphost.png", stem + ".svg"], capture_output=True, text=True)
    if r.returncode != 0:
        return None, None, "rsvg-convert failed: " + r.stderr.strip()
    ours = ink(stem + ".xphost.png", background)
    height, width = ours.shape
    try:
        draw_ezdxf(path, stem + ".ezdxf.png", width, height, "#%02x%02x%02x" % ((background,) * 3))
    except Exception as e:  # ezdxf cannot draw it: a failure unless left out
        return None, None, "ezdxf cannot draw it: %s: %s" % (type(e).__name__, e)
    return ours, ink(stem + ".ezdxf.png", background), None


def compare(job):
    """Draws one sample both ways; (name, (p, r, f) or None, error).  On
    white first; when either picture has no ink there (a drawing in white),
    both on the dark background."""
    xphost, work, path = job
    name = os.path.basename(path)
    stem = os.path.join(work, name)
    started = time.time()
    ours, theirs, err = draw_both(xphost, path, stem, LIGHT)
    if err is None and not (ours.any() and theirs.any()):
        ours, theirs, err = draw_both(xphost, path, stem, DARK)
    if err:
        return name, None, err
    return name, score(cells(ours), cells(theirs)) + (time.time() - started,), None


def table(results):
    lines = ["# Pictures against ezdxf's", "",
             "Written by `tests/picture_compare.py --write-table`: each DXF sample drawn by",
             "`xphost render` and by ezdxf's drawing add-on, each cut to its ink and compared",
             "on a grid of %d x %d cells, with a tolerance of one cell (see the script)." % (GRID, GRID),
             "The test asks F >= %.2f of every sample compared; the aim is %.2f." % (THRESHOLD, TARGET), "",
             "| sample | precision | recall | F | note |", "|---|---:|---:|---:|---|"]
    for name, s, err in results:
        if name in LEFT_OUT:
            lines.append("| %s | | | | left out: %s |" % (name, LEFT_OUT[name]))
        elif s is None:
            lines.append("| %s | | | | %s |" % (name, err))
        else:
            note = KNOWN[name][1] if name in KNOWN else ""
            lines.append("| %s | %.3f | %.3f | %.3f | %s |" % (name, s[0], s[1], s[2], note))
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--xphost", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--write-table")
    ap.add_argument("-j", type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument("samples", nargs="*")
    a = ap.parse_args()
    why = missing_tools()
    if why:
        print("skipped: " + why)
        return 0
    os.makedirs(a.work, exist_ok=True)
    paths = [os.path.abspath(s) for s in a.samples] or sorted(
        os.path.join(SAMPLES, n) for n in os.listdir(SAMPLES) if n.lower().endswith(".dxf"))
    # The largest files first, so that the longest jobs do not start last.
    jobs = [(a.xphost, a.work, p) for p in sorted(paths, key=lambda p: -os.path.getsize(p))]
    with ProcessPoolExecutor(max_workers=max(1, a.j)) as pool:
        results = sorted(pool.map(compare, jobs))
    failures = []
    for name, s, err in results:
        if name in LEFT_OUT:
            print("%-44s left out: %s" % (name, LEFT_OUT[name]))
            continue
        if s is None:
            failures.append("%s: %s" % (name, err))
            continue
        p, r, f, seconds = s
        print("%-44s precision %.3f recall %.3f F %.3f (%.1f s)" % (name, p, r, f, seconds))
        if f < THRESHOLD:
            failures.append("%s: F %.3f, expected at least %.2f" % (name, f, THRESHOLD))
        if name in KNOWN:
            if f < KNOWN[name][0] - SLACK:
                failures.append("%s: F %.3f, expected at least its known %.3f" % (name, f, KNOWN[name][0]))
            elif f >= TARGET:
                print("%s: F %.3f reaches %.2f: it may leave KNOWN" % (name, f, TARGET))
        elif f < TARGET:
            failures.append("%s: F %.3f, below %.2f and not in KNOWN" % (name, f, TARGET))
    for name in sorted(set(KNOWN) | set(LEFT_OUT)):
        if not any(n == name for n, _, _ in results) and not a.samples:
            failures.append("%s: in KNOWN or LEFT_OUT but not a sample" % name)
    if a.write_table:
        with open(a.write_table, "w") as f:
            f.write(table(results))
    for m in failures:
        print(m)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
