// The scene of a DXF document: each kind of entity, colours and widths
// resolved, hidden layers, blocks, and the project's sample files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "xphost/dxf/entities/dxf_entities.h"
#include "xphost/dxf/tags/dxf_doc.h"
#include "xphost/render/dxf_scene.h"
#include "xphost/render/svg.h"
#include "tests/render_support.h"

using namespace xphost::render;

namespace {

using render_support::dxfGroups;

const char* kLayers = R"(
  0 SECTION
  2 TABLES
  0 TABLE
  2 LAYER
  70 5
  0 LAYER
  2 0
  70 0
  62 7
  0 LAYER
  2 WALLS
  70 0
  62 1
  370 50
  0 LAYER
  2 OFF
  70 0
  62 -3
  0 LAYER
  2 FROZEN
  70 1
  62 2
  0 LAYER
  2 X
  70 0
  62 4
  0 ENDTAB
  0 ENDSEC
)";

// Holds the text together with the document loaded from it. It is kept on the heap so that the
// text stays at one address when the pointer is handed on, and since `bytes` is declared first it
// is destroyed after `doc`.
struct Loaded {
  std::string bytes;
  xphost::dxf::Doc doc;
};

// Entities and blocks are given as one "code value" group a line and placed in their sections
// after the layer table. A failed load is reported with its position and the whole text, but does
// not stop the caller, since a fatal assertion cannot be used in a function that returns a value.
std::unique_ptr<Loaded> load(const std::string& entities, const std::string& blocks = "") {
  auto l = std::make_unique<Loaded>();
  l->bytes = dxfGroups(std::string(kLayers) + "0 SECTION\n2 BLOCKS\n" + blocks + "0 ENDSEC\n0 SECTION\n2 ENTITIES\n" +
                    entities + "0 ENDSEC\n0 EOF\n");
  xphost::dxf::Error err;
  EXPECT_TRUE(l->doc.load(l->bytes, &err)) << err.pos << ": " << err.message << "\n" << l->bytes;
  return l;
}

// The document is gone when this returns, so the checks rely on the scene holding its own strings
// and points.
Scene sceneOf(const std::string& entities, const std::string& blocks = "", std::vector<std::string>* notes = nullptr,
              const DxfSceneOptions& opt = {}) {
  auto l = load(entities, blocks);
  return sceneOfDxf(l->doc, opt, notes);
}

// Compares each axis by itself, so the tolerance is a square around the point and not a circle.
bool near(Point a, Point b, double eps = 1e-6) { return std::fabs(a.x - b.x) < eps && std::fabs(a.y - b.y) < eps; }

std::string str(Point p) {
  std::ostringstream s;
  s << "(" << p.x << "," << p.y << ")";
  return s.str();
}

}  // namespace

