// The host's byte records, built and read back.
#include "xphost/model/records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "xphost/model/drawing_data.h"

#if defined(__SANITIZE_ADDRESS__)
#define XPHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XPHOST_ASAN 1
#endif
#endif
#ifdef XPHOST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace xphost {

// Hands out n zeroed bytes from the current block by moving cur_ forward. Sizes are rounded up to
// 8 so that the next record starts aligned: n = 45 takes 48 bytes, plus GAP. The arena's blocks_
// own the memory, so the caller must not free it.
uint8_t* RecordArena::alloc(size_t n) {
#ifdef XPHOST_ASAN
  constexpr size_t GAP = 16;  // poisoned, between records
#else
  constexpr size_t GAP = 0;
#endif
  size_t need = ((n + 7) & ~size_t(7)) + GAP;
  if (need > left_) {
    // A record of a quarter block or more gets a block of its own; the
    // current block goes on taking the small ones.  The blocks grow from
    // 4 KiB to BLOCK, so that a small drawing does not take a whole block.
    const bool own = need > BLOCK / 4;
    // With no blocks yet the size is 4096, with one 8192, and so on up to 4096 << 8 or BLOCK,
    // whichever is less. Blocks made for a single big record count too. The outer max matters when
    // need is under a quarter of BLOCK but still above the grown size.
    size_t size = own ? need : std::max(need, std::min(BLOCK, size_t(4096) << std::min(blocks_.size(), size_t(8))));
    blocks_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[size]));
    held_ += size;
    uint8_t* b = blocks_.back().get();
#ifdef XPHOST_ASAN
    // The whole block starts poisoned and each record unpoisons just its own n bytes, so a read
    // into the rounding or the gap is reported. The unpoisoning has to come before the memset.
    ASAN_POISON_MEMORY_REGION(b, size);
#endif
    if (own) {
#ifdef XPHOST_ASAN
      ASAN_UNPOISON_MEMORY_REGION(b, n);
#endif
      std::memset(b, 0, n);
      return b;
    }
    // Whatever was left of the former block is given up here, though held_ still counts it.
    cur_ = b;
    left_ = size;
  }
  uint8_t* p = cur_;
  cur_ += need;
  left_ -= need;
#ifdef XPHOST_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
  std::memset(p, 0, n);
  return p;
}

void DrawingData::addEntity(int32_t id, const std::vector<uint8_t>& record) {
  uint8_t* p = addEntity(id, record.size());
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!record.empty()) std::memcpy(p, record.data(), record.size());
}

const TypeInfo* typeByName(std::string_view name) {
  for (const TypeInfo& t : ENTITY_TYPES)
    if (name == t.name) return &t;
  return nullptr;
}

std::string typeName(uint32_t code) {
  const TypeInfo* t = typeByCode(code);
  return t ? t->name : std::to_string(code);
}

size_t encodedSize(const Fields& f, const Geometry& g) {
  // Must match what encodeEntity writes, byte for byte: six doubles, the loop count, the text
  // length, the text and its NUL. A line with one loop of two points takes 28 + 48 + 2 + 2 + 0 + 1
  // = 81 bytes, then 2 + 32 for the loop, 115 in all.
  size_t size = (f.type == ET_TEXT ? TXT_HDR_SIZE : ENT_HDR_SIZE) + 6 * 8 + 2 + 2 + g.text.size() + 1;
  for (auto& loop : g.loops) size += 2 + loop.size() * 16;
  return size;
}

