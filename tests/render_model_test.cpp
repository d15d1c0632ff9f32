// The scene of the host's drawing model, and the picture of a session's
// changes made from it.
#include <gtest/gtest.h>

#include "tests/support.h"
#include "xphost/render/model_scene.h"
#include "xphost/render/picture.h"

using namespace xphost::render;

// Loads one small drawing into a host and checks the scene built from its model, row by row, then
// the SVG picture of what a script changed in it. The picture needs its calls in order:
// sceneBefore runs ahead of the script, because changesSvg draws from that earlier scene and the
// drawing as it stands afterwards, while the host's events supply the kind of each change. The
// last test covers picture file names and needs no host.
TEST(RenderModel, EachEntityOfTheSmallDrawing) {
  xphost::Host host;
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  Scene s = sceneOfDrawing(host.drawing());
  EXPECT_EQ(s.layers, (std::vector<std::string>{"MERGE", "TEXTS", "STANDARD", "WALLS"}));
  struct Row {
    std::string key;
    Kind kind;
    std::string layer;
    int aci;
    double widthMm;
  } rows[] = {
      {"#1", Kind::Polyline, "WALLS", 1, 0.25}, {"#2", Kind::Polyline, "WALLS", 2, 0.5},
      {"#3", Kind::Text, "TEXTS", 1, 0},        {"#4", Kind::Text, "TEXTS", 7, 0},
      {"#5", Kind::Text, "STANDARD", 4, 0},     {"#6", Kind::Fill, "STANDARD", 2, 0.25},
  };
  // Stops the test on a different count, since the loop below indexes both lists with the same i.
  ASSERT_EQ(s.items.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); i++) {
    const Primitive& p = s.items[i];
    const Row& r = rows[i];
    EXPECT_EQ(p.key, r.key) << i;
    EXPECT_EQ(int(p.kind), int(r.kind)) << r.key;
    EXPECT_EQ(p.layer, r.layer) << r.key;
    EXPECT_TRUE(p.color == Color::index(r.aci)) << r.key << ": colour " << int(p.color.aci);
    EXPECT_FLOAT_EQ(float(p.widthMm), float(r.widthMm)) << r.key;
  }
  EXPECT_EQ(s.items[1].points.size(), 3u);
  EXPECT_EQ(s.items[2].text, "Kitchen");
  EXPECT_DOUBLE_EQ(s.items[2].height, 2.5);
  EXPECT_DOUBLE_EQ(s.items[2].widthFactor, 1.5);
  EXPECT_EQ(s.items[4].text, "check the door");
  EXPECT_GT(s.items[4].height, 0) << "a note gets a height from the drawing's size";
  EXPECT_EQ(s.items[5].loops.size(), 2u);
}

// A session's changes, marked by the ids the model reports.
TEST(RenderModel, ChangesPictureOfASession) {
  xphost::Host host;
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  Before before = sceneBefore(host.drawing());
  EXPECT_FALSE(before.dxf);
  ASSERT_TRUE(support::LoadPlugin(host));
  std::string err;
  // Line widths of colour 1 (#1, #3) to 0.7.
  ASSERT_TRUE(host.runScript("C2LW\n1\n0.7\n", &err)) << err;
  // What changed, from the session's change events: a width.
  ChangeKindsById kinds;
  for (const xphost::Event& e : host.events()) addChangeKinds(e, &kinds);
  std::string svg = changesSvg(before, host.drawing(), {}, &kinds);
  // Cuts out the opening tag that holds the key: back to its '<', then forward to just before the
  // next '>'. An absent key gives an empty string, which passes the opacity check of #1 and #3 but
  // fails their data-change check.
  auto element = [&](const std::string& key) {
    size_t at = svg.find("data-key=\"" + key + "\"");
    if (at == std::string::npos) return std::string();
    size_t a = svg.rfind('<', at);
    return svg.substr(a, svg.find('>', a) - a);
  };
  for (auto k : {"#1", "#3"}) EXPECT_EQ(element(k).find("opacity"), std::string::npos) << k << ": " << element(k);
  for (auto k : {"#2", "#4", "#5", "#6"}) EXPECT_NE(element(k).find("opacity"), std::string::npos) << k << " is not dimmed";
  // Widths are drawn at 3 pixels a millimetre, so 0.7 mm becomes 2.1.
  EXPECT_NE(element("#1").find("stroke-width=\"2.1\""), std::string::npos) << "#1 in its new width: " << element("#1");
  for (auto k : {"#1", "#3"}) EXPECT_NE(element(k).find("data-change=\"width\""), std::string::npos) << k << ": " << element(k);
  // Without a legend, find gives npos and substr throws, which fails the test.
  std::string legend = svg.substr(svg.find("<g class=\"legend\""));
  EXPECT_NE(legend.find("data-kind=\"width\""), std::string::npos) << legend;
  EXPECT_EQ(legend.find("data-kind=\"other\""), std::string::npos) << legend;
  // Without the events, a change of some other kind.
  EXPECT_NE(changesSvg(before, host.drawing()).find("data-kind=\"other\""), std::string::npos);
}

TEST(RenderModel, PicturePaths) {
  // Just the last part of the path is kept, with its extension, and an empty folder becomes '.'.
  EXPECT_EQ(picturePath("pics", "plans/a.dxf"), "pics/a.dxf.svg");
  EXPECT_EQ(picturePath("pics", "a.json"), "pics/a.json.svg");
  EXPECT_EQ(picturePath("", "a"), "./a.svg");
}
