// DXF file -> the host's drawing (docs/dxf.md).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

#include "xphost/dxf/mapping/dxf_state.h"
#include "xphost/base/workers.h"

namespace xphost {

using dxf::Doc;
using dxf::NONE;
using dxf::Record;

void DxfStateDeleter::operator()(DxfState* s) const { delete s; }
const std::string& dxfBytes(const DxfState& s) { return s.bytes; }

std::string dxfHandleOf(const DxfState& s, int32_t id) {
  auto it = std::lower_bound(s.byId.begin(), s.byId.end(), std::pair<int32_t, uint32_t>{id, 0});
  if (it == s.byId.end() || it->first != id) return "";
  const dxf::Record& r = s.doc.entities()[s.entity[it->second]];
  return r.handle == dxf::NONE ? std::string() : std::string(s.doc.trimmed(r.handle));
}

namespace {

// The ACI colours 0..255 as RGB.
constexpr uint32_t ACI_RGB[256] = {
0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x0000FF, 0xFF00FF, 0xFFFFFF,
0x808080, 0xC0C0C0, 0xFF0000, 0xFF7F7F, 0xA50000, 0xA55252, 0x7F0000, 0x7F3F3F,
0x4C0000, 0x4C2626, 0x260000, 0x261313, 0xFF3F00, 0xFF9F7F, 0xA52900, 0xA56752,
0x7F1F00, 0x7F4F3F, 0x4C1300, 0x4C2F26, 0x260900, 0x261713, 0xFF7F00, 0xFFBF7F,
0xA55200, 0xA57C52, 0x7F3F00, 0x7F5F3F, 0x4C2600, 0x4C3926, 0x261300, 0x261C13,
0xFFBF00, 0xFFDF7F, 0xA57C00, 0xA59152, 0x7F5F00, 0x7F6F3F, 0x4C3900, 0x4C4226,
0x261C00, 0x262113, 0xFFFF00, 0xFFFF7F, 0xA5A500, 0xA5A552, 0x7F7F00, 0x7F7F3F,
0x4C4C00, 0x4C4C26, 0x262600, 0x262613, 0xBFFF00, 0xDFFF7F, 0x7CA500, 0x91A552,
0x5F7F00, 0x6F7F3F, 0x394C00, 0x424C26, 0x1C2600, 0x212613, 0x7FFF00, 0xBFFF7F,
0x52A500, 0x7CA552, 0x3F7F00, 0x5F7F3F, 0x264C00, 0x394C26, 0x132600, 0x1C2613,
0x3FFF00, 0x9FFF7F, 0x29A500, 0x67A552, 0x1F7F00, 0x4F7F3F, 0x134C00, 0x2F4C26,
0x092600, 0x172613, 0x00FF00, 0x7FFF7F, 0x00A500, 0x52A552, 0x007F00, 0x3F7F3F,
0x004C00, 0x264C26, 0x002600, 0x132613, 0x00FF3F, 0x7FFF9F, 0x00A529, 0x52A567,
0x007F1F, 0x3F7F4F, 0x004C13, 0x264C2F, 0x002609, 0x135817, 0x00FF7F, 0x7FFFBF,
0x00A552, 0x52A57C, 0x007F3F, 0x3F7F5F, 0x004C26, 0x264C39, 0x002613, 0x13581C,
0x00FFBF, 0x7FFFDF, 0x00A57C, 0x52A591, 0x007F5F, 0x3F7F6F, 0x004C39, 0x264C42,
0x00261C, 0x135858, 0x00FFFF, 0x7FFFFF, 0x00A5A5, 0x52A5A5, 0x007F7F, 0x3F7F7F,
0x004C4C, 0x264C4C, 0x002626, 0x135858, 0x00BFFF, 0x7FDFFF, 0x007CA5, 0x5291A5,
0x005F7F, 0x3F6F7F, 0x00394C, 0x26427E, 0x001C26, 0x135858, 0x007FFF, 0x7FBFFF,
0x0052A5, 0x527CA5, 0x003F7F, 0x3F5F7F, 0x00264C, 0x26397E, 0x001326, 0x131C58,
0x003FFF, 0x7F9FFF, 0x0029A5, 0x5267A5, 0x001F7F, 0x3F4F7F, 0x00134C, 0x262F7E,
0x000926, 0x131758, 0x0000FF, 0x7F7FFF, 0x0000A5, 0x5252A5, 0x00007F, 0x3F3F7F,
0x00004C, 0x26267E, 0x000026, 0x131358, 0x3F00FF, 0x9F7FFF, 0x2900A5, 0x6752A5,
0x1F007F, 0x4F3F7F, 0x13004C, 0x2F267E, 0x090026, 0x171358, 0x7F00FF, 0xBF7FFF,
0x5200A5, 0x7C52A5, 0x3F007F, 0x5F3F7F, 0x26004C, 0x39267E, 0x130026, 0x1C1358,
0xBF00FF, 0xDF7FFF, 0x7C00A5, 0x9152A5, 0x5F007F, 0x6F3F7F, 0x39004C, 0x42264C,
0x1C0026, 0x581358, 0xFF00FF, 0xFF7FFF, 0xA500A5, 0xA552A5, 0x7F007F, 0x7F3F7F,
0x4C004C, 0x4C264C, 0x260026, 0x581358, 0xFF00BF, 0xFF7FDF, 0xA5007C, 0xA55291,
0x7F005F, 0x7F3F6F, 0x4C0039, 0x4C2642, 0x26001C, 0x581358, 0xFF007F, 0xFF7FBF,
0xA50052, 0xA5527C, 0x7F003F, 0x7F3F5F, 0x4C0026, 0x4C2639, 0x260013, 0x58131C,
0xFF003F, 0xFF7F9F, 0xA50029, 0xA55267, 0x7F001F, 0x7F3F4F, 0x4C0013, 0x4C262F,
0x260009, 0x581317, 0x000000, 0x656565, 0x666666, 0x999999, 0xCCCCCC, 0xFFFFFF
};

uint8_t nearestAci(uint32_t rgb) {
  int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  int best = 7;
  long bestD = -1;
  for (int i = 1; i < 256; ++i) {
    int dr = r - int((ACI_RGB[i] >> 16) & 0xff), dg = g - int((ACI_RGB[i] >> 8) & 0xff),
        db = b - int(ACI_RGB[i] & 0xff);
    long d = long(dr) * dr + long(dg) * dg + long(db) * db;
    if (bestD < 0 || d < bestD) {
      best = i;
      bestD = d;
    }
  }
  return uint8_t(best);
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// The groups of a record that the mapping reads, outside 102 lists and
// before XDATA; NONE when missing.
struct Groups {
  uint32_t layer = NONE, ltype = NONE, color = NONE, trueColor = NONE, lw = NONE, style = NONE, width = NONE,
           name = NONE, font = NONE;
};

Groups scan(const Doc& d, const Record& r) {
  Groups g;
  bool inList = false;
  for (uint32_t i = r.groups.first + 1; i < r.groups.end; ++i) {
    int c = d.code(i);
    if (c == 1001) break;
    if (c == 102) {
      inList = d.opensList(i);
      continue;
    }
    if (inList) continue;
    uint32_t* slot = nullptr;
    switch (c) {
      case 8: slot = &g.layer; break;
      case 6: slot = &g.ltype; break;
      case 62: slot = &g.color; break;
      case 420: slot = &g.trueColor; break;
      case 370: slot = &g.lw; break;
      case 7: slot = &g.style; break;
      case 41: slot = &g.width; break;
      case 2: slot = &g.name; break;
      case 3: slot = &g.font; break;
      default: break;
    }
    if (slot && *slot == NONE) *slot = i;
  }
  return g;
}

// An entity's groups in one pass: those of Groups (outside 102 lists), and
// the first of each geometry group anywhere before XDATA.
struct EntityGroups : Groups {
  uint32_t x10 = NONE, y20 = NONE, x11 = NONE, y21 = NONE, r40 = NONE, a50 = NONE, a51 = NONE, text = NONE;
};

EntityGroups scanEntity(const Doc& d, const Record& r) {
  EntityGroups g;
  bool inList = false;
  auto first = [](uint32_t* slot, uint32_t i) {
    if (*slot == NONE) *slot = i;
  };
  for (uint32_t i = r.groups.first + 1; i < r.groups.end; ++i) {
    int c = d.code(i);
    switch (c) {
      case 1001: return g;
      case 102: inList = d.opensList(i); continue;
      case 10: first(&g.x10, i); continue;
      case 20: first(&g.y20, i); continue;
      case 11: first(&g.x11, i); continue;
      case 21: first(&g.y21, i); continue;
      case 40: first(&g.r40, i); continue;
      case 50: first(&g.a50, i); continue;
      case 51: first(&g.a51, i); continue;
      case 1: first(&g.text, i); continue;
      default: break;
    }
    if (inList) continue;
    switch (c) {
      case 8: first(&g.layer, i); break;
      case 6: first(&g.ltype, i); break;
      case 62: first(&g.color, i); break;
      case 420: first(&g.trueColor, i); break;
      case 370: first(&g.lw, i); break;
      case 7: first(&g.style, i); break;
      case 41: first(&g.width, i); break;
      case 2: first(&g.name, i); break;
      case 3: first(&g.font, i); break;
      default: break;
    }
  }
  return g;
}

int64_t intOr(const Doc& d, uint32_t g, int64_t dflt) {
  int64_t v;
  return (g != NONE && d.integer(g, &v)) ? v : dflt;
}
double realOr(const Doc& d, uint32_t g, double dflt) {
  double v;
  return (g != NONE && d.real(g, &v)) ? v : dflt;
}

uint8_t colorOf(const Doc& d, uint32_t color, uint32_t trueColor, uint8_t byLayer, bool layer) {
  if (trueColor != NONE && d.versionNumber() >= 1018) {
    int64_t rgb;
    if (d.integer(trueColor, &rgb)) return nearestAci(uint32_t(rgb) & 0xffffff);
  }
  int64_t c = intOr(d, color, layer ? 7 : 256);
  if (layer && c < 0 && c >= -255) c = -c;  // a layer that is off
  if (!layer && c == 256) return byLayer;
  if (c == 0 && !layer) return 7;
  if (c < 1 || c > 255) return 7;
  return uint8_t(c);
}

bool fontIsArial(const Doc& d, const Record& r, uint32_t font) {
  if (font != NONE) {
    std::string_view f = d.trimmed(font);
    size_t slash = f.find_last_of("/\\");
    if (slash != std::string_view::npos) f = f.substr(slash + 1);
    if (dxfSameName(f, "arial.ttf") || dxfSameName(f, "arial")) return true;
  }
  bool acad = false;
  for (uint32_t i = r.groups.first + 1; i < r.groups.end; ++i) {
    if (d.code(i) == 1001) acad = dxfSameName(d.trimmed(i), "ACAD");
    else if (acad && d.code(i) == 1000 && dxfSameName(d.trimmed(i), "Arial")) return true;
  }
  return false;
}

void setError(const std::string& path, uint32_t pos, const std::string& msg, std::string* err) {
  *err = dxf::Doc::describe(path, dxf::Error{pos, msg});
}

// Boundary outline of a HATCH or MPOLYGON: per path its vertices, or per
// edge its start point (a spline its control points).
void hatchLoops(const Doc& d, const Record& r, std::vector<std::vector<Point>>* loops) {
  uint32_t g = r.groups.first + 1, end = r.groups.end;
  while (g < end && d.code(g) != 91 && d.code(g) != 1001) ++g;
  bool poly = false;
  int edge = 0;
  double x = 0, y = 0, cx = 0, cy = 0, rad = 0;
  bool haveX = false;
  auto push = [&](double px, double py) {
    if (!loops->empty() && loops->back().size() < 65535) loops->back().push_back({px, py});
  };
  for (; g < end; ++g) {
    int c = d.code(g);
    if (c == 75 || c == 1001) break;
    switch (c) {
      case 92: {
        if (loops->size() >= 65535) return;
        loops->emplace_back();
        poly = (intOr(d, g, 0) & 2) != 0;
        edge = 0;
        break;
      }
      case 72:
        if (!poly) {
          int64_t e = intOr(d, g, 0);
          edge = e >= 1 && e <= 4 ? int(e) : 0;
        }
        break;
      case 10:
        x = realOr(d, g, 0);
        haveX = true;
        break;
      case 20:
        if (!haveX) break;
        haveX = false;
        y = realOr(d, g, 0);
        if (poly || edge == 1 || edge == 4) {
          push(x, y);
          if (edge == 1) edge = -1;  // its end point (11/21) is the next edge's start
        } else if (edge == 2 || edge == 3) {
          cx = x;
          cy = y;
          if (edge == 3) edge = -3;
        }
        break;
      case 11:
        if (edge == -3) x = realOr(d, g, 0);
        break;
      case 21:
        if (edge == -3) {
          push(cx + x, cy + realOr(d, g, 0));
          edge = 0;
        }
        break;
      case 40:
        if (edge == 2) rad = realOr(d, g, 0);
        break;
      case 50:
        if (edge == 2) {
          double a = realOr(d, g, 0) * std::numbers::pi / 180;
          push(cx + rad * std::cos(a), cy + rad * std::sin(a));
          edge = 0;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

float dxfLineweightMm(int lw) {
  volatile float mm = float(lw) / 100.0f;  // rounded to single precision, also on x87
  return mm;
}

bool dxfSameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

int dxfFindName(const std::vector<std::string_view>& names, std::string_view name) {
  int folded = -1;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return int(i);
    if (folded < 0 && dxfSameName(names[i], name)) folded = int(i);
  }
  return folded;
}

int dxfFindLayer(const DxfState& s, std::string_view name) { return s.layerIndex.find(name); }

uint8_t dxfTypeCode(std::string_view t) {
  static const std::pair<std::string_view, uint8_t> table[] = {
      {"LINE", HT_LINE},  {"LWPOLYLINE", HT_POLYLINE}, {"POLYLINE", HT_POLYLINE}, {"ARC", HT_ARC},
      {"CIRCLE", HT_CIRCLE}, {"TEXT", HT_TEXT},       {"HATCH", HT_MPOLY},       {"MPOLYGON", HT_MPOLY},
      {"POINT", 30},      {"ELLIPSE", 31},            {"SPLINE", 32},            {"INSERT", 33},
      {"DIMENSION", 34},  {"MTEXT", 35},              {"SOLID", 36},             {"TRACE", 37},
      {"3DFACE", 38},     {"LEADER", 39},             {"MULTILEADER", 40},       {"XLINE", 41},
      {"RAY", 42},        {"IMAGE", 43},              {"WIPEOUT", 44},           {"VIEWPORT", 45},
      {"ATTDEF", 46},     {"REGION", 47},             {"3DSOLID", 47},           {"BODY", 47},
      {"MLINE", 48},      {"TOLERANCE", 49},          {"MESH", 50},
  };
  for (const auto& [name, code] : table)
    if (t == name) return code;
  return 255;
}

namespace {

// Geometry made empty, keeping the room its loops had (the next entity
// usually has as many).
void resetGeometry(Geometry* geo, size_t loops) {
  geo->at[0] = geo->at[1] = 0;
  geo->radius = geo->start = geo->end = geo->height = 0;
  geo->text.clear();
  geo->loops.resize(loops);
  for (std::vector<Point>& l : geo->loops) l.clear();
}

// Names the reader has looked up, by their bytes: a name found once is
// found at the same entry from then on (an entry is added only for a name
// that none matches, in any case).
class RecentNames {
 public:
  template <class Find>
  int find(std::string_view n, Find&& slow) {
    size_t h = n.size() * 7;
    if (!n.empty()) h += uint8_t(n.back()) * 3u + uint8_t(n[n.size() / 2]);
    Slot& s = slots_[h % std::size(slots_)];
    if (s.index >= 0 && s.name == n) return s.index;
    int i = slow(n);
    if (i >= 0) s = {n, i};
    return i;
  }

 private:
  struct Slot {
    std::string_view name;
    int index = -1;
  };
  Slot slots_[64];
};

// Whether a double rounds to a finite single-precision real.
bool fitsFloat(double v) { return std::fabs(v) < 0x1p128 - 0x1p103; }

// Why an entity's values do not fit the host's record, or "" (with `pos`
// the place): a single-precision field out of its range, as the JSON
// reader refuses it, or a point made from the groups (a HATCH's arc) that
// is not finite.
std::string unfit(const Doc& d, const Record& r, const EntityGroups& g, const Fields& f, const Geometry& geo,
                  uint32_t* pos) {
  if (f.type == HT_TEXT && g.width != NONE) {
    double w = realOr(d, g.width, 1.0);
    if (!fitsFloat(w) || (w != 0 && float(w) == 0)) {
      *pos = d.position(g.width);
      return "group 41 holds " + d.text(g.width) + ", out of the range of a single-precision real";
    }
  }
  bool finite = std::isfinite(geo.at[0]) && std::isfinite(geo.at[1]) && std::isfinite(geo.radius) &&
                std::isfinite(geo.start) && std::isfinite(geo.end) && std::isfinite(geo.height);
  for (const std::vector<Point>& l : geo.loops)
    for (const Point& p : l) finite = finite && std::isfinite(p.first) && std::isfinite(p.second);
  if (!finite) {
    *pos = d.position(r.groups.first);
    return "a point of this " + std::string(d.type(r)) + " is out of the range of a number";
  }
  return "";
}

// What the reader keeps from one entity to the next.
struct ReadCache {
  RecentNames layers, ltypes;
  std::vector<int> layerLtype;  // by layer entry: its line style's index, once found
};

// The fields (and the geometry, when `geo` is given) of entity `idx` whose
// groups are `g`.  True when the entity's effective line style is a name
// the line styles do not hold (yet: the reader adds names as it meets them).
bool entityFields(const DxfState& s, uint32_t idx, const EntityGroups& g, Fields* f, Geometry* geo,
                  ReadCache* cache = nullptr) {
  const Doc& d = s.doc;
  const Record& r = d.entities()[idx];
  std::string_view type = d.type(r);
  *f = Fields{};
  f->type = dxfTypeCode(type);
  auto layerOf = [&](std::string_view n) { return s.layerIndex.find(n); };
  auto ltypeOf = [&](std::string_view n) { return s.ltypeIndex.find(n); };

  // Layer (the reader has made an entry for every name used).
  std::string_view lname = g.layer != NONE ? d.trimmed(g.layer) : std::string_view("0");
  int li = cache ? cache->layers.find(lname, layerOf) : layerOf(lname);
  const DxfState::Layer* layer = li >= 0 ? &s.layers[li] : nullptr;
  f->layer = layer ? layer->nr : 0;
  f->color = colorOf(d, g.color, g.trueColor, layer ? layer->color : 7, false);

  bool missing = false;
  if (g.ltype != NONE && !dxfSameName(d.trimmed(g.ltype), "BYLAYER")) {
    std::string_view n = d.trimmed(g.ltype);
    f->lstyle = (cache ? cache->ltypes.find(n, ltypeOf) : ltypeOf(n)) + 1;
  } else {
    int lt = -1;
    if (cache && li >= 0 && size_t(li) < cache->layerLtype.size()) lt = cache->layerLtype[li];
    if (lt < 0) {
      lt = ltypeOf(layer && !layer->ltype.empty() ? layer->ltype : "CONTINUOUS");
      if (cache && li >= 0 && lt >= 0) {
        if (cache->layerLtype.size() <= size_t(li)) cache->layerLtype.resize(li + 1, -1);
        cache->layerLtype[li] = lt;
      }
    }
    f->lstyle = lt + 1;
    missing = lt < 0;
  }

  int64_t lw = d.versionNumber() >= 1015 ? intOr(d, g.lw, -1) : s.lwDefault;
  if (lw == -1) lw = layer && layer->lineweight >= 0 && layer->lineweight <= 211 ? layer->lineweight : s.lwDefault;
  if (lw < 0 || lw > 211) lw = s.lwDefault;
  f->lwidth = dxfLineweightMm(int(lw));

  if (f->type == HT_MPOLY && g.name != NONE) {
    for (size_t i = 0; i < s.patterns.size(); ++i)
      if (dxfSameName(s.patterns[i].name, d.trimmed(g.name))) {
        f->fstyle = int32_t(i + 1);
        break;
      }
  }
  if (f->type == HT_TEXT) {
    std::string_view st = g.style != NONE ? d.trimmed(g.style) : std::string_view("STANDARD");
    int si = -1;
    for (size_t i = 0; i < s.styles.size(); ++i) {
      if (s.styles[i].name == st) {
        si = int(i);
        break;
      }
      if (si < 0 && dxfSameName(s.styles[i].name, st)) si = int(i);
    }
    f->font = si < 0 ? uint32_t(s.styles.size() + 1) : s.styles[si].arial ? 0u : uint32_t(si + 1);
    double w = realOr(d, g.width, 1.0);
    f->stretch = fitsFloat(w) ? float(w) : 1.0f;  // else refused (unfit())
  }
  if (!geo) return missing;
  auto allPoints = [&](const Record& rec, std::vector<Point>* pts) {
    double x = 0;
    bool haveX = false;
    for (uint32_t i = rec.groups.first + 1; i < rec.groups.end && d.code(i) != 1001; ++i) {
      if (d.code(i) == 10) {
        x = realOr(d, i, 0);
        haveX = true;
      } else if (d.code(i) == 20 && haveX) {
        if (pts->size() < 65535) pts->push_back({x, realOr(d, i, 0)});
        haveX = false;
      }
    }
  };
  switch (f->type) {
    case HT_LINE: {
      resetGeometry(geo, 1);
      geo->loops[0].push_back({realOr(d, g.x10, 0), realOr(d, g.y20, 0)});
      geo->loops[0].push_back({realOr(d, g.x11, 0), realOr(d, g.y21, 0)});
      break;
    }
    case HT_POLYLINE: {
      resetGeometry(geo, 1);
      if (type == "LWPOLYLINE") {
        allPoints(r, &geo->loops[0]);
      } else {
        uint32_t n = d.span(d.entities(), idx);
        for (uint32_t k = 1; k < n; ++k)
          if (d.type(d.entities()[idx + k]) == "VERTEX") allPoints(d.entities()[idx + k], &geo->loops[0]);
      }
      break;
    }
    case HT_ARC:
    case HT_CIRCLE:
      resetGeometry(geo, 0);
      geo->at[0] = realOr(d, g.x10, 0);
      geo->at[1] = realOr(d, g.y20, 0);
      geo->radius = realOr(d, g.r40, 0);
      if (f->type == HT_ARC) {
        geo->start = realOr(d, g.a50, 0);
        geo->end = realOr(d, g.a51, 0);
      }
      break;
    case HT_TEXT: {
      resetGeometry(geo, 0);
      geo->at[0] = realOr(d, g.x10, 0);
      geo->at[1] = realOr(d, g.y20, 0);
      geo->height = realOr(d, g.r40, 0);
      if (g.text != NONE) {
        std::string_view t = d.value(g.text);
        if (d.format() == dxf::Format::Ascii && !t.empty() && t.back() == '\r') t.remove_suffix(1);
        t = t.substr(0, std::min<size_t>(t.find('\0'), 65535));
        geo->text.assign(t);
      }
      break;
    }
    case HT_MPOLY:
      resetGeometry(geo, 0);
      hatchLoops(d, r, &geo->loops);
      break;
    default:
      if (g.x10 != NONE) {
        resetGeometry(geo, 1);
        geo->loops[0].push_back({realOr(d, g.x10, 0), realOr(d, g.y20, 0)});
      } else {
        resetGeometry(geo, 0);
      }
      break;
  }
  return missing;
}

}  // namespace

void dxfEntityFields(const DxfState& s, uint32_t idx, Fields* f, Geometry* geo) {
  entityFields(s, idx, scanEntity(s.doc, s.doc.entities()[idx]), f, geo);
}

namespace {

// Entities per part, at least, of the display list that the reader maps
// side by side.
size_t g_mapPartEntities = 8192;

// $INSUNITS codes and inches per unit.
constexpr double MM = 1 / 25.4;
constexpr double INCHES[] = {0, 1, 12, 63360, MM, 10 * MM, 1000 * MM, 1e6 * MM, 1e-6, 1e-3, 36,
                             1e-7 * MM, 1e-6 * MM, 1e-3 * MM, 100 * MM, 1e4 * MM, 1e5 * MM, 1e12 * MM,
                             149597870700000.0 * MM, 9460730472580800000.0 * MM, 30856775814913673000.0 * MM,
                             12 * 1200.0 / 3937 * 39.37};

}  // namespace

float dxfInchesOf(int64_t code) {
  volatile float f = code >= 1 && code <= 21 ? float(INCHES[code]) : 1.0f;  // single precision, also on x87
  return f;
}
int dxfUnitCode(float inches) {
  for (int c = 1; c <= 21; ++c)
    if (dxfInchesOf(c) == inches) return c;
  return -1;
}

bool looksLikeDxf(std::string_view b) {
  if (b.substr(0, dxf::BINARY_SENTINEL.size()) == dxf::BINARY_SENTINEL) return true;
  if (b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
  for (char c : b) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c != '{';
  }
  return true;
}

void setDxfMapPartEntities(size_t n) { g_mapPartEntities = n ? n : 1; }

bool readDxf(std::string bytes, const std::string& path, DrawingData* data, DxfStatePtr* out, std::string* err) {
  DxfStatePtr sp(new DxfState);
  DxfState& s = *sp;
  s.bytes = std::move(bytes);
  dxf::Error e;
  if (!s.doc.load(s.bytes, &e)) {
    *err = Doc::describe(path, e);
    return false;
  }
  const Doc& d = s.doc;
  const bool lw = d.versionNumber() >= 1015;
  uint32_t hv = d.headerValue("$LWDEFAULT", 370);
  if (hv != NONE && lw) {
    int64_t v = intOr(d, hv, 25);
    if (v >= 0 && v <= 211) s.lwDefault = int16_t(v);
  }

  // Layers.
  DxfNameIndex& layerIndex = s.layerIndex;
  std::vector<LayerRow> rows;
  int32_t next = 256;
  auto addLayer = [&](std::string_view name) {
    DxfState::Layer l;
    l.name = name;
    l.nr = name == "MERGE" ? 0 : name == "STANDARD" ? 1 : next++;
    if (l.nr > 32767) return false;
    layerIndex.add(name, int(s.layers.size()));
    s.layers.push_back(l);
    return true;
  };
  if (const dxf::Table* t = d.table("LAYER")) {
    for (const Record& r : t->entries) {
      Groups g = scan(d, r);
      if (g.name == NONE) continue;
      if (!addLayer(d.trimmed(g.name))) {
        setError(path, d.position(r.groups.first), "more layers than the host numbers (32,512)", err);
        return false;
      }
      DxfState::Layer& l = s.layers.back();
      l.color = colorOf(d, g.color, g.trueColor, 7, true);
      int64_t lwv = lw ? intOr(d, g.lw, -3) : -3;
      l.lineweight = int16_t(lwv >= -3 && lwv <= 211 ? lwv : -3);
      if (g.ltype != NONE) l.ltype = d.trimmed(g.ltype);
    }
  }
  s.tableLayers = uint32_t(s.layers.size());

  // Line types: the table, then the names used that it lacks.
  DxfNameIndex& ltypeIndex = s.ltypeIndex;
  auto addLtype = [&](std::string_view n) {
    if (n.empty() || ltypeIndex.find(n) >= 0) return;
    ltypeIndex.add(n, int(s.ltypes.size()));
    s.ltypes.push_back(n);
  };
  if (const dxf::Table* t = d.table("LTYPE"))
    for (const Record& r : t->entries) {
      Groups g = scan(d, r);
      if (g.name != NONE) addLtype(d.trimmed(g.name));
    }
  s.tableLtypes = uint32_t(s.ltypes.size());
  for (const DxfState::Layer& l : s.layers) addLtype(l.ltype.empty() ? std::string_view("CONTINUOUS") : l.ltype);

  // Text styles.
  if (const dxf::Table* t = d.table("STYLE"))
    for (const Record& r : t->entries) {
      Groups g = scan(d, r);
      if (g.name == NONE) continue;
      s.styles.push_back({d.trimmed(g.name), fontIsArial(d, r, g.font)});
    }
  s.tableStyles = uint32_t(s.styles.size());

  // Hatch patterns, in their first use's order.
  auto seePattern = [&](const Record& r, std::string_view t, uint32_t name) {
    if (t != "HATCH" && t != "MPOLYGON") return;
    if (name == NONE) return;
    std::string_view n = d.trimmed(name);
    for (DxfState::Pattern& p : s.patterns)
      if (dxfSameName(p.name, n)) {
        if (!p.hatch && t == "HATCH") {
          p.source = r;
          p.hatch = true;
        }
        return;
      }
    s.patterns.push_back({n, r, t == "HATCH"});
  };

  // The display list: the entities in file order, each with the records
  // that belong to it, split into parts that run side by side.  First the
  // entities' ids from their handles and the names they use that the
  // tables lack, met in each part; these are added in file order.  Then,
  // with every name known, each part makes its entities' records.
  const auto& ents = d.entities();
  s.entity.reserve(ents.size());
  for (uint32_t i = 0; i < ents.size(); i += d.span(ents, i))
    if (!Doc::isFollower(d.type(ents[i]))) s.entity.push_back(i);  // not a stray VERTEX, ATTRIB or SEQEND
  const size_t n = s.entity.size();
  // Two parts a thread at most: each part's records fill blocks of their own.
  const size_t parts = std::max<size_t>(1, std::min<size_t>(2 * workerThreads(), n / g_mapPartEntities));
  auto partRange = [&](size_t p) {
    size_t per = n / parts, extra = n % parts;
    size_t from = p * per + std::min(p, extra);
    return std::pair<size_t, size_t>{from, from + per + (p < extra ? 1 : 0)};
  };

  // A name an entity uses that no table has: layer, line type or pattern.
  struct Met {
    enum Kind : uint8_t { LAYER, LTYPE, PATTERN } kind;
    uint32_t k;  // the entity's place in the display list
  };
  struct Part {
    std::vector<Met> met;
    RecordArena records;
    uint32_t badPos = 0;  // the first entity that does not fit: where and why
    std::string bad;
  };
  std::vector<Part> part(parts);
  std::vector<int32_t> ids(n);
  runParts(parts, [&](size_t p) {
    auto [from, to] = partRange(p);
    DxfNameIndex layers, ltypes;  // names this part has met
    std::vector<std::pair<std::string_view, bool>> patterns;  // and whether a HATCH had it
    RecentNames recent;
    int newLayers = 0, newLtypes = 0;
    for (size_t k = from; k < to; ++k) {
      const Record& r = ents[s.entity[k]];
      uint64_t h;
      if (r.handle != NONE && d.handle(r.handle, &h) && h >= 1 && h <= 0x7fffffff) ids[k] = int32_t(h);
      EntityGroups g = scanEntity(d, r);
      std::string_view ln = g.layer != NONE ? d.trimmed(g.layer) : std::string_view("0");
      if (recent.find(ln, [&](std::string_view x) { return layerIndex.find(x); }) < 0 && layers.find(ln) < 0) {
        layers.add(ln, newLayers++);
        part[p].met.push_back({Met::LAYER, uint32_t(k)});
      }
      if (g.ltype != NONE) {
        std::string_view lt = d.trimmed(g.ltype);
        if (!lt.empty() && !dxfSameName(lt, "BYLAYER") && ltypeIndex.find(lt) < 0 && ltypes.find(lt) < 0) {
          ltypes.add(lt, newLtypes++);
          part[p].met.push_back({Met::LTYPE, uint32_t(k)});
        }
      }
      std::string_view t = d.type(r);
      if (g.name != NONE && (t == "HATCH" || t == "MPOLYGON")) {
        std::string_view pn = d.trimmed(g.name);
        auto it = std::find_if(patterns.begin(), patterns.end(),
                               [&](const auto& q) { return dxfSameName(q.first, pn); });
        if (it == patterns.end() || (!it->second && t == "HATCH")) {
          if (it == patterns.end()) patterns.push_back({pn, t == "HATCH"});
          else it->second = true;
          part[p].met.push_back({Met::PATTERN, uint32_t(k)});
        }
      }
    }
  });
  for (Part& p : part)
    for (const Met& m : p.met) {
      const Record& r = ents[s.entity[m.k]];
      EntityGroups g = scanEntity(d, r);
      if (m.kind == Met::LTYPE) {
        addLtype(d.trimmed(g.ltype));
      } else if (m.kind == Met::PATTERN) {
        seePattern(r, d.type(r), g.name);
      } else {
        std::string_view ln = g.layer != NONE ? d.trimmed(g.layer) : std::string_view("0");
        if (layerIndex.find(ln) < 0 && !addLayer(ln)) {
          setError(path, d.position(r.groups.first), "more layers than the host numbers (32,512)", err);
          return false;
        }
      }
    }
  for (const dxf::Block& b : d.blocks())
    for (const Record& r : b.entities) seePattern(r, d.type(r), scan(d, r).name);
  s.nextNr = next;

  // Ids: handles where they are usable (1..2^31-1, not repeated), then the
  // next ids in file order; past 2^31-1 the free ids from 1 up.
  auto sortById = [&] {
    // Files give their entities in the order of their handles, mostly.
    if (!std::is_sorted(s.byId.begin(), s.byId.end())) std::sort(s.byId.begin(), s.byId.end());
  };
  s.byId.resize(n);
  for (size_t k = 0; k < n; ++k) s.byId[k] = {ids[k], uint32_t(k)};
  sortById();
  int32_t top = 0;
  for (size_t k = 0; k < n; ++k) {
    if (s.byId[k].first == 0) continue;
    if (k > 0 && s.byId[k - 1].first == s.byId[k].first) ids[s.byId[k].second] = 0;
    top = std::max(top, s.byId[k].first);
  }
  // The ids taken, ascending, for the free ones between them.
  std::vector<int32_t> taken;
  size_t at = 0;     // in `taken`
  int64_t free = 0;  // the last free id given from below
  for (size_t k = 0; k < n; ++k) {
    if (ids[k] != 0) continue;
    if (top < 0x7fffffff) {
      ids[k] = ++top;
      continue;
    }
    if (taken.empty()) {
      for (int32_t id : ids)
        if (id != 0) taken.push_back(id);
      std::sort(taken.begin(), taken.end());
    }
    ++free;
    while (at < taken.size() && taken[at] < free) ++at;
    while (at < taken.size() && taken[at] == free) ++free, ++at;
    ids[k] = int32_t(free);  // a file has fewer than 2^30 entities: one is left
  }
  for (size_t k = 0; k < n; ++k) s.byId[k] = {ids[k], uint32_t(k)};
  sortById();

  // The records.
  DrawingData made;
  made.entities.resize(n);
  runParts(parts, [&](size_t p) {
    auto [from, to] = partRange(p);
    Fields f;
    Geometry geo;
    ReadCache cache;
    for (size_t k = from; k < to; ++k) {
      const uint32_t i = s.entity[k];
      EntityGroups g = scanEntity(d, ents[i]);
      entityFields(s, i, g, &f, &geo, &cache);
      if (part[p].bad.empty()) part[p].bad = unfit(d, ents[i], g, f, geo, &part[p].badPos);
      size_t size = encodedSize(f, geo);
      uint8_t* rec = part[p].records.alloc(size);
      encodeEntity(rec, ids[k], f, geo);
      made.entities[k] = {ids[k], {rec, size}};
    }
  });
  for (Part& p : part)
    if (!p.bad.empty()) {
      setError(path, p.badPos, p.bad, err);
      return false;
    }
  for (Part& p : part) made.records.take(std::move(p.records));

  // Header.
  uint32_t cl = d.headerValue("$CLAYER", 8);
  if (cl != NONE) {
    int li = layerIndex.find(d.trimmed(cl));
    s.curLayer = li >= 0 ? s.layers[li].nr : 0;
  }
  int64_t cc = intOr(d, d.headerValue("$CECOLOR", 62), 256);
  s.curColor = cc >= -32768 && cc <= 32767 ? int32_t(cc) : 256;
  s.inchPerUnit = lw ? dxfInchesOf(intOr(d, d.headerValue("$INSUNITS", 70), 0)) : 1.0f;

  // The drawing.
  made.header = buildHeader(s.curColor, s.curLayer, s.inchPerUnit);
  for (const DxfState::Layer& l : s.layers) rows.push_back({l.nr, 0, -1, std::string(l.name)});
  made.block = buildBlock(s.nextNr, rows);
  if (made.block.size() > HOST_BLOCK_MAX / 2) {
    // At the LAYER table (else at the entities, whose layers these are).
    uint32_t at = 1;
    if (const dxf::Table* t = d.table("LAYER")) at = d.position(t->groups.first);
    else
      for (const dxf::Section& sec : d.sections())
        if (sec.name == "ENTITIES") at = d.position(sec.groups.first);
    setError(path, at, "the layer table is larger than the host's layer block can hold", err);
    return false;
  }
  *data = std::move(made);
  *out = std::move(sp);
  return true;
}

}  // namespace xphost
