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
// (no path) and `out` left as it was.  Memory that runs out is a
// std::bad_alloc, for the caller to tell with the file's name.
bool readJsonDrawing(std::string_view text, DrawingData* out, ErrorAt* err);
// The same for the file loader, which holds the file's text in `text`:
// the entities' text is given back to the system as it is read (it reads
// as zeros after), so that the text and the records are not held whole
// together.  False with `*readAgain` true when a fault was met after
// that: its message needs the text, read again for the call above.
bool readJsonDrawingGivingBack(std::string& text, DrawingData* out, ErrorAt* err, bool* readAgain);
// The same, false with "line N: message".
bool readJsonDrawing(std::string_view text, DrawingData* out, std::string* err);

}  // namespace xphost
