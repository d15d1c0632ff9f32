// Pictures and the report page as real programs show them: each picture is
// rendered by the SVG renderer to PNG and its pixels read back; the report
// page is loaded by a headless browser, which must report no console error,
// and its screenshot must show the summary table and one picture per
// drawing.  The programs' paths are found when the build is configured.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/render_png.h"
#include "tests/render_support.h"
#include "xphost/dxf/tags/dxf_doc.h"
#include "xphost/render/dxf_scene.h"
#include "xphost/render/svg.h"
#include "xphost/tools/report.h"

using namespace xphost::render;
using pngread::Image;

namespace {

std::string tempDir() {
  static std::string dir = [] {
    char t[] = "/tmp/dorna-render-XXXXXX";
    const char* d = mkdtemp(t);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// The temporary folder goes when the tests are over.
class TempCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::string d = tempDir();
    if (d.rfind("/tmp/dorna-render-", 0) == 0) std::system(("rm -rf '" + d + "'").c_str());
  }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new TempCleanup);

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream o(path, std::ios::binary);
  o << text;
}

std::string shq(const std::string& s) { return "'" + s + "'"; }

// Renders an SVG text to an image; false with a message.
::testing::AssertionResult rasterize(const std::string& svg, Image* img) {
  static int n = 0;
  std::string base = tempDir() + "/picture" + std::to_string(++n);
  spit(base + ".svg", svg);
  std::string cmd = shq(DORNA_RSVG_CONVERT) + " -o " + shq(base + ".png") + " " + shq(base + ".svg") +
                    " 2>" + shq(base + ".err");
  if (std::system(cmd.c_str()) != 0)
    return ::testing::AssertionFailure() << "rsvg-convert failed: " << slurp(base + ".err") << "\n" << svg;
  std::string err;
  if (!pngread::decode(slurp(base + ".png"), img, &err)) return ::testing::AssertionFailure() << base << ".png: " << err;
  return ::testing::AssertionSuccess();
}

struct Rgb {
  int r, g, b;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }
Rgb rgb(uint32_t v) { return {int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)}; }
Rgb at(const Image& img, Point p) {
  auto q = img.at(int(std::floor(p.x)), int(std::floor(p.y)));
  return {q.r, q.g, q.b};
}
int distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }
const Rgb kDark = {0x1a, 0x1a, 0x1a};

// A scene whose extents are 0..100 both ways: grey dots at two corners.
Scene framed(std::vector<Primitive> items) {
  Scene s;
  for (Point c : {Point{0, 0}, Point{100, 100}}) {
    Primitive d;
    d.kind = Kind::Polyline;
    d.points = {c};
    d.color = Color::index(8);
    s.items.push_back(d);
  }
  for (auto& p : items) s.items.push_back(p);
  return s;
}

}  // namespace

TEST(RenderPixels, EachKindInItsColour) {
  using namespace render_support;
  Primitive hatch = fill({{{10, 10}, {90, 10}, {90, 90}, {10, 90}}, {{40, 40}, {60, 40}, {60, 60}, {40, 60}}}, 5);
  Primitive pattern = hatch;
  pattern.pattern = true;
  Primitive wide = line({10, 50}, {90, 50}, 3);
  wide.widths = {{4, 4}, {4, 4}};
  Primitive taper = line({10, 50}, {90, 50}, 3);
  taper.widths = {{0, 16}, {0, 0}};
  struct Probe {
    Point at;
    Rgb expect;
    int tolerance;
  };
  struct Row {
    const char* name;
    std::vector<Primitive> items;
    bool light;
    std::vector<Probe> probes;
  } rows[] = {
      {"red line", {thick(line({10, 50}, {90, 50}, 1))}, false, {{{50, 50}, {255, 0, 0}, 10}, {{50, 45}, kDark, 10}}},
      {"true colour line", {thick(trueLine({10, 50}, {90, 50}, 0x3080C0))}, false, {{{30, 50}, {0x30, 0x80, 0xC0}, 10}}},
      {"colour 7 on dark", {thick(line({10, 50}, {90, 50}, 7))}, false, {{{50, 50}, {255, 255, 255}, 10}}},
      {"colour 7 on light", {thick(line({10, 50}, {90, 50}, 7))}, true,
       {{{50, 50}, {0, 0, 0}, 10}, {{50, 40}, {255, 255, 255}, 10}}},
      {"circle", {thick(circle({50, 50}, 30, 3))}, false, {{{80, 50}, {0, 255, 0}, 10}, {{50, 50}, kDark, 10}}},
      {"arc of the first quadrant", {thick(arc({50, 50}, 30, 0, 90, 2))}, false,
       {{{50 + 30 * std::cos(0.7854), 50 + 30 * std::sin(0.7854)}, {255, 255, 0}, 10},
        {{50 - 30 * std::cos(0.7854), 50 - 30 * std::sin(0.7854)}, kDark, 10}}},
      {"rotated ellipse", {thick(ellipse({50, 50}, {30, 30}, 0.3, 6))}, false,
       {{{50 + 30, 50 + 30}, {255, 0, 255}, 10}, {{50 - 30, 50 - 30}, {255, 0, 255}, 10}, {{70, 30}, kDark, 10}}},
      {"filled hatch with a hole", {hatch}, false,
       {{{20, 20}, {0, 0, 255}, 10}, {{80, 70}, {0, 0, 255}, 10}, {{50, 50}, kDark, 10}, {{95, 50}, kDark, 10}}},
      {"pattern as a tinted fill", {pattern}, false,
       {{{20, 20}, {17, 17, 106}, 12}, {{50, 50}, kDark, 10}}},
      {"wide polyline", {wide}, false, {{{50, 51.5}, {0, 255, 0}, 10}, {{50, 53}, kDark, 10}}},
      {"tapering polyline", {taper}, false, {{{85, 56}, {0, 255, 0}, 10}, {{15, 56}, kDark, 10}}},
  };
  for (auto& r : rows) {
    Scene s = framed(r.items);
    SvgOptions opt;
    opt.size = 400;
    opt.light = r.light;
    Frame f = fit(s, opt);
    Image img;
    ASSERT_TRUE(rasterize(writeSvg(s, opt), &img)) << r.name;
    EXPECT_EQ(img.width, int(f.width)) << r.name;
    for (auto& p : r.probes) {
      Rgb got = at(img, f.toPx(p.at));
      EXPECT_LE(distance(got, p.expect), p.tolerance)
          << r.name << " at (" << p.at.x << "," << p.at.y << "): expected " << p.expect << ", got " << got;
    }
  }
}

