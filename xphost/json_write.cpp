// The JSON drawing file, written in one pass from the host's records:
// one layer entry, one entity, one macro variable a line, numbers in
// their shortest text that reads back to the same value.
#include "xphost/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/xprecords.h"

namespace xphost {

namespace {

constexpr uint32_t TYPE_TEXT = 5;

struct TypeRow {
  uint8_t code;
  const char* name;
  const char* geometry;  // the fields of the geometry, in order: p points, l loops, a at, r radius,
                         // s start, e end, h height, t text
};
const TypeRow kTypes[] = {
    {1, "line", "p"},  {2, "polyline", "p"}, {3, "arc", "arse"}, {4, "circle", "ar"},
    {5, "text", "aht"}, {17, "mpoly", "l"},  {129, "note", "at"},
};

// The shortest text of a finite value as std::to_chars gives it, the
// common cases first: a value that is a whole number, or a decimal of a
// few digits, of at most `maxDigits` significant digits in all, in fixed
// notation where that is not longer than the exponent form.  The test is
// exact: the decimal read back (one division, rounded once in SSE2
// arithmetic, which this file is built for) is the value.  Everything
// else goes to std::to_chars.
// Writes the n digits (the last first) of a value with `k` of them after
// the point (a value below 1: `k` > n), in fixed notation, when that is
// not longer than the exponent form; null otherwise.
char* fixedText(bool negative, const char* digits, int n, int k, char* out) {
  int zeros = 0;
  while (zeros < n && digits[zeros] == '0') zeros++;
  int sig = n - zeros;
  int fixedLen = k == 0 ? n : k < n ? n + 1 : k + 2;
  int sciLen = sig + (sig > 1 ? 1 : 0) + 4;
  if (sciLen < fixedLen) return nullptr;
  char* q = out;
  if (negative) *q++ = '-';
  if (k >= n) {
    *q++ = '0';
    *q++ = '.';
    for (int z = n; z < k; z++) *q++ = '0';
    for (int i = n - 1; i >= 0; i--) *q++ = digits[i];
  } else {
    for (int i = n - 1; i >= 0; i--) {
      *q++ = digits[i];
      if (i == k && k > 0) *q++ = '.';
    }
  }
  return q;
}

// The digits of a whole number below 10^18 held in a floating type, the
// last first.
template <class T>
int digitsOf(T m, char* digits) {
  static const char pairs[] =
      "00102030405060708090011121314151617181910212223242526272829203132333435363738393"
      "04142434445464748494051525354555657585950616263646566676869607172737475767778797"
      "0818283848586878889809192939495969798999";  // 0..99, each the last digit first
  int n = 0;
  T hi = std::floor(m / (T)1e9);
  uint32_t lo = (uint32_t)(m - hi * (T)1e9), h = (uint32_t)hi;
  auto put = [&](uint32_t v, int atLeast) {
    int start = n;
    while (v >= 100) {
      uint32_t r = v % 100;
      v /= 100;
      digits[n++] = pairs[2 * r];
      digits[n++] = pairs[2 * r + 1];
    }
    if (v >= 10) {
      digits[n++] = pairs[2 * v];
      digits[n++] = pairs[2 * v + 1];
    } else if (v || n == start) {
      digits[n++] = (char)('0' + v);
    }
    while (n - start < atLeast) digits[n++] = '0';
  };
  if (h) {
    put(lo, 9);
    put(h, 0);
  } else if (lo) {
    put(lo, 0);
  }
  return n;
}

// The shortest text of a finite value as std::to_chars gives it, the
// common cases first.  For a value of at most `maxDigits` significant
// digits: the value to that many digits (a whole number below 2^53, exact
// in a double) without the trailing zeros of its fraction, accepted when
// the decimal read back (one division, rounded once in SSE2 arithmetic,
// which this file is built for) is the value, in fixed notation where
// that is not longer than the exponent form.  Everything else goes to
// std::to_chars.
template <class F>
char* shortest(F value, char* out, char* end, int maxDigits) {
  static const double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  double a = std::fabs((double)value);
  if (a >= 1e-4 && a < pow10[maxDigits]) {
    // e10: the power of ten of the first digit.
    static const double small[] = {1e-3, 1e-2, 1e-1};
    int e10 = -4;
    while (e10 < 15 && a >= (e10 < -1 ? small[e10 + 4] : pow10[e10 + 1])) e10++;
    int k = maxDigits - 1 - e10;
    double m = std::floor(a * pow10[k] + 0.5);
    if ((F)(m / pow10[k]) == (F)a) {
      char digits[24];  // the last digit first
      int n = digitsOf(m, digits);
      int zeros = 0;
      while (zeros < n && digits[zeros] == '0') zeros++;
      int strip = zeros < k ? zeros : k;
      char* q = n > strip ? fixedText(std::signbit(value), digits + strip, n - strip, k - strip, out) : nullptr;
      if (q) return q;
    }
  }
  return std::to_chars(out, end, value).ptr;
}

}  // namespace

char* shortestText(double d, char* out, char* end) { return shortest(d, out, end, 15); }
char* shortestText(float f, char* out, char* end) { return shortest(f, out, end, 6); }

JsonWriter::JsonWriter(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {
  buf_.reserve(FLUSH_AT + 4096);
}

void JsonWriter::flush() {
  if (!buf_.empty()) sink_(buf_);
  buf_.clear();
}

void JsonWriter::put(std::string_view s) {
  buf_.append(s.data(), s.size());
  if (buf_.size() >= FLUSH_AT) flush();
}

void JsonWriter::putInt(int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  buf_.append(b, (size_t)(r.ptr - b));
}

void JsonWriter::putDouble(double d) {
  if (!std::isfinite(d)) {
    buf_ += "null";
    return;
  }
  char b[40];
  buf_.append(b, (size_t)(shortest(d, b, b + sizeof b, 15) - b));
}

void JsonWriter::putFloat(float f) {
  if (std::isnan(f)) {
    buf_ += "\"nan\"";
  } else if (std::isinf(f)) {
    buf_ += f < 0 ? "\"-inf\"" : "\"inf\"";
  } else {
    char b[32];
    buf_.append(b, (size_t)(shortest(f, b, b + sizeof b, 6) - b));
  }
}

// A string in quotes with JSON's escapes; false for bytes that are not
// UTF-8, which JSON cannot hold.
bool JsonWriter::putString(std::string_view s) {
  buf_ += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = (unsigned char)s[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) continue;
    buf_.append(s.data() + run, i - run);
    run = i + 1;
    if (c >= 0x80) {
      unsigned lo1 = 0x80, hi1 = 0xBF;
      int n;
      if (c >= 0xC2 && c <= 0xDF) n = 1;
      else if (c == 0xE0) n = 2, lo1 = 0xA0;
      else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) n = 2;
      else if (c == 0xED) n = 2, hi1 = 0x9F;
      else if (c == 0xF0) n = 3, lo1 = 0x90;
      else if (c >= 0xF1 && c <= 0xF3) n = 3;
      else if (c == 0xF4) n = 3, hi1 = 0x8F;
      else return false;
      for (int k = 1; k <= n; k++) {
        if (i + (size_t)k >= s.size()) return false;
        unsigned char d = (unsigned char)s[i + (size_t)k];
        if (d < (k == 1 ? lo1 : 0x80u) || d > (k == 1 ? hi1 : 0xBFu)) return false;
      }
      buf_.append(s.data() + i, (size_t)n + 1);
      i += (size_t)n;
      run = i + 1;
      continue;
    }
    switch (c) {
      case '"': buf_ += "\\\""; break;
      case '\\': buf_ += "\\\\"; break;
      case '\b': buf_ += "\\b"; break;
      case '\f': buf_ += "\\f"; break;
      case '\n': buf_ += "\\n"; break;
      case '\r': buf_ += "\\r"; break;
      case '\t': buf_ += "\\t"; break;
      default: {
        char b[8];
        std::snprintf(b, sizeof b, "\\u%04x", c);
        buf_ += b;
      }
    }
  }
  buf_.append(s.data() + run, s.size() - run);
  buf_ += '"';
  return true;
}

