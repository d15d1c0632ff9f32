// The SVG writer: colours, escaping, the frame, layer groups, what a
// picture of changes does with each mark, and hostile numbers.  What the
// pictures look like when rendered is checked in render_tools.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "render_support.h"
#include "xphost/render/svg.h"

using namespace xphost::render;
using render_support::line;

namespace {

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1)) n++;
  return n;
}

}  // namespace

TEST(RenderSvg, ColourTable) {
  struct Row {
    int index;
    bool light;
    uint32_t rgb;
  } rows[] = {
      {1, false, 0xFF0000}, {2, false, 0xFFFF00}, {3, false, 0x00FF00}, {4, false, 0x00FFFF},
      {5, false, 0x0000FF}, {6, false, 0xFF00FF}, {7, false, 0xFFFFFF}, {7, true, 0x000000},
      {8, false, 0x808080}, {9, false, 0xC0C0C0}, {10, false, 0xFF0000}, {11, false, 0xFF7F7F},
      {12, false, 0xA50000}, {14, false, 0x7F0000}, {19, false, 0x261313}, {20, false, 0xFF3F00},
      {30, false, 0xFF7F00}, {40, false, 0xFFBF00}, {50, false, 0xFFFF00}, {90, false, 0x00FF00},
      {130, false, 0x00FFFF}, {170, false, 0x0000FF}, {171, false, 0x7F7FFF}, {210, false, 0xFF00FF},
      {240, false, 0xFF003F}, {250, false, 0x333333}, {254, false, 0xBEBEBE}, {255, false, 0xFFFFFF},
      {0, false, 0xFFFFFF}, {256, true, 0x000000}, {-3, false, 0xFFFFFF},
  };
  for (auto& r : rows)
    EXPECT_EQ(aciRgb(r.index, r.light), r.rgb) << "index " << r.index << (r.light ? " light" : " dark");
  EXPECT_EQ(rgbOf(Color::trueColor(0x123456), true), 0x123456u);
  EXPECT_EQ(rgbOf(Color::index(7), true), 0x000000u);
}

TEST(RenderSvg, Escaping) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"plain", "plain"},
      {"<a & \"b\" 'c'>", "&lt;a &amp; &quot;b&quot; &#39;c&#39;&gt;"},
      {std::string("nul\0bell\x07 tab\t", 15), "nulbell tab\t"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},    // UTF-8 kept
      {"caf\xE9", "caf\xC3\xA9"},                               // a Latin-1 byte
      {"\xC3", "\xC3\x83"},                                     // a cut sequence
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},             // a surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                 // outside the BMP
      {"\xF8\x88\x80", "\xC3\xB8\xC2\x88\xC2\x80"},             // a byte that starts no sequence
      {"\xEF\xBF\xBE", "\xC3\xAF\xC2\xBF\xC2\xBE"},             // U+FFFE, which XML does not allow
  };
  for (auto& r : rows) EXPECT_EQ(xmlEscape(r.in), r.out) << "input \"" << r.in << "\"";
}

TEST(RenderSvg, FrameFitsTheExtentsWithAMargin) {
  Scene s;
  s.items = {line({10, 20}, {110, 70})};
  SvgOptions opt;
  opt.size = 500;
  Frame f = fit(s, opt);
  Point a = f.toPx({10, 70}), b = f.toPx({110, 20});
  EXPECT_NEAR(a.x, f.margin, 1e-9);
  EXPECT_NEAR(a.y, f.margin, 1e-9);
  EXPECT_NEAR(b.x, 500 - f.margin, 1e-9);
  EXPECT_NEAR(f.width, 500, 1);
  EXPECT_NEAR(f.height, 50 * f.scale + 2 * f.margin, 1);
  EXPECT_GT(f.margin, 0);

  // Nothing, a point, and a point far away all give a usable frame.
  for (Scene t : {Scene{}, Scene{{}, {line({5, 5}, {5, 5})}}, Scene{{}, {line({1e300, -1e300}, {1e300, -1e300})}}}) {
    Frame g = fit(t, opt);
    EXPECT_TRUE(std::isfinite(g.scale) && g.scale > 0);
    EXPECT_TRUE(g.width > 0 && g.width <= 600 && g.height > 0 && g.height <= 600) << g.width << " x " << g.height;
  }
}