// Each row is a small drawing of its own, turned into a scene and judged by its check. A check
// stops at the first thing wrong and returns words for it, so a failure shows both the row's name
// and what was off.
TEST(RenderDxf, EachKindOfEntity) {
  struct Row {
    const char* name;
    std::string entity;
    std::function<std::string(const Scene&)> check;  // "" when right, else what is wrong
  };
  // Gives null unless the scene has exactly one primitive and it is of the kind, so a check that
  // uses it also fails when something extra is drawn.
  auto one = [](const Scene& s, Kind k) -> const Primitive* {
    return s.items.size() == 1 && s.items[0].kind == k ? &s.items[0] : nullptr;
  };
  Row rows[] = {
      {"line on a layer, colour by layer",
       "0 LINE\n8 WALLS\n10 1\n20 2\n30 0\n11 3\n21 4\n31 0\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Polyline);
         if (!p) return "not one polyline";
         // The line has neither group 62 nor 370, so both its colour and its width must come from
         // the layer.
         if (p->layer != "WALLS" || !(p->color == Color::index(1))) return "layer/colour " + p->layer;
         if (p->points.size() != 2 || !near(p->points[0], {1, 2}) || !near(p->points[1], {3, 4})) return "points";
         if (p->widthMm != 0.5) return "width " + std::to_string(p->widthMm) + ", expected the layer's 0.5";
         return "";
       }},
      {"explicit colour, true colour, line weight",
       "0 LINE\n8 WALLS\n62 3\n370 35\n10 0\n20 0\n11 1\n21 1\n0 LINE\n8 WALLS\n62 3\n420 1193046\n10 0\n20 0\n11 1\n21 1\n",
       [&](const Scene& s) -> std::string {
         if (s.items.size() != 2) return "not two";
         // Group 62 and weight 35 on the entity take precedence over the layer's colour 1 and
         // weight 50.
         if (!(s.items[0].color == Color::index(3)) || s.items[0].widthMm != 0.35) return "first";
         // 1193046 is 0x123456. The true colour of group 420 wins over the colour 3 that stands
         // beside it.
         if (!(s.items[1].color == Color::trueColor(0x123456))) return "true colour";
         return "";
       }},
      {"hidden: layer off, layer frozen, invisible, paper space",
       "0 LINE\n8 OFF\n10 0\n20 0\n11 1\n21 1\n0 LINE\n8 FROZEN\n10 0\n20 0\n11 1\n21 1\n"
       "0 LINE\n8 0\n60 1\n10 0\n20 0\n11 1\n21 1\n0 LINE\n8 0\n67 1\n10 0\n20 0\n11 1\n21 1\n",
       [&](const Scene& s) -> std::string { return s.items.empty() ? "" : std::to_string(s.items.size()) + " drawn"; }},
      {"lightweight polyline: closed, bulge, constant width",
       "0 LWPOLYLINE\n8 0\n90 2\n70 1\n43 0.5\n10 0\n20 0\n42 1\n10 2\n20 0\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Polyline);
         if (!p || !p->closed) return "not a closed polyline";
         // The curve is flattened to points, and 10 is only a floor: how many there are is left to
         // the scene. Only the first vertex has a bulge, so the side that closes the polyline is
         // the straight chord.
         if (p->points.size() < 10) return "the half circle has " + std::to_string(p->points.size()) + " points";
         // Bulge 1 from (0,0) to (2,0): a half circle below the chord, centre (1,0).
         bool below = false;
         for (auto& q : p->points) {
           if (std::fabs(std::hypot(q.x - 1, q.y) - 1) > 1e-6 && !near(q, {0, 0}) && !near(q, {2, 0}))
             return "off the circle: " + str(q);
           if (q.y < -0.99) below = true;
         }
         // A bulge is the tangent of a quarter of the arc's angle, so 1 is a half circle, and a
         // positive one turns counter-clockwise. Going from (0,0) to (2,0) that way passes through
         // (1,-1); a wrong sign would still lie on the circle, but above the chord.
         if (!below) return "not below the chord";
         // The one constant width of group 43 is expected as a pair of start and end widths for
         // each point, those added along the curve included.
         if (p->widths.size() != p->points.size() || p->widths[0].first != 0.5) return "widths";
         return "";
       }},
      {"circle in a mirrored plane",
       "0 CIRCLE\n8 0\n10 5\n20 1\n30 0\n40 2\n210 0\n220 0\n230 -1\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Circle);
         // With the extrusion (0,0,-1) the entity's own x axis points along -x while y stays as it
         // is, so the centre (5,1) lands at (-5,1) and the radius is unchanged.
         if (!p || !near(p->center, {-5, 1}) || p->radius != 2) return "not the circle at (-5,1) r 2";
         return "";
       }},
      {"arc, and the same arc in a mirrored plane",
       "0 ARC\n8 0\n10 0\n20 0\n40 1\n50 0\n51 90\n0 ARC\n8 0\n10 0\n20 0\n40 1\n50 0\n51 90\n210 0\n220 0\n230 -1\n",
       [&](const Scene& s) -> std::string {
         if (s.items.size() != 2 || s.items[0].kind != Kind::Arc || s.items[1].kind != Kind::Arc) return "not two arcs";
         if (s.items[0].start != 0 || s.items[0].end != 90) return "first arc";
         // Mirroring in x takes an angle a to 180 - a, so 0 and 90 become 180 and 90. It also
         // reverses the sense, so the ends change places and the arc runs from 90 to 180. The
         // angles are first brought into 0 to 360, as -270 would be just as right as 90.
         double a = std::fmod(s.items[1].start + 360, 360), b = std::fmod(s.items[1].end + 360, 360);
         if (std::fabs(a - 90) > 1e-9 || std::fabs(b - 180) > 1e-9)
           return "mirrored arc " + std::to_string(a) + ".." + std::to_string(b);
         return "";
       }},
      {"ellipse",
       "0 ELLIPSE\n8 0\n10 1\n20 1\n30 0\n11 4\n21 0\n31 0\n40 0.5\n41 0\n42 3.14159265358979\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Ellipse);
         // Group 11 is a vector from the centre and not a point, so it must come through as (4,0),
         // not as (5,1).
         if (!p || !near(p->center, {1, 1}) || !near(p->major, {4, 0}) || p->ratio != 0.5) return "not the ellipse";
         // An ellipse's ends are parameters in radians, unlike an arc's degrees, and pass through
         // unconverted.
         if (p->start != 0 || std::fabs(p->end - 3.14159265358979) > 1e-12) return "parameters";
         return "";
       }},
      {"spline of four control points (a cubic curve)",
       "0 SPLINE\n8 0\n70 8\n71 3\n72 8\n73 4\n40 0\n40 0\n40 0\n40 0\n40 1\n40 1\n40 1\n40 1\n"
       "10 0\n20 0\n30 0\n10 0\n20 4\n30 0\n10 4\n20 4\n30 0\n10 4\n20 0\n30 0\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Polyline);
         // With four equal knots at each end the curve is a single Bezier piece, which starts and
         // ends exactly on the outer control points.
         if (!p || p->points.size() < 17) return "not a polyline of many points";
         if (!near(p->points.front(), {0, 0}) || !near(p->points.back(), {4, 0})) return "ends";
         // With evenly spaced samples and an odd number of points, the middle one is at parameter
         // 0.5: of 17 points it is number 8. There the weights are 1, 3, 3 and 1 eighths, so x =
         // (0 + 0 + 12 + 4) / 8 = 2 and y = (0 + 12 + 12 + 0) / 8 = 3.
         Point mid = p->points[p->points.size() / 2];
         if (!near(mid, {2, 3}, 1e-9)) return "middle " + str(mid) + ", expected (2,3)";
         return "";
       }},
      {"text: centred on its second point, control codes",
       "0 TEXT\n8 0\n10 0\n20 0\n40 2.5\n1 90%%d %%p1\n50 30\n72 1\n11 5\n21 6\n73 2\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Text);
         // Once a text is aligned, the second point (5,6) places it and the first, (0,0), does not
         // count.
         if (!p || !near(p->center, {5, 6}) || p->height != 2.5 || std::fabs(p->rotation - 30) > 1e-9) return "placement";
         if (p->halign != HAlign::Center || p->valign != VAlign::Middle) return "alignment";
         // %%d is the degree sign and %%p the plus-minus sign, here as UTF-8. The literal is split
         // before the last 1 because a hex escape takes in as many hex digits as follow it.
         if (p->text != "90\xC2\xB0 \xC2\xB1" "1") return "text " + p->text;
         return "";
       }},
      {"text: right, fit and backward",
       "0 TEXT\n8 0\n10 0\n20 0\n40 2\n1 R\n72 2\n11 5\n21 6\n"
       "0 TEXT\n8 0\n10 0\n20 0\n40 2\n1 FIT\n72 5\n11 0\n21 10\n"
       "0 TEXT\n8 0\n10 3\n20 4\n40 2\n1 B\n71 6\n",
       [&](const Scene& s) -> std::string {
         if (s.items.size() != 3) return "not three texts";
         const Primitive &r = s.items[0], &f = s.items[1], &b = s.items[2];
         if (!near(r.center, {5, 6}) || r.halign != HAlign::Right || r.valign != VAlign::Baseline) return "right";
         // Fit stretches a text between its two points. From (0,0) to (0,10) the direction is 90
         // degrees and the distance 10, so the width factor must make the text 10 long while the
         // height stays 2.
         if (!near(f.center, {0, 0}) || std::fabs(f.rotation - 90) > 1e-9 || f.height != 2 ||
             std::fabs(textWidth("FIT", 2) * f.widthFactor - 10) > 1e-9)
           return "fit: rotation " + std::to_string(f.rotation) + " width factor " + std::to_string(f.widthFactor);
         // Group 71 holds flags: 6 is 2 for backward plus 4 for upside down.
         if (!near(b.center, {3, 4}) || !b.backward || !b.upsideDown) return "backward and upside down";
         return "";
       }},
      {"multi-line text: a text for each line, formatting codes, attachment",
       "0 MTEXT\n8 0\n10 1\n20 2\n40 3\n71 5\n3 {\\fArial|b1;Fir\n1 st}\\PSe\\~cond \\S1^2;\\U+00E9\\L\\O\\K\n",
       [&](const Scene& s) -> std::string {
         // The text is cut into pieces: group 3 holds its beginning and group 1 the rest, and they
         // have to be joined before the codes are read. Otherwise "Fir" and "st" would be parted
         // and the opening brace would lack its end.
         if (s.items.size() != 2) return std::to_string(s.items.size()) + " texts, expected 2 lines";
         const Primitive &a = s.items[0], &b = s.items[1];
         // \P starts the second line, \~ becomes a plain space, the stack \S1^2; is written 1/2
         // and \U+00E9 becomes the UTF-8 bytes C3 A9. \L, \O and \K leave nothing in the text.
         if (a.text != "First" || b.text != "Se cond 1/2\xC3\xA9") return "lines \"" + a.text + "\", \"" + b.text + "\"";
         // The font code stands inside braces and ends with them, so it does not reach the second
         // line.
         if (a.font != "Arial" || !b.font.empty()) return "fonts " + a.font + ", " + b.font + ", expected Arial and none";
         // Attachment 5 is middle centre, yet each line is a Baseline text: the vertical part is
         // already worked into its position. Lines are 5/3 of the height apart, here 5.
         if (a.halign != HAlign::Center || a.valign != VAlign::Baseline) return "alignment";
         // Baselines 3 below the top and 5 apart: the block of 8 is centred on y 2.
         if (!near(a.center, {1, 3}) || !near(b.center, {1, -2}) || a.height != 3) return "at " + str(a.center) + " " + str(b.center);
         return "";
       }},
      {"multi-line text: its embedded object's groups are not its own",
       "0 MTEXT\n8 0\n10 5\n20 6\n40 2\n41 0\n71 1\n1 Hi\n101 Embedded Object\n70 1\n10 1\n20 0\n11 1657\n21 2717\n"
       "40 86.4\n41 0\n71 2\n72 1\n44 86.4\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Text);
         if (!p) return "not one text";
         // Groups after 101 belong to the embedded object. Read as the text's own, they would move
         // it to (1,0), make it 86.4 high and turn it along (1657,2717). Attached at its top left
         // (5,6) with height 2, the baseline is at y 4.
         if (!near(p->center, {5, 4}) || p->height != 2 || p->rotation != 0 || p->halign != HAlign::Left)
           return "at " + str(p->center) + " height " + std::to_string(p->height) + " rotation " + std::to_string(p->rotation);
         return "";
       }},
      {"multi-line text: wrapped to its width, line spacing, direction",
       "0 MTEXT\n8 0\n10 0\n20 0\n40 1\n41 10\n44 2\n71 1\n11 0\n21 1\n1 one two three four five six seven\n",
       [&](const Scene& s) -> std::string {
         // Three lines is only a floor, as the exact breaks depend on textWidth. The checks that
         // follow hold the rules instead: no line wider than 10, an even step between lines, and
         // no word lost.
         if (s.items.size() < 3) return std::to_string(s.items.size()) + " lines, expected the words wrapped";
         std::string all;
         for (size_t k = 0; k < s.items.size(); k++) {
           const Primitive& p = s.items[k];
           // The direction (0,1) of groups 11 and 21 sets the rotation, as there is no group 50.
           if (std::fabs(p.rotation - 90) > 1e-9) return "rotation " + std::to_string(p.rotation);
           if (textWidth(p.text, 1) > 10) return "line \"" + p.text + "\" wider than 10";
           // Turned a quarter left: the lines go down to +x, 2 x 5/3 apart.
           if (!near(p.center, {1 + k * 10.0 / 3, 0})) return "line " + std::to_string(k) + " at " + str(p.center);
           // A break replaces the space it falls on, so putting one space between the lines must
           // give back the original text. A space left at a line's end would show up as a double
           // one.
           all += (k ? " " : "") + p.text;
         }
         return all == "one two three four five six seven" ? "" : "words \"" + all + "\"";
       }},
      {"multi-line text in columns: wrapped to a column's width (44 of its embedded object), not the whole",
       "0 MTEXT\n8 0\n10 0\n20 0\n40 1\n41 21\n71 1\n1 AAAA BBBB CCCC\n101 Embedded Object\n70 1\n10 1\n20 0\n"
       "11 0\n21 0\n40 21\n41 0\n71 2\n72 2\n44 10\n45 1\n",
       [&](const Scene& s) -> std::string {
         // The width that was used shows only in where the lines break, so the check compares just
         // the lines. The brackets make a stray space or an empty line visible.
         std::string got;
         for (const Primitive& p : s.items) got += "[" + p.text + "]";
         return got == "[AAAA BBBB][CCCC]" ? "" : "lines " + got + ", expected [AAAA BBBB][CCCC]";
       }},
      {"multi-line text: height and colour codes make runs of one line",
       "0 MTEXT\n8 0\n10 0\n20 0\n40 1\n71 7\n1 A{\\H2x;B\\C1;C}D\n",
       [&](const Scene& s) -> std::string {
         // Each change of height or colour starts a new run: A at 1, B at 2 after \H2x;, C still
         // at 2 but in colour 1, and D, where the closing brace restores both height and colour.
         if (s.items.size() != 4) return std::to_string(s.items.size()) + " runs, expected 4";
         const double heights[4] = {1, 2, 2, 1};
         for (size_t k = 0; k < 4; k++) {
           const Primitive& p = s.items[k];
           if (p.height != heights[k] || p.halign != HAlign::Left) return "run " + p.text + " height";
           // The runs of a line are separate texts, so each must start to the right of the one
           // before, by however much that one takes up.
           if (k > 0 && !(p.center.x > s.items[k - 1].center.x)) return "run " + p.text + " not after the one before";
           // Attachment 7 is bottom left, so the shared baseline lies on the insertion point's y
           // of 0 although the heights differ.
           if (p.center.y != 0) return "run " + p.text + " off the baseline";
         }
         if (!(s.items[2].color == Color::index(1)) || !(s.items[3].color == Color::index(7))) return "colours";
         return "";
       }},
      {"solid hatch with a polyline path and an edge path",
       "0 HATCH\n8 0\n10 0\n20 0\n30 0\n2 SOLID\n70 1\n71 0\n91 2\n"
       "92 2\n72 0\n73 1\n93 4\n10 0\n20 0\n10 10\n20 0\n10 10\n20 10\n10 0\n20 10\n97 0\n"
       "92 1\n93 1\n72 2\n10 5\n20 5\n40 2\n50 0\n51 360\n73 1\n97 0\n"
       "75 0\n76 1\n98 1\n10 1\n20 1\n",
       [&](const Scene& s) -> std::string {
         // The paths come in both forms: a polyline path with its vertices, and an edge path with
         // one full arc as its edge. Groups 10 and 20 occur once more after group 98, as a seed
         // point, which must not turn into a vertex or a third loop.
         auto p = one(s, Kind::Fill);
         if (!p || p->loops.size() != 2 || p->pattern) return "not a solid fill of two loops";
         if (p->loops[0].size() != 4 || !near(p->loops[0][2], {10, 10})) return "the square";
         // The full arc is flattened to points; each must lie at 2 from (5,5), while their number
         // is left open.
         for (auto& q : p->loops[1])
           if (std::fabs(std::hypot(q.x - 5, q.y - 5) - 2) > 1e-9) return "the circle: " + str(q);
         return "";
       }},
      {"pattern hatch with line edges",
       "0 HATCH\n8 0\n10 0\n20 0\n30 0\n2 ANSI31\n70 0\n71 0\n91 1\n"
       "92 1\n93 3\n72 1\n10 0\n20 0\n11 4\n21 0\n72 1\n10 4\n20 0\n11 4\n21 4\n72 1\n10 4\n20 4\n11 0\n21 0\n97 0\n"
       "75 1\n76 1\n52 0\n41 1\n77 0\n78 1\n53 45\n43 0\n44 0\n45 -1\n46 1\n79 0\n98 0\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Fill);
         if (!p || !p->pattern || p->loops.size() != 1) return "not a pattern fill";
         // Three edges give four points: the start of the first and then the end of each. The last
         // edge returns to (0,0), so the loop's last point repeats its first.
         if (p->loops[0].size() != 4 || !near(p->loops[0][1], {4, 0}) || !near(p->loops[0][2], {4, 4}))
           return std::to_string(p->loops[0].size()) + " points";
         return "";
       }},
      {"pattern lines clipped to a square with a hole (even-odd)",
       "0 HATCH\n8 0\n10 0\n20 0\n30 0\n2 LINES\n70 0\n71 0\n91 2\n"
       "92 3\n72 0\n73 1\n93 4\n10 0\n20 0\n10 4\n20 0\n10 4\n20 4\n10 0\n20 4\n97 0\n"
       "92 2\n72 0\n73 1\n93 4\n10 1\n20 1\n10 3\n20 1\n10 3\n20 3\n10 1\n20 3\n97 0\n"
       "75 1\n76 1\n52 0\n41 1\n77 0\n78 1\n53 0\n43 0\n44 0.5\n45 0\n46 1\n79 0\n98 0\n",
       [&](const Scene& s) -> std::string {
         // The lines lie at y = 0.5, 1.5, 2.5 and 3.5. At 0.5 a line crosses only the outer square
         // and is one dash from 0 to 4. At 1.5 it crosses at x = 0, 1, 3 and 4, and is drawn
         // between the first two and the last two, which leaves the hole empty. That makes 1 + 2 +
         // 2 + 1 = 6 dashes.
         auto p = one(s, Kind::Fill);
         if (!p || !p->pattern || !p->lined) return "not a fill drawn as its pattern's lines";
         std::vector<std::pair<Point, Point>> expect = {{{0, 0.5}, {4, 0.5}}, {{0, 1.5}, {1, 1.5}}, {{3, 1.5}, {4, 1.5}},
                                                        {{0, 2.5}, {1, 2.5}}, {{3, 2.5}, {4, 2.5}}, {{0, 3.5}, {4, 3.5}}};
         // Strokes are a flat list of points in which two neighbours make a dash, so dash i is at
         // 2i and 2i + 1.
         if (p->strokes.size() != 2 * expect.size()) return std::to_string(p->strokes.size() / 2) + " dashes, expected 6";
         for (size_t i = 0; i < expect.size(); i++)
           if (!near(p->strokes[2 * i], expect[i].first) || !near(p->strokes[2 * i + 1], expect[i].second))
             return "dash " + std::to_string(i) + ": " + str(p->strokes[2 * i]) + " to " + str(p->strokes[2 * i + 1]);
         return "";
       }},
      {"dashed pattern lines at 90 degrees: dashes, gaps and dots from the base point",
       "0 HATCH\n8 0\n10 0\n20 0\n30 0\n2 DOTS\n70 0\n71 0\n91 1\n"
       "92 3\n72 0\n73 1\n93 4\n10 0\n20 0\n10 1\n20 0\n10 1\n20 4\n10 0\n20 4\n97 0\n"
       "75 1\n76 1\n52 0\n41 1\n77 0\n78 1\n53 90\n43 0.5\n44 -0.5\n45 -2\n46 0\n79 3\n49 1\n49 -0.5\n49 0\n49 -0.5\n98 0\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Fill);
         // The offset of -2 puts the next line at x = -1.5 or 2.5, outside the shape from 0 to 1,
         // so a single line remains. A dot is a dash whose two ends are the same point.
         if (!p || !p->lined) return "not drawn as its pattern's lines";
         // Up x = 0.5 from y = -0.5, a period of 2: dashes [-0.5, 0.5], [1.5, 2.5], [3.5, 4];
         // dots at 1, 3.  Cut to y in [0, 4].
         std::vector<std::pair<double, double>> expect = {{0, 0.5}, {1, 1}, {1.5, 2.5}, {3, 3}, {3.5, 4}};
         if (p->strokes.size() != 2 * expect.size()) return std::to_string(p->strokes.size() / 2) + " dashes, expected 5";
         for (size_t i = 0; i < expect.size(); i++)
           if (!near(p->strokes[2 * i], {0.5, expect[i].first}) || !near(p->strokes[2 * i + 1], {0.5, expect[i].second}))
             return "dash " + std::to_string(i) + ": " + str(p->strokes[2 * i]) + " to " + str(p->strokes[2 * i + 1]);
         return "";
       }},
      {"pattern lines too close together to draw: a tinted fill",
       "0 HATCH\n8 0\n10 0\n20 0\n30 0\n2 FINE\n70 0\n71 0\n91 1\n"
       "92 3\n72 0\n73 1\n93 4\n10 0\n20 0\n10 4\n20 0\n10 4\n20 4\n10 0\n20 4\n97 0\n"
       "75 1\n76 1\n52 0\n41 1\n77 0\n78 1\n53 0\n43 0\n44 0\n45 0\n46 1e-9\n79 0\n98 0\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Fill);
         // At 1e-9 apart, the square's height of 4 would take some 4e9 lines. `pattern` stays set,
         // so the fill is still known to be a pattern's, while `lined` is clear and there are no
         // strokes.
         if (!p || !p->pattern || p->lined || !p->strokes.empty()) return "not a tinted fill";
         return "";
       }},
      {"dashes far too short to draw: a tinted fill",
       "0 HATCH\n8 0\n10 0\n20 0\n30 0\n2 SHORT\n70 0\n71 0\n91 1\n"
       "92 3\n72 0\n73 1\n93 4\n10 0\n20 0\n10 4\n20 0\n10 4\n20 4\n10 0\n20 4\n97 0\n"
       "75 1\n76 1\n52 0\n41 1\n77 0\n78 1\n53 0\n43 0\n44 0.5\n45 0\n46 1\n79 2\n49 1e-300\n49 -1e-300\n98 0\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Fill);
         // The lines themselves are few here, but a period of 2e-300 would put about 2e300 dashes
         // on each, more than an integer can count.
         if (!p || !p->pattern || p->lined) return "not a tinted fill";
         return "";
       }},
      {"pattern lines from a base point so far that counting lines from it stands still: it ends",
       "0 HATCH\n8 0\n10 0\n20 0\n30 0\n2 FAR\n70 0\n71 0\n91 1\n"
       "92 3\n72 0\n73 1\n93 4\n10 0\n20 0\n10 4\n20 0\n10 4\n20 4\n10 0\n20 4\n97 0\n"
       "75 1\n76 1\n52 0\n41 1\n77 0\n78 1\n53 0\n43 0\n44 -1e20\n45 0\n46 1\n79 0\n98 0\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Fill);
         // Neighbouring doubles near 1e20 are thousands apart, so adding the spacing of 1 gives
         // the same value again and a loop that steps that way would never reach the square.
         if (!p || !p->pattern || p->lined) return "not a tinted fill";
         return "";
       }},
      {"MLINE: each element along the vertices, moved along their miters",
       "0 MLINE\n8 0\n2 STANDARD\n40 1\n70 0\n71 1\n72 2\n73 2\n10 0\n20 0\n30 0\n"
       "11 0\n21 0\n31 0\n12 1\n22 0\n32 0\n13 0\n23 1\n33 0\n74 2\n41 0.5\n41 0\n75 0\n74 2\n41 -0.5\n41 0\n75 0\n"
       "11 10\n21 0\n31 0\n12 1\n22 0\n32 0\n13 0\n23 1\n33 0\n74 2\n41 0.5\n41 10\n75 0\n74 2\n41 -0.5\n41 10\n75 0\n",
       [&](const Scene& s) -> std::string {
         if (s.items.size() != 2) return std::to_string(s.items.size()) + " primitives, expected its 2 elements";
         // In each group of two values the first is the distance along the miter, 0.5 or -0.5, and
         // the second where the line starts. With miters straight up, the elements run from x 0 to
         // 10 at those heights.
         for (int e = 0; e < 2; e++) {
           const Primitive& p = s.items[e];
           double y = e == 0 ? 0.5 : -0.5;
           if (p.points.size() != 2 || !near(p.points[0], {0, y}) || !near(p.points[1], {10, y}))
             return "element " + std::to_string(e) + " is not at y " + std::to_string(y);
         }
         return "";
       }},
      {"solid: corners 1 2 4 3",
       "0 SOLID\n8 0\n10 0\n20 0\n11 1\n21 0\n12 0\n22 1\n13 1\n23 1\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Fill);
         // A SOLID stores its last two corners crosswise: the file has (0,0), (1,0), (0,1), (1,1).
         // The loop must swap them to go around the square; in file order it would cross itself
         // like a bow tie.
         if (!p || p->loops[0].size() != 4 || !near(p->loops[0][2], {1, 1}) || !near(p->loops[0][3], {0, 1}))
           return "not the square";
         return "";
       }},
      {"3DFACE: its edges, unfilled",
       "0 3DFACE\n8 0\n10 0\n20 0\n30 0\n11 1\n21 0\n31 0\n12 1\n22 1\n32 0\n13 0\n23 1\n33 0\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Polyline);
         // Unlike a SOLID, a 3DFACE lists its corners in order around the face, so these two come
         // through unswapped.
         if (!p || !p->closed || p->points.size() != 4 || !near(p->points[2], {1, 1}) || !near(p->points[3], {0, 1}))
           return "not the closed outline of the square";
         return "";
       }},
      {"3DFACE with invisible edges (70: 1 and 4) draws the other two",
       "0 3DFACE\n8 0\n10 0\n20 0\n30 0\n11 1\n21 0\n31 0\n12 1\n22 1\n32 0\n13 0\n23 1\n33 0\n70 5\n",
       [&](const Scene& s) -> std::string {
         // Bit 1 hides the first edge, from corner 1 to 2, and bit 4 the third, from 3 to 4. The
         // two that are left do not touch, so each must be a line of its own.
         if (s.items.size() != 2) return std::to_string(s.items.size()) + " primitives, expected 2 edges";
         const Primitive &a = s.items[0], &b = s.items[1];
         if (!near(a.points[0], {1, 0}) || !near(a.points[1], {1, 1})) return "first edge is not 2-3";
         if (!near(b.points[0], {0, 1}) || !near(b.points[1], {0, 0})) return "second edge is not 4-1";
         return "";
       }},
      {"2D polyline with vertex widths",
       "0 POLYLINE\n8 0\n66 1\n10 0\n20 0\n30 0\n70 0\n0 VERTEX\n8 0\n10 0\n20 0\n40 0\n41 2\n"
       "0 VERTEX\n8 0\n10 5\n20 0\n0 SEQEND\n8 0\n",
       [&](const Scene& s) -> std::string {
         auto p = one(s, Kind::Polyline);
         if (!p || p->points.size() != 2 || p->widths.size() != 2) return "not a polyline with widths";
         // A vertex's widths belong to the segment that starts there: 0 at its beginning and 2 at
         // its end.
         if (p->widths[0].first != 0 || p->widths[0].second != 2) return "widths";
         return "";
       }},
      {"2D polyline of default width 2 turning sharply: the picture's extents reach its mitre's tip",
       "0 POLYLINE\n8 0\n66 1\n10 0\n20 0\n30 0\n40 2\n41 2\n70 0\n0 VERTEX\n8 0\n10 0\n20 0\n"
       "0 VERTEX\n8 0\n10 10\n20 0\n0 VERTEX\n8 0\n10 0\n20 1\n0 SEQEND\n8 0\n",
       [&](const Scene& s) -> std::string {
         // The outer edges, y = -1 and the second segment's, cross at
         // x = 20 + sqrt(101).
         Box b = extents(s);
         if (std::fabs(b.x1 - (20 + std::sqrt(101.0))) > 1e-9 || std::fabs(b.y0 + 1) > 1e-9)
           return "extents reach x " + std::to_string(b.x1) + " y " + std::to_string(b.y0) +
                  ", expected 30.0499 and -1";
         return "";
       }},
  };
  for (auto& r : rows) {
    Scene s = sceneOf(r.entity);
    EXPECT_EQ(r.check(s), "") << r.name;
  }
}

