// DXF file -> the host's drawing (docs/dxf.md).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

#include "xphost/dxf/entities/dxf_entities.h"
#include "xphost/dxf/mapping/dxf_state.h"
#include "xphost/base/pages.h"
#include "xphost/base/workers.h"
#include "xphost/base/text.h"

namespace xphost {

using dxf::Doc;
using dxf::intOr;
using dxf::realOr;
using dxf::NONE;
using dxf::Record;

void DxfStateDeleter::operator()(DxfState* s) const { delete s; }
const std::string& dxfBytes(const DxfState& s) { return s.bytes; }
const dxf::Doc& dxfDoc(const DxfState& s) { return s.doc; }
DxfRecordIds dxfRecordIds(const DxfState& s) {
  DxfRecordIds r;
  r.ids.assign(s.recs.size(), 0);
  s.ids.forEach([&](int32_t id, uint32_t rec) { r.ids[rec] = id; });
  r.blockFirst = s.recs.blockFirst();
  return r;
}

std::string dxfBlockOf(const DxfState& s, int32_t id) {
  const uint32_t rec = s.ids.find(id);
  if (rec == NONE) return "";
  int32_t b = s.recs.block(rec);
  if (b < 0) return "";
  uint32_t g = s.doc.findInRecord(s.doc.blocks()[b].begin, 2);
  return g == NONE ? std::string() : std::string(s.doc.trimmed(g));
}

std::string dxfHandleOf(const DxfState& s, int32_t id) {
  const uint32_t rec = s.ids.find(id);
  if (rec == NONE) return "";
  const dxf::Record& r = s.recs[rec];
  return r.handle == dxf::NONE ? std::string() : std::string(s.doc.trimmed(r.handle));
}

void DxfIds::assign(const std::vector<int32_t>& ids, const std::vector<uint32_t>& recs) {
  // Files give their entities in the order of their handles, mostly, one
  // record each: then the ids are taken as they come.
  recs_.clear();
  bool rising = true;
  for (size_t k = 0; k < ids.size() && rising; ++k) rising = recs[k] == k && (k == 0 || ids[k - 1] < ids[k]);
  if (rising) {
    ids_ = ids;
    return;
  }
  std::vector<std::pair<int32_t, uint32_t>> byId(ids.size());
  for (size_t k = 0; k < ids.size(); ++k) byId[k] = {ids[k], recs[k]};
  if (!std::is_sorted(byId.begin(), byId.end())) std::sort(byId.begin(), byId.end());
  ids_.resize(byId.size());
  bool plain = true;
  for (size_t k = 0; k < byId.size(); ++k) {
    ids_[k] = byId[k].first;
    plain = plain && byId[k].second == k;
  }
  if (!plain) {
    recs_.resize(byId.size());
    for (size_t k = 0; k < byId.size(); ++k) recs_[k] = byId[k].second;
  }
}

namespace {


uint8_t colorOf(const Doc& d, uint32_t color, uint32_t trueColor, uint8_t byLayer, bool layer) {
  if (trueColor != NONE && d.versionNumber() >= 1018) {
    int64_t rgb;
    if (d.integer(trueColor, &rgb)) return dxf::nearestAci(uint32_t(rgb) & 0xffffff);
  }
  int64_t c = intOr(d, color, layer ? 7 : 256);
  if (layer && c < 0 && c >= -255) c = -c;  // a layer that is off
  if (!layer && c == 256) return byLayer;
  if (c == 0 && !layer) return 7;
  if (c < 1 || c > 255) return 7;
  return uint8_t(c);
}

bool fontIsArial(const Doc& d, const Record& r, uint32_t font) {
  if (font != NONE && dxfArialName(d.trimmed(font))) return true;
  bool acad = false;
  for (uint32_t i = r.groups.first + 1; i < r.groups.end; ++i) {
    if (d.code(i) == 1001) acad = dxfSameName(d.trimmed(i), "ACAD");
    else if (acad && d.code(i) == 1000 && dxfSameName(d.trimmed(i), "Arial")) return true;
  }
  return false;
}

// The value of a text group, without an ASCII file's carriage return,
// up to a zero byte.
std::string_view textValue(const Doc& d, uint32_t g) {
  std::string_view t = d.value(g);
  if (d.format() == dxf::Format::Ascii && !t.empty() && t.back() == '\r') t.remove_suffix(1);
  return t.substr(0, t.find('\0'));
}

void setError(const std::string& path, uint32_t pos, const std::string& msg, std::string* err) {
  *err = dxf::Doc::describe(path, dxf::Error{pos, msg});
}

// Boundary outline of a HATCH or MPOLYGON: per path its vertices, or per
// edge its start point (an ellipse's the end of its major axis, a spline's
// its control points); at most 65535 paths of 65535 points.
void hatchLoops(const Doc& d, const Record& r, std::vector<std::vector<Point>>* loops) {
  dxf::Hatch h;
  dxf::hatch(d, r, false, &h);
  for (const dxf::HatchPath& path : h.paths) {
    if (loops->size() >= 65535) return;
    std::vector<Point>& l = loops->emplace_back();
    auto push = [&](double x, double y) {
      if (l.size() < 65535) l.push_back({x, y});
    };
    for (const dxf::Vertex& v : path.vertices) push(v.x, v.y);
    for (const dxf::HatchEdge& e : path.edges) {
      if (e.type == 1) {
        push(e.a.x, e.a.y);
      } else if (e.type == 2) {
        double a = e.start * std::numbers::pi / 180;
        push(e.a.x + e.r * std::cos(a), e.a.y + e.r * std::sin(a));
      } else if (e.type == 3) {
        push(e.a.x + e.b.x, e.a.y + e.b.y);
      } else if (e.type == 4) {
        for (const dxf::Point2& q : e.ctrl) push(q.x, q.y);
      }
    }
  }
}

}  // namespace

float dxfLineweightMm(int lw) {
  volatile float mm = float(lw) / 100.0f;  // rounded to single precision, also on x87
  return mm;
}

bool dxfSameName(std::string_view a, std::string_view b) { return equalsNoCase(a, b); }

bool dxfArialName(std::string_view f) {
  size_t slash = f.find_last_of("/\\");
  if (slash != std::string_view::npos) f = f.substr(slash + 1);
  return dxfSameName(f, "arial.ttf") || dxfSameName(f, "arial");
}

void dxfMTextContents(const Doc& d, const Record& r, DxfMText* out) {
  out->groups.clear();
  out->starts.clear();
  out->text.clear();
  dxf::eachGroup(d, r.groups, [&](int code, uint32_t g) {
    if (code != 1 && code != 3) return;
    out->groups.push_back(g);
    out->starts.push_back(out->text.size());
    out->text += textValue(d, g);
  });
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
      {"CIRCLE", HT_CIRCLE}, {"TEXT", HT_TEXT},       {"MTEXT", HT_TEXT},        {"ATTRIB", HT_TEXT},
      {"ATTDEF", HT_TEXT},       {"HATCH", HT_MPOLY},       {"MPOLYGON", HT_MPOLY},
      {"POINT", 30},      {"ELLIPSE", 31},            {"SPLINE", 32},            {"INSERT", 33},
      {"DIMENSION", 34},  {"SOLID", 36},             {"TRACE", 37},
      {"3DFACE", 38},     {"LEADER", 39},             {"MULTILEADER", 40},       {"XLINE", 41},
      {"RAY", 42},        {"IMAGE", 43},              {"WIPEOUT", 44},           {"VIEWPORT", 45},
      {"REGION", 47},             {"3DSOLID", 47},           {"BODY", 47},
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
std::string unfit(const Doc& d, const Record& r, const dxf::Common& g, const Fields& f, const Geometry& geo,
                  uint32_t* pos) {
  if (f.type == HT_TEXT && g.width != NONE && d.type(r) != "MTEXT") {  // an MTEXT's 41 is its column width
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
bool entityFields(const DxfState& s, uint32_t idx, const dxf::Common& g, Fields* f, Geometry* geo,
                  ReadCache* cache = nullptr) {
  const Doc& d = s.doc;
  const Record& r = s.recs[idx];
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
  // In a block definition BYBLOCK is the INSERT's colour: the plug-in sees
  // it as the file has it.
  if (f->color == 7 && s.recs.inDefinition(idx) && (g.trueColor == NONE || d.versionNumber() < 1018) &&
      g.color != NONE &&
      intOr(d, g.color, 256) == 0)
    f->color = 0;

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
  const bool mtext = f->type == HT_TEXT && type == "MTEXT";
  DxfMText contents;
  if (mtext) dxfMTextContents(d, r, &contents);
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
    // An MTEXT is Arial when its style is and so is every font its
    // contents name.
    bool arial = si >= 0 && s.styles[si].arial;
    if (arial && mtext)
      for (const dxf::FontCode& c : dxf::mtextFonts(contents.text)) arial = arial && dxfArialName(c.name);
    f->font = si < 0 ? uint32_t(s.styles.size() + 1) : arial ? 0u : uint32_t(si + 1);
    double w = mtext ? 1.0 : realOr(d, g.width, 1.0);  // an MTEXT has no width factor
    f->stretch = fitsFloat(w) ? float(w) : 1.0f;        // else refused (unfit())
  }
  if (!geo) return missing;
  auto points = [&](const dxf::Polyline& pl, std::vector<Point>* pts) {
    for (const dxf::Vertex& v : pl.vertices)
      if (pts->size() < 65535) pts->push_back({v.x, v.y});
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
      dxf::Polyline pl;
      if (type == "LWPOLYLINE")
        dxf::lwpolyline(d, r, false, &pl);
      else {
        uint32_t at;
        const std::vector<Record>& list = s.recs.list(idx, &at);
        dxf::polyline(d, list, at, d.span(list, at), false, &pl);
      }
      points(pl, &geo->loops[0]);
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
      // An MTEXT's contents (its 3s, then 1), an ATTDEF's tag (2, what
      // the drawing shows of it), else group 1.
      if (mtext)
        geo->text.assign(contents.text, 0, std::min<size_t>(contents.text.size(), 65535));
      else if (uint32_t t = type == "ATTDEF" ? g.name : g.text; t != NONE)
        geo->text.assign(textValue(d, t).substr(0, 65535));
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
  entityFields(s, idx, dxf::common(s.doc, s.recs[idx]), f, geo);
}

namespace {

// Entities per part, at least, of the display list that the reader maps
// side by side: small enough that a drawing of 100,000 entities has two
// parts a thread, which end about together.
size_t g_mapPartEntities = 4096;
// At least how many groups read go back to the system together (512 KiB
// of the index: each give-back interrupts the processors the other threads
// run on, to forget the pages); 0: none before the records are all made.
uint32_t g_giveBackGroups = 65536;

// Whether the groups of records a + 1 .. b of `ents` follow on those of
// record a, with none between.
bool followsOn(const dxf::Records& ents, uint32_t a, uint32_t b) {
  if (b <= a) return false;
  for (uint32_t j = a + 1; j <= b; ++j)
    if (ents[j].groups.first != ents[j - 1].groups.end) return false;
  return true;
}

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

void setDxfMapPartEntities(size_t n) { g_mapPartEntities = n ? n : 1; }
void setDxfGroupsGivenBack(uint32_t groups) { g_giveBackGroups = groups; }

bool readDxf(std::string bytes, const std::string& path, DrawingData* data, DxfStatePtr* out, std::string* err,
             std::vector<DxfWarning>* recovered, bool blocks) {
  DxfStatePtr sp(new DxfState);
  DxfState& s = *sp;
  s.bytes = std::move(bytes);
  dxf::Error e;
  std::string repaired;
  std::vector<dxf::Error> repairs;
  if (!dxf::loadRecovering(&s.doc, s.bytes, recovered ? &repaired : nullptr, &repairs, &e)) {
    *err = Doc::describe(path, e);
    return false;
  }
  if (!repairs.empty()) {
    // The document is of the mended bytes: the state keeps those.
    s.bytes = std::move(repaired);
    if (!s.doc.load(s.bytes, &e)) {
      *err = Doc::describe(path, e);
      return false;
    }
    for (const dxf::Error& r : repairs)
      recovered->push_back(DxfWarning{DxfWarning::Kind::Recovered, Doc::describe(path, r), {}, {}});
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
      dxf::Common g = dxf::common(d, r);
      if (g.name == NONE) continue;
      if (!addLayer(d.trimmed(g.name))) {
        setError(path, d.position(r.groups.first), "more layers than the host numbers (32,512)", err);
        return false;
      }
      DxfState::Layer& l = s.layers.back();
      l.color = colorOf(d, g.color, g.trueColor, 7, true);
      if (int64_t rgb; g.trueColor != NONE && d.versionNumber() >= 1018 && d.integer(g.trueColor, &rgb)) {
        l.trueColor = int32_t(uint32_t(rgb) & 0xffffff);
        l.fallback = colorOf(d, g.color, NONE, 7, true);
      }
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
      dxf::Common g = dxf::common(d, r);
      if (g.name != NONE) addLtype(d.trimmed(g.name));
    }
  s.tableLtypes = uint32_t(s.ltypes.size());
  for (const DxfState::Layer& l : s.layers) addLtype(l.ltype.empty() ? std::string_view("CONTINUOUS") : l.ltype);

  // Text styles.
  if (const dxf::Table* t = d.table("STYLE"))
    for (const Record& r : t->entries) {
      dxf::Common g = dxf::common(d, r);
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
  s.recs = dxf::Records(d, blocks);
  const dxf::Records& ents = s.recs;
  // Entity k of the display list is record entity[k].
  const std::vector<uint32_t> entity = dxf::entityList(d, ents);  // not a stray VERTEX, ATTRIB or SEQEND
  const size_t n = entity.size();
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
  runParts(parts, [&](size_t p) {
    auto [from, to] = partRange(p);
    DxfNameIndex layers, ltypes;  // names this part has met
    std::vector<std::pair<std::string_view, bool>> patterns;  // and whether a HATCH had it
    RecentNames recent;
    int newLayers = 0, newLtypes = 0;
    for (size_t k = from; k < to; ++k) {
      const Record& r = ents[entity[k]];
      dxf::Common g = dxf::common(d, r);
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
      const Record& r = ents[entity[m.k]];
      dxf::Common g = dxf::common(d, r);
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
    for (const Record& r : b.entities) seePattern(r, d.type(r), dxf::common(d, r).name);
  s.nextNr = next;

  // Ids: handles where they are usable (1..2^31-1, not repeated), then the
  // next ids in file order; past 2^31-1 the free ids from 1 up.
  const std::vector<int32_t> ids = dxf::entityIds(d, ents, entity);
  s.ids.assign(ids, entity);

  // The records.  As each part makes them, the index of the groups it has
  // read goes back to the system, a stretch of records one after the other
  // at a time (keeping each stretch's first group, which the index keeps
  // once the entities' groups are dropped): the whole index and the whole
  // records would otherwise be alive together, the run's peak.
  DrawingData made;
  reserveInLargePages(made.entities, n);
  made.entities.resize(n);
  runParts(parts, [&](size_t p) {
    auto [from, to] = partRange(p);
    Fields f;
    Geometry geo;
    ReadCache cache;
    uint32_t back = NONE, last = 0;  // the stretch's first group not given back, and the last record made
    for (size_t k = from; k < to; ++k) {
      const uint32_t i = entity[k];
      if (g_giveBackGroups) {
        const uint32_t at = ents[i].groups.first;
        if (back == NONE || !followsOn(ents, last, i)) back = at + 1;
        else if (at - back >= g_giveBackGroups) back = s.doc.giveBackGroups(back, at);
        last = i;
      }
      dxf::Common g = dxf::common(d, ents[i]);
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
  // With the records made, the index of the entities' groups goes before
  // the model takes them: the writer reads those of the entities a session
  // changes again.
  s.doc.dropEntityGroups();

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
