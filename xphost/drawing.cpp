// The drawing in host memory: entity records, header, layer block; the
// JSON drawing file; undo points; what a command changed.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "xphost/host.h"
#include "xphost/check_guard.h"
#include "xphost/jsonpos.h"

namespace xphost {

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Entity records.
//
//   0   4  record length (host's)
//   4   1  EType
//   5   2  0 (host's)
//   7   1  Color
//   8   4  entity id (host's)
//   12  2  Layer       14  2  LStyle     16  2  0 (host's)
//   18  2  FStyle      20  4  LWidth, single-precision real
//   24  4  offset of the geometry (host's): 28, or 46 for a text
// A text goes on:
//   28  2  Font        30 12  0 (host's)   42  4  Stretch
// Geometry (host's): at x, at y, radius, start, end, height (doubles),
// the number of point loops (2 bytes), each loop's point count (2 bytes)
// and points (x, y doubles), then the text's length (2 bytes), its bytes
// and a NUL.
enum { ENT_LENGTH = 0, ENT_ID = 8, ENT_GEOM = 24 };

namespace {

// One shape for the geometry of all entity types. Fields that a type does not use keep their zeros
// and are still written to the record, so encode and decodeGeometry need no case per type. A
// "points" list is held as the first loop.
struct Geometry {
  double at[2] = {0, 0};
  double radius = 0, start = 0, end = 0, height = 0;
  std::vector<std::vector<std::pair<double, double>>> loops;
  std::string text;
};

// One row of the table that ties a type code to its JSON form. loadDrawing checks field names
// against it and saveDrawing writes fields from it, so a change to a row alters what is accepted
// and what is written.
struct TypeInfo {
  uint8_t code;
  const char* name;
  std::vector<const char*> geometry;  // the JSON fields of its geometry
};

const std::vector<TypeInfo>& types() {
  // Built once and not changed afterwards, so the pointers that typeByCode hands out stay valid.
  static const std::vector<TypeInfo> t = {
      {HT_LINE, "line", {"points"}},
      {HT_POLYLINE, "polyline", {"points"}},
      {HT_ARC, "arc", {"at", "radius", "start", "end"}},
      {HT_CIRCLE, "circle", {"at", "radius"}},
      {HT_TEXT, "text", {"at", "height", "text"}},
      {HT_MPOLY, "mpoly", {"loops"}},
      {HT_NOTE, "note", {"at", "text"}},
  };
  return t;
}

const TypeInfo* typeByCode(uint32_t code) {
  for (auto& t : types())
    if (t.code == code) return &t;
  return nullptr;
}

const std::vector<const char*>& geometryFields(uint32_t code) {
  // A code outside the table is treated as having a point list. loadDrawing can thus take an
  // entity with a numeric type and saveDrawing can write its points back.
  static const std::vector<const char*> other = {"points"};
  const TypeInfo* t = typeByCode(code);
  return t ? t->geometry : other;
}

// Copies the double's bytes in the machine's own order; decodeGeometry copies them back the same
// way. Going through memcpy matters because offsets in a record need not be aligned for a double.
void putDouble(std::vector<uint8_t>& b, double d) {
  uint8_t tmp[8];
  std::memcpy(tmp, &d, 8);
  b.insert(b.end(), tmp, tmp + 8);
}
// Low byte first. Bits above the sixteenth are dropped, so the caller must keep counts at 65535 or
// below; loadDrawing checks this for loops, points and text before it calls encode.
void putU16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}

// The record's fields that the plug-in sees, gathered before encoding. Font and stretch reach the
// record only when the type is ET_TEXT.
struct Fields {
  uint32_t type = 0, color = 0;
  int32_t layer = 0, lstyle = 0, fstyle = 0;
  float lwidth = 0;
  uint32_t font = 0;
  float stretch = 1;
};

// Builds a complete record: a zeroed header, its fields at fixed offsets, then the geometry
// appended in the order decodeGeometry reads it. A line with two points takes 28 header bytes, 48
// for six doubles, 2 for the loop count, 2 for the point count, 32 for the points, 2 for the text
// length and 1 for the NUL: 115 bytes.
std::vector<uint8_t> encode(int id, const Fields& f, const Geometry& g) {
  bool text = f.type == ET_TEXT;
  uint32_t geom = text ? TXT_HDR_SIZE : ENT_HDR_SIZE;
  // The zeros also fill the header bytes that the layout reserves for the host, so they need no
  // writes of their own.
  std::vector<uint8_t> b(geom, 0);
  b[ENT_ETYPE] = (uint8_t)f.type;
  b[ENT_COLOR] = (uint8_t)f.color;
  put4(&b[ENT_ID], (uint32_t)id);
  put2(&b[ENT_LAYER], f.layer);
  put2(&b[ENT_LSTYLE], f.lstyle);
  put2(&b[ENT_FSTYLE], f.fstyle);
  std::memcpy(&b[ENT_LWIDTH], &f.lwidth, 4);
  // The geometry's place is stored in the record, so the reader need not know whether the header
  // is the short or the long one.
  put4(&b[ENT_GEOM], geom);
  if (text) {
    put2(&b[TXT_FONT], (int32_t)f.font);
    std::memcpy(&b[TXT_STRETCH], &f.stretch, 4);
  }
  putDouble(b, g.at[0]);
  putDouble(b, g.at[1]);
  putDouble(b, g.radius);
  putDouble(b, g.start);
  putDouble(b, g.end);
  putDouble(b, g.height);
  putU16(b, (uint32_t)g.loops.size());
  for (auto& loop : g.loops) {
    putU16(b, (uint32_t)loop.size());
    for (auto& p : loop) {
      putDouble(b, p.first);
      putDouble(b, p.second);
    }
  }
  putU16(b, (uint32_t)g.text.size());
  b.insert(b.end(), g.text.begin(), g.text.end());
  // The NUL is not counted in the length written just before the text.
  b.push_back(0);
  // Written last, because the record's size is known only once the loops and the text are in.
  put4(&b[ENT_LENGTH], (uint32_t)b.size());
  return b;
}

// Reads the geometry back; a record whose host bytes no longer make sense
// gives what could be read.
Geometry decodeGeometry(const std::vector<uint8_t>& b) {
  Geometry g;
  // Without a full common header there is no geometry offset to read, so the result is the default
  // geometry with zeros and no loops.
  if (b.size() < ENT_HDR_SIZE) return g;
  size_t p = get4(&b[ENT_GEOM]);
  // Tests p against the size first: with p past the end, the unsigned subtraction would wrap to a
  // huge number and the check would pass.
  auto need = [&](size_t n) { return p <= b.size() && b.size() - p >= n; };
  auto dbl = [&]() {
    double d = 0;
    if (need(8)) std::memcpy(&d, &b[p], 8);
    // The position moves on even when the read failed. It then lies past the end, so later reads
    // fail too and give 0 instead of picking up misaligned leftovers.
    p += 8;
    return d;
  };
  auto u16 = [&]() {
    uint32_t v = need(2) ? get2u(&b[p]) : 0;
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
  // The stored count is not enough to go by: a count of 65535 in a short record ends as soon as
  // the bytes run out.
  for (uint32_t i = 0; i < loops && need(2); i++) {
    uint32_t n = u16();
    std::vector<std::pair<double, double>> loop;
    for (uint32_t k = 0; k < n && need(16); k++) {
      // The two initializers run in the order written, so x takes the first eight bytes and y the
      // next.
      double x = dbl(), y = dbl();
      loop.emplace_back(x, y);
    }
    g.loops.push_back(loop);
  }
  uint32_t len = u16();
  // A text length that reaches past the record leaves the text empty; no part of it is taken.
  if (need(len)) g.text.assign(reinterpret_cast<const char*>(&b[p]), len);
  return g;
}

// ---------------------------------------------------------------------------
// JSON reading with messages that name the place.

struct LoadError {
  // Thrown by fail and caught in loadDrawing, which adds the line number. With a key the line is
  // that of the field, without one that of the object being read.
  std::string msg;
  std::string key;  // the field, when the message is about one
};

// An empty `where` leaves out the "place: " prefix. The function does not return, so callers may
// go on as if their check had held.
[[noreturn]] void fail(const std::string& where, const std::string& msg, const std::string& key = "") {
  throw LoadError{where.empty() ? msg : where + ": " + msg, key};
}

std::string jstr(const Json& j) { return j.dump(); }

int64_t getInt(const Json& obj, const char* key, const std::string& where, int64_t lo, int64_t hi) {
  const Json& v = obj.at(key);
  if (!v.is_number_integer() && !(v.is_number_float() && std::floor(v.get<double>()) == v.get<double>() &&
                                   std::fabs(v.get<double>()) < 1e15))
    fail(where, std::string("\"") + key + "\" must be an integer, not " + jstr(v), key);
  // Unsigned values are handled first, since the library counts them as integers too. One above
  // INT64_MAX is clamped to it, so it fails the range test below and does not turn negative.
  int64_t n = v.is_number_unsigned() ? (v.get<uint64_t>() > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)v.get<uint64_t>())
              : v.is_number_integer() ? v.get<int64_t>()
                                      : (int64_t)v.get<double>();
  if (n < lo || n > hi)
    fail(where, std::string("\"") + key + "\" " + jstr(v) + " is out of range " + std::to_string(lo) + ".." +
                    std::to_string(hi),
         key);
  return n;
}

// JSON has no number for NaN or infinity, so three strings stand for them. Other strings fall
// through to the number test and are refused there.
float getFloat(const Json& obj, const char* key, const std::string& where) {
  const Json& v = obj.at(key);
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if (s == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<float>::infinity();
    if (s == "-inf") return -std::numeric_limits<float>::infinity();
  }
  if (!v.is_number())
    fail(where, std::string("\"") + key + "\" must be a number or \"nan\", \"inf\", \"-inf\", not " + jstr(v), key);
  double d = v.get<double>();
  float f = (float)d;
  // Tested after narrowing: 1e39 is a finite double but becomes infinite as a float, and is
  // refused. Infinity has to be asked for by its string.
  if (!std::isfinite(f))
    fail(where, std::string("\"") + key + "\" " + jstr(v) + " is out of the range of a single-precision real", key);
  return f;
}

// Takes the value itself, not a key, so that it also serves list elements. Its errors carry no
// key: they are placed on the line of the enclosing entity, and `what` tells which value was
// meant.
double getDouble(const Json& v, const std::string& where, const std::string& what) {
  if (!v.is_number()) fail(where, what + " must be a number, not " + jstr(v));
  return v.get<double>();
}

std::pair<double, double> getPoint(const Json& v, const std::string& where, const std::string& what) {
  if (!v.is_array() || v.size() != 2) fail(where, what + " must be a point [x, y], not " + jstr(v));
  return {getDouble(v[0], where, what + " x"), getDouble(v[1], where, what + " y")};
}

std::vector<std::pair<double, double>> getPoints(const Json& v, const std::string& where, const std::string& what) {
  if (!v.is_array()) fail(where, what + " must be a list of points, not " + jstr(v));
  std::vector<std::pair<double, double>> pts;
  // The index goes into the message, so a bad coordinate is named as, say, "points"[2] y, counted
  // from 0.
  for (size_t i = 0; i < v.size(); i++) pts.push_back(getPoint(v[i], where, what + "[" + std::to_string(i) + "]"));
  return pts;
}

// Refuses a misspelled or misplaced field, which would otherwise be dropped from the drawing
// without a word. The key goes along with the error, so the message gives that field's own line.
void onlyKeys(const Json& obj, const std::vector<const char*>& keys, const std::string& where) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) fail(where, "unknown field \"" + it.key() + "\"", it.key());
  }
}