TEST(RenderDxf, InsertsDrawTheirBlocks) {
  // B has its base point at (1,0), where its line starts. The line is BYBLOCK on layer 0 and takes
  // both from the INSERT, while the circle has layer X of its own. NEST places B at (0,5), LOOP
  // inserts itself, and *D1 is a dimension's picture.
  const std::string blocks = (R"(
    0 BLOCK
    8 0
    2 B
    70 0
    10 1
    20 0
    0 LINE
    8 0
    62 0
    10 1
    20 0
    11 2
    21 0
    0 CIRCLE
    8 X
    10 1
    20 0
    40 0.5
    0 ENDBLK
    8 0
    0 BLOCK
    8 0
    2 NEST
    70 0
    10 0
    20 0
    0 INSERT
    8 0
    2 B
    10 0
    20 5
    0 ENDBLK
    8 0
    0 BLOCK
    8 0
    2 LOOP
    70 0
    10 0
    20 0
    0 INSERT
    8 0
    2 LOOP
    10 1
    20 0
    0 ENDBLK
    8 0
    0 BLOCK
    8 0
    2 *D1
    70 1
    10 0
    20 0
    0 LINE
    8 0
    10 7
    20 7
    11 8
    21 8
    0 ENDBLK
    8 0
  )");
  struct Row {
    const char* name;
    std::string entities;
    std::function<std::string(const Scene&, const std::vector<std::string>&)> check;
  } rows[] = {
      {"turned, scaled, its colour and layer for the block's BYBLOCK and layer 0",
       "0 INSERT\n5 2A\n8 WALLS\n62 5\n2 B\n10 10\n20 0\n41 2\n42 2\n50 90\n",
       [](const Scene& s, const std::vector<std::string>&) -> std::string {
         if (s.items.size() != 2) return std::to_string(s.items.size()) + " items";
         const Primitive& l = s.items[0];
         // The base point is taken off first, then comes the scale, the turn and the move. The
         // line's end (2,0) becomes (1,0), then (2,0), then (0,2) after 90 degrees, and (10,2) in
         // the drawing; its start is the base point and lands on the insertion point.
         if (l.kind != Kind::Polyline || !near(l.points[0], {10, 0}) || !near(l.points[1], {10, 2}))
           return "the line at " + str(l.points[0]) + "-" + str(l.points[1]);
         if (l.layer != "WALLS" || !(l.color == Color::index(5))) return "the line's layer/colour";
         const Primitive& c = s.items[1];
         if (c.kind != Kind::Circle || !near(c.center, {10, 0}) || std::fabs(c.radius - 1) > 1e-9) return "the circle";
         if (c.layer != "X" || !(c.color == Color::index(4))) return "the circle keeps its layer";
         // The blocks' own records have no handles here, and both primitives must answer to the
         // handle of the INSERT that shows them.
         if (l.key != "2A" || c.key != "2A") return "keys " + l.key;
         return "";
       }},
      {"rows and columns",
       "0 INSERT\n8 0\n2 B\n10 0\n20 0\n70 3\n71 2\n44 10\n45 20\n",
       [](const Scene& s, const std::vector<std::string>&) -> std::string {
         // 3 columns by 2 rows of a block with 2 entities make 12. The sixth copy starts at item
         // 10, moved by 2 x 10 in x and 1 x 20 in y.
         if (s.items.size() != 12) return std::to_string(s.items.size()) + " items";
         if (!near(s.items[10].points[0], {20, 20})) return "last copy at " + str(s.items[10].points[0]);
         return "";
       }},
      {"rows and columns, each copy with the attributes",
       "0 INSERT\n8 0\n66 1\n2 B\n10 0\n20 0\n70 2\n71 1\n44 10\n"
       "0 ATTRIB\n8 0\n10 1\n20 3\n40 1\n1 A-1\n2 TAG\n0 SEQEND\n8 0\n",
       [](const Scene& s, const std::vector<std::string>&) -> std::string {
         std::vector<Point> at;
         for (auto& p : s.items)
           if (p.kind == Kind::Text && p.text == "A-1") at.push_back(p.center);
         if (at.size() != 2) return std::to_string(at.size()) + " attributes, expected one a copy";
         // An ATTRIB's point is given in the drawing and not in the block, so the first copy
         // leaves it at (1,3) and the second only adds the column distance of 10.
         if (!near(at[0], {1, 3}) || !near(at[1], {11, 3})) return "attributes at " + str(at[0]) + " " + str(at[1]);
         return "";
       }},
      {"nested, with the inner INSERT's layer 0 taking the outer's",
       "0 INSERT\n8 WALLS\n2 NEST\n10 100\n20 0\n",
       [](const Scene& s, const std::vector<std::string>&) -> std::string {
         if (s.items.size() != 2 || !near(s.items[0].points[0], {100, 5})) return "not the nested line";
         // Layer 0 is replaced twice, for the inner INSERT and then for the line in B. The line's
         // BYBLOCK colour comes from the inner INSERT, which has none of its own and so takes that
         // of WALLS, 1.
         if (s.items[0].layer != "WALLS" || !(s.items[0].color == Color::index(1))) return "layer";
         return "";
       }},
      {"a block that inserts itself stops at the depth limit",
       "0 INSERT\n8 0\n2 LOOP\n10 0\n20 0\n",
       [](const Scene& s, const std::vector<std::string>& notes) -> std::string {
         if (!s.items.empty()) return "items";
         // LOOP has nothing to draw but itself, so the scene is empty. The note must come once,
         // and not for each level passed on the way down.
         if (notes.size() != 1 || notes[0].find("nested deeper than") == std::string::npos) return "no note";
         return "";
       }},
      {"a missing block is noted",
       "0 INSERT\n8 0\n2 NONE\n10 0\n20 0\n",
       [](const Scene& s, const std::vector<std::string>& notes) -> std::string {
         return s.items.empty() && notes.size() == 1 ? "" : "items or notes";
       }},
      {"a hidden INSERT hides its block",
       "0 INSERT\n8 FROZEN\n2 B\n10 0\n20 0\n",
       [](const Scene& s, const std::vector<std::string>&) -> std::string { return s.items.empty() ? "" : "drawn"; }},
      {"dimension as its block",
       "0 DIMENSION\n8 WALLS\n2 *D1\n10 0\n20 0\n",
       [](const Scene& s, const std::vector<std::string>&) -> std::string {
         // A dimension's block is drawn in the drawing's own coordinates, so its line stays at
         // (7,7). Its layer 0 still gives way to the DIMENSION's.
         if (s.items.size() != 1 || !near(s.items[0].points[0], {7, 7})) return "not the block's line";
         return s.items[0].layer == "WALLS" ? "" : "layer";
       }},
  };
  for (auto& r : rows) {
    std::vector<std::string> notes;
    Scene s = sceneOf(r.entities, blocks, &notes);
    EXPECT_EQ(r.check(s, notes), "") << r.name;
  }
}

