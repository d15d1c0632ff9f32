#!/usr/bin/python3
"""Writes a DXF drawing with block contents, made by ezdxf, for dxf_check:
a block DOOR (a LINE of colour 3, a LINE whose colour and line type are
BYBLOCK, an ATTDEF) shown by two INSERTs on layer WALLS, one with an
ATTRIB; a DIMENSION (its picture, an anonymous *D block with lines of colour 3);
a LINE of colour 3 in paper space.  No entity of the model space has colour 3.

    dxf_block_fixture.py OUT
"""
import sys

import ezdxf

doc = ezdxf.new("R2010", setup=True)
doc.layers.add("WALLS", color=1)
door = doc.blocks.new("DOOR")
door.add_line((0, 0), (10, 0), dxfattribs={"color": 3})
door.add_line((0, 0), (0, 10), dxfattribs={"color": 0, "linetype": "BYBLOCK"})
door.add_attdef("TAG", (0, 1), dxfattribs={"height": 1})
msp = doc.modelspace()
first = msp.add_blockref("DOOR", (0, 0), dxfattribs={"layer": "WALLS"})
first.add_attrib("TAG", "D1", (0, 1), dxfattribs={"height": 1})
msp.add_blockref("DOOR", (20, 0), dxfattribs={"layer": "WALLS"})
# The dimension's picture draws its lines in colour 3.
msp.add_linear_dim(base=(0, -5), p1=(0, 0), p2=(10, 0), override={"dimclrd": 3, "dimclre": 3}).render()
doc.layouts.get("Layout1").add_line((0, 0), (5, 5), dxfattribs={"color": 3})
doc.saveas(sys.argv[1])
