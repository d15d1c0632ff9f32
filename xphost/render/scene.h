// A scene: what a picture of a drawing shows, in drawing units, made from
// a drawing of any format (render/dxf_scene.h, render/model_scene.h) and
// drawn by a writer (render/svg.h).  Each primitive carries the layer it
// is on, its colour, its line width, the key of the entity it comes from
// and how a session changed that entity.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace xphost::render {

struct Point {
  double x = 0, y = 0;
};

// Coordinates and sizes a picture draws: finite and at most 1e12 from 0.
// Anything farther is left out of pictures and of extents.
inline bool sane(double v) { return v >= -1e12 && v <= 1e12; }
inline bool sane(Point p) { return sane(p.x) && sane(p.y); }

// A colour as the drawing gives it: an index of the standard 256-entry
// colour table (1..255; 7 is white on a dark background and black on a
// light one), or a true colour.
struct Color {
  bool isTrue = false;
  uint8_t aci = 7;
  uint32_t rgb = 0;  // 0xRRGGBB when isTrue
  static Color index(int aci) { return Color{false, static_cast<uint8_t>(aci), 0}; }
  static Color trueColor(uint32_t rgb) { return Color{true, 0, rgb & 0xFFFFFF}; }
  bool operator==(const Color&) const = default;
};

// What a session did to the entity a primitive comes from.  `Was` is a
// changed entity as it was before the session (a picture of changes draws
// it hidden, for a viewer to show in place of the entity's new look).
enum class Mark : uint8_t { Unchanged, Changed, Added, Erased, Was };

// The kinds of change a picture of changes tells apart, each its own
// colour (render/svg.h changeColor).  What a changed entity's record
// changed in (its layer, line width, line style, font or stretch, fill
// style, colour, anything else), or that it was added or erased.
enum class ChangeKind : uint8_t { Layer, Width, LineStyle, Font, Fill, Color, Other, Added, Erased };
constexpr int kChangeKinds = 9;
inline uint16_t changeBit(ChangeKind k) { return static_cast<uint16_t>(1u << static_cast<int>(k)); }
// The name a legend gives a kind ("line style").
const char* changeKindName(ChangeKind k);
// The kind of change of a field the session's change events name
// ("layer", "lwidth", "font", ... as model/events.h gives them).
ChangeKind changeKindOfField(const std::string& field);

enum class Kind : uint8_t { Polyline, Circle, Arc, Ellipse, Fill, Text };

enum class HAlign : uint8_t { Left, Center, Right };
enum class VAlign : uint8_t { Baseline, Bottom, Middle, Top };

struct Primitive {
  Kind kind = Kind::Polyline;
  std::string layer;
  Color color;
  double widthMm = 0;  // line width in millimetres; 0 is the thinnest line
  std::string key;     // the entity's key ("#12", a handle), may be empty
  std::string type;    // the entity's type ("line"), may be empty
  Mark mark = Mark::Unchanged;
  uint16_t changes = 0;  // in a picture of changes: the changeBit()s of what the session did

  // Polyline: the points; `closed` joins the last to the first.  `widths`
  // is empty, or holds per point the start and end width in drawing units
  // of the segment that begins there (a wide polyline is drawn filled).
  std::vector<Point> points;
  bool closed = false;
  std::vector<std::pair<double, double>> widths;

  // The line type of a stroke (polyline, circle, arc, ellipse): its
  // pattern in drawing units, a dash positive, a gap negative, a dot 0,
  // repeated along the stroke; empty for a solid line.
  std::vector<double> dashes;

  // Circle, arc, ellipse: the centre.  Circle and arc: the radius; arc:
  // start and end angle in degrees, counter-clockwise from the x axis.
  // Ellipse: the major axis as a vector from the centre, the ratio of the
  // minor axis to the major one, and start and end parameter in radians
  // (0 and 2 pi for the whole ellipse).
  Point center;
  double radius = 0;
  double start = 0, end = 360;
  Point major;
  double ratio = 1;

  // Fill: closed loops filled by the even-odd rule (holes are loops
  // inside loops).  `pattern` marks a hatch pattern: with `lined`, drawn
  // as its dashes inside the loops (there may be none), lines from
  // strokes[2k] to strokes[2k + 1]; else (a pattern without its lines, or
  // one of too many dashes) as a tinted fill.
  std::vector<std::vector<Point>> loops;
  bool pattern = false, lined = false;
  std::vector<Point> strokes;

  // Text: at `center` (the alignment point), `height` in drawing units,
  // `rotation` in degrees counter-clockwise, `widthFactor` stretches it,
  // lines separated by '\n', UTF-8.  `font`: the family it is drawn in
  // ("Arial"; a generic family such as "monospace"), empty for the
  // picture's default.
  std::string text, font;
  double height = 0, rotation = 0, widthFactor = 1;
  HAlign halign = HAlign::Left;
  VAlign valign = VAlign::Baseline;
  // Mirrored about the alignment point: along the text (it reads right to
  // left) and across it (upside down).
  bool backward = false, upsideDown = false;
};

struct Scene {
  // Layer names in the order their groups are drawn; a primitive on a
  // layer not listed gets a group after them, in order of first use.
  std::vector<std::string> layers;
  std::vector<Primitive> items;
};

// Bounding box of a scene's primitives (texts by an estimate of their
// width); empty when the scene has nothing to draw.
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty = true;
  void add(Point p);
  void add(const Box& b);
};
Box extents(const Primitive& p);
// A wide polyline's outline: one quadrilateral per segment of length,
// each the segment's two edges (start and end width apart) from its start
// to its end; where two segments meet, each side's edges run on to where
// their lines cross (a mitre), nearly parallel ones (under 1.8 degrees)
// to halfway between their ends, so that a mitre reaches at most some 64
// half widths past its corner; open ends square.  Empty when the
// polyline has no widths.
std::vector<std::array<Point, 4>> wideOutline(const Primitive& p);
// An estimate of the width of one line of text of height `height` as the
// writer draws it (sans-serif), in the same units.
double textWidth(const std::string& line, double height);
Box extents(const Scene& s);
// What a picture of the scene shows: its extents without strays far from
// the rest (a stray point far away in a file makes the drawing a speck).
// Strays are the primitives at one end, across or up, that lie apart from
// the others along that axis, are at most one in kViewFew of them, and
// are farther from the others than kViewReach times the others' span;
// they are left out until there are none.  A scene of fewer than
// kViewLeast primitives shows its whole extents.
constexpr double kViewReach = 4;
constexpr size_t kViewFew = 20, kViewLeast = 10;
Box view(const Scene& s);

// The keys of the entities a session changed, added and erased, and of the
// changed ones what changed (changeBit()s; a changed key not there is
// ChangeKind::Other).
struct ChangeKeys {
  std::set<std::string> changed, added, erased;
  std::map<std::string, uint16_t> kinds;
};
// The scene of a picture of changes: `after` with each primitive marked by
// its entity's key, the erased entities as `before` drew them, and the
// changed ones as `before` drew them too, marked `Was`; each marked one
// with the kinds of its change.
Scene changesScene(const Scene& before, Scene after, const ChangeKeys& keys);

}  // namespace xphost::render
