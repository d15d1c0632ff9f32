#!/usr/bin/python3
"""Writes examples/floorplan.dxf, the demo's floor plan as an R2000 DXF file
(made once with Debian's python3-ezdxf; the file is kept in the project)."""
import os

import ezdxf

doc = ezdxf.new("R2000", setup=["linetypes"])
doc.header["$INSUNITS"] = 6  # metres
for name, color, lw in (("WALLS", 1, 35), ("DOORS", 3, 18), ("HATCH", 5, 0), ("TEXTS", 7, 25), ("FURNITURE", 4, 18)):
    doc.layers.add(name, color=color, lineweight=lw)
doc.styles.add("NOTES", font="romans.shx")
msp = doc.modelspace()
msp.add_lwpolyline([(0, 0), (8, 0), (8, 6), (0, 6)], close=True, dxfattribs={"layer": "WALLS"})
msp.add_line((5, 0), (5, 6), dxfattribs={"layer": "WALLS"})
msp.add_line((0, 3), (5, 3), dxfattribs={"layer": "WALLS", "linetype": "DASHED", "lineweight": 25})
msp.add_arc((5, 1), 0.9, 0, 90, dxfattribs={"layer": "DOORS"})
msp.add_line((5, 1), (5.9, 1), dxfattribs={"layer": "DOORS"})
msp.add_arc((2, 3), 0.8, 180, 270, dxfattribs={"layer": "DOORS"})
h = msp.add_hatch(color=5, dxfattribs={"layer": "HATCH"})
h.set_pattern_fill("ANSI31", scale=0.5)
h.paths.add_polyline_path([(0, 0), (5, 0), (5, 3), (0, 3)])
h = msp.add_hatch(color=6, dxfattribs={"layer": "0"})
h.set_solid_fill(color=6)
h.paths.add_polyline_path([(5, 3), (8, 3), (8, 6), (5, 6)])
msp.add_circle((6.5, 4.5), 0.4, dxfattribs={"layer": "FURNITURE", "color": 2})
msp.add_text("Kitchen", dxfattribs={"layer": "TEXTS", "height": 0.3, "style": "NOTES"}).set_placement((1, 1))
msp.add_text("Living", dxfattribs={"layer": "TEXTS", "height": 0.3, "width": 1.2}).set_placement((1, 4))
msp.add_text("Hall", dxfattribs={"layer": "TEXTS", "height": 0.25, "style": "NOTES", "color": 1}).set_placement((6, 1))
doc.saveas(os.path.join(os.path.dirname(os.path.abspath(__file__)), "floorplan.dxf"))