// The view leaves out strays far from the rest of a drawing, but keeps a
// border around it, a part of it off to one side and a line that reaches
// out; a scene too small to tell a stray from the rest shows all of it.
TEST(RenderSvg, ViewLeavesOutStrays) {
  Scene parts;  // a 4 x 5 grid of short lines in [0, 10] x [0, 10]
  for (int i = 0; i < 20; i++) parts.items.push_back(line({i % 4 * 3.0, i / 4 * 2.5}, {i % 4 * 3.0 + 1, i / 4 * 2.5}));
  Primitive far = line({1e6, 1e6}, {1e6, 1e6});
  struct Row {
    const char* name;
    std::vector<Primitive> more;
    Box expect;
  } rows[] = {
      {"the parts alone", {}, {0, 0, 10, 10, false}},
      {"a stray point far away", {far}, {0, 0, 10, 10, false}},
      {"a stray far across, level with the parts", {line({500, 5}, {501, 5})}, {0, 0, 10, 10, false}},
      {"two strays at both ends, one far up", {far, line({-1e5, -3}, {-1e5, -3})}, {0, 0, 10, 10, false}},
      {"a border around the parts", {line({-20, -20}, {300, -20}), line({300, -20}, {300, 30})}, {-20, -20, 300, 30, false}},
      {"a part off to one side, at 3 times their span", {line({40, 0}, {41, 1})}, {0, 0, 41, 10, false}},
      {"a line out to a point far away", {line({5, 5}, {1e6, 5})}, {0, 0, 1e6, 10, false}},
  };
  for (auto& r : rows) {
    Scene s = parts;
    for (auto& p : r.more) s.items.push_back(p);
    Box b = view(s);
    EXPECT_TRUE(!b.empty && b.x0 == r.expect.x0 && b.y0 == r.expect.y0 && b.x1 == r.expect.x1 && b.y1 == r.expect.y1)
        << r.name << ": expected " << r.expect.x0 << "," << r.expect.y0 << " to " << r.expect.x1 << "," << r.expect.y1
        << ", got " << b.x0 << "," << b.y0 << " to " << b.x1 << "," << b.y1;
  }
  Scene few;
  few.items = {line({0, 0}, {1, 1}), far};
  EXPECT_EQ(view(few).x1, 1e6) << "a scene of two primitives shows both";
}

TEST(RenderSvg, OneGroupPerLayerInTheirOrder) {
  Scene s;
  s.layers = {"WALLS", "EMPTY", "DOORS"};
  s.items = {line({0, 0}, {1, 0}, 1, "DOORS"), line({0, 1}, {1, 1}, 2, "WALLS"),
             line({0, 2}, {1, 2}, 3, "X<&\"'>"), line({0, 3}, {1, 3}, 4, "DOORS")};
  std::string svg = writeSvg(s);
  const std::string group = "<g class=\"layer\" data-layer=\"";
  std::vector<std::string> names;
  for (size_t i = svg.find(group); i != std::string::npos; i = svg.find(group, i + 1)) {
    size_t a = i + group.size();
    names.push_back(svg.substr(a, svg.find('"', a) - a));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"WALLS", "DOORS", "X&lt;&amp;&quot;&#39;&gt;"}));
  EXPECT_EQ(count(svg, "<path"), 4u);
  EXPECT_EQ(svg.find(" id="), std::string::npos) << "a picture must not hold ids";
}

TEST(RenderSvg, StrokeWidthsFromLineWidths) {
  struct Row {
    double mm;
    std::string width;
  } rows[] = {{0, "1"}, {0.13, "1"}, {0.5, "1.5"}, {1, "3"}, {2.11, "6.33"}};
  for (auto& r : rows) {
    Scene s;
    s.items = {line({0, 0}, {10, 10})};
    s.items[0].widthMm = r.mm;
    std::string svg = writeSvg(s);
    EXPECT_NE(svg.find("stroke-width=\"" + r.width + "\""), std::string::npos) << r.mm << " mm: " << svg;
  }
}

