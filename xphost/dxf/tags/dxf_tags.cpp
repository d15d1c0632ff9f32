// The group level of a DXF file: splitting the bytes into groups (ASCII
// lines or binary records), the value type of each group code, checking
// each value against its type, and parsing numbers on request.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <vector>

#include "fast_float/fast_float.h"
#include "xphost/dxf/tags/dxf_doc.h"
#include "xphost/base/pages.h"
#include "xphost/base/workers.h"

namespace xphost::dxf {

namespace {

constexpr ValueType typeOfCode(int code) {
  if (code >= 10 && code <= 59) return ValueType::Real;
  if (code >= 60 && code <= 79) return ValueType::Int16;
  if (code >= 90 && code <= 99) return ValueType::Int32;
  if (code >= 110 && code <= 149) return ValueType::Real;
  if (code >= 160 && code <= 169) return ValueType::Int64;
  if (code >= 170 && code <= 179) return ValueType::Int16;
  if (code >= 210 && code <= 239) return ValueType::Real;
  if (code >= 270 && code <= 289) return ValueType::Int16;
  if (code >= 290 && code <= 299) return ValueType::Bool;
  if (code >= 310 && code <= 319) return ValueType::Binary;
  if (code >= 370 && code <= 389) return ValueType::Int16;
  if (code >= 400 && code <= 409) return ValueType::Int16;
  if (code >= 420 && code <= 429) return ValueType::Int32;
  if (code >= 440 && code <= 459) return ValueType::Int32;
  if (code >= 460 && code <= 469) return ValueType::Real;
  if (code == 1004) return ValueType::Binary;
  if (code >= 1010 && code <= 1059) return ValueType::Real;
  if (code >= 1060 && code <= 1070) return ValueType::Int16;
  if (code == 1071) return ValueType::Int32;
  return ValueType::String;
}

struct TypeTable {
  ValueType t[1072];
  constexpr TypeTable() : t() {
    for (int c = 0; c < 1072; ++c) t[c] = typeOfCode(c);
  }
};
constexpr TypeTable TYPES;

}  // namespace

ValueType valueType(int code) {
  return code >= 0 && code < 1072 ? TYPES.t[code] : ValueType::String;
}

bool isHandleCode(int code) {
  return code == 5 || code == 105 || (code >= 320 && code <= 369) || (code >= 390 && code <= 399) ||
         code == 480 || code == 481 || code == 1005;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

[[gnu::always_inline]] inline std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Past the decimal digits from s: four bytes at a time while all four are
// digits (each byte 0x30-0x39: its high half 3, and still 3 after adding 6).
[[gnu::always_inline]] inline const char* skipDigits(const char* s, const char* end) {
  while (end - s >= 4) {
    uint32_t w;
    std::memcpy(&w, s, 4);
    if ((w & 0xF0F0F0F0u) != 0x30303030u || ((w + 0x06060606u) & 0xF0F0F0F0u) != 0x30303030u) break;
    s += 4;
  }
  while (s < end && isDigit(*s)) ++s;
  return s;
}
// Whether each byte is a hexadecimal digit.
struct HexTable {
  bool t[256];
  constexpr HexTable() : t() {
    for (int c = 0; c < 256; ++c) t[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
};
constexpr HexTable HEX;
bool isHex(char c) { return HEX.t[static_cast<unsigned char>(c)]; }

// Past the hexadecimal digits from s: four bytes a round, without a
// branch between them.
[[gnu::always_inline]] inline const char* skipHex(const char* s, const char* end) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
  const unsigned char* const e = reinterpret_cast<const unsigned char*>(end);
  while (e - u >= 4 && (HEX.t[u[0]] & HEX.t[u[1]] & HEX.t[u[2]] & HEX.t[u[3]])) u += 4;
  while (u < e && HEX.t[*u]) ++u;
  return reinterpret_cast<const char*>(u);
}

// An integer as DXF writes it: optional sign, 1 to 19 digits.
bool integerSyntax(std::string_view s) {
  s = trim(s);
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

// A real: [sign] (digits [. [digits]] | . digits) [e [sign] digits].
bool realSyntax(std::string_view s) {
  s = trim(s);
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  while (i < n && isDigit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    size_t e = 0;
    while (i < n && isDigit(s[i])) ++i, ++e;
    if (e == 0) return false;
  }
  return i == n;
}

bool hexSyntax(std::string_view s, bool even) {
  s = trim(s);
  for (char c : s)
    if (!isHex(c)) return false;
  return !even || s.size() % 2 == 0;
}

const char* typeName(ValueType t) {
  switch (t) {
    case ValueType::Int16:
    case ValueType::Int32:
    case ValueType::Int64: return "an integer";
    case ValueType::Bool: return "0 or 1";
    case ValueType::Real: return "a number";
    case ValueType::Binary: return "hexadecimal bytes";
    case ValueType::String: break;
  }
  return "text";
}

template <class T>
T readLE(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;  // the targets are little-endian
}

}  // namespace

uint8_t Doc::classify(int code, std::string_view v) {
  if (code == 0) {
    for (uint8_t k = 0; k < std::size(KEYWORDS); ++k)
      if (v == KEYWORDS[k]) return static_cast<uint8_t>(k + 1);
    return OTHER;
  }
  if (code == 102) return !v.empty() && v.front() == '{' ? LIST_OPEN : 0;
  if (code == 5 || code == 105) return v.size() <= 16 && hexSyntax(v, false) ? HEX_OK : 0;
  return 0;
}

uint32_t Doc::position(uint32_t g) const {
  if (format_ == Format::Binary) return at(g)->start;
  return 2 * g + 1;
}

bool Doc::integer(uint32_t g, int64_t* v) const {
  const G gr = *at(g);
  std::string_view s = value(g);
  if (format_ == Format::Binary) {
    switch (valueType(gr.code)) {
      case ValueType::Int16: *v = readLE<int16_t>(s.data()); return true;
      case ValueType::Int32: *v = readLE<int32_t>(s.data()); return true;
      case ValueType::Int64: *v = readLE<int64_t>(s.data()); return true;
      case ValueType::Bool: *v = static_cast<uint8_t>(s[0]); return true;
      default: break;
    }
    // A string holding an integer (a code this layer reads as text).
  }
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Up to nine digits in 32 bits, as nearly all are.
  if (size_t neg = !s.empty() && s.front() == '-'; s.size() > neg && s.size() - neg <= 9) {
    uint32_t u = 0;
    size_t i = neg;
    for (; i < s.size() && isDigit(s[i]); ++i) u = u * 10 + uint32_t(s[i] - '0');
    if (i == s.size()) {
      *v = neg ? -int64_t(u) : int64_t(u);
      return true;
    }
    return false;
  }
  auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// A real of the form (nearly) every DXF value has: [-] digits [. digits],
// 19 digits at most, the rest of the text as fast_float::from_chars reads
// it whole.  The decimal mantissa and exponent are those from_chars finds
// and are converted by the same routine, so the value is the same to the
// bit; a whole number below 2^53 is exact.  Any other text, and the rare
// value that routine leaves undecided, goes to from_chars itself.
static bool parseReal(std::string_view s, double* v) {
  static constexpr uint32_t POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  auto whole = [&] {
    auto r = fast_float::from_chars(s.data(), s.data() + s.size(), *v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
  };
  const char* p = s.data();
  const char* end = p + s.size();
  const bool neg = p < end && *p == '-';
  p += neg;
  // Nine digits at a time in 32 bits.
  uint64_t m = 0;
  uint32_t chunk = 0;
  int inChunk = 0, digits = 0, point = -1;
  for (; p < end; ++p) {
    if (isDigit(*p)) {
      chunk = chunk * 10 + uint32_t(*p - '0');
      ++digits;
      if (++inChunk == 9) {
        m = m * POW10[9] + chunk;
        chunk = 0;
        inChunk = 0;
      }
    } else if (*p == '.' && point < 0) {
      point = digits;
    } else {
      return whole();
    }
  }
  if (digits == 0 || digits > 19) return whole();
  m = m * POW10[inChunk] + chunk;
  const int exponent = point < 0 ? 0 : point - digits;
  if (exponent == 0 && m <= uint64_t(1) << 53) {
    *v = neg ? -double(m) : double(m);
    return true;
  }
  fast_float::adjusted_mantissa am = fast_float::compute_float<fast_float::binary_format<double>>(exponent, m);
  if (am.power2 < 0) return whole();
  fast_float::to_float(neg, am, *v);
  return true;
}

bool Doc::real(uint32_t g, double* v) const {
  const G gr = *at(g);
  std::string_view s = value(g);
  if (format_ == Format::Binary) {
    switch (valueType(gr.code)) {
      case ValueType::Real: *v = readLE<double>(s.data()); return true;
      case ValueType::Int16:
      case ValueType::Int32:
      case ValueType::Int64:
      case ValueType::Bool: {
        int64_t i;
        if (!integer(g, &i)) return false;
        *v = static_cast<double>(i);
        return true;
      }
      default: break;
    }
  }
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  return parseReal(s, v);
}

bool Doc::handle(uint32_t g, uint64_t* v) const {
  std::string_view s = trimmed(g);
  if (s.empty() || s.size() > 16) return false;
  // Up to 16 hexadecimal digits: no overflow.  The low eight digits in
  // 32 bits, as most handles are.
  uint32_t hi = 0, lo = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
    else return false;
    hi = (hi << 4) | (lo >> 28);
    lo = (lo << 4) | d;
  }
  *v = (uint64_t(hi) << 32) | lo;
  return true;
}

// Whether a real of good syntax is finite as a double: only one with an
// exponent or with hundreds of digits can be too large (the binary reader
// refuses non-finite values too).
static bool realFinite(std::string_view v) {
  v = trim(v);
  if (v.size() < 300 && v.find_first_of("eE") == std::string_view::npos) return true;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  double d = 0;
  fast_float::from_chars(v.data(), v.data() + v.size(), d);
  return d - d == 0;
}

// Checks a value against its code's type; "" when it is fine.
static const char* checkAscii(int code, std::string_view v) {
  ValueType t = valueType(code);
  switch (t) {
    case ValueType::Int16:
    case ValueType::Int32:
    case ValueType::Int64:
    case ValueType::Bool:
      if (!integerSyntax(v)) return typeName(t);
      return nullptr;
    case ValueType::Real:
      if (!realSyntax(v)) return typeName(t);
      if (!realFinite(v)) return "a finite number";
      return nullptr;
    case ValueType::Binary:
      if (!hexSyntax(v, true)) return typeName(t);
      return nullptr;
    case ValueType::String:
      return nullptr;
  }
  return nullptr;
}

const char* valueProblem(int code, std::string_view v) { return checkAscii(code, v); }

std::string printable(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 40)) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  if (s.size() > 40) out += "...";
  return out;
}

namespace {
size_t g_partBytes = size_t(1) << 20;
}  // namespace

void setScanPartBytes(size_t n) { g_partBytes = n ? n : 1; }

uint32_t Doc::sectionRecords(uint32_t from, uint32_t n, std::vector<Record>* out) const {
  // A group 0 ENDSEC, SECTION or EOF ends the records; it is a keyword only
  // when the scan marked it as one.
  auto ends = [&](uint32_t k) {
    return (at(k)->flags & KEYWORD) != OTHER && (is(k, 0, "ENDSEC") || is(k, 0, "SECTION") || is(k, 0, "EOF"));
  };
  // Parts of groups about as many as a part of the scan has.
  const size_t per = std::max<size_t>(1, g_partBytes / 16);
  if (workerThreads() <= 1 || n - from < 2 * per) {
    uint32_t k = from;
    while (k < n && code(k) == 0 && !ends(k)) {
      out->push_back(makeRecord(k, n, false));
      k = out->back().groups.end;
    }
    return k;
  }
  // Side by side: first where each part's records start, up to the first
  // group that ends them, a round of parts at a time until a round finds
  // it (the groups after the section are not walked); then the records,
  // each walked to the next group 0.
  const size_t parts = (n - from + per - 1) / per, round = 2 * workerThreads();
  std::vector<std::vector<uint32_t>> starts(parts);
  std::vector<uint32_t> end(parts, NONE);
  for (size_t r = 0; r < parts; r += round) {
    runParts(std::min(round, parts - r), [&](size_t q) {
      const size_t p = r + q;
      const uint32_t a = uint32_t(from + p * per), b = uint32_t(std::min<size_t>(n, a + per));
      for (uint32_t k = a; k < b; ++k)
        if (code(k) == 0) {
          if (ends(k)) {
            end[p] = k;
            return;
          }
          starts[p].push_back(k);
        }
    });
    if (std::any_of(end.begin() + r, end.begin() + std::min(parts, r + round), [](uint32_t e) { return e != NONE; }))
      break;
  }
  size_t used = parts;
  uint32_t stop = n;
  std::vector<size_t> place(parts + 1, out->size());  // of each part's first record in *out
  for (size_t p = 0; p < parts; ++p) {
    place[p + 1] = place[p] + starts[p].size();
    if (end[p] != NONE) {
      used = p + 1;
      stop = end[p];
      break;
    }
  }
  out->reserve(place[used]);
  adviseLargePages(out->data() + out->size(), out->data() + place[used]);
  out->resize(place[used]);
  runParts(used, [&](size_t p) {
    for (size_t j = 0; j < starts[p].size(); ++j) (*out)[place[p] + j] = makeRecord(starts[p][j], n, false);
  });
  return stop;
}

// Where a part of an ASCII file may start at or after `from`: a line that
// holds the group code 0, known as such because the line after it is not a
// number (were it a value, the next line would be a group code).  In a file
// that is not well formed the guess may be wrong; the part before then does
// not end there, and the scan starts again in one part.  n when there is
// no such line.
static uint32_t partStart(const char* b, uint32_t n, uint32_t from) {
  const void* f = std::memchr(b + from, '\n', n - from);
  if (!f) return n;
  uint32_t p = static_cast<uint32_t>(static_cast<const char*>(f) - b) + 1;
  while (p < n) {
    uint32_t q = p;
    while (q < n && b[q] == ' ') ++q;
    const void* e = std::memchr(b + q, '\n', n - q);
    if (!e) return n;
    uint32_t next = static_cast<uint32_t>(static_cast<const char*>(e) - b) + 1;
    uint32_t end = next - 1;
    if (end > q && b[end - 1] == '\r') --end;
    while (end > q && b[end - 1] == ' ') --end;
    if (end == q + 1 && b[q] == '0' && next < n) {
      const void* e2 = std::memchr(b + next, '\n', n - next);
      uint32_t end2 = e2 ? static_cast<uint32_t>(static_cast<const char*>(e2) - b) : n;
      if (!integerSyntax(std::string_view(b + next, end2 - next))) return p;
    }
    p = next;
  }
  return n;
}

bool Doc::scanAscii(Error* err) {
  const char* b = bytes_.data();
  const uint32_t n = static_cast<uint32_t>(bytes_.size());
  uint32_t p = 0;
  if (n >= 3 && std::memcmp(b, "\xEF\xBB\xBF", 3) == 0) p = 3;  // a UTF-8 byte order mark
  preamble_ = p;
  // A large file in parts side by side, each part from a line known to be
  // a group code 0 (partStart).  A group is two lines, so a part's line
  // ends, counted first, say where in the array its groups go.  Anything
  // unexpected in a part (a refusal, a part that does not end where the
  // next begins, a zero byte) and the file is scanned again in one part,
  // which says what is wrong.
  const unsigned threads = workerThreads();
  if (threads > 1 && n - p >= 2 * g_partBytes && scanAsciiInParts(b, n, p, threads)) return true;
  AsciiState st;
  st.first = true;
  // Room for groups of 10 bytes on average (real files have 12 to 14); the
  // pages of room not used are never touched.
  groups_.reserve(n / 10 + 16);
  if (!scanAsciiPart(b, n, p, n, true, &groups_, &st, err)) return false;
  crlf_ = st.crlf;
  oddHandles_ = st.oddHandles;
  eofEnd_ = st.eofEnd;
  return true;
}

// The line feeds in [p, end), eight bytes at a time: each byte of `lanes`
// counts those in its place of the words, up to 254 (127 rounds) before
// the four are added up.
static uint32_t lineFeeds(const char* p, const char* end) {
  // The high bit of a byte of lineFeedBits(w) is set where w has a line feed.
  auto lineFeedBits = [](uint32_t w) {
    w ^= 0x0A0A0A0Au;
    return ~(((w & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | w) & 0x80808080u;
  };
  uint32_t count = 0;
  while (end - p >= 8) {
    const char* const stop = p + 8 * std::min<ptrdiff_t>((end - p) / 8, 127);
    uint32_t lanes = 0;
    for (; p < stop; p += 8) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + 4, 4);
      lanes += (lineFeedBits(a) >> 7) + (lineFeedBits(b) >> 7);
    }
    lanes = (lanes & 0x00FF00FFu) + ((lanes >> 8) & 0x00FF00FFu);
    count += (lanes & 0xFFFFu) + (lanes >> 16);
  }
  for (; p < end; ++p) count += *p == '\n';
  return count;
}

// The groups' room for a part: a place in the array, which a part must
// not pass.
struct Doc::FixedGroups {
  G* p;
  size_t cap, n = 0;
  size_t size() const { return n; }
  bool empty() const { return n == 0; }
  void push_back(const G& g) {
    if (n < cap) p[n] = g;
    ++n;
  }
};

bool Doc::scanAsciiInParts(const char* b, uint32_t n, uint32_t p, unsigned threads) {
  const size_t parts = std::min<size_t>(threads, (n - p) / g_partBytes);
  std::vector<uint32_t> at{p};
  for (size_t k = 1; k < parts; ++k) {
    uint32_t s = partStart(b, n, std::max(at.back(), uint32_t(p + (uint64_t(n - p) * k) / parts)));
    if (s < n && s > at.back()) at.push_back(s);
  }
  at.push_back(n);
  const size_t m = at.size() - 1;
  std::vector<uint32_t> feeds(m);
  runParts(m, [&](size_t k) { feeds[k] = lineFeeds(b + at[k], b + at[k + 1]); });
  // Where each part's groups go: every part but the last has two lines a
  // group; the last may end without a line end, and with lines after EOF.
  std::vector<size_t> offset(m + 1, 0);
  for (size_t k = 0; k < m; ++k) {
    if (k + 1 < m && feeds[k] % 2) return false;
    offset[k + 1] = offset[k] + (k + 1 < m ? feeds[k] / 2 : feeds[k] / 2 + 1);
  }
  groups_.reserve(offset[m]);
  std::vector<AsciiState> st(m);
  std::vector<char> ok(m, 0);
  std::vector<size_t> made(m, 0);
  runParts(m, [&](size_t k) {
    st[k].first = k == 0;
    FixedGroups out{groups_.data() + offset[k], offset[k + 1] - offset[k]};
    Error ignored;
    ok[k] = scanAsciiPart(b, n, at[k], at[k + 1], k + 1 == m, &out, &st[k], &ignored) && out.n <= out.cap;
    made[k] = out.n;
  });
  for (size_t k = 0; k < m; ++k)
    if (!ok[k] || st[k].eof != (k + 1 == m) || (k + 1 < m && made[k] != offset[k + 1] - offset[k])) return false;
  groups_.resize(offset[m - 1] + made[m - 1]);
  crlf_ = st[0].crlf;
  eofEnd_ = st[m - 1].eofEnd;
  for (const AsciiState& s : st) oddHandles_ += s.oddHandles;
  return true;
}

template <class Out>
bool Doc::scanAsciiPart(const char* b, const uint32_t n, uint32_t p, const uint32_t stop, const bool last,
                        Out* out, AsciiState* st, Error* err) {
  Out& groups_ = *out;
  // Line numbers in a part after the first are not known: its refusals
  // are not shown (the file is scanned again in one part).
  uint32_t line = 2 * uint32_t(groups_.size()) + 1;
  bool first = st->first;
  auto fail = [&](uint32_t at, std::string msg) {
    err->pos = at;
    err->message = std::move(msg);
    err->recoverable = false;
    return false;
  };
  auto failRecoverable = [&](uint32_t at, std::string msg) {
    fail(at, std::move(msg));
    err->recoverable = true;
    return false;
  };
  // One line from p: its content [p, e) and where the next starts; whether
  // it holds a zero byte.
  // The first zero byte: a line that holds it is refused (zero bytes after
  // 0 EOF are allowed).  A part other than the one to the end refuses any.
  const void* z0 = std::memchr(b + p, '\0', stop - p);
  const uint32_t zeroAt = z0 ? static_cast<uint32_t>(static_cast<const char*>(z0) - b) : n;
  if (stop < n && zeroAt < n) return fail(0, "binary data in a text DXF file");
  bool zero = false;
  auto nextLine = [&](uint32_t from, uint32_t* contentEnd, uint32_t* next) {
    const void* f = std::memchr(b + from, '\n', n - from);
    uint32_t e = f ? static_cast<uint32_t>(static_cast<const char*>(f) - b) : n;
    zero = from <= zeroAt && zeroAt < e;
    bool nl = f != nullptr;
    *next = nl ? e + 1 : n;
    if (nl && e > from && b[e - 1] == '\r') --e;
    *contentEnd = e;
    return nl;
  };
  while (true) {
    if (p >= stop && stop < n) return p == stop || fail(0, "a part that does not end where the next begins");
    if (p >= n) {
      if (groups_.empty()) return fail(line, "an empty file");
      return failRecoverable(line - 1, "the file ends without 0 EOF");
    }
    // The group code: the common form (spaces, digits, a line end) read
    // here, anything else by the careful path that can explain a refusal.
    int code = 0;
    uint32_t vs = 0;
    {
      uint32_t q = p, d0 = p;
      auto digit = [](char c) { return static_cast<unsigned>(c - '0'); };
      // Most files write codes right-aligned in three places ("  0", " 10",
      // "100", "1001").
      if (n - p >= 8 && digit(b[p + 2]) < 10) {
        const unsigned c0 = digit(b[p]), c1 = digit(b[p + 1]), c2 = digit(b[p + 2]);
        if (c0 < 10 && c1 < 10) {
          code = int(c0 * 100 + c1 * 10 + c2);
          q = p + 3;
          if (digit(b[q]) < 10) code = code * 10 + int(digit(b[q++]));
        } else if (b[p] == ' ' && c1 < 10) {
          code = int(c1 * 10 + c2);
          q = p + 3;
          d0 = p + 1;
        } else if (b[p] == ' ' && b[p + 1] == ' ') {
          code = int(c2);
          q = p + 3;
          d0 = p + 2;
        }
      }
      if (q == p) {
        while (q < n && b[q] == ' ') ++q;
        d0 = q;
        while (q < n && q - d0 < 5 && digit(b[q]) < 10) code = code * 10 + int(digit(b[q++]));
      }
      bool crlf = q < n && b[q] == '\r';
      if (q > d0 && code <= 1071 && q + crlf < n && b[q + crlf] == '\n' && q + crlf + 1 < n && q + crlf + 1 - p < 64) {
        vs = q + crlf + 1;
        if (first) st->crlf = crlf;
      }
    }
    if (vs == 0) {
      uint32_t ce;
      bool hadEnd = nextLine(p, &ce, &vs);
      std::string_view codeText(b + p, ce - p);
      std::string_view c = trim(codeText);
      if (c.size() > 6 || vs - p > 64 || !integerSyntax(c) || zero)
        return fail(line, "\"" + printable(codeText) + "\" is not a group code");
      code = 0;
      std::from_chars(c.data() + (c.front() == '+'), c.data() + c.size(), code);
      if (code < 0 || code > 1071) return fail(line, "group code " + std::to_string(code) + " is out of range (0 to 1071)");
      if (!hadEnd || vs >= n) return failRecoverable(line, "the file ends after group code " + std::to_string(code) + " without its value");
      if (first) st->crlf = ce < n && b[ce] == '\r';
    }
    first = false;
    // The value line.  A number in its common form (blanks before it, a
    // line end right after it) is checked while the line is read, and so
    // are hexadecimal bytes without blanks and a short text line; anything
    // else goes by the careful path.
    uint32_t ve = 0, next = 0;
    bool valueEnd = true;
    // The value read on the fast path ends at s if a line end follows.
    auto endAt = [&](const char* s) {
      const char* const end = b + n;
      if (s < end && *s == '\n') {
        ve = static_cast<uint32_t>(s - b);
        next = ve + 1;
      } else if (end - s >= 2 && s[0] == '\r' && s[1] == '\n') {
        ve = static_cast<uint32_t>(s - b);
        next = ve + 2;
      }
    };
    const ValueType t = TYPES.t[code];
    if (t == ValueType::String) {
      const char* s = b + vs;
      const char* const lim = n - vs > 32 ? s + 32 : b + n;
      // Four bytes at a time: a byte of w ^ 0x0a0a0a0a is zero where w has
      // a line feed, and the lowest bit of the test marks the first one.
      while (lim - s >= 4) {
        uint32_t w;
        std::memcpy(&w, s, 4);
        w ^= 0x0A0A0A0Au;
        uint32_t z = (w - 0x01010101u) & ~w & 0x80808080u;
        if (z) {
          s += __builtin_ctz(z) >> 3;
          break;
        }
        s += 4;
      }
      while (s < lim && *s != '\n') ++s;
      if (s < lim) {
        const uint32_t e = static_cast<uint32_t>(s - b);
        if (vs <= zeroAt && zeroAt < e) return fail(line + 1, "binary data in a text DXF file");
        ve = e > vs && b[e - 1] == '\r' ? e - 1 : e;
        next = e + 1;
      }
    } else if (t != ValueType::Binary) {
      const char* s = b + vs;
      const char* const end = b + n;
      while (s < end && *s == ' ') ++s;
      if (s < end && (*s == '-' || *s == '+')) ++s;
      const char* d0 = s;
      bool ok;
      if (t == ValueType::Real) {
        s = skipDigits(s, end);
        ok = s > d0;
        if (s < end && *s == '.') {
          const char* f0 = ++s;
          s = skipDigits(s, end);
          ok = ok || s > f0;
        }
        // One with an exponent or hundreds of digits may be too large for
        // a double: the check below says (realFinite).
        if (ok && ((s < end && (*s == 'e' || *s == 'E')) || s - d0 >= 300)) ok = false;
      } else {
        while (s < end && isDigit(*s) && s - d0 < 19) ++s;
        ok = s > d0;
      }
      if (ok) endAt(s);
    } else {
      // Hexadecimal bytes: an even number of digits, then the line end.
      const char* s = skipHex(b + vs, b + n);
      if ((s - (b + vs)) % 2 == 0) endAt(s);
    }
    if (next == 0) {
      valueEnd = nextLine(vs, &ve, &next);
      std::string_view v(b + vs, ve - vs);
      if (zero) return fail(line + 1, "binary data in a text DXF file");
      if (const char* want = checkAscii(code, v))
        return failRecoverable(line + 1, "group " + std::to_string(code) + " holds \"" + printable(v) + "\", not " + want);
    }
    std::string_view v(b + vs, ve - vs);
    const uint8_t flags = code == 0 || code == 5 || code == 102 || code == 105 ? classify(code, trim(v)) : uint8_t{0};
    if ((code == 5 || code == 105) && !(flags & HEX_OK)) ++st->oddHandles;
    groups_.push_back(G{p, static_cast<int16_t>(code), static_cast<uint8_t>(vs - p), flags});
    line += 2;
    p = next;
    if (code == 0 && (flags & KEYWORD) == 7) {  // EOF
      st->eof = true;
      st->eofEnd = p;
      if (!last) return fail(0, "0 EOF before the last part");
      for (uint32_t i = p; i < n; ++i) {
        char ch = b[i];
        if (!(ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\0' || ch == '\x1a'))
          return failRecoverable(line, "data after 0 EOF");
      }
      return true;
    }
    if (!valueEnd) return failRecoverable(line - 1, "the file ends without 0 EOF");
  }
}

bool Doc::scanBinary(Error* err) {
  const char* b = bytes_.data();
  const uint32_t n = static_cast<uint32_t>(bytes_.size());
  uint32_t p = static_cast<uint32_t>(BINARY_SENTINEL.size());
  preamble_ = p;
  auto fail = [&](uint32_t at, std::string msg) {
    err->pos = at;
    err->message = std::move(msg);
    return false;
  };
  if (n < p + 2) return fail(p, "the binary DXF file ends after its sentinel");
  // One-byte group codes (up to AC1009) or two-byte ones: the first group
  // is a 0 (SECTION) or a 999 comment.
  unsigned char b0 = static_cast<unsigned char>(b[p]), b1 = static_cast<unsigned char>(b[p + 1]);
  if (b0 == 0 && b1 == 0)
    r12binary_ = false;
  else if (b0 == 0xe7 && b1 == 0x03)
    r12binary_ = false;
  else if (b0 == 0 || b0 == 0xff)
    r12binary_ = true;
  else
    return fail(p, "the binary DXF file does not start with a group 0");
  groups_.reserve(n / 12);
  while (true) {
    if (p >= n) return fail(p, "the file ends without 0 EOF");
    uint32_t start = p;
    int code;
    if (r12binary_) {
      unsigned char c0 = static_cast<unsigned char>(b[p]);
      if (c0 == 0xff) {
        if (n - p < 3) return fail(start, "the file ends inside a group code");
        code = readLE<uint16_t>(b + p + 1);
        p += 3;
      } else {
        code = c0;
        p += 1;
      }
    } else {
      if (n - p < 2) return fail(start, "the file ends inside a group code");
      code = readLE<int16_t>(b + p);
      p += 2;
    }
    if (code < 0 || code > 1071) return fail(start, "group code " + std::to_string(code) + " is out of range (0 to 1071)");
    uint32_t vs = p, len;
    ValueType t = valueType(code);
    uint32_t fixed = 0;
    switch (t) {
      case ValueType::Int16: fixed = 2; break;
      case ValueType::Int32: fixed = 4; break;
      case ValueType::Int64:
      case ValueType::Real: fixed = 8; break;
      case ValueType::Bool: fixed = 1; break;
      case ValueType::Binary:
        if (p >= n) return fail(start, "the file ends inside group " + std::to_string(code));
        fixed = static_cast<unsigned char>(b[p]);
        vs = ++p;
        break;
      case ValueType::String: break;
    }
    if (t == ValueType::String) {
      const void* z = std::memchr(b + p, '\0', n - p);
      if (!z) return fail(start, "the file ends inside the text of group " + std::to_string(code));
      len = static_cast<uint32_t>(static_cast<const char*>(z) - (b + p));
      p += len + 1;
    } else {
      if (n - p < fixed) return fail(start, "the file ends inside the value of group " + std::to_string(code));
      len = fixed;
      p += fixed;
    }
    if (t == ValueType::Real) {
      double d = readLE<double>(b + vs);
      if (d != d || d - d != 0) return fail(start, "group " + std::to_string(code) + " holds a number that is not finite");
    }
    if (vs - start > 255) return fail(start, "a group too long");
    uint8_t flags = code == 0 || code == 5 || code == 102 || code == 105 ? classify(code, std::string_view(b + vs, len)) : 0;
    if ((code == 5 || code == 105) && !(flags & HEX_OK)) ++oddHandles_;
    if (t == ValueType::String) flags |= ZERO_END;
    groups_.push_back(G{start, static_cast<int16_t>(code), static_cast<uint8_t>(vs - start), flags});
    if (code == 0 && std::string_view(b + vs, len) == "EOF") {
      eofEnd_ = p;
      for (uint32_t i = p; i < n; ++i)
        if (b[i] != '\0' && b[i] != '\x1a') return fail(i, "data after 0 EOF");
      return true;
    }
  }
}

thread_local constinit Doc::Window Doc::t_window{};

namespace {
// The groups of the record in each thread's window.
thread_local std::vector<Doc::G> t_windowGroups;
}  // namespace

void Doc::dropEntityGroups() {
  if (!direct_) return;
  // A run for each stretch of records one after the other (a file may have
  // several ENTITIES sections).
  std::vector<Run> runs;
  auto add = [&runs](const std::vector<Record>& list, int32_t block) {
    for (size_t k = 0; k < list.size(); ++k)
      if (k == 0 || list[k].groups.first != list[k - 1].groups.end)
        runs.push_back({list[k].groups.first, list[k].groups.end, 0, block});
      else
        runs.back().end = list[k].groups.end;
  };
  add(entities_, -1);
  for (size_t b = 0; b < blocks_.size(); ++b) add(blocks_[b].entities, int32_t(b));
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  // In place: each run becomes its first group.
  G* a = groups_.data();
  uint32_t w = 0, r = 0;
  for (Run& run : runs) {
    while (r < run.first) a[w++] = a[r++];
    run.phys = w;
    a[w++] = a[run.first];
    r = run.end;
  }
  while (r <= count_) a[w++] = a[r++];  // the rest, and the one after the last
  groups_.resize(w);
  groups_.shrink();
  runs_ = std::move(runs);
  direct_ = runs_.empty() ? groups_.data() : nullptr;
}

uint32_t Doc::giveBackGroups(uint32_t first, uint32_t end) {
  if (!direct_ || first >= end || end > count_) return first;
  const uintptr_t page = pageBytes();
  const uintptr_t base = reinterpret_cast<uintptr_t>(groups_.data());
  const uintptr_t from = (base + uintptr_t(first) * sizeof(G) + page - 1) & ~(page - 1);
  const uintptr_t to = (base + uintptr_t(end) * sizeof(G)) & ~(page - 1);
  if (to <= from) return first;
  givePagesBack(reinterpret_cast<void*>(from), reinterpret_cast<void*>(to));
  // The first group that lies wholly or partly in the page `to` starts.
  return uint32_t((to - base) / sizeof(G));
}

const Doc::G* Doc::atSlow(uint32_t g) const {
  const Window& w = t_window;
  if (w.doc == this && w.gen == gen_ && g - w.first < w.count)
    return g - w.first < w.decoded ? w.groups + (g - w.first) : loadWindow(nullptr, g);
  auto it = std::upper_bound(runs_.begin(), runs_.end(), g, [](uint32_t x, const Run& r) { return x < r.first; });
  if (it == runs_.begin()) return groups_.data() + g;
  const Run& run = *--it;
  if (g >= run.end) return groups_.data() + run.phys + 1 + (g - run.end);
  return loadWindow(&run, g);
}

// The first line feed in [s, end), or end: four bytes at a time (a byte of
// w ^ 0x0a0a0a0a is zero where w has one).
static const char* lineFeed(const char* s, const char* end) {
  while (end - s >= 4) {
    uint32_t w;
    std::memcpy(&w, s, 4);
    w ^= 0x0A0A0A0Au;
    if (uint32_t z = (w - 0x01010101u) & ~w & 0x80808080u) return s + (__builtin_ctz(z) >> 3);
    s += 4;
  }
  while (s < end && *s != '\n') ++s;
  return s;
}

std::string_view Doc::typeRead(const Record& r) const {
  // The group 0 read where it is, without the record's other groups.
  const char* b = bytes_.data();
  const char* end = b + bytes_.size();
  if (format_ == Format::Binary) {
    // After its code: two bytes, or in a file of one-byte codes one byte,
    // or 255 and the code in two bytes, as the scan read it.
    const char* v = b + r.start + (!r12binary_ ? 2 : static_cast<unsigned char>(b[r.start]) == 0xff ? 3 : 1);
    return std::string_view(v, std::strlen(v));
  }
  const char* v = lineFeed(b + r.start, end) + 1;
  const char* e = lineFeed(v, end);
  if (e > v && e[-1] == '\r') --e;
  return trim(std::string_view(v, e - v));
}

// Reads the groups of the record that holds g (a group of `run`, or of
// the window's record when run is null) from the file again, as the scan
// found them, up to some way past g.
const Doc::G* Doc::loadWindow(const Run* run, uint32_t g) const {
  Window& w = t_window;
  std::vector<G>& buf = t_windowGroups;
  if (run) {
    const std::vector<Record>& list = run->block < 0 ? entities_ : blocks_[run->block].entities;
    // Mostly the record after the last one read.
    uint32_t k = w.list == &list && w.doc == this && w.gen == gen_ ? w.rec + 1 : 0;
    if (!(k < list.size() && list[k].groups.first <= g && g < list[k].groups.end))
      k = uint32_t(std::upper_bound(list.begin(), list.end(), g,
                                    [](uint32_t x, const Record& r) { return x < r.groups.first; }) -
                   list.begin()) - 1;
    const Record& rec = list[k];
    if (buf.size() < rec.groups.size() + 1) buf.resize(rec.groups.size() + 1);
    buf[0].start = rec.start;
    w = Window{this, gen_, rec.groups.first, rec.groups.size(), 0, buf.data(), &list, k};
  }
  const uint32_t want = std::min(w.count, std::max(g - w.first + 1, w.decoded + 8));
  const char* b = bytes_.data();
  const uint32_t n = static_cast<uint32_t>(bytes_.size());
  G* out = buf.data();
  for (uint32_t i = w.decoded; i < want; ++i) {
    const uint32_t p = out[i].start;
    uint32_t q = p, vs, ve, next;
    int code = 0;
    if (format_ == Format::Ascii) {
      while (b[q] == ' ' || b[q] == '\t') ++q;
      if (b[q] == '+') ++q;
      while (b[q] >= '0' && b[q] <= '9') code = code * 10 + (b[q++] - '0');
      vs = static_cast<uint32_t>(lineFeed(b + q, b + n) - b) + 1;
      ve = static_cast<uint32_t>(lineFeed(b + vs, b + n) - b);
      next = ve < n ? ve + 1 : n;
      if (ve > vs && b[ve - 1] == '\r') --ve;
    } else {
      if (r12binary_) {
        const unsigned char c0 = static_cast<unsigned char>(b[q]);
        code = c0 == 0xff ? readLE<uint16_t>(b + q + 1) : c0;
        q += c0 == 0xff ? 3 : 1;
      } else {
        code = readLE<int16_t>(b + q);
        q += 2;
      }
      vs = q;
      switch (valueType(code)) {
        case ValueType::Int16: ve = vs + 2; break;
        case ValueType::Int32: ve = vs + 4; break;
        case ValueType::Int64:
        case ValueType::Real: ve = vs + 8; break;
        case ValueType::Bool: ve = vs + 1; break;
        case ValueType::Binary:
          vs = q + 1;
          ve = vs + static_cast<unsigned char>(b[q]);
          break;
        case ValueType::String:
        default:
          ve = static_cast<uint32_t>(static_cast<const char*>(std::memchr(b + vs, '\0', n - vs)) - b);
          break;
      }
      next = ve + (valueType(code) == ValueType::String);
    }
    std::string_view v(b + vs, ve - vs);
    uint8_t flags = 0;
    if (code == 0 || code == 5 || code == 102 || code == 105) {
      if (format_ == Format::Ascii) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      }
      flags = classify(code, v);
    }
    if (format_ == Format::Binary && valueType(code) == ValueType::String) flags |= ZERO_END;
    out[i] = G{p, static_cast<int16_t>(code), static_cast<uint8_t>(vs - p), flags};
    out[i + 1].start = next;
  }
  w.decoded = want;
  return out + (g - w.first);
}

}  // namespace xphost::dxf