// No key is passed to fail: the field is absent, so the line reported is that of the object that
// lacks it.
void require(const Json& obj, const char* key, const std::string& where) {
  if (!obj.contains(key)) fail(where, std::string("missing field \"") + key + "\"");
}

// The reference points into `parent`, so the document must outlive its use.
const Json& objectAt(const Json& parent, const char* key, const std::string& where) {
  require(parent, key, where);
  const Json& v = parent.at(key);
  if (!v.is_object()) fail(where, std::string("\"") + key + "\" must be an object, not " + jstr(v));
  return v;
}

// Widening 0.1f straight to double would save 0.10000000149011612; going through the short text
// saves 0.1. Values that are not finite become strings, as JSON has no numbers for them.
Json floatJson(float f) {
  if (!std::isfinite(f)) return floatText(f);
  // The shortest text of the single-precision value, as a JSON number:
  // it reads back to the same value.
  return std::strtod(floatText(f).c_str(), nullptr);
}

// A layer entry decoded from the block. readLayers fills it by position, so the order of the
// fields matters.
struct LayerRow {
  int32_t nr;
  uint32_t flags;
  int32_t aux;
  std::string name;
};

// The layer block's entries, walked as the plug-in walks them, within
// the block's allocation.
bool readLayers(const uint8_t* b, uint32_t cap, int32_t* nextNr, std::vector<LayerRow>* rows) {
  // Returns true only when the end marker is reached. On false, `rows` keeps the entries read
  // before the break, which callers still show or save.
  rows->clear();
  // This return comes before nextNr is written, so callers set it to 0 beforehand.
  if (!b || cap < LBLK_ENTRIES + LENT_END_MARKER) return false;
  *nextNr = get2s(b + LBLK_NEXTNR);
  uint32_t pos = LBLK_ENTRIES;
  // pos does not pass cap, as each entry is checked against the rest of the block. That keeps cap
  // - pos from wrapping.
  while (pos + 4 <= cap) {
    uint32_t size = get4(b + pos);
    if (size == 0) return true;
    // The smallest entry has an empty name, which is its NUL alone. A smaller size would make the
    // name's length negative and could keep the walk from moving on.
    if (size < LENT_NAME + 1 || size > cap - pos) return false;
    const uint8_t* e = b + pos;
    // The search stops at the entry's end, so a name without a NUL is caught before it is turned
    // into a string.
    const void* nul = std::memchr(e + LENT_NAME, 0, size - LENT_NAME);
    if (!nul) return false;
    rows->push_back({get2s(e + LENT_NR), get2u(e + LENT_FLAGS), get2s(e + LENT_AUX),
                     std::string(reinterpret_cast<const char*>(e + LENT_NAME))});
    pos += size;
  }
  // The space ran out before an end marker appeared.
  return false;
}

