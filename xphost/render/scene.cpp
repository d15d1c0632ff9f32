// Extents of scenes, and the scene of what a session changed.
#include "xphost/render/scene.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace xphost::render {

namespace {

// Measures primitives and scenes, picks the part of a scene worth showing, and merges an old and a
// new scene into one picture of changes. Every box here grows through Box::add(), so its handling
// of empty boxes and out-of-range points holds for all of them. extents() of a primitive feeds
// both the whole-scene extents() and view(), from which the SVG writer's fit() takes its scale.
// The writer also draws wide polylines from wideOutline(), so box and drawing share one geometry.
// The functions keep no state between calls.
constexpr double kPi = 3.14159265358979323846;
}  // namespace

void Box::add(Point p) {
  // NaN fails both comparisons in sane(), so it is dropped here along with infinities and far
  // values.
  if (!sane(p)) return;
  if (empty) {
    x0 = x1 = p.x;
    y0 = y1 = p.y;
    empty = false;
    return;
  }
  x0 = std::min(x0, p.x);
  x1 = std::max(x1, p.x);
  y0 = std::min(y0, p.y);
  y1 = std::max(y1, p.y);
}

void Box::add(const Box& b) {
  // An empty box still holds zeros, which would otherwise pull the origin into the result.
  if (b.empty) return;
  add(Point{b.x0, b.y0});
  add(Point{b.x1, b.y1});
}

// Adds a share of the height per character: "Ab 1" at height 10 gives (0.95 + 0.8 + 0.44 + 0.95) *
// 10 = 31.4. A multi-byte UTF-8 character counts once, at its lead byte.
double textWidth(const std::string& line, double height) {
  double w = 0;
  for (char ch : line) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;  // inside a UTF-8 sequence
    w += c == ' ' ? 0.44 : (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? 0.95 : (c >= 'a' && c <= 'z') ? 0.8 : 0.85;
  }
  return w * height;
}

std::vector<std::array<Point, 4>> wideOutline(const Primitive& p) {
  struct Seg {
    Point l0, l1, r0, r1;  // the left and right edges' ends
  };
  std::vector<Seg> segs;
  const std::vector<Point>& pts = p.points;
  size_t n = pts.size();
  if (p.kind != Kind::Polyline || n < 2 || p.widths.size() != n) return {};
  // A closed polyline has one more segment, from the last point back to the first, which uses the
  // last point's widths; an open one ignores them.
  size_t count = p.closed ? n : n - 1;
  for (size_t i = 0; i < count; i++) {
    Point a = pts[i], b = pts[(i + 1) % n];
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    // A segment without length has no direction to take a normal from. Written as !(len > 0) so
    // that NaN is skipped too.
    if (!(len > 0) || !std::isfinite(len)) continue;
    Point nv{-dy / len, dx / len};
    double w0 = p.widths[i].first / 2, w1 = p.widths[i].second / 2;
    if (!std::isfinite(w0) || !std::isfinite(w1)) continue;
    segs.push_back({{a.x + nv.x * w0, a.y + nv.y * w0}, {b.x + nv.x * w1, b.y + nv.y * w1},
                    {a.x - nv.x * w0, a.y - nv.y * w0}, {b.x - nv.x * w1, b.y - nv.y * w1}});
  }
  // Where the edge p0-p1 meets the edge q0-q1 (p1 and q0 at one corner).
  auto mitre = [](Point p0, Point p1, Point q0, Point q1) -> Point {
    double ux = p1.x - p0.x, uy = p1.y - p0.y, vx = q1.x - q0.x, vy = q1.y - q0.y;
    double cr = ux * vy - uy * vx, lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    const Point half{(p1.x + q0.x) / 2, (p1.y + q0.y) / 2};
    // cr is lu * lv times the sine of the turn, so this compares the angle alone, whatever the
    // edge lengths. It also keeps the division by cr below away from zero.
    if (!(lu > 0 && lv > 0) || !(std::fabs(cr) >= std::sin(0.031415) * lu * lv)) return half;
    // For a path (0,0), (10,0), (10,10) of width 2, the left edges are y = 1 and x = 9: cr = 100,
    // t = 90 / 100, and the corner is (9, 1).
    double t = ((q0.x - p0.x) * vy - (q0.y - p0.y) * vx) / cr;
    Point m{p0.x + ux * t, p0.y + uy * t};
    return std::isfinite(m.x) && std::isfinite(m.y) ? m : half;
  };
  size_t k = segs.size();
  std::vector<std::array<Point, 4>> out;
  // Corner order is left start, left end, right end, right start; the joins below rely on these
  // indexes.
  for (const Seg& s : segs) out.push_back({s.l0, s.l1, s.r1, s.r0});
  // A closed outline of several segments also joins its last to its first; an open one leaves both
  // outer ends square.
  size_t joins = k == 0 ? 0 : p.closed && k > 1 ? k : k - 1;
  for (size_t i = 0; i < joins; i++) {
    const Seg &sa = segs[i], &sb = segs[(i + 1) % k];
    out[i][1] = out[(i + 1) % k][0] = mitre(sa.l0, sa.l1, sb.l0, sb.l1);
    out[i][2] = out[(i + 1) % k][3] = mitre(sa.r0, sa.r1, sb.r0, sb.r1);
  }
  return out;
}