void encodeEntity(uint8_t* b, int32_t id, const Fields& f, const Geometry& g) {
  bool text = f.type == ET_TEXT;
  uint32_t geom = text ? TXT_HDR_SIZE : ENT_HDR_SIZE;
  // Clears the header only, since the geometry after it is written without holes.
  std::memset(b, 0, geom);
  b[ENT_ETYPE] = (uint8_t)f.type;
  b[ENT_COLOR] = (uint8_t)f.color;
  put4(&b[ENT_ID], (uint32_t)id);
  put2(&b[ENT_LAYER], f.layer);
  put2(&b[ENT_LSTYLE], f.lstyle);
  put2(&b[ENT_FSTYLE], f.fstyle);
  std::memcpy(&b[ENT_LWIDTH], &f.lwidth, 4);
  put4(&b[ENT_GEOM], geom);
  if (text) {
    put2(&b[TXT_FONT], (int32_t)f.font);
    std::memcpy(&b[TXT_STRETCH], &f.stretch, 4);
  }
  uint8_t* p = b + geom;
  auto dbl = [&](double d) {
    std::memcpy(p, &d, 8);
    p += 8;
  };
  // Low byte first, and just 16 bits are kept: a count of 65536 would be stored as 0 while its
  // items were still written, so the limits given in Geometry must hold.
  auto u16 = [&](size_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p += 2;
  };
  dbl(g.at[0]);
  dbl(g.at[1]);
  dbl(g.radius);
  dbl(g.start);
  dbl(g.end);
  dbl(g.height);
  u16(g.loops.size());
  for (auto& loop : g.loops) {
    u16(loop.size());
    for (auto& pt : loop) {
      dbl(pt.first);
      dbl(pt.second);
    }
  }
  u16(g.text.size());
  if (!g.text.empty()) std::memcpy(p, g.text.data(), g.text.size());
  p += g.text.size();
  *p++ = 0;
  // The length is known only once p has passed the final NUL.
  put4(&b[ENT_LENGTH], (uint32_t)(p - b));
}

std::vector<uint8_t> encodeEntity(int32_t id, const Fields& f, const Geometry& g) {
  std::vector<uint8_t> b(encodedSize(f, g));
  encodeEntity(b.data(), id, f, g);
  return b;
}

Fields decodeFields(const uint8_t* b, size_t size) {
  Fields f;
  if (size < ENT_HDR_SIZE) return f;
  f.type = get1(b + ENT_ETYPE);
  f.color = get1(b + ENT_COLOR);
  f.layer = get2s(b + ENT_LAYER);
  f.lstyle = get2s(b + ENT_LSTYLE);
  f.fstyle = get2s(b + ENT_FSTYLE);
  f.lwidth = get4f(b + ENT_LWIDTH);
  if (f.type == ET_TEXT && size >= TXT_HDR_SIZE) {
    f.font = get2u(b + TXT_FONT);
    f.stretch = get4f(b + TXT_STRETCH);
  }
  return f;
}

Geometry decodeGeometry(const uint8_t* b, size_t size) {
  Geometry g;
  if (size < ENT_HDR_SIZE) return g;
  // The offset is taken from the record and may point anywhere, so each read below goes through
  // need().
  size_t p = get4(b + ENT_GEOM);
  // Tests p <= size first because size - p is unsigned and would wrap.
  auto need = [&](size_t n) { return p <= size && size - p >= n; };
  // p moves on even when the bytes are not there, so after one failed read the later ones fail too
  // and give 0.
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
  g.at[0] = dbl();
  g.at[1] = dbl();
  g.radius = dbl();
  g.start = dbl();
  g.end = dbl();
  g.height = dbl();
  uint32_t loops = u16();
  for (uint32_t i = 0; i < loops && need(2); i++) {
    uint32_t n = u16();
    std::vector<Point> loop;
    // Stopping where the bytes end keeps a damaged count from adding thousands of made-up points.
    for (uint32_t k = 0; k < n && need(16); k++) {
      double x = dbl(), y = dbl();
      loop.emplace_back(x, y);
    }
    g.loops.push_back(std::move(loop));
  }
  uint32_t len = u16();
  if (need(len)) g.text.assign(reinterpret_cast<const char*>(b + p), len);
  return g;
}

