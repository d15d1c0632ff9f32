// The scene of a DXF document.
#include "xphost/render/dxf_scene.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

#include "xphost/base/text.h"

namespace xphost::render {

namespace {

using dxf::Doc;
using dxf::Range;
using dxf::Record;

constexpr double kPi = 3.14159265358979323846;
const double kStep = kPi / 36;  // arcs as polylines: 5 degrees a segment

struct Vec3 {
  double x = 0, y = 0, z = 0;
};
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 unit(Vec3 v) {
  double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0 && std::isfinite(l) ? Vec3{v.x / l, v.y / l, v.z / l} : Vec3{0, 0, 1};
}

// A plane affine map: (x, y) -> (a x + c y + e, b x + d y + f).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Point operator()(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  Point vec(Point v) const { return {a * v.x + c * v.y, b * v.x + d * v.y}; }
  // this after o: p -> this(o(p)).
  Affine operator*(const Affine& o) const {
    return {a * o.a + c * o.b, b * o.a + d * o.b, a * o.c + c * o.d, b * o.c + d * o.d, a * o.e + c * o.f + e,
            b * o.e + d * o.f + f};
  }
  double det() const { return a * d - b * c; }
  double scale() const { return std::sqrt(std::fabs(det())); }
  // A rotation and uniform scale, perhaps mirrored: circles stay circles.
  bool similar() const {
    double s = std::max({std::fabs(a), std::fabs(b), std::fabs(c), std::fabs(d)});
    double eps = 1e-9 * (s > 0 ? s : 1);
    return (std::fabs(a - d) < eps && std::fabs(b + c) < eps) || (std::fabs(a + d) < eps && std::fabs(b - c) < eps);
  }
  bool mirrored() const { return det() < 0; }
  static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine rotate(double rad) { return {std::cos(rad), std::sin(rad), -std::sin(rad), std::cos(rad), 0, 0}; }
  static Affine scaling(double x, double y) { return {x, 0, 0, y, 0, 0}; }
};

// The map from an entity's object coordinate system (extrusion `n`,
// elevation `z`) to the world's x and y, by the arbitrary axis rule.
Affine ocs(Vec3 n, double z) {
  n = unit(n);
  if (std::fabs(n.x) < 1e-12 && std::fabs(n.y) < 1e-12 && n.z > 0) return Affine{};
  Vec3 ax = std::fabs(n.x) < 1.0 / 64 && std::fabs(n.y) < 1.0 / 64 ? cross({0, 1, 0}, n) : cross({0, 0, 1}, n);
  ax = unit(ax);
  Vec3 ay = unit(cross(n, ax));
  return {ax.x, ax.y, ay.x, ay.y, z * n.x, z * n.y};
}

int hexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// \U+XXXX at `i` (any case of the U): the code point and the length.
bool unicodeEscape(const std::string& s, size_t i, uint32_t* cp) {
  if (i + 7 > s.size() || s[i] != '\\' || (s[i + 1] != 'U' && s[i + 1] != 'u') || s[i + 2] != '+') return false;
  uint32_t v = 0;
  for (size_t k = 3; k < 7; k++) {
    int h = hexDigit(s[i + k]);
    if (h < 0) return false;
    v = v << 4 | static_cast<uint32_t>(h);
  }
  *cp = v;
  return true;
}

// %%c, %%d, %%p, %%%, %%nnn; %%u and %%o (underline, overline) dropped.
bool percentCode(const std::string& s, size_t* i, std::string& o) {
  if (*i + 2 >= s.size() || s[*i] != '%' || s[*i + 1] != '%') return false;
  char ch = s[*i + 2];
  switch (ch) {
    case 'c': case 'C': appendUtf8(o, 0x2300); break;
    case 'd': case 'D': appendUtf8(o, 0xB0); break;
    case 'p': case 'P': appendUtf8(o, 0xB1); break;
    case '%': o += '%'; break;
    case 'u': case 'U': case 'o': case 'O': case 'k': case 'K': break;
    default:
      if (ch >= '0' && ch <= '9') {
        size_t k = *i + 2;
        uint32_t v = 0;
        while (k < s.size() && k < *i + 5 && s[k] >= '0' && s[k] <= '9') v = v * 10 + (s[k++] - '0');
        if (v > 0) appendUtf8(o, v);
        *i = k;
        return true;
      }
      return false;
  }
  *i += 3;
  return true;
}

}  // namespace

std::string dxfText(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    if (unicodeEscape(s, i, &cp)) {
      appendUtf8(o, cp);
      i += 7;
    } else if (!percentCode(s, &i, o)) {
      o += s[i++];
    }
  }
  return o;
}

std::string dxfMText(const std::string& s) {
  std::string o;
  size_t i = 0, n = s.size();
  auto skipTo = [&](char end) {
    while (i < n && s[i] != end) i++;
    if (i < n) i++;
  };
  while (i < n) {
    char ch = s[i];
    uint32_t cp;
    if (unicodeEscape(s, i, &cp)) {
      appendUtf8(o, cp);
      i += 7;
      continue;
    }
    if (ch == '{' || ch == '}') {
      i++;
      continue;
    }
    if (ch == '^' && i + 1 < n) {  // caret codes: ^I tab, ^J line break, ^M
      char c2 = s[i + 1];
      o += c2 == 'J' ? '\n' : c2 == 'I' ? ' ' : c2 == ' ' ? '^' : '\0';
      if (o.back() == '\0') o.pop_back();
      i += 2;
      continue;
    }
    if (percentCode(s, &i, o)) continue;
    if (ch != '\\' || i + 1 >= n) {
      o += ch;
      i++;
      continue;
    }
    char c = s[i + 1];
    i += 2;
    switch (c) {
      case 'P': case 'N': case 'X': o += '\n'; break;
      case '~': o += ' '; break;
      case '\\': case '{': case '}': o += c; break;
      case 'A': case 'C': case 'c': case 'f': case 'F': case 'H': case 'h': case 'Q': case 'q':
      case 'T': case 't': case 'W': case 'w': case 'p': case 'M': case 'm':
        skipTo(';');
        break;
      case 'S': {  // stacked: a^b, a/b, a#b
        size_t a = i;
        skipTo(';');
        std::string part = s.substr(a, i - a - (i <= n && i > a && s[i - 1] == ';' ? 1 : 0));
        for (char& p : part)
          if (p == '^' || p == '#') p = '/';
        o += part;
        break;
      }
      case 'L': case 'l': case 'O': case 'o': case 'K': case 'k': break;
      default: o += c; break;
    }
  }
  return o;
}

