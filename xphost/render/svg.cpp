// The SVG writer of scenes.
#include "xphost/render/svg.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>

#include "xphost/base/text.h"

namespace xphost::render {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The standard colour table: 1..9 named colours, 10..249 24 hues of 15
// degrees with five shades each, full and half saturated, 250..255 greys.
constexpr std::array<uint32_t, 256> makeAci() {
  std::array<uint32_t, 256> t{};
  constexpr uint32_t named[10] = {0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                                  0x0000FF, 0xFF00FF, 0xFFFFFF, 0x808080, 0xC0C0C0};
  for (int i = 0; i < 10; i++) t[i] = named[i];
  constexpr double levels[5] = {255, 165, 127, 76, 38};
  for (int i = 10; i < 250; i++) {
    int hue = (i / 10 - 1) * 15, j = i % 10;
    double v = levels[j / 2], lo = j % 2 ? v / 2 : 0;
    int sector = hue / 60;
    double f = (hue % 60) / 60.0;
    auto c = [](double x) { return static_cast<uint32_t>(x); };
    uint32_t V = c(v), L = c(lo), up = c(lo + (v - lo) * f), down = c(v - (v - lo) * f);
    uint32_t r = 0, g = 0, b = 0;
    switch (sector) {
      case 0: r = V, g = up, b = L; break;
      case 1: r = down, g = V, b = L; break;
      case 2: r = L, g = V, b = up; break;
      case 3: r = L, g = down, b = V; break;
      case 4: r = up, g = L, b = V; break;
      default: r = V, g = L, b = down; break;
    }
    t[i] = r << 16 | g << 8 | b;
  }
  constexpr uint32_t greys[6] = {0x333333, 0x505050, 0x696969, 0x828282, 0xBEBEBE, 0xFFFFFF};
  for (int i = 0; i < 6; i++) t[250 + i] = greys[i];
  return t;
}
constexpr std::array<uint32_t, 256> kAci = makeAci();

const uint32_t kDarkBackground = 0x1A1A1A, kLightBackground = 0xFFFFFF;
// Halo colours of the marks on a dark and on a light background.
}  // namespace

uint32_t markColor(Mark m, bool light) {
  switch (m) {
    case Mark::Changed:
    case Mark::Was: return light ? 0xE08000 : 0xFFB000;
    case Mark::Added: return light ? 0x00A000 : 0x40FF40;
    case Mark::Erased: return light ? 0xE00000 : 0xFF4040;
    default: return 0;
  }
}

namespace {

const double kHaloPx = 7;         // added to the stroke width
const double kDimOpacity = 0.3;   // of what a session left alone
const double kTintOpacity = 0.35; // of a pattern's tinted fill
const double kCapHeight = 0.72;   // of the font size, for the text height

bool finite(Point p) { return sane(p); }

class Out {
 public:
  std::string s;
  Out& operator<<(const std::string& t) { s += t; return *this; }
  Out& operator<<(const char* t) { s += t; return *this; }
  Out& operator<<(char c) { s += c; return *this; }
  // A number with at most two decimals, no trailing zeros; not finite is
  // 0, and past a billion pixels either way is a billion.
  Out& num(double v) {
    if (!std::isfinite(v)) v = 0;
    v = std::clamp(v, -1e9, 1e9);
    if (std::fabs(v) < 0.005) v = 0;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    if (r.ec != std::errc()) {
      s += '0';
      return *this;
    }
    char* e = r.ptr;
    if (std::find(buf, e, '.') != e) {
      while (e[-1] == '0') e--;
      if (e[-1] == '.') e--;
    }
    s.append(buf, e);
    return *this;
  }
  Out& attr(const char* name, double v) {
    s += ' ';
    s += name;
    s += "=\"";
    num(v);
    s += '"';
    return *this;
  }
  Out& attr(const char* name, const std::string& v) {
    s += ' ';
    s += name;
    s += "=\"";
    s += v;
    s += '"';
    return *this;
  }
  Out& pt(Point p) {
    num(p.x);
    s += ' ';
    num(p.y);
    return *this;
  }
};

std::string hex(uint32_t rgb) {
  static const char* d = "0123456789abcdef";
  std::string h = "#";
  for (int sh = 20; sh >= 0; sh -= 4) h += d[(rgb >> sh) & 15];
  return h;
}

// How one primitive is painted in one pass.
struct Paint {
  uint32_t color = 0;
  double strokePx = 1;
  double opacity = 1;
  bool dashed = false;
  bool halo = false;  // the halo pass: stroke only, wide
  Mark mark = Mark::Unchanged;  // in a picture of changes, else Unchanged
};

// The class of an element of a picture of changes, by what the session
// did to its entity: its new look ("now"), its old one ("was", hidden
// until a viewer shows it), or its look before it was erased ("gone").
const char* markClass(Mark m) {
  switch (m) {
    case Mark::Changed:
    case Mark::Added: return " class=\"now\"";
    case Mark::Erased: return " class=\"gone\"";
    case Mark::Was: return " class=\"was\" display=\"none\"";
    default: return "";
  }
}

class Writer {
 public:
  explicit Writer(const Frame& f) : f_(f) {}