// The inverse of readLayers. An entry takes LENT_NAME bytes, the name and a NUL; the zeros from
// resize supply the NUL as well as the end marker. With no rows the block is its fixed part and
// the marker.
std::vector<uint8_t> buildBlock(int32_t nextNr, const std::vector<LayerRow>& rows) {
  std::vector<uint8_t> b(LBLK_ENTRIES, 0);
  put2(&b[LBLK_NEXTNR], nextNr);
  for (auto& r : rows) {
    // An index, not a pointer, because the resize may move the bytes.
    size_t at = b.size();
    b.resize(at + LENT_NAME + r.name.size() + 1, 0);
    put4(&b[at + LENT_SIZE], (uint32_t)(LENT_NAME + r.name.size() + 1));
    put2(&b[at + LENT_NR], r.nr);
    put2(&b[at + LENT_FLAGS], (int32_t)r.flags);
    put2(&b[at + LENT_AUX], r.aux);
    std::memcpy(&b[at + LENT_NAME], r.name.data(), r.name.size());
  }
  b.resize(b.size() + LENT_END_MARKER, 0);
  // The total includes the end marker, so it is written after the last resize.
  put4(&b[LBLK_SIZE], (uint32_t)b.size());
  return b;
}

std::string typeName(uint32_t code) {
  const TypeInfo* t = typeByCode(code);
  return t ? t->name : std::to_string(code);
}

}  // namespace

// ---------------------------------------------------------------------------

void Host::clearDrawing() {
  // Records are marked and kept, not freed: recs_ still owns them and byAddr_ still finds them by
  // address. The header, the layer block and the macro variables are left as they are; loadDrawing
  // replaces them right after this call.
  for (auto& r : recs_)
    if (r->state == State::Live) r->state = State::Gone;
  list_.clear();
  sel_.clear();
  undo_.clear();
}

// Stores the record but does not put it in the drawing: the caller adds the result to list_. recs_
// holds it through a unique_ptr, so the returned address stays good while recs_ grows.
Host::Rec* Host::newRec(int id, std::vector<uint8_t> bytes) {
  auto r = std::make_unique<Rec>();
  r->id = id;
  r->bytes = std::move(bytes);
  Rec* p = r.get();
  // The key is the address of the bytes after the move into the record. Resizing r->bytes later
  // could move them and leave this entry pointing at the old place.
  byAddr_[p->bytes.data()] = p;
  recs_.push_back(std::move(r));
  return p;
}

// Matches the start of a record, not an address inside it. Records marked Gone are found too, so a
// caller that needs a live one must look at the state.
Host::Rec* Host::recAt(const uint8_t* p) const {
  auto it = byAddr_.find(p);
  return it == byAddr_.end() ? nullptr : it->second;
}

Host::Rec* Host::liveRec(int id) const {
  // Searches list_ and not recs_, where restore can leave several records with the same id.
  for (Rec* r : list_)
    if (r->id == id) return r;
  return nullptr;
}

// Gives the record's own bytes, not a copy, so writes through the pointer change the drawing. Null
// when no live entity has the id.
uint8_t* Host::entity(int id) {
  Rec* r = liveRec(id);
  return r ? r->bytes.data() : nullptr;
}

std::vector<int> Host::entityIds() const {
  std::vector<int> ids;
  for (Rec* r : list_) ids.push_back(r->id);
  return ids;
}

std::vector<int> Host::selection() const {
  std::vector<int> ids;
  // Walks the drawing rather than sel_, so the ids come in drawing order and a selected id with no
  // live entity is left out.
  for (Rec* r : list_)
    if (sel_.count(r->id)) ids.push_back(r->id);
  return ids;
}

