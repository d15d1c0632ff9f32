// The scene of the host's drawing model.
#include "xphost/render/model_scene.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "xphost/model/records.h"

namespace xphost::render {

namespace {

// Turns the host's entities into the primitives of a Scene in one pass. Layer names are gathered
// first; then each entity's bytes are decoded into fields and geometry, and the type picks the
// kind of primitive and which values it takes. Note heights are settled only after the pass,
// because they depend on the extents of everything else drawn. The helper here copies a model loop
// into the renderer's own point type.
std::vector<Point> points(const std::vector<xphost::Point>& loop) {
  std::vector<Point> out;
  out.reserve(loop.size());
  for (auto& p : loop) out.push_back({p.first, p.second});
  return out;
}

}  // namespace

Scene sceneOfDrawing(const Drawing& d, const std::function<bool(int32_t)>& only) {
  Scene s;
  std::map<int32_t, std::string> names;
  int32_t nextNr = 0;
  std::vector<LayerRow> rows;
  d.layerRows(&nextNr, &rows);
  for (auto& r : rows) {
    // The first row of a layer number wins; a later row with the same number adds no second name.
    if (names.emplace(r.nr, r.name).second) s.layers.push_back(r.name);
  }
  std::vector<size_t> notes;  // notes get a height from the drawing's size
  d.forEachEntity([&](const EntityRef& e) {
    if (only && !only(e.id)) return;
    Fields f = decodeFields(e.bytes.data(), e.bytes.size());
    Geometry g = decodeGeometry(e.bytes.data(), e.bytes.size());
    Primitive p;
    auto it = names.find(f.layer);
    p.layer = it != names.end() ? it->second : std::to_string(f.layer);
    // A colour outside 1 to 255, such as 0 or 256, is drawn as index 7.
    p.color = Color::index(f.color >= 1 && f.color <= 255 ? static_cast<int>(f.color) : 7);
    p.widthMm = std::isfinite(f.lwidth) && f.lwidth > 0 ? f.lwidth : 0;
    p.key = "#" + std::to_string(e.id);
    Point at{g.at[0], g.at[1]};
    switch (f.type) {
      case HT_ARC:
      case HT_CIRCLE:
        p.kind = f.type == HT_ARC ? Kind::Arc : Kind::Circle;
        p.center = at;
        p.radius = g.radius;
        p.start = g.start;
        p.end = g.end;
        break;
      case HT_TEXT:
      case HT_NOTE:
        p.kind = Kind::Text;
        p.center = at;
        p.text = g.text;
        p.height = g.height;
        p.widthFactor = f.type == HT_TEXT && std::isfinite(f.stretch) && f.stretch > 0 ? f.stretch : 1;
        if (f.type == HT_TEXT && f.font == 0) p.font = "Arial";  // font 0 of the host's table
        // Taken before the push_back below, so the size is the index this note will have.
        if (f.type == HT_NOTE) notes.push_back(s.items.size());
        break;
      case HT_MPOLY:
        p.kind = Kind::Fill;
        for (auto& l : g.loops) p.loops.push_back(points(l));
        p.pattern = true;
        break;
      default:  // lines, polylines and types this host does not name: their points
        p.kind = Kind::Polyline;
        for (auto& l : g.loops) {
          auto pts = points(l);
          p.points.insert(p.points.end(), pts.begin(), pts.end());
        }
        break;
    }
    s.items.push_back(std::move(p));
  });
  if (!notes.empty()) {
    std::vector<bool> note(s.items.size(), false);
    for (size_t i : notes) note[i] = true;
    Box b;
    for (size_t i = 0; i < s.items.size(); i++)
      if (!note[i]) b.add(extents(s.items[i]));
    // Extents of 200 by 100 give notes a height of 200 / 50 = 4. A drawing of notes alone counts
    // as size 1 and gives 0.02; extents of no size give 1.
    double size = b.empty ? 1 : std::max(b.x1 - b.x0, b.y1 - b.y0);
    for (size_t i : notes) s.items[i].height = size > 0 ? size / 50 : 1;
  }
  return s;
}

}  // namespace xphost::render