// The box of the yellow pixels of a scene's picture, 500 pixels wide, in
// drawing units: left, right, bottom and top (left past right when there
// are none, or when the picture does not rasterize).
std::array<double, 4> yellowInk(const Scene& s) {
  SvgOptions opt;
  opt.size = 500;
  Frame f = fit(s, opt);
  Image img;
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  if (!rasterize(writeSvg(s, opt), &img)) return {x0, x1, y0, y1};
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width; x++) {
      auto q = img.at(x, y);
      if (q.r > 128 && q.g > 128 && q.b < 100) {
        double dx = (x + 0.5 - f.margin) / f.scale + f.x0, dy = f.y1 - (y + 0.5 - f.margin) / f.scale;
        x0 = std::min(x0, dx), x1 = std::max(x1, dx), y0 = std::min(y0, dy), y1 = std::max(y1, dy);
      }
    }
  return {x0, x1, y0, y1};
}

// The ink of a text (pixels far from the background) lies where its
// alignment point and rotation put it.
TEST(RenderPixels, TextIsWhereItsAlignmentPointSays) {
  using namespace render_support;
  struct Row {
    const char* name;
    HAlign h;
    VAlign v;
    double rotation;
    // Expected ink box relative to the alignment point, in text heights
    // (x right, y up); NAN where the row does not say.
    double left, right, bottom, top;
  } rows[] = {
      {"left baseline", HAlign::Left, VAlign::Baseline, 0, 0, NAN, 0, 1},
      {"centre middle", HAlign::Center, VAlign::Middle, 0, NAN, NAN, -0.5, 0.5},
      {"right top", HAlign::Right, VAlign::Top, 0, NAN, 0, -1, 0},
      {"left baseline turned 90", HAlign::Left, VAlign::Baseline, 90, -1, 0, 0, NAN},
  };
  const double h = 8;
  const Point at{50, 50};
  for (auto& r : rows) {
    Primitive t = text(at, h, "HEH", 2);
    t.halign = r.h, t.valign = r.v, t.rotation = r.rotation;
    Scene s = framed({t});
    auto [x0, x1, y0, y1] = yellowInk(s);
    ASSERT_LT(x0, x1) << r.name << ": no ink";
    const double tol = 0.15 * h;
    auto check = [&](const char* side, double expect, double got) {
      if (std::isnan(expect)) return;
      EXPECT_NEAR(got, expect, tol) << r.name << ": " << side << " of the ink, in drawing units from the point";
    };
    check("left", r.left * h, x0 - at.x);
    check("right", r.right * h, x1 - at.x);
    check("bottom", r.bottom * h, y0 - at.y);
    check("top", r.top * h, y1 - at.y);
    if (std::isnan(r.left) && std::isnan(r.right)) {
      EXPECT_NEAR((x0 + x1) / 2, at.x, tol) << r.name << ": centre";
    }
    if (r.rotation == 90) {
      EXPECT_GT(y1 - y0, 2 * h) << r.name << ": the text runs upwards";
    }
  }
}