TEST(RenderDxf, KeysFromIdsOrHandles) {
  std::string ents = ("0 LINE\n5 1F\n8 0\n10 0\n20 0\n11 1\n21 1\n0 LINE\n5 20\n8 0\n10 0\n20 0\n11 1\n21 1\n");
  Scene byHandle = sceneOf(ents);
  ASSERT_EQ(byHandle.items.size(), 2u);
  EXPECT_EQ(byHandle.items[0].key, "1F");
  DxfSceneOptions opt;
  // One id for each record, in their order. The second is 7 although its handle 20 is 32 in
  // decimal, which shows that the key comes from the list and not from the handle.
  opt.ids = {31, 7};
  Scene byId = sceneOf(ents, "", nullptr, opt);
  ASSERT_EQ(byId.items.size(), 2u);
  EXPECT_EQ(byId.items[0].key, "#31");
  EXPECT_EQ(byId.items[1].key, "#7");
}

TEST(RenderDxf, EntityIdsFromHandles) {
  // Handles 1F and 20; a repeated one, none, one too large: the next ids
  // after the largest; a POLYLINE's VERTEX and SEQEND records have none.
  auto l = load(
      "0 LINE\n5 1F\n8 0\n0 LINE\n5 20\n8 0\n0 LINE\n5 1F\n8 0\n0 LINE\n8 0\n0 LINE\n5 80000000\n8 0\n"
      "0 POLYLINE\n5 3\n8 0\n66 1\n0 VERTEX\n5 4\n8 0\n0 SEQEND\n5 5\n8 0\n");
  // 1F and 20 are 31 and 32, the largest that count. The repeated handle, the missing one and
  // 80000000, which does not fit a signed 32-bit id, then get 33, 34 and 35 in order. The POLYLINE
  // keeps 3, and its followers get 0.
  EXPECT_EQ(xphost::dxf::recordIds(l->doc, xphost::dxf::Records(l->doc, true)), (std::vector<int32_t>{31, 32, 33, 34, 35, 3, 0, 0}));
  // Past the largest id: the free ids from 1 up, as the reader gives them,
  // so that a picture's keys are the drawing's ids.
  auto top = load("0 LINE\n5 7FFFFFFF\n8 0\n0 LINE\n8 0\n0 LINE\n5 1\n8 0\n0 LINE\n8 0\n");
  // Nothing is left above 7FFFFFFF, so the search starts over at 1. That id belongs to a later
  // record, so the second line gets 2 and the last 3: the handles in use must be known before any
  // free id is given out.
  EXPECT_EQ(xphost::dxf::recordIds(top->doc, xphost::dxf::Records(top->doc, true)), (std::vector<int32_t>{0x7fffffff, 2, 1, 3}));
}