namespace {

struct LayerInfo {
  int color = 7;
  bool trueColor = false;
  uint32_t rgb = 0;
  int lw = -3;
  bool hidden = false;  // off or frozen
};

// What an INSERT hands its block's entities: its layer, colour and line
// weight for their BYLAYER (on layer 0), BYBLOCK values.
struct Context {
  Affine t;
  std::string layer = "0";
  Color color = Color::index(7);
  double widthMm = -1;  // -1: the default
  int depth = 0;
};

// An entity's own groups, read once.
struct Groups {
  const Doc& doc;
  Range r;
  // Whether group g is inside the record's XDATA or a 102 {...} list.
  template <class F>
  void each(F f) const {
    bool inList = false;
    for (uint32_t g = r.first + 1; g < r.end; g++) {
      int code = doc.code(g);
      if (code == 1001) break;
      if (code == 102) {
        std::string_view v = doc.trimmed(g);
        inList = !v.empty() && v[0] == '{';
        continue;
      }
      if (inList) continue;
      f(code, g);
    }
  }
};

class Builder {
 public:
  Builder(const Doc& doc, const DxfSceneOptions& opt, std::vector<std::string>* notes)
      : doc_(doc), opt_(opt), notes_(notes) {}

  Scene run() {
    readHeader();
    readLayers();
    readBlocks();
    const auto& ents = doc_.entities();
    for (uint32_t i = 0; i < ents.size();) {
      uint32_t span = std::max<uint32_t>(1, doc_.span(ents, i));
      key_ = keyOf(i);
      Context top;
      entity(ents, i, span, top);
      i += span;
      if (full_) break;
    }
    return std::move(scene_);
  }

 private:
  void note(const std::string& s) {
    if (notes_ && std::find(notes_->begin(), notes_->end(), s) == notes_->end()) notes_->push_back(s);
  }

  std::string keyOf(uint32_t i) {
    if (!opt_.ids.empty()) return i < opt_.ids.size() && opt_.ids[i] ? "#" + std::to_string(opt_.ids[i]) : "";
    const Record& r = doc_.entities()[i];
    return r.handle != dxf::NONE ? std::string(doc_.trimmed(r.handle)) : "";
  }

  double real(uint32_t g) const {
    double v = 0;
    return doc_.real(g, &v) && std::isfinite(v) ? v : 0;
  }
  int64_t integer(uint32_t g) const {
    int64_t v = 0;
    return doc_.integer(g, &v) ? v : 0;
  }
  std::string str(uint32_t g) const { return doc_.decodeName(doc_.trimmed(g)); }

  void readHeader() {
    uint32_t g = doc_.headerValue("$LWDEFAULT");
    if (g != dxf::NONE) {
      int64_t v = integer(g);
      if (v >= 0) lwDefault_ = v / 100.0;
    }
  }

  void readLayers() {
    const dxf::Table* t = doc_.table("LAYER");
    if (!t) return;
    for (const Record& r : t->entries) {
      if (asciiUpper(doc_.type(r)) != "LAYER") continue;
      std::string name;
      LayerInfo li;
      int flags = 0;
      Groups{doc_, r.groups}.each([&](int code, uint32_t g) {
        switch (code) {
          case 2: name = str(g); break;
          case 62: {
            int64_t c = integer(g);
            if (c < 0) li.hidden = true;
            li.color = static_cast<int>(std::llabs(c));
            break;
          }
          case 420: li.trueColor = true, li.rgb = static_cast<uint32_t>(integer(g)) & 0xFFFFFF; break;
          case 70: flags = static_cast<int>(integer(g)); break;
          case 370: li.lw = static_cast<int>(integer(g)); break;
        }
      });
      if (flags & 1) li.hidden = true;
      std::string key = asciiUpper(name);
      if (!layers_.count(key)) {
        layers_[key] = li;
        scene_.layers.push_back(name);
      }
    }
  }

  void readBlocks() {
    const auto& bs = doc_.blocks();
    for (size_t i = 0; i < bs.size(); i++) {
      uint32_t g = doc_.findInRecord(bs[i].begin, 2);
      if (g != dxf::NONE) blocks_.emplace(asciiUpper(str(g)), i);
    }
  }

  // The layer an entity is drawn on: layer 0 inside a block is the
  // INSERT's.
  std::string effectiveLayer(const std::string& layer, const Context& cx) const {
    return layer == "0" && cx.depth > 0 ? cx.layer : layer;
  }
  const LayerInfo& layerInfo(const std::string& name) const {
    static const LayerInfo none;
    auto it = layers_.find(asciiUpper(name));
    return it == layers_.end() ? none : it->second;
  }

  // --- the common groups -------------------------------------------------
  struct Common {
    std::string layer = "0";
    int color = 256;
    bool trueColor = false;
    uint32_t rgb = 0;
    int lw = -1;
    bool invisible = false, paper = false;
    Vec3 n{0, 0, 1};
  };
  Common common(Range r) const {
    Common c;
    Groups{doc_, r}.each([&](int code, uint32_t g) {
      switch (code) {
        case 8: c.layer = str(g); break;
        case 62: c.color = static_cast<int>(integer(g)); break;
        case 420: c.trueColor = true, c.rgb = static_cast<uint32_t>(integer(g)) & 0xFFFFFF; break;
        case 370: c.lw = static_cast<int>(integer(g)); break;
        case 60: c.invisible = integer(g) != 0; break;
        case 67: c.paper = integer(g) != 0; break;
        case 210: c.n.x = real(g); break;
        case 220: c.n.y = real(g); break;
        case 230: c.n.z = real(g); break;
      }
    });
    if (c.layer.empty()) c.layer = "0";
    return c;
  }

  // The look of an entity: layer, colour, width; false when it is hidden.
  bool look(const Common& c, const Context& cx, Primitive* p) const {
    if (c.invisible || (cx.depth == 0 && c.paper)) return false;
    p->layer = effectiveLayer(c.layer, cx);
    const LayerInfo& li = layerInfo(p->layer);
    if (li.hidden) return false;
    if (c.trueColor)
      p->color = Color::trueColor(c.rgb);
    else if (c.color == 0)
      p->color = cx.color;
    else if (c.color == 256 || c.color < 0 || c.color > 256)
      p->color = li.trueColor ? Color::trueColor(li.rgb) : Color::index(li.color >= 1 && li.color <= 255 ? li.color : 7);
    else
      p->color = Color::index(c.color);
    int lw = c.lw;
    if (lw == -1) lw = li.lw;
    double mm = lw == -2 ? cx.widthMm : lw >= 0 ? lw / 100.0 : -1;
    p->widthMm = mm >= 0 ? mm : lwDefault_;
    p->key = key_;
    return true;
  }