  void primitive(const Primitive& p, const Paint& paint, Out& o) {
    paint_ = paint;
    key_ = paint.halo ? nullptr : &p.key;
    type_ = &p.type;
    switch (p.kind) {
      case Kind::Polyline: polyline(p, o); break;
      case Kind::Circle: circle(p, o); break;
      case Kind::Arc: arc(p, o); break;
      case Kind::Ellipse: ellipse(p, o); break;
      case Kind::Fill: fill(p, o); break;
      case Kind::Text: text(p, o); break;
    }
  }

 private:
  // Stroke attributes: colour, width, dashes, opacity.
  void stroke(Out& o, double px) {
    o.attr("stroke", hex(paint_.color)).attr("stroke-width", px);
    if (paint_.dashed) {
      double d = std::max(4.0, px * 3);
      o << " stroke-dasharray=\"";
      o.num(d) << ' ';
      o.num(d * 0.6) << '"';
    }
    if (paint_.opacity < 1) o.attr("opacity", paint_.opacity);
  }
  // An element's start tag, with the key and type of its entity and the
  // class of its mark.
  Out& begin(Out& o, const char* tag) {
    o << '<' << tag << markClass(paint_.mark);
    if (key_ && !key_->empty()) {
      o << " data-key=\"" << xmlEscape(*key_) << '"';
      if (!type_->empty()) o << " data-type=\"" << xmlEscape(*type_) << '"';
    }
    return o;
  }
  double strokePx() const { return paint_.halo ? paint_.strokePx + kHaloPx : paint_.strokePx; }
  Point px(Point p) const { return f_.toPx(p); }

  void polyline(const Primitive& p, Out& o) {
    std::vector<Point> pts;
    for (auto& q : p.points)
      if (finite(q)) pts.push_back(q);
    if (pts.empty()) return;
    // Widths: one width throughout is a wide stroke; varying widths are
    // drawn as filled segments.
    bool varying = false;
    double w = 0;
    if (p.widths.size() == p.points.size() && pts.size() == p.points.size()) {
      w = p.widths[0].first;
      for (auto& sw : p.widths)
        if (sw.first != w || sw.second != w) varying = true;
    }
    if (varying && !paint_.dashed && !paint_.halo) {
      size_t n = pts.size(), segs = p.closed ? n : n - 1;
      begin(o, "path");
      o << " d=\"";
      // Each polygon turned the same way, so that where they overlap the
      // nonzero rule fills them.
      auto polygon = [&](std::vector<Point> q) {
        double area = 0;
        for (auto& v : q) v = px(v);
        for (size_t k = 0; k < q.size(); k++)
          area += q[k].x * q[(k + 1) % q.size()].y - q[(k + 1) % q.size()].x * q[k].y;
        if (area < 0) std::reverse(q.begin(), q.end());
        for (size_t k = 0; k < q.size(); k++) o << (k ? 'L' : 'M'), o.pt(q[k]);
        o << 'Z';
      };
      // Each segment a quadrilateral; the wedges between two segments'
      // ends filled too, as a polyline's bulges (many short segments)
      // would otherwise show a comb of gaps on their outer side.
      bool have = false;
      Point last{};  // the normal of the segment before
      double lastW = 0;
      for (size_t i = 0; i < segs; i++) {
        Point a = pts[i], b = pts[(i + 1) % n];
        double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        if (len == 0) continue;
        Point nv{-dy / len, dx / len};
        double w0 = p.widths[i].first / 2, w1 = p.widths[i].second / 2;
        polygon({{a.x + nv.x * w0, a.y + nv.y * w0}, {b.x + nv.x * w1, b.y + nv.y * w1}, {b.x - nv.x * w1, b.y - nv.y * w1},
                 {a.x - nv.x * w0, a.y - nv.y * w0}});
        if (have && lastW > 0 && w0 > 0) {
          double jw = std::min(lastW, w0);
          polygon({a, {a.x + last.x * jw, a.y + last.y * jw}, {a.x + nv.x * jw, a.y + nv.y * jw}});
          polygon({a, {a.x - last.x * jw, a.y - last.y * jw}, {a.x - nv.x * jw, a.y - nv.y * jw}});
        }
        have = true, last = nv, lastW = w1;
      }
      o << "\"";
      o.attr("fill", hex(paint_.color));
      if (paint_.opacity < 1) o.attr("opacity", paint_.opacity);
      o << " stroke=\"none\"/>\n";
      return;
    }
    double sw = std::max(strokePx(), w * f_.scale + (paint_.halo ? kHaloPx : 0));
    begin(o, "path") << " d=\"M";
    o.pt(px(pts[0]));
    if (pts.size() == 1) o << 'h' << "0";  // a dot
    for (size_t i = 1; i < pts.size(); i++) o << 'L', o.pt(px(pts[i]));
    if (p.closed && pts.size() > 2) o << 'Z';
    o << '"';
    stroke(o, sw);
    o << "/>\n";
  }

