// The DXF format of the host's drawing: a reader that makes the drawing the
// plug-in sees from a DXF file, and a writer that puts what a session
// changed back into that file, leaving everything else byte for byte (the
// mapping: docs/dxf.md).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xphost/dxf/tags/dxf_doc.h"
#include "xphost/model/drawing_data.h"
#include "xphost/model/events.h"

namespace xphost {

struct DxfState;  // the loaded file and the numbering of its names

struct DxfStateDeleter {
  void operator()(DxfState* s) const;
};
using DxfStatePtr = std::unique_ptr<DxfState, DxfStateDeleter>;

// Reads a DXF file's bytes (kept by the state).  False with
// "PATH:LINE: message" (a byte offset for a binary file) and nothing made.
// With `recovered` given, a damaged file is read as dxf::recover() mends it
// (the state keeps the mended bytes), each repair a Recovered warning there.
// With `blocks` false the display list has the ENTITIES section's entities
// only, not those of the block definitions (--no-blocks).
bool readDxf(std::string bytes, const std::string& path, DrawingData* data, DxfStatePtr* state,
             std::string* err, std::vector<DxfWarning>* recovered = nullptr, bool blocks = true);

// At least how many entities each part of the display list has that the
// reader maps side by side (default 8192; for tests).
void setDxfMapPartEntities(size_t n);
// At least how many groups of the index the mapping gives back together as
// it makes the entities' records (default 8192; 0: none until all are
// made; for tests).
void setDxfGroupsGivenBack(uint32_t groups);

// The file's bytes as loaded, and its document.
const std::string& dxfBytes(const DxfState& state);
const dxf::Doc& dxfDoc(const DxfState& state);
// The id the reader gave each record of the display list (dxf::Records:
// the ENTITIES section's, then those of the blocks taken), 0 for a record
// that belongs to the entity before it (dxf::recordIds()); and by block of
// the document the number of its first record (NONE: not taken).
struct DxfRecordIds {
  std::vector<int32_t> ids;
  std::vector<uint32_t> blockFirst;
};
DxfRecordIds dxfRecordIds(const DxfState& state);
// The name of the block definition entity `id` is in, or "" for an entity
// of the ENTITIES section.
std::string dxfBlockOf(const DxfState& state, int32_t id);

// The handle of entity `id` as the file holds it (hexadecimal text); empty
// for an id the file did not give or an entity without a handle.
std::string dxfHandleOf(const DxfState& state, int32_t id);

// Whether a new layer name can be written into this file: empty, or why not.
std::string dxfNameProblem(const DxfState& state, std::string_view name);

// What a session did to the drawing, for the writer: the records now of
// the entities it changed (in any order, each once), the ids it erased and
// added, the header and layer block now.
struct DxfChanges {
  struct Changed {
    int32_t id;
    const uint8_t* rec;
    size_t size;
  };
  std::vector<Changed> changed;
  std::vector<int32_t> erased, added;
  const uint8_t* header = nullptr;
  const uint8_t* block = nullptr;
  uint32_t blockCap = 0;
};

// Applies the changes to the file kept in `state` and writes it through
// `sink`.  `warn` gets one warning per kind of value the file cannot hold
// (docs/dxf.md, Warnings).  With no changes the file is written back byte
// for byte.  `kept`, when given, takes the stretches of the file as it
// was read (Doc::writeTo).
void writeDxf(DxfState& state, const DxfChanges& changes, void (*sink)(void*, std::string_view), void* ctx,
              std::vector<DxfWarning>* warn, void (*kept)(void*, std::string_view) = nullptr);

}  // namespace xphost
