// The JSON drawing file, read (schema in xphost/README.md).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "xphost/base/error_at.h"
#include "xphost/model/drawing_data.h"

namespace xphost {

// Nesting deeper than this is refused before it is read; a drawing needs
// 6 levels (document, entities, entity, loops, loop, point).
inline constexpr int JSON_MAX_DEPTH = 8;
// The most entities a file may hold, and the most points one entity may
// hold in all (a loop holds at most 65535 in any case).
inline constexpr size_t JSON_MAX_ENTITIES = 4u << 20;
inline constexpr size_t JSON_MAX_POINTS = 1u << 20;

// Reads a drawing document in one pass; false with the line and message
// (no path) and `out` left as it was.
bool readJsonDrawing(std::string_view text, DrawingData* out, ErrorAt* err);
// The same, false with "line N: message".
bool readJsonDrawing(std::string_view text, DrawingData* out, std::string* err);

// Reads the JSON drawing file at `path` where it lies: mapped, and the
// pages the reader has gone past given back as it goes, so that the text
// is never held whole beside the records.  1: read; 0: refused, with
// the path, line and message; -1: not a file read this way (not JSON, not a plain
// file, empty or over MAX_INPUT_BYTES, or no mapping on this system):
// read its bytes instead.
int readJsonDrawingMapped(const std::string& path, DrawingData* out, ErrorAt* err);

}  // namespace xphost
