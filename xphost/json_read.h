// The JSON drawing file, read (schema in xphost/README.md).
#pragma once

#include <string>
#include <string_view>

#include "xphost/drawing_data.h"

namespace xphost {

// Reads a drawing document; false with "line N: message" and `out` left
// unspecified.
bool readJsonDrawing(std::string_view text, DrawingData* out, std::string* err);

}  // namespace xphost