void Host::setBlock(const std::vector<uint8_t>& bytes) {
  uint32_t n = (uint32_t)bytes.size();
  // In guard mode the place is exactly as large as the contents. Otherwise spare bytes follow,
  // zeroed by moveBlock.
  moveBlock(bytes.data(), n, opt_.guardBuffers ? n : n + HOST_BLOCK_SLACK);
}

// A new place for the block, of cap bytes, holding the first `copy` bytes
// of `from`.  The old place keeps no valid data: writes through a stale
// address are not taken over, and in guard mode reads and writes fault.
void Host::moveBlock(const uint8_t* from, uint32_t copy, uint32_t cap) {
  // `copy` must not exceed `cap`.
  uint8_t* mem;
  if (opt_.guardBuffers) {
    mem = guard::allocate(cap);
    guarded_.push_back(mem);
  } else {
    auto m = std::make_unique<uint8_t[]>(cap);
    std::memset(m.get(), 0, cap);
    mem = m.get();
    blocks_.push_back(std::move(m));
  }
  // Copied before the old place is retired or overwritten, since `from` may point into it.
  std::memcpy(mem, from, copy);
  if (block_) {
    // Goes by how the old block was allocated, not by the current option. An ordinary block stays
    // owned by blocks_, so a stale address reads 0xDD bytes and not freed memory.
    if (blockGuarded_) guard::retire(block_, blockCap_);
    else std::memset(block_, 0xDD, blockCap_);
  }
  block_ = mem;
  blockCap_ = cap;
  blockGuarded_ = opt_.guardBuffers;
}

size_t Host::entitySize(int id) const {
  Rec* r = liveRec(id);
  return r ? r->bytes.size() : 0;
}

// Copies the entities, header, layer block and selection in full, so later writes through host
// pointers do not reach the snapshot. Macro variables are not part of it. A block must exist
// already, as its size is read from it.
Host::Snapshot Host::snapshot() const {
  Snapshot s;
  for (Rec* r : list_) s.entities.emplace_back(r->id, r->bytes);
  s.header = header_;
  // The size is read from the block's own bytes, which a plug-in may have rewritten, so it is cut
  // to what is allocated.
  uint32_t size = get4(block_ + LBLK_SIZE);
  if (size > blockCap_) size = blockCap_;
  s.block.assign(block_, block_ + size);
  s.selection = sel_;
  return s;
}

// Entities return under their old ids but in new records at new addresses, and the layer block
// moves too. Pointers taken before the call no longer reach the drawing, so they have to be
// fetched again by id.
void Host::restore(const Snapshot& s) {
  for (Rec* r : list_) r->state = State::Gone;
  list_.clear();
  for (auto& [id, bytes] : s.entities) list_.push_back(newRec(id, bytes));
  header_ = s.header;
  setBlock(s.block);
  sel_ = s.selection;
}

// Walks the entries as readLayers does, but within the size the block states for itself, and says
// which entry is broken. The stated size is held against blockCap_ first, so `b` must have that
// many readable bytes.
bool Host::checkBlock(const uint8_t* b, std::string* err) const {
  uint32_t size = get4(b + LBLK_SIZE);
  if (size > blockCap_) {
    *err = "BlkSize " + std::to_string(size) + " is larger than the block (" + std::to_string(blockCap_) + " bytes)";
    return false;
  }
  uint32_t pos = LBLK_ENTRIES;
  int n = 0;
  while (pos + 4 <= size) {
    uint32_t es = get4(b + pos);
    // The end marker settles it: bytes between it and BlkSize are not looked at.
    if (es == 0) return true;
    n++;
    // Also keeps the NUL search below from running past the block.
    if (es < LENT_NAME + 1 || es > size - pos) {
      *err = "entry " + std::to_string(n) + " at offset " + std::to_string(pos) + " has EntrySize " +
             std::to_string(es) + ", which does not fit the block";
      return false;
    }
    if (!std::memchr(b + pos + LENT_NAME, 0, es - LENT_NAME)) {
      *err = "entry " + std::to_string(n) + " at offset " + std::to_string(pos) + ": its name has no NUL within the entry";
      return false;
    }
    pos += es;
  }
  *err = "no end marker within BlkSize " + std::to_string(size);
  return false;
}

// ---------------------------------------------------------------------------