// DXF texts drawn where their justification puts them: the ink box of
// each (yellow) against its alignment point, in a picture framed 0..100.
TEST(RenderPixels, DxfTextsInkWhereTheirJustificationSays) {
  using render_support::dxfGroups;
  struct Row {
    const char* name;
    const char* entity;  // at (50, 50), height 8, unless it says
    double left, right, bottom, top;  // the ink box from (50, 50) in heights; NAN: not said
    bool centred;                     // the ink's middle is at x 50
  } rows[] = {
      {"TEXT centred on its second point", "0 TEXT\n8 0\n62 2\n10 0\n20 0\n40 8\n1 HEH\n72 1\n11 50\n21 50\n",
       NAN, NAN, 0, 1, true},
      {"TEXT right", "0 TEXT\n8 0\n62 2\n10 0\n20 0\n40 8\n1 HEH\n72 2\n11 50\n21 50\n", NAN, 0, 0, 1, false},
      {"TEXT middle", "0 TEXT\n8 0\n62 2\n10 0\n20 0\n40 8\n1 HEH\n72 4\n11 50\n21 50\n", NAN, NAN, -0.5, 0.5, true},
      {"TEXT top right", "0 TEXT\n8 0\n62 2\n10 0\n20 0\n40 8\n1 HEH\n72 2\n73 3\n11 50\n21 50\n", NAN, 0, -1, 0, false},
      {"TEXT backward: it runs to the left", "0 TEXT\n8 0\n62 2\n10 50\n20 50\n40 8\n1 HEH\n71 2\n", NAN, 0, 0, 1, false},
      {"TEXT upside down: it hangs from its baseline", "0 TEXT\n8 0\n62 2\n10 50\n20 50\n40 8\n1 HEH\n71 4\n", 0, NAN, -1, 0,
       false},
      {"MTEXT middle centre, two lines", "0 MTEXT\n8 0\n62 2\n10 50\n20 50\n40 8\n71 5\n1 HEH\\PHEH\n", NAN, NAN,
       -(1 + 5.0 / 3) / 2, (1 + 5.0 / 3) / 2, true},
      {"MTEXT top left with an embedded object",
       "0 MTEXT\n8 0\n62 2\n10 50\n20 50\n40 8\n71 1\n1 HEH\n101 Embedded Object\n70 1\n10 1\n20 0\n11 1657\n21 2717\n"
       "40 86\n71 2\n72 1\n44 86\n",
       0, NAN, -1, 0, false},
  };
  const double h = 8;
  for (auto& r : rows) {
    std::string file = dxfGroups("0 SECTION\n2 ENTITIES\n0 POINT\n8 0\n62 8\n10 0\n20 0\n0 POINT\n8 0\n62 8\n10 100\n20 100\n" +
                                 std::string(r.entity) + "0 ENDSEC\n0 EOF\n");
    xphost::dxf::Doc doc;
    xphost::dxf::Error err;
    ASSERT_TRUE(doc.load(file, &err)) << r.name << ": " << err.message;
    Scene s = sceneOfDxf(doc);
    auto [x0, x1, y0, y1] = yellowInk(s);
    ASSERT_LT(x0, x1) << r.name << ": no ink";
    const double tol = 0.15 * h;
    auto check = [&](const char* side, double expect, double got) {
      if (!std::isnan(expect)) {
        EXPECT_NEAR(got, expect * h, tol) << r.name << ": " << side << " of the ink, in drawing units from (50, 50)";
      }
    };
    check("left", r.left, x0 - 50);
    check("right", r.right, x1 - 50);
    check("bottom", r.bottom, y0 - 50);
    check("top", r.top, y1 - 50);
    if (r.centred) {
      EXPECT_NEAR((x0 + x1) / 2, 50, tol) << r.name << ": the middle of the ink";
    }
  }
}

// In a picture of changes, what changed is bright over a halo, what did
// not is dimmed, what was erased is dashed.
TEST(RenderPixels, ChangedEntitiesStandOutFromTheDimmedRest) {
  using namespace render_support;
  Primitive unchanged = thick(line({10, 20}, {90, 20}, 3)), changed = thick(line({10, 50}, {90, 50}, 3)),
            erased = thick(line({10, 80}, {90, 80}, 3));
  changed.mark = Mark::Changed, changed.changes = changeBit(ChangeKind::Layer);
  erased.mark = Mark::Erased, erased.changes = changeBit(ChangeKind::Erased);
  Scene s = framed({unchanged, changed, erased});
  SvgOptions opt;
  opt.size = 400;
  opt.changes = true;
  Frame f = fit(s, opt);
  Image img;
  ASSERT_TRUE(rasterize(writeSvg(s, opt), &img));
  Rgb dim = at(img, f.toPx({50, 20})), bright = at(img, f.toPx({50, 50}));
  EXPECT_LT(dim.g, 110) << "unchanged line " << dim;
  EXPECT_GT(bright.g, 240) << "changed line " << bright;
  // The halo: beside the changed line the colour of a layer change (two
  // of three marked: the fainter halo), beside the unchanged one the
  // background, and 2 pixels past the halo the background again.
  Point besideChanged = f.toPx({50, 50}), besideUnchanged = f.toPx({50, 20}), past = f.toPx({50, 50});
  besideChanged.y += 4, besideUnchanged.y += 4, past.y += 7;
  Rgb halo = rgb(changeColor(ChangeKind::Layer, false));
  EXPECT_LE(distance(at(img, besideChanged), {(halo.r * 40 + 26 * 60) / 100, (halo.g * 40 + 26 * 60) / 100,
                                               (halo.b * 40 + 26 * 60) / 100}),
            20)
      << "halo " << at(img, besideChanged);
  EXPECT_LE(distance(at(img, past), kDark), 10) << "past the halo " << at(img, past);
  EXPECT_LE(distance(at(img, besideUnchanged), kDark), 10) << "beside the unchanged line " << at(img, besideUnchanged);
  // Dashes: along the erased line, faded, both the line's colour over the
  // red halo and gaps with the halo alone.
  int on = 0, off = 0;
  for (double x = 20; x < 80; x += 0.25) {
    Rgb c = at(img, f.toPx({x, 80}));
    if (c.g > 110 && c.g < 170 && c.r < 90) on++;
    if (c.g < 60 && c.r > 90) off++;
  }
  EXPECT_GT(on, 20) << "dashes of the erased line";
  EXPECT_GT(off, 20) << "gaps of the erased line";
}

