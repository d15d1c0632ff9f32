// A drawing file told apart by content, the same for loading, converting
// and drawing it.
#include <gtest/gtest.h>

#include <string>

#include "xphost/base/format.h"

namespace {

using xphost::DrawingFormat;

const char* nameOf(DrawingFormat f) {
  return f == DrawingFormat::Json ? "JSON" : f == DrawingFormat::DxfAscii ? "ASCII DXF" : "binary DXF";
}

// Input that is neither JSON nor starts with the whole binary sentinel counts as ASCII DXF. That
// covers empty input, a JSON list and a byte order mark that follows blanks.
TEST(Format, ToldApartByContent) {
  // The length is passed because the literal holds a NUL: 18 letters and spaces, CR, LF, 0x1A and
  // the NUL make 22 bytes. Without it the string would end at 21 bytes, which is the row cut
  // short.
  const std::string bin("AutoCAD Binary DXF\r\n\x1a\0", 22);
  struct Row {
    const char* what;
    std::string bytes;
    DrawingFormat format;
  } rows[] = {
      {"an ASCII DXF", "  0\nSECTION\n", DrawingFormat::DxfAscii},
      {"a binary DXF", bin + "\0\0", DrawingFormat::DxfBinary},
      {"the sentinel only", bin, DrawingFormat::DxfBinary},
      {"the sentinel cut short", bin.substr(0, 21), DrawingFormat::DxfAscii},
      {"JSON after blanks", " \t\r\n{\"entities\": []}", DrawingFormat::Json},
      {"JSON after a byte order mark", "\xEF\xBB\xBF\n{}", DrawingFormat::Json},
      {"a byte order mark after blanks", "  \xEF\xBB\xBF{}", DrawingFormat::DxfAscii},
      {"a form feed is no blank", "\f{}", DrawingFormat::DxfAscii},
      {"a JSON list", "[{}]", DrawingFormat::DxfAscii},
      {"empty", "", DrawingFormat::DxfAscii},
      {"blanks only", " \n", DrawingFormat::DxfAscii},
  };
  for (const Row& r : rows) {
    DrawingFormat got = xphost::drawingFormat(r.bytes);
    EXPECT_EQ(got, r.format) << r.what << ": expected " << nameOf(r.format) << ", got " << nameOf(got);
    // Both DXF kinds count, so isDxf must be false for the JSON rows alone.
    EXPECT_EQ(xphost::isDxf(r.bytes), r.format != DrawingFormat::Json) << r.what;
  }
}

}  // namespace