bool Host::loadDrawing(const std::string& text, std::string* err) {
  // The document is read into local variables, and the host's members change only after the last
  // check. A failed load therefore leaves the current drawing as it was.
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser counts bytes from 1, with 0 for no position, while jsonLineOf is given an offset
    // from 0.
    size_t line = jsonLineOf(text, e.byte == 0 ? 0 : e.byte - 1);
    std::string what = e.what();
    // Drops the library's own prefix, which would repeat the position in another form.
    auto cut = what.find("syntax error");
    *err = "line " + std::to_string(line) + ": malformed JSON: " + (cut == std::string::npos ? what : what.substr(cut));
    return false;
  } catch (const nlohmann::json::exception& e) {
    // A number too large for any field, and the like: the message quotes
    // the text, which gives the line.
    std::string what = e.what();
    // This exception has no byte position, so the quoted text is looked up in the file. The first
    // match gives the line; with no quotes or no match it stays 1.
    size_t line = 1, q1 = what.find('\''), q2 = q1 == std::string::npos ? q1 : what.find('\'', q1 + 1);
    if (q2 != std::string::npos) {
      size_t at = text.find(what.substr(q1 + 1, q2 - q1 - 1));
      if (at != std::string::npos) line = jsonLineOf(text, at);
    }
    auto cut = what.find("] ");
    *err = "line " + std::to_string(line) + ": malformed JSON: " +
           (cut == std::string::npos ? what : what.substr(cut + 2));
    return false;
  }
  std::vector<std::string> path;
  std::vector<std::pair<int, std::vector<uint8_t>>> ents;
  // Starts as zeros, so header bytes that the JSON does not name are 0.
  std::vector<uint8_t> hdr(HOST_HEADER_SIZE, 0), blk;
  std::set<int> sel;
  std::map<std::string, std::string> vars;
  // `where` names the entity or field; the line is found from the path.
  std::string where;
  // The JSON path of the part being read, kept in step with `where`. For a bad color in the third
  // entity it is "/entities/2", the handler adds "/color", and the line is looked up from that.
  std::string pointer;
  try {
    if (!doc.is_object()) fail("", "a drawing is a JSON object");
    onlyKeys(doc, {"header", "layers", "entities", "selection", "vars"}, "drawing");

    pointer = "/header";
    where = "header";
    const Json& h = objectAt(doc, "header", "drawing");
    onlyKeys(h, {"cur_color", "cur_layer", "inch_per_unit"}, where);
    // Checked up front, because getInt and getFloat expect their key to exist.
    for (const char* k : {"cur_color", "cur_layer", "inch_per_unit"}) require(h, k, where);
    // The field is two bytes, signed; the range check keeps put2 from cutting the value.
    put2(&hdr[HDR_CURCOLOR], (int32_t)getInt(h, "cur_color", where, -32768, 32767));
    put2(&hdr[HDR_CURLAYER], (int32_t)getInt(h, "cur_layer", where, -32768, 32767));
    float ipu = getFloat(h, "inch_per_unit", where);
    // Copies the bits, so NaN and infinity get through unchanged.
    std::memcpy(&hdr[HDR_INCHPERUNIT], &ipu, 4);

    pointer = "/layers";
    where = "layers";
    const Json& l = objectAt(doc, "layers", "drawing");
    onlyKeys(l, {"next_nr", "entries"}, where);
    require(l, "next_nr", where);
    require(l, "entries", where);
    int32_t nextNr = (int32_t)getInt(l, "next_nr", where, -32768, 32767);
    const Json& entries = l.at("entries");
    if (!entries.is_array()) fail(where, "\"entries\" must be a list");
    std::vector<LayerRow> rows;
    for (size_t i = 0; i < entries.size(); i++) {
      // The path counts entries from 0 while the message counts from 1, until the number and name
      // are known and can identify the layer.
      pointer = "/layers/entries/" + std::to_string(i);
      where = "layer entry " + std::to_string(i + 1);
      const Json& e = entries[i];
      if (!e.is_object()) fail(where, "must be an object");
      onlyKeys(e, {"nr", "name", "flags", "aux"}, where);
      require(e, "nr", where);
      require(e, "name", where);
      LayerRow r;
      r.nr = (int32_t)getInt(e, "nr", where, -32768, 32767);
      if (!e.at("name").is_string()) fail(where, "\"name\" must be a string");
      r.name = e.at("name").get<std::string>();
      where = "layer " + std::to_string(r.nr) + " \"" + r.name + "\"";
      // size() counts bytes, so a letter that takes two bytes in UTF-8 counts twice.
      if (r.name.size() > 255) fail(where, "the name is longer than 255 characters");
      if (r.name.find('\0') != std::string::npos) fail(where, "the name holds a NUL");
      // Flags and aux may be left out; they then become 0 and -1.
      r.flags = e.contains("flags") ? (uint32_t)getInt(e, "flags", where, 0, 65535) : 0;
      r.aux = e.contains("aux") ? (int32_t)getInt(e, "aux", where, -32768, 32767) : -1;
      rows.push_back(r);
    }
    blk = buildBlock(nextNr, rows);

    pointer = "/entities";
    where = "drawing";
    require(doc, "entities", where);
    const Json& es = doc.at("entities");
    if (!es.is_array()) fail(where, "\"entities\" must be a list");
    // Filled as entities are read: it catches repeated ids here and tells the selection below
    // which ids exist.
    std::set<int> ids;
    for (size_t i = 0; i < es.size(); i++) {
      pointer = "/entities/" + std::to_string(i);
      where = "entities[" + std::to_string(i) + "]";
      const Json& e = es[i];
      if (!e.is_object()) fail(where, "an entity must be an object");
      require(e, "id", where);
      // The upper limit is the largest 32-bit int, so the cast keeps the value.
      int id = (int)getInt(e, "id", where, 1, 0x7FFFFFFF);
      where = "entity " + std::to_string(id);
      if (!ids.insert(id).second) fail(where, "the id is used twice");
      require(e, "type", where);
      Fields f;
      const Json& t = e.at("type");
      // A type is a name from the table or a plain code. saveDrawing writes the code when the
      // table has no name for it, so both forms must be readable.
      if (t.is_string()) {
        const TypeInfo* ti = nullptr;
        for (auto& x : types())
          if (t.get<std::string>() == x.name) ti = &x;
        if (!ti) fail(where, "unknown type " + jstr(t));
        f.type = ti->code;
      } else {
        f.type = (uint32_t)getInt(e, "type", where, 0, 255);
      }
      bool text = f.type == ET_TEXT;
      // The fields allowed depend on the type, which is why the type is read before the keys are
      // checked.
      std::vector<const char*> keys = {"id", "type", "color", "layer", "lstyle", "fstyle", "lwidth"};
      if (text) {
        keys.push_back("font");
        keys.push_back("stretch");
      }
      const auto& geo = geometryFields(f.type);
      keys.insert(keys.end(), geo.begin(), geo.end());
      // Does the work of onlyKeys with messages of its own: one for text fields on another type,
      // one that names the type.
      for (auto it = e.begin(); it != e.end(); ++it) {
        bool known = false;
        for (const char* k : keys) known = known || it.key() == k;
        if (known) continue;
        if (!text && (it.key() == "font" || it.key() == "stretch"))
          fail(where, "\"" + it.key() + "\" is a field of texts only", it.key());
        fail(where, "unknown field \"" + it.key() + "\" for a " + typeName(f.type), it.key());
      }
      // These are required for each type. Geometry fields are not: a circle without "radius" loads
      // with radius 0.
      for (const char* k : {"color", "layer", "lstyle", "fstyle", "lwidth"}) require(e, k, where);
      f.color = (uint32_t)getInt(e, "color", where, 0, 255);
      f.layer = (int32_t)getInt(e, "layer", where, -32768, 32767);
      f.lstyle = (int32_t)getInt(e, "lstyle", where, -32768, 32767);
      f.fstyle = (int32_t)getInt(e, "fstyle", where, -32768, 32767);
      f.lwidth = getFloat(e, "lwidth", where);
      if (text) {
        require(e, "font", where);
        require(e, "stretch", where);
        f.font = (uint32_t)getInt(e, "font", where, 0, 65535);
        f.stretch = getFloat(e, "stretch", where);
      }
      Geometry g;
      // The key check above has let through only the fields of this type, so being present is
      // enough here and below.
      if (e.contains("points")) {
        auto pts = getPoints(e.at("points"), where, "\"points\"");
        // An empty list makes no loop, and saveDrawing writes no loop as an empty list again.
        // Inside "loops", by contrast, an empty list is kept as a loop without points.
        if (!pts.empty()) g.loops.push_back(pts);
      }
      if (e.contains("loops")) {
        const Json& ls = e.at("loops");
        if (!ls.is_array()) fail(where, "\"loops\" must be a list of point lists");
        for (size_t k = 0; k < ls.size(); k++)
          g.loops.push_back(getPoints(ls[k], where, "\"loops\"[" + std::to_string(k) + "]"));
      }
      // The record stores these counts, and the text length below, in two bytes: 65536 would be
      // stored as 0.
      for (auto& loop : g.loops)
        if (loop.size() > 65535) fail(where, "too many points");
      if (g.loops.size() > 65535) fail(where, "too many loops");
      if (e.contains("at")) {
        auto p = getPoint(e.at("at"), where, "\"at\"");
        g.at[0] = p.first;
        g.at[1] = p.second;
      }
      if (e.contains("radius")) g.radius = getDouble(e.at("radius"), where, "\"radius\"");
      if (e.contains("start")) g.start = getDouble(e.at("start"), where, "\"start\"");
      if (e.contains("end")) g.end = getDouble(e.at("end"), where, "\"end\"");
      if (e.contains("height")) g.height = getDouble(e.at("height"), where, "\"height\"");
      if (e.contains("text")) {
        if (!e.at("text").is_string()) fail(where, "\"text\" must be a string");
        g.text = e.at("text").get<std::string>();
        if (g.text.size() > 65535) fail(where, "the text is too long");
        // The record ends the text with a NUL, so one inside would end it early for a reader that
        // stops there.
        if (g.text.find('\0') != std::string::npos) fail(where, "the text holds a NUL");
      }
      ents.emplace_back(id, encode(id, f, g));
    }

    pointer = "/selection";
    where = "selection";
    if (doc.contains("selection")) {
      const Json& s = doc.at("selection");
      if (!s.is_array()) fail(where, "must be a list of entity ids");
      for (size_t i = 0; i < s.size(); i++) {
        pointer = "/selection/" + std::to_string(i);
        // Stricter than getInt: a whole number written as a real, such as 3.0, is refused.
        if (!s[i].is_number_integer()) fail(where, "must be a list of entity ids, not " + jstr(s[i]));
        int64_t id = s[i].get<int64_t>();
        // The range test comes first, so the cast to int cannot turn a large number into some
        // other entity's id.
        if (id < 1 || id > 0x7FFFFFFF || !ids.count((int)id)) fail(where, "no entity has the id " + jstr(s[i]));
        if (!sel.insert((int)id).second) fail(where, "entity " + jstr(s[i]) + " is named twice");
      }
    }
    pointer = "/vars";
    where = "vars";
    if (doc.contains("vars")) {
      const Json& v = doc.at("vars");
      if (!v.is_object()) fail(where, "must be an object of names and texts");
      for (auto it = v.begin(); it != v.end(); ++it) {
        pointer = "/vars/" + it.key();
        if (!it.value().is_string()) fail(where, "the value of \"" + it.key() + "\" must be a string");
        vars[it.key()] = it.value().get<std::string>();
      }
    }
  } catch (const LoadError& e) {
    // Narrows the path from the object to the field, when the error names one.
    if (!e.key.empty()) pointer += "/" + e.key;
    *err = "line " + std::to_string(jsonLineOfPointer(text, pointer)) + ": " + e.msg;
    return false;
  } catch (const nlohmann::json::exception& e) {
    *err = "line " + std::to_string(jsonLineOfPointer(text, pointer)) + ": " + where + ": " + e.what();
    return false;
  }

  // The checks are done, so the old drawing can go. This must come before the new records are
  // listed, because it empties list_, and before the selection is set.
  clearDrawing();
  for (auto& [id, bytes] : ents) list_.push_back(newRec(id, std::move(bytes)));
  header_ = hdr;
  // In guard mode guard bytes follow the header (undo points keep them).
  if (opt_.guardBuffers) header_.resize((size_t)HOST_HEADER_SIZE + (size_t)guard::GUARD_SIZE, guard::GUARD_BYTE);
  setBlock(blk);
  sel_ = sel;
  vars_ = vars;
  return true;
}

