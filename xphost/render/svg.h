// The SVG picture of a scene: fitted to the scene's view (scene.h) with a margin,
// one group per layer (class "layer", the name in data-layer), line widths
// as stroke widths, line types as stroke-dasharray, texts as SVG text, on
// a dark background or a light one (where light colours are darkened to be
// read, see readable()).  A picture of changes dims what a session left alone, draws what it changed
// or added in its new look over a halo in the colour of its kind of change
// (changeColor(); the kinds in data-change), and what it erased as a dashed
// outline, faded; a changed entity's old look is there too, hidden.  The
// halo is a thin outline, 2 pixels on each side of the stroke whatever the
// scale, and fainter (opacity 0.4 for 0.7) when more than a quarter of the
// entities are marked.  A row under the drawing (class "legend") holds a
// swatch and the name of each kind of change the halos show (class "key",
// the name in data-kind).  A picture of more than 20000 primitives is
// dense: points in whole pixels, thin lines that the lines drawn over them
// hide left out, and plain unmarked lines alike in colour, width and
// opacity one path without keys (its size bounded by its area).
// Each element of an entity carries its key and type (data-key, data-type),
// and in a picture of changes the class of its state: "now" (its look
// after the session), "was" (a changed entity's look before, hidden) and
// "gone" (erased), for a viewer to switch between before and after.  The
// picture has no ids, scripts or references to other files, so that
// several can sit in one HTML page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xphost/render/scene.h"

namespace xphost::render {

struct SvgOptions {
  bool light = false;    // light background (ACI 7 is then black)
  bool changes = false;  // a picture of changes (see above)
  double size = 1000;    // pixels of the longer side
  double pxPerMm = 3;    // stroke pixels per millimetre of line width
  double minStrokePx = 1;
  std::string title;     // shown as the SVG's <title>
  std::vector<std::string> notes;  // what the picture leaves out, one line each, in its <desc>
};

// Where drawing units land in the picture, in pixels (y down).
struct Frame {
  double scale = 1;        // pixels per drawing unit
  double x0 = 0, y1 = 0;   // drawing coordinates of the top left corner of the extents
  double margin = 0;       // pixels around the extents
  double width = 0, height = 0;
  Point toPx(Point p) const { return {margin + (p.x - x0) * scale, margin + (y1 - p.y) * scale}; }
};
Frame fit(const Scene& scene, const SvgOptions& opt);

std::string writeSvg(const Scene& scene, const SvgOptions& opt = {});

// 0xRRGGBB of a colour index of the standard table (1..255); 7 (and any
// index outside 1..255) is white on a dark background, black on a light one.
uint32_t aciRgb(int index, bool light = false);
// The colour of a kind of change in a picture of changes: its halo and its
// swatch in the legend.
uint32_t changeColor(ChangeKind k, bool light);
// The kind whose colour an entity's halo has, of its changeBit()s: the
// first in ChangeKind's order (a layer before a width, ...).
ChangeKind shownKind(uint16_t changes);
// Relative luminance (0 black .. 1 white) of 0xRRGGBB.
double luminance(uint32_t rgb);
// A colour as drawn on the background: on the light one, a colour with
// less contrast than 3:1 to white (yellow, cyan, light greys, light true
// colours) darkened to 3:1 with its hue kept; on the dark one as it is.
uint32_t readable(uint32_t rgb, bool light);
// The colour a primitive is drawn in: its table or true colour, readable().
uint32_t rgbOf(const Color& c, bool light);

// Text that is safe in XML character data and attribute values: markup
// characters escaped, control characters dropped, bytes that are not UTF-8
// read as Latin-1.
std::string xmlEscape(const std::string& s);

}  // namespace xphost::render
