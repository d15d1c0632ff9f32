// The SVG writer: colours, escaping, the frame, layer groups, what a
// picture of changes does with each mark, and hostile numbers.  What the
// pictures look like when rendered is checked in render_tools.cpp.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "render_support.h"
#include "xphost/dxf/entities/dxf_entities.h"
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

// The pictures' colours are the DXF mapping's table, equal to ezdxf's at
// each of the 255 indexes (the fixture is ezdxf's aci2rgb, see its head).
TEST(RenderSvg, ColourTableIsEzdxfs) {
  std::ifstream f(std::string(DORNA_DXF_DATA) + "/../aci-ezdxf.txt");
  ASSERT_TRUE(f) << "tests/data/aci-ezdxf.txt";
  std::string line;
  int rows = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    int index = 0;
    unsigned rgb = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %x", &index, &rgb), 2) << line;
    EXPECT_EQ(xphost::dxf::aciRgb(index), rgb) << "index " << index;
    if (index != 7) {
      EXPECT_EQ(aciRgb(index, false), rgb) << "index " << index << " dark";
    }
    rows++;
  }
  EXPECT_EQ(rows, 255);
  struct Row {
    int index;
    bool light;
    uint32_t rgb;
  } rows2[] = {
      {7, false, 0xFFFFFF}, {7, true, 0x000000}, {0, false, 0xFFFFFF}, {256, true, 0x000000}, {-3, false, 0xFFFFFF},
  };
  for (auto& r : rows2)
    EXPECT_EQ(aciRgb(r.index, r.light), r.rgb) << "index " << r.index << (r.light ? " light" : " dark");
  EXPECT_EQ(rgbOf(Color::trueColor(0x123456), false), 0x123456u);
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