// Writes the form that loadDrawing reads. The ordered JSON type keeps fields in the order they are
// set here, so that order is the order in the file.
std::string Host::saveDrawing() const {
  Json doc;
  Json h;
  h["cur_color"] = get2s(&header_[HDR_CURCOLOR]);
  h["cur_layer"] = get2s(&header_[HDR_CURLAYER]);
  h["inch_per_unit"] = floatJson(get4f(&header_[HDR_INCHPERUNIT]));
  doc["header"] = h;

  int32_t nextNr = 0;
  std::vector<LayerRow> rows;
  // The walk is bounded by the allocation, not by the block's stated size. If the table breaks
  // off, the entries before the break are still written.
  readLayers(block_, blockCap_, &nextNr, &rows);
  Json l;
  l["next_nr"] = nextNr;
  l["entries"] = Json::array();
  for (auto& r : rows) {
    Json e;
    e["nr"] = r.nr;
    e["name"] = r.name;
    e["flags"] = r.flags;
    e["aux"] = r.aux;
    l["entries"].push_back(e);
  }
  doc["layers"] = l;

  doc["entities"] = Json::array();
  for (Rec* r : list_) {
    const auto& b = r->bytes;
    // Taken from the record as it is now. A plug-in may have changed the type byte, and the fields
    // written below follow the new type.
    uint32_t type = get1(&b[ENT_ETYPE]);
    Json e;
    e["id"] = r->id;
    const TypeInfo* ti = typeByCode(type);
    if (ti)
      e["type"] = ti->name;
    else
      e["type"] = type;
    e["color"] = get1(&b[ENT_COLOR]);
    e["layer"] = get2s(&b[ENT_LAYER]);
    e["lstyle"] = get2s(&b[ENT_LSTYLE]);
    e["fstyle"] = get2s(&b[ENT_FSTYLE]);
    e["lwidth"] = floatJson(get4f(&b[ENT_LWIDTH]));
    if (type == ET_TEXT && b.size() >= TXT_HDR_SIZE) {
      e["font"] = get2u(&b[TXT_FONT]);
      e["stretch"] = floatJson(get4f(&b[TXT_STRETCH]));
    }
    // Decoded by the offset stored in the record, so it does not depend on the type byte.
    Geometry g = decodeGeometry(b);
    auto pts = [](const std::vector<std::pair<double, double>>& loop) {
      Json a = Json::array();
      for (auto& p : loop) a.push_back(Json::array({p.first, p.second}));
      return a;
    };
    // Uses the same field list that loadDrawing checks against, so the fields written here are
    // ones it accepts for this type.
    for (const char* k : geometryFields(type)) {
      std::string key = k;
      // Only the first loop is written, as these types have a single point list.
      if (key == "points") e["points"] = g.loops.empty() ? Json::array() : pts(g.loops[0]);
      if (key == "loops") {
        e["loops"] = Json::array();
        for (auto& loop : g.loops) e["loops"].push_back(pts(loop));
      }
      if (key == "at") e["at"] = Json::array({g.at[0], g.at[1]});
      if (key == "radius") e["radius"] = g.radius;
      if (key == "start") e["start"] = g.start;
      if (key == "end") e["end"] = g.end;
      if (key == "height") e["height"] = g.height;
      if (key == "text") e["text"] = g.text;
    }
    doc["entities"].push_back(e);
  }
  doc["selection"] = Json::array();
  for (int id : selection()) doc["selection"].push_back(id);
  doc["vars"] = Json::object();
  for (auto& [k, v] : vars_) doc["vars"][k] = v;
  return doc.dump(2) + "\n";
}

