// The JSON drawing file, written in one pass from the host's records:
// one layer entry, one entity, one macro variable a line, numbers in
// their shortest text that reads back to the same value.
#include "xphost/json/json_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#ifndef _WIN32
#endif

#include "host/xprecords.h"
#include "xphost/base/proc.h"
#include "xphost/base/workers.h"
#include "xphost/base/text.h"
#include "xphost/model/records.h"

namespace xphost {

namespace {

// Entities a thread writes at a time when several write a large drawing.
constexpr size_t WRITE_PART = 2048;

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

// The digits of a 32-bit number, the last first.
int digits32(uint32_t v, char* digits) {
  static const char pairs[] =
      "00102030405060708090011121314151617181910212223242526272829203132333435363738393"
      "04142434445464748494051525354555657585950616263646566676869607172737475767778797"
      "0818283848586878889809192939495969798999";  // 0..99, each the last digit first
  int n = 0;
  while (v >= 100) {
    uint32_t r = v % 100;
    v /= 100;
    digits[n++] = pairs[2 * r];
    digits[n++] = pairs[2 * r + 1];
  }
  if (v >= 10) {
    digits[n++] = pairs[2 * v];
    digits[n++] = pairs[2 * v + 1];
  } else {
    digits[n++] = (char)('0' + v);
  }
  return n;
}

// The digits of a whole number below 2^53 held in a double, the last
// first: two halves of 32 bits, below 10^8 and above (the quotient by
// 10^8 is exact before its truncation: its fraction is at most 1 - 10^-8,
// far above the quotient's rounding).
int digitsOf(double m, char* digits) {
  static const char pairs[] =
      "00102030405060708090011121314151617181910212223242526272829203132333435363738393"
      "04142434445464748494051525354555657585950616263646566676869607172737475767778797"
      "0818283848586878889809192939495969798999";  // 0..99, each the last digit first
  int n = 0;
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
  if (m < 4294967296.0) {
    if (m != 0) put((uint32_t)m, 0);
    return n;
  }
  uint32_t h = (uint32_t)(m / 1e8);
  put((uint32_t)(m - (double)h * 1e8), 8);
  put(h, 0);
  return n;
}

// The shortest text of a finite value as std::to_chars gives it, the
// common cases first.  For a value of at most `maxDigits` significant
// digits: the fewest digits k after the point for which the nearest
// decimal m / 10^k (m a whole number below 2^53, exact in a double) reads
// back as the value (one division, rounded once in SSE2 arithmetic, which
// this file is built for), in fixed notation where that is not longer
// than the exponent form.  The fewest digits after the point are the
// fewest significant digits, and of the decimals of that many digits the
// nearest is the one std::to_chars gives.  Everything else goes to
// std::to_chars.
template <class F>
char* shortest(F value, char* out, char* end, int maxDigits) {
  static const double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  double a = std::fabs((double)value);
  if (a >= 1e-4 && a < pow10[maxDigits]) {
    // e10: the power of ten of the first digit.
    static const double small[] = {1e-3, 1e-2, 1e-1};
    int e10;
    if (a >= 1) {
      e10 = 0;
      while (e10 < 15 && a >= pow10[e10 + 1]) e10++;
    } else {
      e10 = -4;
      while (e10 < -1 && a >= small[e10 + 4]) e10++;
    }
    // A value below 1 may read back from a decimal whose first digit is
    // one place up (a float of 0.01 is 0.0099999998).
    int kmax = maxDigits - 1 - e10;
    for (int k = e10 < 0 ? -e10 - 1 : 0; k <= kmax; k++) {
      // Rounded to a whole number by adding and taking away 1.5 * 2^52
      // (|x| < 2^51); how a tie rounds does not matter, as a tie never
      // reads back.
      double x = a * pow10[k] + 6755399441055744.0;
      double m = x - 6755399441055744.0;
      if ((F)(m / pow10[k]) != (F)a) continue;
      char digits[24];  // the last digit first
      int n = digitsOf(m, digits);
      char* q = fixedText(std::signbit(value), digits, n, k, out);
      if (q) return q;
      break;
    }
  }
  return std::to_chars(out, end, value).ptr;
}

}  // namespace

char* shortestText(double d, char* out, char* end) { return shortest(d, out, end, 15); }
char* shortestText(float f, char* out, char* end) { return shortest(f, out, end, 6); }

namespace {


// Number and string texts at q; each returns the end.
char* intText(int64_t v, char* q) {
  if (v >= INT32_MIN && v <= INT32_MAX) {
    // 32-bit arithmetic: 64-bit division is slow on a 32-bit processor.
    uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    if (v < 0) *q++ = '-';
    char digits[12];
    int n = digits32(u, digits);
    while (n > 0) *q++ = digits[--n];
    return q;
  }
  return std::to_chars(q, q + 24, v).ptr;
}

constexpr size_t NUMBER_ROOM = 40;  // the longest number text, and then some

char* doubleText(double d, char* q) {
  if (!std::isfinite(d)) {
    std::memcpy(q, "null", 4);
    return q + 4;
  }
  return shortest(d, q, q + NUMBER_ROOM, 15);
}

// Copies a literal.
template <size_t N>
char* lit(char* q, const char (&s)[N]) {
  std::memcpy(q, s, N - 1);
  return q + N - 1;
}

}  // namespace

JsonWriter::JsonWriter(std::function<void(std::string_view)> sink)
    : sink_(std::move(sink)), buf_(new char[FLUSH_AT + 4096]), cap_(FLUSH_AT + 4096) {}

void JsonWriter::flush() {
  if (len_) sink_(std::string_view(buf_.get(), len_));
  len_ = 0;
}

char* JsonWriter::room(size_t n) {
  if (cap_ - len_ < n) {
    flush();
    if (cap_ < n) {
      buf_.reset(new char[n]);
      cap_ = n;
    }
  }
  return buf_.get() + len_;
}

void JsonWriter::put(std::string_view s) {
  char* q = room(s.size());
  std::memcpy(q, s.data(), s.size());
  len_ += s.size();
}

void JsonWriter::putInt(int64_t v) {
  char* q = room(24);
  len_ = (size_t)(intText(v, q) - buf_.get());
}

void JsonWriter::putFloat(float f) {
  char* q = room(NUMBER_ROOM);
  if (std::isnan(f)) q = lit(q, "\"nan\"");
  else if (std::isinf(f)) q = f < 0 ? lit(q, "\"-inf\"") : lit(q, "\"inf\"");
  else q = shortest(f, q, q + NUMBER_ROOM, 6);
  len_ = (size_t)(q - buf_.get());
}

char* jsonString(char* q, std::string_view s) {
  *q++ = '"';
  size_t run = 0;
  auto copy = [&](size_t from, size_t n) {
    std::memcpy(q, s.data() + from, n);
    q += n;
  };
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = (unsigned char)s[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) continue;
    copy(run, i - run);
    run = i + 1;
    if (c >= 0x80) {
      size_t n = utf8Length(s.data() + i, s.data() + s.size());
      if (n == 0) return nullptr;
      copy(i, n);
      i += n - 1;
      run = i + 1;
      continue;
    }
    switch (c) {
      case '"': q = lit(q, "\\\""); break;
      case '\\': q = lit(q, "\\\\"); break;
      case '\b': q = lit(q, "\\b"); break;
      case '\f': q = lit(q, "\\f"); break;
      case '\n': q = lit(q, "\\n"); break;
      case '\r': q = lit(q, "\\r"); break;
      case '\t': q = lit(q, "\\t"); break;
      default: {
        static const char hex[] = "0123456789abcdef";
        q = lit(q, "\\u00");
        *q++ = hex[c >> 4];
        *q++ = hex[c & 15];
      }
    }
  }
  copy(run, s.size() - run);
  *q++ = '"';
  return q;
}