void JsonWriter::refuse(const std::string& what) {
  if (err_.empty()) err_ = what + " is not UTF-8, which a JSON file cannot hold";
}

void JsonWriter::begin(const uint8_t* header, int32_t nextNr, const std::vector<LayerRow>& layers) {
  buf_ += "{\n  \"header\": {\"cur_color\": ";
  putInt(get2s(header + HDR_CURCOLOR));
  buf_ += ", \"cur_layer\": ";
  putInt(get2s(header + HDR_CURLAYER));
  buf_ += ", \"inch_per_unit\": ";
  putFloat(get4f(header + HDR_INCHPERUNIT));
  buf_ += "},\n  \"layers\": {\"next_nr\": ";
  putInt(nextNr);
  buf_ += ", \"entries\": [";
  bool any = false;
  for (const LayerRow& r : layers) {
    buf_ += any ? ",\n    {\"nr\": " : "\n    {\"nr\": ";
    any = true;
    putInt(r.nr);
    buf_ += ", \"name\": ";
    if (!putString(r.name)) refuse("the name of layer " + std::to_string(r.nr));
    buf_ += ", \"flags\": ";
    putInt(r.flags);
    buf_ += ", \"aux\": ";
    putInt(r.aux);
    buf_ += '}';
    if (buf_.size() >= FLUSH_AT) flush();
  }
  buf_ += any ? "\n  ]},\n  \"entities\": [" : "]},\n  \"entities\": [";
}

