// The scene of a DXF document.
#include "xphost/render/dxf_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>

#include "xphost/dxf/entities/dxf_entities.h"
#include "xphost/base/text.h"

namespace xphost::render {

namespace {

using dxf::Doc;
using dxf::Range;
using dxf::Record;
using dxf::Vec3;

constexpr double kPi = 3.14159265358979323846;
const double kStep = kPi / 36;  // arcs as polylines: 5 degrees a segment
const size_t kMaxDashes = 64;   // elements of a line type's pattern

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
// elevation `z`) to the world's x and y.
Affine ocs(Vec3 n, double z) {
  double m[6];
  dxf::ocs(n, z, m);
  return {m[0], m[1], m[2], m[3], m[4], m[5]};
}

struct LayerInfo {
  int color = 7;
  bool trueColor = false;
  uint32_t rgb = 0;
  int lw = -3;
  std::string ltype;    // its line type's name, upper case
  bool hidden = false;  // off or frozen
};

// What an INSERT hands its block's entities: its layer, colour and line
// weight for their BYLAYER (on layer 0), BYBLOCK values.
struct Context {
  Affine t;
  std::string layer = "0";
  Color color = Color::index(7);
  double widthMm = -1;  // -1: the default
  std::string ltype;    // the INSERT's line type (upper case) for BYBLOCK
  int depth = 0;
  // The number (DxfSceneOptions::ids) of the first record of the list
  // drawn, NONE for a block whose entities have no ids of their own.
  uint32_t base = 0;
};

class Builder {
 public:
  Builder(const Doc& doc, const DxfSceneOptions& opt, std::vector<std::string>* notes)
      : doc_(doc), opt_(opt), notes_(notes), maxWork_(opt.maxWork ? opt.maxWork : pictureWork(doc.bytes().size())) {}

  Scene run() {
    readHeader();
    readLineTypes();
    readLayers();
    readStyles();
    readBlocks();
    const auto& ents = doc_.entities();
    for (uint32_t i = 0; i < ents.size();) {
      uint32_t span = std::max<uint32_t>(1, doc_.span(ents, i));
      if (opt_.only && !(i < opt_.ids.size() && opt_.ids[i] && opt_.only(opt_.ids[i]))) {
        i += span;
        continue;
      }
      key_.clear();
      Context top;
      entity(ents, i, span, top);
      i += span;
      if (full_) break;
    }
    drawEndless();
    return std::move(scene_);
  }

 private:
  void note(const std::string& s) {
    if (notes_ && std::find(notes_->begin(), notes_->end(), s) == notes_->end()) notes_->push_back(s);
  }

  // The key of record i of `list` drawn in `cx`: its id, or without ids
  // its handle (of an entity of the ENTITIES section or an ATTRIB of one);
  // "" for a record drawn under the key of what draws it (the entities of a
  // block without ids of their own, a DIMENSION's picture).
  std::string keyAt(const Context& cx, const std::vector<Record>& list, uint32_t i) const {
    if (!opt_.ids.empty()) {
      if (cx.base == dxf::NONE) return "";
      uint64_t n = uint64_t(cx.base) + i;
      return n < opt_.ids.size() && opt_.ids[n] ? "#" + std::to_string(opt_.ids[n]) : "";
    }
    if (cx.depth > 0) return "";
    const Record& r = list[i];
    return r.handle != dxf::NONE ? std::string(doc_.trimmed(r.handle)) : "";
  }

  // Draws under a key for as long as it lives, then under the one before.
  struct KeyScope {
    std::string& key;
    std::string saved;
    KeyScope(std::string& k, std::string now) : key(k), saved(k) {
      if (!now.empty()) key = std::move(now);
    }
    ~KeyScope() { key = std::move(saved); }
  };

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
    g = doc_.headerValue("$LTSCALE");
    if (g != dxf::NONE && real(g) > 0) ltScale_ = real(g);
  }

  // The dash patterns of the LTYPE table (49 each element, shapes and
  // texts of complex line types left out): a pattern with no length is a
  // solid line.
  void readLineTypes() {
    const dxf::Table* t = doc_.table("LTYPE");
    if (!t) return;
    for (const Record& r : t->entries) {
      if (asciiUpper(doc_.type(r)) != "LTYPE") continue;
      std::string name;
      std::vector<double> pattern;
      double length = 0;
      dxf::eachGroup(doc_, r.groups, [&](int code, uint32_t g) {
        if (code == 2) name = asciiUpper(str(g));
        if (code == 49 && pattern.size() < kMaxDashes) {
          pattern.push_back(real(g));
          length += std::fabs(pattern.back());
        }
      });
      if (pattern.size() >= 2 && length > 0 && !ltypes_.count(name)) ltypes_.emplace(name, std::move(pattern));
    }
  }

  void readLayers() {
    const dxf::Table* t = doc_.table("LAYER");
    if (!t) return;
    for (const Record& r : t->entries) {
      if (asciiUpper(doc_.type(r)) != "LAYER") continue;
      dxf::Common g = dxf::common(doc_, r);
      std::string name = g.name != dxf::NONE ? str(g.name) : "";
      LayerInfo li;
      if (g.color != dxf::NONE) {
        int64_t c = std::clamp<int64_t>(integer(g.color), -1000, 1000);
        if (c < 0) li.hidden = true;
        li.color = static_cast<int>(c < 0 ? -c : c);
      }
      if (g.trueColor != dxf::NONE) li.trueColor = true, li.rgb = static_cast<uint32_t>(integer(g.trueColor)) & 0xFFFFFF;
      int flags = g.flags != dxf::NONE ? static_cast<int>(integer(g.flags)) : 0;
      if (g.lw != dxf::NONE) li.lw = static_cast<int>(integer(g.lw));
      if (g.ltype != dxf::NONE) li.ltype = asciiUpper(str(g.ltype));
      if (flags & 1) li.hidden = true;
      std::string key = asciiUpper(name);
      if (!layers_.count(key)) {
        layers_[key] = li;
        scene_.layers.push_back(name);
      }
    }
  }

  // The family each text style draws in, by its name in capitals.
  void readStyles() {
    const dxf::Table* t = doc_.table("STYLE");
    if (!t) return;
    for (const Record& r : t->entries) {
      if (asciiUpper(doc_.type(r)) != "STYLE") continue;
      dxf::Common g = dxf::common(doc_, r);
      if (g.name == dxf::NONE) continue;
      // A TrueType font's family is in the style's XDATA of ACAD (1000).
      std::string family;
      bool acad = false;
      for (uint32_t i = r.groups.first + 1; i < r.groups.end && family.empty(); ++i) {
        int code = doc_.code(i);
        if (code == 1001) acad = doc_.trimmed(i) == "ACAD";
        else if (code == 1000 && acad) family = str(i);
      }
      styles_.emplace(asciiUpper(str(g.name)), fontFamily(g.font != dxf::NONE ? str(g.font) : "", family));
    }
  }