// A picture of changes, one row per kind of change: the entity's own
// element (opacity, dashes) and its halo (colour, width) as expected.
TEST(RenderSvg, ChangesPictureColoursEachKind) {
  struct Row {
    const char* name;
    Mark mark;
    uint16_t changes;
    ChangeKind halo;          // the colour of its halo
    const char* opacity;      // of its element, "" for none
    bool dashed;
    const char* dataChange;   // its data-change
  } rows[] = {
      {"layer", Mark::Changed, changeBit(ChangeKind::Layer), ChangeKind::Layer, "", false, "layer"},
      {"width", Mark::Changed, changeBit(ChangeKind::Width), ChangeKind::Width, "", false, "width"},
      {"line style", Mark::Changed, changeBit(ChangeKind::LineStyle), ChangeKind::LineStyle, "", false, "line style"},
      {"font", Mark::Changed, changeBit(ChangeKind::Font), ChangeKind::Font, "", false, "font"},
      {"fill", Mark::Changed, changeBit(ChangeKind::Fill), ChangeKind::Fill, "", false, "fill"},
      {"layer and font: the layer's colour", Mark::Changed, uint16_t(changeBit(ChangeKind::Font) | changeBit(ChangeKind::Layer)),
       ChangeKind::Layer, "", false, "layer font"},
      {"changed, kinds not known", Mark::Changed, 0, ChangeKind::Other, "", false, ""},
      {"added", Mark::Added, changeBit(ChangeKind::Added), ChangeKind::Added, "", false, "added"},
      {"erased: dashed and faded", Mark::Erased, changeBit(ChangeKind::Erased), ChangeKind::Erased, "0.45", true, "erased"},
  };
  // The colours are nine, apart from one another on either background.
  for (bool light : {false, true})
    for (int a = 0; a < kChangeKinds; a++)
      for (int b = a + 1; b < kChangeKinds; b++)
        EXPECT_NE(changeColor(ChangeKind(a), light), changeColor(ChangeKind(b), light)) << a << " " << b;
  for (auto& r : rows) {
    Scene s;
    s.items = {line({0, 0}, {10, 0}, 1)};
    s.items[0].key = "#1";
    for (int i = 0; i < 9; i++) {  // a picture with few changes
      s.items.push_back(line({0, double(i + 1)}, {10, double(i + 1)}, 1));
      s.items.back().key = "#u" + std::to_string(i);
    }
    s.items[0].mark = r.mark;
    s.items[0].changes = r.changes;
    s.items[0].widthMm = 1;  // a stroke of 3 pixels
    SvgOptions opt;
    opt.changes = true;
    std::string svg = writeSvg(s, opt);
    size_t at = svg.find("data-key=\"#1\"");
    ASSERT_NE(at, std::string::npos) << r.name;
    size_t a = svg.rfind('<', at);
    std::string element = svg.substr(a, svg.find('>', a) - a);
    std::string opacity = element.find("opacity=\"") == std::string::npos ? "" : element.substr(element.find("opacity=\"") + 9, 4);
    EXPECT_EQ(opacity, r.opacity) << r.name << ": " << element;
    EXPECT_EQ(element.find("stroke-dasharray") != std::string::npos, r.dashed) << r.name << ": " << element;
    // The halo: a path of the kind's colour, 2 pixels beyond the stroke
    // on each side.
    size_t marksAt = svg.find("<g class=\"marks\""), layersAt = svg.find("<g class=\"layer\"");
    ASSERT_LT(marksAt, layersAt) << r.name;
    std::string halos = svg.substr(marksAt, layersAt - marksAt);
    char c[16];
    std::snprintf(c, sizeof c, "#%06x", changeColor(r.halo, false));
    EXPECT_EQ(count(halos, "<path"), 1u) << r.name;
    EXPECT_EQ(count(halos, std::string("stroke=\"") + c + "\" stroke-width=\"7\""), 1u) << r.name << ": wanted " << c << ", got " << halos;
    EXPECT_EQ(count(halos, "opacity=\"0.7\""), 1u) << r.name << ": " << halos;
    if (*r.dataChange) {
      EXPECT_NE(element.find(std::string("data-change=\"") + r.dataChange + "\""), std::string::npos) << r.name << ": " << element;
    }
    // The legend names the one kind whose colour the picture shows.
    std::string legend = svg.substr(svg.find("<g class=\"legend\""));
    EXPECT_EQ(count(legend, "class=\"key\""), 1u) << r.name << ": " << legend;
    EXPECT_NE(legend.find(std::string("data-kind=\"") + changeKindName(r.halo) + "\"><rect"), std::string::npos)
        << r.name << ": " << legend;
    EXPECT_NE(legend.find(c), std::string::npos) << r.name << ": " << legend;
  }
}

// The halo stays a thin outline however many entities changed and
// whatever the drawing's size; past a quarter of them marked it is fainter,
// the dimmed rest as before, and the picture without changes shows none.
TEST(RenderSvg, HalosStayThinWhenManyChange) {
  struct Row {
    int changed, of;
    double span;  // the drawing's size in its units
    const char* opacity;
  } rows[] = {{1, 10, 10, "0.7"}, {2, 10, 1e6, "0.7"}, {3, 10, 1e-3, "0.4"}, {570, 967, 5000, "0.4"}};
  for (auto& r : rows) {
    Scene s;
    for (int i = 0; i < r.of; i++) {
      double y = r.span * i / r.of;
      s.items.push_back(line({0, y}, {r.span, y}, 1));
      s.items.back().key = "#" + std::to_string(i);
      if (i < r.changed) s.items.back().mark = Mark::Changed, s.items.back().changes = changeBit(ChangeKind::Layer);
    }
    SvgOptions opt;
    opt.changes = true;
    std::string svg = writeSvg(s, opt);
    size_t marksAt = svg.find("<g class=\"marks\""), layersAt = svg.find("<g class=\"layer\"");
    std::string halos = svg.substr(marksAt, layersAt - marksAt);
    std::string row = std::to_string(r.changed) + " of " + std::to_string(r.of);
    EXPECT_EQ(count(halos, "stroke-width=\"5\""), size_t(r.changed)) << row;  // 1 pixel and 2 on each side
    EXPECT_EQ(count(halos, std::string("opacity=\"") + r.opacity + "\""), size_t(r.changed)) << row;
    EXPECT_EQ(count(svg, "opacity=\"0.3\""), size_t(r.of - r.changed)) << row << ": the rest dimmed";
    EXPECT_EQ(writeSvg(s).find("marks"), std::string::npos) << row;
    EXPECT_EQ(writeSvg(s).find("legend"), std::string::npos) << row;
  }
}

