// Text as bytes: the one UTF-8 rule and the one ASCII case folding the
// host's readers, writers and commands share.
#include <gtest/gtest.h>

#include <string>

#include "xphost/base/text.h"

namespace {

using namespace xphost;

// Each row goes through utf8Length first, and its result picks the checks: a good row is decoded
// and encoded back, a bad one must report where it breaks and fail isUtf8.
TEST(Text, Utf8SequencesAndWhereTheyBreak) {
  struct Row {
    const char* what;
    std::string bytes;
    size_t length;  // of the sequence at the start; 0: none
    // Offset of the first byte that cannot continue the sequence. ED A0 80 gives 1, since A0 is
    // out of range after ED; the cut-off E2 82 gives 2, the end of the input.
    size_t stop;    // where it breaks, when it does
    uint32_t cp;
  } rows[] = {
      {"ASCII", "A", 1, 0, 0x41},
      {"two bytes, lowest", "\xC2\x80", 2, 0, 0x80},
      {"two bytes, highest", "\xDF\xBF", 2, 0, 0x7FF},
      {"three bytes, lowest", "\xE0\xA0\x80", 3, 0, 0x800},
      {"below the surrogates", "\xED\x9F\xBF", 3, 0, 0xD7FF},
      {"above the surrogates", "\xEE\x80\x80", 3, 0, 0xE000},
      {"three bytes, highest", "\xEF\xBF\xBF", 3, 0, 0xFFFF},
      {"four bytes, lowest", "\xF0\x90\x80\x80", 4, 0, 0x10000},
      {"four bytes, highest", "\xF4\x8F\xBF\xBF", 4, 0, 0x10FFFF},
      {"a continuation byte alone", "\x80", 0, 0, 0},
      {"overlong in two bytes", "\xC0\x80", 0, 0, 0},
      {"overlong in two bytes (C1)", "\xC1\xBF", 0, 0, 0},
      {"overlong in three bytes", "\xE0\x9F\xBF", 0, 1, 0},
      {"overlong in four bytes", "\xF0\x8F\xBF\xBF", 0, 1, 0},
      {"a surrogate", "\xED\xA0\x80", 0, 1, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 1, 0},
      {"a lead byte past F4", "\xF5\x80\x80\x80", 0, 0, 0},
      {"FE", "\xFE", 0, 0, 0},
      {"cut off", "\xE2\x82", 0, 2, 0},
      {"a bad third byte", "\xE2\x82(", 0, 2, 0},
      {"a bad fourth byte", "\xF0\x9F\x98 ", 0, 3, 0},
  };
  for (const Row& r : rows) {
    const char* p = r.bytes.data();
    const char* stop = nullptr;
    size_t n = utf8Length(p, p + r.bytes.size(), &stop);
    EXPECT_EQ(n, r.length) << r.what;
    if (n == 0) {
      // Checked only on failure, so the 0 in the good rows is just filler.
      EXPECT_EQ(stop - p, (std::ptrdiff_t)r.stop) << r.what;
      EXPECT_FALSE(isUtf8(r.bytes)) << r.what;
    } else {
      EXPECT_EQ(utf8Decode(p, n), r.cp) << r.what;
      EXPECT_TRUE(isUtf8(r.bytes)) << r.what;
      std::string back;
      // Encoding must give the same bytes again: 0x800 comes back as E0 A0 80.
      appendUtf8(back, r.cp);
      EXPECT_EQ(back, r.bytes) << r.what;
    }
  }
  EXPECT_TRUE(isUtf8(""));
  EXPECT_TRUE(isUtf8("W\xC3\xA4nde \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // One cut-off sequence at the end fails the whole string, however good the text before it.
  EXPECT_FALSE(isUtf8("W\xC3\xA4nde \xE2\x82"));
}

TEST(Text, AsciiCaseOnly) {
  // The brace is 0x7B, right after z, so it catches a range check that runs one too far.
  EXPECT_EQ(asciiUpper("Layer-0 \xC3\xA4z{"), "LAYER-0 \xC3\xA4Z{");
  EXPECT_EQ(asciiLower("PLAN.DXF \xC3\x84@["), "plan.dxf \xC3\x84@[");
  EXPECT_TRUE(equalsNoCase("ansi_1252", "ANSI_1252"));
  EXPECT_FALSE(equalsNoCase("ANSI_1252", "ANSI_125"));
  EXPECT_FALSE(equalsNoCase("\xC3\xA4", "\xC3\x84")) << "only ASCII letters fold";
  // 0x40 and 0x60 differ only in bit 0x20, as upper and lower case letters do, so a comparison
  // that just masks that bit would call them equal.
  EXPECT_FALSE(equalsNoCase("@", "`")) << "the bytes next to the letters do not fold";
  EXPECT_FALSE(equalsNoCase("[", "{"));
}

}  // namespace