  // --- output, through the context's map ---------------------------------
  bool room() {
    if (scene_.items.size() < opt_.maxItems) return true;
    if (!full_) note("the picture stops at " + std::to_string(opt_.maxItems) + " primitives");
    full_ = true;
    return false;
  }

  void polyline(Primitive p, const Affine& t, std::vector<Point> pts, bool closed,
                std::vector<std::pair<double, double>> widths = {}) {
    if (pts.empty() || !room()) return;
    p.kind = Kind::Polyline;
    for (auto& q : pts) q = t(q);
    p.points = std::move(pts);
    p.closed = closed;
    double s = t.scale();
    bool any = false;
    for (auto& w : widths) {
      w.first *= s, w.second *= s;
      if (w.first != 0 || w.second != 0) any = true;
    }
    if (any && widths.size() == p.points.size()) p.widths = std::move(widths);
    scene_.items.push_back(std::move(p));
  }

  // Points of an elliptical arc C + u cos a + v sin a, a from a0 to a1.
  static std::vector<Point> arcPoints(Point c, Point u, Point v, double a0, double a1) {
    double sweep = a1 - a0;
    int n = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) / kStep)), 2, 720);
    std::vector<Point> pts;
    for (int k = 0; k <= n; k++) {
      double a = a0 + sweep * k / n;
      pts.push_back({c.x + u.x * std::cos(a) + v.x * std::sin(a), c.y + u.y * std::cos(a) + v.y * std::sin(a)});
    }
    return pts;
  }

  // A circle or an arc (degrees, counter-clockwise) in the entity's plane.
  void arc(Primitive p, const Affine& t, Point c, double r, double start, double end, bool whole) {
    if (!room() || !std::isfinite(r)) return;
    r = std::fabs(r);
    if (t.similar()) {
      p.center = t(c);
      p.radius = r * t.scale();
      double rot = std::atan2(t.b, t.a) * 180 / kPi;
      if (whole) {
        p.kind = Kind::Circle;
      } else {
        p.kind = Kind::Arc;
        if (t.mirrored()) {
          // Mirrored: the arc runs the other way.
          double s = start;
          start = rot - end;
          end = rot - s;
          // rot here is that of the mirrored x axis.
        } else {
          start += rot;
          end += rot;
        }
        p.start = start;
        p.end = end;
      }
      scene_.items.push_back(std::move(p));
      return;
    }
    double a0 = start * kPi / 180, a1 = end * kPi / 180;
    if (whole) a0 = 0, a1 = 2 * kPi;
    while (a1 <= a0) a1 += 2 * kPi;
    polyline(std::move(p), t, arcPoints(c, {r, 0}, {0, r}, a0, a1), whole);
  }

  // An ellipse: centre, major axis and minor axis vectors, parameters.
  void ellipse(Primitive p, const Affine& t, Point c, Point major, Point minor, double ratio, double s, double e) {
    if (!room()) return;
    bool whole = std::fabs(e - s) >= 2 * kPi - 1e-9 || (s == 0 && e == 0);
    if (whole) s = 0, e = 2 * kPi;
    while (e <= s) e += 2 * kPi;
    // In the plane the minor axis is the major one turned left (else the
    // ellipse is mirrored and runs the other way).
    bool left = major.x * minor.y - major.y * minor.x >= 0;
    if (t.similar()) {
      p.kind = Kind::Ellipse;
      p.center = t(c);
      p.major = t.vec(major);
      p.ratio = ratio;
      bool flip = left == t.mirrored();
      p.start = flip ? -e : s;
      p.end = flip ? -s : e;
      scene_.items.push_back(std::move(p));
      return;
    }
    polyline(std::move(p), t, arcPoints(c, major, minor, s, e), whole);
  }

  void fill(Primitive p, const Affine& t, std::vector<std::vector<Point>> loops, bool pattern) {
    if (loops.empty() || !room()) return;
    p.kind = Kind::Fill;
    for (auto& l : loops)
      for (auto& q : l) q = t(q);
    p.loops = std::move(loops);
    p.pattern = pattern;
    scene_.items.push_back(std::move(p));
  }

  void text(Primitive p, const Affine& t, Point at, double height, double rotDeg, double wf, std::string s) {
    if (s.empty() || !room()) return;
    double rad = rotDeg * kPi / 180;
    Point dir = t.vec({std::cos(rad), std::sin(rad)}), up = t.vec({-std::sin(rad), std::cos(rad)});
    double ld = std::hypot(dir.x, dir.y), lu = std::hypot(up.x, up.y);
    p.kind = Kind::Text;
    p.center = t(at);
    p.height = std::fabs(height) * (lu > 0 ? lu : 1);
    p.rotation = std::atan2(dir.y, dir.x) * 180 / kPi;
    p.widthFactor = (wf > 0 ? wf : 1) * (lu > 0 && ld > 0 ? ld / lu : 1);
    p.text = std::move(s);
    scene_.items.push_back(std::move(p));
  }

  // --- entities ----------------------------------------------------------
  // Draws entity `i` of `list` (with `span` records) in context `cx`.
  // Counts entities and block copies drawn; false once there were too many.
  bool visit() {
    if (++visits_ > opt_.maxItems * 4) {
      if (!full_) note("the picture stops after " + std::to_string(opt_.maxItems * 4) + " entities and block copies");
      full_ = true;
    }
    return !full_;
  }

  void entity(const std::vector<Record>& list, uint32_t i, uint32_t span, const Context& cx) {
    if (!visit()) return;
    const Record& r = list[i];
    std::string type = asciiUpper(doc_.type(r));
    Common c = common(r.groups);
    Primitive p;
    if (type == "INSERT") return insert(list, i, span, c, cx);
    if (type == "DIMENSION") return dimension(r, c, cx);
    if (!look(c, cx, &p)) return;
    Affine plane = cx.t * ocs(c.n, 0);
    if (type == "LINE") return line(r, p, cx);
    if (type == "POINT") return point(r, p, cx);
    if (type == "LWPOLYLINE") return lwpolyline(r, p, cx, c);
    if (type == "POLYLINE") return polyline2(list, i, span, p, cx, c);
    if (type == "CIRCLE" || type == "ARC") return circleOrArc(r, p, plane, c, type == "CIRCLE");
    if (type == "ELLIPSE") return ellipseEntity(r, p, cx, c);
    if (type == "SPLINE") return spline(r, p, cx);
    if (type == "TEXT" || type == "ATTRIB" || type == "ATTDEF") return textEntity(r, p, cx, c, type);
    if (type == "MTEXT") return mtext(r, p, cx);
    if (type == "HATCH" || type == "MPOLYGON") return hatch(r, p, cx, c);
    if (type == "SOLID" || type == "TRACE") return solid(r, p, plane, true);
    if (type == "3DFACE") return solid(r, p, cx.t, false);
    if (type == "LEADER") return leader(r, p, cx);
  }

  // The points of groups 10+k/20+k, in order.
  std::vector<Point> points(Range r, int xcode) const {
    std::vector<Point> pts;
    Groups{doc_, r}.each([&](int code, uint32_t g) {
      if (code == xcode) pts.push_back({real(g), 0});
      if (code == xcode + 10 && !pts.empty()) pts.back().y = real(g);
    });
    return pts;
  }

  Point pointOf(Range r, int xcode) const {
    Point p;
    Groups{doc_, r}.each([&](int code, uint32_t g) {
      if (code == xcode) p.x = real(g);
      if (code == xcode + 10) p.y = real(g);
    });
    return p;
  }

  void line(const Record& r, Primitive p, const Context& cx) {
    polyline(std::move(p), cx.t, {pointOf(r.groups, 10), pointOf(r.groups, 11)}, false);
  }

  void point(const Record& r, Primitive p, const Context& cx) {
    polyline(std::move(p), cx.t, {pointOf(r.groups, 10)}, false);
  }

  void leader(const Record& r, Primitive p, const Context& cx) {
    polyline(std::move(p), cx.t, points(r.groups, 10), false);
  }

  struct Vertex {
    Point p;
    double w0 = 0, w1 = 0, bulge = 0;
  };

  // Vertices with bulges as points, with the widths of their segments.
  void bulged(Primitive p, const Affine& t, const std::vector<Vertex>& vs, bool closed) {
    if (vs.empty()) return;
    std::vector<Point> pts;
    std::vector<std::pair<double, double>> widths;
    size_t n = vs.size(), segs = closed ? n : n - 1;
    for (size_t i = 0; i < n; i++) {
      const Vertex& a = vs[i];
      if (i >= segs) {
        pts.push_back(a.p);
        widths.push_back({a.w0, a.w1});
        break;
      }
      const Vertex& b = vs[(i + 1) % n];
      double bl = a.bulge;
      if (std::fabs(bl) < 1e-9 || !std::isfinite(bl)) {
        pts.push_back(a.p);
        widths.push_back({a.w0, a.w1});
        continue;
      }
      double theta = 4 * std::atan(bl);
      double dx = b.p.x - a.p.x, dy = b.p.y - a.p.y, chord = std::hypot(dx, dy);
      if (chord == 0) {
        pts.push_back(a.p);
        widths.push_back({a.w0, a.w1});
        continue;
      }
      double rad = chord / (2 * std::sin(std::fabs(theta) / 2));
      double h = rad * std::cos(std::fabs(theta) / 2);  // centre from the chord's middle
      double side = bl > 0 ? 1 : -1;
      Point mid{(a.p.x + b.p.x) / 2, (a.p.y + b.p.y) / 2};
      Point c{mid.x - side * dy / chord * h, mid.y + side * dx / chord * h};
      double a0 = std::atan2(a.p.y - c.y, a.p.x - c.x);
      int k = std::clamp(static_cast<int>(std::ceil(std::fabs(theta) / kStep)), 2, 360);
      for (int j = 0; j < k; j++) {
        double ang = a0 + theta * j / k;
        pts.push_back({c.x + rad * std::cos(ang), c.y + rad * std::sin(ang)});
        double w0 = a.w0 + (a.w1 - a.w0) * j / k, w1 = a.w0 + (a.w1 - a.w0) * (j + 1) / k;
        widths.push_back({w0, w1});
      }
    }
    polyline(std::move(p), t, std::move(pts), closed, std::move(widths));
  }

  void lwpolyline(const Record& r, Primitive p, const Context& cx, const Common& c) {
    std::vector<Vertex> vs;
    double constant = 0, elevation = 0;
    int flags = 0;
    bool haveConstant = false;
    Groups{doc_, r.groups}.each([&](int code, uint32_t g) {
      switch (code) {
        case 10: vs.push_back({{real(g), 0}}); break;
        case 20: if (!vs.empty()) vs.back().p.y = real(g); break;
        case 40: if (!vs.empty()) vs.back().w0 = real(g); break;
        case 41: if (!vs.empty()) vs.back().w1 = real(g); break;
        case 42: if (!vs.empty()) vs.back().bulge = real(g); break;
        case 43: constant = real(g), haveConstant = true; break;
        case 38: elevation = real(g); break;
        case 70: flags = static_cast<int>(integer(g)); break;
      }
    });
    if (haveConstant)
      for (auto& v : vs)
        if (v.w0 == 0 && v.w1 == 0) v.w0 = v.w1 = constant;
    bulged(std::move(p), cx.t * ocs(c.n, elevation), vs, flags & 1);
  }

  // POLYLINE with its VERTEX records: 2D and 3D polylines, polyface meshes
  // (their faces' edges) and polygon meshes (their rows and columns).
  void polyline2(const std::vector<Record>& list, uint32_t i, uint32_t span, Primitive p, const Context& cx,
                 const Common& c) {
    const Record& r = list[i];
    int flags = 0, m = 0, n = 0;
    double w0 = 0, w1 = 0, elevation = 0;
    Groups{doc_, r.groups}.each([&](int code, uint32_t g) {
      switch (code) {
        case 70: flags = static_cast<int>(integer(g)); break;
        case 40: w0 = real(g); break;
        case 41: w1 = real(g); break;
        case 30: elevation = real(g); break;
        case 71: m = static_cast<int>(integer(g)); break;
        case 72: n = static_cast<int>(integer(g)); break;
      }
    });
    struct V {
      Vertex v;
      int flags = 0;
      int face[4] = {0, 0, 0, 0};
    };
    std::vector<V> vs;
    for (uint32_t k = i + 1; k < i + span && k < list.size(); k++) {
      if (asciiUpper(doc_.type(list[k])) != "VERTEX") continue;
      V v;
      v.v.w0 = w0, v.v.w1 = w1;
      Groups{doc_, list[k].groups}.each([&](int code, uint32_t g) {
        switch (code) {
          case 10: v.v.p.x = real(g); break;
          case 20: v.v.p.y = real(g); break;
          case 40: v.v.w0 = real(g); break;
          case 41: v.v.w1 = real(g); break;
          case 42: v.v.bulge = real(g); break;
          case 70: v.flags = static_cast<int>(integer(g)); break;
          case 71: case 72: case 73: case 74: v.face[code - 71] = static_cast<int>(integer(g)); break;
        }
      });
      vs.push_back(v);
    }
    if (flags & 64) {  // polyface mesh
      std::vector<Point> verts;
      for (auto& v : vs)
        if ((v.flags & 128) && (v.flags & 64)) verts.push_back(v.v.p);
      for (auto& v : vs) {
        if (!(v.flags & 128) || (v.flags & 64)) continue;
        std::vector<Point> face;
        for (int f : v.face) {
          int idx = std::abs(f);
          if (idx >= 1 && static_cast<size_t>(idx) <= verts.size()) face.push_back(verts[idx - 1]);
        }
        if (face.size() >= 2) polyline(p, cx.t, face, true);
        if (full_) return;
      }
      return;
    }
    if (flags & 16) {  // polygon mesh: m rows of n vertices
      if (m <= 0 || n <= 0 || static_cast<size_t>(m) * n > vs.size()) return;
      for (int a = 0; a < m && !full_; a++) {
        std::vector<Point> row;
        for (int b = 0; b < n; b++) row.push_back(vs[a * n + b].v.p);
        polyline(p, cx.t, row, flags & 32);
      }
      for (int b = 0; b < n && !full_; b++) {
        std::vector<Point> col;
        for (int a = 0; a < m; a++) col.push_back(vs[a * n + b].v.p);
        polyline(p, cx.t, col, flags & 1);
      }
      return;
    }
    std::vector<Vertex> pts;
    for (auto& v : vs)
      if (!(v.flags & 16)) pts.push_back(v.v);  // not a spline frame's control point
    if (flags & 8) {  // 3D polyline: world coordinates
      std::vector<Point> q;
      for (auto& v : pts) q.push_back(v.p);
      return polyline(std::move(p), cx.t, q, flags & 1);
    }
    bulged(std::move(p), cx.t * ocs(c.n, elevation), pts, flags & 1);
  }

  void circleOrArc(const Record& r, Primitive p, const Affine& plane, const Common&, bool whole) {
    double rad = 0, s = 0, e = 360;
    Groups{doc_, r.groups}.each([&](int code, uint32_t g) {
      if (code == 40) rad = real(g);
      if (code == 50) s = real(g);
      if (code == 51) e = real(g);
    });
    arc(std::move(p), plane, pointOf(r.groups, 10), rad, s, e, whole);
  }

  void ellipseEntity(const Record& r, Primitive p, const Context& cx, const Common& c) {
    double ratio = 1, s = 0, e = 2 * kPi;
    Vec3 m;
    Groups{doc_, r.groups}.each([&](int code, uint32_t g) {
      switch (code) {
        case 11: m.x = real(g); break;
        case 21: m.y = real(g); break;
        case 31: m.z = real(g); break;
        case 40: ratio = real(g); break;
        case 41: s = real(g); break;
        case 42: e = real(g); break;
      }
    });
    Vec3 minor3 = cross(unit(c.n), m);
    Point major{m.x, m.y}, minor{minor3.x * ratio, minor3.y * ratio};
    ellipse(std::move(p), cx.t, pointOf(r.groups, 10), major, minor, ratio, s, e);
  }

  void spline(const Record& r, Primitive p, const Context& cx) {
    int flags = 0, degree = 3;
    std::vector<double> knots, weights;
    std::vector<Point> ctrl, fit;
    Groups{doc_, r.groups}.each([&](int code, uint32_t g) {
      switch (code) {
        case 70: flags = static_cast<int>(integer(g)); break;
        case 71: degree = static_cast<int>(integer(g)); break;
        case 40: if (knots.size() < 100000) knots.push_back(real(g)); break;
        case 41: if (weights.size() < 100000) weights.push_back(real(g)); break;
        case 10: if (ctrl.size() < 100000) ctrl.push_back({real(g), 0}); break;
        case 20: if (!ctrl.empty()) ctrl.back().y = real(g); break;
        case 11: if (fit.size() < 100000) fit.push_back({real(g), 0}); break;
        case 21: if (!fit.empty()) fit.back().y = real(g); break;
      }
    });
    std::vector<Point> pts;
    if (ctrl.size() >= 2)
      pts = bspline(ctrl, knots, weights, std::clamp(degree, 1, 10));
    else if (fit.size() >= 2)
      pts = throughPoints(fit, flags & 1);
    if (pts.empty()) return;
    polyline(std::move(p), cx.t, pts, false);
  }

  // A B-spline (rational with weights) by de Boor's algorithm; clamped
  // uniform knots when the file's do not fit.
  static std::vector<Point> bspline(const std::vector<Point>& ctrl, std::vector<double> knots,
                                    std::vector<double> weights, int p) {
    size_t n = ctrl.size();
    if (static_cast<size_t>(p) >= n) p = static_cast<int>(n) - 1;
    bool ok = knots.size() == n + p + 1;
    for (size_t k = 1; ok && k < knots.size(); k++)
      if (!(knots[k] >= knots[k - 1])) ok = false;
    if (ok && !(knots[n] > knots[p])) ok = false;
    if (!ok) {
      knots.clear();
      for (int k = 0; k <= p; k++) knots.push_back(0);
      for (size_t k = 1; k + p < n; k++) knots.push_back(static_cast<double>(k));
      for (int k = 0; k <= p; k++) knots.push_back(static_cast<double>(n - p));
    }
    if (weights.size() != n) weights.assign(n, 1);
    for (double& w : weights)
      if (!(w > 0) || !std::isfinite(w)) w = 1;
    double t0 = knots[p], t1 = knots[n];
    size_t samples = std::clamp<size_t>(n * 8, 16, 4000);
    std::vector<Point> out;
    struct H {
      double x, y, w;
    };
    std::vector<H> d(p + 1);
    for (size_t s = 0; s <= samples; s++) {
      double t = t0 + (t1 - t0) * s / samples;
      size_t k = p;
      while (k + 1 < n && knots[k + 1] <= t) k++;
      for (int j = 0; j <= p; j++) {
        const Point& c = ctrl[j + k - p];
        double w = weights[j + k - p];
        d[j] = {c.x * w, c.y * w, w};
      }
      for (int rr = 1; rr <= p; rr++)
        for (int j = p; j >= rr; j--) {
          double lo = knots[j + k - p], hi = knots[j + 1 + k - rr];
          double a = hi > lo ? (t - lo) / (hi - lo) : 0;
          d[j] = {(1 - a) * d[j - 1].x + a * d[j].x, (1 - a) * d[j - 1].y + a * d[j].y, (1 - a) * d[j - 1].w + a * d[j].w};
        }
      if (d[p].w != 0) out.push_back({d[p].x / d[p].w, d[p].y / d[p].w});
    }
    return out;
  }

  // A smooth curve through points (Catmull-Rom).
  static std::vector<Point> throughPoints(const std::vector<Point>& f, bool closed) {
    std::vector<Point> out;
    size_t n = f.size(), segs = closed ? n : n - 1;
    auto at = [&](long i) {
      if (closed) return f[((i % static_cast<long>(n)) + n) % n];
      return f[std::clamp<long>(i, 0, static_cast<long>(n) - 1)];
    };
    const int steps = 8;
    for (size_t i = 0; i < segs; i++) {
      Point p0 = at(static_cast<long>(i) - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
      for (int s = 0; s < steps; s++) {
        double t = static_cast<double>(s) / steps, t2 = t * t, t3 = t2 * t;
        auto cr = [&](double a, double b, double c, double d) {
          return 0.5 * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t2 + (-a + 3 * b - 3 * c + d) * t3);
        };
        out.push_back({cr(p0.x, p1.x, p2.x, p3.x), cr(p0.y, p1.y, p2.y, p3.y)});
      }
    }
    out.push_back(closed ? f[0] : f.back());
    return out;
  }

  void textEntity(const Record& r, Primitive p, const Context& cx, const Common& c, const std::string& type) {
    double height = 0, rot = 0, wf = 1;
    int h = 0, v = 0, flags = 0;
    bool second = false;
    Point p1, p2;
    std::string s;
    Groups{doc_, r.groups}.each([&](int code, uint32_t g) {
      switch (code) {
        case 10: p1.x = real(g); break;
        case 20: p1.y = real(g); break;
        case 11: p2.x = real(g), second = true; break;
        case 21: p2.y = real(g); break;
        case 40: height = real(g); break;
        case 50: rot = real(g); break;
        case 41: wf = real(g); break;
        case 72: h = static_cast<int>(integer(g)); break;
        case 73: if (type == "TEXT") v = static_cast<int>(integer(g)); break;  // attributes: the field length
        case 74: if (type != "TEXT") v = static_cast<int>(integer(g)); break;
        case 70: flags = static_cast<int>(integer(g)); break;
        case 1: if (type != "ATTDEF") s = str(g); break;
        case 2: if (type == "ATTDEF") s = str(g); break;
      }
    });
    if (type != "TEXT" && (flags & 1)) return;  // an invisible attribute
    if (height == 0) height = 1;
    Point at = p1;
    if ((h != 0 || v != 0) && second) at = p2;
    std::string plain = dxfText(s);
    if (h == 3 || h == 5) {
      // Aligned (the height follows) and fit (the width follows): from the
      // first point to the second.
      double len = std::hypot(p2.x - p1.x, p2.y - p1.y), natural = textWidth(plain, height) * (wf > 0 ? wf : 1);
      if (second && len > 0) {
        rot = std::atan2(p2.y - p1.y, p2.x - p1.x) * 180 / kPi;
        if (natural > 0 && h == 3) height *= len / natural;
        if (natural > 0 && h == 5) wf = (wf > 0 ? wf : 1) * len / natural;
      }
      at = p1;
      h = 0;
      v = 0;
    }
    p.halign = h == 1 || h == 4 ? HAlign::Center : h == 2 ? HAlign::Right : HAlign::Left;
    p.valign = h == 4 ? VAlign::Middle : v == 1 ? VAlign::Bottom : v == 2 ? VAlign::Middle : v == 3 ? VAlign::Top : VAlign::Baseline;
    text(std::move(p), cx.t * ocs(c.n, 0), at, height, rot, wf, plain);
  }

  void mtext(const Record& r, Primitive p, const Context& cx) {
    double height = 1, rot = 0;
    int attach = 1;
    Point dir;
    bool haveDir = false;
    std::string s;
    Groups{doc_, r.groups}.each([&](int code, uint32_t g) {
      switch (code) {
        case 40: height = real(g); break;
        case 50: rot = real(g); break;
        case 71: attach = static_cast<int>(integer(g)); break;
        case 11: dir.x = real(g), haveDir = true; break;
        case 21: dir.y = real(g); break;
        case 1: case 3: s += str(g); break;
      }
    });
    if (haveDir && (dir.x != 0 || dir.y != 0)) rot = std::atan2(dir.y, dir.x) * 180 / kPi;
    if (attach < 1 || attach > 9) attach = 1;
    int col = (attach - 1) % 3, row = (attach - 1) / 3;
    p.halign = col == 0 ? HAlign::Left : col == 1 ? HAlign::Center : HAlign::Right;
    p.valign = row == 0 ? VAlign::Top : row == 1 ? VAlign::Middle : VAlign::Bottom;
    text(std::move(p), cx.t, pointOf(r.groups, 10), height, rot, 1, dxfMText(s));
  }

  // HATCH and MPOLYGON: the boundary paths, filled.
  void hatch(const Record& r, Primitive p, const Context& cx, const Common& c) {
    // The groups in order, read with a cursor: the paths' layout reuses
    // codes that mean other things elsewhere in the record.
    std::vector<std::pair<int, uint32_t>> gs;
    Groups{doc_, r.groups}.each([&](int code, uint32_t g) { gs.emplace_back(code, g); });
    size_t k = 0;
    bool solid = false;
    double elevation = 0;
    std::vector<std::vector<Point>> loops;
    auto next = [&](int code) -> uint32_t {  // the next group with `code` before a path ends
      while (k < gs.size() && gs[k].first != code) {
        if (gs[k].first == 92 || gs[k].first == 75) return dxf::NONE;
        k++;
      }
      return k < gs.size() ? gs[k++].second : dxf::NONE;
    };
    auto num = [&](int code) {
      uint32_t g = next(code);
      return g == dxf::NONE ? 0.0 : real(g);
    };
    auto count = [&](int code) {
      uint32_t g = next(code);
      int64_t v = g == dxf::NONE ? 0 : integer(g);
      return static_cast<size_t>(std::clamp<int64_t>(v, 0, 1000000));
    };
    // The head: up to the number of paths.
    for (; k < gs.size() && gs[k].first != 91; k++) {
      if (gs[k].first == 70) solid = integer(gs[k].second) & 1;
      if (gs[k].first == 30) elevation = real(gs[k].second);
    }
    if (k < gs.size()) k++;
    while (k < gs.size() && loops.size() < 100000) {
      while (k < gs.size() && gs[k].first != 92 && gs[k].first != 75) k++;
      if (k >= gs.size() || gs[k].first == 75) break;
      int type = static_cast<int>(integer(gs[k].second));
      k++;
      std::vector<Point> loop;
      if (type & 2) {  // a polyline path
        bool bulges = false;
        if (k < gs.size() && gs[k].first == 72) bulges = integer(gs[k++].second) != 0;
        size_t n = count(93);
        std::vector<Vertex> vs;
        for (size_t j = 0; j < n && k < gs.size(); j++) {
          Vertex v;
          v.p.x = num(10);
          v.p.y = num(20);
          if (bulges && k < gs.size() && gs[k].first == 42) v.bulge = real(gs[k++].second);
          vs.push_back(v);
        }
        loop = bulgedPoints(vs);
      } else {
        size_t edges = count(93);
        for (size_t j = 0; j < edges && k < gs.size(); j++) {
          uint32_t tg = next(72);
          if (tg == dxf::NONE) break;
          edge(static_cast<int>(integer(tg)), gs, k, loop);
        }
      }
      if (loop.size() >= 2) loops.push_back(std::move(loop));
    }
    fill(std::move(p), cx.t * ocs(c.n, elevation), std::move(loops), !solid);
  }

  // Points of a closed polyline with bulges.
  static std::vector<Point> bulgedPoints(const std::vector<Vertex>& vs) {
    std::vector<Point> pts;
    size_t n = vs.size();
    for (size_t i = 0; i < n; i++) {
      const Vertex& a = vs[i];
      const Vertex& b = vs[(i + 1) % n];
      pts.push_back(a.p);
      double bl = a.bulge;
      if (std::fabs(bl) < 1e-9 || !std::isfinite(bl)) continue;
      double theta = 4 * std::atan(bl), dx = b.p.x - a.p.x, dy = b.p.y - a.p.y, chord = std::hypot(dx, dy);
      if (chord == 0) continue;
      double rad = chord / (2 * std::sin(std::fabs(theta) / 2)), h = rad * std::cos(std::fabs(theta) / 2);
      double side = bl > 0 ? 1 : -1;
      Point c{(a.p.x + b.p.x) / 2 - side * dy / chord * h, (a.p.y + b.p.y) / 2 + side * dx / chord * h};
      double a0 = std::atan2(a.p.y - c.y, a.p.x - c.x);
      int k = std::clamp(static_cast<int>(std::ceil(std::fabs(theta) / kStep)), 2, 360);
      for (int j = 1; j < k; j++) pts.push_back({c.x + rad * std::cos(a0 + theta * j / k), c.y + rad * std::sin(a0 + theta * j / k)});
    }
    return pts;
  }

  // One edge of an edge path: line, circular arc, elliptic arc, spline.
  void edge(int type, const std::vector<std::pair<int, uint32_t>>& gs, size_t& k, std::vector<Point>& loop) {
    auto take = [&](int code, double* v) {
      // The edge's groups follow in order; a group missing leaves 0.
      size_t save = k;
      while (k < gs.size() && gs[k].first != code) {
        int c = gs[k].first;
        if (c == 72 || c == 92 || c == 97 || c == 75) {
          k = save;
          return false;
        }
        k++;
      }
      if (k >= gs.size()) {
        k = save;
        return false;
      }
      *v = real(gs[k++].second);
      return true;
    };
    auto add = [&](const std::vector<Point>& pts) {
      for (auto& q : pts)
        if (loop.empty() || loop.back().x != q.x || loop.back().y != q.y) loop.push_back(q);
    };
    if (type == 1) {
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      take(10, &x0), take(20, &y0), take(11, &x1), take(21, &y1);
      add({{x0, y0}, {x1, y1}});
    } else if (type == 2 || type == 3) {
      double cx = 0, cy = 0, mx = 0, my = 0, r = 0, s = 0, e = 360, ccw = 1;
      take(10, &cx), take(20, &cy);
      if (type == 3) take(11, &mx), take(21, &my);
      take(40, &r), take(50, &s), take(51, &e), take(73, &ccw);
      double a0 = s * kPi / 180, a1 = e * kPi / 180;
      Point u{r, 0}, v{0, r};
      if (type == 3) {
        // r is the ratio; angles are parameters of the ellipse.
        u = {mx, my};
        v = {-my * r, mx * r};
      }
      while (a1 <= a0) a1 += 2 * kPi;
      if (std::fabs(a1 - a0) > 2 * kPi) a1 = a0 + 2 * kPi;
      if (ccw == 0) {
        // Clockwise: the angles are those of the mirrored arc.
        auto pts = arcPoints({cx, cy}, u, {-v.x, -v.y}, a0, a1);
        add(pts);
      } else {
        add(arcPoints({cx, cy}, u, v, a0, a1));
      }
    } else if (type == 4) {
      double deg = 3, nk = 0, nc = 0;
      take(94, &deg);
      take(95, &nk);
      take(96, &nc);
      std::vector<double> knots;
      std::vector<Point> ctrl;
      for (size_t j = 0; j < static_cast<size_t>(std::clamp(nk, 0.0, 100000.0)); j++) {
        double v;
        if (!take(40, &v)) break;
        knots.push_back(v);
      }
      for (size_t j = 0; j < static_cast<size_t>(std::clamp(nc, 0.0, 100000.0)); j++) {
        Point q;
        if (!take(10, &q.x) || !take(20, &q.y)) break;
        ctrl.push_back(q);
      }
      if (ctrl.size() >= 2) add(bspline(ctrl, knots, {}, std::clamp(static_cast<int>(deg), 1, 10)));
    }
  }

  void solid(const Record& r, Primitive p, const Affine& t, bool solidOrder) {
    Point c[4] = {pointOf(r.groups, 10), pointOf(r.groups, 11), pointOf(r.groups, 12), pointOf(r.groups, 13)};
    bool has4 = false;
    Groups{doc_, r.groups}.each([&](int code, uint32_t) {
      if (code == 13) has4 = true;
    });
    std::vector<Point> loop;
    if (solidOrder)  // a SOLID's third and fourth corners are crossed
      loop = {c[0], c[1], c[3], c[2]};
    else
      loop = {c[0], c[1], c[2], c[3]};
    if (!has4) loop = {c[0], c[1], c[2]};
    fill(std::move(p), t, {loop}, false);
  }

  // --- blocks --------------------------------------------------------------
  const dxf::Block* block(const std::string& name) const {
    auto it = blocks_.find(asciiUpper(name));
    return it == blocks_.end() ? nullptr : &doc_.blocks()[it->second];
  }

  void blockContent(const dxf::Block& b, const Context& cx) {
    if (!visit()) return;
    Point base = pointOf(b.begin.groups, 10);
    Context inner = cx;
    inner.t = cx.t * Affine::translate(-base.x, -base.y);
    const auto& list = b.entities;
    for (uint32_t j = 0; j < list.size() && !full_;) {
      uint32_t span = std::max<uint32_t>(1, doc_.span(list, j));
      std::string type = asciiUpper(doc_.type(list[j]));
      if (type != "ATTDEF") entity(list, j, span, inner);
      j += span;
    }
  }

  // The context an INSERT or a DIMENSION gives its block.
  bool enter(const Common& c, const Context& cx, Context* inner, const std::string& name) {
    if (c.invisible || (cx.depth == 0 && c.paper)) return false;
    Primitive look;
    if (!this->look(c, cx, &look)) return false;
    if (cx.depth + 1 > opt_.maxDepth) {
      note("blocks nested deeper than " + std::to_string(opt_.maxDepth) + " are not drawn (" + name + ")");
      return false;
    }
    inner->layer = look.layer;
    inner->color = look.color;
    inner->widthMm = look.widthMm;
    inner->depth = cx.depth + 1;
    return true;
  }

  void insert(const std::vector<Record>& list, uint32_t i, uint32_t span, const Common& c, const Context& cx) {
    const Record& r = list[i];
    std::string name;
    double sx = 1, sy = 1, rot = 0, colSp = 0, rowSp = 0;
    int64_t cols = 1, rows = 1;
    Point at;
    Groups{doc_, r.groups}.each([&](int code, uint32_t g) {
      switch (code) {
        case 2: name = str(g); break;
        case 10: at.x = real(g); break;
        case 20: at.y = real(g); break;
        case 41: sx = real(g); break;
        case 42: sy = real(g); break;
        case 50: rot = real(g); break;
        case 70: cols = integer(g); break;
        case 71: rows = integer(g); break;
        case 44: colSp = real(g); break;
        case 45: rowSp = real(g); break;
      }
    });
    Context inner;
    if (!enter(c, cx, &inner, name)) return;
    const dxf::Block* b = block(name);
    if (!b) {
      note("INSERT of a block the file lacks: " + name);
    } else {
      cols = std::clamp<int64_t>(cols, 1, 10000);
      rows = std::clamp<int64_t>(rows, 1, 10000);
      if (rows * cols > 100000) {
        note("an INSERT of " + std::to_string(rows * cols) + " copies is drawn with its first 100000");
        rows = std::max<int64_t>(1, 100000 / cols);
      }
      Affine place = cx.t * ocs(c.n, 0) * Affine::translate(at.x, at.y) * Affine::rotate(rot * kPi / 180);
      for (int64_t rr = 0; rr < rows && !full_; rr++)
        for (int64_t cc = 0; cc < cols && !full_; cc++) {
          inner.t = place * Affine::translate(cc * colSp, rr * rowSp) * Affine::scaling(sx, sy);
          blockContent(*b, inner);
        }
    }
    // Its attributes, which are in world (object) coordinates already.
    for (uint32_t k = i + 1; k < i + span && k < list.size() && !full_; k++)
      if (asciiUpper(doc_.type(list[k])) == "ATTRIB") entity(list, k, 1, cx);
  }

  void dimension(const Record& r, const Common& c, const Context& cx) {
    uint32_t g = doc_.findInRecord(r, 2);
    if (g == dxf::NONE) return;
    std::string name = str(g);
    Context inner;
    if (!enter(c, cx, &inner, name)) return;
    const dxf::Block* b = block(name);
    if (!b) return;
    inner.t = cx.t;
    blockContent(*b, inner);
  }

  const Doc& doc_;
  const DxfSceneOptions& opt_;
  std::vector<std::string>* notes_;
  Scene scene_;
  std::map<std::string, LayerInfo> layers_;
  std::map<std::string, size_t> blocks_;
  double lwDefault_ = 0.25;
  std::string key_;
  bool full_ = false;
  size_t visits_ = 0;
};

}  // namespace

