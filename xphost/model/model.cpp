// The drawing model: records, display list, header, layer block,
// selection, macro variables, undo points and what changed.
//
// What a command changed is found at its end by comparing only what it
// could have written: the records the writing operations touched (copies,
// erased records, picks, the records of a selection scan), every live
// record after a scan of the whole list (a visitor may write in place),
// the header and the layer block.  Each record keeps a hash of its bytes
// past the first ones as they were when the command began (made when the
// drawing is taken over, on the reader's threads), and a record handed
// out (by id, by a pick, to a scan's visitor) its length and first bytes
// too, copied when it is first handed out, so a record compares at the
// cost of one pass over its bytes and the report can name the old values;
// one never handed out is as it began.  When many records are compared
// (after a scan of the whole list), they are compared in parts side by
// side first and reported in order after.  The copy is kept for as long as
// the record lives, since whoever holds its address may write it at any
// time; of a record of its own length with the usual first bytes (length,
// id, geometry offset and zeros around the fields) only the fields are
// copied.  An undo point keeps the state, when it was set, of each id
// changed since (the first change wins), the header, the block (shared
// with the point before when equal) and the selection once it changes.
#include "xphost/model/model.h"

#include <cstdio>
#include <cstring>

#include "xphost/base/check_guard.h"
#include "xphost/base/pages.h"
#include "xphost/base/workers.h"