Box extents(const Primitive& p) {
  Box b;
  switch (p.kind) {
    case Kind::Polyline:
      for (auto& q : p.points) b.add(q);
      for (auto& quad : wideOutline(p))
        for (auto& q : quad) b.add(q);
      break;
    // An arc takes the box of its whole circle, which may be larger than what is drawn.
    case Kind::Circle:
    case Kind::Arc:
      if (sane(p.radius)) {
        double r = std::fabs(p.radius);
        b.add(Point{p.center.x - r, p.center.y - r});
        b.add(Point{p.center.x + r, p.center.y + r});
      }
      break;
    // A square of the major half axis each way, leaving out ratio and rotation.
    case Kind::Ellipse: {
      double a = std::hypot(p.major.x, p.major.y);
      if (sane(a)) {
        b.add(Point{p.center.x - a, p.center.y - a});
        b.add(Point{p.center.x + a, p.center.y + a});
      }
      break;
    }
    case Kind::Fill:
      for (auto& l : p.loops)
        for (auto& q : l) b.add(q);
      break;
    case Kind::Text: {
      if (!std::isfinite(p.height) || p.text.empty()) break;
      // Lines 5/3 of the height apart.
      size_t lines = 1, a = 0;
      double h = std::fabs(p.height), longest = 0;
      for (;;) {
        // This b is the position of the line break and hides the box b inside the loop. A trailing
        // break counts as one more, empty line.
        size_t b = p.text.find('\n', a);
        longest = std::max(longest, textWidth(p.text.substr(a, b == std::string::npos ? b : b - a), h));
        if (b == std::string::npos) break;
        lines++;
        a = b + 1;
      }
      double w = longest * (p.widthFactor > 0 ? p.widthFactor : 1);
      double tall = h + (lines - 1) * h * 5 / 3;
      double x0 = p.halign == HAlign::Left ? 0 : p.halign == HAlign::Center ? -w / 2 : -w;
      // Here y runs upwards from the alignment point. One baseline line of height 10 spans -3 to
      // 10, the 0.3 leaving room below the baseline.
      double y0 = p.valign == VAlign::Top ? -tall : p.valign == VAlign::Middle ? -tall / 2 : -(double)(lines - 1) * h * 5 / 3 - h * 0.3;
      double rad = p.rotation * kPi / 180, cs = std::cos(rad), sn = std::sin(rad);
      double mx = p.backward ? -1 : 1, my = p.upsideDown ? -1 : 1;
      // Mirroring comes before rotation because it acts along the text's own axes. All four
      // corners are needed, since after turning any of them may be outermost.
      for (auto [x, y] : {std::pair{x0, y0}, {x0 + w, y0}, {x0, y0 + tall + h * 0.3}, {x0 + w, y0 + tall + h * 0.3}}) {
        x *= mx, y *= my;
        b.add(Point{p.center.x + x * cs - y * sn, p.center.y + x * sn + y * cs});
      }
      break;
    }
  }
  // With the centre at x = 1.5e12 and radius 1e12, the corner at 0.5e12 would still pass
  // Box::add(), though the writer does not draw such a shape.
  if (p.kind == Kind::Circle || p.kind == Kind::Arc || p.kind == Kind::Ellipse)
    if (!sane(p.center)) b = Box{};
  return b;
}

Box extents(const Scene& s) {
  Box b;
  for (auto& p : s.items) b.add(extents(p));
  return b;
}

const char* changeKindName(ChangeKind k) {
  switch (k) {
    case ChangeKind::Layer: return "layer";
    case ChangeKind::Width: return "width";
    case ChangeKind::LineStyle: return "line style";
    case ChangeKind::Font: return "font";
    case ChangeKind::Fill: return "fill";
    case ChangeKind::Color: return "colour";
    case ChangeKind::Other: return "other";
    case ChangeKind::Added: return "added";
    case ChangeKind::Erased: return "erased";
  }
  return "other";
}

ChangeKind changeKindOfField(const std::string& field) {
  if (field == "layer") return ChangeKind::Layer;
  if (field == "lwidth") return ChangeKind::Width;
  if (field == "lstyle") return ChangeKind::LineStyle;
  if (field == "font" || field == "stretch") return ChangeKind::Font;
  if (field == "fstyle") return ChangeKind::Fill;
  if (field == "color") return ChangeKind::Color;
  return ChangeKind::Other;
}

