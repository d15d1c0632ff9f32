// The SVG writer of scenes.
#include "xphost/render/svg.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>

#include "xphost/base/text.h"
#include "xphost/dxf/entities/dxf_entities.h"

namespace xphost::render {

namespace {

constexpr double kPi = 3.14159265358979323846;


const uint32_t kDarkBackground = 0x1A1A1A, kLightBackground = 0xFFFFFF;
// The least contrast of a colour to the light background (white).
const double kLightContrast = 3;
}  // namespace

uint32_t changeColor(ChangeKind k, bool light) {
  // Nine hues apart from one another, bright on the dark background and
  // dark enough for the light one.
  struct Pair {
    uint32_t dark, light;
  };
  static constexpr Pair colors[kChangeKinds] = {
      {0x4090FF, 0x0050D0},  // layer: blue
      {0xFFA020, 0xC06000},  // width: orange
      {0xFF60FF, 0xB000B0},  // line style: magenta
      {0x30E0E0, 0x007C7C},  // font: cyan
      {0xF0E040, 0x857400},  // fill: yellow
      {0xB890FF, 0x6A3AC0},  // colour: violet
      {0xC0C0C0, 0x6A6A6A},  // other: grey
      {0x40FF40, 0x008C00},  // added: green
      {0xFF4040, 0xD00000},  // erased: red
  };
  const Pair& c = colors[static_cast<int>(k)];
  return light ? c.light : c.dark;
}

ChangeKind shownKind(uint16_t changes) {
  for (int k = 0; k < kChangeKinds; k++)
    if (changes & (1u << k)) return static_cast<ChangeKind>(k);
  return ChangeKind::Other;
}

namespace {

// sRGB channel (0..255) to linear light and back.
double linear(uint32_t c) {
  double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
uint32_t channel(double v) {
  double c = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return static_cast<uint32_t>(std::clamp(std::lround(c * 255), 0L, 255L));
}

}  // namespace

double luminance(uint32_t rgb) {
  return 0.2126 * linear(rgb >> 16 & 255) + 0.7152 * linear(rgb >> 8 & 255) + 0.0722 * linear(rgb & 255);
}

uint32_t readable(uint32_t rgb, bool light) {
  if (!light) return rgb & 0xFFFFFF;
  // Contrast to white (1.05 / (L + 0.05)) of 3:1 is a luminance of 0.3;
  // scaling the linear channels scales the luminance and keeps the hue.
  const double most = 1.05 / kLightContrast - 0.05;
  double l = luminance(rgb);
  if (l <= most) return rgb & 0xFFFFFF;
  double k = most / l;
  // Rounding may land a hair above; one step down in each channel then.
  uint32_t r = channel(linear(rgb >> 16 & 255) * k), g = channel(linear(rgb >> 8 & 255) * k),
           b = channel(linear(rgb & 255) * k);
  uint32_t out = r << 16 | g << 8 | b;
  if (luminance(out) > most) out = (r ? r - 1 : 0) << 16 | (g ? g - 1 : 0) << 8 | (b ? b - 1 : 0);
  return out;
}

namespace {

const double kHaloPx = 2;         // the halo's outline on each side of the stroke
const double kHaloOpacity = 0.7;  // of the halos, and of them when many are marked:
const double kCrowdedHaloOpacity = 0.4;
const double kCrowdedShare = 0.25;  // more than this share of the entities marked
const double kErasedOpacity = 0.45; // an erased entity's dashed outline
const double kDimOpacity = 0.3;   // of what a session left alone
const double kTintOpacity = 0.35; // of a pattern's tinted fill
const double kCapHeight = 0.72;   // of the font size, for the text height

bool finite(Point p) { return sane(p); }

// A text's font-family: a generic family as it is, another one quoted
// with sans-serif after it for a viewer that lacks it.
std::string fontFamily(const std::string& f) {
  if (f == "monospace" || f == "serif" || f == "sans-serif") return f;
  return "'" + f + "', sans-serif";
}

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
  std::string changes;          // the names of its kinds of change, for data-change
};

// The names of the kinds of change (changeBit()s), "layer font".
std::string changeNames(uint16_t changes) {
  std::string s;
  for (int k = 0; k < kChangeKinds; k++)
    if (changes & (1u << k)) {
      if (!s.empty()) s += ' ';
      s += changeKindName(static_cast<ChangeKind>(k));
    }
  return s;
}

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
  // `coarse`: points to whole pixels (a dense picture).
  Writer(const Frame& f, bool coarse) : f_(f), coarse_(coarse) {}