namespace xphost {

namespace {

// Bytes an undo point counts for each record it keeps, beyond the bytes.
constexpr size_t kSavedOverhead = 48;

std::string sizeText(size_t bytes) {
  if (bytes % (size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string((bytes + 1023) >> 10) + " KiB";
}

}  // namespace

Drawing::Drawing(DrawingOptions options) : opt_(options) { assign(empty()); }

Drawing::~Drawing() { clear(); }

DrawingData Drawing::empty() {
  DrawingData d;
  d.header = buildHeader(0, 1, 1.0f);
  d.block = buildBlock(256, {{0, 0, -1, "MERGE"}, {1, 0, -1, "STANDARD"}});
  return d;
}

void Drawing::assign(DrawingData&& d) {
  clear();
  const size_t n = d.entities.size();
  arena_ = std::move(d.records);
  // The records' bookkeeping is made side by side, whole blocks of the
  // pool a part: the hash of each record past its first bytes is the one
  // pass over the records' bytes after the reader wrote them, and the
  // pool's memory is touched for the first time there.
  const size_t blocks = (n + POOL_BLOCK - 1) / POOL_BLOCK;
  pool_.resize(blocks);
  reserveInLargePages(list_, n);
  reserveInLargePages(listRec_, n);
  list_.resize(n);
  listRec_.resize(n);
  const size_t perPart = 16;  // blocks
  const size_t parts = (blocks + perPart - 1) / perPart;
  std::vector<std::pair<int32_t, int32_t>> idRange(parts, {INT32_MAX, INT32_MIN});  // of each part
  runParts(parts, [&](size_t p) {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (size_t b = p * perPart; b < std::min(blocks, (p + 1) * perPart); b++) {
      // Whole blocks, and the last one as large as what is left.
      pool_[b].reset(new Rec[std::min(POOL_BLOCK, n - b * POOL_BLOCK)]);
      for (size_t i = b * POOL_BLOCK; i < std::min(n, (b + 1) * POOL_BLOCK); i++) {
        const EntityRow& e = d.entities[i];
        Rec* r = &pool_[b][i - b * POOL_BLOCK];
        r->id = e.id;
        r->bytes = e.bytes;
        r->key = uint32_t(i);
        r->pos = uint32_t(i);
        r->hash = tailHash(r->bytes);
        list_[i] = r->bytes.data();
        listRec_[i] = r;
        lo = std::min(lo, e.id);
        hi = std::max(hi, e.id);
      }
    }
    idRange[p] = {lo, hi};
  });
  if (blocks) poolUsed_ = poolSize_ = n - (blocks - 1) * POOL_BLOCK;
  snapless_ = n;
  nextKey_ = uint32_t(n);
  // The rows have been taken over: they go before the tables are made.
  d.entities.clear();
  d.entities.shrink_to_fit();
  // The tables are filled side by side (the addresses and the ids are
  // distinct).
  recs_.insertAllNew(listRec_);
  int32_t minId = 1, maxId = 0;
  for (const auto& [lo, hi] : idRange) {
    minId = std::min(minId, lo);
    maxId = std::max(maxId, hi);
  }
  byId_.setAll(listRec_, minId, maxId);
  header_ = std::move(d.header);
  header_.resize(HOST_HEADER_SIZE, 0);
  // In guard mode guard bytes follow the header (undo points keep them).
  if (opt_.guardBuffers) header_.resize((size_t)HOST_HEADER_SIZE + (size_t)guard::GUARD_SIZE, guard::GUARD_BYTE);
  headerBase_.assign(header_.begin(), header_.begin() + HOST_HEADER_SIZE);
  setBlock(d.block);
  auto blk = blockBytes();
  blockBase_.assign(blk.begin(), blk.end());
  sel_ = std::set<int32_t>(d.selection.begin(), d.selection.end());
  vars_ = std::move(d.vars);
  session_ = ChangeSet();
  last_ = ChangeSet();
}

void Drawing::clear() {
  // Only when some record has a heap block of its own: the walk reads
  // every record's bookkeeping, in no order.
  if (owned_)
    recs_.forEach([](Rec* r) {
      if (r->owned) delete[] r->bytes.data();
    });
  owned_ = 0;
  recs_.clear();
  byId_.clear();
  pool_.clear();
  poolUsed_ = poolSize_ = 0;
  freeRecs_.clear();
  plainSnaps_.clear();
  fullSnaps_.clear();
  snapless_ = 0;
  arena_ = RecordArena();
  list_.clear();
  listRec_.clear();
  holes_ = 0;
  nextKey_ = 0;
  bornInScan_.clear();
  visiting_ = nullptr;
  undrawn_.clear();
  touched_.clear();
  reachedAll_ = false;
  selDirty_ = false;
  selBase_.clear();
  sel_.clear();
  undo_.clear();
  undoBytes_ = 0;
  notes_.clear();
  handles_ = nullptr;
}

Drawing::Rec* Drawing::newRec(int32_t id, std::span<uint8_t> inArena) {
  Rec* r;
  if (!freeRecs_.empty()) {
    r = freeRecs_.back();
    freeRecs_.pop_back();
  } else {
    if (poolUsed_ == poolSize_) {
      poolSize_ = std::min(POOL_BLOCK, size_t(16) << std::min(pool_.size(), size_t(8)));
      pool_.emplace_back(new Rec[poolSize_]);
      poolUsed_ = 0;
    }
    r = &pool_.back()[poolUsed_++];
  }
  r->id = id;
  r->bytes = inArena;
  snapless_++;
  recs_.insertNew(r);
  return r;
}

Drawing::Rec* Drawing::newRec(int32_t id, std::span<const uint8_t> copyOf) {
  // At least one byte: an address of its own.
  uint8_t* b = new uint8_t[std::max<size_t>(1, copyOf.size())];
  if (!copyOf.empty()) std::memcpy(b, copyOf.data(), copyOf.size());
  Rec* r = newRec(id, std::span<uint8_t>(b, copyOf.size()));
  r->owned = 1;
  owned_++;
  return r;
}

void Drawing::freeRec(Rec* r) {
  if (r == visiting_) visiting_ = nullptr;
  recs_.erase(r->bytes.data());
  dropSnap(r);
  snapless_--;
  if (r->owned) {
    delete[] r->bytes.data();
    owned_--;
  }
  *r = Rec();
  freeRecs_.push_back(r);
}

Drawing::Rec* Drawing::liveRec(int32_t id) const { return byId_.find(id); }

void Drawing::IdTable::setAll(std::span<Rec* const> recs, int32_t minId, int32_t maxId) {
  clear();
  const size_t n = recs.size();
  // Dense: the array is at most about twice the ids.  Ids below 0 (not
  // those of a loaded drawing) take the hash table.
  dense_ = minId >= 0 && size_t(maxId) <= 2 * n + 1024;
  if (!dense_) {
    map_.setAllNew(n, [&](size_t i) { return FlatMapSlot<int32_t, Rec*>{recs[i]->id, recs[i]}; });
    count_ = map_.size();
    return;
  }
  // The array is made without values and set in parts side by side: to
  // null, then each record at its id.
  array_.resize(size_t(maxId) + 1);
  adviseLargePages(array_.data(), array_.data() + array_.size());
  const size_t per = 16384;
  runParts((array_.size() + per - 1) / per, [&](size_t p) {
    std::fill(array_.begin() + p * per, array_.begin() + std::min(array_.size(), (p + 1) * per), nullptr);
  });
  runParts((n + per - 1) / per, [&](size_t p) {
    for (size_t i = p * per; i < std::min(n, (p + 1) * per); i++) array_[size_t(recs[i]->id)] = recs[i];
  });
  count_ = n;
}

void Drawing::IdTable::set(int32_t id, Rec* r) {
  if (dense_ && id >= 0 && size_t(id) >= array_.size() && size_t(id) <= 2 * count_ + 1024)
    array_.resize(size_t(id) + 1, nullptr);
  if (dense_ && (id < 0 || size_t(id) >= array_.size())) {
    // An id far out of the array's range: the table becomes a hash table.
    map_.reserve(count_ + 1);
    for (size_t i = 0; i < array_.size(); i++)
      if (array_[i]) map_.set(int32_t(i), array_[i]);
    array_ = decltype(array_)();
    dense_ = false;
  }
  if (dense_) {
    count_ += array_[size_t(id)] == nullptr;
    array_[size_t(id)] = r;
  } else {
    map_.set(id, r);
    count_ = map_.size();
  }
}

void Drawing::IdTable::erase(int32_t id) {
  if (!dense_) {
    map_.erase(id);
    count_ = map_.size();
  } else if (id >= 0 && size_t(id) < array_.size() && array_[size_t(id)]) {
    array_[size_t(id)] = nullptr;
    count_--;
  }
}

void Drawing::IdTable::clear() {
  dense_ = true;
  count_ = 0;
  array_ = decltype(array_)();
  map_.clear();
}

uint64_t Drawing::tailHash(std::span<const uint8_t> b) {
  // Four independent lanes of 32-bit words, then the length.
  uint32_t h[4] = {0x9E3779B9u, 0x85EBCA6Bu, 0xC2B2AE35u, 0x27D4EB2Fu};
  size_t i = BASE_HEAD, n = b.size();
  const uint8_t* p = b.data();
  for (; i + 16 <= n; i += 16) {
    for (int k = 0; k < 4; k++) {
      uint32_t w;
      std::memcpy(&w, p + i + 4 * k, 4);
      h[k] = ((h[k] ^ w) * 0x01000193u) + (h[k] >> 15);
    }
  }
  for (; i < n; i++) h[i & 3] = (h[i & 3] ^ p[i]) * 0x01000193u;
  uint64_t a = ((uint64_t)(h[0] ^ (h[2] * 0x85EBCA6Bu)) << 32) | (h[1] ^ (h[3] * 0xC2B2AE35u));
  return a ^ n;
}

template <class T>
uint32_t Drawing::Store<T>::take() {
  if (!free_.empty()) {
    uint32_t i = free_.back();
    free_.pop_back();
    return i;
  }
  if (used_ == NO_SNAP) {
    std::fprintf(stderr, "xphost: more than %u records handed out\n", unsigned(NO_SNAP));
    std::abort();
  }
  if (used_ % BLOCK == 0) blocks_.emplace_back(new T[BLOCK]);
  return used_++;
}

uint32_t Drawing::PlainPool::hashOf(const PlainSnap& s) {
  uint64_t a, b;
  uint16_t c;
  static_assert(sizeof s.fields == 18);
  std::memcpy(&a, s.fields, 8);
  std::memcpy(&b, s.fields + 8, 8);
  std::memcpy(&c, s.fields + 16, 2);
  uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^ c;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return uint32_t(h >> 32);
}

// The slot of `s` (of hash h), or the free slot where it goes.  Only a
// slot of the same hash has its item read.
size_t Drawing::PlainPool::findSlot(const PlainSnap& s, uint32_t h) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& t = slots_[i];
    if (t.item == FREE || (t.hash == h && std::memcmp(items_[t.item].fields, s.fields, sizeof s.fields) == 0)) return i;
  }
}

void Drawing::PlainPool::rehash(size_t slots) {
  slots_.assign(slots, Slot{0, FREE});
  for (uint32_t i = 0; i < items_.size(); i++)
    if (refs_[i] & IN_TABLE) {
      const uint32_t h = hashOf(items_[i]);
      slots_[findSlot(items_[i], h)] = {h, i};
    }
}

uint32_t Drawing::PlainPool::add(const PlainSnap& s) {
  if ((inTable_ + 1) * 2 > slots_.size() && slots_.size() < MAX_SLOTS) rehash(slots_.empty() ? 64 : slots_.size() * 2);
  const uint32_t h = hashOf(s);
  const size_t at = findSlot(s, h);
  if (slots_[at].item != FREE) {
    refs_[slots_[at].item]++;
    return slots_[at].item;
  }
  uint32_t i;
  if (!unused_.empty()) {
    i = unused_.back();
    unused_.pop_back();
    items_[i] = s;
  } else {
    if (items_.size() == NO_SNAP) {
      std::fprintf(stderr, "xphost: more than %u distinct records handed out\n", unsigned(NO_SNAP));
      std::abort();
    }
    i = uint32_t(items_.size());
    items_.push_back(s);
    refs_.push_back(0);
  }
  refs_[i] = 1;
  // A full table takes no more: the copy is then this record's alone.
  if ((inTable_ + 1) * 2 <= slots_.size()) {
    slots_[at] = {h, i};
    refs_[i] |= IN_TABLE;
    inTable_++;
  }
  return i;
}

void Drawing::PlainPool::release(uint32_t i) {
  if ((--refs_[i] & ~IN_TABLE) != 0) return;
  if (refs_[i] & IN_TABLE) {
    // Out of the table, shifting back the items after it that would no
    // longer be found.
    const size_t mask = slots_.size() - 1;
    size_t hole = findSlot(items_[i], hashOf(items_[i]));
    for (size_t j = (hole + 1) & mask; slots_[j].item != FREE; j = (j + 1) & mask) {
      const size_t home = slots_[j].hash & mask;
      if (((j - home) & mask) >= ((j - hole) & mask)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole].item = FREE;
    inTable_--;
  }
  refs_[i] = 0;
  unused_.push_back(i);
}

void Drawing::PlainPool::clear() {
  items_.clear();
  refs_.clear();
  unused_.clear();
  slots_.clear();
  inTable_ = 0;
}

namespace {

// Whether the first bytes of a record of this id are those the host
// makes around its fields.
bool plainHead(std::span<const uint8_t> b, int32_t id) {
  if (b.size() < TXT_HDR_SIZE) return false;
  const uint8_t* p = b.data();
  uint32_t geom = p[ENT_ETYPE] == ET_TEXT ? TXT_HDR_SIZE : ENT_HDR_SIZE;
  if (get4(p + ENT_LENGTH) != b.size() || get4(p + ENT_ID) != uint32_t(id) || get4(p + ENT_GEOM) != geom) return false;
  if (p[5] | p[6] | p[16] | p[17]) return false;
  for (size_t i = TXT_FONT + 2; i < TXT_STRETCH; i++)
    if (p[i]) return false;
  return true;
}

}  // namespace

void Drawing::setSnap(Rec* r, std::span<const uint8_t> b) {
  dropSnap(r);
  snapless_--;
  if (b.size() == r->bytes.size() && plainHead(b, r->id)) {
    PlainSnap s;
    for (size_t k = 0; k < sizeof PLAIN_BYTES; k++) s.fields[k] = b[PLAIN_BYTES[k]];
    r->snap = plainSnaps_.add(s);
    r->fullSnap = 0;
  } else {
    r->snap = fullSnaps_.take();
    r->fullSnap = 1;
    Snap& s = fullSnaps_[r->snap];
    s.size = uint32_t(b.size());
    std::memset(s.head, 0, BASE_HEAD);
    std::memcpy(s.head, b.data(), std::min<size_t>(BASE_HEAD, b.size()));
  }
}

void Drawing::dropSnap(Rec* r) {
  if (r->snap == NO_SNAP) return;
  if (r->fullSnap) fullSnaps_.release(r->snap);
  else plainSnaps_.release(r->snap);
  r->snap = NO_SNAP;
  snapless_++;
}

Drawing::Snap Drawing::baseOf(const Rec* r) const {
  if (r->fullSnap) return fullSnaps_[r->snap];
  const PlainSnap& p = plainSnaps_[r->snap];
  Snap s;
  s.size = uint32_t(r->bytes.size());
  std::memset(s.head, 0, BASE_HEAD);
  put4(s.head + ENT_LENGTH, s.size);
  put4(s.head + ENT_ID, uint32_t(r->id));
  for (size_t k = 0; k < sizeof PLAIN_BYTES; k++) s.head[PLAIN_BYTES[k]] = p.fields[k];
  put4(s.head + ENT_GEOM, s.head[ENT_ETYPE] == ET_TEXT ? TXT_HDR_SIZE : ENT_HDR_SIZE);
  return s;
}

// Whether a record's first bytes and length are as the command began.
bool Drawing::sameHead(const Rec* r) const {
  if (r->fullSnap) {
    const Snap& s = fullSnaps_[r->snap];
    return s.size == r->bytes.size() &&
           std::memcmp(s.head, r->bytes.data(), std::min<size_t>(BASE_HEAD, r->bytes.size())) == 0;
  }
  // The first bytes as they began are plain, so those of now are the same
  // when they are plain too and hold the same fields.
  const PlainSnap& p = plainSnaps_[r->snap];
  if (!plainHead(r->bytes, r->id)) return false;
  for (size_t k = 0; k < sizeof PLAIN_BYTES; k++)
    if (p.fields[k] != r->bytes[PLAIN_BYTES[k]]) return false;
  return true;
}

// The record as it stands becomes what later changes are compared with.
void Drawing::setBase(Rec* r) {
  r->hash = tailHash(r->bytes);
  if (r->snap != NO_SNAP) setSnap(r, r->bytes);
  r->fresh = false;
}

// `to` begins where `from` began (kept, or as `from` stands).
void Drawing::copyBase(Rec* to, const Rec* from) {
  // (Both have the one id, which a plain copy leaves out.)
  dropSnap(to);
  to->hash = from->hash;
  if (from->snap == NO_SNAP) {
    setSnap(to, from->bytes);
  } else if (from->fullSnap || from->bytes.size() != to->bytes.size()) {
    to->snap = fullSnaps_.take();
    to->fullSnap = 1;
    snapless_--;
    fullSnaps_[to->snap] = baseOf(from);
  } else {
    to->snap = from->snap;
    to->fullSnap = 0;
    snapless_--;
    plainSnaps_.share(to->snap);
  }
  to->fresh = from->fresh;
}

void Drawing::touch(Rec* r) {
  if (r->touched) return;
  r->touched = true;
  touched_.push_back(r);
}

// A record leaves the drawing; it stays readable until the command ends.
void Drawing::retire(Rec* r, RecState state) {
  r->setState(state);
  if (liveRec(r->id) == r) byId_.erase(r->id);
  touch(r);
}

void Drawing::compact() const {
  if (!holes_ || scanDepth_ > 0) return;
  size_t k = 0;
  for (size_t i = 0; i < list_.size(); i++) {
    if (!list_[i]) continue;
    list_[k] = list_[i];
    listRec_[k] = listRec_[i];
    listRec_[k]->pos = (uint32_t)k;
    k++;
  }
  list_.resize(k);
  listRec_.resize(k);
  holes_ = 0;
}

// ---------------------------------------------------------------------------
// Reading.

std::span<const uint8_t> Drawing::blockBytes() const {
  uint32_t size = std::min(get4(block_ + LBLK_SIZE), blockCap_);
  return {block_, size};
}

bool Drawing::layerRows(int32_t* nextNr, std::vector<LayerRow>* rows) const {
  return readLayers(block_, blockCap_, nextNr, rows);
}

std::vector<int32_t> Drawing::selection() const {
  std::vector<std::pair<uint32_t, int32_t>> at;
  at.reserve(sel_.size());
  for (int32_t id : sel_)
    if (Rec* r = liveRec(id)) at.emplace_back(r->key, id);
  std::sort(at.begin(), at.end());
  std::vector<int32_t> ids;
  ids.reserve(at.size());
  for (auto& [key, id] : at) ids.push_back(id);
  return ids;
}

uint8_t* Drawing::entity(int32_t id) {
  Rec* r = liveRec(id);
  if (!r) return nullptr;
  touch(r);
  handOut(r);
  return r->bytes.data();
}

size_t Drawing::entitySize(int32_t id) const {
  Rec* r = liveRec(id);
  return r ? r->bytes.size() : 0;
}

std::vector<int32_t> Drawing::entityIds() const {
  std::vector<int32_t> ids;
  ids.reserve(size());
  for (Rec* r : listRec_)
    if (r) ids.push_back(r->id);
  return ids;
}

bool Drawing::find(const void* p, int32_t* id, RecState* state) const {
  Rec* r = recAt(p);
  if (!r) return false;
  *id = r->id;
  *state = r->state();
  return true;
}

// ---------------------------------------------------------------------------
// Writing records.

uint8_t* Drawing::clone(uint8_t* e) {
  Rec* r = recAt(e);
  if (!r || r->state() != RecState::Live) return nullptr;
  save(r);
  Rec* c = newRec(r->id, std::span<const uint8_t>(r->bytes));
  c->born = true;
  c->key = r->key;
  c->pos = r->pos;
  c->drawn = r->drawn;
  if (!c->drawn) undrawn_.insert(c);
  copyBase(c, r);
  list_[c->pos] = c->bytes.data();
  listRec_[c->pos] = c;
  byId_.set(c->id, c);
  if (scanDepth_ > 0) bornInScan_[c->bytes.data()] = scanEpoch_;
  r->setState(RecState::Replaced);
  touch(r);
  touch(c);
  return c->bytes.data();
}

bool Drawing::erase(uint8_t* e) {
  Rec* r = recAt(e);
  if (!r || r->state() != RecState::Live) return false;
  save(r);
  list_[r->pos] = nullptr;
  listRec_[r->pos] = nullptr;
  holes_++;
  if (sel_.count(r->id)) {
    selectionWillChange();
    sel_.erase(r->id);
  }
  retire(r, RecState::Erased);
  return true;
}

bool Drawing::select(uint8_t* e) {
  Rec* r = recAt(e);
  if (!r || r->state() != RecState::Live) return false;
  if (!sel_.count(r->id)) {
    selectionWillChange();
    sel_.insert(r->id);
  }
  return true;
}

void Drawing::clearSelection() {
  if (sel_.empty()) return;
  selectionWillChange();
  sel_.clear();
}

void Drawing::setSelection(const std::set<int32_t>& ids) {
  if (ids == sel_) return;
  selectionWillChange();
  sel_ = ids;
}

void Drawing::selectionWillChange() {
  if (!selDirty_) {
    selDirty_ = true;
    selBase_ = sel_;
  }
  if (!undo_.empty() && !undo_.back().selSaved) {
    UndoPoint& p = undo_.back();
    p.selSaved = true;
    p.sel = sel_;
    p.bytes += sel_.size() * 20;
    account(sel_.size() * 20);
  }
}

bool Drawing::setDrawn(uint8_t* e, bool drawn) {
  Rec* r = recAt(e);
  if (!r) return false;
  if (drawn ? r->state() != RecState::Live : (r->state() == RecState::Erased || r->state() == RecState::Gone))
    return false;
  r->drawn = drawn;
  if (drawn) undrawn_.erase(r);
  else undrawn_.insert(r);
  return true;
}

std::vector<int32_t> Drawing::undrawn() const {
  std::vector<std::pair<uint32_t, int32_t>> at;
  for (Rec* r : undrawn_)
    if (r->state() == RecState::Live && !r->drawn) at.emplace_back(r->key, r->id);
  std::sort(at.begin(), at.end());
  std::vector<int32_t> ids;
  for (auto& [key, id] : at) ids.push_back(id);
  return ids;
}

void Drawing::reached(uint8_t* e) {
  if (Rec* r = recAt(e)) {
    touch(r);
    handOut(r);
  }
}

// ---------------------------------------------------------------------------
// The layer block.

void Drawing::setBlock(const std::vector<uint8_t>& bytes) {
  uint32_t n = (uint32_t)bytes.size();
  moveBlock(bytes.data(), n, opt_.guardBuffers ? n : n + HOST_BLOCK_SLACK);
}

// A new place for the block, of cap bytes, holding the first `copy` bytes
// of `from`.  The old place is released: writes through a stale address
// are not taken over, and in guard mode, where the place is kept and made
// inaccessible, reads and writes fault.
void Drawing::moveBlock(const uint8_t* from, uint32_t copy, uint32_t cap) {
  uint8_t* mem;
  std::unique_ptr<uint8_t[]> m;
  if (opt_.guardBuffers) {
    mem = guard::allocate(cap);
    guarded_.push_back(mem);
  } else {
    // A place the block left lately is not taken again, so that a stale
    // address stays told apart from the block's (the allocator may well
    // hand one back).
    std::vector<std::unique_ptr<uint8_t[]>> taken;
    m = std::make_unique<uint8_t[]>(cap);
    while (std::find(oldPlaces_.begin(), oldPlaces_.end(), (const void*)m.get()) != oldPlaces_.end()) {
      taken.push_back(std::move(m));
      m = std::make_unique<uint8_t[]>(cap);
    }
    mem = m.get();
  }
  std::memcpy(mem, from, copy);
  if (block_) {
    if (blockGuarded_) guard::retire(block_, blockCap_);
    oldPlaces_.push_back(block_);
    if (oldPlaces_.size() > 16) oldPlaces_.pop_front();
  }
  blockMem_ = std::move(m);  // the old place, if any, is released
  block_ = mem;
  blockCap_ = cap;
  blockGuarded_ = opt_.guardBuffers;
}

bool Drawing::isOldBlock(const void* p) const {
  if (p == block_) return false;
  for (const void* b : oldPlaces_)
    if (p == b) return true;
  for (uint8_t* b : guarded_)
    if (p == b) return true;
  return false;
}

void Drawing::resizeBlock(uint32_t size) {
  if (!opt_.moveBlockOnResize && size <= blockCap_) {
    // It fits where it is: bytes past the new size are cleared.
    std::memset(block_ + size, 0, blockCap_ - size);
    return;
  }
  moveBlock(block_, std::min(size, blockCap_), opt_.guardBuffers ? size : size + HOST_BLOCK_SLACK);
}

bool Drawing::checkBlock(std::string* err) const {
  const uint8_t* b = block_;
  uint32_t size = get4(b + LBLK_SIZE);
  if (size > blockCap_) {
    *err = "BlkSize " + std::to_string(size) + " is larger than the block (" + std::to_string(blockCap_) + " bytes)";
    return false;
  }
  uint32_t pos = LBLK_ENTRIES;
  int n = 0;
  while (pos + 4 <= size) {
    uint32_t es = get4(b + pos);
    if (es == 0) return true;
    n++;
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

int32_t Drawing::layerNr(const std::string& name) const {
  uint32_t size = get4(block_ + LBLK_SIZE);
  if (size > blockCap_) size = blockCap_;
  uint32_t pos = LBLK_ENTRIES;
  while (pos + 4 <= size) {
    uint32_t es = get4(block_ + pos);
    if (es < LENT_NAME + 1 || es > size - pos) break;
    const char* n = reinterpret_cast<const char*>(block_ + pos + LENT_NAME);
    if (std::memchr(n, 0, es - LENT_NAME) && name == n) return get2s(block_ + pos + LENT_NR);
    pos += es;
  }
  return INT32_MIN;
}

// ---------------------------------------------------------------------------
// Undo points.

void Drawing::markUndo() {
  UndoPoint p;
  p.header = header_;
  auto blk = blockBytes();
  if (!undo_.empty() && undo_.back().block->size() == blk.size() &&
      std::equal(blk.begin(), blk.end(), undo_.back().block->begin())) {
    p.block = undo_.back().block;
  } else {
    p.block = std::make_shared<const std::vector<uint8_t>>(blk.begin(), blk.end());
    p.bytes += blk.size();
  }
  p.bytes += p.header.size() + kSavedOverhead;
  undoBytes_ += p.bytes;
  undo_.push_back(std::move(p));
  bound();
}

// The record's state goes into the last undo point, unless an earlier
// change since the point put it there already.
void Drawing::save(const Rec* r) {
  if (undo_.empty() || undo_.back().ents.count(r->id)) return;
  saveBytes(r->id, r->key, std::vector<uint8_t>(r->bytes.begin(), r->bytes.end()));
}

void Drawing::saveBytes(int32_t id, uint32_t key, std::vector<uint8_t> bytes) {
  UndoPoint& p = undo_.back();
  size_t n = bytes.size() + kSavedOverhead;
  if (!p.ents.try_emplace(id, Saved{key, std::move(bytes)}).second) return;
  p.bytes += n;
  account(n);
}

void Drawing::account(size_t bytes) {
  undoBytes_ += bytes;
  bound();
}

// The oldest points go while the history holds more than it may.
void Drawing::bound() {
  while (undo_.size() > 1 && (undo_.size() > opt_.undoPoints || undoBytes_ > opt_.undoBytes)) {
    undoBytes_ -= undo_.front().bytes;
    undo_.pop_front();
    notes_.push_back("the oldest undo point is dropped (the history keeps " + std::to_string(opt_.undoPoints) +
                     " points and " + sizeText(opt_.undoBytes) + ")");
  }
}

bool Drawing::undo() {
  if (undo_.empty()) return false;
  UndoPoint p = std::move(undo_.back());
  undo_.pop_back();
  undoBytes_ -= p.bytes;
  std::vector<Rec*> back;  // ids not in the drawing now
  for (auto& [id, s] : p.ents) {
    Rec* cur = liveRec(id);
    Rec* n = newRec(id, std::span<const uint8_t>(s.bytes));
    s.bytes = std::vector<uint8_t>();
    n->born = true;
    n->key = s.key;
    if (cur) {
      // In the place of the record that has the id now.
      copyBase(n, cur);
      n->pos = cur->pos;
      list_[n->pos] = n->bytes.data();
      listRec_[n->pos] = n;
      cur->setState(RecState::Gone);
      touch(cur);
    } else {
      n->fresh = true;
      back.push_back(n);
    }
    byId_.set(id, n);
    touch(n);
  }
  if (!back.empty()) {
    // Back into the list by drawing order.
    compact();
    std::sort(back.begin(), back.end(), [](const Rec* a, const Rec* b) { return a->key < b->key; });
    std::vector<Rec*> merged;
    merged.reserve(listRec_.size() + back.size());
    std::merge(listRec_.begin(), listRec_.end(), back.begin(), back.end(), std::back_inserter(merged),
               [](const Rec* a, const Rec* b) { return a->key < b->key; });
    listRec_ = std::move(merged);
    list_.resize(listRec_.size());
    for (size_t i = 0; i < listRec_.size(); i++) {
      listRec_[i]->pos = (uint32_t)i;
      list_[i] = listRec_[i]->bytes.data();
    }
  }
  std::memcpy(header_.data(), p.header.data(), std::min(header_.size(), p.header.size()));
  setBlock(*p.block);
  if (p.selSaved) {
    if (!selDirty_) {
      selDirty_ = true;
      selBase_ = sel_;
    }
    sel_ = std::move(p.sel);
  }
  return true;
}

// ---------------------------------------------------------------------------
// What a command changed, for the transcript.

namespace {

// The fields that differ between a record's first bytes as they were
// (`a`, of a record of `aSize` bytes) and the record now, and "host bytes"
// when any other byte differs (`tailDiffers`: one past the first bytes).
std::vector<FieldChange> fieldChanges(const uint8_t* a, size_t aSize, std::span<const uint8_t> b, size_t head, bool tailDiffers) {
  std::vector<FieldChange> parts;
  auto cmp = [&](const char* name, size_t off, size_t width, auto show) {
    if (aSize < off + width || b.size() < off + width) return;
    if (std::memcmp(a + off, &b[off], width) != 0) parts.push_back({name, show(a), show(b.data())});
  };
  auto u8 = [](size_t off) { return [off](const uint8_t* v) { return std::to_string(v[off]); }; };
  auto s16 = [](size_t off) { return [off](const uint8_t* v) { return std::to_string(get2s(v + off)); }; };
  auto u16 = [](size_t off) { return [off](const uint8_t* v) { return std::to_string(get2u(v + off)); }; };
  auto f32 = [](size_t off) { return [off](const uint8_t* v) { return floatText(get4f(v + off)); }; };
  cmp("type", ENT_ETYPE, 1, u8(ENT_ETYPE));
  cmp("color", ENT_COLOR, 1, u8(ENT_COLOR));
  cmp("layer", ENT_LAYER, 2, s16(ENT_LAYER));
  cmp("lstyle", ENT_LSTYLE, 2, s16(ENT_LSTYLE));
  cmp("fstyle", ENT_FSTYLE, 2, s16(ENT_FSTYLE));
  cmp("lwidth", ENT_LWIDTH, 4, f32(ENT_LWIDTH));
  bool text = aSize > ENT_ETYPE && a[ENT_ETYPE] == ET_TEXT;
  if (text) {
    cmp("font", TXT_FONT, 2, u16(TXT_FONT));
    cmp("stretch", TXT_STRETCH, 4, f32(TXT_STRETCH));
  }
  // Everything else belongs to the host.
  bool other = aSize != b.size() || tailDiffers;
  for (size_t i = 0; !other && i < std::min(head, aSize); i++) {
    bool named = (i == ENT_ETYPE || i == ENT_COLOR || (i >= ENT_LAYER && i < ENT_LAYER + 4) ||
                  (i >= ENT_FSTYLE && i < ENT_FSTYLE + 6) ||
                  (text && ((i >= TXT_FONT && i < TXT_FONT + 2) || (i >= TXT_STRETCH && i < TXT_STRETCH + 4))));
    if (!named && a[i] != b[i]) other = true;
  }
  if (other) parts.push_back({"host bytes", "", ""});
  return parts;
}

}  // namespace

void Drawing::beginCommand() {
  // What was written between commands (directly, by a test) is where
  // this command begins.
  for (Rec* r : touched_) {
    r->touched = false;
    r->born = false;
    if (r->state() == RecState::Live) setBase(r);
  }
  touched_.clear();
  reachedAll_ = false;
  if (!std::equal(headerBase_.begin(), headerBase_.end(), header_.begin()))
    headerBase_.assign(header_.begin(), header_.begin() + HOST_HEADER_SIZE);
  auto blk = blockBytes();
  if (blk.size() != blockBase_.size() || !std::equal(blk.begin(), blk.end(), blockBase_.begin()))
    blockBase_.assign(blk.begin(), blk.end());
  selDirty_ = false;
  selBase_.clear();
  last_ = ChangeSet();
}

void Drawing::endCommand(std::vector<Event>* lines) {
  last_ = ChangeSet();
  reportEntities(lines);
  reportLayers(lines);
  reportHeader(lines);
  reportSelection(lines);
  for (auto& n : notes_) lines->push_back(Event::line(Event::Kind::Said, n));
  notes_.clear();

  // Records no longer in the drawing are freed.
  for (Rec* r : touched_) {
    r->touched = false;
    r->born = false;
    if (r->state() != RecState::Live) {
      undrawn_.erase(r);
      freeRec(r);
    }
  }
  touched_.clear();
  reachedAll_ = false;
  compact();

  // Since the drawing was assigned: an id added and then erased is in
  // neither set.
  for (int32_t id : last_.added) {
    if (session_.erased.erase(id)) session_.changed.insert(id);
    else session_.added.insert(id);
  }
  for (int32_t id : last_.erased) {
    if (session_.added.erase(id) == 0) session_.erased.insert(id);
    session_.changed.erase(id);
  }
  for (int32_t id : last_.changed)
    if (!session_.added.count(id)) session_.changed.insert(id);
  session_.header |= last_.header;
  session_.layers |= last_.layers;
  session_.selection |= last_.selection;
}

// How a record that has its copy stands against it: SAME, TAIL (its bytes
// past the first ones differ) or HEAD (only its first bytes or its length
// do).
uint8_t Drawing::against(const Rec* r) const {
  if (tailHash(r->bytes) != r->hash) return TAIL;
  return sameHead(r) ? SAME : HEAD;
}

void Drawing::reportEntities(std::vector<Event>* lines) {
  // The live records to compare, in drawing order (the list, with its
  // holes, after a scan of the whole list), then the ids that left.
  std::vector<Rec*> live, gone;
  for (Rec* r : touched_) {
    if (r->state() == RecState::Live) {
      if (!reachedAll_) live.push_back(r);
    } else if (!liveRec(r->id) && !r->fresh) {
      gone.push_back(r);
    }
  }
  auto byKey = [](const Rec* a, const Rec* b) { return a->key < b->key; };
  if (!reachedAll_) std::sort(live.begin(), live.end(), byKey);
  std::sort(gone.begin(), gone.end(), byKey);
  const std::span<Rec* const> recs = reachedAll_ ? std::span<Rec* const>(listRec_) : std::span<Rec* const>(live);
  compared_ = reachedAll_ ? size() : live.size();
  // Many records are compared side by side first (each compare only
  // reads its record and copy), each part keeping those to report, which
  // are then reported in order.
  auto report = [&](Rec* r, uint8_t how) {
    if (r->fresh) {
      Event e = Event::line(Event::Kind::Added, typeName(r->bytes[ENT_ETYPE]));
      e.id = r->id;
      lines->push_back(std::move(e));
      last_.added.insert(r->id);
      setBase(r);
      return;
    }
    const bool tailDiffers = how == TAIL;
    const Snap base = baseOf(r);
    Event e;
    e.kind = Event::Kind::Changed;
    e.id = r->id;
    e.fields = fieldChanges(base.head, base.size, r->bytes, BASE_HEAD, tailDiffers);
    lines->push_back(std::move(e));
    last_.changed.insert(r->id);
    // A change made in place: the last undo point keeps the record as it
    // was (its first bytes; the rest as it is now).  A copy was kept when
    // it was made; what UNDO brought back is kept by no point.
    if (!r->born && !undo_.empty() && !undo_.back().ents.count(r->id)) {
      std::vector<uint8_t> old(r->bytes.begin(), r->bytes.end());
      old.resize(base.size, 0);
      std::memcpy(old.data(), base.head, std::min<size_t>(BASE_HEAD, old.size()));
      saveBytes(r->id, r->key, std::move(old));
    }
    setBase(r);
  };
  // Whether r is to be reported, and how it stands (SAME for an added
  // one): not when erased, never handed out (as it began) or the same.
  auto toReport = [&](const Rec* r, uint8_t* how) {
    if (!r || (!r->fresh && r->snap == NO_SNAP)) return false;
    *how = r->fresh ? uint8_t(SAME) : against(r);
    return r->fresh || *how != SAME;
  };
  if (recs.size() >= SIDE_BY_SIDE) {
    // By part: the records (their places in recs) to report, and how
    // each stands.
    const size_t parts = (recs.size() + SIDE_PART - 1) / SIDE_PART;
    std::vector<std::vector<std::pair<uint32_t, uint8_t>>> found(parts);
    runParts(parts, [&](size_t p) {
      uint8_t how;
      for (size_t i = p * SIDE_PART; i < std::min(recs.size(), (p + 1) * SIDE_PART); i++)
        if (toReport(recs[i], &how)) found[p].emplace_back(uint32_t(i), how);
    });
    for (const auto& f : found)
      for (auto [i, how] : f) report(recs[i], how);
  } else {
    uint8_t how;
    for (Rec* r : recs)
      if (toReport(r, &how)) report(r, how);
  }
  std::set<int32_t> said;
  for (Rec* r : gone) {
    if (!said.insert(r->id).second) continue;
    // Its type as it began (a record of no bytes has type 0).
    uint8_t type = r->snap != NO_SNAP ? baseOf(r).head[ENT_ETYPE] : r->bytes.size() > ENT_ETYPE ? r->bytes[ENT_ETYPE] : 0;
    Event e = Event::line(Event::Kind::Erased, typeName(type));
    e.id = r->id;
    lines->push_back(std::move(e));
    last_.erased.insert(r->id);
  }
}

void Drawing::reportLayers(std::vector<Event>* lines) {
  auto blk = blockBytes();
  if (blk.size() == blockBase_.size() && std::equal(blk.begin(), blk.end(), blockBase_.begin())) return;
  auto say = [&](const std::string& l) { lines->push_back(Event::line(Event::Kind::Altered, l)); };
  const size_t said = lines->size();
  std::vector<uint8_t> now(blk.begin(), blk.end());
  struct {
    const std::vector<uint8_t>& block;
  } before{blockBase_}, after{now};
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
  for (size_t i = 0; i < r1.size(); i++) {
    if (i >= r0.size()) {
      lines->push_back(Event::line(Event::Kind::LayerAdded, show(r1[i])));
      lines->back().id = r1[i].nr;
      continue;
    }
    const LayerRow &a = r0[i], &b = r1[i];
    if (a.nr != b.nr || a.flags != b.flags || a.aux != b.aux || a.name != b.name)
      say("layer changed: " + show(a) + " -> " + show(b));
  }
  for (size_t i = r1.size(); i < r0.size(); i++) say("layer removed: " + show(r0[i]));
  if (n0 != n1) {
    say("layers next_nr " + std::to_string(n0) + " -> " + std::to_string(n1));
    lines->back().follows = lines->size() > said + 1;
  }
  if (before.block.size() != after.block.size() && r0.size() == r1.size() && n0 == n1)
    say("layer block size " + std::to_string(before.block.size()) + " -> " + std::to_string(after.block.size()));
  last_.layers = true;
  blockBase_ = std::move(now);
}

void Drawing::reportHeader(std::vector<Event>* lines) {
  if (std::equal(headerBase_.begin(), headerBase_.end(), header_.begin())) return;
  auto say = [&](const std::string& l) { lines->push_back(Event::line(Event::Kind::Altered, l)); };
  struct {
    const std::vector<uint8_t>& header;
  } before{headerBase_}, after{header_};
  size_t nlines = lines->size();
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
  for (size_t i = 0; i < HOST_HEADER_SIZE; i++) {
    bool named = (i >= HDR_CURCOLOR && i < HDR_CURLAYER + 2) || (i >= HDR_INCHPERUNIT && i < HDR_INCHPERUNIT + 4);
    if (!named && h0[i] != h1[i]) {
      say("header host bytes changed");
      break;
    }
  }
  last_.header = lines->size() != nlines;
  headerBase_.assign(header_.begin(), header_.begin() + HOST_HEADER_SIZE);
}

void Drawing::reportSelection(std::vector<Event>* lines) {
  if (!selDirty_) return;
  selDirty_ = false;
  if (selBase_ == sel_) return;
  std::string s;
  for (int32_t id : selection()) s += " " + nameOf(id);
  lines->push_back(Event::line(Event::Kind::Said, "selection:" + (s.empty() ? std::string(" none") : s)));
  last_.selection = true;
  selBase_.clear();
}

}  // namespace xphost
