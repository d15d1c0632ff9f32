// What the DXF reader keeps for the writer: the loaded file, where each
// entity is, and the numbering of layers, line types, text styles and hatch
// patterns.  Private to dxf_read.cpp and dxf_write.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dxf/dxf_doc.h"
#include "dxf_format.h"
#include "records.h"

namespace xphost {

struct DxfState {
  std::string bytes;  // the file; the document's values are views into it
  dxf::Doc doc;

  // Entity i of the display list is doc.entities()[entity[i]]; ids sorted
  // with their display-list position.
  std::vector<uint32_t> entity;
  std::vector<std::pair<int32_t, uint32_t>> byId;

  // Layers: the block's entries as loaded (table entries, then the names
  // used but missing from the table).
  struct Layer {
    std::string_view name;
    int32_t nr = 0;
    uint8_t color = 7;
    int16_t lineweight = -3;
    std::string_view ltype;
  };
  std::vector<Layer> layers;
  uint32_t tableLayers = 0;
  int32_t nextNr = 256;

  // LStyle n is ltypes[n - 1]; Font n (n >= 1) styles[n - 1]; FStyle n
  // patterns[n - 1].
  std::vector<std::string_view> ltypes;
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
// Layer, line type, style and pattern lookups: the index, or -1.
int dxfFindName(const std::vector<std::string_view>& names, std::string_view name);
int dxfFindLayer(const DxfState& s, std::string_view name);
bool dxfSameName(std::string_view a, std::string_view b);
// $INSUNITS: inches per unit of a code (1 for 0 and unknown codes), and the
// code of a value (-1 for none).
float dxfInchesOf(int64_t code);
// A lineweight (1/100 mm) in millimetres, single precision.
float dxfLineweightMm(int lw);
int dxfUnitCode(float inches);

}  // namespace xphost
