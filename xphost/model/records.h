// The host's byte records, built and read back field by field: entity
// records and the layer block.  Shared by the model and the file formats.
//
// An entity record:
//   0   4  record length (host's)
//   4   1  EType
//   5   2  0 (host's)
//   7   1  Color
//   8   4  entity id (host's)
//   12  2  Layer       14  2  LStyle     16  2  0 (host's)
//   18  2  FStyle      20  4  LWidth, single-precision real
//   24  4  offset of the geometry (host's): 28, or 46 for a text
// A text goes on:
//   28  2  Font        30 12  0 (host's)   42  4  Stretch
// Geometry (host's): at x, at y, radius, start, end, height (doubles),
// the number of point loops (2 bytes), each loop's point count (2 bytes)
// and points (x, y doubles), then the text's length (2 bytes), its bytes
// and a NUL.
//
// The header is HOST_HEADER_SIZE bytes: CurColor at 18, CurLayer at 20,
// InchPerUnit at 60, all others 0.  The layer block: BlkSize at 0, NextNr
// at 14, the entries from 16 back to back, a 4-byte end marker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/xprecords.h"

namespace xphost {

// Host-owned sizes.
enum : uint32_t {
  HOST_HEADER_SIZE = 128,
  HOST_BLOCK_SLACK = 256,   // a block is allocated with this much room to grow
  HOST_BLOCK_MAX = 1u << 20, // the largest layer block SizeIBlk gives
  HOST_LAYER_ENTRY_MIN = LENT_NAME + 1 // the smallest entry: the empty name
};

// Entity type codes of this host.
enum : uint8_t {
  HT_LINE = 1,
  HT_POLYLINE = 2,
  HT_ARC = 3,
  HT_CIRCLE = 4,
  HT_TEXT = 5,
  HT_MPOLY = 17,
  HT_NOTE = 129,
};

// Host-owned offsets of an entity record.
enum { ENT_LENGTH = 0, ENT_ID = 8, ENT_GEOM = 24 };

// The fields of an entity the plug-in sees.
struct Fields {
  uint32_t type = 0, color = 0;
  int32_t layer = 0, lstyle = 0, fstyle = 0;
  float lwidth = 0;
  uint32_t font = 0;    // texts only
  float stretch = 1;    // texts only
};

using Point = std::pair<double, double>;

// The host's part of an entity record.
struct Geometry {
  double at[2] = {0, 0};
  double radius = 0, start = 0, end = 0, height = 0;
  std::vector<std::vector<Point>> loops;  // at most 65535, each at most 65535 points
  std::string text;                       // at most 65535 bytes, no NUL
};

// The fields of an entity's geometry in a file, in the order they are
// written.
enum GeometryField : uint8_t { GEO_POINTS, GEO_LOOPS, GEO_AT, GEO_RADIUS, GEO_START, GEO_END, GEO_HEIGHT, GEO_TEXT, GEO_COUNT };
constexpr uint32_t geo(GeometryField f) { return 1u << f; }

// An entity type of this host: its code, its name in files, and the
// fields of its geometry (bits of GeometryField).
struct TypeInfo {
  uint8_t code;
  const char* name;
  uint32_t geometry;
};
inline constexpr TypeInfo ENTITY_TYPES[] = {
    {HT_LINE, "line", geo(GEO_POINTS)},
    {HT_POLYLINE, "polyline", geo(GEO_POINTS)},
    {HT_ARC, "arc", geo(GEO_AT) | geo(GEO_RADIUS) | geo(GEO_START) | geo(GEO_END)},
    {HT_CIRCLE, "circle", geo(GEO_AT) | geo(GEO_RADIUS)},
    {HT_TEXT, "text", geo(GEO_AT) | geo(GEO_HEIGHT) | geo(GEO_TEXT)},
    {HT_MPOLY, "mpoly", geo(GEO_LOOPS)},
    {HT_NOTE, "note", geo(GEO_AT) | geo(GEO_TEXT)},
};
// The type of a code or a name; null for one this host does not name.
constexpr const TypeInfo* typeByCode(uint32_t code) {
  for (const TypeInfo& t : ENTITY_TYPES)
    if (t.code == code) return &t;
  return nullptr;
}
const TypeInfo* typeByName(std::string_view name);
// The name, or the number for a type this host does not name.
std::string typeName(uint32_t code);
// The geometry fields of a type (the points for one this host does not
// name).
constexpr uint32_t geometryFields(uint32_t code) {
  const TypeInfo* t = typeByCode(code);
  return t ? t->geometry : geo(GEO_POINTS);
}

// Builds an entity record: its size, and the record written into that many
// bytes at `out`; or as a vector.
size_t encodedSize(const Fields& f, const Geometry& g);
void encodeEntity(uint8_t* out, int32_t id, const Fields& f, const Geometry& g);
std::vector<uint8_t> encodeEntity(int32_t id, const Fields& f, const Geometry& g);
// Reads a record's fields and geometry back; a record whose host bytes no
// longer make sense gives what could be read.
Fields decodeFields(const uint8_t* rec, size_t size);
Geometry decodeGeometry(const uint8_t* rec, size_t size);
inline Geometry decodeGeometry(const std::vector<uint8_t>& b) { return decodeGeometry(b.data(), b.size()); }

// One entry of the layer table.
struct LayerRow {
  int32_t nr = 0;
  uint32_t flags = 0;
  int32_t aux = -1;
  std::string name;
};
// The block's entries, walked as the plug-in walks them, within `cap`
// bytes; false when the table is broken after the last row given.
bool readLayers(const uint8_t* b, uint32_t cap, int32_t* nextNr, std::vector<LayerRow>* rows);
// A block of exactly the entries (each name length + 11 bytes) and the end
// marker, BlkSize included.
std::vector<uint8_t> buildBlock(int32_t nextNr, const std::vector<LayerRow>& rows);
// A header with the three fields, all other bytes 0.
std::vector<uint8_t> buildHeader(int32_t curColor, int32_t curLayer, float inchPerUnit);

// Shortest text that reads back to the same single-precision value;
// "nan", "inf", "-inf" for the others.
std::string floatText(float f);
// Fixed notation with `decimals` decimals (at most FORM_MAX_DECIMALS).
std::string floatFixed(float f, int decimals);

// A name, text or value for a transcript or trace line, in double quotes:
// `"` and `\` behind a backslash, \n and \t, every other byte below 0x20
// or from 0x7F on as \xNN.  No byte of it can end the line, start another
// or reach a terminal as a control character.
std::string quoted(std::string_view s);
// The same escapes, with no quotes added and `"` and `\` as they stand:
// for a line the session shows as it was typed.
std::string escaped(std::string_view s);

}  // namespace xphost