// A picture's work is bounded, whatever the blocks and arrays make of the
// file: each copy counts the work of the first, and the copies that do not
// fit are left out with a note.
TEST(RenderDxf, EntityListLeavesOutFollowers) {
  // The entities of the records: not a VERTEX, ATTRIB or SEQEND, but an
  // INSERT's ATTRIBs; an entity's followers end with its list.
  auto rec = [](const std::string& type) { return "0 " + type + "\n8 0\n"; };
  auto recs = [&](std::initializer_list<const char*> types) {
    std::string out;
    for (const char* t : types) out += rec(t);
    return out;
  };
  std::string many;
  std::vector<uint32_t> manyList;
  for (uint32_t k = 0; k < 30000; ++k) {
    many += recs({"INSERT", "ATTRIB", "SEQEND"});
    // Positions count the SEQENDs as well, so each round takes three numbers, of which the
    // INSERT's and the ATTRIB's are listed: 0, 1, 3, 4, 6, 7 and so on.
    manyList.insert(manyList.end(), {3 * k, 3 * k + 1});
  }
  struct Case {
    const char* name;
    std::string entities, blocks;
    std::vector<uint32_t> list;
  };
  const std::string block = "0 BLOCK\n2 B\n8 0\n70 0\n10 0\n20 0\n" + recs({"ATTRIB", "LINE"}) + "0 ENDBLK\n8 0\n";
  for (const Case& c : std::vector<Case>{
           {"polyline", recs({"LINE", "POLYLINE", "VERTEX", "VERTEX", "SEQEND", "LINE"}), "", {0, 1, 5}},
           {"insert", recs({"INSERT", "ATTRIB", "ATTRIB", "SEQEND", "LINE"}), "", {0, 1, 2, 4}},
           {"strays", recs({"VERTEX", "SEQEND", "LINE", "ATTRIB"}), "", {2}},
           {"vertex in an insert", recs({"INSERT", "VERTEX", "ATTRIB", "SEQEND"}), "", {0, 2}},
           {"attrib in a polyline", recs({"POLYLINE", "ATTRIB", "SEQEND", "LINE"}), "", {0, 3}},
           {"insert ending the list", recs({"INSERT"}), block, {0, 2}},
           {"many", many, "", manyList},
       }) {
    auto l = load(c.entities, c.blocks);
    EXPECT_EQ(xphost::dxf::entityList(l->doc, xphost::dxf::Records(l->doc, true)), c.list) << c.name;
  }
}

TEST(RenderDxf, HugeArraysStopAtTheLimit) {
  const std::string line = "0 BLOCK\n8 0\n2 B\n70 0\n10 0\n20 0\n0 LINE\n8 0\n10 0\n20 0\n11 1\n21 0\n0 ENDBLK\n8 0\n";
  const std::string empty = "0 BLOCK\n8 0\n2 E\n70 0\n10 0\n20 0\n0 ENDBLK\n8 0\n";
  // E is empty, but N holds 100000 copies of it, and an array of N multiplies that again to 1e10
  // visits that draw nothing. Counting primitives alone would put no end to it.
  const std::string nested = empty + "0 BLOCK\n8 0\n2 N\n70 0\n10 0\n20 0\n0 INSERT\n8 0\n2 E\n70 1000\n71 100\n0 ENDBLK\n8 0\n";
  // A block that draws a line and inserts itself 3 x 16 times, half size.
  const std::string loop =
      "0 BLOCK\n8 0\n2 L\n70 0\n10 0\n20 0\n0 LINE\n8 0\n10 0\n20 0\n11 1\n21 1\n"
      "0 INSERT\n8 0\n2 L\n10 1\n20 1\n41 0.5\n42 0.5\n70 16\n71 3\n44 2\n45 2\n0 ENDBLK\n8 0\n";
  // The expected counts follow from the limits. At 12 a copy, 83 copies come to 996, and one more
  // would pass 1000. An empty copy counts 1, and 499999 of them with the INSERT itself make
  // 500000. In the nested row, 997 inner copies and one each for the outer INSERT, its copy and
  // the inner INSERT make 1000.
  struct Row {
    const char* name;
    std::string entities, blocks;
    size_t maxWork;  // 0: from the file's size
    size_t items;    // primitives; for a row of `atMost`, at most this many and some
    bool atMost;
    std::vector<const char*> notes;  // what notes say, each in one of them
  } rows[] = {
      {"5000 x 5000 copies of a line: 12 points each (2 visits, a primitive, 2 points)",
       "0 INSERT\n8 0\n2 B\n10 0\n20 0\n70 5000\n71 5000\n44 1\n45 1\n", line, 1000, 83, false,
       {"limit of 1000 points", "25000000 copies is drawn with its first 83"}},
      {"an empty block in a huge array: each copy counts",
       "0 INSERT\n8 0\n2 E\n10 0\n20 0\n70 10000\n71 10000\n", empty, 0, 0, false,
       {"limit of 500000 points", "100000000 copies is drawn with its first 499999"}},
      {"arrays of arrays",
       "0 INSERT\n8 0\n2 N\n10 0\n20 0\n70 1000\n71 100\n", nested, 1000, 0, false,
       {"limit of 1000", "100000 copies is drawn with its first 997", "100000 copies is drawn with its first 1"}},
      {"a block that inserts itself in arrays",
       "0 INSERT\n8 0\n2 L\n10 0\n20 0\n", loop, 0, 500000 / 11, true,
       {"nested deeper than 16", "limit of 500000 points", "48 copies is drawn with its first"}},
  };
  for (auto& r : rows) {
    std::vector<std::string> notes;
    DxfSceneOptions opt;
    // 0 leaves the limit to the scene, which for files as small as these comes to the 500000 that
    // the notes name.
    opt.maxWork = r.maxWork;
    Scene s = sceneOf(r.entities, r.blocks, &notes, opt);
    // For the block that inserts itself the exact number depends on how the copies share out the
    // limit, so only a ceiling is checked, and that something was drawn before the work ran out.
    if (r.atMost)
      EXPECT_TRUE(s.items.size() > 0 && s.items.size() <= r.items) << r.name << ": " << s.items.size() << " items";
    else
      EXPECT_EQ(s.items.size(), r.items) << r.name;
    // The notes are joined so that a wanted text may be in any of them: their order and number are
    // not held.
    std::string all;
    for (auto& n : notes) all += n + "\n";
    for (const char* want : r.notes)
      EXPECT_NE(all.find(want), std::string::npos) << r.name << ": expected \"" << want << "\" in\n" << all;
  }
}