bool jsonQuoted(std::string_view s, std::string* out) {
  std::string room(jsonStringRoom(s.size()), '\0');
  char* end = jsonString(room.data(), s);
  if (!end) return false;
  room.resize((size_t)(end - room.data()));
  *out += room;
  return true;
}

bool JsonWriter::putString(std::string_view s) {
  char* q = jsonString(room(jsonStringRoom(s.size())), s);
  if (!q) return false;
  len_ = (size_t)(q - buf_.get());
  return true;
}

void JsonWriter::refuse(const std::string& what) {
  if (err_.empty()) err_ = what + " is not UTF-8, which a JSON file cannot hold";
}

void JsonWriter::begin(const uint8_t* header, int32_t nextNr, const std::vector<LayerRow>& layers) {
  put("{\n  \"header\": {\"cur_color\": ");
  putInt(get2s(header + HDR_CURCOLOR));
  put(", \"cur_layer\": ");
  putInt(get2s(header + HDR_CURLAYER));
  put(", \"inch_per_unit\": ");
  putFloat(get4f(header + HDR_INCHPERUNIT));
  put("},\n  \"layers\": {\"next_nr\": ");
  putInt(nextNr);
  put(", \"entries\": [");
  bool any = false;
  for (const LayerRow& r : layers) {
    put(any ? ",\n    {\"nr\": " : "\n    {\"nr\": ");
    any = true;
    putInt(r.nr);
    put(", \"name\": ");
    if (!putString(r.name)) refuse("the name of layer " + std::to_string(r.nr));
    put(", \"flags\": ");
    putInt(r.flags);
    put(", \"aux\": ");
    putInt(r.aux);
    put("}");
    if (len_ >= FLUSH_AT) flush();
  }
  put(any ? "\n  ]},\n  \"entities\": [" : "]},\n  \"entities\": [");
}