TEST(RenderSvg, ChangesPicture) {
  Scene s;
  Mark marks[] = {Mark::Unchanged, Mark::Changed, Mark::Added, Mark::Erased};
  for (int i = 0; i < 4; i++) {
    s.items.push_back(line({0, double(i)}, {10, double(i)}, 1));
    s.items.back().mark = marks[i];
    s.items.back().key = "#" + std::to_string(i + 1);
  }
  SvgOptions opt;
  opt.changes = true;
  std::string svg = writeSvg(s, opt);
  auto element = [&](const std::string& key) {
    size_t a = svg.rfind('<', svg.find("data-key=\"" + key + "\""));
    return svg.substr(a, svg.find('>', a) - a);
  };
  EXPECT_NE(element("#1").find("opacity=\"0.3\""), std::string::npos) << element("#1");
  for (auto k : {"#2", "#3"}) {
    EXPECT_EQ(element(k).find("opacity"), std::string::npos) << element(k);
    EXPECT_EQ(element(k).find("dasharray"), std::string::npos) << element(k);
  }
  EXPECT_NE(element("#4").find("stroke-dasharray"), std::string::npos) << element("#4");
  // A halo under each marked entity, in its mark's colour.
  size_t marksAt = svg.find("<g class=\"marks\""), layersAt = svg.find("<g class=\"layer\"");
  ASSERT_NE(marksAt, std::string::npos);
  EXPECT_LT(marksAt, layersAt);
  std::string halos = svg.substr(marksAt, layersAt - marksAt);
  EXPECT_EQ(count(halos, "<path"), 3u);
  for (Mark m : {Mark::Changed, Mark::Added, Mark::Erased}) {
    char c[16];
    std::snprintf(c, sizeof c, "#%06x", markColor(m, false));
    EXPECT_EQ(count(halos, c), 1u) << c;
  }
  // The plain picture shows no marks.
  std::string plain = writeSvg(s);
  EXPECT_EQ(plain.find("marks"), std::string::npos);
  EXPECT_EQ(plain.find("opacity"), std::string::npos);
}

TEST(RenderSvg, EachKindIsDrawn) {
  struct Row {
    const char* name;
    Primitive p;
    std::string expect;  // a piece of the SVG
  };
  Primitive arc, circle, ell, nearlyWhole, fill, lined, text, wide;
  arc.kind = Kind::Arc, arc.center = {0, 0}, arc.radius = 10, arc.start = 0, arc.end = 270;
  circle.kind = Kind::Circle, circle.center = {0, 0}, circle.radius = 10;
  ell.kind = Kind::Ellipse, ell.center = {0, 0}, ell.major = {10, 0}, ell.ratio = 0.5, ell.start = 0, ell.end = 6.283185307179586;
  // An end parameter as a file rounds 2 pi: its ends are one point in pixels.
  nearlyWhole = ell, nearlyWhole.end = 6.28318;
  fill.kind = Kind::Fill, fill.loops = {{{0, 0}, {10, 0}, {10, 10}}, {{2, 1}, {8, 1}, {8, 7}}};
  lined = fill, lined.pattern = true, lined.lined = true, lined.dashes = {{0, 5}, {10, 5}, {2, 9}, {2, 9}};
  text.kind = Kind::Text, text.center = {0, 0}, text.height = 2, text.rotation = 30, text.text = "A<B\nC",
  text.halign = HAlign::Center;
  wide = line({0, 0}, {10, 0});
  wide.points.push_back({10, 10});
  wide.widths = {{0, 2}, {2, 0}, {0, 0}};
  Row rows[] = {
      {"arc of 270 degrees, counter-clockwise in two halves through 135 degrees", arc,
       "d=\"M970 500A470 470 0 0 0 167.66 167.66A470 470 0 0 0 500 970\""},
      {"ellipse of almost a whole turn, in two halves through its far end", nearlyWhole,
       "d=\"M970 500A470 235 0 0 0 30 500A470 235 0 0 0 970 500\""},
      {"circle", circle, "<circle"},
      {"whole ellipse", ell, "<ellipse"},
      {"fill with a hole", fill, "fill-rule=\"evenodd\""},
      {"pattern as its dashes (a dot too), not filled", lined, "d=\"M30 500L970 500M218 124L218 124\" stroke="},
      {"text with lines", text, "rotate(-30)"},
      {"text escaped", text, ">A&lt;B</tspan><tspan x=\"0\""},
      {"text centred", text, "text-anchor=\"middle\""},
      {"tapering polyline as filled segments", wide, "stroke=\"none\""},
  };
  for (auto& r : rows) {
    Scene s;
    s.items = {r.p};
    std::string svg = writeSvg(s);
    EXPECT_NE(svg.find(r.expect), std::string::npos) << r.name << ": no \"" << r.expect << "\" in\n" << svg;
  }
}