  // A plain polyline's points as a subpath ("M..L.."), for a path of
  // several.
  void subpath(const Primitive& p, Out& o) const {
    bool first = true;
    for (auto& q : p.points) {
      if (!finite(q)) continue;
      o << (first ? 'M' : 'L');
      o.pt(px(q));
      first = false;
    }
    if (!first && p.points.size() == 1) o << "h0";
    if (!first && p.closed && p.points.size() > 2) o << 'Z';
  }
  Point px(Point p) const {
    Point q = f_.toPx(p);
    return coarse_ ? Point{std::round(q.x), std::round(q.y)} : q;
  }

  void primitive(const Primitive& p, const Paint& paint, Out& o) {
    paint_ = paint;
    key_ = paint.halo ? nullptr : &p.key;
    type_ = &p.type;
    dashes_ = paint.halo || paint.dashed ? nullptr : &p.dashes;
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
    } else if (dashes_ && !dashes_->empty()) {
      lineType(o, *dashes_);
    }
    if (paint_.opacity < 1) o.attr("opacity", paint_.opacity);
  }

  // A line type's pattern (drawing units: dashes positive, gaps negative,
  // dots 0) as stroke-dasharray in pixels, which starts with a dash and
  // alternates: runs of one sign are joined, a leading gap moved to the
  // end, a trailing dash joined to the first, the start kept by
  // stroke-dashoffset.  A pattern shorter than a pixel is drawn solid.
  void lineType(Out& o, const std::vector<double>& pattern) {
    std::vector<double> runs;  // dash, gap, dash, gap... in pixels
    bool gapLast = true;
    double total = 0;
    for (double d : pattern) {
      if (!std::isfinite(d)) return;
      bool gap = d < 0;
      double len = std::fabs(d) * f_.scale;
      total += len;
      if (!runs.empty() && gap == gapLast) runs.back() += len;
      else runs.push_back(len);
      gapLast = gap;
    }
    if (!(total >= 1) || runs.size() < 2 || !std::isfinite(total)) return;
    double offset = 0;
    if (pattern[0] < 0) {  // a gap first: moved to the end, joined to a gap there
      offset = total - runs[0];
      if (runs.size() % 2) runs.back() += runs[0];
      else runs.push_back(runs[0]);
      runs.erase(runs.begin());
    } else if (runs.size() % 2) {  // a dash last: joined to the first
      offset = runs.back();
      runs[0] += runs.back();
      runs.pop_back();
    }
    if (runs.size() < 2) return;
    o << " stroke-dasharray=\"";
    for (size_t i = 0; i < runs.size(); i++) {
      if (i) o << ' ';
      o.num(runs[i]);
    }
    o << '"';
    if (offset > 0) o.attr("stroke-dashoffset", offset);
  }
  // An element's start tag, with the key and type of its entity and the
  // class of its mark.
  Out& begin(Out& o, const char* tag) {
    o << '<' << tag << markClass(paint_.mark);
    if (key_ && !key_->empty()) {
      o << " data-key=\"" << xmlEscape(*key_) << '"';
      if (!type_->empty()) o << " data-type=\"" << xmlEscape(*type_) << '"';
    }
    if (!paint_.changes.empty()) o << " data-change=\"" << paint_.changes << '"';
    return o;
  }
  double strokePx() const { return paint_.halo ? paint_.strokePx + 2 * kHaloPx : paint_.strokePx; }