void JsonWriter::entity(int32_t id, const uint8_t* b, size_t size) {
  // A number JSON holds; one that is not finite (JSON has none) refuses
  // the file rather than being written as null, which no reader takes.
  auto number = [&](double v, char* at) {
    if (!std::isfinite(v) && err_.empty())
      err_ = "entity " + std::to_string(id) + " has a coordinate that is not finite, which a JSON file cannot hold";
    return doubleText(v, at);
  };
  uint32_t type = size > ENT_ETYPE ? b[ENT_ETYPE] : 0;
  const TypeInfo* row = typeByCode(type);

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
  const uint32_t geometry = geometryFields(type);
  size_t loopsAt = p;
  uint32_t loopCount = 0, points = 0;
  for (uint32_t i = 0; i < loops && need(2); i++) {
    uint32_t n = u16();
    uint32_t k = 0;
    for (; k < n && need(16); k++) p += 16;
    points += k;
    loopCount++;
  }
  uint32_t len = u16();
  std::string_view text;
  if (need(len)) text = std::string_view(reinterpret_cast<const char*>(b + p), len);

  // Everything but the text: the fields, the six values and the points
  // with their brackets and separators.
  char* q = room(1024 + (size_t)loopCount * 4 + (size_t)points * (2 * NUMBER_ROOM + 8));
  q = entities_ ? lit(q, ",\n    {\"id\": ") : lit(q, "\n    {\"id\": ");
  entities_++;
  q = intText(id, q);
  q = lit(q, ", \"type\": ");
  if (row) {
    *q++ = '"';
    size_t n = std::strlen(row->name);
    std::memcpy(q, row->name, n);
    q += n;
    *q++ = '"';
  } else {
    q = intText(type, q);
  }
  if (size >= ENT_HDR_SIZE) {
    q = lit(q, ", \"color\": ");
    q = intText(get1(b + ENT_COLOR), q);
    q = lit(q, ", \"layer\": ");
    q = intText(get2s(b + ENT_LAYER), q);
    q = lit(q, ", \"lstyle\": ");
    q = intText(get2s(b + ENT_LSTYLE), q);
    q = lit(q, ", \"fstyle\": ");
    q = intText(get2s(b + ENT_FSTYLE), q);
    q = lit(q, ", \"lwidth\": ");
    len_ = (size_t)(q - buf_.get());
    putFloat(get4f(b + ENT_LWIDTH));
    q = buf_.get() + len_;
  }
  if (type == HT_TEXT && size >= TXT_HDR_SIZE) {
    q = lit(q, ", \"font\": ");
    q = intText(get2u(b + TXT_FONT), q);
    q = lit(q, ", \"stretch\": ");
    len_ = (size_t)(q - buf_.get());
    putFloat(get4f(b + TXT_STRETCH));
    q = buf_.get() + len_;
  }

  auto writeLoop = [&](size_t* at) {
    // One loop from `at`: its count, then the points that fit.
    size_t r = *at;
    uint32_t n = r <= size && size - r >= 2 ? get2u(b + r) : 0;
    r += 2;
    *q++ = '[';
    for (uint32_t k = 0; k < n && r <= size && size - r >= 16; k++) {
      double xy[2];
      std::memcpy(xy, b + r, 16);
      r += 16;
      if (k) q = lit(q, ", [");
      else *q++ = '[';
      q = number(xy[0], q);
      q = lit(q, ", ");
      q = number(xy[1], q);
      *q++ = ']';
    }
    *q++ = ']';
    *at = r;
  };
  for (int g = 0; g < GEO_COUNT; g++) {
    if (!(geometry & geo(GeometryField(g)))) continue;
    switch (g) {
      case GEO_POINTS: {
        q = lit(q, ", \"points\": ");
        size_t at = loopsAt;
        if (loopCount == 0) q = lit(q, "[]");
        else writeLoop(&at);
        break;
      }
      case GEO_LOOPS: {
        q = lit(q, ", \"loops\": [");
        size_t at = loopsAt;
        for (uint32_t i = 0; i < loopCount; i++) {
          if (i) q = lit(q, ", ");
          writeLoop(&at);
        }
        *q++ = ']';
        break;
      }
      case GEO_AT:
        q = lit(q, ", \"at\": [");
        q = number(six[0], q);
        q = lit(q, ", ");
        q = number(six[1], q);
        *q++ = ']';
        break;
      case GEO_RADIUS: q = lit(q, ", \"radius\": "); q = number(six[2], q); break;
      case GEO_START: q = lit(q, ", \"start\": "); q = number(six[3], q); break;
      case GEO_END: q = lit(q, ", \"end\": "); q = number(six[4], q); break;
      case GEO_HEIGHT: q = lit(q, ", \"height\": "); q = number(six[5], q); break;
      case GEO_TEXT:
        q = lit(q, ", \"text\": ");
        len_ = (size_t)(q - buf_.get());
        if (!putString(text)) refuse("the text of entity " + std::to_string(id));
        q = room(64);
        break;
    }
  }
  *q++ = '}';
  len_ = (size_t)(q - buf_.get());
  if (len_ >= FLUSH_AT) flush();
}