// A block drawn by INSERTs: a red square with a green circle in it, drawn
// where each INSERT puts it, turned and scaled.
TEST(RenderPixels, AnInsertShowsItsBlock) {
  using render_support::dxfGroups;
  std::string file = dxfGroups(R"(
    0 SECTION
    2 BLOCKS
    0 BLOCK
    8 0
    2 MARK
    70 0
    10 5
    20 5
    0 SOLID
    8 0
    62 1
    10 0
    20 0
    11 10
    21 0
    12 0
    22 10
    13 10
    23 10
    0 CIRCLE
    8 0
    62 3
    370 200
    10 5
    20 5
    40 3
    0 ENDBLK
    8 0
    0 ENDSEC
    0 SECTION
    2 ENTITIES
    0 LINE
    8 0
    10 0
    20 0
    11 100
    21 100
    0 INSERT
    8 0
    2 MARK
    10 20
    20 80
    0 INSERT
    8 0
    2 MARK
    10 70
    20 30
    41 2
    42 2
    50 45
    0 ENDSEC
    0 EOF
  )");
  xphost::dxf::Doc doc;
  xphost::dxf::Error err;
  ASSERT_TRUE(doc.load(file, &err)) << err.pos << ": " << err.message;
  Scene s = sceneOfDxf(doc);
  SvgOptions opt;
  opt.size = 400;
  Frame f = fit(s, opt);
  Image img;
  ASSERT_TRUE(rasterize(writeSvg(s, opt), &img));
  const Rgb red{255, 0, 0}, green{0, 255, 0};
  const double r45 = std::sqrt(0.5);
  struct Probe {
    const char* what;
    Point at;
    Rgb expect;
  } probes[] = {
      {"first copy, a corner of the square", {20 - 4, 80 - 4}, red},
      {"first copy, on the circle", {20 + 3, 80}, green},
      {"first copy, outside", {20 - 7, 80}, kDark},
      // The second copy: twice the size, turned 45 degrees; its square's
      // corner (-5,-5) from the block's base lies 14.1 below its point.
      {"second copy, near the turned square's lower corner", {70, 30 - 13}, red},
      {"second copy, beside the turned square", {70 - 9, 30 - 9}, kDark},
      {"second copy, on the circle of radius 6", {70 + 6 * r45, 30 + 6 * r45}, green},
  };
  for (auto& p : probes) {
    Rgb got = at(img, f.toPx(p.at));
    EXPECT_LE(distance(got, p.expect), 12) << p.what << ": expected " << p.expect << ", got " << got;
  }
}