  void circle(const Primitive& p, Out& o) {
    if (!finite(p.center) || !sane(p.radius)) return;
    Point c = px(p.center);
    begin(o, "circle");
    o.attr("cx", c.x).attr("cy", c.y).attr("r", std::fabs(p.radius) * f_.scale);
    stroke(o, strokePx());
    o << "/>\n";
  }

  void arc(const Primitive& p, Out& o) {
    if (!finite(p.center) || !sane(p.radius) || !std::isfinite(p.start) || !std::isfinite(p.end)) return;
    double sweep = std::fmod(p.end - p.start, 360.0);
    if (sweep <= 0) sweep += 360;
    if (sweep >= 360 - 1e-9) return circle(p, o);
    double r = std::fabs(p.radius);
    auto at = [&](double deg) {
      double t = deg * kPi / 180;
      return px({p.center.x + r * std::cos(t), p.center.y + r * std::sin(t)});
    };
    begin(o, "path") << " d=\"";
    arcPath(o, at(p.start), at(p.start + sweep / 2), at(p.start + sweep), r * f_.scale, r * f_.scale, 0);
    o << '"';
    stroke(o, strokePx());
    o << "/>\n";
  }

  // An arc from `s` through `m` to `e` (m halfway along it) as two SVG
  // arcs of radii rx, ry turned by `deg`: each half is less than a half
  // turn, so an arc of almost a whole turn, whose ends are one point in
  // pixels, is still drawn.
  static void arcPath(Out& o, Point s, Point m, Point e, double rx, double ry, double deg) {
    o << 'M';
    o.pt(s);
    for (Point to : {m, e}) {
      o << 'A';
      o.num(rx) << ' ';
      o.num(ry) << ' ';
      o.num(deg) << " 0 0 ";
      o.pt(to);
    }
  }

  void ellipse(const Primitive& p, Out& o) {
    if (!finite(p.center) || !finite(p.major) || !std::isfinite(p.ratio) || !std::isfinite(p.start) ||
        !std::isfinite(p.end))
      return;
    double a = std::hypot(p.major.x, p.major.y), b = a * std::fabs(p.ratio);
    if (a == 0 || !sane(b)) return;
    double rot = std::atan2(p.major.y, p.major.x);
    double sweep = std::fmod(p.end - p.start, 2 * kPi);
    if (sweep <= 0) sweep += 2 * kPi;
    Point c = px(p.center);
    double deg = -rot * 180 / kPi;
    if (sweep >= 2 * kPi - 1e-9) {
      begin(o, "ellipse");
      o.attr("cx", c.x).attr("cy", c.y).attr("rx", a * f_.scale).attr("ry", b * f_.scale);
      o << " transform=\"rotate(";
      o.num(deg) << ' ';
      o.pt(c) << ")\"";
      stroke(o, strokePx());
      o << "/>\n";
      return;
    }
    auto at = [&](double t) {
      double x = a * std::cos(t), y = b * std::sin(t);
      return px({p.center.x + x * std::cos(rot) - y * std::sin(rot), p.center.y + x * std::sin(rot) + y * std::cos(rot)});
    };
    begin(o, "path") << " d=\"";
    arcPath(o, at(p.start), at(p.start + sweep / 2), at(p.start + sweep), a * f_.scale, b * f_.scale, deg);
    o << '"';
    stroke(o, strokePx());
    o << "/>\n";
  }

