// The JSON drawing file, read in one pass straight into host records.
//
// The reader is written for this one schema: it walks the text once, with
// a call depth fixed by the schema (document, section, entity, loop,
// point), and never builds a tree of the document.  The text's tokens
// come from the lexer (json_lex.h), which steps over values the schema
// does not expect with a small stack of its own (refusing nesting deeper
// than MAX_DEPTH), checks numbers against the JSON grammar and converts
// them by fast_float.
//
// Messages: a syntax error is reported in the wording of the JSON reader
// the host used before (context, token, what was expected), and wins over
// a fault of the schema anywhere in the file: after a schema fault the
// whole text is checked for syntax once more.  Within one object (the
// header, a layer entry, an entity) the checks run in a fixed order
// (unknown fields, missing fields, then field by field) once the object
// has been read; otherwise the first fault in the file is reported.  No
// message text, line number or name is made unless something is wrong.
#include "xphost/json/json_read.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "host/xprecords.h"
#include "xphost/base/files.h"
#include "xphost/base/pages.h"
#include "xphost/base/workers.h"
#include "xphost/base/flat_map.h"
#include "xphost/base/format.h"
#include "xphost/json/json_lex.h"
#include "xphost/model/records.h"

namespace xphost {

namespace {

using json_lex::isDigit;
using json_lex::Scalar;
using json_lex::Stop;

constexpr size_t HEADER_SIZE = 128;
// The fields of a drawing; the first three are needed.
const char* const kSections[5] = {"header", "layers", "entities", "selection", "vars"};

enum Key : uint8_t {
  K_ID, K_TYPE, K_COLOR, K_LAYER, K_LSTYLE, K_FSTYLE, K_LWIDTH, K_FONT, K_STRETCH,
  K_POINTS, K_LOOPS, K_AT, K_RADIUS, K_START, K_END, K_HEIGHT, K_TEXT, K_COUNT,
  K_UNKNOWN = 255
};
const char* const kEntityKeys[K_COUNT] = {"id",     "type",   "color", "layer", "lstyle", "fstyle",
                                          "lwidth", "font",   "stretch", "points", "loops", "at",
                                          "radius", "start",  "end",   "height", "text"};

constexpr uint32_t bit(Key k) { return 1u << k; }
constexpr uint32_t BASE_KEYS = bit(K_ID) | bit(K_TYPE) | bit(K_COLOR) | bit(K_LAYER) | bit(K_LSTYLE) |
                               bit(K_FSTYLE) | bit(K_LWIDTH);

// The geometry's keys are the table's geometry fields, in their order.
static_assert(K_LOOPS - K_POINTS == GEO_LOOPS && K_AT - K_POINTS == GEO_AT && K_RADIUS - K_POINTS == GEO_RADIUS &&
              K_START - K_POINTS == GEO_START && K_END - K_POINTS == GEO_END && K_HEIGHT - K_POINTS == GEO_HEIGHT &&
              K_TEXT - K_POINTS == GEO_TEXT && K_COUNT - K_POINTS == GEO_COUNT);

Key entityKey(std::string_view k) {
  if (k.empty()) return K_UNKNOWN;
  Key c = K_UNKNOWN;
  switch (k[0]) {
    case 'i': c = K_ID; break;
    case 't': c = k.size() == 4 && k[1] == 'y' ? K_TYPE : K_TEXT; break;
    case 'c': c = K_COLOR; break;
    case 'l': c = k.size() == 5 ? (k[1] == 'a' ? K_LAYER : K_LOOPS) : k[1] == 's' ? K_LSTYLE : K_LWIDTH; break;
    case 'f': c = k.size() == 4 ? K_FONT : K_FSTYLE; break;
    case 's': c = k.size() == 5 ? K_START : K_STRETCH; break;
    case 'p': c = K_POINTS; break;
    case 'a': c = K_AT; break;
    case 'r': c = K_RADIUS; break;
    case 'e': c = K_END; break;
    case 'h': c = K_HEIGHT; break;
    default: return K_UNKNOWN;
  }
  return k == kEntityKeys[c] ? c : K_UNKNOWN;
}

// A set of positive 32-bit ids: the ids that came in rising order in a
// sorted list (the usual file: one after the other, no table to reach
// into at random), the others in a table, open addressing.  An id above
// the list's last is in neither: the table's are all below it.
class IdSet {
 public:
  bool contains(uint32_t id) const {
    return std::binary_search(rising_.begin(), rising_.end(), id) || table_.contains(id);
  }
  // False when the id was there already.
  bool insert(uint32_t id) {
    if (rising_.empty() || id > rising_.back()) {
      rising_.push_back(id);
      return true;
    }
    if (std::binary_search(rising_.begin(), rising_.end(), id)) return false;
    return table_.insert(id);
  }