// On the light background every colour is readable: 7 is black, and a
// colour of less than 3:1 contrast to white is darkened to 3:1 with its
// hue; on the dark one the colours are the table's.
TEST(RenderSvg, LightBackgroundColoursAreReadable) {
  auto contrast = [](uint32_t rgb) { return 1.05 / (luminance(rgb) + 0.05); };
  struct Row {
    const char* name;
    Color c;
    bool darkened;
  } rows[] = {
      {"7", Color::index(7), false},          {"red 1", Color::index(1), false},
      {"yellow 2", Color::index(2), true},    {"green 3", Color::index(3), true},
      {"cyan 4", Color::index(4), true},      {"blue 5", Color::index(5), false},
      {"light grey 9", Color::index(9), true}, {"pale yellow 51", Color::index(51), true},
      {"white 255", Color::index(255), true}, {"dark 250", Color::index(250), false},
      {"true light yellow", Color::trueColor(0xFFFFCC), true}, {"true dark blue", Color::trueColor(0x102040), false},
  };
  for (auto& r : rows) {
    uint32_t table = r.c.isTrue ? r.c.rgb : aciRgb(r.c.aci, true), got = rgbOf(r.c, true);
    EXPECT_GE(contrast(got), 2.99) << r.name << ": " << std::hex << got;
    EXPECT_EQ(got != table, r.darkened) << r.name << ": " << std::hex << table << " drawn " << got;
    if (r.darkened) {
      EXPECT_LT(contrast(got), 3.2) << r.name << ": darkened no more than needed, " << std::hex << got;
      // The hue kept: the channels in the same order.
      auto ch = [](uint32_t v, int i) { return int(v >> (16 - 8 * i) & 255); };
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
          if (ch(table, i) > ch(table, j)) {
            EXPECT_GE(ch(got, i), ch(got, j)) << r.name << ": " << std::hex << got;
          }
    }
    uint32_t dark = r.c.isTrue ? r.c.rgb : aciRgb(r.c.aci, false);
    EXPECT_EQ(rgbOf(r.c, false), dark) << r.name << " on the dark background";
  }
  EXPECT_EQ(rgbOf(Color::index(7), true), 0x000000u);
  EXPECT_EQ(rgbOf(Color::index(7), false), 0xFFFFFFu);
}