  void fill(const Primitive& p, Out& o) {
    std::string d;
    Out path;
    for (auto& loop : p.loops) {
      bool first = true;
      for (auto& q : loop) {
        if (!finite(q)) continue;
        path << (first ? 'M' : 'L');
        path.pt(px(q));
        first = false;
      }
      if (!first) path << 'Z';
    }
    if (path.s.empty()) return;
    if (p.pattern && p.lined && !paint_.halo && !paint_.dashed) return patternLines(p, o);
    begin(o, "path") << " d=\"" << path.s << '"';
    if (paint_.halo || paint_.dashed) {
      o << " fill=\"none\"";
      stroke(o, strokePx());
    } else {
      o << " fill-rule=\"evenodd\"";
      o.attr("fill", hex(paint_.color));
      double op = paint_.opacity * (p.pattern ? kTintOpacity : 1);
      if (op < 1) o.attr("fill-opacity", op);
      o << " stroke=\"none\"";
    }
    o << "/>\n";
  }

  // A hatch pattern's dashes, as lines.
  void patternLines(const Primitive& p, Out& o) {
    Out path;
    for (size_t i = 0; i + 1 < p.dashes.size(); i += 2) {
      if (!finite(p.dashes[i]) || !finite(p.dashes[i + 1])) continue;
      path << 'M';
      path.pt(px(p.dashes[i])) << 'L';
      path.pt(px(p.dashes[i + 1]));
    }
    if (path.s.empty()) return;
    begin(o, "path") << " d=\"" << path.s << '"';
    stroke(o, strokePx());
    o << "/>\n";
  }

  void text(const Primitive& p, Out& o) {
    if (!finite(p.center) || !sane(p.height) || !std::isfinite(p.rotation) || p.text.empty()) return;
    std::vector<std::string> lines;
    size_t a = 0;
    for (;;) {
      size_t b = p.text.find('\n', a);
      lines.push_back(p.text.substr(a, b == std::string::npos ? b : b - a));
      if (b == std::string::npos) break;
      a = b + 1;
    }
    double h = std::fabs(p.height) * f_.scale, spacing = h * 5 / 3;
    double block = h + (lines.size() - 1) * spacing;
    double first = 0;  // the first baseline, below the alignment point
    switch (p.valign) {
      case VAlign::Baseline: first = -(double)(lines.size() - 1) * spacing; break;
      case VAlign::Bottom: first = -(double)(lines.size() - 1) * spacing - h * 0.3; break;
      case VAlign::Middle: first = h - block / 2; break;
      case VAlign::Top: first = h; break;
    }
    Point c = px(p.center);
    double wf = std::isfinite(p.widthFactor) && p.widthFactor > 0 ? p.widthFactor : 1;
    begin(o, "text") << " transform=\"translate(";
    o.pt(c) << ')';
    if (p.rotation != 0) o << " rotate(", o.num(-p.rotation) << ')';
    if (std::fabs(wf - 1) > 1e-6) o << " scale(", o.num(wf) << " 1)";
    o << '"';
    o.attr("font-size", h / kCapHeight);
    if (p.halign != HAlign::Left) o.attr("text-anchor", std::string(p.halign == HAlign::Center ? "middle" : "end"));
    if (paint_.halo || paint_.dashed) {
      o << " fill=\"none\"";
      stroke(o, paint_.halo ? kHaloPx : std::max(1.0, h / 12));
      o << " stroke-linejoin=\"round\"";
    } else {
      o.attr("fill", hex(paint_.color));
      if (paint_.opacity < 1) o.attr("opacity", paint_.opacity);
    }
    o << '>';
    if (lines.size() == 1) {
      if (first != 0) o << "<tspan x=\"0\"", o.attr("y", first) << '>';
      o << xmlEscape(lines[0]);
      if (first != 0) o << "</tspan>";
    } else {
      for (size_t i = 0; i < lines.size(); i++) {
        o << "<tspan x=\"0\"";
        o.attr("y", first + i * spacing) << '>' << xmlEscape(lines[i]) << "</tspan>";
      }
    }
    o << "</text>\n";
  }

  const Frame& f_;
  Paint paint_;
  const std::string* key_ = nullptr;
  const std::string* type_ = nullptr;
};

}  // namespace