 private:
  std::vector<uint32_t> rising_;
  FlatSet<uint32_t> table_{0};  // ids are positive
};

struct LayerEntry {
  int32_t nr;
  uint32_t flags;
  int32_t aux;
  std::string name;
};

class Reader : public json_lex::Lexer {
 public:
  Reader(std::string_view text, DrawingData* out) : Lexer(text), text_(text), out_(out) {}
  // The entities' text is given back to the system once it is read in
  // parts side by side (what it held is gone); textGone() then says
  // so, and a fault has no message to trust.
  void giveBack() { giveBack_ = true; }
  bool textGone() const { return gone_; }

  void document();
  // The schema's checks in the order of the former reader: the fields of
  // the document first, then section by section.  False with the message.
  bool inOrder();

 private:
  // The document's sections: kSections[which] at the cursor.
  void section(size_t which);
  void header(int depth);
  void layers(int depth);
  void layerEntry(size_t index, int depth, std::vector<LayerEntry>* rows);
  void entities(int depth);
  bool entitiesInParts(int depth);
  enum class Run { ToNext, ToClose, Fault };
  Run entityRun(const char* until, int depth);
  void entity(size_t index, int depth);
  void entityField(std::string_view key, int depth);
  void pointList(int depth, const char* list, std::string* err, uint32_t* n);
  bool point(int depth, double* x, double* y, const char* list, size_t index, std::string* err);
  void selection(int depth);
  void checkSelected(const char* at, const Scalar& v);
  void vars(int depth);
  template <class Where>
  int64_t intOf(const Scalar& v, const char* key, const Where& where, int64_t lo, int64_t hi);
  template <class Where>
  float floatOf(const Scalar& v, const char* key, const Where& where);

  std::string_view text_;
  DrawingData* out_;
  bool checkIds_ = true;  // false in a part: the ids are checked once the parts are together
  bool giveBack_ = false, gone_ = false;
  IdSet ids_, selected_;
  bool entitiesRead_ = false;
  std::vector<std::pair<const char*, Scalar>> laterSelection_;