std::vector<int32_t> dxfEntityIds(const dxf::Doc& doc) {
  const auto& ents = doc.entities();
  std::vector<int32_t> ids(ents.size(), 0);
  std::vector<uint32_t> list;  // the entities: records that are not followers
  for (uint32_t i = 0; i < ents.size(); i += std::max<uint32_t>(1, doc.span(ents, i)))
    if (!Doc::isFollower(doc.type(ents[i]))) list.push_back(i);
  std::vector<std::pair<int32_t, uint32_t>> byId;
  for (uint32_t i : list) {
    uint64_t h = 0;
    if (ents[i].handle != dxf::NONE && doc.handle(ents[i].handle, &h) && h >= 1 && h <= 0x7fffffff) {
      ids[i] = static_cast<int32_t>(h);
      byId.emplace_back(ids[i], i);
    }
  }
  std::sort(byId.begin(), byId.end());
  int32_t top = 0;
  for (size_t k = 0; k < byId.size(); k++) {
    if (k > 0 && byId[k - 1].first == byId[k].first) ids[byId[k].second] = 0;
    top = std::max(top, byId[k].first);
  }
  for (uint32_t i : list)
    if (ids[i] == 0 && top < 0x7fffffff) ids[i] = ++top;
  return ids;
}

Scene sceneOfDxf(const dxf::Doc& doc, const DxfSceneOptions& opt, std::vector<std::string>* notes) {
  return Builder(doc, opt, notes).run();
}

}  // namespace xphost::render
