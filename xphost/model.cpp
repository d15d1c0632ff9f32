// The drawing model: records, display list, header, layer block,
// selection, macro variables, undo points and what changed.
#include "xphost/model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "xphost/check_guard.h"

namespace xphost {

// Starting from empty() gives block_ a place at once; the methods below read it without a null
// check.
Drawing::Drawing(DrawingOptions options) : opt_(options) { assign(empty()); }

Drawing::~Drawing() = default;

DrawingData Drawing::empty() {
  DrawingData d;
  d.header = buildHeader(0, 1, 1.0f);
  d.block = buildBlock(256, {{0, 0, -1, "MERGE"}, {1, 0, -1, "STANDARD"}});
  return d;
}

// Replaces everything, macro variables included. The old records are not freed, only marked, so
// their addresses can still be looked up.
void Drawing::assign(DrawingData&& d) {
  clear();
  for (auto& [id, bytes] : d.entities) list_.push_back(newRec(id, std::move(bytes)));
  header_ = std::move(d.header);
  // Cuts or zero-fills the header to its fixed size, because later reads use fixed offsets without
  // checking the length.
  header_.resize(HOST_HEADER_SIZE, 0);
  // In guard mode guard bytes follow the header (undo points keep them).
  if (opt_.guardBuffers) header_.resize((size_t)HOST_HEADER_SIZE + (size_t)guard::GUARD_SIZE, guard::GUARD_BYTE);
  setBlock(d.block);
  sel_ = std::set<int32_t>(d.selection.begin(), d.selection.end());
  vars_ = std::move(d.vars);
  // Both change sets start over, so session changes count from this drawing.
  session_ = ChangeSet();
  last_ = ChangeSet();
}

// Only live records become Gone; those already replaced or erased keep that more exact state. The
// records stay in recs_ and byAddr_.
void Drawing::clear() {
  for (auto& r : recs_)
    if (r->state == RecState::Live) r->state = RecState::Gone;
  list_.clear();
  sel_.clear();
  undo_.clear();
}

// A record is known by the address of its bytes, so that vector must never be resized afterwards.
// Records are kept until the Drawing is destroyed, so no later record can get an address that an
// old pointer still holds.
Drawing::Rec* Drawing::newRec(int32_t id, std::vector<uint8_t> bytes) {
  auto r = std::make_unique<Rec>();
  r->id = id;
  r->bytes = std::move(bytes);
  Rec* p = r.get();
  byAddr_[p->bytes.data()] = p;
  recs_.push_back(std::move(r));
  return p;
}

// Only the exact start of a record matches; a pointer into its middle gives null.
Drawing::Rec* Drawing::recAt(const void* p) const {
  auto it = byAddr_.find(static_cast<const uint8_t*>(p));
  return it == byAddr_.end() ? nullptr : it->second;
}

// Searches the display list, which holds live records only, so replaced and erased versions of the
// id are never returned.
Drawing::Rec* Drawing::liveRec(int32_t id) const {
  for (Rec* r : list_)
    if (r->id == id) return r;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Reading.

std::span<const uint8_t> Drawing::blockBytes() const {
  // BlkSize sits inside the block, where anyone holding block() can write it, so it is limited to
  // the real capacity.
  uint32_t size = std::min(get4(block_ + LBLK_SIZE), blockCap_);
  return {block_, size};
}

bool Drawing::layerRows(int32_t* nextNr, std::vector<LayerRow>* rows) const {
  return readLayers(block_, blockCap_, nextNr, rows);
}

// Walking list_ gives drawing order, where sel_ is sorted by id. It also drops ids without a live
// record, which setSelection accepts unchecked.
std::vector<int32_t> Drawing::selection() const {
  std::vector<int32_t> ids;
  for (Rec* r : list_)
    if (sel_.count(r->id)) ids.push_back(r->id);
  return ids;
}

uint8_t* Drawing::entity(int32_t id) {
  Rec* r = liveRec(id);
  return r ? r->bytes.data() : nullptr;
}

size_t Drawing::entitySize(int32_t id) const {
  Rec* r = liveRec(id);
  return r ? r->bytes.size() : 0;
}

std::vector<int32_t> Drawing::entityIds() const {
  std::vector<int32_t> ids;
  for (Rec* r : list_) ids.push_back(r->id);
  return ids;
}

bool Drawing::find(const void* p, int32_t* id, RecState* state) const {
  Rec* r = recAt(p);
  if (!r) return false;
  *id = r->id;
  *state = r->state;
  return true;
}

// ---------------------------------------------------------------------------
// Writing records.

uint8_t* Drawing::clone(uint8_t* e) {
  // After cloning #7, the list holds the copy, while the old address still finds #7 as Replaced. A
  // second clone through the old address therefore returns null.
  Rec* r = recAt(e);
  if (!r || r->state != RecState::Live) return nullptr;
  Rec* c = newRec(r->id, r->bytes);
  c->drawn = r->drawn;
  // The copy takes over the same slot, so the drawing order does not change.
  for (Rec*& slot : list_)
    if (slot == r) slot = c;
  r->state = RecState::Replaced;
  return c->bytes.data();
}

bool Drawing::erase(uint8_t* e) {
  Rec* r = recAt(e);
  if (!r || r->state != RecState::Live) return false;
  for (size_t i = 0; i < list_.size(); i++)
    if (list_[i] == r) list_.erase(list_.begin() + (long)i);
  r->state = RecState::Erased;
  // The selection holds ids rather than records, so the id has to be removed separately.
  sel_.erase(r->id);
  return true;
}

bool Drawing::select(uint8_t* e) {
  Rec* r = recAt(e);
  if (!r || r->state != RecState::Live) return false;
  sel_.insert(r->id);
  return true;
}

void Drawing::clearSelection() { sel_.clear(); }

void Drawing::setSelection(const std::set<int32_t>& ids) { sel_ = ids; }

bool Drawing::setDrawn(uint8_t* e, bool drawn) {
  Rec* r = recAt(e);
  if (!r) return false;
  // Undrawing a replaced record sets only the old record's flag. Its clone copied the flag when it
  // was made and keeps its own, which is the one undrawn() sees.
  if (drawn ? r->state != RecState::Live : (r->state == RecState::Erased || r->state == RecState::Gone))
    return false;
  r->drawn = drawn;
  return true;
}

std::vector<int32_t> Drawing::undrawn() const {
  std::vector<int32_t> ids;
  for (Rec* r : list_)
    if (!r->drawn) ids.push_back(r->id);
  return ids;
}

// Nothing to record: endCommand compares whole snapshots, so writes through a handed-out address
// show up by themselves.
void Drawing::reached(uint8_t*) {}

// ---------------------------------------------------------------------------
// The layer block.

void Drawing::setBlock(const std::vector<uint8_t>& bytes) {
  // In guard mode the capacity is exactly the data size, so the first byte past the block is
  // already a guard byte. Otherwise the slack lets the block grow in place.
  uint32_t n = (uint32_t)bytes.size();
  moveBlock(bytes.data(), n, opt_.guardBuffers ? n : n + HOST_BLOCK_SLACK);
}

// A new place for the block, of cap bytes, holding the first `copy` bytes
// of `from`.  The old place keeps no valid data: writes through a stale
// address are not taken over, and in guard mode reads and writes fault.
void Drawing::moveBlock(const uint8_t* from, uint32_t copy, uint32_t cap) {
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
  // The copy must come before the old place is retired, because resizeBlock passes block_ itself
  // as `from`. The other way round would copy 0xDD bytes or fault. `copy` may not exceed `cap`.
  std::memcpy(mem, from, copy);
  if (block_) {
    // Plain old places stay allocated in blocks_, so a stale pointer reads the 0xDD filling
    // instead of freed memory.
    if (blockGuarded_) guard::retire(block_, blockCap_);
    else std::memset(block_, 0xDD, blockCap_);
  }
  block_ = mem;
  blockCap_ = cap;
  blockGuarded_ = opt_.guardBuffers;
}

// The current place is in these lists too, so it is ruled out first. Only start addresses match.
bool Drawing::isOldBlock(const void* p) const {
  if (p == block_) return false;
  for (auto& b : blocks_)
    if (p == b.get()) return true;
  for (uint8_t* b : guarded_)
    if (p == b) return true;
  return false;
}

void Drawing::resizeBlock(uint32_t size) {
  // With capacity 1000 and size 600, bytes 600 to 999 become zero while address and capacity stay.
  // Setting BlkSize is left to the caller.
  if (!opt_.moveBlockOnResize && size <= blockCap_) {
    // It fits where it is: bytes past the new size are cleared.
    std::memset(block_ + size, 0, blockCap_ - size);
    return;
  }
  // The smaller of the two sizes is copied: growing must not read past the old place, shrinking
  // must not write past the new one.
  moveBlock(block_, std::min(size, blockCap_), opt_.guardBuffers ? size : size + HOST_BLOCK_SLACK);
}

// Walks the entries from LBLK_ENTRIES by their EntrySize. The table is sound only if an EntrySize
// of 0 turns up within BlkSize; *err is set only on false.
bool Drawing::checkBlock(std::string* err) const {
  const uint8_t* b = block_;
  uint32_t size = get4(b + LBLK_SIZE);
  if (size > blockCap_) {
    *err = "BlkSize " + std::to_string(size) + " is larger than the block (" + std::to_string(blockCap_) + " bytes)";
    return false;
  }
  uint32_t pos = LBLK_ENTRIES;
  int n = 0;
  // Leaves room for the 4-byte EntrySize, and keeps size - pos below from wrapping.
  while (pos + 4 <= size) {
    uint32_t es = get4(b + pos);
    if (es == 0) return true;
    n++;
    // The minimum is an entry with an empty name, just its NUL. Comparing with size - pos avoids
    // overflow: at pos 100, an EntrySize of 0xFFFFFFFF would make pos + es wrap to 99 and pass.
    if (es < LENT_NAME + 1 || es > size - pos) {
      *err = "entry " + std::to_string(n) + " at offset " + std::to_string(pos) + " has EntrySize " +
             std::to_string(es) + ", which does not fit the block";
      return false;
    }
    // Without a NUL inside the entry, reading the name as a C string would run on into whatever
    // follows.
    if (!std::memchr(b + pos + LENT_NAME, 0, es - LENT_NAME)) {
      *err = "entry " + std::to_string(n) + " at offset " + std::to_string(pos) + ": its name has no NUL within the entry";
      return false;
    }
    pos += es;
  }
  *err = "no end marker within BlkSize " + std::to_string(size);
  return false;
}

// Makes the same walk as checkBlock but without reporting: the end marker or an entry that does
// not fit ends the search, and an entry whose name has no NUL is passed over.
int32_t Drawing::layerNr(const std::string& name) const {
  uint32_t size = get4(block_ + LBLK_SIZE);
  if (size > blockCap_) size = blockCap_;
  uint32_t pos = LBLK_ENTRIES;
  while (pos + 4 <= size) {
    uint32_t es = get4(block_ + pos);
    if (es < LENT_NAME + 1 || es > size - pos) break;
    const char* n = reinterpret_cast<const char*>(block_ + pos + LENT_NAME);
    // memchr has to come first, since the comparison reads up to the NUL.
    if (std::memchr(n, 0, es - LENT_NAME) && name == n) return get2s(block_ + pos + LENT_NR);
    pos += es;
  }
  return INT32_MIN;
}

// ---------------------------------------------------------------------------
// Undo points.

Drawing::Snapshot Drawing::snapshot() const {
  // Copies the live records, header, selection and the block up to its limited BlkSize. Drawn
  // flags and macro variables are not part of it, so undo does not bring them back.
  Snapshot s;
  for (Rec* r : list_) s.entities.emplace_back(r->id, r->bytes);
  s.header = header_;
  uint32_t size = get4(block_ + LBLK_SIZE);
  if (size > blockCap_) size = blockCap_;
  s.block.assign(block_, block_ + size);
  s.selection = sel_;
  return s;
}

// Every entity gets a new record, even an unchanged one, and the block gets a new place. Addresses
// obtained before are stale afterwards, and the old record addresses are reported as Gone.
void Drawing::restore(const Snapshot& s) {
  for (Rec* r : list_) r->state = RecState::Gone;
  list_.clear();
  for (auto& [id, bytes] : s.entities) list_.push_back(newRec(id, bytes));
  header_ = s.header;
  setBlock(s.block);
  sel_ = s.selection;
}

void Drawing::markUndo() { undo_.push_back(snapshot()); }

bool Drawing::undo() {
  if (undo_.empty()) return false;
  // Restore first, since it reads the snapshot that pop_back destroys.
  restore(undo_.back());
  undo_.pop_back();
  return true;
}

// ---------------------------------------------------------------------------
// What a command changed, for the transcript.

namespace {

// Lists the named fields that differ, such as "color 1 -> 3", and sums up a difference in any
// other byte as "host bytes".
std::string fieldsText(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<std::string> parts;
  auto cmp = [&](const char* name, size_t off, size_t width, auto show) {
    // A field that does not lie wholly inside both records is not compared; the length difference
    // itself shows as host bytes.
    if (a.size() < off + width || b.size() < off + width) return;
    if (std::memcmp(&a[off], &b[off], width) != 0) parts.push_back(std::string(name) + " " + show(a) + " -> " + show(b));
  };
  // Each helper returns a reader for one offset, so that cmp can print the field from both the old
  // and the new record.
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
  // The old record's type decides. For other types a change at these offsets counts as host bytes.
  bool text = a.size() > ENT_ETYPE && a[ENT_ETYPE] == ET_TEXT;
  if (text) {
    cmp("font", TXT_FONT, 2, u16(TXT_FONT));
    cmp("stretch", TXT_STRETCH, 4, f32(TXT_STRETCH));
  }
  // Everything else belongs to the host.
  bool other = a.size() != b.size();
  // Records of different length skip the loop, which keeps b[i] in range.
  for (size_t i = 0; !other && i < a.size(); i++) {
    // The 4 bytes from ENT_LAYER stand for layer and lstyle, the 6 from ENT_FSTYLE for fstyle and
    // lwidth; this relies on each pair being adjacent. A field newly given to cmp has to be added
    // here as well, or it is reported twice.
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

void Drawing::beginCommand() { before_ = snapshot(); }

// Needs a beginCommand before it, because the old header is read at fixed offsets. The snapshot is
// dropped afterwards to free its copies.
void Drawing::endCommand(std::vector<std::string>* lines) {
  describeChanges(before_, lines);
  before_ = Snapshot();
}

void Drawing::describeChanges(const Snapshot& before, std::vector<std::string>* lines) {
  auto say = [&](const std::string& l) { lines->push_back(l); };
  last_ = ChangeSet();
  Snapshot after = snapshot();
  // Entities are matched by id, so a change of drawing order alone gives no line. The maps point
  // into the two snapshots, which must outlive them.
  std::map<int, const std::vector<uint8_t>*> old, now;
  for (auto& [id, b] : before.entities) old[id] = &b;
  for (auto& [id, b] : after.entities) now[id] = &b;
  // Bytes are compared, not addresses: a record that was cloned but not altered is not reported.
  for (auto& [id, b] : after.entities) {
    auto it = old.find(id);
    if (it == old.end()) {
      say("added #" + std::to_string(id) + " (" + typeName(b[ENT_ETYPE]) + ")");
      last_.added.insert(id);
    } else if (*it->second != b) {
      say("changed #" + std::to_string(id) + ": " + fieldsText(*it->second, b));
      last_.changed.insert(id);
    }
  }
  for (auto& [id, b] : before.entities)
    if (!now.count(id)) {
      say("erased #" + std::to_string(id) + " (" + typeName(b[ENT_ETYPE]) + ")");
      last_.erased.insert(id);
    }

  int32_t n0 = 0, n1 = 0;
  std::vector<LayerRow> r0, r1;
  readLayers(before.block.data(), (uint32_t)before.block.size(), &n0, &r0);
  readLayers(after.block.data(), (uint32_t)after.block.size(), &n1, &r1);
  auto show = [](const LayerRow& r) {
    std::string s = std::to_string(r.nr) + " " + quoted(r.name);
    if (r.flags) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " flags 0x%x", r.flags);
      s += buf;
    }
    return s;
  };
  size_t nlines = lines->size();
  // Rows are matched by position, not by number. If 0 MERGE is removed from MERGE, STANDARD and a
  // third layer, the transcript shows two changed rows and the third layer as removed.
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
  // The size gets its own line only when neither the row count nor next_nr changed.
  if (before.block.size() != after.block.size() && r0.size() == r1.size() && n0 == n1)
    say("layer block size " + std::to_string(before.block.size()) + " -> " + std::to_string(after.block.size()));
  // Any differing byte sets the flag, even one that no line above describes.
  last_.layers = lines->size() != nlines || before.block != after.block;

  nlines = lines->size();
  const auto &h0 = before.header, &h1 = after.header;
  if (get2s(&h0[HDR_CURCOLOR]) != get2s(&h1[HDR_CURCOLOR]))
    say("header cur_color " + std::to_string(get2s(&h0[HDR_CURCOLOR])) + " -> " +
        std::to_string(get2s(&h1[HDR_CURCOLOR])));
  if (get2s(&h0[HDR_CURLAYER]) != get2s(&h1[HDR_CURLAYER]))
    say("header cur_layer " + std::to_string(get2s(&h0[HDR_CURLAYER])) + " -> " +
        std::to_string(get2s(&h1[HDR_CURLAYER])));
  if (get4(&h0[HDR_INCHPERUNIT]) != get4(&h1[HDR_INCHPERUNIT]))
    say("header inch_per_unit " + floatText(get4f(&h0[HDR_INCHPERUNIT])) + " -> " +
        floatText(get4f(&h1[HDR_INCHPERUNIT])));
  // Reports at most one line, however many bytes differ. In guard mode the vectors include the
  // guard bytes, so a write past the header's end shows here too.
  for (size_t i = 0; i < h0.size(); i++) {
    bool named = (i >= HDR_CURCOLOR && i < HDR_CURLAYER + 2) || (i >= HDR_INCHPERUNIT && i < HDR_INCHPERUNIT + 4);
    if (!named && h0[i] != h1[i]) {
      say("header host bytes changed");
      break;
    }
  }
  last_.header = lines->size() != nlines;
  // The comparison uses the sorted sets, while the line lists live ids in drawing order.
  std::vector<int> s0(before.selection.begin(), before.selection.end());
  std::vector<int> s1(after.selection.begin(), after.selection.end());
  if (s0 != s1) {
    std::string s;
    for (int id : selection()) s += " #" + std::to_string(id);
    say("selection:" + (s.empty() ? std::string(" none") : s));
    last_.selection = true;
  }

  // Since the drawing was assigned: an id added and then erased is in
  // neither set.
  for (int32_t id : last_.added) {
    // An id erased by an earlier command and now back, for instance through undo, counts as
    // changed and not as added.
    if (session_.erased.erase(id)) session_.changed.insert(id);
    else session_.added.insert(id);
  }
  for (int32_t id : last_.erased) {
    if (session_.added.erase(id) == 0) session_.erased.insert(id);
    session_.changed.erase(id);
  }
  // An id added in this session stays in added only, however often it changes later.
  for (int32_t id : last_.changed)
    if (!session_.added.count(id)) session_.changed.insert(id);
  // These flags only accumulate: changing a value back does not clear them.
  session_.header |= last_.header;
  session_.layers |= last_.layers;
  session_.selection |= last_.selection;
}

}  // namespace xphost