namespace {

// Whether bytes are well-formed UTF-8.
bool utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (int k = 1; k < len; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::string dxfFile(const std::string& entities, const std::string& blocks = "", const std::string& tables = "") {
  return render_support::dxfGroups(tables + "0 SECTION\n2 BLOCKS\n" + blocks + "0 ENDSEC\n0 SECTION\n2 ENTITIES\n" +
                                   entities + "0 ENDSEC\n0 EOF\n");
}

}  // namespace

// Numbers no drawing means: each file's picture is made at once, its SVG is
// UTF-8 and the renderer takes it, and it draws what can be drawn.
TEST(RenderPixels, HostileNumbersMakeAPictureAtOnce) {
  const std::string dot = "0 POINT\n8 0\n10 0\n20 0\n0 POINT\n8 0\n10 100\n20 100\n";
  struct Row {
    const char* name;
    std::string file;
    size_t items;  // primitives in the scene
  } rows[] = {
      {"a polygon mesh of 65536 x 65536 vertices with two of them",
       dxfFile(dot + "0 POLYLINE\n8 0\n66 1\n70 16\n71 65536\n72 65536\n0 VERTEX\n8 0\n10 0\n20 0\n70 64\n"
                     "0 VERTEX\n8 0\n10 1\n20 1\n70 64\n0 SEQEND\n8 0\n"),
       2},
      {"an arc ending at -1e20 degrees", dxfFile(dot + "0 ARC\n8 0\n10 50\n20 50\n40 10\n50 0\n51 -1e20\n"), 3},
      {"an arc starting at 1e20 degrees in an INSERT scaled 1 x 2",
       dxfFile(dot + "0 INSERT\n8 0\n2 B\n10 50\n20 50\n41 1\n42 2\n",
               "0 BLOCK\n8 0\n2 B\n70 0\n10 0\n20 0\n0 ARC\n8 0\n10 0\n20 0\n40 10\n50 1e20\n51 10\n0 ENDBLK\n8 0\n"),
       3},
      {"a hatch's arc edge starting at 1e20 degrees",
       dxfFile(dot + "0 HATCH\n8 0\n10 0\n20 0\n30 0\n2 SOLID\n70 1\n71 0\n91 1\n92 1\n93 1\n72 2\n10 50\n20 50\n40 20\n"
                     "50 1e20\n51 360\n73 1\n97 0\n75 0\n76 1\n98 0\n"),
       3},
      {"an ellipse from parameter 1e20, in an INSERT scaled 1 x 2",
       dxfFile(dot + "0 INSERT\n8 0\n2 E\n10 50\n20 50\n41 1\n42 2\n",
               "0 BLOCK\n8 0\n2 E\n70 0\n10 0\n20 0\n0 ELLIPSE\n8 0\n10 0\n20 0\n30 0\n11 20\n21 0\n31 0\n40 0.5\n"
               "41 1e20\n42 1\n0 ENDBLK\n8 0\n"),
       3},
      {"a layer of colour -9223372036854775808 (off), a face of vertex -2147483648",
       dxfFile(dot + "0 LINE\n8 L\n10 0\n20 0\n11 1\n21 1\n0 POLYLINE\n8 0\n66 1\n70 64\n71 2\n72 1\n0 VERTEX\n8 0\n10 0\n"
                     "20 0\n70 192\n0 VERTEX\n8 0\n10 100\n20 0\n70 192\n0 VERTEX\n8 0\n70 128\n71 -2147483648\n72 1\n73 -2\n"
                     "0 SEQEND\n8 0\n",
               "", "0 SECTION\n2 TABLES\n0 TABLE\n2 LAYER\n70 1\n0 LAYER\n2 L\n70 0\n62 -9223372036854775808\n0 ENDTAB\n0 ENDSEC\n"),
       3},
      {"coordinates near 1e308: left out; a circle of radius 1e11",
       dxfFile(dot + "0 LINE\n8 0\n10 1e308\n20 -1e308\n11 -1e308\n21 1e308\n0 CIRCLE\n8 0\n10 1.7e308\n20 0\n40 1e308\n"
                     "0 CIRCLE\n8 0\n10 50\n20 50\n40 1e11\n0 TEXT\n8 0\n10 50\n20 50\n40 1e300\n1 big\n"),
       6},
  };
  for (auto& r : rows) {
    xphost::dxf::Doc doc;
    xphost::dxf::Error err;
    ASSERT_TRUE(doc.load(r.file, &err)) << r.name << ": " << err.pos << ": " << err.message;
    Scene s = sceneOfDxf(doc);
    EXPECT_EQ(s.items.size(), r.items) << r.name;
    std::string svg = writeSvg(s);
    EXPECT_TRUE(utf8(svg)) << r.name << ": not UTF-8\n" << svg;
    Image img;
    EXPECT_TRUE(rasterize(svg, &img)) << r.name;
  }
}

// The program: `xphost render` of a JSON drawing and of a DXF file, and
// the picture `xphost run --picture` makes of a session.
size_t count(const std::string& s, const std::string& what);

TEST(RenderProgram, RenderAndPictureOfARun) {
  const std::string dir = tempDir(), xphost = DORNA_XPHOST, src = DORNA_SOURCE_DIR;
  const std::string floorplan = src + "/examples/floorplan.json";
  auto run = [&](const std::string& args) {
    return std::system((shq(xphost) + " " + args + " >" + shq(dir + "/run.out") + " 2>&1").c_str());
  };
  // The floor plan's walls are red (colour 1), its bath's circle and one
  // text yellow (colour 2).
  ASSERT_EQ(run("render " + shq(floorplan) + " --svg " + shq(dir + "/plan.svg")), 0) << slurp(dir + "/run.out");
  std::string svg = slurp(dir + "/plan.svg");
  Image img;
  ASSERT_TRUE(rasterize(svg, &img));
  int reds = 0;
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width; x++) {
      auto q = img.at(x, y);
      if (q.r > 200 && q.g < 60 && q.b < 60) reds++;
    }
  EXPECT_GT(reds, 500) << "the red walls";

  // A session that widens the red lines: they stand out, the rest is dimmed.
  spit(dir + "/widen.xps", "C2LW\n1\n1.5\n");
  ASSERT_EQ(run("run " + shq(dir + "/widen.xps") + " --drawing " + shq(floorplan) + " --picture " + shq(dir + "/pics")), 0)
      << slurp(dir + "/run.out");
  std::string pic = slurp(dir + "/pics/floorplan.json.svg");
  ASSERT_NE(pic.find("<svg"), std::string::npos);
  Image ch;
  ASSERT_TRUE(rasterize(pic, &ch));
  int bright = 0, halo = 0, dimYellow = 0, brightYellow = 0;
  Rgb amber = rgb(changeColor(ChangeKind::Width, false));
  for (int y = 0; y < ch.height; y++)
    for (int x = 0; x < ch.width; x++) {
      auto q = ch.at(x, y);
      Rgb c{q.r, q.g, q.b};
      if (q.r > 230 && q.g < 40 && q.b < 40) bright++;
      if (distance(c, {(amber.r * 70 + 26 * 30) / 100, (amber.g * 70 + 26 * 30) / 100, (amber.b * 70 + 26 * 30) / 100}) < 12) halo++;
      if (q.r > 230 && q.g > 230 && q.b < 40) brightYellow++;
      if (q.r > 70 && q.r < 110 && q.g > 70 && q.g < 110 && q.b < 40) dimYellow++;
    }
  EXPECT_GT(bright, 500) << "the changed red lines in full colour";
  EXPECT_GT(halo, 150) << "their halo, in the colour of a width change";
  // The legend names that kind alone.
  EXPECT_NE(pic.find("data-kind=\"width\""), std::string::npos);
  EXPECT_EQ(pic.find("data-kind=\"", pic.find("data-kind=\"width\"") + 1), std::string::npos);
  EXPECT_EQ(brightYellow, 0) << "the unchanged yellow circle and text are dimmed";
  EXPECT_GT(dimYellow, 20) << "the dimmed yellow";