// A large file is drawn in full: 100000 LINEs as a DXF writer writes
// them (handle, owner, subclasses, layer, colour, line type and weight,
// three coordinates a point).
TEST(RenderDxf, ALargeFileIsDrawnWhole) {
  std::string ents;
  for (int i = 0; i < 100000; i++) {
    char h[16];
    std::snprintf(h, sizeof h, "%X", 0x100 + i);
    // Handles count up from 100 hex, so no two are alike. The layers L0 to L19 are not in the
    // layer table, and their lines must be drawn all the same.
    ents += std::string("0 LINE\n5 ") + h + "\n330 1F\n100 AcDbEntity\n8 L" + std::to_string(i % 20) +
            "\n6 BYLAYER\n62 " + std::to_string(1 + i % 255) + "\n370 -1\n100 AcDbLine\n10 " + std::to_string(i % 1000) + "\n20 " + std::to_string(i / 1000) +
            "\n30 0\n11 " + std::to_string(i % 1000 + 3) + "\n21 " + std::to_string(i / 1000 + 2) + "\n31 0\n";
  }
  std::vector<std::string> notes;
  Scene s = sceneOf(ents, "", &notes);
  EXPECT_EQ(s.items.size(), 100000u);
  // The first note is read only when the check fails, and then there is one: the message of an
  // expectation is not evaluated when it holds.
  EXPECT_TRUE(notes.empty()) << notes[0];
}

// The family a text is drawn in: its style's TrueType family (from the
// style's XDATA, else its font file's name), an SHX font in monospace,
// an MTEXT's font codes over its style's.
TEST(RenderDxf, FontFamilyFromStyles) {
  // A file of its own, as load() would add a table without styles. The raw string lets the
  // backslashes of the path and of the MTEXT codes through as they are. The first TEXT names no
  // style and so uses Standard, and "arials" must find ARIALS regardless of case.
  const std::string file = dxfGroups(R"(
    0 SECTION
    2 TABLES
    0 TABLE
    2 STYLE
    70 4
    0 STYLE
    2 Standard
    70 0
    3 txt
    0 STYLE
    2 ARIALS
    70 0
    3 arial.ttf
    0 STYLE
    2 ROMAN
    70 0
    3 romans.shx
    0 STYLE
    2 NAMED
    70 0
    3 c:\fonts\xyz.ttf
    1001 ACAD
    1000 Family Name
    1071 0
    0 ENDTAB
    0 ENDSEC
    0 SECTION
    2 ENTITIES
    0 TEXT
    8 0
    10 0
    20 0
    40 1
    1 standard
    0 TEXT
    8 0
    7 arials
    10 0
    20 0
    40 1
    1 arial
    0 ATTRIB
    8 0
    7 ROMAN
    10 0
    20 0
    40 1
    1 roman
    2 TAG
    70 0
    0 MTEXT
    8 0
    7 NAMED
    10 0
    20 0
    40 1
    1 named\P\Fromans.shx;shx\P\fArial|b0|i0;arial\P{\fTimes New Roman;times}
    0 TEXT
    8 0
    7 NOSUCH
    10 0
    20 0
    40 1
    1 unknown
    0 ENDSEC
    0 EOF
  )");
  xphost::dxf::Doc doc;
  xphost::dxf::Error err;
  ASSERT_TRUE(doc.load(file, &err)) << err.pos << ": " << err.message;
  Scene s = sceneOfDxf(doc);
  // The MTEXT gives four of the eight texts, one for each line. "named" shows the XDATA family
  // winning over the file name xyz.ttf, the next three a font code winning over the style, and the
  // last that a style the file lacks leaves the font empty.
  const std::pair<const char*, const char*> want[] = {{"standard", "monospace"},  {"arial", "Arial"},
                                                      {"roman", "monospace"},     {"named", "Family Name"},
                                                      {"shx", "monospace"},       {"arial", "Arial"},
                                                      {"times", "Times New Roman"}, {"unknown", ""}};
  ASSERT_EQ(s.items.size(), std::size(want));
  for (size_t k = 0; k < s.items.size(); k++) {
    EXPECT_EQ(s.items[k].text, want[k].first);
    EXPECT_EQ(s.items[k].font, want[k].second) << "the font of \"" << s.items[k].text << "\"";
  }
  // The picture names the family, a generic one after it.
  std::string svg = writeSvg(s);
  // The family's name is quoted for the style and the quotes are escaped for the attribute. The
  // generic monospace stands bare, since CSS would take a quoted one for the name of a real font.
  EXPECT_NE(svg.find("font-family=\"&#39;Arial&#39;, sans-serif\" fill=\"#ffffff\">arial<"), std::string::npos) << svg;
  EXPECT_NE(svg.find("font-family=\"monospace\" fill=\"#ffffff\">roman<"), std::string::npos) << svg;
}

// Sample files: as many primitives as the file's model space has entities
// to draw, with those of its INSERTs' and DIMENSIONs' blocks.
TEST(RenderDxf, SampleFiles) {
  // The totals can be checked against `why`. For the array, 25 copies of 1 + 1 + 3 make 125, of
  // which 75 are texts. For LM2, 36 + 31 + 5 + 4 is 76, and 22 dimensions of 6 add 132, giving
  // 208; their 2 SOLIDs each are the 44 fills.
  struct Row {
    const char* file;
    size_t total;  // primitives
    Kind kind;
    size_t ofKind;  // primitives of this kind
    const char* why;
  } rows[] = {
      {"ezdxf-hatches_1.dxf", 32, Kind::Fill, 10, "16 LWPOLYLINE, 10 HATCH, 6 ARC"},
      {"ezdxf-text_alignments.dxf", 58, Kind::Text, 16, "32 CIRCLE, 16 TEXT, 10 LINE"},
      {"ezdxf-multi_insert_with_attribs.dxf", 125, Kind::Text, 75,
       "an INSERT of 5 x 5 copies of a POLYLINE, a CIRCLE and 3 ATTRIB"},
      {"trimesh-LM2.dxf", 208, Kind::Fill, 44,
       "36 CIRCLE, 31 POINT, 5 TEXT, 4 LWPOLYLINE, 22 DIMENSION of 6 entities each (2 SOLID)"},
      {"skymaker-issue53.dxf", 121, Kind::Polyline, 121, "121 SPLINE"},
      {"dxfparser-polylines.dxf", 12, Kind::Polyline, 12, "12 POLYLINE"},
      {"ezdxf-bin_dxf_r2000.dxf", 1, Kind::Text, 1, "binary: 1 TEXT"},
      {"cadquery-spline.dxf", 3, Kind::Ellipse, 1, "ELLIPSE, SPLINE, LINE"},
  };
  for (auto& r : rows) {
    // Opened as binary because one of the samples is a binary DXF, whose bytes a translation of
    // line ends could change.
    std::ifstream f(std::string(DORNA_DXF_DATA) + "/" + r.file, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string bytes = ss.str();
    xphost::dxf::Doc doc;
    xphost::dxf::Error err;
    ASSERT_TRUE(doc.load(bytes, &err)) << r.file << ": " << err.message;
    Scene s = sceneOfDxf(doc);
    size_t n = 0;
    for (auto& p : s.items) n += p.kind == r.kind;
    EXPECT_EQ(s.items.size(), r.total) << r.file << " (" << r.why << ")";
    EXPECT_EQ(n, r.ofKind) << r.file << " (" << r.why << ")";
    // The closing tag comes last, so finding it shows that the picture was written to its end.
    std::string svg = writeSvg(s);
    EXPECT_NE(svg.find("</svg>"), std::string::npos) << r.file;
  }
}

namespace {

// A drawing with $LTSCALE 2, line types DASHED (0.5 dash, 0.25 gap),
// DOTS (a dot, a gap of 0.2) and CONTINUOUS, layer D drawn DASHED.
std::unique_ptr<Loaded> loadLineTypes(const std::string& entities, const std::string& blocks = "") {
  auto l = std::make_unique<Loaded>();
  // In group 49 a positive length is a dash, a negative one a gap and 0 a dot; group 40 is the
  // length of the whole pattern, 0.5 + 0.25 = 0.75 for DASHED. These layers take the place of
  // kLayers, so WALLS and X are not there.
  l->bytes = dxfGroups(R"(
    0 SECTION
    2 HEADER
    9 $LTSCALE
    40 2
    0 ENDSEC
    0 SECTION
    2 TABLES
    0 TABLE
    2 LTYPE
    0 LTYPE
    2 CONTINUOUS
    73 0
    40 0
    0 LTYPE
    2 DASHED
    73 2
    40 0.75
    49 0.5
    74 0
    49 -0.25
    74 0
    0 LTYPE
    2 DOTS
    73 2
    40 0.2
    49 0
    74 0
    49 -0.2
    74 0
    0 ENDTAB
    0 TABLE
    2 LAYER
    0 LAYER
    2 0
    70 0
    62 7
    6 CONTINUOUS
    0 LAYER
    2 D
    70 0
    62 1
    6 DASHED
    0 ENDTAB
    0 ENDSEC
  )") + dxfGroups("0 SECTION\n2 BLOCKS\n" + blocks + "0 ENDSEC\n0 SECTION\n2 ENTITIES\n" + entities +
                  "0 ENDSEC\n0 EOF\n");
  xphost::dxf::Error err;
  EXPECT_TRUE(l->doc.load(l->bytes, &err)) << err.pos << ": " << err.message << "\n" << l->bytes;
  return l;
}

std::string list(const std::vector<double>& v) {
  std::ostringstream s;
  for (size_t i = 0; i < v.size(); i++) s << (i ? " " : "") << v[i];
  return "{" + s.str() + "}";
}

// The numbers of attribute `name` of the first element that has it.
std::vector<double> attrNumbers(const std::string& svg, const std::string& name) {
  std::vector<double> out;
  // The leading space keeps the name from matching the end of a longer one. The value starts after
  // the space, the name and the two characters =", which makes name.size() + 3. Reading stops at
  // the first thing that is not a number, so the values must be parted by blanks, not commas.
  size_t a = svg.find(" " + name + "=\"");
  if (a == std::string::npos) return out;
  std::istringstream in(svg.substr(a + name.size() + 3, svg.find('"', a + name.size() + 3) - a - name.size() - 3));
  for (double v; in >> v;) out.push_back(v);
  return out;
}

}  // namespace

