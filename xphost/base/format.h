// A drawing file told apart by its content: a binary DXF starts with its
// sentinel; a JSON drawing's first character after a UTF-8 byte order
// mark (at the very start) and blanks is '{'; anything else, an empty
// file too, is read as an ASCII DXF.
#pragma once

#include <string_view>

namespace xphost {

// The sentinel that starts a binary DXF file (22 bytes).
inline constexpr std::string_view DXF_BINARY_SENTINEL{"AutoCAD Binary DXF\r\n\x1a\0", 22};

enum class DrawingFormat { Json, DxfAscii, DxfBinary };

inline DrawingFormat drawingFormat(std::string_view bytes) {
  if (bytes.substr(0, DXF_BINARY_SENTINEL.size()) == DXF_BINARY_SENTINEL) return DrawingFormat::DxfBinary;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  for (char c : bytes) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '{' ? DrawingFormat::Json : DrawingFormat::DxfAscii;
  }
  return DrawingFormat::DxfAscii;
}

inline bool isDxf(std::string_view bytes) { return drawingFormat(bytes) != DrawingFormat::Json; }

}  // namespace xphost