  // A batch: one picture per drawing, and each on the report page.
  std::string plan = slurp(floorplan);
  std::system(("mkdir -p " + shq(dir + "/plans/sub")).c_str());
  spit(dir + "/plans/a.json", plan);
  spit(dir + "/plans/sub/b.json", plan);
  ASSERT_EQ(run("run " + shq(dir + "/widen.xps") + " --drawing " + shq(dir + "/plans") + " --recursive --quiet -j 2" +
                " --picture " + shq(dir + "/bpics") + " --report " + shq(dir + "/batch.html")),
            0)
      << slurp(dir + "/run.out");
  for (auto f : {"/bpics/a.json.svg", "/bpics/sub/b.json.svg"})
    EXPECT_NE(slurp(dir + f).find("<svg"), std::string::npos) << f;
  // With --picture and without it: the pictures are made for the page.
  for (bool kept : {true, false}) {
    if (!kept) {
      ASSERT_EQ(run("run " + shq(dir + "/widen.xps") + " --drawing " + shq(dir + "/plans") + " --recursive --quiet" +
                    " --report " + shq(dir + "/batch.html")),
                0)
          << slurp(dir + "/run.out");
    }
    std::string page = slurp(dir + "/batch.html");
    EXPECT_EQ(count(page, "data-pic=\"batch.files/"), 2u) << "a picture per drawing on the report page, "
                                                           << (kept ? "with" : "without") << " --picture";
    for (auto f : {"/batch.files/1.js", "/batch.files/2.js"})
      EXPECT_NE(slurp(dir + f).find("<svg"), std::string::npos) << f;
    // Under each picture its legend: the one kind of change it shows.
    char width[128];
    std::snprintf(width, sizeof width, "<p class=\"legend\"><span><i style=\"background:#%06x\"></i>width</span></p>",
                  changeColor(ChangeKind::Width, false));
    EXPECT_EQ(count(page, width), 2u) << width << " in\n" << page;
  }

  // A DXF file: its hatches filled.
  ASSERT_EQ(run("render " + shq(src + "/tests/data/dxf/ezdxf-hatches_1.dxf") + " --svg " + shq(dir + "/h.svg") + " --light"), 0)
      << slurp(dir + "/run.out");
  Image h;
  ASSERT_TRUE(rasterize(slurp(dir + "/h.svg"), &h));
  EXPECT_EQ(h.at(2, 2).r, 255) << "light background";
  int black = 0;
  for (int y = 0; y < h.height; y++)
    for (int x = 0; x < h.width; x++) black += h.at(x, y).r < 20;
  EXPECT_GT(black, h.width * h.height / 20) << "the filled hatches (colour 7: black on light)";

  // Errors name the file.
  spit(dir + "/bad.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\nx\n");
  EXPECT_EQ(run("render " + shq(dir + "/bad.dxf") + " --svg " + shq(dir + "/bad.svg")), 1 << 8);
  EXPECT_NE(slurp(dir + "/run.out").find(dir + "/bad.dxf:"), std::string::npos) << slurp(dir + "/run.out");
  EXPECT_EQ(slurp(dir + "/bad.svg"), "") << "nothing written";
}

namespace {

struct Browser {
  std::string log, dom;
  Image shot;
};

// Loads a page in the headless browser: its console log, its DOM and a
// screenshot.
::testing::AssertionResult browse(const std::string& page, int width, int height, Browser* b) {
  static int n = 0;
  std::string base = tempDir() + "/page" + std::to_string(++n);
  std::string profile = base + "-profile";
  std::string common = shq(DORNA_CHROMIUM) +
                       " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                       " --disable-component-update --disable-sync --hide-scrollbars --user-data-dir=" +
                       shq(profile) + (geteuid() == 0 ? " --no-sandbox" : "") +
                       " --enable-logging=stderr --v=0 ";
  std::string url = "file://" + page;
  std::string dump = common + "--dump-dom " + shq(url) + " >" + shq(base + ".dom") + " 2>" + shq(base + ".log");
  if (std::system(dump.c_str()) != 0) return ::testing::AssertionFailure() << "the browser failed: " << slurp(base + ".log");
  std::string shoot = common + "--screenshot=" + shq(base + ".png") + " --window-size=" + std::to_string(width) + "," +
                      std::to_string(height) + " " + shq(url) + " 2>>" + shq(base + ".log");
  if (std::system(shoot.c_str()) != 0) return ::testing::AssertionFailure() << "the browser failed: " << slurp(base + ".log");
  b->log = slurp(base + ".log");
  b->dom = slurp(base + ".dom");
  std::string err;
  if (!pngread::decode(slurp(base + ".png"), &b->shot, &err)) return ::testing::AssertionFailure() << base << ".png: " << err;
  std::system(("rm -rf " + shq(profile)).c_str());
  return ::testing::AssertionSuccess();
}

// The console messages and failed loads in the browser's log.
std::vector<std::string> consoleErrors(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string l;
  while (std::getline(in, l))
    if (l.find(":CONSOLE") != std::string::npos || l.find("Failed to load") != std::string::npos ||
        l.find("net::ERR_") != std::string::npos)
      out.push_back(l);
  return out;
}

}  // namespace

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1)) n++;
  return n;
}