void JsonWriter::entity(int32_t id, const uint8_t* b, size_t size) {
  buf_ += entities_ ? ",\n    {\"id\": " : "\n    {\"id\": ";
  entities_++;
  putInt(id);
  uint32_t type = size > ENT_ETYPE ? b[ENT_ETYPE] : 0;
  const TypeRow* row = nullptr;
  for (const TypeRow& t : kTypes)
    if (t.code == type) row = &t;
  buf_ += ", \"type\": ";
  if (row) {
    buf_ += '"';
    buf_ += row->name;
    buf_ += '"';
  } else {
    putInt(type);
  }
  if (size >= ENT_HDR_SIZE) {
    buf_ += ", \"color\": ";
    putInt(get1(b + ENT_COLOR));
    buf_ += ", \"layer\": ";
    putInt(get2s(b + ENT_LAYER));
    buf_ += ", \"lstyle\": ";
    putInt(get2s(b + ENT_LSTYLE));
    buf_ += ", \"fstyle\": ";
    putInt(get2s(b + ENT_FSTYLE));
    buf_ += ", \"lwidth\": ";
    putFloat(get4f(b + ENT_LWIDTH));
  }
  if (type == TYPE_TEXT && size >= TXT_HDR_SIZE) {
    buf_ += ", \"font\": ";
    putInt(get2u(b + TXT_FONT));
    buf_ += ", \"stretch\": ";
    putFloat(get4f(b + TXT_STRETCH));
  }

  // The geometry, read as far as the host bytes make sense.
  size_t p = size >= ENT_HDR_SIZE ? get4(b + 24) : size;
  auto need = [&](size_t n) { return p <= size && size - p >= n; };
  auto dbl = [&]() {
    double d = 0;
    if (need(8)) std::memcpy(&d, b + p, 8);
    p += 8;
    return d;
  };
  auto u16 = [&]() {
    uint32_t v = need(2) ? get2u(b + p) : 0;
    p += 2;
    return v;
  };
  double six[6];
  for (double& d : six) d = dbl();
  uint32_t loops = u16();
  // Where the loops are, then the text after them.
  const char* geometry = row ? row->geometry : "p";
  size_t loopsAt = p;
  uint32_t loopCount = 0;
  for (uint32_t i = 0; i < loops && need(2); i++) {
    uint32_t n = u16();
    uint32_t k = 0;
    for (; k < n && need(16); k++) p += 16;
    loopCount++;
  }
  uint32_t len = u16();
  std::string_view text;
  if (need(len)) text = std::string_view(reinterpret_cast<const char*>(b + p), len);

  auto writeLoop = [&](size_t* at) {
    // One loop from `at`: its count, then the points that fit.
    size_t q = *at;
    uint32_t n = q <= size && size - q >= 2 ? get2u(b + q) : 0;
    q += 2;
    buf_ += '[';
    for (uint32_t k = 0; k < n && q <= size && size - q >= 16; k++) {
      double xy[2];
      std::memcpy(xy, b + q, 16);
      q += 16;
      buf_ += k ? ", [" : "[";
      putDouble(xy[0]);
      buf_ += ", ";
      putDouble(xy[1]);
      buf_ += ']';
    }
    buf_ += ']';
    *at = q;
  };
  for (const char* g = geometry; *g; g++) {
    switch (*g) {
      case 'p': {
        buf_ += ", \"points\": ";
        size_t at = loopsAt;
        if (loopCount == 0) buf_ += "[]";
        else writeLoop(&at);
        break;
      }
      case 'l': {
        buf_ += ", \"loops\": [";
        size_t at = loopsAt;
        for (uint32_t i = 0; i < loopCount; i++) {
          if (i) buf_ += ", ";
          writeLoop(&at);
        }
        buf_ += ']';
        break;
      }
      case 'a':
        buf_ += ", \"at\": [";
        putDouble(six[0]);
        buf_ += ", ";
        putDouble(six[1]);
        buf_ += ']';
        break;
      case 'r': buf_ += ", \"radius\": "; putDouble(six[2]); break;
      case 's': buf_ += ", \"start\": "; putDouble(six[3]); break;
      case 'e': buf_ += ", \"end\": "; putDouble(six[4]); break;
      case 'h': buf_ += ", \"height\": "; putDouble(six[5]); break;
      case 't':
        buf_ += ", \"text\": ";
        if (!putString(text)) refuse("the text of entity " + std::to_string(id));
        break;
    }
  }
  buf_ += '}';
  if (buf_.size() >= FLUSH_AT) flush();
}

