// Lines of a JSON text: of a byte offset, and of the value at a JSON
// pointer ("/entities/3/color"), so that messages about a drawing file
// can name the line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xphost {

size_t jsonLineOf(std::string_view text, size_t offset);
// The line where the value at `pointer` begins; for a pointer that names
// no value, the line of the nearest value that contains it.
size_t jsonLineOfPointer(std::string_view text, const std::string& pointer);

}  // namespace xphost