  // The family a font file draws in: a TrueType font's `family` (else its
  // file's name: "arial.ttf" is "Arial"), an SHX font (a file ending in
  // .shx or with no extension, "txt") in monospace.
  static std::string fontFamily(const std::string& file, std::string family) {
    size_t slash = file.find_last_of("/\\");
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : asciiUpper(name.substr(dot + 1)), stem = name.substr(0, dot);
    bool trueType = ext == "TTF" || ext == "TTC" || ext == "OTF" || equalsNoCase(name, "arial");
    if (!trueType) return name.empty() ? cssSafe(family) : "monospace";  // no file: the family, if any
    if (family.empty()) family = stem;
    if (!family.empty() && family[0] >= 'a' && family[0] <= 'z') family[0] = char(family[0] - 'a' + 'A');
    return cssSafe(family);
  }
  // A family name without the characters that would end it in a style.
  static std::string cssSafe(std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\'' || c == '"' || c == '\\' || c == ';'; }),
            s.end());
    return s;
  }
  std::string styleFont(const std::string& style) const {
    auto it = styles_.find(asciiUpper(style.empty() ? std::string("STANDARD") : style));
    return it == styles_.end() ? "" : it->second;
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
    std::string ltype = "BYLAYER";  // upper case
    double ltScale = 1;
    bool invisible = false, paper = false;
    Vec3 n{0, 0, 1};
  };
  Common common(const Record& r) const {
    dxf::Common g = dxf::common(doc_, r);
    Common c;
    if (g.layer != dxf::NONE) c.layer = str(g.layer);
    if (g.color != dxf::NONE) c.color = static_cast<int>(integer(g.color));
    if (g.trueColor != dxf::NONE) c.trueColor = true, c.rgb = static_cast<uint32_t>(integer(g.trueColor)) & 0xFFFFFF;
    if (g.lw != dxf::NONE) c.lw = static_cast<int>(integer(g.lw));
    if (g.ltype != dxf::NONE) c.ltype = asciiUpper(str(g.ltype));
    dxf::eachGroup(doc_, r.groups, [&](int code, uint32_t g) {
      if (code == 48 && real(g) > 0) c.ltScale = real(g);
    });
    if (g.invisible != dxf::NONE) c.invisible = integer(g.invisible) != 0;
    if (g.paper != dxf::NONE) c.paper = integer(g.paper) != 0;
    c.n = dxf::extrusion(doc_, g);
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
    auto it = ltypes_.find(lineType(c, cx));
    if (it != ltypes_.end())
      for (double d : it->second) p->dashes.push_back(d * c.ltScale * ltScale_);
    return true;
  }

  // The line type an entity is drawn in, BYLAYER and BYBLOCK resolved
  // (its scale is its own, whatever it is resolved from).
  std::string lineType(const Common& c, const Context& cx) const {
    std::string name = c.ltype.empty() ? "BYLAYER" : c.ltype;
    if (name == "BYBLOCK") return cx.ltype;  // outside a block: solid
    if (name == "BYLAYER") return layerInfo(effectiveLayer(c.layer, cx)).ltype;
    return name;
  }

  // The pattern of a primitive drawn through `t`: in the units `t` draws
  // in.
  static void scaleDashes(Primitive& p, const Affine& t) {
    double s = t.scale();
    for (double& d : p.dashes) d *= s;
  }

  // --- output, through the context's map ---------------------------------
  // Whether `units` more work fit in the picture; once they do not, the
  // picture is full and says so.
  bool fits(size_t units) {
    if (!full_ && units <= maxWork_ - work_) return true;
    if (!full_)
      note("the picture leaves out what is past its limit of " + std::to_string(maxWork_) +
           " points for a file of this size");
    full_ = true;
    return false;
  }
  bool spend(size_t units) {
    if (!fits(units)) return false;
    work_ += units;
    return true;
  }
  // Room for one more primitive of `points` points.
  bool room(size_t points = 0) { return spend(8 + points); }

  void polyline(Primitive p, const Affine& t, std::vector<Point> pts, bool closed,
                std::vector<std::pair<double, double>> widths = {}) {
    if (pts.empty() || !room(pts.size())) return;
    p.kind = Kind::Polyline;
    for (auto& q : pts) q = t(q);
    p.points = std::move(pts);
    p.closed = closed;
    if (p.points.size() < 2) p.dashes.clear();  // a dot
    scaleDashes(p, t);
    double s = t.scale();
    bool any = false;
    for (auto& w : widths) {
      w.first *= s, w.second *= s;
      if (w.first != 0 || w.second != 0) any = true;
    }
    if (any && widths.size() == p.points.size()) p.widths = std::move(widths);
    scene_.items.push_back(std::move(p));
  }

  // Angles (radians) from `a0` counter-clockwise to `a1`: a0 in [0, 2 pi)
  // and a1 after it by at most a turn.  False for angles that are not
  // finite numbers.
  static bool sweep(double a0, double a1, double* from, double* to) {
    if (!std::isfinite(a0) || !std::isfinite(a1)) return false;
    a0 = std::fmod(a0, 2 * kPi);
    if (a0 < 0) a0 += 2 * kPi;
    double d = std::fmod(a1 - a0, 2 * kPi);
    if (d <= 0) d += 2 * kPi;
    *from = a0;
    *to = a0 + d;
    return true;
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
    if (!whole && (!std::isfinite(start) || !std::isfinite(end))) return;
    // Angles past a turn are the same angles.
    start = std::fmod(start, 360.0);
    end = std::fmod(end, 360.0);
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
      scaleDashes(p, t);
      scene_.items.push_back(std::move(p));
      return;
    }
    double a0 = 0, a1 = 2 * kPi;
    if (!whole && !sweep(start * kPi / 180, end * kPi / 180, &a0, &a1)) return;
    polyline(std::move(p), t, arcPoints(c, {r, 0}, {0, r}, a0, a1), whole);
  }

  // An ellipse: centre, major axis and minor axis vectors, parameters.
  void ellipse(Primitive p, const Affine& t, Point c, Point major, Point minor, double ratio, double s, double e) {
    if (!room()) return;
    bool whole = std::fabs(e - s) >= 2 * kPi - 1e-9 || (s == 0 && e == 0);
    if (whole) s = 0, e = 2 * kPi;
    else if (!sweep(s, e, &s, &e)) return;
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
      scaleDashes(p, t);
      scene_.items.push_back(std::move(p));
      return;
    }
    polyline(std::move(p), t, arcPoints(c, major, minor, s, e), whole);
  }

  void fill(Primitive p, const Affine& t, std::vector<std::vector<Point>> loops, bool pattern) {
    size_t points = p.strokes.size();
    for (auto& l : loops) points += l.size();
    if (loops.empty() || !room(points)) return;
    p.kind = Kind::Fill;
    p.dashes.clear();
    for (auto& l : loops)
      for (auto& q : l) q = t(q);
    p.loops = std::move(loops);
    for (auto& q : p.strokes) q = t(q);
    p.pattern = pattern;
    scene_.items.push_back(std::move(p));
  }

  void text(Primitive p, const Affine& t, Point at, double height, double rotDeg, double wf, std::string s) {
    if (s.empty() || !room(8 * s.size())) return;
    double rad = rotDeg * kPi / 180;
    Point dir = t.vec({std::cos(rad), std::sin(rad)}), up = t.vec({-std::sin(rad), std::cos(rad)});
    double ld = std::hypot(dir.x, dir.y), lu = std::hypot(up.x, up.y);
    p.kind = Kind::Text;
    p.dashes.clear();
    p.center = t(at);
    p.height = std::fabs(height) * (lu > 0 ? lu : 1);
    p.rotation = std::atan2(dir.y, dir.x) * 180 / kPi;
    p.widthFactor = (wf > 0 ? wf : 1) * (lu > 0 && ld > 0 ? ld / lu : 1);
    if (dir.x * up.y - dir.y * up.x < 0) p.upsideDown = !p.upsideDown;  // a mirroring map
    p.text = std::move(s);
    scene_.items.push_back(std::move(p));
  }

  // --- entities ----------------------------------------------------------
  // Draws entity `i` of `list` (with `span` records) in context `cx`.
  // Counts entities and block copies drawn; false once there were too many.
  bool visit() { return spend(1); }

  void entity(const std::vector<Record>& list, uint32_t i, uint32_t span, const Context& cx) {
    if (!visit()) return;
    KeyScope scope(key_, keyAt(cx, list, i));
    const Record& r = list[i];
    std::string type = asciiUpper(doc_.type(r));
    Common c = common(r);
    Primitive p;
    if (type == "INSERT") return insert(list, i, span, c, cx);
    if (type == "DIMENSION") return dimension(r, c, cx);
    if (type == "ACAD_TABLE") return table(r, c, cx);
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
    if (type == "SOLID" || type == "TRACE") return solid(r, p, plane);
    if (type == "3DFACE") return face(r, p, cx);
    if (type == "LEADER") return leader(r, p, cx);
    if (type == "MULTILEADER" || type == "MLEADER") return multileader(r, p, cx);
    if (type == "XLINE" || type == "RAY") return endless(r, p, cx, type == "RAY");
    if (type == "IMAGE" || type == "WIPEOUT") return imageFrame(r, p, cx);
    if (type == "MLINE") return mline(r, p, cx);
  }

  // The points of groups 10+k/20+k, in order.
  std::vector<Point> points(Range r, int xcode) const {
    std::vector<Point> pts;
    dxf::eachGroup(doc_, r, [&](int code, uint32_t g) {
      if (code == xcode) pts.push_back({real(g), 0});
      if (code == xcode + 10 && !pts.empty()) pts.back().y = real(g);
    });
    return pts;
  }

  Point pointOf(Range r, int xcode) const {
    Point p;
    dxf::eachGroup(doc_, r, [&](int code, uint32_t g) {
      if (code == xcode) p.x = real(g);
      if (code == xcode + 10) p.y = real(g);
    });
    return p;
  }

  void line(const Record& r, Primitive p, const Context& cx) {
    polyline(std::move(p), cx.t, {pointOf(r.groups, 10), pointOf(r.groups, 11)}, false);
  }

  // An XLINE or a RAY: drawn once the rest of the drawing is, clipped to
  // its extents.
  struct Endless {
    Primitive p;
    Point base, dir;
    bool ray = false;
  };
  void endless(const Record& r, Primitive p, const Context& cx, bool ray) {
    Point base = cx.t(pointOf(r.groups, 10)), dir = cx.t.vec(pointOf(r.groups, 11));
    double len = std::hypot(dir.x, dir.y);
    if (!sane(base) || !(len > 0) || !std::isfinite(len)) return;
    scaleDashes(p, cx.t);
    endless_.push_back({std::move(p), base, {dir.x / len, dir.y / len}, ray});
  }

  // The XLINEs and RAYs, each from where it enters the extents of the
  // rest (and of their base points) to where it leaves them.
  void drawEndless() {
    if (endless_.empty()) return;
    Box box = extents(scene_);
    for (const Endless& e : endless_) box.add(e.base);
    double pad = std::max({box.x1 - box.x0, box.y1 - box.y0, 1.0}) * 1e-3;
    box.x0 -= pad, box.y0 -= pad, box.x1 += pad, box.y1 += pad;
    for (Endless& e : endless_) {
      // The part of base + t dir inside the box (Liang and Barsky).
      double t0 = e.ray ? 0 : -1e300, t1 = 1e300;
      auto clip = [&](double d, double lo, double hi, double at) {
        if (d == 0) return at >= lo && at <= hi;
        double a = (lo - at) / d, b = (hi - at) / d;
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a), t1 = std::min(t1, b);
        return t0 <= t1;
      };
      if (!clip(e.dir.x, box.x0, box.x1, e.base.x) || !clip(e.dir.y, box.y0, box.y1, e.base.y)) continue;
      Point a{e.base.x + e.dir.x * t0, e.base.y + e.dir.y * t0}, b{e.base.x + e.dir.x * t1, e.base.y + e.dir.y * t1};
      polyline(std::move(e.p), Affine{}, {a, b}, false);
    }
    endless_.clear();
  }

  // An IMAGE or a WIPEOUT: its clipping boundary (14, in pixels from the
  // image's top left corner) when clipping is on, else its rectangle: from
  // the insertion point (10) along a pixel's u and v vectors (11, 12)
  // times the size in pixels (13).
  void imageFrame(const Record& r, Primitive p, const Context& cx) {
    Point at = pointOf(r.groups, 10), u = pointOf(r.groups, 11), v = pointOf(r.groups, 12), size = pointOf(r.groups, 13);
    bool clipping = true;
    std::vector<Point> boundary;
    dxf::eachGroup(doc_, r.groups, [&](int code, uint32_t g) {
      if (code == 280) clipping = integer(g) != 0;
      if (code == 14 && boundary.size() < 100000) boundary.push_back({real(g), 0});
      if (code == 24 && !boundary.empty()) boundary.back().y = real(g);
    });
    auto image = [&](Point q) {  // pixel coordinates to the drawing's
      Point o{at.x + (u.x - v.x) / 2, at.y + (u.y - v.y) / 2};
      return Point{o.x + u.x * q.x + v.x * (size.y - q.y), o.y + u.y * q.x + v.y * (size.y - q.y)};
    };
    std::vector<Point> loop;
    if (clipping && boundary.size() == 2) {
      Point a = boundary[0], b = boundary[1];
      loop = {image(a), image({b.x, a.y}), image(b), image({a.x, b.y})};
    } else if (clipping && boundary.size() > 2) {
      for (Point q : boundary) loop.push_back(image(q));
    } else {
      loop = {at, {at.x + u.x * size.x, at.y + u.y * size.x},
              {at.x + u.x * size.x + v.x * size.y, at.y + u.y * size.x + v.y * size.y},
              {at.x + v.x * size.y, at.y + v.y * size.y}};
    }
    polyline(std::move(p), cx.t, std::move(loop), true);
  }

  void point(const Record& r, Primitive p, const Context& cx) {
    polyline(std::move(p), cx.t, {pointOf(r.groups, 10)}, false);
  }

  void leader(const Record& r, Primitive p, const Context& cx) {
    polyline(std::move(p), cx.t, points(r.groups, 10), false);
  }

  // A MULTILEADER: each leader line (its vertices, then its leader's
  // connection point) with a closed arrowhead at its start, the leader's
  // dogleg, and the MTEXT content.  Its groups nest: CONTEXT_DATA{ (300)
  // holds the text and LEADER{ (302) sections, each with its connection
  // point (10), dogleg direction (11) and length (40) and LEADER_LINE{
  // (304) sections of vertices (10); the entity's own groups come after.
  void multileader(const Record& r, Primitive p, const Context& cx) {
    enum { Outside, InContext, InLeader, InLine } at = Outside;
    struct Leader {
      Point joint, dogleg;
      double doglegLength = 0;
      std::vector<std::vector<Point>> lines;
    };
    std::vector<Leader> leaders;
    dxf::MText text;
    bool hasText = false, dogleg = true, visible = true;
    double arrow = 0, arrowOwn = 0;
    auto set = [&](double* v, uint32_t g) { *v = real(g); };
    dxf::eachGroup(doc_, r.groups, [&](int code, uint32_t g) {
      std::string_view v = doc_.trimmed(g);
      if (code == 300 && v == "CONTEXT_DATA{") at = InContext;
      else if (code == 301) at = Outside;
      else if (code == 302 && at == InContext && leaders.size() < 10000) at = InLeader, leaders.emplace_back();
      else if (code == 303 && at == InLeader) at = InContext;
      else if (code == 304 && at == InLeader && v == "LEADER_LINE{" && leaders.back().lines.size() < 10000)
        at = InLine, leaders.back().lines.emplace_back();
      else if (code == 305 && at == InLine) at = InLeader;
      else if (at == InLine) {
        auto& line = leaders.back().lines.back();
        if (code == 10 && line.size() < 100000) line.push_back({real(g), 0});
        if (code == 20 && !line.empty()) line.back().y = real(g);
      } else if (at == InLeader) {
        Leader& l = leaders.back();
        if (code == 10) set(&l.joint.x, g);
        if (code == 20) set(&l.joint.y, g);
        if (code == 11) set(&l.dogleg.x, g);
        if (code == 21) set(&l.dogleg.y, g);
        if (code == 40) set(&l.doglegLength, g);
      } else if (at == InContext) {
        if (code == 41) set(&text.height, g);
        if (code == 140) set(&arrow, g);
        if (code == 304) hasText = true, text.contents = doc_.decodeName(v);
        if (code == 12) set(&text.at.x, g);
        if (code == 22) set(&text.at.y, g);
        if (code == 13) set(&text.dir.x, g), text.haveDir = true;
        if (code == 23) set(&text.dir.y, g);
        if (code == 171) text.attach = static_cast<int>(integer(g));
      } else {
        if (code == 170) visible = integer(g) != 0;
        if (code == 291) dogleg = integer(g) != 0;
        if (code == 42) set(&arrowOwn, g);
      }
    });
    if (!(arrow > 0)) arrow = arrowOwn;
    for (const Leader& l : leaders) {
      for (const auto& line : l.lines) {
        if (!visible || full_) break;
        std::vector<Point> pts = line;
        pts.push_back(l.joint);
        polyline(p, cx.t, pts, false);
        if (pts.size() >= 2 && arrow > 0) arrowhead(p, cx.t, pts[0], pts[1], arrow);
      }
      double len = std::hypot(l.dogleg.x, l.dogleg.y);
      if (visible && dogleg && len > 0 && l.doglegLength > 0) {
        double k = l.doglegLength / len;
        polyline(p, cx.t, {l.joint, {l.joint.x + l.dogleg.x * k, l.joint.y + l.dogleg.y * k}}, false);
      }
    }
    if (hasText && !full_) drawMText(std::move(p), cx, text);
  }

  // A closed filled arrowhead with its tip at `tip`, pointing away from
  // `from`: `size` long, a third of that wide.
  void arrowhead(Primitive p, const Affine& t, Point tip, Point from, double size) {
    double dx = tip.x - from.x, dy = tip.y - from.y, len = std::hypot(dx, dy);
    if (!(len > 0) || !std::isfinite(size)) return;
    dx /= len, dy /= len;
    Point base{tip.x - dx * size, tip.y - dy * size};
    double w = size / 6;
    fill(std::move(p), t, {{tip, {base.x - dy * w, base.y + dx * w}, {base.x + dy * w, base.y - dx * w}}}, false);
  }

  // An MLINE: each of its elements a polyline through its vertices (11),
  // each moved along the vertex's miter direction (13) by the element's
  // first parameter there (the first 41 after its 74); closed by 71 & 2.
  void mline(const Record& r, Primitive p, const Context& cx) {
    struct At {
      Point v, miter;
      std::vector<double> offsets;  // per element
    };
    std::vector<At> at;
    int flags = 0;
    bool first = false;  // the next 41 is an element's offset
    dxf::eachGroup(doc_, r.groups, [&](int code, uint32_t g) {
      if (code == 71) flags = static_cast<int>(integer(g));
      if (code == 11 && at.size() < 100000) at.push_back({{real(g), 0}, {}, {}});
      if (at.empty()) return;
      At& a = at.back();
      if (code == 21) a.v.y = real(g);
      if (code == 13) a.miter.x = real(g);
      if (code == 23) a.miter.y = real(g);
      if (code == 74) first = true;
      if (code == 41 && first && a.offsets.size() < 16) a.offsets.push_back(real(g)), first = false;
    });
    if (at.empty()) return;
    size_t elements = at[0].offsets.size();
    for (size_t e = 0; e < elements && !full_; e++) {
      std::vector<Point> pts;
      for (const At& a : at) {
        double d = e < a.offsets.size() ? a.offsets[e] : 0;
        pts.push_back({a.v.x + a.miter.x * d, a.v.y + a.miter.y * d});
      }
      polyline(p, cx.t, std::move(pts), flags & 2);
    }
  }

  struct Vertex {
    Point p;
    double w0 = 0, w1 = 0, bulge = 0;
  };

  // Points of each bulged segment: 5 degrees a point, 2 to 360.
  static int bulgePoints(double bulge) {
    if (std::fabs(bulge) < 1e-9 || !std::isfinite(bulge)) return 1;
    return std::clamp(static_cast<int>(std::ceil(std::fabs(4 * std::atan(bulge)) / kStep)), 2, 360);
  }
  // At most the points of vertices with bulges.
  static size_t bulgedCount(const std::vector<Vertex>& vs) {
    size_t n = 0;
    for (const Vertex& v : vs) n += bulgePoints(v.bulge);
    return n;
  }

  // Vertices with bulges as points, with the widths of their segments.
  void bulged(Primitive p, const Affine& t, const std::vector<Vertex>& vs, bool closed) {
    if (vs.empty() || !fits(bulgedCount(vs))) return;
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

  static std::vector<Vertex> vertices(const dxf::Polyline& pl) {
    std::vector<Vertex> vs;
    vs.reserve(pl.vertices.size());
    for (const dxf::Vertex& v : pl.vertices) vs.push_back({{v.x, v.y}, v.w0, v.w1, v.bulge});
    return vs;
  }

  void lwpolyline(const Record& r, Primitive p, const Context& cx, const Common& c) {
    dxf::Polyline pl;
    dxf::lwpolyline(doc_, r, true, &pl);
    bulged(std::move(p), cx.t * ocs(c.n, pl.elevation), vertices(pl), pl.flags & 1);
  }

  // POLYLINE with its VERTEX records: 2D and 3D polylines, polyface meshes
  // (their faces' edges) and polygon meshes (their rows and columns).
  void polyline2(const std::vector<Record>& list, uint32_t i, uint32_t span, Primitive p, const Context& cx,
                 const Common& c) {
    dxf::Polyline pl;
    dxf::polyline(doc_, list, i, span, true, &pl);
    const int flags = pl.flags, m = pl.m, n = pl.n;
    const std::vector<dxf::Vertex>& vs = pl.vertices;
    if (flags & 64) {  // polyface mesh
      std::vector<Point> verts;
      for (auto& v : vs)
        if ((v.flags & 128) && (v.flags & 64)) verts.push_back({v.x, v.y});
      for (auto& v : vs) {
        if (!(v.flags & 128) || (v.flags & 64)) continue;
        std::vector<Point> face;
        for (int f : v.face) {
          int64_t idx = f < 0 ? -int64_t{f} : f;
          if (idx >= 1 && static_cast<uint64_t>(idx) <= verts.size()) face.push_back(verts[idx - 1]);
        }
        if (face.size() >= 2) polyline(p, cx.t, face, true);
        if (full_) return;
      }
      return;
    }
    if (flags & 16) {  // polygon mesh: m rows of n vertices
      if (m <= 0 || n <= 0 || static_cast<uint64_t>(m) * static_cast<uint64_t>(n) > vs.size()) return;
      for (int a = 0; a < m && !full_; a++) {
        std::vector<Point> row;
        for (int b = 0; b < n; b++) row.push_back({vs[a * n + b].x, vs[a * n + b].y});
        polyline(p, cx.t, row, flags & 32);
      }
      for (int b = 0; b < n && !full_; b++) {
        std::vector<Point> col;
        for (int a = 0; a < m; a++) col.push_back({vs[a * n + b].x, vs[a * n + b].y});
        polyline(p, cx.t, col, flags & 1);
      }
      return;
    }
    std::vector<Vertex> pts;
    for (auto& v : vs)
      if (!(v.flags & 16)) pts.push_back({{v.x, v.y}, v.w0, v.w1, v.bulge});  // not a spline frame's control point
    if (flags & 8) {  // 3D polyline: world coordinates
      std::vector<Point> q;
      for (auto& v : pts) q.push_back(v.p);
      return polyline(std::move(p), cx.t, q, flags & 1);
    }
    bulged(std::move(p), cx.t * ocs(c.n, pl.elevation), pts, flags & 1);
  }

  void circleOrArc(const Record& r, Primitive p, const Affine& plane, const Common&, bool whole) {
    double rad = 0, s = 0, e = 360;
    dxf::eachGroup(doc_, r.groups, [&](int code, uint32_t g) {
      if (code == 40) rad = real(g);
      if (code == 50) s = real(g);
      if (code == 51) e = real(g);
    });
    arc(std::move(p), plane, pointOf(r.groups, 10), rad, s, e, whole);
  }

  void ellipseEntity(const Record& r, Primitive p, const Context& cx, const Common& c) {
    double ratio = 1, s = 0, e = 2 * kPi;
    Vec3 m;
    dxf::eachGroup(doc_, r.groups, [&](int code, uint32_t g) {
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
    dxf::eachGroup(doc_, r.groups, [&](int code, uint32_t g) {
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
      // The knot span of t: the last k in p..n-1 with knots[k] <= t.
      size_t k = static_cast<size_t>(std::upper_bound(knots.begin() + p + 1, knots.begin() + n, t) - knots.begin()) - 1;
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
    dxf::Text t;
    dxf::text(doc_, r, &t);
    double height = t.height, rot = t.rotation, wf = t.widthFactor;
    int h = t.halign, v = t.valign, flags = t.flags;
    bool second = t.second;
    Point p1{t.p1.x, t.p1.y}, p2{t.p2.x, t.p2.y};
    const std::string& s = t.contents;
    if (type != "TEXT" && (flags & 1)) return;  // an invisible attribute
    if (height == 0) height = 1;
    Point at = p1;
    if ((h != 0 || v != 0) && second) at = p2;
    std::string plain = dxf::plainText(s);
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
    p.font = styleFont(t.style);
    p.backward = t.generation & 2;
    p.upsideDown = t.generation & 4;
    text(std::move(p), cx.t * ocs(c.n, 0), at, height, rot, wf, plain);
  }

  // --- multi-line texts ----------------------------------------------------
  // The look of a stretch of an MTEXT as its formatting codes make it.
  struct Look {
    double height = 1;
    std::string font;
    bool colored = false;  // else the entity's colour
    Color color;
    bool operator==(const Look&) const = default;
  };
  // A word (with its non-breaking spaces and stacked fractions), the
  // spaces after it, or a line break.
  struct Atom {
    enum Kind { Word, Space, Break } kind = Word;
    std::string text;
    Look look;
  };

  // The value of a code from `i` up to its ';' (or the end), `i` past it.
  static std::string_view codeValue(std::string_view s, size_t* i) {
    size_t semi = s.find(';', *i);
    size_t end = semi == std::string_view::npos ? s.size() : semi;
    std::string_view v = s.substr(*i, end - *i);
    *i = semi == std::string_view::npos ? s.size() : semi + 1;
    return v;
  }
  static double number(std::string_view v, double dflt) {
    std::string t(v);
    char* e = nullptr;
    double d = std::strtod(t.c_str(), &e);
    return e != t.c_str() && std::isfinite(d) ? d : dflt;
  }

  // The contents of an MTEXT as atoms: {} groups keep their look, \P (and
  // ^J) break lines, \H, \f, \F, \C and \c change the look, \S stacks a
  // fraction (drawn a/b), \~ is a space no line breaks at, \U+XXXX and
  // %% codes are their characters; the codes a picture does not show (\L
  // \O \K \A \Q \T \W \p ...) are dropped.
  std::vector<Atom> mtextAtoms(std::string_view s, Look look, const Context& cx) const {
    std::vector<Atom> out;
    std::vector<Look> saved;
    std::string word;
    auto flush = [&] {
      if (!word.empty()) out.push_back({Atom::Word, dxf::plainText(word), look});
      word.clear();
    };
    auto emit = [&](Atom::Kind k, const char* text) {
      flush();
      out.push_back({k, text, look});
    };
    auto setLook = [&](const Look& l) {
      if (!(l == look)) flush();
      look = l;
    };
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
      char ch = s[i];
      if (ch == '{' || ch == '}') {
        if (ch == '{') {
          saved.push_back(look);
        } else if (!saved.empty()) {
          setLook(saved.back());
          saved.pop_back();
        }
        i++;
        continue;
      }
      if (ch == ' ' || ch == '\t') {
        emit(Atom::Space, " ");
        i++;
        continue;
      }
      if (ch == '^' && i + 1 < n) {
        char c2 = s[i + 1];
        i += 2;
        if (c2 == 'J') emit(Atom::Break, "");
        else if (c2 == 'I') emit(Atom::Space, " ");
        else if (c2 == ' ') word += '^';
        continue;
      }
      if (ch != '\\' || i + 1 >= n) {
        word += ch;
        i++;
        continue;
      }
      char c = s[i + 1];
      if (c == 'U' || c == 'u') {  // \U+XXXX: plainText() reads it
        word += s.substr(i, 2);
        i += 2;
        continue;
      }
      i += 2;
      Look l = look;
      switch (c) {
        case 'P': case 'N': case 'X': emit(Atom::Break, ""); break;
        case '~': word += ' '; break;
        case '\\': case '{': case '}': word += c; break;
        case 'H': {
          std::string_view v = codeValue(s, &i);
          bool rel = !v.empty() && (v.back() == 'x' || v.back() == 'X');
          double h = number(rel ? v.substr(0, v.size() - 1) : v, 0);
          if (h > 0) l.height = rel ? look.height * h : h;
          setLook(l);
          break;
        }
        case 'f': case 'F': {
          std::string_view v = codeValue(s, &i);
          std::string name(v.substr(0, v.find('|')));
          if (!name.empty()) l.font = c == 'f' ? cssSafe(name) : fontFamily(name, "");
          setLook(l);
          break;
        }
        case 'C': {
          int aci = static_cast<int>(std::clamp(number(codeValue(s, &i), 256), -1.0, 257.0));
          l.colored = aci >= 0 && aci <= 255;
          l.color = aci == 0 ? cx.color : Color::index(aci);
          setLook(l);
          break;
        }
        case 'c': {
          uint32_t v = static_cast<uint32_t>(std::clamp(number(codeValue(s, &i), 0), 0.0, 16777215.0));
          l.colored = true;  // written as 0xBBGGRR
          l.color = Color::trueColor((v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF));
          setLook(l);
          break;
        }
        case 'S': {
          std::string part(codeValue(s, &i));
          for (char& q : part)
            if (q == '^' || q == '#') q = '/';
          word += part;
          break;
        }
        case 'A': case 'Q': case 'q': case 'T': case 't': case 'W': case 'w': case 'p': case 'h': case 'M': case 'm':
          codeValue(s, &i);
          break;
        case 'L': case 'l': case 'O': case 'o': case 'K': case 'k': break;
        default: word += c; break;
      }
    }
    flush();
    return out;
  }

  // A run of one look on a line, and a line of them.
  struct Run {
    std::string text;
    Look look;
    double width = 0;
  };
  struct Line {
    std::vector<Run> runs;
    double width = 0, height = 0;
  };

  // The atoms as lines, words wrapped to `width` (none when 0): a word
  // wider than it has a line of its own.
  static std::vector<Line> mtextLines(const std::vector<Atom>& atoms, double width, double height) {
    std::vector<Line> lines(1);
    std::vector<const Atom*> spaces;  // between the last word and the next
    bool wrapped = false;             // the line started where a word did not fit
    auto add = [&](const Atom& a) {
      Line& l = lines.back();
      double w = textWidth(a.text, a.look.height);
      if (!l.runs.empty() && l.runs.back().look == a.look) {
        l.runs.back().text += a.text;
        l.runs.back().width += w;
      } else {
        l.runs.push_back({a.text, a.look, w});
      }
      l.width += w;
      l.height = std::max(l.height, a.look.height);
    };
    for (const Atom& a : atoms) {
      if (a.kind == Atom::Space) {
        spaces.push_back(&a);
        continue;
      }
      if (a.kind == Atom::Break) {
        spaces.clear();
        if (lines.back().height == 0) lines.back().height = a.look.height;
        lines.emplace_back();
        wrapped = false;
        continue;
      }
      double gap = 0;
      for (const Atom* sp : spaces) gap += textWidth(sp->text, sp->look.height);
      Line& l = lines.back();
      if (width > 0 && !l.runs.empty() && l.width + gap + textWidth(a.text, a.look.height) > width * (1 + 1e-9)) {
        spaces.clear();
        lines.emplace_back();
        wrapped = true;
      }
      if (!(wrapped && lines.back().runs.empty()))
        for (const Atom* sp : spaces) add(*sp);
      spaces.clear();
      add(a);
    }
    for (Line& l : lines)
      if (l.height == 0) l.height = height;
    return lines;
  }

  // An MTEXT: its lines from the top down, 5/3 of their height apart
  // times the line spacing, wrapped to its reference width (a column's
  // width when it has columns), placed at its attachment point in its
  // direction; each run of one look a text of its own.
  void mtext(const Record& r, Primitive p, const Context& cx) {
    dxf::MText t;
    dxf::mtext(doc_, r, &t);
    drawMText(std::move(p), cx, t);
  }
  void drawMText(Primitive p, const Context& cx, const dxf::MText& t) {
    double height = t.height > 0 ? t.height : 1, rot = t.rotation;
    if (t.haveDir && (t.dir.x != 0 || t.dir.y != 0)) rot = std::atan2(t.dir.y, t.dir.x) * 180 / kPi;
    int attach = t.attach >= 1 && t.attach <= 9 ? t.attach : 1;
    int col = (attach - 1) % 3, row = (attach - 1) / 3;
    double spacing = t.spacing > 0 && t.spacing <= 10 ? t.spacing : 1;
    Look base;
    base.height = height;
    base.font = styleFont(t.style);
    // Text in columns wraps to a column's width.
    double wrap = t.columnType != 0 && t.columnWidth > 0 ? t.columnWidth : std::max(0.0, t.width);
    std::vector<Line> lines = mtextLines(mtextAtoms(t.contents, base, cx), wrap, height);
    // Baselines below the top.
    std::vector<double> baseline(lines.size());
    for (size_t k = 0; k < lines.size(); k++)
      baseline[k] = k == 0 ? -lines[0].height : baseline[k - 1] - lines[k].height * 5 / 3 * spacing;
    double block = lines.empty() ? 0 : -baseline.back();
    double dy = row == 0 ? 0 : row == 1 ? block / 2 : block;
    double rad = rot * kPi / 180, cs = std::cos(rad), sn = std::sin(rad);
    p.font = base.font;
    const Color own = p.color;
    for (size_t k = 0; k < lines.size() && !full_; k++) {
      const Line& l = lines[k];
      double x = col == 0 ? 0 : col == 1 ? -l.width / 2 : -l.width, y = baseline[k] + dy;
      for (const Run& run : l.runs) {
        Primitive q = p;
        q.font = run.look.font;
        q.color = run.look.colored ? run.look.color : own;
        q.valign = VAlign::Baseline;
        // One run: aligned where its line is, else each run from its left.
        double rx = x;
        if (l.runs.size() == 1) {
          q.halign = col == 0 ? HAlign::Left : col == 1 ? HAlign::Center : HAlign::Right;
          rx = 0;
        }
        Point at{t.at.x + rx * cs - y * sn, t.at.y + rx * sn + y * cs};
        text(std::move(q), cx.t, at, run.look.height, rot, 1, run.text);
        x += run.width;
      }
    }
  }

  // HATCH and MPOLYGON: the boundary paths, filled.
  void hatch(const Record& r, Primitive p, const Context& cx, const Common& c) {
    dxf::Hatch h;
    dxf::hatch(doc_, r, true, &h);
    std::vector<std::vector<Point>> loops;
    size_t points = 0;  // in the loops so far
    for (const dxf::HatchPath& path : h.paths) {
      std::vector<Point> loop;
      if (path.flags & 2) {  // a polyline path
        std::vector<Vertex> vs;
        for (const dxf::Vertex& v : path.vertices) vs.push_back({{v.x, v.y}, 0, 0, v.bulge});
        if (!fits(bulgedCount(vs))) return;
        loop = bulgedPoints(vs);
      } else {
        for (const dxf::HatchEdge& e : path.edges) {
          if (!fits(points + loop.size())) return;
          edge(e, loop);
        }
      }
      points += loop.size();
      if (loop.size() >= 2) loops.push_back(std::move(loop));
    }
    // A pattern of more dashes than the picture has room for, or too long
    // to work out, is a tinted fill.
    if (!h.solid && !h.lines.empty() && fits(points))
      p.lined = patternDashes(loops, h.lines, std::min(kMostDashes, (maxWork_ - work_ - points) / 2), &p.strokes);
    fill(std::move(p), cx.t * ocs(c.n, h.elevation), std::move(loops), !h.solid);
  }

  // The dashes of a hatch pattern's lines inside `loops` (by the even-odd
  // rule), as pairs of points; false when there would be more than `most`
  // or working them out takes more than kMostSteps (lines times edges,
  // dashes tried).  Each line of the pattern is a family of parallel
  // lines, through base + k offset for every whole k, its dashes starting
  // there.
  static constexpr size_t kMostDashes = 100000, kMostSteps = 4000000;
  static bool patternDashes(const std::vector<std::vector<Point>>& loops, const std::vector<dxf::HatchLine>& lines,
                            size_t most, std::vector<Point>* dashes) {
    std::vector<Point>& out = *dashes;
    out.clear();
    size_t edges = 0, steps = 0;
    for (auto& loop : loops) edges += loop.size();
    auto tooMany = [&](size_t n) { return (steps += n) > kMostSteps || out.size() > 2 * most; };
    for (const dxf::HatchLine& l : lines) {
      double rad = l.angle * kPi / 180;
      Point u{std::cos(rad), std::sin(rad)}, n{-u.y, u.x};
      auto dot = [](Point a, Point b) { return a.x * b.x + a.y * b.y; };
      double step = dot({l.offset.x, l.offset.y}, n);  // from one line to the next, across
      if (!std::isfinite(step) || !std::isfinite(rad) || std::fabs(step) < 1e-12) continue;
      double lo = INFINITY, hi = -INFINITY;
      for (auto& loop : loops)
        for (auto& q : loop) lo = std::min(lo, dot(q, n)), hi = std::max(hi, dot(q, n));
      Point base{l.base.x, l.base.y};
      double b = dot(base, n), k0 = (lo - b) / step, k1 = (hi - b) / step;
      if (k0 > k1) std::swap(k0, k1);
      if (!(k1 - k0 < kMostSteps)) return out.clear(), false;
      double period = 0;
      for (double d : l.dashes) period += std::fabs(d);
      bool dashed = !l.dashes.empty() && period > 0;
      for (double k = std::ceil(k0); k <= k1; k++) {
        if (tooMany(1 + edges)) return out.clear(), false;
        Point o{base.x + k * l.offset.x, base.y + k * l.offset.y};
        // Where the line crosses the loops' edges, as distances along it from o.
        std::vector<double> ts;
        for (auto& loop : loops)
          for (size_t i = 0; i < loop.size(); i++) {
            Point a = loop[i], c = loop[(i + 1) % loop.size()];
            double da = dot({a.x - o.x, a.y - o.y}, n), dc = dot({c.x - o.x, c.y - o.y}, n);
            if ((da > 0) == (dc > 0)) continue;
            double f = da / (da - dc);
            ts.push_back(dot({a.x + (c.x - a.x) * f - o.x, a.y + (c.y - a.y) * f - o.y}, u));
          }
        std::sort(ts.begin(), ts.end());
        auto at = [&](double t) { return Point{o.x + u.x * t, o.y + u.y * t}; };
        for (size_t i = 0; i + 1 < ts.size(); i += 2) {
          double t0 = ts[i], t1 = ts[i + 1];
          if (!dashed) {
            out.push_back(at(t0)), out.push_back(at(t1));
          } else {
            if (!((t1 - t0) / period < kMostSteps)) return out.clear(), false;
            // The dashes of the periods over [t0, t1], cut to it.
            for (double start = std::floor(t0 / period) * period; start < t1; start += period) {
              double t = start;
              for (double d : l.dashes) {
                double e = t + std::fabs(d);
                if (d >= 0 && e >= t0 && t <= t1) out.push_back(at(std::max(t, t0))), out.push_back(at(std::min(e, t1)));
                t = e;
              }
              if (tooMany(1 + l.dashes.size())) return out.clear(), false;
            }
          }
          if (tooMany(1)) return out.clear(), false;
        }
      }
    }
    return true;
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
  static void edge(const dxf::HatchEdge& e, std::vector<Point>& loop) {
    auto add = [&](const std::vector<Point>& pts) {
      for (auto& q : pts)
        if (loop.empty() || loop.back().x != q.x || loop.back().y != q.y) loop.push_back(q);
    };
    if (e.type == 1) {
      add({{e.a.x, e.a.y}, {e.b.x, e.b.y}});
    } else if (e.type == 2 || e.type == 3) {
      double a0 = e.start * kPi / 180, a1 = e.end * kPi / 180;
      Point u{e.r, 0}, v{0, e.r};
      if (e.type == 3) {
        // r is the ratio; angles are parameters of the ellipse.
        u = {e.b.x, e.b.y};
        v = {-e.b.y * e.r, e.b.x * e.r};
      }
      if (!sweep(a0, a1, &a0, &a1)) return;
      if (e.ccw == 0) {
        // Clockwise: the angles are those of the mirrored arc.
        auto pts = arcPoints({e.a.x, e.a.y}, u, {-v.x, -v.y}, a0, a1);
        add(pts);
      } else {
        add(arcPoints({e.a.x, e.a.y}, u, v, a0, a1));
      }
    } else if (e.type == 4) {
      std::vector<Point> ctrl;
      for (const dxf::Point2& q : e.ctrl) ctrl.push_back({q.x, q.y});
      if (ctrl.size() >= 2) add(bspline(ctrl, e.knots, {}, std::clamp(static_cast<int>(e.degree), 1, 10)));
    }
  }

  void solid(const Record& r, Primitive p, const Affine& t) {
    Point c[4] = {pointOf(r.groups, 10), pointOf(r.groups, 11), pointOf(r.groups, 12), pointOf(r.groups, 13)};
    bool has4 = false;
    dxf::eachGroup(doc_, r.groups, [&](int code, uint32_t) {
      if (code == 13) has4 = true;
    });
    std::vector<Point> loop = {c[0], c[1], c[3], c[2]};  // the third and fourth corners are crossed
    if (!has4) loop = {c[0], c[1], c[2]};
    fill(std::move(p), t, {loop}, false);
  }

  // A 3DFACE: its edges, not filled; an edge whose bit of group 70 is set
  // (1: first to second corner, 2, 4, 8: fourth to first) is invisible.
  void face(const Record& r, Primitive p, const Context& cx) {
    Point c[4] = {pointOf(r.groups, 10), pointOf(r.groups, 11), pointOf(r.groups, 12), pointOf(r.groups, 13)};
    bool has4 = false;
    int hidden = 0;
    dxf::eachGroup(doc_, r.groups, [&](int code, uint32_t g) {
      if (code == 13) has4 = true;
      if (code == 70) hidden = static_cast<int>(integer(g));
    });
    if (!has4) c[3] = c[2];
    if (!(hidden & 15)) return polyline(std::move(p), cx.t, {c[0], c[1], c[2], c[3]}, true);
    for (int k = 0; k < 4 && !full_; k++)
      if (!(hidden & (1 << k))) polyline(p, cx.t, {c[k], c[(k + 1) % 4]}, false);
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
    const size_t bi = size_t(&b - doc_.blocks().data());
    inner.base = bi < opt_.blockFirst.size() ? opt_.blockFirst[bi] : dxf::NONE;
    inner.t = cx.t * Affine::translate(-base.x, -base.y);
    const auto& list = b.entities;
    for (uint32_t j = 0; j < list.size() && !full_;) {
      uint32_t span = std::max<uint32_t>(1, doc_.span(list, j));
      std::string type = asciiUpper(doc_.type(list[j]));
      if (type != "ATTDEF") entity(list, j, span, inner);
      j += span;
    }
  }

  // A primitive moved by `by`.
  static void moved(Primitive& p, Point by) {
    auto move = [&](Point& q) { q.x += by.x, q.y += by.y; };
    move(p.center);
    for (auto& q : p.points) move(q);
    for (auto& l : p.loops)
      for (auto& q : l) move(q);
    for (auto& q : p.strokes) move(q);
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
    inner->ltype = lineType(c, cx);
    inner->depth = cx.depth + 1;
    return true;
  }

  // Where an INSERT puts its block: the block's name, the insertion
  // point, scales, rotation (degrees), columns and rows and their spacing.
  struct Placement {
    std::string name;
    Point at;
    double sx = 1, sy = 1, rot = 0, colSp = 0, rowSp = 0;
    int64_t cols = 1, rows = 1;
  };

  void insert(const std::vector<Record>& list, uint32_t i, uint32_t span, const Common& c, const Context& cx) {
    Placement pl;
    dxf::eachGroup(doc_, list[i].groups, [&](int code, uint32_t g) {
      switch (code) {
        case 2: pl.name = str(g); break;
        case 10: pl.at.x = real(g); break;
        case 20: pl.at.y = real(g); break;
        case 41: pl.sx = real(g); break;
        case 42: pl.sy = real(g); break;
        case 50: pl.rot = real(g); break;
        case 70: pl.cols = integer(g); break;
        case 71: pl.rows = integer(g); break;
        case 44: pl.colSp = real(g); break;
        case 45: pl.rowSp = real(g); break;
      }
    });
    // Its attributes, which are in world (object) coordinates already.
    place(pl, c, cx, [&] {
      for (uint32_t k = i + 1; k < i + span && k < list.size() && !full_; k++)
        if (asciiUpper(doc_.type(list[k])) == "ATTRIB") entity(list, k, 1, cx);
    });
  }

  // An ACAD_TABLE: its anonymous block (group 2) inserted at its
  // insertion point (the first 10).
  void table(const Record& r, const Common& c, const Context& cx) {
    Placement pl;
    bool at = false;
    dxf::eachGroup(doc_, r.groups, [&](int code, uint32_t g) {
      if (code == 2 && pl.name.empty()) pl.name = str(g);
      if (code == 10 && !at) pl.at.x = real(g);
      if (code == 20 && !at) pl.at.y = real(g), at = true;
    });
    if (!pl.name.empty()) place(pl, c, cx, [] {});
  }

  // A block placed, with what goes with each copy (an INSERT's
  // attributes).  The first copy is drawn; the others are it moved along
  // the rows and columns, each costing the work of the first.
  template <class F>
  void place(Placement pl, const Common& c, const Context& cx, F withEachCopy) {
    Context inner;
    if (!enter(c, cx, &inner, pl.name)) return;
    const dxf::Block* b = block(pl.name);
    if (!b) {
      note("INSERT of a block the file lacks: " + pl.name);
      withEachCopy();
      return;
    }
    int64_t cols = std::clamp<int64_t>(pl.cols, 1, 32767), rows = std::clamp<int64_t>(pl.rows, 1, 32767);
    Affine place = cx.t * ocs(c.n, 0) * Affine::translate(pl.at.x, pl.at.y) * Affine::rotate(pl.rot * kPi / 180);
    inner.t = place * Affine::scaling(pl.sx, pl.sy);
    size_t from = scene_.items.size(), before = work_;
    blockContent(*b, inner);
    withEachCopy();
    size_t to = scene_.items.size(), each = std::max<size_t>(1, work_ - before);
    int64_t drawn = 1;
    for (int64_t rr = 0; rr < rows && !full_; rr++)
      for (int64_t cc = rr == 0 ? 1 : 0; cc < cols && spend(each); cc++, drawn++) {
        Point by = place.vec({static_cast<double>(cc) * pl.colSp, static_cast<double>(rr) * pl.rowSp});
        for (size_t k = from; k < to; k++) {
          Primitive q = scene_.items[k];
          moved(q, by);
          scene_.items.push_back(std::move(q));
        }
      }
    if (drawn < rows * cols)
      note("an INSERT of " + std::to_string(rows * cols) + " copies is drawn with its first " + std::to_string(drawn));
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
  std::map<std::string, std::vector<double>> ltypes_;  // by upper-case name
  std::vector<Endless> endless_;  // XLINEs and RAYs, drawn last
  std::map<std::string, std::string> styles_;  // family by style name
  double lwDefault_ = 0.25, ltScale_ = 1;
  std::string key_;
  bool full_ = false;
  size_t maxWork_, work_ = 0;
};

}  // namespace

size_t pictureWork(size_t bytes) {
  const size_t perByte = 16, least = 500000, most = std::max<size_t>(1000000, bytes / 8);
  return bytes > most / perByte ? most : std::max(least, bytes * perByte);
}

Scene sceneOfDxf(const dxf::Doc& doc, const DxfSceneOptions& opt, std::vector<std::string>* notes) {
  return Builder(doc, opt, notes).run();
}

}  // namespace xphost::render