// The check of the console sees a page's errors: a script error and a
// file that does not load.
TEST(RenderReport, TheBrowserCheckSeesConsoleErrors) {
  std::string page = tempDir() + "/broken.html";
  spit(page, "<!DOCTYPE html><html><head><title>x</title></head><body>"
             "<img src=\"missing.png\"><script>notAFunction();</script></body></html>");
  Browser b;
  ASSERT_TRUE(browse(page, 400, 300, &b));
  EXPECT_GE(consoleErrors(b.log).size(), 1u) << b.log;
}

// A picture is bounded by its file's size: an array of 100000 copies of a
// block of 20 lines (1.8 KB) draws as many as its limit lets it and says
// so; a batch's page of twelve of them is written; and a
// picture that cannot be made in full does not cost the drawing's output.
// A changed entity of a DXF drawing is pictured as the written file draws
// it: a width an R12 file cannot hold stays as it was in the picture too,
// and a BYLAYER hatch moved to another layer has the colour the file now
// gives it.
TEST(RenderProgram, AChangeIsPicturedAsTheWrittenFileShowsIt) {
  const std::string dir = tempDir() + "/written", xphost = DORNA_XPHOST;
  std::system(("mkdir -p " + shq(dir)).c_str());
  auto run = [&](const std::string& args) {
    return std::system((shq(xphost) + " " + args + " >" + shq(dir + "/run.out") + " 2>&1").c_str());
  };
  const std::string tables = "0 SECTION\n2 TABLES\n0 TABLE\n2 LAYER\n70 2\n0 LAYER\n2 A\n70 0\n62 1\n6 CONTINUOUS\n"
                             "0 LAYER\n2 B\n70 0\n62 3\n6 CONTINUOUS\n0 ENDTAB\n0 ENDSEC\n";
  struct Row {
    const char* name;
    const char* version;
    std::string entities, session;
  } rows[] = {
      {"a width an R12 file cannot hold", "AC1009",
       "0 LINE\n5 2F\n8 A\n62 1\n10 0\n20 0\n11 10\n21 0\n0 LINE\n5 30\n8 A\n62 2\n10 0\n20 5\n11 10\n21 5\n", "C2LW\n1\n1.5\n"},
      {"a BYLAYER hatch moved to layer B", "AC1015",
       "0 LINE\n5 2F\n100 AcDbEntity\n8 A\n100 AcDbLine\n10 0\n20 0\n11 10\n21 0\n"
       "0 HATCH\n5 30\n100 AcDbEntity\n8 A\n100 AcDbHatch\n10 0\n20 0\n30 0\n2 SOLID\n70 1\n71 0\n91 1\n92 2\n72 0\n73 1\n"
       "93 4\n10 0\n20 2\n10 10\n20 2\n10 10\n20 8\n10 0\n20 8\n97 0\n75 0\n76 1\n98 0\n",
       "MPOLY2L\nB\n"},
  };
  for (auto& r : rows) {
    std::string file = render_support::dxfGroups("0 SECTION\n2 HEADER\n9 $ACADVER\n1 " + std::string(r.version) + "\n0 ENDSEC\n" +
                                                 tables + "0 SECTION\n2 ENTITIES\n" + r.entities + "0 ENDSEC\n0 EOF\n");
    spit(dir + "/in.dxf", file);
    spit(dir + "/s.xps", r.session);
    ASSERT_EQ(run("run " + shq(dir + "/s.xps") + " --drawing " + shq(dir + "/in.dxf") + " --out " + shq(dir + "/out.dxf") +
                  " --picture " + shq(dir + "/pics")),
              0)
        << r.name << ": " << slurp(dir + "/run.out");
    ASSERT_EQ(run("render " + shq(dir + "/out.dxf") + " --svg " + shq(dir + "/out.svg")), 0) << slurp(dir + "/run.out");
    std::string pic = slurp(dir + "/pics/in.dxf.svg"), out = slurp(dir + "/out.svg");
    // The changed entity's look in both: its layer group, colour and width.
    auto look = [](const std::string& svg, const std::string& element) {
      size_t at = svg.find(element);
      if (at == std::string::npos) return std::string("(none)");
      size_t g = svg.rfind("data-layer=\"", at) + 12, d = svg.find(" d=\"", at) + 4, e = svg.find('>', at);
      size_t paint = svg.find('"', d) + 1;
      return svg.substr(g, svg.find('"', g) - g) + ":" + svg.substr(paint, e - paint);
    };
    const std::string now = "class=\"now\" data-key=\"#";
    size_t k = pic.find(now);
    ASSERT_NE(k, std::string::npos) << r.name << ": " << pic;
    k += now.size();
    std::string id = pic.substr(k, pic.find_first_of(" \"", k) - k);
    std::string inPicture = look(pic, "class=\"now\" data-key=\"#" + id), inFile = look(out, "data-key=\"#" + id + "\"");
    EXPECT_NE(inFile, "(none)") << r.name << ": " << out;
    EXPECT_EQ(inPicture, inFile) << r.name << "\n" << pic;
  }
}