// A dense picture is bounded by its area, not by its entities: a thin
// line that only crosses pixels two lines drawn over it cross is left out,
// alike lines are one path, points are whole pixels; what shows is kept.
TEST(RenderSvg, DensePicturesAreBoundedByTheirArea) {
  struct Row {
    const char* name;
    int copies;       // lines one over the other, in one colour or in turns of two
    bool twoColours;
    double length;    // of each, in drawing units (the drawing is 1000 wide)
    size_t most;      // subpaths drawn at most
  } rows[] = {
      {"30000 copies of one line", 30000, false, 100, 2},
      {"30000 copies in two colours", 30000, true, 100, 2},
      {"30000 lines under a pixel", 30000, false, 0.001, 2},
  };
  for (auto& r : rows) {
    Scene s;
    s.items.push_back(line({0, 0}, {1000, 1000}, 1));  // the frame's extents
    for (int i = 0; i < r.copies; i++) s.items.push_back(line({500, 500}, {500 + r.length, 500}, r.twoColours && i % 2 ? 3 : 5));
    // On top, in a colour of its own: one line apart, and one crossing the copies.
    s.items.push_back(line({100, 100}, {200, 120}, 2));
    s.items.push_back(line({520, 400}, {520, 600}, 6));
    std::string svg = writeSvg(s);
    size_t subpaths = count(svg, "M");
    EXPECT_LE(subpaths, r.most + 3) << r.name;
    EXPECT_LT(svg.size(), 4000u) << r.name;
    EXPECT_NE(svg.find("stroke=\"#ffff00\""), std::string::npos) << r.name << ": the line apart";
    EXPECT_NE(svg.find("stroke=\"#ff00ff\""), std::string::npos) << r.name << ": the line across";
    EXPECT_NE(svg.find("stroke=\"#0000ff\""), std::string::npos) << r.name << ": the top copies";
    if (r.twoColours) {
      EXPECT_NE(svg.find("stroke=\"#00ff00\""), std::string::npos) << r.name << ": the top copy of the other colour";
    }
    EXPECT_EQ(svg.find('.', svg.find("<g class=\"layer\"")), std::string::npos) << r.name << ": whole pixels";
  }
  // Below the dense size every line is drawn, as it was.
  Scene few;
  for (int i = 0; i < 100; i++) few.items.push_back(line({0, 0}, {10, 0}, 5));
  EXPECT_EQ(count(writeSvg(few), "<path"), 100u);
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
  lined = fill, lined.pattern = true, lined.lined = true, lined.strokes = {{0, 5}, {10, 5}, {2, 9}, {2, 9}};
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

// A wide polyline is drawn as one filled piece per segment, each turned
// the same way so that the nonzero rule leaves no holes, its turns mitred
// and its ends square.
TEST(RenderSvg, WidePolylineTurnsAreMitred) {
  struct Row {
    const char* name;
    std::vector<Point> points;
    std::vector<std::pair<double, double>> widths;
    bool closed;
    std::vector<std::array<Point, 4>> outline;  // drawing units
  };
  Row rows[] = {
      {"a right-angled turn, tapering: the edges meet where their lines cross", {{0, 0}, {10, 0}, {10, 10}},
       {{2, 1}, {1, 1}, {0, 0}}, false,
       {{{{0, 1}, {9.5, 0.525}, {10.5, -0.475}, {0, -1}}}, {{{9.5, 0.525}, {9.5, 10}, {10.5, 10}, {10.5, -0.475}}}}},
      {"nearly straight on (1 degree): the edges meet halfway", {{0, 0}, {10, 0}, {20, 0.17455}},
       {{2, 2}, {2, 2}, {0, 0}}, false,
       {{{{0, 1}, {9.991274, 0.999924}, {10.008726, -0.999924}, {0, -1}}},
        {{{9.991274, 0.999924}, {20 - 0.017453, 1.17440}, {20 + 0.017453, -0.82530}, {10.008726, -0.999924}}}}},
      {"closed square: the last segment mitred to the first too", {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
       {{2, 2}, {2, 2}, {2, 2}, {2, 2}}, true,
       {{{{1, 1}, {9, 1}, {11, -1}, {-1, -1}}}, {{{9, 1}, {9, 9}, {11, 11}, {11, -1}}},
        {{{9, 9}, {1, 9}, {-1, 11}, {11, 11}}}, {{{1, 9}, {1, 1}, {-1, -1}, {-1, 11}}}}},
  };
  for (auto& r : rows) {
    Primitive p = line({0, 0}, {1, 0});
    p.points = r.points, p.widths = r.widths, p.closed = r.closed;
    auto got = wideOutline(p);
    ASSERT_EQ(got.size(), r.outline.size()) << r.name;
    for (size_t i = 0; i < got.size(); i++)
      for (size_t j = 0; j < 4; j++)
        EXPECT_TRUE(std::fabs(got[i][j].x - r.outline[i][j].x) < 1e-4 && std::fabs(got[i][j].y - r.outline[i][j].y) < 1e-4)
            << r.name << ": segment " << i << " corner " << j << " at (" << got[i][j].x << ", " << got[i][j].y
            << "), expected (" << r.outline[i][j].x << ", " << r.outline[i][j].y << ")";
    Scene s;
    s.items = {p};
    std::string svg = writeSvg(s);
    size_t at = svg.find("stroke=\"none\"");
    ASSERT_NE(at, std::string::npos) << r.name << "\n" << svg;
    size_t from = svg.rfind(" d=\"", at);
    std::string d = svg.substr(from, at - from);
    EXPECT_EQ(count(d, "Z"), r.outline.size()) << r.name << ": one piece a segment: " << d;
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
      EXPECT_GE(area, 0) << r.name << ": " << piece;
      k = z;
    }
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
  // Widths too wide to draw, and a sharp turn whose mitre would reach past them.
  Primitive wide = line({0, 0}, {10, 0});
  wide.points.push_back({0, 1});
  wide.widths = {{1e300, 1e300}, {1e300, 1e300}, {0, 0}};
  Scene s;
  s.items = {c, t, a, line({0, 0}, {inf, 1}), wide};
  std::string svg = writeSvg(s);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
  EXPECT_EQ(svg.find("<circle"), std::string::npos);
  EXPECT_EQ(svg.find("<text"), std::string::npos);
  // The wide one's pieces reach past what a picture draws: none drawn.
  size_t at = svg.find("stroke=\"none\"");
  ASSERT_NE(at, std::string::npos) << svg;
  EXPECT_EQ(count(svg.substr(svg.rfind(" d=\"", at), at), "Z"), 0u) << svg;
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
  const uint16_t layerWidth = changeBit(ChangeKind::Layer) | changeBit(ChangeKind::Width);
  keys.kinds = {{"#1", layerWidth}};
  Scene s = changesScene(before, after, keys);
  struct Row {
    std::string key;
    Mark mark;
    uint16_t changes;
  } rows[] = {{"#1", Mark::Changed, layerWidth}, {"#2", Mark::Unchanged, 0}, {"#4", Mark::Added, changeBit(ChangeKind::Added)},
              {"", Mark::Unchanged, 0},          {"#1", Mark::Was, layerWidth}, {"#3", Mark::Erased, changeBit(ChangeKind::Erased)}};
  ASSERT_EQ(s.items.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); i++) {
    EXPECT_EQ(s.items[i].key, rows[i].key) << i;
    EXPECT_EQ(int(s.items[i].mark), int(rows[i].mark)) << "item " << i << " (" << rows[i].key << ")";
    EXPECT_EQ(s.items[i].changes, rows[i].changes) << "item " << i << " (" << rows[i].key << ")";
  }
  // A changed key without kinds changed in something else.
  keys.kinds.clear();
  EXPECT_EQ(changesScene(before, after, keys).items[0].changes, changeBit(ChangeKind::Other));
  // The fields of the change events, each to its kind.
  struct FieldRow {
    const char* field;
    ChangeKind kind;
  } fields[] = {{"layer", ChangeKind::Layer}, {"lwidth", ChangeKind::Width},   {"lstyle", ChangeKind::LineStyle},
                {"font", ChangeKind::Font},   {"stretch", ChangeKind::Font},   {"fstyle", ChangeKind::Fill},
                {"color", ChangeKind::Color}, {"host bytes", ChangeKind::Other}, {"type", ChangeKind::Other}};
  for (auto& f : fields) EXPECT_EQ(int(changeKindOfField(f.field)), int(f.kind)) << f.field;
  EXPECT_EQ(s.layers, (std::vector<std::string>{"A", "GONE"}));
  // Drawn: the old look hidden, each state a class, each entity its key.
  SvgOptions opt;
  opt.changes = true;
  std::string svg = writeSvg(s, opt);
  for (const char* el : {"<path class=\"now\" data-key=\"#1\"", "<path class=\"was\" display=\"none\" data-key=\"#1\"",
                         "<path class=\"now\" data-key=\"#4\"", "<path class=\"gone\" data-key=\"#3\"", "<path data-key=\"#2\""})
    EXPECT_NE(svg.find(el), std::string::npos) << el << " in\n" << svg;
}
