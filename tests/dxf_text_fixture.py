#!/usr/bin/python3
"""Writes a DXF drawing with texts of every kind, made by ezdxf, for
dxf_check: MTEXTs whose contents name other fonts (a font file, families
with bold and italic, a code split over two groups, an escaped backslash, a
field's format), an INSERT with attributes, an ATTDEF, a DIMENSION.

    dxf_text_fixture.py OUT
"""
import sys

import ezdxf

doc = ezdxf.new("R2010", setup=False)
doc.styles.new("QUIK", dxfattribs={"font": "archquik.shx"})
msp = doc.modelspace()
codes = (r"{\Farchquik.shx|c0;Plan} \fTimes New Roman|b1|i0|c0|p18;bold\P"
         r"\\fnot a code %<\AcVar Filename \f " + '"%fn"' + r">%\P{\fArial|b0|i1|c0|p34;italic}")
# Long enough for several groups (250 characters each), with a code across
# the first boundary.
msp.add_mtext("x" * 240 + codes + " y" * 150, dxfattribs={"style": "QUIK", "char_height": 2.5})
msp.add_mtext(r"{\fCourier New|b0|i0|c0|p49;mono} plain", dxfattribs={"style": "QUIK"})
msp.add_mtext("no codes", dxfattribs={"style": "QUIK"})
block = doc.blocks.new("TAGGED")
block.add_line((0, 0), (10, 0))
block.add_attdef("ROOM", (0, 1), dxfattribs={"style": "QUIK", "height": 1})
block.add_attdef("AREA", (0, 3), dxfattribs={"style": "QUIK", "height": 1})
ins = msp.add_blockref("TAGGED", (5, 5))
ins.add_attrib("ROOM", "Kitchen", (5, 6), dxfattribs={"style": "QUIK", "height": 1})
ins.add_attrib("AREA", "12 m2", (5, 8), dxfattribs={"style": "QUIK", "height": 1, "width": 0.8})
msp.add_attdef("NOTE", (20, 0), dxfattribs={"style": "QUIK", "height": 1})
msp.add_text("text", dxfattribs={"style": "QUIK", "height": 1})
doc.saveas(sys.argv[1])