bool JsonWriter::end(const std::vector<int32_t>& selection, const std::map<std::string, std::string>& vars,
                     std::string* err) {
  buf_ += entities_ ? "\n  ],\n  \"selection\": [" : "],\n  \"selection\": [";
  // Twenty ids a line.
  bool wrap = selection.size() > 20;
  for (size_t i = 0; i < selection.size(); i++) {
    if (wrap && i % 20 == 0) buf_ += i ? ",\n    " : "\n    ";
    else if (i) buf_ += ", ";
    putInt(selection[i]);
    if (buf_.size() >= FLUSH_AT) flush();
  }
  buf_ += wrap ? "\n  ],\n  \"vars\": {" : "],\n  \"vars\": {";
  bool first = true;
  for (auto& [k, v] : vars) {
    buf_ += first ? "\n    " : ",\n    ";
    first = false;
    if (!putString(k)) refuse("a macro variable's name");
    buf_ += ": ";
    if (!putString(v)) refuse("the value of a macro variable");
    if (buf_.size() >= FLUSH_AT) flush();
  }
  buf_ += first ? "}\n}\n" : "\n  }\n}\n";
  flush();
  if (!err_.empty()) {
    *err = err_;
    return false;
  }
  return true;
}

bool writeJsonDrawing(const Drawing& d, const std::function<void(std::string_view)>& sink, std::string* err) {
  JsonWriter w(sink);
  int32_t nextNr = 0;
  std::vector<LayerRow> rows;
  d.layerRows(&nextNr, &rows);
  w.begin(d.headerBytes().data(), nextNr, rows);
  d.forEachEntity([&](EntityRef e) { w.entity(e.id, e.bytes.data(), e.bytes.size()); });
  return w.end(d.selection(), d.vars(), err);
}

}  // namespace xphost
