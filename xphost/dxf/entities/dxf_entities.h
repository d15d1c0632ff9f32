// DXF entities decoded from their groups: the one decoding that the
// mapping to the drawing model and the pictures share.  An entity's common
// groups (layer, colour, line type, line weight, extrusion), its object
// coordinate system, the vertices of polylines, the boundary paths of
// hatches, the contents and alignment of texts, the colour table, and the
// ids the drawing gives entities from their handles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xphost/dxf/tags/dxf_doc.h"

namespace xphost::dxf {

// Calls f(code, g) for the groups of `r` after its group 0 that are the
// record's own: before any XDATA (1001) and outside 102 {...} lists.
template <class F>
void eachGroup(const Doc& d, Range r, F f) {
  bool inList = false;
  for (uint32_t g = r.first + 1; g < r.end; ++g) {
    int code = d.code(g);
    if (code == 1001) break;
    if (code == 102) {
      inList = d.opensList(g);
      continue;
    }
    if (inList) continue;
    f(code, g);
  }
}

// A number of group g, or `dflt` when g is NONE or its value is not one.
int64_t intOr(const Doc& d, uint32_t g, int64_t dflt);
double realOr(const Doc& d, uint32_t g, double dflt);
// The same, a value that is not a finite number read as 0.
double finiteOr0(const Doc& d, uint32_t g);

// ---- the common groups ----------------------------------------------------
// Where a record's groups are (the first of each), NONE when missing: the
// entity's (and a table entry's) own groups, outside 102 lists; and the
// first of each geometry group anywhere before XDATA.
struct Common {
  uint32_t layer = NONE, ltype = NONE, color = NONE, trueColor = NONE, lw = NONE, style = NONE, width = NONE,
           name = NONE, font = NONE, flags = NONE, invisible = NONE, paper = NONE, ex = NONE, ey = NONE,
           ez = NONE;
  uint32_t x10 = NONE, y20 = NONE, x11 = NONE, y21 = NONE, r40 = NONE, a50 = NONE, a51 = NONE, text = NONE;
};
Common common(const Doc& d, const Record& r);

// ---- the object coordinate system ----------------------------------------
struct Vec3 {
  double x = 0, y = 0, z = 0;
};
Vec3 cross(Vec3 a, Vec3 b);
// The unit vector of v; (0, 0, 1) for a v of no length.
Vec3 unit(Vec3 v);
// The extrusion (210, 220, 230), each missing or not finite value 0 but z 1.
Vec3 extrusion(const Doc& d, const Common& c);
// The map from the object coordinate system of extrusion `n` at elevation
// `z` to the world's x and y, by the arbitrary axis rule: (x, y) ->
// (m[0] x + m[2] y + m[4], m[1] x + m[3] y + m[5]).
void ocs(Vec3 n, double z, double m[6]);

// ---- colours ----------------------------------------------------------------
// The colour index 0..255 as RGB.
uint32_t aciRgb(int index);
// The index 1..255 whose colour is nearest to `rgb`.
uint8_t nearestAci(uint32_t rgb);

// ---- polylines --------------------------------------------------------------
// Reals are read as written (`finite` false) or with a value that is not
// a finite number as 0 (`finite` true).
struct Vertex {
  double x = 0, y = 0, w0 = 0, w1 = 0, bulge = 0;
  int flags = 0;
  int face[4] = {0, 0, 0, 0};  // a polyface mesh's face: its vertices (71..74)
};
struct Polyline {
  int flags = 0;      // 70
  int m = 0, n = 0;   // a polygon mesh's rows and columns (71, 72)
  double elevation = 0;
  std::vector<Vertex> vertices;
};
// An LWPOLYLINE: a vertex at each group 10; a constant width (43) for the
// vertices without widths of their own.
void lwpolyline(const Doc& d, const Record& r, bool finite, Polyline* out);
// A POLYLINE, entity i of `list` with its `span` records: the VERTEX
// records, each starting with the polyline's default widths.
void polyline(const Doc& d, const std::vector<Record>& list, uint32_t i, uint32_t span, bool finite, Polyline* out);

// ---- hatches ----------------------------------------------------------------
struct Point2 {
  double x = 0, y = 0;
};
// An edge of an edge path: 1 line (from a to b), 2 circular arc (centre
// a, radius r), 3 elliptic arc (centre a, major axis end b from it, ratio
// r), 4 spline (degree, knots, control points); start and end in degrees
// (arcs) or parameters (ellipses), ccw 0 for a clockwise one.
struct HatchEdge {
  int type = 0;
  Point2 a, b;
  double r = 0, start = 0, end = 360, ccw = 1;
  double degree = 3;
  std::vector<double> knots;
  std::vector<Point2> ctrl;
};
// A boundary path: a polyline path (flags & 2, its vertices with bulges)
// or an edge path.
struct HatchPath {
  int flags = 0;
  std::vector<Vertex> vertices;
  std::vector<HatchEdge> edges;
};
// A line of a hatch pattern, as the file gives it (its pattern's angle and
// scale applied): angle in degrees (53), base point (43, 44), offset from
// one line to the next (45, 46), dash lengths (49: a dash, a gap when
// negative, a dot when 0).
struct HatchLine {
  double angle = 0;
  Point2 base, offset;
  std::vector<double> dashes;
};
// A HATCH or MPOLYGON: solid fill (70 & 1), elevation (30), the paths (at
// most 100000, counts clamped to 1000000), the pattern's lines (at most
// 1000, each with at most 1000 dashes).
struct Hatch {
  bool solid = false;
  double elevation = 0;
  std::vector<HatchPath> paths;
  std::vector<HatchLine> lines;
};
void hatch(const Doc& d, const Record& r, bool finite, Hatch* out);

// ---- texts ------------------------------------------------------------------
// A TEXT, ATTRIB or ATTDEF: the first point, the second (when given), the
// justification (72, and 73 of a TEXT or 74 of an attribute), the contents
// (1, an ATTDEF's tag 2) as UTF-8 of the file's code page, escapes kept;
// the text style's name (7), empty when not given; the generation flags
// (71: 2 backward, 4 upside down).  A multi-line attribute's embedded
// text (from group 101 on) is not read.
struct Text {
  Point2 p1, p2;
  bool second = false;
  double height = 0, rotation = 0, widthFactor = 1;
  int halign = 0, valign = 0, flags = 0, generation = 0;
  std::string contents, style;
};
void text(const Doc& d, const Record& r, Text* out);
// An MTEXT: the insertion point, height, rotation (degrees) or direction,
// attachment 1..9 (as written), the reference width (41, 0 when none),
// the line spacing factor (44), the contents (3s then 1), the style's
// name (7).  The groups of an embedded object (from group 101 on) are
// not the text's own, but for its columns: their type (71 there, 0 for
// none) and width (44 there).
struct MText {
  Point2 at, dir;
  bool haveDir = false;
  double height = 1, rotation = 0, width = 0, spacing = 1;
  int columnType = 0;
  double columnWidth = 0;
  int attach = 1;
  std::string contents, style;
};
void mtext(const Doc& d, const Record& r, MText* out);
// The font codes of MTEXT contents: `\fFamily|b0|i0|c0|p34;` (a family,
// then its parameters) and `\Ffile.shx|c0;` (a font file), each from its
// backslash to its `;` (or the end of the contents); an escaped backslash
// (`\\`) starts none, nor does a `\f` inside a field code `%<...>%` (the
// field's format).  Views into `s`.
struct FontCode {
  size_t begin = 0, end = 0;
  bool file = false;        // \F
  std::string_view name;    // up to the first '|' or the ';'
  std::string_view params;  // from the first '|' up to the ';', or empty
};
std::vector<FontCode> mtextFonts(std::string_view s);
// Contents as plain UTF-8: of a TEXT (control codes %%d, %%p, %%c, %%nnn,
// \U+XXXX) and of an MTEXT (formatting codes removed, \P as a line break).
std::string plainText(const std::string& s);
std::string plainMText(const std::string& s);

// ---- the display list's records ----------------------------------------------
// Whether the entities of block definition `b` of doc.blocks() are entities
// a user draws (docs/dxf.md): not those of the picture of a DIMENSION
// (`*D...`) or of a table (`*T...`), which their entity draws anew, nor
// those of an external reference (BLOCK flags 4 or 16), which are another
// file's.  A layout block `*Model_Space` or `*Paper_Space` (R12:
// `$MODEL_SPACE`, `$PAPER_SPACE`) holds the entities of its space only when
// the ENTITIES section has none of that space (group 67): so each entity is
// reached once.  The other layouts (`*Paper_Space0`, ...) are taken.
bool userBlock(const Doc& d, uint32_t b);
// Whether block `b` is a layout (`*Model_Space`, `*Paper_Space...`,
// `$MODEL_SPACE`, `$PAPER_SPACE`): its entities are a space's, not the
// contents of a block that INSERTs show.
bool layoutBlock(const Doc& d, uint32_t b);

// The records the display list is made of: those of the ENTITIES section,
// numbered as in doc.entities(), then (with `blocks`) those of each block
// definition userBlock() takes, numbered on, block after block in file
// order.
class Records {
 public:
  Records() = default;
  Records(const Doc& d, bool blocks);
  uint32_t size() const { return top_ + uint32_t(inBlocks_.size()); }
  const Record& operator[](uint32_t k) const {
    if (k < top_) return d_->entities()[k];
    auto [b, i] = inBlocks_[k - top_];
    return d_->blocks()[b].entities[i];
  }
  // The list that record k is in (doc.entities() or its block's entities),
  // with its place there in *i.
  const std::vector<Record>& list(uint32_t k, uint32_t* i) const {
    if (k < top_) return *i = k, d_->entities();
    auto [b, at] = inBlocks_[k - top_];
    return *i = at, d_->blocks()[b].entities;
  }
  // Doc::span() of record k in its list.
  uint32_t span(uint32_t k) const {
    uint32_t i;
    const std::vector<Record>& l = list(k, &i);
    return d_->span(l, i);
  }
  // The block (index in doc.blocks()) record k is in; -1 for ENTITIES.
  int32_t block(uint32_t k) const { return k < top_ ? -1 : int32_t(inBlocks_[k - top_].first); }
  // Whether record k is in a block that INSERTs show (no layout): its
  // BYBLOCK values and layer 0 are those of each INSERT.
  bool inDefinition(uint32_t k) const { return k >= top_ && !layout_[inBlocks_[k - top_].first]; }
  // By block of doc.blocks(): the number of its first record, or NONE for
  // a block whose records are not taken.
  const std::vector<uint32_t>& blockFirst() const { return blockFirst_; }

 private:
  const Doc* d_ = nullptr;
  uint32_t top_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> inBlocks_;  // block, place in its entities
  std::vector<uint32_t> blockFirst_;
  std::vector<bool> layout_;  // by block: layoutBlock()
};

// ---- ids ----------------------------------------------------------------------
// The entities of the records, in their order: the records that are not
// followers (a VERTEX, ATTRIB or SEQEND of the entity before them), and
// the ATTRIB records of an INSERT, each an entity of its own right after it.
std::vector<uint32_t> entityList(const Doc& d, const Records& recs);
// The drawing's id of each of them (docs/dxf.md): the handle when it is
// 1..2147483647 and no entity before it has it, else the next ids after
// the largest such handle in order; past 2147483647 the free ids from 1 up.
std::vector<int32_t> entityIds(const Doc& d, const Records& recs, const std::vector<uint32_t>& list);
// The same by record of `recs`: 0 for a follower.
std::vector<int32_t> recordIds(const Doc& d, const Records& recs);

}  // namespace xphost::dxf
