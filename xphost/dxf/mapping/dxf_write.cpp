// The host's drawing after a session -> edits of the DXF file it came from
// -> the file written back (docs/dxf.md).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "xphost/dxf/entities/dxf_entities.h"
#include "xphost/dxf/mapping/dxf_state.h"

namespace xphost {

using dxf::Doc;
using dxf::NewGroup;
using dxf::NONE;
using dxf::Record;

namespace {

constexpr int LINEWEIGHTS[] = {0,  5,  9,  13, 15,  18,  20,  25,  30,  35,  40,  50,
                               53, 60, 70, 80, 90, 100, 106, 120, 140, 158, 200, 211};

std::string shortest(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Warnings, one per message, with the entities it concerns.
class Warnings {
 public:
  void add(const std::string& msg, int32_t id, DxfWarning::Kind kind = DxfWarning::Kind::NotWritten) {
    auto [it, fresh] = index_.try_emplace(msg, list_.size());
    if (fresh) list_.push_back({kind, msg, {}, {}});
    if (id) list_[it->second].ids.push_back(id);
  }
  // A value the file holds otherwise than the drawing has it.
  void otherwise(const std::string& msg, int32_t id) { add(msg, id, DxfWarning::Kind::WrittenOtherwise); }
  // A new layer the file does not get.
  void layer(const std::string& msg, int32_t nr) {
    add(msg, 0);
    list_[index_[msg]].layers.push_back(nr);
  }
  void out(std::vector<DxfWarning>* to) const { to->insert(to->end(), list_.begin(), list_.end()); }

 private:
  std::vector<DxfWarning> list_;
  std::map<std::string, size_t> index_;
};

// The record's own group with `code` (before XDATA, outside 102 lists).
uint32_t own(const Doc& d, const Record& r, int code) { return d.findInRecord(r, code); }

bool versionHasMarkers(const Doc& d) { return d.versionNumber() >= 1012; }

// Sets the group to a name (left alone when it holds that name in another
// case), or inserts it where `placeFor` says.
bool setOrInsert(Doc& d, const Record& r, int code, const std::string& value, std::string_view subclass,
                 std::initializer_list<int> after) {
  uint32_t g = own(d, r, code);
  if (g != NONE) {
    if (!dxfSameName(d.trimmed(g), value)) d.setValue(g, value);
    return true;
  }
  uint32_t at = d.placeFor(r, subclass, after);
  if (at == NONE) return false;
  d.insertBefore(at, code, value);
  return true;
}

// The first top-level group with `code` after group `from` in the record.
uint32_t after(const Doc& d, const Record& r, uint32_t from, int code) {
  for (uint32_t g = from; g < r.groups.end && d.code(g) != 1001; ++g)
    if (d.code(g) == code) return g;
  return NONE;
}

// Where the record's own groups end at or after group `from`: its XDATA
// (the first 1001), or the record's end.
uint32_t ownEnd(const Doc& d, const Record& r, uint32_t from) {
  uint32_t g = from;
  while (g < r.groups.end && d.code(g) != 1001) ++g;
  return g;
}

// The fill groups of a HATCH: [76, 98) and [450, XDATA or end).
struct Fill {
  uint32_t name = NONE, solid = NONE, patternFrom = NONE, patternEnd = NONE, gradFrom = NONE, gradEnd = NONE;
};
Fill fillOf(const Doc& d, const Record& r) {
  Fill f;
  uint32_t sub = r.groups.first + 1;
  for (uint32_t g = r.groups.first + 1; g < r.groups.end && d.code(g) != 1001; ++g)
    if (d.code(g) == 100 && d.trimmed(g) == "AcDbHatch") {
      sub = g + 1;
      break;
    }
  f.name = after(d, r, sub, 2);
  if (f.name == NONE) return f;
  f.solid = after(d, r, f.name, 70);
  uint32_t paths = after(d, r, f.name, 91);
  uint32_t style = paths == NONE ? NONE : after(d, r, paths, 75);
  if (style != NONE && style + 1 < r.groups.end && d.code(style + 1) == 76) {
    f.patternFrom = style + 1;
    f.patternEnd = after(d, r, f.patternFrom, 98);
  }
  f.gradFrom = f.patternEnd == NONE ? NONE : after(d, r, f.patternEnd, 450);
  if (f.gradFrom != NONE) f.gradEnd = ownEnd(d, r, f.gradFrom);
  return f;
}

std::vector<NewGroup> copyRange(const Doc& d, uint32_t from, uint32_t end) {
  std::vector<NewGroup> v;
  for (uint32_t g = from; g < end; ++g) v.push_back({d.code(g), d.text(g)});
  return v;
}

struct Writer {
  DxfState& s;
  Doc& d;
  Warnings w;
  // Layer number -> the name entities on it get in group 8.
  std::unordered_map<int32_t, std::string> layerName;
  std::string arialStyle;  // the style name Font 0 writes ("" until needed)
  bool arialMade = false;

  explicit Writer(DxfState& st) : s(st), d(st.doc) {}

  std::string tableName(std::string_view table, std::string_view base) {
    const dxf::Table* t = d.table(table);
    std::string name(base);
    for (int k = 2;; ++k) {
      bool taken = false;
      if (t)
        for (const Record& r : t->entries) {
          uint32_t g = own(d, r, 2);
          if (g != NONE && dxfSameName(d.trimmed(g), name)) taken = true;
        }
      if (!taken) return name;
      name = std::string(base) + "_" + std::to_string(k);
    }
  }

  // Groups 390 and 347 (plot style, material) of layer 0, which a new
  // layer shares.
  std::vector<NewGroup> layerZeroPointers() {
    std::vector<NewGroup> v;
    const dxf::Table* t = d.table("LAYER");
    if (!t) return v;
    for (const Record& r : t->entries) {
      uint32_t g = own(d, r, 2);
      if (g == NONE || d.trimmed(g) != "0") continue;
      for (int c : {390, 347}) {
        uint32_t p = own(d, r, c);
        if (p != NONE) v.push_back({c, d.text(p)});
      }
      break;
    }
    return v;
  }

  // A LAYER record: name, flags 0, colour 7, CONTINUOUS, lineweight
  // default; `handle` and `owner` as addTableEntry() takes them.
  std::vector<NewGroup> layerRecord(const std::string& name, const std::string& handle, const std::string& owner) {
    std::vector<NewGroup> g{{0, "LAYER"}};
    if (d.headerValue("$HANDSEED", 5) != NONE) g.push_back({5, handle});
    if (versionHasMarkers(d)) {
      g.push_back({330, owner});
      g.push_back({100, "AcDbSymbolTableRecord"});
      g.push_back({100, "AcDbLayerTableRecord"});
    }
    int lt = dxfFindName(s.ltypes, "CONTINUOUS");
    g.insert(g.end(), {{2, name}, {70, "0"}, {62, "7"}, {6, lt >= 0 ? std::string(s.ltypes[lt]) : "CONTINUOUS"}});
    if (d.versionNumber() >= 1015) {
      g.push_back({370, "-3"});
      for (NewGroup& p : layerZeroPointers()) g.push_back(std::move(p));
    }
    return g;
  }

  // The names of the LAYER records of a table the file lacks, made at the
  // end of layers().
  std::vector<std::string> newTable;

  void addLayerRecord(const std::string& name) {
    if (const dxf::Table* t = d.table("LAYER"))
      d.addTableEntry(*t, layerRecord(name, "", ""));
    else
      newTable.push_back(name);
  }

  // The LAYER table of a file without one, with a record for layer `0`
  // first: at the end of the TABLES section, or in a TABLES section of its
  // own before the first section after HEADER and CLASSES.
  void makeLayerTable() {
    bool handles = d.headerValue("$HANDSEED", 5) != NONE;
    std::string table = handles ? d.newHandle() : "";
    std::vector<NewGroup> g{{0, "TABLE"}, {2, "LAYER"}};
    if (handles) g.push_back({5, table});
    if (versionHasMarkers(d)) {
      g.push_back({330, "0"});
      g.push_back({100, "AcDbSymbolTable"});
    }
    if (std::none_of(newTable.begin(), newTable.end(), [](const std::string& n) { return n == "0"; }))
      newTable.insert(newTable.begin(), "0");
    g.push_back({70, std::to_string(newTable.size())});
    for (const std::string& name : newTable)
      for (NewGroup& x : layerRecord(name, handles ? d.newHandle() : "", table)) g.push_back(std::move(x));
    g.push_back({0, "ENDTAB"});
    const std::vector<dxf::Section>& secs = d.sections();
    for (const dxf::Section& sec : secs)
      if (sec.name == "TABLES") {
        d.insertBefore(sec.groups.end - 1, std::move(g));
        return;
      }
    uint32_t at = secs.empty() ? d.groupCount() - 1 : secs.back().groups.end;  // at the EOF
    for (const dxf::Section& sec : secs)
      if (sec.name != "HEADER" && sec.name != "CLASSES") {
        at = sec.groups.first;
        break;
      }
    g.insert(g.begin(), {{0, "SECTION"}, {2, "TABLES"}});
    g.push_back({0, "ENDSEC"});
    d.insertBefore(at, std::move(g));
  }

  const std::string* arial(int32_t id) {
    if (!arialStyle.empty()) return &arialStyle;
    for (const DxfState::Style& st : s.styles)
      if (st.arial) return &(arialStyle = std::string(st.name));
    const dxf::Table* t = d.table("STYLE");
    if (!t) {
      w.add("the file has no STYLE table: font 0 (Arial) not written", id);
      return nullptr;
    }
    if (!d.handleLeft()) {
      w.add("the file has no handle left for a STYLE record: font 0 (Arial) not written", id);
      return nullptr;
    }
    arialStyle = tableName("STYLE", "Arial");
    std::vector<NewGroup> g{{0, "STYLE"}};
    if (d.headerValue("$HANDSEED", 5) != NONE) g.push_back({5, ""});
    if (versionHasMarkers(d)) {
      g.push_back({330, ""});
      g.push_back({100, "AcDbSymbolTableRecord"});
      g.push_back({100, "AcDbTextStyleTableRecord"});
    }
    g.insert(g.end(), {{2, arialStyle}, {70, "0"}, {40, "0.0"}, {41, "1.0"}, {50, "0.0"}, {71, "0"},
                       {42, "2.5"}, {3, "arial.ttf"}, {4, ""}});
    d.addTableEntry(*t, std::move(g));
    arialMade = true;
    return &arialStyle;
  }

  void layers(const DxfChanges& ch) {
    int32_t next = 0;
    std::vector<LayerRow> rows;
    readLayers(ch.block, ch.blockCap, &next, &rows);
    size_t i = 0;
    for (; i < rows.size(); ++i) {
      const LayerRow& row = rows[i];
      if (i < s.layers.size()) {
        std::string_view was = s.layers[i].name;
        if (row.name != was) w.add("layer \"" + std::string(was) + "\" renamed \"" + row.name + "\": not written", 0);
        layerName.try_emplace(row.nr, was);
        continue;
      }
      // A name the file has (in any case) is that layer.
      if (int known = dxfFindLayer(s, row.name); known >= 0) {
        layerName.try_emplace(row.nr, s.layers[known].name);
        continue;
      }
      std::string problem = dxfNameProblem(s, row.name);
      if (!problem.empty()) {
        w.layer(problem + ": no LAYER record added", row.nr);
        continue;
      }
      std::string enc;
      std::string e;
      d.encodeName(row.name, &enc, &e);
      bool dup = false;
      for (size_t k = s.layers.size(); k < i && !dup; ++k) dup = dxfSameName(rows[k].name, row.name);
      if (!dup && !d.handleLeft()) {
        w.layer("the file has no handle left for a LAYER record: layer \"" + row.name + "\" not added", row.nr);
        continue;
      }
      if (!dup) addLayerRecord(enc);
      layerName.try_emplace(row.nr, enc);
    }
    for (; i < s.layers.size(); ++i) w.add("layer \"" + std::string(s.layers[i].name) + "\" removed: not written", 0);
    if (!newTable.empty()) makeLayerTable();
  }

  // The entity of record k of s.recs.
  void entity(int32_t id, uint32_t k, const uint8_t* rec, size_t size) {
    const Record& r = s.recs[k];
    Fields was, now = decodeFields(rec, size);
    Geometry geo;
    dxfEntityFields(s, k, &was, &geo);
    if (now.type != was.type) {
      w.add("a type cannot be changed: not written", id);
      return;
    }
    if (encodeEntity(id, now, geo) != std::vector<uint8_t>(rec, rec + size))
      w.add("geometry and host bytes are not written", id);
    if (now.color != was.color) w.add("colours are not written", id);
    // The layers the entity moves from and to, when it moves to another.
    const DxfState::Layer *from = nullptr, *to = nullptr;
    if (now.layer != was.layer) {
      auto it = layerName.find(now.layer);
      if (it == layerName.end())
        w.add("layer " + std::to_string(now.layer) + " has no LAYER entry: group 8 left as it is", id);
      else if (!setOrInsert(d, r, 8, it->second, "AcDbEntity", {}))
        w.add("no place for group 8: layer not written", id);
      else
        moved(r, it->second, s.recs.inDefinition(k), &from, &to);
    }
    bool lstyleSet = now.lstyle != was.lstyle;
    if (lstyleSet) {
      if (now.lstyle < 1 || size_t(now.lstyle) > s.ltypes.size())
        w.add("line style " + std::to_string(now.lstyle) + " has no LTYPE entry: group 6 left as it is", id);
      else if (!setOrInsert(d, r, 6, std::string(s.ltypes[now.lstyle - 1]), "AcDbEntity", {8}))
        w.add("no place for group 6: line style not written", id);
      else if (dxfSameName(s.ltypes[now.lstyle - 1], "BYLAYER"))
        // Read back, BYLAYER is the layer's line type, not this entry.
        w.otherwise("line style " + std::to_string(now.lstyle) + " is BYLAYER: the entity shows its layer's line type", id);
    }
    if (from) {
      if (!lstyleSet) keepLinetype(id, r, *from, *to);
      keepColor(id, r, *from, *to);
    }
    if (std::memcmp(&now.lwidth, &was.lwidth, 4) != 0)
      lineweight(id, r, now.lwidth);
    else if (from)
      keepLineweight(id, r, *from, *to);
    if (now.fstyle != was.fstyle) fill(id, r, now.fstyle);
    if (now.type == HT_TEXT) {
      const bool mtext = d.type(r) == "MTEXT";
      if (now.font != was.font) font(id, r, now.font, mtext);
      if (std::memcmp(&now.stretch, &was.stretch, 4) != 0) {
        if (mtext)
          w.add("an MTEXT has no width factor: stretch not written", id);
        else if (!(now.stretch > 0) || std::isinf(now.stretch))
          w.add("stretch " + shortest(now.stretch) + " is no width factor: group 41 left as it is", id);
        else if (uint32_t g = own(d, r, 41); g != NONE)
          d.setValue(g, shortest(now.stretch));
        else if (uint32_t at = d.placeFor(r, "AcDbText", {10, 20, 30, 40, 1, 50}); at != NONE)
          d.insertBefore(at, 41, shortest(now.stretch));
        else
          w.add("no place for group 41: stretch not written", id);
      }
    }
  }

  // The layer entity `r` names now (group 8, else `0`) and the one named
  // `name`, when they are two layers: what a BYLAYER value shows may then
  // change.  A layer the session added has a record's values.  In a block
  // definition layer `0` shows as the layer of each INSERT: there is no one
  // look to keep.
  void moved(const Record& r, std::string_view name, bool inBlock, const DxfState::Layer** from,
             const DxfState::Layer** to) {
    static const DxfState::Layer ADDED;
    uint32_t g = own(d, r, 8);
    std::string_view old = g != NONE ? d.trimmed(g) : std::string_view("0");
    if (dxfSameName(old, name) || (inBlock && old == "0")) return;
    int a = dxfFindLayer(s, old), b = dxfFindLayer(s, name);
    if (a < 0) return;
    *from = &s.layers[a];
    *to = b >= 0 ? &s.layers[b] : &ADDED;
  }

  static std::string_view ltypeOf(const DxfState::Layer& l) {
    return l.ltype.empty() ? std::string_view("CONTINUOUS") : l.ltype;
  }

  // A BYLAYER line type that the new layer would show otherwise becomes the
  // old layer's line type by name.
  void keepLinetype(int32_t id, const Record& r, const DxfState::Layer& from, const DxfState::Layer& to) {
    uint32_t g = own(d, r, 6);
    if (g != NONE && !dxfSameName(d.trimmed(g), "BYLAYER")) return;
    std::string_view lt = ltypeOf(from);
    if (dxfSameName(lt, ltypeOf(to))) return;
    int k = dxfFindName(s.ltypes, lt);
    if ((k < 0 || uint32_t(k) >= s.tableLtypes) && !dxfSameName(lt, "CONTINUOUS")) {
      w.add("line type " + std::string(lt) + " has no LTYPE entry: BYLAYER line type moved with the layer", id);
      return;
    }
    if (!setOrInsert(d, r, 6, k >= 0 ? std::string(s.ltypes[k]) : std::string(lt), "AcDbEntity", {8}))
      w.add("no place for group 6: the line type of the old layer not kept", id);
  }

  // A BYLAYER colour (no true colour of its own) that the new layer would
  // show otherwise becomes the old layer's colour: group 62, and 420 when
  // the old layer has a true colour (with its group 62 beside it).
  void keepColor(int32_t id, const Record& r, const DxfState::Layer& from, const DxfState::Layer& to) {
    uint32_t g = own(d, r, 62);
    uint32_t tc = own(d, r, 420);
    if (tc != NONE && d.versionNumber() >= 1018) return;
    int64_t c = 256;
    if (g != NONE && (!d.integer(g, &c) || c != 256)) return;
    if (from.color == to.color && from.trueColor == to.trueColor) return;
    uint8_t aci = from.trueColor >= 0 ? from.fallback : from.color;
    if (g != NONE)
      d.setInteger(g, aci);
    else if (!setOrInsert(d, r, 62, std::to_string(aci), "AcDbEntity", {8, 6})) {
      w.add("no place for group 62: the colour of the old layer not kept", id);
      return;
    }
    if (from.trueColor < 0) return;
    if (tc != NONE)
      d.setInteger(tc, from.trueColor);
    else if (uint32_t at = d.placeFor(r, "AcDbEntity", {8, 6, 62}); at != NONE)
      d.insertBefore(at, 420, std::to_string(from.trueColor));
  }

  // A BYLAYER lineweight that the new layer would show otherwise becomes
  // the old layer's (its default, -3, when it has none of 0..211).
  void keepLineweight(int32_t id, const Record& r, const DxfState::Layer& from, const DxfState::Layer& to) {
    if (d.versionNumber() < 1015) return;  // no lineweights: every width looks the same
    uint32_t g = own(d, r, 370);
    int64_t lw = -1;
    if (g != NONE && (!d.integer(g, &lw) || lw != -1)) return;
    auto shown = [&](const DxfState::Layer& l) { return l.lineweight >= 0 ? l.lineweight : s.lwDefault; };
    if (shown(from) == shown(to)) return;
    int16_t v = from.lineweight >= 0 ? from.lineweight : -3;
    if (g != NONE) {
      d.setInteger(g, v);
      return;
    }
    uint32_t at = d.placeFor(r, "AcDbEntity", {8, 6, 62});
    if (at == NONE)
      w.add("no place for group 370: the line width of the old layer not kept", id);
    else
      d.insertBefore(at, 370, std::to_string(v));
  }

  void lineweight(int32_t id, const Record& r, float mm) {
    if (d.versionNumber() < 1015) {
      w.add("line widths are not written in an " + std::string(d.version().empty() ? "AC1009" : d.version()) +
                " file",
            id);
      return;
    }
    if (std::isnan(mm)) {
      w.add("line width nan: group 370 left as it is", id);
      return;
    }
    double v = double(mm) * 100;
    int best = 0;
    for (int lw : LINEWEIGHTS)
      if (std::fabs(lw - v) < std::fabs(best - v)) best = lw;
    if (dxfLineweightMm(best) != mm) w.otherwise("line width " + shortest(mm) + " written as " + shortest(dxfLineweightMm(best)), id);
    uint32_t g = own(d, r, 370);
    if (g != NONE) {
      d.setInteger(g, best);
      return;
    }
    uint32_t at = d.placeFor(r, "AcDbEntity", {8, 6, 62});
    if (at == NONE) {
      w.add("no place for group 370: line width not written", id);
      return;
    }
    d.insertBefore(at, 370, std::to_string(best));
  }

  void font(int32_t id, const Record& r, uint32_t f, bool mtext) {
    const std::string* name = nullptr;
    std::string entry;
    if (f == 0) {
      name = arial(id);
      if (!name) return;
    } else if (f <= s.styles.size()) {
      entry = std::string(s.styles[f - 1].name);
      name = &entry;
    } else {
      w.add("font " + std::to_string(f) + " has no STYLE entry: group 7 left as it is", id);
      return;
    }
    bool placed = mtext ? setOrInsert(d, r, 7, *name, "AcDbMText", {10, 20, 30, 40, 41, 46, 71, 72, 3, 1})
                        : setOrInsert(d, r, 7, *name, "AcDbText", {10, 20, 30, 40, 1, 50, 41, 51});
    if (!placed) w.add("no place for group 7: font not written", id);
    else if (mtext && f == 0) arialContents(r);
  }

  // The font codes of an MTEXT's contents that name another font than
  // Arial become Arial ones: `\fFamily|...;` keeps its parameters (bold,
  // italic, character set, pitch), `\Ffile;` becomes `\fArial|b0|i0|c0|p34;`.
  // The rest of the contents stays byte for byte; a code split over two
  // groups is written whole in the first.
  void arialContents(const Record& r) {
    DxfMText m;
    dxfMTextContents(d, r, &m);
    std::vector<std::pair<dxf::FontCode, std::string>> codes;
    for (const dxf::FontCode& c : dxf::mtextFonts(m.text)) {
      if (dxfArialName(c.name)) continue;
      std::string arial = c.file ? "\\fArial|b0|i0|c0|p34" : "\\fArial" + std::string(c.params);
      if (m.text[c.end - 1] == ';') arial += ';';  // else the code ended the contents
      codes.push_back({c, arial});
    }
    if (codes.empty()) return;
    for (size_t k = 0; k < m.groups.size(); ++k) {
      const size_t from = m.starts[k], to = k + 1 < m.starts.size() ? m.starts[k + 1] : m.text.size();
      std::string out;
      size_t p = from;
      bool changed = false;
      for (const auto& [c, arial] : codes) {
        if (c.end <= from || c.begin >= to) continue;
        if (c.begin > p) out.append(m.text, p, c.begin - p);
        if (c.begin >= from) out += arial;
        p = std::min(to, c.end);
        changed = true;
      }
      if (!changed) continue;
      if (p < to) out.append(m.text, p, to - p);
      d.setValue(m.groups[k], out);
    }
  }

  void fill(int32_t id, const Record& r, int32_t fs) {
    if (d.type(r) != "HATCH") {
      w.add(d.type(r) == "MPOLYGON" ? "fill styles of an MPOLYGON are not written"
                                    : "fill styles are written to HATCH entities only",
            id);
      return;
    }
    if (fs < 1 || size_t(fs) > s.patterns.size()) {
      w.add("fill style " + std::to_string(fs) + " has no hatch pattern: not written", id);
      return;
    }
    const DxfState::Pattern& p = s.patterns[fs - 1];
    Fill to = fillOf(d, r);
    if (to.name == NONE) {
      w.add("a HATCH without a pattern name: fill style not written", id);
      return;
    }
    d.setValue(to.name, std::string(p.name));
    if (!p.hatch) {
      w.otherwise("pattern " + std::string(p.name) + " is used by MPOLYGON entities only: its name alone written", id);
      return;
    }
    Fill from = fillOf(d, p.source);
    if (to.solid != NONE && from.solid != NONE) d.setValue(to.solid, d.text(from.solid));
    if (to.patternFrom != NONE && to.patternEnd != NONE && from.patternFrom != NONE && from.patternEnd != NONE) {
      d.remove({to.patternFrom, to.patternEnd});
      d.insertBefore(to.patternEnd, copyRange(d, from.patternFrom, from.patternEnd));
    }
    if (to.gradFrom != NONE) d.remove({to.gradFrom, to.gradEnd});
    if (from.gradFrom != NONE) {
      // After the seed points: the end of the hatch's own groups, before
      // its XDATA.
      uint32_t at = to.gradFrom != NONE ? to.gradEnd : to.patternEnd != NONE ? ownEnd(d, r, to.patternEnd) : NONE;
      if (at != NONE) d.insertBefore(at, copyRange(d, from.gradFrom, from.gradEnd));
    }
  }

  void header(const DxfChanges& ch) {
    const uint8_t* h = ch.header;
    int16_t curColor, curLayer;
    float inch;
    std::memcpy(&curColor, h + 18, 2);
    std::memcpy(&curLayer, h + 20, 2);
    std::memcpy(&inch, h + 60, 4);
    if (std::memcmp(&inch, &s.inchPerUnit, 4) != 0) {
      int code = dxfUnitCode(inch);
      if (d.versionNumber() < 1015)
        w.add("$INSUNITS is not written in a file before AC1015: inch_per_unit " + shortest(inch) + " not written", 0);
      else if (code < 0)
        w.add("inch_per_unit " + shortest(inch) + " has no $INSUNITS code: not written", 0);
      else if (uint32_t g = d.headerValue("$INSUNITS", 70); g != NONE)
        d.setInteger(g, code);
      else
        for (const dxf::Section& sec : d.sections())
          if (sec.name == "HEADER") {
            d.insertBefore(sec.groups.end - 1, {{9, "$INSUNITS"}, {70, std::to_string(code)}});
            break;
          }
    }
    if (curLayer != s.curLayer) {
      auto it = layerName.find(curLayer);
      uint32_t g = d.headerValue("$CLAYER", 8);
      if (it == layerName.end() || g == NONE)
        w.add("cur_layer " + std::to_string(curLayer) + " not written", 0);
      else
        d.setValue(g, it->second);
    }
    if (curColor != s.curColor) {
      uint32_t g = d.headerValue("$CECOLOR", 62);
      if (curColor < 0 || curColor > 256 || g == NONE)
        w.add("cur_color " + std::to_string(curColor) + " not written", 0);
      else
        d.setInteger(g, curColor);
    }
  }
};

}  // namespace

std::string dxfNameProblem(const DxfState& s, std::string_view name) {
  if (name.empty()) return "a layer name cannot be empty in a DXF file";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || (std::strchr("<>/\\\":;?*|=`", c)))
      return "\"" + std::string(name) + "\" cannot be a DXF layer name (none of < > / \\ \" : ; ? * | = ` or control characters)";
  if (name.front() == ' ' || name.back() == ' ')
    return "\"" + std::string(name) + "\" cannot be a DXF layer name: readers drop the blanks at its ends";
  if (int known = dxfFindLayer(s, name); known >= 0 && s.layers[known].name != name)
    return "\"" + std::string(name) + "\" is layer \"" + std::string(s.layers[known].name) +
           "\" of this file: DXF layer names do not depend on case";
  std::string enc, err;
  if (!s.doc.encodeName(name, &enc, &err)) {
    std::string cp(s.doc.codePage().empty() ? std::string_view("ANSI_1252") : s.doc.codePage());
    return "\"" + std::string(name) + "\" cannot be written in this file (" +
           (s.doc.versionNumber() >= 1021 ? std::string("UTF-8") : cp) + "): " + err;
  }
  return "";
}

void writeDxf(DxfState& s, const DxfChanges& ch, void (*sink)(void*, std::string_view), void* ctx,
              std::vector<DxfWarning>* warn, void (*kept)(void*, std::string_view)) {
  Writer wr(s);
  wr.layers(ch);
  for (const DxfChanges::Changed& c : ch.changed) {
    const uint32_t k = s.ids.find(c.id);
    if (k == NONE) continue;  // added: below
    wr.entity(c.id, k, c.rec, c.size);
  }
  for (int32_t id : ch.erased) {
    const uint32_t k = s.ids.find(id);
    if (k == NONE) continue;
    uint32_t at;
    const std::vector<Record>& list = s.recs.list(k, &at);
    s.doc.removeEntity(list, at);
  }
  for (int32_t id : ch.added) wr.w.add("entities added by the session are not written", id);
  wr.header(ch);
  if (warn) wr.w.out(warn);
  s.doc.writeTo(sink, ctx, kept);
}

}  // namespace xphost