bool JsonWriter::end(const std::vector<int32_t>& selection, const std::map<std::string, std::string>& vars,
                     std::string* err) {
  put(entities_ ? "\n  ],\n  \"selection\": [" : "],\n  \"selection\": [");
  // Twenty ids a line.
  bool wrap = selection.size() > 20;
  for (size_t i = 0; i < selection.size(); i++) {
    if (wrap && i % 20 == 0) put(i ? ",\n    " : "\n    ");
    else if (i) put(", ");
    putInt(selection[i]);
    if (len_ >= FLUSH_AT) flush();
  }
  put(wrap ? "\n  ],\n  \"vars\": {" : "],\n  \"vars\": {");
  bool first = true;
  for (auto& [k, v] : vars) {
    put(first ? "\n    " : ",\n    ");
    first = false;
    if (!putString(k)) refuse("a macro variable's name");
    put(": ");
    if (!putString(v)) refuse("the value of a macro variable");
    if (len_ >= FLUSH_AT) flush();
  }
  put(first ? "}\n}\n" : "\n  }\n}\n");
  flush();
  if (!err_.empty()) {
    *err = err_;
    return false;
  }
  return true;
}

namespace {
unsigned g_writerThreads = 8;
}

void writeInParts(size_t count, size_t partSize, unsigned threads,
                  const std::function<void(size_t, size_t, std::string*, std::string*)>& make,
                  const std::function<void(const std::string&, const std::string&)>& put) {
  const size_t parts = (count + partSize - 1) / partSize;
  if (parts == 0) return;
  threads = (unsigned)std::min<size_t>(std::max(1u, threads), parts);
  struct Slot {
    std::string text, refused;
    bool made = false;
  };
  // Part k is made in slot k % slots.size(), once the part before in that
  // slot has been put.
  std::vector<Slot> slots(std::min<size_t>(parts, 2 * (size_t)threads));
  std::mutex m;
  std::condition_variable moved;  // a part put, or the work stopped
  size_t taken = 0, putCount = 0;
  bool putting = false, stopped = false;
  runParts(threads, threads, [&](size_t) {
    std::unique_lock<std::mutex> lock(m);
    auto stop = [&] {
      if (!lock.owns_lock()) lock.lock();
      stopped = true;
      moved.notify_all();
    };
    for (;;) {
      moved.wait(lock, [&] { return stopped || taken == parts || taken < putCount + slots.size(); });
      if (stopped || taken == parts) return;
      const size_t k = taken++;
      Slot& s = slots[k % slots.size()];
      lock.unlock();
      try {
        s.text.clear();
        s.refused.clear();
        make(k * partSize, std::min(count, (k + 1) * partSize), &s.text, &s.refused);
      } catch (...) {
        stop();
        throw;
      }
      lock.lock();
      s.made = true;
      // The parts in line, put by this thread unless another is at it: it
      // looks again for the next once it has put one.
      if (putting) continue;
      putting = true;
      while (!stopped && putCount < parts && slots[putCount % slots.size()].made) {
        Slot& next = slots[putCount % slots.size()];
        lock.unlock();
        try {
          put(next.text, next.refused);
        } catch (...) {
          stop();
          throw;
        }
        lock.lock();
        next.made = false;
        putCount++;
        moved.notify_all();
      }
      putting = false;
    }
  });
}

