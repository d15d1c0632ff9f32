// Text as bytes: UTF-8 sequences and ASCII case.  The one place that says
// what well-formed UTF-8 is (no overlong form, no surrogate, nothing past
// U+10FFFF) and how a name's case is folded (ASCII letters only, whatever
// the locale).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xphost {

// The length (1 to 4) of the well-formed UTF-8 sequence at `p` (before
// `end`), or 0 when the bytes there are none; then `*stop` (if given) is
// the first byte that does not fit: `p` for a byte that starts no
// sequence, the continuation byte out of range, or `end` for a sequence
// cut off.
inline size_t utf8Length(const char* p, const char* end, const char** stop = nullptr) {
  unsigned char c = static_cast<unsigned char>(*p);
  if (c < 0x80) return 1;
  // The ranges of well-formed UTF-8: the second byte's depends on the
  // first, every later one is 0x80-0xBF.
  unsigned lo = 0x80, hi = 0xBF;
  size_t n;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) n = 3;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else {
    if (stop) *stop = p;
    return 0;
  }
  for (size_t k = 1; k < n; k++) {
    if (end - p <= static_cast<std::ptrdiff_t>(k)) {
      if (stop) *stop = end;
      return 0;
    }
    unsigned char d = static_cast<unsigned char>(p[k]);
    if (d < lo || d > hi) {
      if (stop) *stop = p + k;
      return 0;
    }
    lo = 0x80, hi = 0xBF;
  }
  return n;
}

// Whether all of `s` is well-formed UTF-8.
bool isUtf8(std::string_view s);

// The code point of the well-formed sequence of `n` bytes at `p`.
uint32_t utf8Decode(const char* p, size_t n);

// Appends the UTF-8 of a code point (below 0x110000).
void appendUtf8(std::string& out, uint32_t cp);

// ASCII case: letters a-z and A-Z only.
inline char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string asciiUpper(std::string_view s);
std::string asciiLower(std::string_view s);
// Whether a and b are the same but for the case of ASCII letters.
bool equalsNoCase(std::string_view a, std::string_view b);

// Whether `s` begins with `prefix`.
inline bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace xphost