  // One entity as it is read.
  struct Ent {
    Scalar f[K_COUNT];
    uint32_t seen = 0;
    std::vector<std::pair<uint8_t, const char*>> order;  // keys in file order, with their values
    std::vector<std::string> unknown;                   // the keys of K_UNKNOWN entries, in order
    const char* dupAt = nullptr;
    std::string dupKey;
    std::vector<double> xy;
    std::vector<uint32_t> loops;
    size_t points = 0;
    bool tooManyPoints = false, tooManyLoops = false, tooManyInAll = false;
    std::string pointsErr, atErr;
    double at[2] = {0, 0};
    std::string text;
    size_t textLength = 0;
  } ent_;
};

// ---------------------------------------------------------------------------
// The schema.

template <class Where>
int64_t Reader::intOf(const Scalar& v, const char* key, const Where& where, int64_t lo, int64_t hi) {
  int64_t n;
  if (v.kind == Scalar::Unsigned) n = v.u > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)v.u;
  else if (v.kind == Scalar::Integer) n = v.i;
  else if (v.kind == Scalar::Float && std::floor(v.d) == v.d && std::fabs(v.d) < 1e15) n = (int64_t)v.d;
  else fail(v.s, where() + ": \"" + key + "\" must be an integer, not " + quote(v));
  if (n < lo || n > hi)
    fail(v.s, where() + ": \"" + key + "\" " + quote(v) + " is out of range " + std::to_string(lo) + ".." +
                  std::to_string(hi));
  return n;
}

template <class Where>
float Reader::floatOf(const Scalar& v, const char* key, const Where& where) {
  if (v.kind == Scalar::String) {
    std::string s;
    size_t total = 0;
    const char *msg = nullptr, *last = nullptr;
    lexString(v.s, &s, 8, &total, &msg, &last);
    if (total > 4) s.clear();
    if (s == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<float>::infinity();
    if (s == "-inf") return -std::numeric_limits<float>::infinity();
  }
  if (!v.number())
    fail(v.s, where() + ": \"" + key + "\" must be a number or \"nan\", \"inf\", \"-inf\", not " + quote(v));
  float f = (float)v.d;
  if (!std::isfinite(f))
    fail(v.s, where() + ": \"" + key + "\" " + quote(v) + " is out of the range of a single-precision real");
  if (f == 0 && v.d != 0)
    fail(v.s, where() + ": \"" + key + "\" " + quote(v) +
                  " is nearer 0 than the smallest single-precision real, 1e-45");
  return f;
}

void Reader::document() {
  if (e_ - p_ >= 1 && (unsigned char)*p_ == 0xEF) {
    if (e_ - p_ < 3 || (unsigned char)p_[1] != 0xBB || (unsigned char)p_[2] != 0xBF) {
      const char* last = e_ - p_ < 2 ? e_ : (unsigned char)p_[1] != 0xBB ? p_ + 1 : e_ - p_ < 3 ? e_ : p_ + 2;
      syntaxFail(last, "syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: '" +
                           tokenText(p_, last) + "'");
    }
    p_ += 3;
  }
  ws();
  const char* top = p_;
  if (p_ >= e_ || *p_ != '{') {
    if (!valueStart()) unexpectedValue();
    fail(top, "a drawing is a JSON object");
  }
  p_++;
  auto seen = fields(kSections, [] { return std::string("drawing"); }, [&](size_t i) { section(i); });
  ws();
  if (p_ < e_) unexpected("value", "end of input");
  for (int i = 0; i < 3; i++)
    if (!seen[i]) fail(top, std::string("drawing: missing field \"") + kSections[i] + "\"");
  for (auto& [at, v] : laterSelection_) checkSelected(at, v);
}

void Reader::section(size_t which) {
  switch (which) {
    case 0: header(1); break;
    case 1: layers(1); break;
    case 2: entities(1); break;
    case 3: selection(1); break;
    default: vars(1); break;
  }
}

bool Reader::inOrder() {
  try {
    const auto& names = kSections;
    p_ = b_;
    if (e_ - p_ >= 3 && (unsigned char)p_[0] == 0xEF) p_ += 3;
    ws();
    const char* top = p_;
    if (p_ >= e_ || *p_ != '{') fail(top, "a drawing is a JSON object");
    const char* at[5] = {};
    for (auto& [k, vat] : members_) {
      int which = -1;
      for (int i = 0; i < 5; i++)
        if (k == names[i]) which = i;
      if (which < 0) fail(vat, "drawing: unknown field " + quoteString(k));
    }
    for (auto& [k, vat] : members_) {
      int which = 0;
      while (k != names[which]) which++;
      if (at[which]) fail(vat, std::string("drawing: the field \"") + names[which] + "\" is given twice");
      at[which] = vat;
    }
    for (int i = 0; i < 5; i++) {
      if (!at[i]) {
        if (i < 3) fail(top, std::string("drawing: missing field \"") + names[i] + "\"");
        continue;
      }
      p_ = at[i];
      section((size_t)i);
    }
    return true;
  } catch (const Stop&) {
    return false;
  }
}

void Reader::header(int depth) {
  const char* at = p_;
  if (!enter('{', depth)) fail(at, "drawing: \"header\" must be an object, not " + quote(at, p_));
  static const char* const names[3] = {"cur_color", "cur_layer", "inch_per_unit"};
  Scalar f[3];
  auto where = [] { return std::string("header"); };
  fields(names, where, [&](size_t i) { scalar(&f[i], depth + 1); });
  for (int i = 0; i < 3; i++)
    if (f[i].kind == Scalar::None) fail(at, std::string("header: missing field \"") + names[i] + "\"");
  std::vector<uint8_t>& h = out_->header;
  h.assign(HEADER_SIZE, 0);
  put2(&h[HDR_CURCOLOR], (int32_t)intOf(f[0], names[0], where, -32768, 32767));
  put2(&h[HDR_CURLAYER], (int32_t)intOf(f[1], names[1], where, -32768, 32767));
  float ipu = floatOf(f[2], names[2], where);
  std::memcpy(&h[HDR_INCHPERUNIT], &ipu, 4);
}

void Reader::layers(int depth) {
  const char* at = p_;
  if (!enter('{', depth)) fail(at, "drawing: \"layers\" must be an object, not " + quote(at, p_));
  static const char* const names[2] = {"next_nr", "entries"};
  Scalar next;
  const char* entries = nullptr;
  fields(names, [] { return std::string("layers"); }, [&](size_t i) {
    if (i == 0) {
      scalar(&next, depth + 1);
    } else {
      entries = p_;
      skipValue(depth + 1);
    }
  });
  const char* after = p_;
  if (next.kind == Scalar::None) fail(at, "layers: missing field \"next_nr\"");
  if (!entries) fail(at, "layers: missing field \"entries\"");
  int32_t nextNr = (int32_t)intOf(next, "next_nr", [] { return std::string("layers"); }, -32768, 32767);
  // The entries, read again now that the table's own fields are checked.
  p_ = entries;
  if (*p_ != '[') fail(at, "layers: \"entries\" must be a list");
  std::vector<LayerEntry> rows;
  p_++;
  eachItem([&](size_t i) { layerEntry(i, depth + 2, &rows); });
  p_ = after;
  size_t size = LBLK_ENTRIES + LENT_END_MARKER;
  for (auto& r : rows) size += LENT_NAME + r.name.size() + 1;
  // A table that could not take one more layer (an entry of the empty
  // name) is refused: this host could never grow its block.
  if (size > HOST_BLOCK_MAX - HOST_LAYER_ENTRY_MIN)
    fail(at, "layers: the table takes " + std::to_string(size) + " bytes, more than " +
                 std::to_string(HOST_BLOCK_MAX - HOST_LAYER_ENTRY_MIN) + ": this host's layer block (at most " +
                 std::to_string(HOST_BLOCK_MAX) + " bytes) could never take another layer");
  std::vector<uint8_t>& b = out_->block;
  b.assign(size, 0);
  put4(&b[LBLK_SIZE], (uint32_t)size);
  put2(&b[LBLK_NEXTNR], nextNr);
  size_t pos = LBLK_ENTRIES;
  for (auto& r : rows) {
    uint32_t es = (uint32_t)(LENT_NAME + r.name.size() + 1);
    put4(&b[pos + LENT_SIZE], es);
    put2(&b[pos + LENT_NR], r.nr);
    put2(&b[pos + LENT_FLAGS], (int32_t)r.flags);
    put2(&b[pos + LENT_AUX], r.aux);
    std::memcpy(&b[pos + LENT_NAME], r.name.data(), r.name.size());
    pos += es;
  }
}

void Reader::layerEntry(size_t index, int depth, std::vector<LayerEntry>* rows) {
  const char* at = p_;
  auto entryWhere = [&] { return "layer entry " + std::to_string(index + 1); };
  if (!enter('{', depth)) fail(at, entryWhere() + ": must be an object");
  static const char* const names[4] = {"nr", "name", "flags", "aux"};
  Scalar f[4];
  LayerEntry r{0, 0, -1, {}};
  size_t nameLength = 0;
  fields(names, entryWhere, [&](size_t i) {
    if (i == 1 && p_ < e_ && *p_ == '"') {
      f[1].s = p_;
      f[1].kind = Scalar::String;
      readString(&r.name, 256, &nameLength);
      f[1].e = p_;
    } else {
      scalar(&f[i], depth + 1);
    }
  });
  if (f[0].kind == Scalar::None) fail(at, entryWhere() + ": missing field \"nr\"");
  if (f[1].kind == Scalar::None) fail(at, entryWhere() + ": missing field \"name\"");
  r.nr = (int32_t)intOf(f[0], "nr", entryWhere, -32768, 32767);
  if (f[1].kind != Scalar::String) fail(at, entryWhere() + ": \"name\" must be a string");
  auto where = [&] { return "layer " + std::to_string(r.nr) + " " + quoteString(r.name); };
  if (nameLength > 255) fail(at, where() + ": the name is longer than 255 characters");
  if (r.name.find('\0') != std::string::npos) fail(at, where() + ": the name holds a NUL");
  if (f[2].kind != Scalar::None) r.flags = (uint32_t)intOf(f[2], "flags", where, 0, 65535);
  if (f[3].kind != Scalar::None) r.aux = (int32_t)intOf(f[3], "aux", where, -32768, 32767);
  rows->push_back(std::move(r));
}

void Reader::entities(int depth) {
  const char* at = p_;
  if (!enter('[', depth)) fail(at, "drawing: \"entities\" must be a list");
  if (entitiesInParts(depth)) {
    entitiesRead_ = true;
    return;
  }
  if (gone_) throw Stop{};
  p_ = at + 1;
  // A guess at the count from the text's size spares most regrowth.
  out_->entities.reserve(std::min<size_t>((size_t)(e_ - p_) / 160 + 16, JSON_MAX_ENTITIES));
  eachItem([&](size_t i) {
    if (i == JSON_MAX_ENTITIES)
      fail(p_, "entities[" + std::to_string(i) + "]: too many entities; this host reads at most " +
                   std::to_string(JSON_MAX_ENTITIES));
    entity(i, depth + 1);
  });
  entitiesRead_ = true;
}

// The entities from the one at the cursor on, up to the one that begins
// at `until` (ToNext), or to the list's close, the cursor after it
// (ToClose).  Fault, nothing said, for anything else: a fault, or a list
// that does not split at `until`.
Reader::Run Reader::entityRun(const char* until, int depth) {
  try {
    for (;;) {
      entity(0, depth);  // the index names only a fault, which this run does not report
      ws();
      if (p_ < e_ && *p_ == ']') {
        p_++;
        return Run::ToClose;
      }
      if (p_ >= e_ || *p_ != ',') return Run::Fault;
      p_++;
      ws();
      if (until && p_ >= until) return p_ == until ? Run::ToNext : Run::Fault;
    }
  } catch (const Stop&) {
    return Run::Fault;
  }
}

namespace {

// Where a part of an entity list may begin, at or after `from`: the '{'
// of "}, {" (blanks allowed around the comma), or null within `most`
// bytes.  Not always an entity's start (the three characters may be in a
// text): the part before says whether it is.
const char* partStart(const char* from, const char* end, size_t most) {
  const char* stop = from + std::min<size_t>(most, (size_t)(end - from));
  for (const char* q = from; q < stop; q++) {
    if (*q != '}') continue;
    const char* c = q + 1;
    while (c < end && (*c == ' ' || *c == '\n' || *c == '\r' || *c == '\t')) c++;
    if (c >= end || *c != ',') continue;
    c++;
    while (c < end && (*c == ' ' || *c == '\n' || *c == '\r' || *c == '\t')) c++;
    if (c < end && *c == '{') return c;
  }
  return nullptr;
}

}  // namespace

// A long entity list read in parts side by side, each part by a reader
// of its own into records of its own, taken over in order once all are
// read.  True with the entities and the cursor after the list; false,
// nothing read, when the list is short, or a part did not read to where
// the next begins, or a fault was met: the list is then read in one
// pass, which reports the first fault in the file.
bool Reader::entitiesInParts(int depth) {
  constexpr size_t MIN_PART = 1u << 20;
  const unsigned threads = workerThreads();
  ws();
  const char* first = p_;
  if (threads < 2 || (size_t)(e_ - first) < 2 * MIN_PART || *first != '{') return false;
  // Four parts a thread, so that a thread that is behind does not hold
  // the others up; not smaller than MIN_PART, so that the records' last
  // blocks, each part's own, stay few.
  const size_t part = std::max(MIN_PART, (size_t)(e_ - first) / (threads * 4));
  std::vector<const char*> starts{first};
  for (const char* nominal = first + part; nominal < e_; nominal += part) {
    if (nominal <= starts.back()) continue;
    if (const char* s = partStart(nominal, e_, 64 * 1024)) starts.push_back(s);
  }
  if (starts.size() < 2) return false;
  struct Piece {
    DrawingData data;
    const char* end = nullptr;
    Run run = Run::Fault;
  };
  std::vector<Piece> parts(starts.size());
  std::atomic<bool> gaveBack{false};
  runParts(parts.size(), threads, [&](size_t k) {
    Reader r(text_, &parts[k].data);
    r.checkIds_ = false;
    r.p_ = starts[k];
    const char* until = k + 1 < starts.size() ? starts[k + 1] : nullptr;
    r.out_->entities.reserve((size_t)((until ? until : e_) - starts[k]) / 160 + 16);
    parts[k].run = r.entityRun(until, depth + 1);
    parts[k].end = r.p_;
    if (parts[k].run != Run::Fault && giveBack_) {
      givePagesBack(starts[k] + 1, parts[k].run == Run::ToNext ? until : r.p_ - 1);
      gaveBack = true;
    }
  });
  gone_ = gaveBack;
  // The page a part starts in was read by the part before too, and kept;
  // with both read it goes as well (in a large page, a page kept would
  // hold the whole large page).
  if (giveBack_)
    for (size_t k = 1; k < parts.size(); ++k)
      if (parts[k - 1].run == Run::ToNext && parts[k].run != Run::Fault) {
        const char* at = starts[k] - ((uintptr_t)starts[k] & (pageBytes() - 1));
        givePagesBack(at, at + pageBytes());
      }
  auto fallBack = [&] {
    ids_ = IdSet();
    return false;
  };
  // The parts up to the one that reads to the list's close; any after it
  // began after the list.
  size_t count = 0, used = 0;
  while (used < parts.size() && parts[used].run == Run::ToNext) count += parts[used++].data.entities.size();
  if (used == parts.size() || parts[used].run != Run::ToClose) return fallBack();
  count += parts[used++].data.entities.size();
  parts.resize(used);
  if (count > JSON_MAX_ENTITIES) return fallBack();
  for (const Piece& pt : parts)
    for (const EntityRow& row : pt.data.entities)
      if (!ids_.insert((uint32_t)row.id)) return fallBack();
  std::vector<EntityRow>& all = out_->entities;
  all.reserve(all.size() + count);
  adviseLargePages(all.data() + all.size(), all.data() + all.size() + count);
  for (Piece& pt : parts) {
    all.insert(all.end(), pt.data.entities.begin(), pt.data.entities.end());
    out_->records.take(std::move(pt.data.records));
  }
  p_ = parts.back().end;
  return true;
}

// One point [x, y] at the cursor: true with the point, or false with
// the message about it (`list` and `index` name it), the value stepped
// over.
bool Reader::point(int depth, double* x, double* y, const char* list, size_t index, std::string* err) {
  const char* at = p_;
  if (p_ < e_ && *p_ == '[') {
    p_++;
    ws();
    if (p_ < e_ && (*p_ == '-' || isDigit(*p_))) {
      *x = coordinate();
      ws();
      if (p_ < e_ && *p_ == ',') {
        p_++;
        ws();
        if (p_ < e_ && (*p_ == '-' || isDigit(*p_))) {
          *y = coordinate();
          ws();
          if (p_ < e_ && *p_ == ']') {
            p_++;
            return true;
          }
        }
      }
    }
  }
  // Something else: step over it and say what is wrong.
  p_ = at;
  if (!valueStart()) unexpectedValue();
  skipValue(depth);
  const char* end = p_;
  std::vector<std::pair<const char*, const char*>> items;
  if (*at == '[') {
    p_ = at + 1;
    eachItem([&](size_t) {
      const char* s = p_;
      skipValue(depth + 1);
      items.emplace_back(s, p_);
    });
    p_ = end;
  }
  std::string what = list;
  if (index != (size_t)-1) what += "[" + std::to_string(index) + "]";
  if (*at != '[' || items.size() != 2) {
    *err = what + " must be a point [x, y], not " + quote(at, end);
  } else {
    int k = (*items[0].first == '-' || isDigit(*items[0].first)) ? 1 : 0;
    *err = what + (k ? " y" : " x") + " must be a number, not " + quote(items[k].first, items[k].second);
  }
  return false;
}

// A list of points at the cursor, appended to the entity's points (`n`
// of them); the first fault goes to `err` and the rest of the list is
// stepped over.
void Reader::pointList(int depth, const char* list, std::string* err, uint32_t* n) {
  const char* at = p_;
  Ent& en = ent_;
  *n = 0;
  if (!enter('[', depth)) {
    *err = std::string(list) + " must be a list of points, not " + quote(at, p_);
    return;
  }
  eachItem([&](size_t i) {
    double x = 0, y = 0;
    if (!point(depth + 1, &x, &y, list, i, err)) {
      p_ = at;
      skipValue(depth);
      return false;
    }
    if (*n >= 65535) {
      en.tooManyPoints = true;
    } else if (en.points >= JSON_MAX_POINTS) {
      en.tooManyInAll = true;
    } else {
      en.xy.push_back(x);
      en.xy.push_back(y);
      ++*n;
      en.points++;
    }
    return true;
  });
}

// One field of the entity being read, its value at the cursor (`depth`
// its level): kept as it stands, or its fault kept, for the checks once
// the entity's id and type are known.
void Reader::entityField(std::string_view k, int depth) {
  Ent& en = ent_;
  Key id = entityKey(k);
  if (id == K_UNKNOWN) {
    // Always refused, once the id and the type are known.
    for (auto& u : en.unknown)
      if (u == k && !en.dupAt) {
        en.dupAt = p_;
        en.dupKey = u;
      }
    en.unknown.emplace_back(k);
    en.order.emplace_back(K_UNKNOWN, p_);
    skipValue(depth);
    return;
  }
  if ((en.seen & bit(id)) && !en.dupAt) {
    en.dupAt = p_;
    en.dupKey = kEntityKeys[id];
  }
  en.seen |= bit(id);
  en.order.emplace_back(id, p_);
  switch (id) {
    case K_POINTS: {
      en.loops.clear();
      en.xy.clear();
      en.points = 0;
      uint32_t n = 0;
      pointList(depth, "\"points\"", &en.pointsErr, &n);
      if (n) en.loops.push_back(n);
      break;
    }
    case K_LOOPS: {
      const char* la = p_;
      en.loops.clear();
      en.xy.clear();
      en.points = 0;
      if (!enter('[', depth)) {
        en.pointsErr = "\"loops\" must be a list of point lists";
        break;
      }
      eachItem([&](size_t k) {
        uint32_t n = 0;
        std::string name = "\"loops\"[" + std::to_string(k) + "]";
        pointList(depth + 1, name.c_str(), &en.pointsErr, &n);
        if (!en.pointsErr.empty()) {
          p_ = la;
          skipValue(depth);
          return false;
        }
        if (en.loops.size() < 65535) en.loops.push_back(n);
        else en.tooManyLoops = true;
        return true;
      });
      break;
    }
    case K_AT:
      point(depth, &en.at[0], &en.at[1], "\"at\"", (size_t)-1, &en.atErr);
      break;
    case K_TEXT:
      if (p_ < e_ && *p_ == '"') {
        en.f[K_TEXT].s = p_;
        en.f[K_TEXT].kind = Scalar::String;
        readString(&en.text, 65536, &en.textLength);
        en.f[K_TEXT].e = p_;
      } else {
        scalar(&en.f[K_TEXT], depth);
      }
      break;
    default:
      scalar(&en.f[id], depth);
      break;
  }
}

void Reader::entity(size_t index, int depth) {
  const char* at = p_;
  auto indexWhere = [&] { return "entities[" + std::to_string(index) + "]"; };
  if (!enter('{', depth)) fail(at, indexWhere() + ": an entity must be an object");
  Ent& en = ent_;
  for (auto& f : en.f) f.kind = Scalar::None;
  en.seen = 0;
  en.order.clear();
  en.unknown.clear();
  en.dupAt = nullptr;
  en.xy.clear();
  en.loops.clear();
  en.points = 0;
  en.tooManyPoints = en.tooManyLoops = en.tooManyInAll = false;
  en.pointsErr.clear();
  en.atErr.clear();
  en.at[0] = en.at[1] = 0;
  en.text.clear();
  en.textLength = 0;
  eachMember([&](std::string_view k) { entityField(k, depth + 1); });

  // The checks, in their order.
  Scalar* f = en.f;
  if (f[K_ID].kind == Scalar::None) fail(at, indexWhere() + ": missing field \"id\"");
  int32_t id = (int32_t)intOf(f[K_ID], "id", indexWhere, 1, 0x7FFFFFFF);
  auto where = [&] { return "entity " + std::to_string(id); };
  if (checkIds_ && !ids_.insert((uint32_t)id)) fail(at, where() + ": the id is used twice");
  if (f[K_TYPE].kind == Scalar::None) fail(at, where() + ": missing field \"type\"");
  uint32_t type;
  const TypeInfo* row = nullptr;
  if (f[K_TYPE].kind == Scalar::String) {
    std::string name;
    size_t total = 0;
    const char *msg = nullptr, *last = nullptr;
    lexString(f[K_TYPE].s, &name, 16, &total, &msg, &last);
    if (total == name.size()) row = typeByName(name);
    if (!row) fail(at, where() + ": unknown type " + quote(f[K_TYPE]));
    type = row->code;
  } else {
    type = (uint32_t)intOf(f[K_TYPE], "type", where, 0, 255);
    row = typeByCode(type);
  }
  bool text = type == HT_TEXT;
  uint32_t allowed = BASE_KEYS | (text ? bit(K_FONT) | bit(K_STRETCH) : 0) | geometryFields(type) << K_POINTS;
  for (auto& [k, vat] : en.order) {
    if (k != K_UNKNOWN && (allowed & bit((Key)k))) continue;
    if (!text && (k == K_FONT || k == K_STRETCH))
      fail(vat, where() + ": \"" + kEntityKeys[k] + "\" is a field of texts only");
    // Every unknown key is refused: the first of them is unknown[0].
    std::string name = k == K_UNKNOWN ? en.unknown[0] : std::string(kEntityKeys[k]);
    fail(vat, where() + ": unknown field " + quoteString(name) + " for a " +
                  (row ? std::string(row->name) : std::to_string(type)));
  }
  if (en.dupAt) fail(en.dupAt, where() + ": the field " + quoteString(en.dupKey) + " is given twice");
  for (Key k : {K_COLOR, K_LAYER, K_LSTYLE, K_FSTYLE, K_LWIDTH})
    if (f[k].kind == Scalar::None) fail(at, where() + ": missing field \"" + kEntityKeys[k] + "\"");
  uint32_t color = (uint32_t)intOf(f[K_COLOR], "color", where, 0, 255);
  int32_t layer = (int32_t)intOf(f[K_LAYER], "layer", where, -32768, 32767);
  int32_t lstyle = (int32_t)intOf(f[K_LSTYLE], "lstyle", where, -32768, 32767);
  int32_t fstyle = (int32_t)intOf(f[K_FSTYLE], "fstyle", where, -32768, 32767);
  float lwidth = floatOf(f[K_LWIDTH], "lwidth", where);
  uint32_t font = 0;
  float stretch = 1;
  if (text) {
    if (f[K_FONT].kind == Scalar::None) fail(at, where() + ": missing field \"font\"");
    if (f[K_STRETCH].kind == Scalar::None) fail(at, where() + ": missing field \"stretch\"");
    font = (uint32_t)intOf(f[K_FONT], "font", where, 0, 65535);
    stretch = floatOf(f[K_STRETCH], "stretch", where);
  }
  if (!en.pointsErr.empty()) fail(at, where() + ": " + en.pointsErr);
  if (en.tooManyPoints) fail(at, where() + ": too many points");
  if (en.tooManyLoops) fail(at, where() + ": too many loops");
  if (en.tooManyInAll)
    fail(at, where() + ": too many points; this host reads at most " + std::to_string(JSON_MAX_POINTS) +
                 " points of one entity");
  if (!en.atErr.empty()) fail(at, where() + ": " + en.atErr);
  double geo[4] = {0, 0, 0, 0};
  const Key geoKeys[4] = {K_RADIUS, K_START, K_END, K_HEIGHT};
  for (int g = 0; g < 4; g++) {
    const Scalar& v = f[geoKeys[g]];
    if (v.kind == Scalar::None) continue;
    if (!v.number()) fail(at, where() + ": \"" + kEntityKeys[geoKeys[g]] + "\" must be a number, not " + quote(v));
    geo[g] = v.d;
  }
  if (f[K_TEXT].kind != Scalar::None) {
    if (f[K_TEXT].kind != Scalar::String) fail(at, where() + ": \"text\" must be a string");
    if (en.textLength > 65535) fail(at, where() + ": the text is too long");
    size_t nul = en.text.find('\0');
    if (nul != std::string::npos) {
      size_t from = nul > 12 ? nul - 12 : 0;
      fail(at, where() + ": the text holds a NUL (at byte " + std::to_string(nul) + "): " + (from ? "..." : "") +
                   quoteString(en.text.substr(from, 24)) + (from + 24 < en.text.size() ? "..." : ""));
    }
  }

  // The record.
  size_t geom = text ? TXT_HDR_SIZE : ENT_HDR_SIZE;
  size_t size = geom + 6 * 8 + 2 + en.loops.size() * 2 + en.xy.size() * 8 + 2 + en.text.size() + 1;
  uint8_t* r = out_->addEntity(id, size);
  put4(r, (uint32_t)size);
  r[ENT_ETYPE] = (uint8_t)type;
  r[ENT_COLOR] = (uint8_t)color;
  put4(r + 8, (uint32_t)id);
  put2(r + ENT_LAYER, layer);
  put2(r + ENT_LSTYLE, lstyle);
  put2(r + ENT_FSTYLE, fstyle);
  std::memcpy(r + ENT_LWIDTH, &lwidth, 4);
  put4(r + 24, (uint32_t)geom);
  if (text) {
    put2(r + TXT_FONT, (int32_t)font);
    std::memcpy(r + TXT_STRETCH, &stretch, 4);
  }
  uint8_t* q = r + geom;
  const double six[6] = {en.at[0], en.at[1], geo[0], geo[1], geo[2], geo[3]};
  std::memcpy(q, six, 48);
  q += 48;
  put2(q, (int32_t)en.loops.size());
  q += 2;
  const double* xy = en.xy.data();
  for (uint32_t n : en.loops) {
    put2(q, (int32_t)n);
    q += 2;
    std::memcpy(q, xy, (size_t)n * 16);
    q += (size_t)n * 16;
    xy += (size_t)n * 2;
  }
  put2(q, (int32_t)en.text.size());
  q += 2;
  if (!en.text.empty()) std::memcpy(q, en.text.data(), en.text.size());
}

void Reader::checkSelected(const char* at, const Scalar& v) {
  if (v.kind != Scalar::Unsigned && v.kind != Scalar::Integer)
    fail(at, "selection: must be a list of entity ids, not " + quote(v));
  int64_t id = v.kind == Scalar::Unsigned ? (int64_t)v.u : v.i;
  if (id < 1 || id > 0x7FFFFFFF || !ids_.contains((uint32_t)id)) fail(at, "selection: no entity has the id " + quote(v));
  if (!selected_.insert((uint32_t)id)) fail(at, "selection: entity " + quote(v) + " is named twice");
  out_->selection.push_back((int32_t)id);
}

void Reader::selection(int depth) {
  const char* at = p_;
  if (!enter('[', depth)) fail(at, "selection: must be a list of entity ids");
  eachItem([&](size_t) {
    const char* s = p_;
    Scalar v;
    scalar(&v, depth + 1);
    if (entitiesRead_) checkSelected(s, v);
    else if (!v.number() || v.kind == Scalar::Float) fail(s, "selection: must be a list of entity ids, not " + quote(v));
    else laterSelection_.emplace_back(s, v);
  });
}

void Reader::vars(int depth) {
  const char* at = p_;
  if (!enter('{', depth)) fail(at, "vars: must be an object of names and texts");
  eachMember([&](std::string_view k) {
    std::string name(k);
    const char* s = p_;
    if (p_ >= e_ || *p_ != '"') {
      Scalar v;
      scalar(&v, depth + 1);
      fail(s, "vars: the value of " + quoteString(name) + " must be a string");
    }
    std::string value;
    readString(&value);
    if (name.find('\0') != std::string::npos) fail(s, "vars: the name " + quoteString(name) + " holds a NUL");
    if (value.find('\0') != std::string::npos)
      fail(s, "vars: the value of " + quoteString(name) + " holds a NUL: " + quoteString(value));
    auto [it, fresh] = out_->vars.emplace(name, std::move(value));
    if (!fresh) fail(s, "vars: the name " + quoteString(name) + " is given twice");
  });
}

}  // namespace

namespace {

bool readDrawing(std::string_view text, DrawingData* out, ErrorAt* err, bool giveBack, bool* readAgain) {
  DrawingData d;
  Reader r(text, &d);
  if (giveBack) r.giveBack();
  try {
    r.document();
    *out = std::move(d);
    return true;
  } catch (const Stop&) {
    if (r.textGone()) {
      *readAgain = true;
      return false;
    }
    size_t at = r.errorAt();
    std::string msg = r.message();
    d = DrawingData();
    // A syntax error anywhere wins, in the words of a reader that walks
    // the whole text as plain JSON.
    Reader again(text, &d);
    if (!again.syntaxOnly()) {
      at = again.errorAt();
      msg = again.message();
    } else {
      // Then the schema's faults in the former reader's order.
      DrawingData d2;
      Reader ordered(text, &d2);
      ordered.takeMembers(again);
      if (!ordered.inOrder()) {
        at = ordered.errorAt();
        msg = ordered.message();
      }
    }
    size_t line = 1 + (size_t)std::count(text.begin(), text.begin() + (ptrdiff_t)std::min(at, text.size()), '\n');
    *err = {"", (int)line, msg};
    return false;
  }
}

}  // namespace

bool readJsonDrawing(std::string_view text, DrawingData* out, ErrorAt* err) {
  bool readAgain = false;
  return readDrawing(text, out, err, false, &readAgain);
}

bool readJsonDrawingGivingBack(std::string& text, DrawingData* out, ErrorAt* err, bool* readAgain) {
  *readAgain = false;
  return readDrawing(text, out, err, true, readAgain);
}

bool readJsonDrawing(std::string_view text, DrawingData* out, std::string* err) {
  ErrorAt e;
  if (readJsonDrawing(text, out, &e)) return true;
  *err = errorText(e);
  return false;
}

}  // namespace xphost