// A wide polyline that turns (as its bulges do, in many short segments)
// has the wedge on the outside of each turn filled, with every piece
// turned the same way so that the nonzero rule leaves no holes.
TEST(RenderSvg, WidePolylineTurnsWithoutGaps) {
  Primitive p = line({0, 0}, {10, 0});
  p.points.push_back({10, 10});
  p.widths = {{2, 1}, {1, 1}, {0, 0}};
  Scene s;
  s.items = {p};
  std::string svg = writeSvg(s);
  size_t at = svg.find("stroke=\"none\"");
  ASSERT_NE(at, std::string::npos) << svg;
  size_t from = svg.rfind(" d=\"", at);
  std::string d = svg.substr(from, at - from);
  EXPECT_EQ(count(d, "Z"), 4u) << "two segments and the two sides of their turn: " << d;
  // Every piece counter-clockwise on the screen (y down): a positive area.
  size_t k = 0;
  while ((k = d.find('M', k)) != std::string::npos) {
    size_t z = d.find('Z', k);
    std::vector<Point> q;
    std::string piece = d.substr(k + 1, z - k - 1);
    for (char& c : piece)
      if (c == 'L') c = ' ';
    std::istringstream in(piece);
    for (Point v; in >> v.x >> v.y;) q.push_back(v);
    double area = 0;
    for (size_t i = 0; i < q.size(); i++) area += q[i].x * q[(i + 1) % q.size()].y - q[(i + 1) % q.size()].x * q[i].y;
    EXPECT_GE(area, 0) << piece;
    k = z;
  }
}

TEST(RenderSvg, NumbersThatAreNotFiniteDrawNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  Primitive c;
  c.kind = Kind::Circle, c.center = {nan, 0}, c.radius = 1;
  Primitive t;
  t.kind = Kind::Text, t.center = {0, 0}, t.height = inf, t.text = "x";
  Primitive a;
  a.kind = Kind::Arc, a.center = {0, 0}, a.radius = 1, a.start = nan;
  Scene s;
  s.items = {c, t, a, line({0, 0}, {inf, 1})};
  std::string svg = writeSvg(s);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
  EXPECT_EQ(svg.find("<circle"), std::string::npos);
  EXPECT_EQ(svg.find("<text"), std::string::npos);
}

TEST(RenderSvg, ChangesSceneMarksByKey) {
  auto keyed = [](const std::string& key, const std::string& layer) {
    Primitive p = line({0, 0}, {1, 1}, 1, layer);
    p.key = key;
    return p;
  };
  Scene before, after;
  before.layers = {"A", "GONE"};
  before.items = {keyed("#1", "A"), keyed("#2", "A"), keyed("#3", "GONE")};
  after.layers = {"A"};
  after.items = {keyed("#1", "A"), keyed("#2", "A"), keyed("#4", "A"), keyed("", "A")};
  ChangeKeys keys;
  keys.changed = {"#1"};
  keys.added = {"#4"};
  keys.erased = {"#3"};
  Scene s = changesScene(before, after, keys);
  struct Row {
    std::string key;
    Mark mark;
  } rows[] = {{"#1", Mark::Changed}, {"#2", Mark::Unchanged}, {"#4", Mark::Added},
              {"", Mark::Unchanged},   {"#1", Mark::Was},       {"#3", Mark::Erased}};
  ASSERT_EQ(s.items.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); i++) {
    EXPECT_EQ(s.items[i].key, rows[i].key) << i;
    EXPECT_EQ(int(s.items[i].mark), int(rows[i].mark)) << "item " << i << " (" << rows[i].key << ")";
  }
  EXPECT_EQ(s.layers, (std::vector<std::string>{"A", "GONE"}));
  // Drawn: the old look hidden, each state a class, each entity its key.
  SvgOptions opt;
  opt.changes = true;
  std::string svg = writeSvg(s, opt);
  for (const char* el : {"<path class=\"now\" data-key=\"#1\"", "<path class=\"was\" display=\"none\" data-key=\"#1\"",
                         "<path class=\"now\" data-key=\"#4\"", "<path class=\"gone\" data-key=\"#3\"", "<path data-key=\"#2\""})
    EXPECT_NE(svg.find(el), std::string::npos) << el << " in\n" << svg;
}
