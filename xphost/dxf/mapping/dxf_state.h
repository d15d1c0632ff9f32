// What the DXF reader keeps for the writer: the loaded file, where each
// entity is, and the numbering of layers, line types, text styles and hatch
// patterns.  Private to dxf_read.cpp and dxf_write.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xphost/base/text.h"
#include "xphost/dxf/entities/dxf_entities.h"
#include "xphost/dxf/tags/dxf_doc.h"
#include "xphost/dxf/mapping/dxf_format.h"
#include "xphost/model/records.h"

namespace xphost {

bool dxfSameName(std::string_view a, std::string_view b);

// Names looked up ignoring the case of ASCII letters; an exact match wins
// over one that differs in case (the first entry of either kind).
class DxfNameIndex {
 public:
  int find(std::string_view n) const {
    auto it = map_.find(n);
    if (it == map_.end()) return -1;
    for (int i : it->second)
      if (names_[i] == n) return i;
    return it->second.front();
  }
  void add(std::string_view n, int i) {
    if (int(names_.size()) <= i) names_.resize(i + 1);
    names_[i] = n;
    map_[n].push_back(i);
  }

 private:
  struct Hash {
    size_t operator()(std::string_view s) const {
      size_t h = 1469598103u;
      for (char c : s) h = (h ^ uint8_t(asciiUpper(c))) * 16777619u;
      return h;
    }
  };
  struct Eq {
    bool operator()(std::string_view a, std::string_view b) const { return dxfSameName(a, b); }
  };
  std::unordered_map<std::string_view, std::vector<int>, Hash, Eq> map_;
  std::vector<std::string_view> names_;
};

// The entities' ids, each with the number of its record (in
// DxfState::recs).  Those of a file whose entities come in the order of
// their handles, one record each, are the ids alone: the record of the
// k-th id is record k.
class DxfIds {
 public:
  // The id ids[k] is of the record recs[k]; the ids in any order, none
  // twice.
  void assign(const std::vector<int32_t>& ids, const std::vector<uint32_t>& recs);
  // The record of `id`, or dxf::NONE.
  uint32_t find(int32_t id) const {
    if (ids_.empty()) return dxf::NONE;
    // The ids of a file are mostly one after another: the place they would
    // have then is tried first, one read rather than a search.
    size_t k = size_t(int64_t(id) - int64_t(ids_.front()));
    if (k >= ids_.size() || ids_[k] != id) {
      auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
      if (it == ids_.end() || *it != id) return dxf::NONE;
      k = size_t(it - ids_.begin());
    }
    return recs_.empty() ? uint32_t(k) : recs_[k];
  }
  size_t size() const { return ids_.size(); }
  // f(id, record) in the order of the ids.
  template <class F>
  void forEach(F&& f) const {
    for (size_t k = 0; k < ids_.size(); ++k) f(ids_[k], recs_.empty() ? uint32_t(k) : recs_[k]);
  }
  bool operator==(const DxfIds&) const = default;

 private:
  std::vector<int32_t> ids_;    // sorted
  std::vector<uint32_t> recs_;  // the record of each, or empty when that of ids_[k] is k
};

struct DxfState {
  std::string bytes;  // the file; the document's values are views into it
  dxf::Doc doc;

  // The records of the ENTITIES section and of the blocks taken (none with
  // --no-blocks), and the record of each entity id.
  dxf::Records recs;
  DxfIds ids;

  // Layers: the block's entries as loaded (table entries, then the names
  // used but missing from the table).
  struct Layer {
    std::string_view name;
    int32_t nr = 0;
    uint8_t color = 7;
    int32_t trueColor = -1;  // group 420 (AC1018 and later), or -1
    uint8_t fallback = 7;    // with a true colour: group 62 beside it, for readers without them
    int16_t lineweight = -3;
    std::string_view ltype;
  };
  std::vector<Layer> layers;
  DxfNameIndex layerIndex;  // names of `layers`
  uint32_t tableLayers = 0;
  int32_t nextNr = 256;

  // LStyle n is ltypes[n - 1]; Font n (n >= 1) styles[n - 1]; FStyle n
  // patterns[n - 1].
  std::vector<std::string_view> ltypes;
  DxfNameIndex ltypeIndex;  // names of `ltypes`
  uint32_t tableLtypes = 0;
  struct Style {
    std::string_view name;
    bool arial = false;
  };
  std::vector<Style> styles;
  uint32_t tableStyles = 0;
  struct Pattern {
    std::string_view name;
    dxf::Record source;  // the first HATCH (or MPOLYGON) that has it
    bool hatch = true;
  };
  std::vector<Pattern> patterns;

  int16_t lwDefault = 25;
  // Header fields as loaded.
  int32_t curColor = 256, curLayer = 0;
  float inchPerUnit = 1;
};

// The fields and geometry of entity `rec` as the mapping gives them.
uint8_t dxfTypeCode(std::string_view type);
void dxfEntityFields(const DxfState& s, uint32_t rec, Fields* f, Geometry* g);
// Whether a font file (any directory) or family name is Arial: arial.ttf
// or arial, any case.
bool dxfArialName(std::string_view font);
// An MTEXT's contents: its groups 3, then 1, in file order (dxf::eachGroup),
// each value's place in `text`, their values joined.
struct DxfMText {
  std::vector<uint32_t> groups;
  std::vector<size_t> starts;
  std::string text;
};
void dxfMTextContents(const dxf::Doc& d, const dxf::Record& r, DxfMText* out);
// Layer, line type, style and pattern lookups: the index, or -1.
int dxfFindName(const std::vector<std::string_view>& names, std::string_view name);
int dxfFindLayer(const DxfState& s, std::string_view name);
// $INSUNITS: inches per unit of a code (1 for 0 and unknown codes), and the
// code of a value (-1 for none).
float dxfInchesOf(int64_t code);
// A lineweight (1/100 mm) in millimetres, single precision.
float dxfLineweightMm(int lw);
int dxfUnitCode(float inches);

}  // namespace xphost
