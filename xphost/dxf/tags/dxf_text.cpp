// Text of a DXF file: from AC1021 UTF-8, before in the file's code page
// ($DWGCODEPAGE).  ANSI_1252 is known exactly; other code pages only for
// their ASCII part.  \U+XXXX escapes are text like any other and are kept
// as written.
#include <cstdio>

#include "xphost/base/text.h"
#include "xphost/dxf/tags/dxf_doc.h"

namespace xphost::dxf {

namespace {

// Code points of the bytes 0x80-0x9f in Windows-1252; 0 where undefined.
constexpr uint16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string codePointName(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

}  // namespace

bool Doc::encodeName(std::string_view name, std::string* encoded, std::string* err) const {
  if (!isUtf8(name)) {
    if (err) *err = "the name is not UTF-8 text";
    return false;
  }
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      if (err) *err = "the name holds a control character";
      return false;
    }
  if (versionNr_ >= 1021) {
    if (encoded) *encoded = name;
    return true;
  }
  bool cp1252 = codePage_.empty() || equalsNoCase(codePage_, "ANSI_1252");
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    size_t n = utf8Length(name.data() + i, name.data() + name.size());
    uint32_t cp = utf8Decode(name.data() + i, n);
    i += n;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    int byte = -1;
    if (cp1252) {
      if (cp >= 0xa0 && cp <= 0xff) byte = static_cast<int>(cp);
      for (int k = 0; k < 32 && byte < 0; ++k)
        if (CP1252_HIGH[k] == cp) byte = 0x80 + k;
    }
    if (byte < 0) {
      if (err)
        *err = "the character " + codePointName(cp) + " cannot be written in this file's code page (" +
               std::string(codePage_.empty() ? "ANSI_1252" : codePage_) + ")";
      return false;
    }
    out.push_back(static_cast<char>(byte));
  }
  if (encoded) *encoded = std::move(out);
  return true;
}

std::string Doc::decodeName(std::string_view bytes) const {
  if (versionNr_ >= 1021) return std::string(bytes);
  bool cp1252 = codePage_.empty() || equalsNoCase(codePage_, "ANSI_1252");
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) out.push_back(c);
    else if (!cp1252) appendUtf8(out, 0xfffd);
    else if (u >= 0xa0) appendUtf8(out, u);
    else appendUtf8(out, CP1252_HIGH[u - 0x80] ? CP1252_HIGH[u - 0x80] : 0xfffd);
  }
  return out;
}

}  // namespace xphost::dxf