bool readLayers(const uint8_t* b, uint32_t cap, int32_t* nextNr, std::vector<LayerRow>* rows) {
  rows->clear();
  if (!b || cap < LBLK_ENTRIES + LENT_END_MARKER) return false;
  *nextNr = get2s(b + LBLK_NEXTNR);
  uint32_t pos = LBLK_ENTRIES;
  while (pos + 4 <= cap) {
    uint32_t size = get4(b + pos);
    if (size == 0) return true;
    // The lower bound leaves room for a NUL and makes pos advance; the upper one is a subtraction
    // because pos + size could wrap.
    if (size < LENT_NAME + 1 || size > cap - pos) return false;
    const uint8_t* e = b + pos;
    // The name is read up to its NUL, which must therefore lie inside this entry.
    const void* nul = std::memchr(e + LENT_NAME, 0, size - LENT_NAME);
    if (!nul) return false;
    rows->push_back({get2s(e + LENT_NR), get2u(e + LENT_FLAGS), get2s(e + LENT_AUX),
                     std::string(reinterpret_cast<const char*>(e + LENT_NAME))});
    pos += size;
  }
  return false;
}

std::vector<uint8_t> buildBlock(int32_t nextNr, const std::vector<LayerRow>& rows) {
  std::vector<uint8_t> b(LBLK_ENTRIES, 0);
  put2(&b[LBLK_NEXTNR], nextNr);
  for (auto& r : rows) {
    // An offset, not a pointer, because resize may move the buffer.
    size_t at = b.size();
    b.resize(at + LENT_NAME + r.name.size() + 1, 0);
    put4(&b[at + LENT_SIZE], (uint32_t)(LENT_NAME + r.name.size() + 1));
    put2(&b[at + LENT_NR], r.nr);
    put2(&b[at + LENT_FLAGS], (int32_t)r.flags);
    put2(&b[at + LENT_AUX], r.aux);
    std::memcpy(&b[at + LENT_NAME], r.name.data(), r.name.size());
  }
  // Four zero bytes read as an entry of size 0, where readLayers stops with true. One layer named
  // "WALL" gives 16 + 15 + 4 = 35 bytes.
  b.resize(b.size() + LENT_END_MARKER, 0);
  put4(&b[LBLK_SIZE], (uint32_t)b.size());
  return b;
}

std::vector<uint8_t> buildHeader(int32_t curColor, int32_t curLayer, float inchPerUnit) {
  std::vector<uint8_t> h(HOST_HEADER_SIZE, 0);
  put2(&h[HDR_CURCOLOR], curColor);
  put2(&h[HDR_CURLAYER], curLayer);
  std::memcpy(&h[HDR_INCHPERUNIT], &inchPerUnit, 4);
  return h;
}

// Texts of values, for transcript and trace lines.

std::string floatText(float f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, r.ptr);
}

namespace {

void escapeInto(std::string* out, std::string_view s, bool quotes) {
  for (char ch : s) {
    // Where char is signed, byte 0xE9 would be negative and print as ffffffe9, overflowing the
    // four characters meant for it.
    unsigned char c = (unsigned char)ch;
    if (quotes && (c == '"' || c == '\\')) {
      *out += '\\';
      *out += ch;
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '\t') {
      *out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      *out += buf;
    } else {
      *out += ch;
    }
  }
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string q = "\"";
  escapeInto(&q, s, true);
  return q + "\"";
}

std::string escaped(std::string_view s) {
  std::string e;
  escapeInto(&e, s, false);
  return e;
}

std::string floatFixed(float f, int decimals) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  if (decimals > FORM_MAX_DECIMALS) decimals = FORM_MAX_DECIMALS;
  if (decimals < 0) decimals = 0;
  char buf[128];
  // Widening to double is exact, so the digits are those of the stored float: 0.1f with 10
  // decimals gives 0.1000000015.
  auto r = std::to_chars(buf, buf + sizeof buf, (double)f, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

}  // namespace xphost