// FONTARIAL on a DXF text of an SHX style: the picture of the run shows
// it in Arial now, and in its own monospace as it was.
TEST(RenderProgram, PictureOfFontArialShowsArial) {
  const std::string dir = tempDir() + "/fontarial", xphost = DORNA_XPHOST;
  std::system(("mkdir -p " + shq(dir)).c_str());
  spit(dir + "/t.dxf", render_support::dxfGroups(R"(
    0 SECTION
    2 TABLES
    0 TABLE
    2 STYLE
    70 1
    0 STYLE
    2 SIMPLE
    70 0
    40 0
    41 1
    3 txt
    0 ENDTAB
    0 ENDSEC
    0 SECTION
    2 ENTITIES
    0 TEXT
    5 2A
    8 0
    7 SIMPLE
    10 0
    20 0
    40 2
    1 Title
    0 ENDSEC
    0 EOF
  )"));
  spit(dir + "/arial.xps", "FONTARIAL\n");
  ASSERT_EQ(std::system((shq(xphost) + " run " + shq(dir + "/arial.xps") + " --drawing " + shq(dir + "/t.dxf") +
                         " --picture " + shq(dir + "/pics") + " >" + shq(dir + "/run.out") + " 2>&1")
                            .c_str()),
            0)
      << slurp(dir + "/run.out");
  std::string pic = slurp(dir + "/pics/t.dxf.svg");
  auto textOf = [&](const std::string& cls) {
    size_t a = pic.find("<text class=\"" + cls + "\"");
    return a == std::string::npos ? std::string() : pic.substr(a, pic.find('>', a) - a);
  };
  EXPECT_NE(textOf("now").find("font-family=\"&#39;Arial&#39;, sans-serif\""), std::string::npos) << pic;
  EXPECT_NE(textOf("was").find("font-family=\"monospace\""), std::string::npos) << pic;
}

TEST(RenderProgram, PicturesAreBoundedByTheirFile) {
  const std::string dir = tempDir() + "/bounded", xphost = DORNA_XPHOST;
  std::system(("mkdir -p " + shq(dir + "/many")).c_str());
  auto run = [&](const std::string& args) {
    return std::system((shq(xphost) + " " + args + " >" + shq(dir + "/run.out") + " 2>&1").c_str());
  };
  std::string block = "0 BLOCK\n8 0\n2 B\n70 0\n10 0\n20 0\n";
  for (int i = 0; i < 20; i++)
    block += "0 LINE\n8 0\n10 " + std::to_string(i) + "\n20 0\n11 " + std::to_string(i) + "\n21 1\n";
  block += "0 ENDBLK\n8 0\n";
  const std::string array = dxfFile("0 INSERT\n8 0\n2 B\n10 0\n20 0\n70 10000\n71 10\n44 30\n45 2\n", block);
  spit(dir + "/array.dxf", array);
  ASSERT_EQ(run("render " + shq(dir + "/array.dxf") + " --svg " + shq(dir + "/array.svg")), 0) << slurp(dir + "/run.out");
  EXPECT_NE(slurp(dir + "/run.out").find("of 100000 copies is drawn with its first"), std::string::npos)
      << slurp(dir + "/run.out");
  std::string svg = slurp(dir + "/array.svg");
  EXPECT_LT(svg.size(), 8u << 20) << "the picture of a 1.8 KB file";
  EXPECT_NE(svg.find("<desc>the picture leaves out"), std::string::npos);
  Image img;
  EXPECT_TRUE(rasterize(svg, &img));

  spit(dir + "/s.xps", "LAYERS\n");
  for (int i = 0; i < 12; i++) spit(dir + "/many/a" + std::to_string(i) + ".dxf", array);
  ASSERT_EQ(run("run " + shq(dir + "/s.xps") + " --drawing " + shq(dir + "/many") + " --quiet -j 4 --out-dir " +
                shq(dir + "/outs") + " --report " + shq(dir + "/page.html")),
            0)
      << slurp(dir + "/run.out");
  // The session changes nothing: the page lists them, without pictures.
  std::string page = slurp(dir + "/page.html");
  EXPECT_EQ(count(page, "data-pic="), 0u);
  EXPECT_NE(page.find("12 drawings: 0 failed, 0 with warnings, 0 changed, 12 unchanged"), std::string::npos);
  EXPECT_TRUE(utf8(page));
  for (int i = 0; i < 12; i++)
    EXPECT_EQ(slurp(dir + "/outs/a" + std::to_string(i) + ".dxf"), array) << "drawing " << i << " written";

  // A polygon mesh whose size wraps in 32 bits: the drawing is written,
  // the picture too.
  spit(dir + "/mesh.dxf", dxfFile("0 POLYLINE\n8 0\n66 1\n70 16\n71 65536\n72 65536\n0 VERTEX\n8 0\n10 0\n20 0\n70 64\n"
                                  "0 VERTEX\n8 0\n10 1\n20 1\n70 64\n0 SEQEND\n8 0\n"));
  ASSERT_EQ(run("run " + shq(dir + "/s.xps") + " --drawing " + shq(dir + "/mesh.dxf") + " --out " +
                shq(dir + "/mesh-out.dxf") + " --picture " + shq(dir + "/pics") + " --report " + shq(dir + "/mesh.html")),
            0)
      << slurp(dir + "/run.out");
  EXPECT_EQ(slurp(dir + "/mesh-out.dxf"), slurp(dir + "/mesh.dxf"));
  EXPECT_TRUE(rasterize(slurp(dir + "/pics/mesh.dxf.svg"), &img));
}
