// Text as bytes: UTF-8 sequences and ASCII case.
#include "xphost/base/text.h"

namespace xphost {

bool isUtf8(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    size_t n = utf8Length(p, end);
    // Zero means the bytes at p are ill-formed or cut off. Otherwise n is at least 1, so the loop
    // moves on. An empty view never enters it and counts as valid.
    if (n == 0) return false;
    p += n;
  }
  return true;
}

uint32_t utf8Decode(const char* p, size_t n) {
  static const unsigned char leadBits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // The length n, 1 to 4, picks the mask that strips the length bits from the lead byte. For E2 82
  // AC, n is 3: 0xE2 & 0x0F gives 2, the next byte makes 0x82, the last 0x20AC.
  uint32_t cp = static_cast<unsigned char>(p[0]) & leadBits[n];
  for (size_t k = 1; k < n; k++) cp = cp << 6 | (static_cast<unsigned char>(p[k]) & 0x3F);
  return cp;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Four bytes carry 3 + 6 + 6 + 6 bits: 0x1F600 becomes F0 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string asciiUpper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = asciiUpper(c);
  return u;
}

std::string asciiLower(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = asciiLower(c);
  return u;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Equal sizes were settled above, so i is in range for both views.
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  return true;
}

}  // namespace xphost