void setJsonWriterThreads(unsigned n) { g_writerThreads = n ? n : 1; }

bool writeJsonDrawing(const Drawing& d, const std::function<void(std::string_view)>& sink, std::string* err) {
  JsonWriter w(sink);
  int32_t nextNr = 0;
  std::vector<LayerRow> rows;
  d.layerRows(&nextNr, &rows);
  w.begin(d.headerBytes().data(), nextNr, rows);
#ifndef _WIN32
  unsigned threads = d.size() >= 2 * WRITE_PART ? std::min(g_writerThreads, proc::processors()) : 1;
  if (threads > 1) {
    w.flushNow();
    std::vector<EntityRef> ents;
    ents.reserve(d.size());
    d.forEachEntity([&](EntityRef e) { ents.push_back(e); });
    writeInParts(ents.size(), WRITE_PART, threads, [&](size_t from, size_t to, std::string* text, std::string* refused) {
      JsonWriter pw([text](std::string_view s) { text->append(s); });
      pw.entitiesBefore(from);
      for (size_t i = from; i < to; i++) pw.entity(ents[i].id, ents[i].bytes.data(), ents[i].bytes.size());
      pw.flushNow();
      *refused = pw.refused();
    }, [&](const std::string& text, const std::string& refused) {
      if (!text.empty()) sink(text);
      if (!refused.empty()) w.refuseAs(refused);
    });
    w.entitiesBefore(ents.size());
    return w.end(d.selection(), d.vars(), err);
  }
#endif
  d.forEachEntity([&](EntityRef e) { w.entity(e.id, e.bytes.data(), e.bytes.size()); });
  return w.end(d.selection(), d.vars(), err);
}

}  // namespace xphost