  void polyline(const Primitive& p, Out& o) {
    std::vector<Point> pts;
    for (auto& q : p.points)
      if (finite(q)) pts.push_back(q);
    if (pts.empty()) return;
    // Widths: a wide polyline is drawn as filled segments, each turn
    // mitred (the two segments' edges run on to where they meet) and each
    // open end square; one thinner than its stroke is a stroke.
    bool varying = false;
    double w = 0;
    if (p.widths.size() == p.points.size() && pts.size() == p.points.size()) {
      w = p.widths[0].first;
      for (auto& sw : p.widths)
        if (sw.first != w || sw.second != w) varying = true;
    }
    if ((varying || w * f_.scale > strokePx()) && !paint_.dashed && !paint_.halo) {
      begin(o, "path");
      o << " d=\"";
      // Each piece turned the same way, so that where they overlap the
      // nonzero rule fills them; one reaching past what a picture draws
      // is left out.
      for (auto& quad : wideOutline(p)) {
        if (!std::all_of(quad.begin(), quad.end(), [](Point v) { return sane(v); })) continue;
        std::array<Point, 4> q;
        double area = 0;
        for (size_t j = 0; j < 4; j++) q[j] = px(quad[j]);
        for (size_t j = 0; j < 4; j++) area += q[j].x * q[(j + 1) % 4].y - q[(j + 1) % 4].x * q[j].y;
        if (area < 0) std::reverse(q.begin(), q.end());
        for (size_t j = 0; j < 4; j++) o << (j ? 'L' : 'M'), o.pt(q[j]);
        o << 'Z';
      }
      o << "\"";
      o.attr("fill", hex(paint_.color));
      if (paint_.opacity < 1) o.attr("opacity", paint_.opacity);
      o << " stroke=\"none\"/>\n";
      return;
    }
    double sw = std::max(strokePx(), w * f_.scale + (paint_.halo ? 2 * kHaloPx : 0));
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
    for (size_t i = 0; i + 1 < p.strokes.size(); i += 2) {
      if (!finite(p.strokes[i]) || !finite(p.strokes[i + 1])) continue;
      path << 'M';
      path.pt(px(p.strokes[i])) << 'L';
      path.pt(px(p.strokes[i + 1]));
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
    double sx = p.backward ? -wf : wf, sy = p.upsideDown ? -1 : 1;
    if (std::fabs(sx - 1) > 1e-6 || sy != 1) o << " scale(", o.num(sx) << ' ', o.num(sy) << ')';
    o << '"';
    o.attr("font-size", h / kCapHeight);
    if (!p.font.empty()) o.attr("font-family", xmlEscape(fontFamily(p.font)));
    if (p.halign != HAlign::Left) o.attr("text-anchor", std::string(p.halign == HAlign::Center ? "middle" : "end"));
    if (paint_.halo || paint_.dashed) {
      o << " fill=\"none\"";
      stroke(o, paint_.halo ? std::min(2 * kHaloPx, std::max(1.0, h / 4)) : std::max(1.0, h / 12));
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
  bool coarse_ = false;
  Paint paint_;
  const std::vector<double>* dashes_ = nullptr;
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
  return dxf::aciRgb(index);
}

uint32_t rgbOf(const Color& c, bool light) { return readable(c.isTrue ? c.rgb : aciRgb(c.aci, light), light); }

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

namespace {

const double kLegendPx = 24;  // the legend's row under a picture of changes

// A picture of more primitives than this is dense: its points are whole
// pixels, a thin line that only crosses pixels of lines drawn over it is
// left out, and plain lines alike (colour, width, opacity) that follow one
// another in a layer are one path.
const size_t kDenseItems = 20000;
const double kThinPx = 1.5;  // a line this wide at most covers the pixels it crosses

// The pixels covered by lines drawn over, for leaving out what they hide:
// a thin line covers only part of a pixel it crosses, so a pixel is
// covered once kCovering lines crossed it.
const uint8_t kCovering = 2;
class Coverage {
 public:
  Coverage(const Frame& f, const Writer& w)
      : w_(w), cols_(static_cast<size_t>(std::clamp(f.width, 1.0, 20000.0))),
        rows_(static_cast<size_t>(std::clamp(f.height, 1.0, 20000.0))), bits_(cols_ * rows_) {}
  // Marks the pixels a polyline crosses; whether any was not yet covered.
  bool add(const Primitive& p) {
    bool fresh = false, have = false;
    int64_t x0 = 0, y0 = 0, fx = 0, fy = 0;
    for (auto& q : p.points) {
      if (!sane(q)) continue;
      Point c = w_.px(q);
      if (!(std::fabs(c.x) < 1e7 && std::fabs(c.y) < 1e7)) return true;  // far outside: drawn
      int64_t x = static_cast<int64_t>(std::floor(c.x)), y = static_cast<int64_t>(std::floor(c.y));
      if (!have) fresh |= mark(x, y), fx = x, fy = y;
      else fresh |= line(x0, y0, x, y);
      x0 = x, y0 = y, have = true;
    }
    if (have && p.closed && p.points.size() > 2) fresh |= line(x0, y0, fx, fy);
    return fresh || !have;
  }

 private:
  // The pixels from (x0, y0) to (x1, y1), the first left out (Bresenham).
  bool line(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y0 - y1 : y1 - y0;
    int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
    if (dx - dy > 40000) return true;  // longer than any picture: drawn
    bool fresh = false;
    while (x0 != x1 || y0 != y1) {
      int64_t e2 = 2 * err;
      if (e2 >= dy) err += dy, x0 += sx;
      if (e2 <= dx) err += dx, y0 += sy;
      fresh |= mark(x0, y0);
    }
    return fresh;
  }
  bool mark(int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= int64_t(cols_) || y >= int64_t(rows_)) return true;
    uint8_t& b = bits_[size_t(y) * cols_ + size_t(x)];
    if (b >= kCovering) return false;
    b++;
    return true;
  }
  const Writer& w_;
  size_t cols_, rows_;
  std::vector<uint8_t> bits_;
};

bool hasMarks(const Scene& s) {
  for (auto& p : s.items)
    if (p.mark != Mark::Unchanged && p.mark != Mark::Was) return true;
  return false;
}

// The legend of a picture of changes, in the row under the drawing: a
// swatch and a name for each kind of change the picture shows.
void legend(Out& o, uint16_t shown, const Frame& f, bool light) {
  double x = f.margin, y = f.height - kLegendPx / 2;
  o << "<g class=\"legend\" font-family=\"sans-serif\" font-size=\"12\"";
  o.attr("fill", hex(light ? 0x202020 : 0xD0D0D0)) << ">\n";
  for (int k = 0; k < kChangeKinds; k++) {
    if (!(shown & (1u << k))) continue;
    ChangeKind kind = static_cast<ChangeKind>(k);
    const char* name = changeKindName(kind);
    o << "<g class=\"key\" data-kind=\"" << name << "\"><rect";
    o.attr("x", x).attr("y", y - 5).attr("width", 14.0).attr("height", 10.0).attr("fill", hex(changeColor(kind, light)));
    o << "/><text";
    o.attr("x", x + 18).attr("y", y + 4) << '>' << name << "</text></g>\n";
    x += 18 + textWidth(name, 12) * 0.75 + 16;
  }
  o << "</g>\n";
}

}  // namespace

std::string writeSvg(const Scene& scene, const SvgOptions& opt) {
  Frame f = fit(scene, opt);
  const bool dense = scene.items.size() > kDenseItems;
  Writer w(f, dense);
  if (opt.changes && hasMarks(scene)) f.height += kLegendPx;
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

  // Halos of what a session changed, added or erased, under everything:
  // an outline of kHaloPx on each side of the stroke in the colour of the
  // first of its kinds of change, fainter when many are marked.
  uint16_t shown = 0;
  if (opt.changes) {
    size_t marked = 0, all = 0;
    for (auto& p : scene.items) {
      if (p.mark == Mark::Was) continue;
      all++;
      if (p.mark != Mark::Unchanged) marked++;
    }
    double opacity = marked > kCrowdedShare * all ? kCrowdedHaloOpacity : kHaloOpacity;
    Out halos;
    for (auto& p : scene.items) {
      if (p.mark == Mark::Unchanged) continue;
      uint16_t changes = p.changes ? p.changes
                         : p.mark == Mark::Added ? changeBit(ChangeKind::Added)
                         : p.mark == Mark::Erased ? changeBit(ChangeKind::Erased)
                                                  : changeBit(ChangeKind::Other);
      ChangeKind kind = shownKind(changes);
      if (p.mark != Mark::Was) shown |= changeBit(kind);
      Paint pt;
      pt.color = changeColor(kind, opt.light);
      pt.strokePx = stroke(p);
      pt.opacity = opacity;
      pt.halo = true;
      pt.mark = p.mark;
      pt.changes = changeNames(changes);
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
  auto paintOf = [&](const Primitive& p) {
    Paint pt;
    pt.color = rgbOf(p.color, opt.light);
    pt.strokePx = stroke(p);
    if (opt.changes && p.mark == Mark::Unchanged) pt.opacity = kDimOpacity;
    if (opt.changes && p.mark == Mark::Erased) pt.dashed = true, pt.opacity = kErasedOpacity;
    if (opt.changes) pt.mark = p.mark;
    if (opt.changes && p.mark != Mark::Unchanged) pt.changes = changeNames(p.changes);
    return pt;
  };
  // A plain line: one stroke, no widths of its own, no mark.
  auto plain = [&](const Primitive& p) { return p.kind == Kind::Polyline && p.widths.empty() && p.mark == Mark::Unchanged; };
  // A dense picture leaves out the thin opaque lines that lines drawn
  // over them hide, from the top down.
  std::vector<bool> hidden;
  if (dense) {
    hidden.assign(scene.items.size(), false);
    Coverage cover(f, w);
    for (size_t g = order.size(); g-- > 0;)
      for (size_t i = groups[g].size(); i-- > 0;) {
        const Primitive& p = *groups[g][i];
        if (p.kind != Kind::Polyline || p.mark == Mark::Was || paintOf(p).opacity < 1 || stroke(p) < 1) continue;
        bool fresh = cover.add(p);
        if (!fresh && p.widths.empty() && stroke(p) <= kThinPx && p.mark == Mark::Unchanged)
          hidden[&p - scene.items.data()] = true;
      }
  }
  for (size_t g = 0; g < order.size(); g++) {
    if (groups[g].empty()) continue;
    o << "<g class=\"layer\" data-layer=\"" << xmlEscape(order[g])
      << "\" fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\" font-family=\"sans-serif\">\n";
    const auto& items = groups[g];
    for (size_t i = 0; i < items.size(); i++) {
      const Primitive* p = items[i];
      if (dense && hidden[p - scene.items.data()]) continue;
      Paint pt = paintOf(*p);
      if (dense && plain(*p)) {
        // Alike plain lines after it in one path.
        Out d;
        w.subpath(*p, d);
        for (; i + 1 < items.size(); i++) {
          const Primitive* q = items[i + 1];
          if (hidden[q - scene.items.data()]) continue;
          Paint qt = paintOf(*q);
          if (!plain(*q) || qt.color != pt.color || qt.strokePx != pt.strokePx || qt.opacity != pt.opacity) break;
          w.subpath(*q, d);
        }
        if (d.s.empty()) continue;
        o << "<path d=\"" << d.s << '"';
        o.attr("stroke", hex(pt.color)).attr("stroke-width", pt.strokePx);
        if (pt.opacity < 1) o.attr("opacity", pt.opacity);
        o << "/>\n";
        continue;
      }
      w.primitive(*p, pt, o);
    }
    o << "</g>\n";
  }
  if (shown) legend(o, shown, f, opt.light);
  o << "</svg>\n";
  return o.s;
}

}  // namespace xphost::render