// Line types: the LTYPE table's pattern times $LTSCALE, the entity's own
// scale (48) and the scale of the blocks it is drawn through, BYLAYER
// and BYBLOCK resolved (the scale stays the entity's own); written as stroke-dasharray in pixels.
TEST(RenderDxf, LineTypesAsDashes) {
  // The line type BYBLOCK is settled only when an INSERT draws the line, or stays solid when there
  // is none.
  const std::string block =
      "0 BLOCK\n8 0\n2 B\n70 0\n10 0\n20 0\n0 LINE\n8 0\n6 BYBLOCK\n10 0\n20 0\n11 1\n21 0\n0 ENDBLK\n8 0\n";
  // The lengths are the table's times 2 for $LTSCALE and then times the other scales. With its own
  // scale 3, a dash is 0.5 x 2 x 3 = 3. Through the INSERT scaled 2 it is 0.5 x 2 x 2 = 2; had the
  // INSERT's own 0.5 counted, it would be 1.
  struct Row {
    const char* name;
    std::string entities;
    std::vector<double> dashes;  // of the first primitive
  } rows[] = {
      {"its own line type and scale", "0 LINE\n8 0\n6 DASHED\n48 3\n10 0\n20 0\n11 10\n21 0\n", {3, -1.5}},
      {"by layer", "0 LINE\n8 D\n10 0\n20 0\n11 10\n21 0\n", {1, -0.5}},
      {"by layer, named in lower case", "0 CIRCLE\n8 d\n6 ByLayer\n10 0\n20 0\n40 5\n", {1, -0.5}},
      {"by block, through an INSERT scaled 2 (the INSERT's own scale is not the line's)",
       "0 INSERT\n8 0\n6 DASHED\n48 0.5\n2 B\n10 0\n20 0\n41 2\n42 2\n", {2, -1}},
      {"by block outside a block is solid", "0 LINE\n8 D\n6 BYBLOCK\n10 0\n20 0\n11 10\n21 0\n", {}},
      {"dots", "0 ARC\n8 0\n6 DOTS\n10 0\n20 0\n40 5\n50 0\n51 90\n", {0, -0.4}},
      {"continuous", "0 LINE\n8 0\n6 CONTINUOUS\n10 0\n20 0\n11 10\n21 0\n", {}},
      {"a line type the file lacks is solid", "0 LINE\n8 0\n6 NOSUCH\n10 0\n20 0\n11 10\n21 0\n", {}},
      {"a text has none", "0 TEXT\n8 D\n10 0\n20 0\n40 1\n1 T\n", {}},
  };
  for (auto& r : rows) {
    auto l = loadLineTypes(r.entities, block);
    Scene s = sceneOfDxf(l->doc);
    ASSERT_FALSE(s.items.empty()) << r.name;
    const std::vector<double>& got = s.items[0].dashes;
    bool same = got.size() == r.dashes.size();
    // `same` is part of the loop's condition, so lists of different lengths are not read at all.
    for (size_t i = 0; same && i < got.size(); i++) same = std::fabs(got[i] - r.dashes[i]) < 1e-9;
    EXPECT_TRUE(same) << r.name << ": expected " << list(r.dashes) << ", got " << list(got);
  }

  // In the picture: pixels of the pattern, starting with a dash; a gap
  // first moves to the end and the offset keeps where the pattern starts.
  struct SvgRow {
    const char* name;
    std::vector<double> dashes;
    std::vector<double> array;  // in drawing units
    double offset;              // in drawing units
  } svgRows[] = {
      {"dash and gap", {3, -1.5}, {3, 1.5}, 0},
      {"a gap first", {-1, 2, -0.5}, {2, 1.5}, 2.5},
      {"two dashes joined, a dot", {1, 1, -1, 0, -1}, {2, 1, 0, 1}, 0},
      {"a dash last joins the first", {1, -1, 0.5}, {1.5, 1}, 0.5},
  };
  for (auto& r : svgRows) {
    Scene s;
    Primitive p;
    p.points = {{0, 0}, {100, 0}};
    p.dashes = r.dashes;
    s.items.push_back(p);
    std::string svg = writeSvg(s);
    // Taken with the default options, as writeSvg is called with, so that the scale is the
    // picture's own.
    double px = fit(s, {}).scale;
    std::vector<double> want;
    for (double d : r.array) want.push_back(d * px);
    std::vector<double> got = attrNumbers(svg, "stroke-dasharray"), off = attrNumbers(svg, "stroke-dashoffset");
    bool same = got.size() == want.size();
    for (size_t i = 0; same && i < got.size(); i++) same = std::fabs(got[i] - want[i]) < 0.01;
    EXPECT_TRUE(same) << r.name << ": expected " << list(want) << ", got " << list(got);
    // A missing offset counts as 0. The tolerance of 0.01 pixels allows for numbers rounded when
    // written.
    EXPECT_NEAR(off.empty() ? 0 : off[0], r.offset * px, 0.01) << r.name;
  }
  // A pattern shorter than a pixel is a solid line.
  Scene tiny;
  Primitive p;
  // A pattern 2 long on a line a million long comes to a tiny part of a pixel at any usual size of
  // picture.
  p.points = {{0, 0}, {1e6, 0}};
  p.dashes = {1, -1};
  tiny.items.push_back(p);
  EXPECT_EQ(writeSvg(tiny).find("dasharray"), std::string::npos);
}