Frame fit(const Scene& scene, const SvgOptions& opt) {
  Box b = view(scene);
  if (b.empty) b = Box{0, 0, 1, 1, false};
  double w = b.x1 - b.x0, h = b.y1 - b.y0;
  double size = opt.size > 16 ? opt.size : 16;
  Frame f;
  f.margin = std::max(8.0, size * 0.03);
  double inner = size - 2 * f.margin;
  double longer = std::max(w, h);
  f.scale = longer > 0 && std::isfinite(longer) ? inner / longer : 1;
  if (!std::isfinite(f.scale) || f.scale <= 0) f.scale = 1;
  f.x0 = b.x0;
  f.y1 = b.y1;
  f.width = std::ceil(w * f.scale + 2 * f.margin);
  f.height = std::ceil(h * f.scale + 2 * f.margin);
  return f;
}

uint32_t aciRgb(int index, bool light) {
  if (index < 1 || index > 255 || index == 7) return light ? 0x000000 : 0xFFFFFF;
  return kAci[index];
}

uint32_t rgbOf(const Color& c, bool light) { return c.isTrue ? c.rgb : aciRgb(c.aci, light); }

std::string xmlEscape(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        case '\'': o += "&#39;"; break;
        default:
          if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') o += static_cast<char>(c);
      }
      i++;
      continue;
    }
    // A well-formed UTF-8 sequence of a character XML allows is kept.
    size_t len = utf8Length(s.data() + i, s.data() + n);
    bool ok = len > 0;
    if (ok && len == 3) {
      uint32_t cp = utf8Decode(s.data() + i, len);
      ok = cp != 0xFFFE && cp != 0xFFFF;
    }
    if (ok) {
      o.append(s, i, len);
      i += len;
    } else {
      appendUtf8(o, c);  // the byte as the Latin-1 character
      i++;
    }
  }
  return o;
}

std::string writeSvg(const Scene& scene, const SvgOptions& opt) {
  Frame f = fit(scene, opt);
  Writer w(f);
  Out o;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\"";
  o.attr("width", f.width).attr("height", f.height);
  o << " viewBox=\"0 0 ";
  o.num(f.width) << ' ';
  o.num(f.height) << "\">\n";
  if (!opt.title.empty()) o << "<title>" << xmlEscape(opt.title) << "</title>\n";
  if (!opt.notes.empty()) {
    o << "<desc>";
    for (size_t i = 0; i < opt.notes.size(); i++) o << (i ? "\n" : "") << xmlEscape(opt.notes[i]);
    o << "</desc>\n";
  }
  o << "<rect width=\"100%\" height=\"100%\"";
  o.attr("fill", hex(opt.light ? kLightBackground : kDarkBackground)) << "/>\n";

  auto stroke = [&](const Primitive& p) { return std::max(opt.minStrokePx, p.widthMm * opt.pxPerMm); };

  // Halos of what a session changed, added or erased, under everything.
  if (opt.changes) {
    Out halos;
    for (auto& p : scene.items) {
      if (p.mark == Mark::Unchanged) continue;
      Paint pt;
      pt.color = markColor(p.mark, opt.light);
      pt.strokePx = stroke(p);
      pt.opacity = 0.55;
      pt.halo = true;
      pt.mark = p.mark;
      w.primitive(p, pt, halos);
    }
    if (!halos.s.empty()) o << "<g class=\"marks\" fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\" font-family=\"sans-serif\">\n" << halos.s << "</g>\n";
  }

  // The layers in their order, then the ones the scene uses without
  // listing them.
  std::vector<std::string> order = scene.layers;
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < order.size(); i++) index.emplace(order[i], i);
  std::vector<std::vector<const Primitive*>> groups(order.size());
  for (auto& p : scene.items) {
    auto it = index.find(p.layer);
    if (it == index.end()) {
      it = index.emplace(p.layer, order.size()).first;
      order.push_back(p.layer);
      groups.emplace_back();
    }
    groups[it->second].push_back(&p);
  }
  for (size_t g = 0; g < order.size(); g++) {
    if (groups[g].empty()) continue;
    o << "<g class=\"layer\" data-layer=\"" << xmlEscape(order[g])
      << "\" fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\" font-family=\"sans-serif\">\n";
    for (const Primitive* p : groups[g]) {
      Paint pt;
      pt.color = rgbOf(p->color, opt.light);
      pt.strokePx = stroke(*p);
      if (opt.changes && p->mark == Mark::Unchanged) pt.opacity = kDimOpacity;
      if (opt.changes && p->mark == Mark::Erased) pt.dashed = true;
      if (opt.changes) pt.mark = p->mark;
      w.primitive(*p, pt, o);
    }
    o << "</g>\n";
  }
  o << "</svg>\n";
  return o.s;
}

}  // namespace xphost::render