// Drops at most one end group per pass, then starts again from axis 0, since each drop changes the
// spans and counts. A group of one needs at least 20 kept primitives to be dropped, so `order`
// never runs empty.
Box view(const Scene& s) {
  std::vector<Box> boxes;
  for (auto& p : s.items)
    if (Box b = extents(p); !b.empty) boxes.push_back(b);
  size_t n = boxes.size();
  std::vector<bool> kept(n, true);
  // Across (axis 0) and up (axis 1) in turn, as long as a few primitives
  // at one end lie far from the rest, they are left out.
  for (bool changed = n >= kViewLeast; changed;) {
    changed = false;
    for (int axis = 0; axis < 2 && !changed; axis++) {
      auto lo = [&](size_t i) { return axis ? boxes[i].y0 : boxes[i].x0; };
      auto hi = [&](size_t i) { return axis ? boxes[i].y1 : boxes[i].x1; };
      std::vector<size_t> order;
      for (size_t i = 0; i < n; i++)
        if (kept[i]) order.push_back(i);
      std::sort(order.begin(), order.end(), [&](size_t i, size_t j) { return lo(i) < lo(j); });
      // Groups of primitives whose spans along the axis overlap: [begin, end) of `order`.
      std::vector<size_t> starts = {0};
      // Sorting is by lower end only, so the reach must be a running maximum: spans 0..10, 1..2
      // and 5..6 are one group.
      double reach = hi(order[0]);
      for (size_t k = 1; k < order.size(); k++) {
        if (lo(order[k]) > reach) starts.push_back(k);
        reach = std::max(reach, hi(order[k]));
      }
      if (starts.size() < 2) continue;
      // An end sentinel, so that group g is always starts[g] to starts[g + 1].
      starts.push_back(order.size());
      auto span = [&](size_t from, size_t to) {  // of groups from..to-1
        double a = lo(order[starts[from]]), b = a;
        for (size_t k = starts[from]; k < starts[to]; k++) b = std::max(b, hi(order[k]));
        return std::pair{a, b};
      };
      size_t groups = starts.size() - 1;
      // With 100 primitives across 0..10 and one at 60, the gap of 50 exceeds 4 * 10 and 1 * 20 <=
      // 101, so it is a stray; at 45 the gap of 35 keeps it.
      auto stray = [&](size_t g, std::pair<double, double> rest) {
        size_t count = starts[g + 1] - starts[g];
        auto [a, b] = span(g, g + 1);
        double gap = a > rest.second ? a - rest.second : rest.first - b;
        return count * kViewFew <= order.size() && gap > kViewReach * std::max(rest.second - rest.first, 0.0) &&
               gap > 0;
      };
      // The value `groups` stands for no group to drop.
      size_t drop = groups;
      if (stray(0, span(1, groups))) drop = 0;
      else if (stray(groups - 1, span(0, groups - 1))) drop = groups - 1;
      if (drop == groups) continue;
      for (size_t k = starts[drop]; k < starts[drop + 1]; k++) kept[order[k]] = false;
      changed = true;
    }
  }
  Box b;
  for (size_t i = 0; i < n; i++)
    if (kept[i]) b.add(boxes[i]);
  return b;
}

// A changed entity ends up twice, with its new look and its old one. Primitives without a key
// can't be matched: those in `after` keep their mark, those in `before` are not copied.
Scene changesScene(const Scene& before, Scene after, const ChangeKeys& keys) {
  auto changedKinds = [&](const std::string& key) {
    auto it = keys.kinds.find(key);
    // A mask of 0 counts as Other too, so a changed primitive always carries some kind.
    return it != keys.kinds.end() && it->second ? it->second : changeBit(ChangeKind::Other);
  };
  for (auto& p : after.items) {
    if (p.key.empty()) continue;
    p.mark = keys.added.count(p.key) ? Mark::Added : keys.changed.count(p.key) ? Mark::Changed : Mark::Unchanged;
    p.changes = p.mark == Mark::Added ? changeBit(ChangeKind::Added) : p.mark == Mark::Changed ? changedKinds(p.key) : 0;
  }
  std::set<std::string> layers(after.layers.begin(), after.layers.end());
  // Layers only the old scene lists go last, so the new drawing order stays as it is.
  for (auto& l : before.layers)
    if (layers.insert(l).second) after.layers.push_back(l);
  for (auto& p : before.items) {
    if (p.key.empty()) continue;
    bool erased = keys.erased.count(p.key), changed = keys.changed.count(p.key);
    if (!erased && !changed) continue;
    after.items.push_back(p);
    after.items.back().mark = erased ? Mark::Erased : Mark::Was;
    after.items.back().changes = erased ? changeBit(ChangeKind::Erased) : changedKinds(p.key);
  }
  return after;
}

}  // namespace xphost::render