// ---------------------------------------------------------------------------
// What a command changed, for the transcript.

namespace {

// Lists the differences between two versions of one record, such as "color 1 -> 7, layer 0 -> 3".
// Differences outside the named fields are summed up as "host bytes".
std::string fieldsText(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<std::string> parts;
  // Compares raw bytes, so a NaN that did not change is not reported. A field that does not fit in
  // both records is skipped.
  auto cmp = [&](const char* name, size_t off, size_t width, auto show) {
    if (a.size() < off + width || b.size() < off + width) return;
    if (std::memcmp(&a[off], &b[off], width) != 0) parts.push_back(std::string(name) + " " + show(a) + " -> " + show(b));
  };
  // Each of these takes an offset and returns a function that reads that field as text, which cmp
  // applies to the old and the new record.
  auto u8 = [](size_t off) { return [off](const std::vector<uint8_t>& v) { return std::to_string(v[off]); }; };
  auto s16 = [](size_t off) { return [off](const std::vector<uint8_t>& v) { return std::to_string(get2s(&v[off])); }; };
  auto u16 = [](size_t off) { return [off](const std::vector<uint8_t>& v) { return std::to_string(get2u(&v[off])); }; };
  auto f32 = [](size_t off) { return [off](const std::vector<uint8_t>& v) { return floatText(get4f(&v[off])); }; };
  cmp("type", ENT_ETYPE, 1, u8(ENT_ETYPE));
  cmp("color", ENT_COLOR, 1, u8(ENT_COLOR));
  cmp("layer", ENT_LAYER, 2, s16(ENT_LAYER));
  cmp("lstyle", ENT_LSTYLE, 2, s16(ENT_LSTYLE));
  cmp("fstyle", ENT_FSTYLE, 2, s16(ENT_FSTYLE));
  cmp("lwidth", ENT_LWIDTH, 4, f32(ENT_LWIDTH));
  // Goes by the old record's type: a line turned into a text shows its new type but no font or
  // stretch.
  bool text = a.size() > ENT_ETYPE && a[ENT_ETYPE] == ET_TEXT;
  if (text) {
    cmp("font", TXT_FONT, 2, u16(TXT_FONT));
    cmp("stretch", TXT_STRETCH, 4, f32(TXT_STRETCH));
  }
  // Everything else belongs to the host.
  bool other = a.size() != b.size();
  // Records of different size already count as changed, which skips the loop; so i is in range for
  // both.
  for (size_t i = 0; !other && i < a.size(); i++) {
    // The ranges take two fields at a time: bytes 12-15 are Layer and LStyle, 18-23 FStyle and
    // LWidth. Bytes 16-17 between them are the host's and count as such.
    bool named = (i == ENT_ETYPE || i == ENT_COLOR || (i >= ENT_LAYER && i < ENT_LAYER + 4) ||
                  (i >= ENT_FSTYLE && i < ENT_FSTYLE + 6) ||
                  (text && ((i >= TXT_FONT && i < TXT_FONT + 2) || (i >= TXT_STRETCH && i < TXT_STRETCH + 4))));
    if (!named && a[i] != b[i]) other = true;
  }
  if (other) parts.push_back("host bytes");
  std::string s;
  for (auto& p : parts) s += (s.empty() ? "" : ", ") + p;
  return s;
}

}  // namespace