// XLINE and RAY clipped to the extents of the rest; ACAD_TABLE through
// its block; IMAGE and WIPEOUT as their frames; MULTILEADER's leader
// lines, arrowheads and text.
TEST(RenderDxf, EntitiesOfOtherKinds) {
  const std::string box = "0 LINE\n8 0\n10 0\n20 0\n11 10\n21 10\n";  // the extents: 0..10
  const std::string tableBlock =
      "0 BLOCK\n8 0\n2 *T1\n70 1\n10 0\n20 0\n0 LINE\n8 0\n10 0\n20 0\n11 4\n21 0\n"
      "0 LINE\n8 0\n10 0\n20 0\n11 0\n21 -2\n0 ENDBLK\n8 0\n";
  // The pointers lead into the scene's own list, so they hold only as long as the scene does. In
  // the rows that begin with `box`, the first is that line and the second the entity under test.
  auto polylines = [](const Scene& s) {
    std::vector<const Primitive*> v;
    for (auto& p : s.items)
      if (p.kind == Kind::Polyline) v.push_back(&p);
    return v;
  };
  struct Row {
    const char* name;
    std::string entities;
    std::function<std::string(const Scene&)> check;
  } rows[] = {
      {"an XLINE crosses the extents",
       box + "0 XLINE\n8 0\n10 5\n20 2\n11 1\n21 0\n",
       [&](const Scene& s) -> std::string {
         auto v = polylines(s);
         if (v.size() != 2) return std::to_string(v.size()) + " polylines";
         const auto& q = v[1]->points;
         // The line runs both ways from its base (5,2), so both ends are found by clipping. Their
         // x may lie a little outside the extents, hence 0.05, while y must stay exactly on the
         // line.
         if (q.size() != 2 || std::fabs(q[0].x - 0) > 0.05 || std::fabs(q[1].x - 10) > 0.05 ||
             std::fabs(q[0].y - 2) > 1e-9)
           return "from " + str(q[0]) + " to " + str(q[1]) + ", expected (0,2) to (10,2)";
         return "";
       }},
      {"a RAY from its base to the edge",
       box + "0 RAY\n8 0\n10 5\n20 5\n11 0\n21 -3\n",
       [&](const Scene& s) -> std::string {
         auto v = polylines(s);
         if (v.size() != 2) return std::to_string(v.size()) + " polylines";
         const auto& q = v[1]->points;
         // The base point is an end as it stands, and only the far end is clipped. The direction
         // (0,-3) is not of length 1, which must not matter.
         if (!near(q[0], {5, 5}) || std::fabs(q[1].x - 5) > 1e-9 || std::fabs(q[1].y - 0) > 0.05)
           return "from " + str(q[0]) + " to " + str(q[1]) + ", expected (5,5) to (5,0)";
         return "";
       }},
      {"a RAY alone still ends",
       "0 RAY\n8 0\n10 5\n20 5\n11 1\n21 1\n",
       [&](const Scene& s) -> std::string {
         auto v = polylines(s);
         if (v.size() != 1 || v[0]->points.size() != 2) return "not one line";
         // The base point alone gives extents without a size, so there is nothing to clip to. The
         // ray must still get some length, but less than 1 so that it does not blow up the
         // picture.
         double len = std::hypot(v[0]->points[1].x - 5, v[0]->points[1].y - 5);
         return len > 0 && len < 1 ? "" : "length " + std::to_string(len);
       }},
      {"an ACAD_TABLE draws its block at its insertion point",
       "0 ACAD_TABLE\n8 WALLS\n100 AcDbBlockReference\n2 *T1\n10 20\n20 30\n100 AcDbTable\n91 1\n92 1\n",
       [&](const Scene& s) -> std::string {
         auto v = polylines(s);
         if (v.size() != 2) return std::to_string(v.size()) + " polylines, expected the block's 2 lines";
         // The insertion point (20,30) is added to the ends (4,0) and (0,-2) of the block's lines,
         // giving (24,30) and (20,28).
         if (!near(v[0]->points[1], {24, 30}) || !near(v[1]->points[1], {20, 28}))
           return "lines end at " + str(v[0]->points[1]) + " " + str(v[1]->points[1]);
         return v[0]->layer == "WALLS" ? "" : "layer " + v[0]->layer;
       }},
      {"an IMAGE's rectangle: 4 x 2 pixels of 0.5",
       "0 IMAGE\n8 0\n10 1\n20 1\n11 0.5\n21 0\n12 0\n22 0.5\n13 4\n23 2\n280 0\n",
       [&](const Scene& s) -> std::string {
         auto v = polylines(s);
         if (v.size() != 1 || !v[0]->closed || v[0]->points.size() != 4) return "not a closed rectangle";
         const auto& q = v[0]->points;
         // Groups 11 and 12 are the steps of one pixel. From (1,1), 4 steps of 0.5 across and 2 up
         // lead to the opposite corner (3,2).
         if (!near(q[0], {1, 1}) || !near(q[2], {3, 2})) return "corners " + str(q[0]) + " " + str(q[2]);
         return "";
       }},
      {"a WIPEOUT's clipping boundary, from the top left pixel",
       "0 WIPEOUT\n8 0\n10 0\n20 0\n11 10\n21 0\n12 0\n22 10\n13 1\n23 1\n280 1\n71 2\n91 3\n"
       "14 -0.5\n24 -0.5\n14 0.5\n24 -0.5\n14 -0.5\n24 0.5\n",
       [&](const Scene& s) -> std::string {
         auto v = polylines(s);
         if (v.size() != 1 || !v[0]->closed || v[0]->points.size() != 3) return "not a closed triangle";
         const auto& q = v[0]->points;
         // The boundary is in pixels, counted from the top left with the first pixel's centre at
         // 0, so its corner is (-0.5,-0.5). The single pixel is 10 wide and high: x = (-0.5 + 0.5)
         // x 10 = 0, and y is measured down from the top, which gives 10. The third point,
         // (-0.5,0.5), is then at (0,0).
         if (!near(q[0], {0, 10}) || !near(q[1], {10, 10}) || !near(q[2], {0, 0}))
           return "corners " + str(q[0]) + " " + str(q[1]) + " " + str(q[2]);
         return "";
       }},
      {"a MULTILEADER: leader line, arrowhead, dogleg, text",
       "0 MULTILEADER\n8 0\n100 AcDbMLeader\n300 CONTEXT_DATA{\n40 1\n10 10\n20 5\n41 2.5\n140 1.5\n"
       "290 1\n304 NOTE\n12 11\n22 6\n13 1\n23 0\n171 1\n302 LEADER{\n10 10\n20 5\n11 1\n21 0\n40 1\n"
       "304 LEADER_LINE{\n10 0\n20 0\n91 0\n305 }\n303 }\n301 }\n170 1\n291 1\n42 4\n",
       [&](const Scene& s) -> std::string {
         auto v = polylines(s);
         if (v.size() != 2) return std::to_string(v.size()) + " polylines, expected the line and the dogleg";
         if (v[0]->points.size() != 2 || !near(v[0]->points[0], {0, 0}) || !near(v[0]->points[1], {10, 5}))
           return "leader line";
         // The dogleg goes on from the landing point (10,5) along the direction (1,0) for its
         // length of 1.
         if (!near(v[1]->points[0], {10, 5}) || !near(v[1]->points[1], {11, 5})) return "dogleg";
         const Primitive* arrow = nullptr;
         const Primitive* text = nullptr;
         for (auto& p : s.items) {
           if (p.kind == Kind::Fill) arrow = &p;
           if (p.kind == Kind::Text) text = &p;
         }
         if (!arrow || arrow->loops.size() != 1 || arrow->loops[0].size() != 3 || !near(arrow->loops[0][0], {0, 0}))
           return "no arrowhead at the line's start";
         // The tip is at (0,0), so a back corner's distance from the origin is the side of the
         // head: 1.5 along the line and 0.25 to one side. This holds whichever way the line
         // points.
         double len = std::hypot(arrow->loops[0][1].x, arrow->loops[0][1].y);
         if (std::fabs(len - std::hypot(1.5, 0.25)) > 1e-9) return "arrowhead of the context's size 1.5";
         // Attached at its top left: the first baseline one height below.
         if (!text || text->text != "NOTE" || !near(text->center, {11, 3.5}) || text->height != 2.5)
           return text ? "text \"" + text->text + "\" at " + str(text->center) + " height " + std::to_string(text->height)
                       : "no text";
         return "";
       }},
  };
  for (auto& r : rows) {
    // The table's block goes with each row; where no entity refers to it, it must add nothing to
    // the scene.
    Scene s = sceneOf(r.entities, tableBlock);
    EXPECT_EQ(r.check(s), "") << r.name;
  }
}

// With ids, the entities of a block taken are drawn under their own ids in
// every INSERT that shows them, an ATTRIB under its own, a DIMENSION's
// picture under the DIMENSION's.
TEST(RenderDxf, BlockEntitiesAndAttribsUnderTheirOwnIds) {
  auto l = load("0 INSERT\n5 30\n8 0\n66 1\n2 B\n10 0\n20 0\n"
                "0 ATTRIB\n5 31\n8 0\n10 0\n20 0\n40 1\n1 v\n2 T\n0 SEQEND\n5 32\n8 0\n"
                "0 INSERT\n5 33\n8 0\n2 B\n10 10\n20 0\n"
                "0 DIMENSION\n5 34\n8 0\n2 *D1\n10 0\n20 0\n",
                "0 BLOCK\n5 40\n8 0\n2 B\n70 0\n10 0\n20 0\n0 LINE\n5 41\n8 0\n10 0\n20 0\n11 1\n21 0\n0 ENDBLK\n8 0\n"
                "0 BLOCK\n5 42\n8 0\n2 *D1\n70 1\n10 0\n20 0\n0 LINE\n5 43\n8 0\n10 0\n20 0\n11 1\n21 0\n"
                "0 ENDBLK\n8 0\n");
  xphost::dxf::Records recs(l->doc, true);
  DxfSceneOptions opt;
  // The ids and blockFirst must come from the same Records, since both go by its numbering, in
  // which the blocks' entities are counted too.
  opt.ids = xphost::dxf::recordIds(l->doc, recs);
  opt.blockFirst = recs.blockFirst();
  Scene s = sceneOfDxf(l->doc, opt);
  std::vector<std::string> keys;
  for (const Primitive& p : s.items) keys.push_back(p.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"#65", "#49", "#65", "#52"}));
  // Without ids: handles, the ATTRIB's its own, a block's entities under the INSERT's.
  keys.clear();
  // The loop variable's range is a member of a temporary scene, which the language keeps alive
  // until the loop ends.
  for (const Primitive& p : sceneOfDxf(l->doc).items) keys.push_back(p.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"30", "31", "33", "34"}));
}