// Takes a fresh snapshot and compares it with the earlier one. Entities are matched by id, so a
// mere change of their order is not reported, and an entity replaced under the same id shows as
// changed.
void Host::describeChanges(const Snapshot& before) {
  Snapshot after = snapshot();
  // The maps point into the two snapshots, which both outlive them.
  std::map<int, const std::vector<uint8_t>*> old, now;
  for (auto& [id, b] : before.entities) old[id] = &b;
  for (auto& [id, b] : after.entities) now[id] = &b;
  for (auto& [id, b] : after.entities) {
    auto it = old.find(id);
    if (it == old.end())
      say("added #" + std::to_string(id) + " (" + typeName(b[ENT_ETYPE]) + ")");
    else if (*it->second != b)
      say("changed #" + std::to_string(id) + ": " + fieldsText(*it->second, b));
  }
  for (auto& [id, b] : before.entities)
    if (!now.count(id)) say("erased #" + std::to_string(id) + " (" + typeName(b[ENT_ETYPE]) + ")");

  int32_t n0 = 0, n1 = 0;
  std::vector<LayerRow> r0, r1;
  // A table that breaks off is compared by the entries before the break.
  readLayers(before.block.data(), (uint32_t)before.block.size(), &n0, &r0);
  readLayers(after.block.data(), (uint32_t)after.block.size(), &n1, &r1);
  auto show = [](const LayerRow& r) {
    std::string s = std::to_string(r.nr) + " \"" + r.name + "\"";
    if (r.flags) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " flags 0x%x", r.flags);
      s += buf;
    }
    return s;
  };
  // Rows are matched by position, not by number. Removing the second of three layers shows as the
  // second changing into the third, and then the third being removed.
  for (size_t i = 0; i < r1.size(); i++) {
    if (i >= r0.size()) {
      say("layer added: " + show(r1[i]));
      continue;
    }
    const LayerRow &a = r0[i], &b = r1[i];
    if (a.nr != b.nr || a.flags != b.flags || a.aux != b.aux || a.name != b.name)
      say("layer changed: " + show(a) + " -> " + show(b));
  }
  for (size_t i = r1.size(); i < r0.size(); i++) say("layer removed: " + show(r0[i]));
  if (n0 != n1) say("layers next_nr " + std::to_string(n0) + " -> " + std::to_string(n1));
  // Reported only when neither the number of rows nor next_nr changed, since those lines would
  // already account for a new size.
  if (before.block.size() != after.block.size() && r0.size() == r1.size() && n0 == n1)
    say("layer block size " + std::to_string(before.block.size()) + " -> " + std::to_string(after.block.size()));

  const auto &h0 = before.header, &h1 = after.header;
  if (get2s(&h0[HDR_CURCOLOR]) != get2s(&h1[HDR_CURCOLOR]))
    say("header cur_color " + std::to_string(get2s(&h0[HDR_CURCOLOR])) + " -> " +
        std::to_string(get2s(&h1[HDR_CURCOLOR])));
  if (get2s(&h0[HDR_CURLAYER]) != get2s(&h1[HDR_CURLAYER]))
    say("header cur_layer " + std::to_string(get2s(&h0[HDR_CURLAYER])) + " -> " +
        std::to_string(get2s(&h1[HDR_CURLAYER])));
  // Compares the bits, not the numbers, so an unchanged NaN stays quiet.
  if (get4(&h0[HDR_INCHPERUNIT]) != get4(&h1[HDR_INCHPERUNIT]))
    say("header inch_per_unit " + floatText(get4f(&h0[HDR_INCHPERUNIT])) + " -> " +
        floatText(get4f(&h1[HDR_INCHPERUNIT])));
  // The new header must be at least as long as the old one. In guard mode the guard bytes after
  // the header are compared as well.
  for (size_t i = 0; i < h0.size(); i++) {
    bool named = (i >= HDR_CURCOLOR && i < HDR_CURLAYER + 2) || (i >= HDR_INCHPERUNIT && i < HDR_INCHPERUNIT + 4);
    if (!named && h0[i] != h1[i]) {
      say("header host bytes changed");
      // One line is enough, however many bytes differ.
      break;
    }
  }
  std::vector<int> s0(before.selection.begin(), before.selection.end());
  std::vector<int> s1(after.selection.begin(), after.selection.end());
  if (s0 != s1) {
    std::string s;
    // The sets decide whether there is a change; the ids are then listed in drawing order.
    for (int id : selection()) s += " #" + std::to_string(id);
    say("selection:" + (s.empty() ? std::string(" none") : s));
  }
}

// ---------------------------------------------------------------------------
// Host commands that show the drawing.

void Host::hostCommandList(const std::string& what) {
  say("> " + what, 'a');
  if (what == "LIST") {
    for (Rec* r : list_) {
      const auto& b = r->bytes;
      // The star marks a selected entity.
      std::string s = "#" + std::to_string(r->id) + (sel_.count(r->id) ? "* " : " ") + typeName(b[ENT_ETYPE]) +
                      " color " + std::to_string(get1(&b[ENT_COLOR])) + " layer " +
                      std::to_string(get2s(&b[ENT_LAYER])) + " lstyle " + std::to_string(get2s(&b[ENT_LSTYLE])) +
                      " fstyle " + std::to_string(get2s(&b[ENT_FSTYLE])) + " lwidth " +
                      floatText(get4f(&b[ENT_LWIDTH]));
      if (b[ENT_ETYPE] == ET_TEXT)
        s += " font " + std::to_string(get2u(&b[TXT_FONT])) + " stretch " + floatText(get4f(&b[TXT_STRETCH]));
      Geometry g = decodeGeometry(b);
      if (!g.text.empty()) s += " \"" + g.text + "\"";
      say(s);
    }
    if (list_.empty()) say("no entities");
  } else if (what == "LAYERS") {
    int32_t next = 0;
    std::vector<LayerRow> rows;
    // The entries found before a break are still listed, and the last line then says that the
    // table is broken.
    bool ok = readLayers(block_, blockCap_, &next, &rows);
    for (auto& r : rows) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " flags 0x%x aux %d", r.flags, r.aux);
      say(std::to_string(r.nr) + " \"" + r.name + "\"" + buf);
    }
    say("next_nr " + std::to_string(next) + (ok ? "" : " (the table is broken after the last entry shown)"));
  } else if (what == "VARS") {
    for (auto& [k, v] : vars_) say("$" + k + " = \"" + v + "\"");
    if (vars_.empty()) say("no macro variables");
  } else {
    // Reached for HELP and for any other word that is not handled above.
    say("host commands: UNDO INFO LIST LAYERS VARS HELP");
    std::string s;
    for (auto& n : commandNames()) s += " " + n;
    say("plug-in commands:" + (s.empty() ? std::string(" none (no plug-in loaded)") : s));
  }
}

}  // namespace xphost
