// The drawing model: one drawing in host memory, in the host's record
// layouts (xphost/records.h).  It knows nothing of files, entry points or
// sessions: file readers build a DrawingData and hand it over with
// assign(); writers read it through the const accessors; the host's entry
// points call the operations below and the session prints what they say.
//
//   Loading and writing
//     assign(DrawingData&&)        replaces the whole drawing (moves the
//                                  records in; the undo history is cleared)
//     size(), entityAt(i), forEachEntity(f)
//                                  live entities in drawing order: id and
//                                  record bytes
//     headerBytes(), blockBytes(), layerRows(), selection(), vars()
//
//   Records
//     entity(id), find(address)    the live record of an id; what the host
//                                  knows of an address (live, replaced,
//                                  erased, gone)
//     clone(rec), erase(rec), select(rec), clearSelection(),
//     setSelection(ids), setDrawn(rec, drawn)
//     scan(texts, selected, visit) visits live records in drawing order as
//                                  the list stood when the scan began
//
//   Header and layer block
//     header(), block(), blockCapacity(), resizeBlock(size),
//     checkBlock(err), layerNr(name), setVar(name, value)
//
//   Commands
//     beginCommand() ... endCommand(&events)
//                                  what changed in between, as events; lastChanges() / sessionChanges()
//                                  the ids changed, added and erased
//     markUndo(), undo(), undoDepth()
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "xphost/model/drawing_data.h"
#include "xphost/model/events.h"
#include "xphost/base/flat_map.h"
#include "xphost/model/records.h"

namespace xphost {

struct DrawingOptions {
  // Move the layer block on every resize, even one that fits.
  bool moveBlockOnResize = false;
  // Guard bytes behind the header; each place of the layer block has
  // exactly its size with guard bytes behind it, and a place it leaves is
  // made inaccessible.
  bool guardBuffers = false;
  // The undo history's bounds: at most this many points, and the records,
  // headers, blocks and selections they keep within this many bytes (the
  // newest point is kept whatever its size).
  size_t undoPoints = 100;
  size_t undoBytes = size_t(64) << 20;
};

// What the host knows of a record address.
enum class RecState { Live, Replaced, Erased, Gone };

// A live entity as writers see it.
struct EntityRef {
  int32_t id;
  std::span<const uint8_t> bytes;
};

// The entity ids a command (or the session) changed, added and erased.
struct ChangeSet {
  std::set<int32_t> changed, added, erased;
  bool header = false, layers = false, selection = false;
};

class Drawing {
 public:
  explicit Drawing(DrawingOptions options = {});
  ~Drawing();
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;

  // The drawing a host starts with: layers MERGE 0 and STANDARD 1,
  // next_nr 256, inch_per_unit 1, no entities.
  static DrawingData empty();

  // --- Loading and writing -------------------------------------------------
  void assign(DrawingData&& data);
  size_t size() const { return list_.size() - holes_; }
  // The i-th live entity in drawing order.
  EntityRef entityAt(size_t i) const {
    if (holes_) compact();
    const Rec* r = listRec_[i];
    return {r->id, {r->bytes.data(), r->bytes.size()}};
  }
  template <class F>
  void forEachEntity(F&& f) const {
    for (const Rec* r : listRec_)
      if (r) f(EntityRef{r->id, {r->bytes.data(), r->bytes.size()}});
  }
  // The header's HOST_HEADER_SIZE bytes.
  std::span<const uint8_t> headerBytes() const { return {header_.data(), HOST_HEADER_SIZE}; }
  // The layer block up to BlkSize (within its place).
  std::span<const uint8_t> blockBytes() const;
  // The layer table's rows; false when it is broken after the last row.
  bool layerRows(int32_t* nextNr, std::vector<LayerRow>* rows) const;
  // Selected ids in drawing order.
  std::vector<int32_t> selection() const;
  bool isSelected(int32_t id) const { return sel_.count(id) != 0; }
  const std::map<std::string, std::string>& vars() const { return vars_; }

  // --- Records -------------------------------------------------------------
  // The live record of an id, or null (handed out for writing: its writes
  // are seen).
  uint8_t* entity(int32_t id);
  size_t entitySize(int32_t id) const;
  bool has(int32_t id) const { return byId_.find(id) != nullptr; }
  std::vector<int32_t> entityIds() const;
  // What the host knows of an address: false for one it never made.
  bool find(const void* p, int32_t* id, RecState* state) const;
  // A writable copy of a live record that takes its place and id; null
  // when `rec` is not live.
  uint8_t* clone(uint8_t* rec);
  // Take a live record out of the drawing and the selection.
  bool erase(uint8_t* rec);
  bool select(uint8_t* rec);
  void clearSelection();
  void setSelection(const std::set<int32_t>& ids);
  // Drawn or not; undrawing takes a live or just replaced record, drawing
  // only a live one.
  bool setDrawn(uint8_t* rec, bool drawn);
  // Ids of live records left undrawn, in drawing order.
  std::vector<int32_t> undrawn() const;
  // A record handed out for writing (a pick): its writes are seen.
  void reached(uint8_t* rec);

  // Visits the live records in drawing order (only texts, only selected
  // ones) as the list stood when the scan began: records made during the
  // scan are not visited, one erased or replaced before its turn is
  // skipped.  `visit(rec)` returns non-zero to stop.  The visits made.
  template <class Visit>
  int32_t scan(bool textsOnly, bool selectedOnly, Visit&& visit);

  // --- Header, layer block, variables --------------------------------------
  uint8_t* header() { return header_.data(); }
  uint8_t* block() { return block_; }
  const uint8_t* block() const { return block_; }
  uint32_t blockCapacity() const { return blockCap_; }
  // Whether an address is a place the block has left.
  bool isOldBlock(const void* p) const;
  // Gives the block `size` bytes (the caller checks the range).
  void resizeBlock(uint32_t size);
  // Whether the block as it stands is a sound table.
  bool checkBlock(std::string* err) const;
  // The number of the first layer named `name`, INT32_MIN for none.
  int32_t layerNr(const std::string& name) const;
  void setVar(const std::string& name, const std::string& value) { vars_[name] = value; }

  // --- Names ---------------------------------------------------------------
  // The DXF handles of the entities, for a drawing loaded from a DXF file:
  // set by whoever loaded it (assign forgets them).  handleOf is empty for
  // an entity without one.
  void setHandles(std::function<std::string(int32_t id)> f) { handles_ = std::move(f); }
  std::string handleOf(int32_t id) const { return handles_ ? handles_(id) : std::string(); }
  // "#ID", or "#ID (handle H)".
  std::string nameOf(int32_t id) const { return entityName(id, handleOf(id)); }

  // --- Commands ------------------------------------------------------------
  void beginCommand();
  // What changed since beginCommand, as events.
  void endCommand(std::vector<Event>* events);
  const ChangeSet& lastChanges() const { return last_; }
  // Entity records the last report compared.
  size_t comparedLast() const { return compared_; }
  // Since the drawing was assigned.
  const ChangeSet& sessionChanges() const { return session_; }

  void markUndo();
  // Back to the last undo point; false when there is none.
  bool undo();
  size_t undoDepth() const { return undo_.size(); }
  // Bytes the undo history keeps.
  size_t undoBytes() const { return undoBytes_; }
  // Records the host holds: live ones, and those replaced or erased that
  // the running command may still name.
  size_t recordCount() const { return recs_.size(); }
  // Old places of the layer block still held (only guard mode keeps them).
  size_t oldBlockCount() const { return guarded_.size(); }

 private:
  enum : uint32_t { BASE_HEAD = TXT_HDR_SIZE, SNAP_BITS = 24, NO_SNAP = (1u << SNAP_BITS) - 1 };
  // Records a whole-list scan makes the copies of at a time.
  static constexpr size_t SCAN_STRETCH = 64;
  // Records (at least) from which the compare at the end of a command runs
  // in parts side by side, and the records of a part.
  static constexpr size_t SIDE_BY_SIDE = 65536;
  static constexpr size_t SIDE_PART = 16384;
  struct Rec {
    // The record: in the drawing's arena (loaded), or in a heap block of
    // its own (`owned`).
    std::span<uint8_t> bytes;
    // A hash of the record past its first bytes, as the command began.
    uint64_t hash = 0;
    int32_t id = 0;
    uint32_t key = 0;  // drawing order: records are kept sorted by it
    uint32_t pos = 0;  // index in list_ while live
    // Its record as the command began (in plainSnaps_ or fullSnaps_),
    // taken when the record is first handed out: one never handed out is
    // as it began.
    uint32_t snap : SNAP_BITS = NO_SNAP;
    uint32_t fullSnap : 1 = 0;  // in fullSnaps_ rather than plainSnaps_
    uint32_t st : 2 = uint32_t(RecState::Live);
    uint32_t drawn : 1 = 1;
    uint32_t fresh : 1 = 0;    // its id was not in the drawing when the command began
    uint32_t touched : 1 = 0;  // in touched_
    uint32_t born : 1 = 0;     // made by the running command (a copy, or by UNDO)
    uint32_t owned : 1 = 0;
    RecState state() const { return RecState(st); }
    void setState(RecState s) { st = uint32_t(s); }
  };
  static_assert(sizeof(Rec) == sizeof(std::span<uint8_t>) + 24);
  // A record as the command began: its length and its first bytes.
  struct Snap {
    uint32_t size;
    uint8_t head[BASE_HEAD];
  };
  // The same of a record of its own length whose first bytes are those
  // the host makes around the fields (its length, its id, the geometry's
  // offset, zeros): the bytes of the fields alone (PLAIN_BYTES).
  static constexpr uint8_t PLAIN_BYTES[] = {4, 7, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23, 28, 29, 42, 43, 44, 45};
  struct PlainSnap {
    uint8_t fields[sizeof PLAIN_BYTES];
  };
  // The plain copies, each distinct one kept once with the number of
  // records that began with it: the records of a drawing share a few
  // layers, colours and line types, so a scan of a large list keeps a few
  // thousand copies rather than one a record.  The table that finds them
  // stays small (the caches hold it): once it is full, a copy it does not
  // hold is one record's alone.
  class PlainPool {
   public:
    const PlainSnap& operator[](uint32_t i) const { return items_[i]; }
    // The index of a copy of `s`: one found in the table, one record more
    // counted; else a new one.
    uint32_t add(const PlainSnap& s);
    void share(uint32_t i) { refs_[i]++; }
    void release(uint32_t i);
    void clear();

   private:
    static constexpr uint32_t FREE = 0xffffffffu, IN_TABLE = 0x80000000u;
    static constexpr size_t MAX_SLOTS = 16384;
    struct Slot {
      uint32_t hash, item;  // item FREE: a free slot
    };
    static uint32_t hashOf(const PlainSnap& s);
    size_t findSlot(const PlainSnap& s, uint32_t h) const;
    void rehash(size_t slots);
    std::vector<PlainSnap> items_;
    std::vector<uint32_t> refs_;    // by item: records that began with it (0: a free item), and IN_TABLE
    std::vector<uint32_t> unused_;  // free items
    std::vector<Slot> slots_;       // items by hash; a power of two, at most half full
    size_t inTable_ = 0;
  };
  // Items in blocks that stay put, and those free for reuse.
  template <class T>
  class Store {
   public:
    T& operator[](uint32_t i) const { return blocks_[i / BLOCK][i % BLOCK]; }
    uint32_t take();
    void release(uint32_t i) { free_.push_back(i); }
    void clear() {
      blocks_.clear();
      used_ = 0;
      free_.clear();
    }

   private:
    static constexpr uint32_t BLOCK = 1024;
    std::vector<std::unique_ptr<T[]>> blocks_;
    uint32_t used_ = 0;
    std::vector<uint32_t> free_;
  };
  static const uint8_t* recAddress(const Rec* r) { return r->bytes.data(); }
  // Live records by id: an array by id while the ids are dense (those of
  // a loaded drawing are, as a rule), a hash table otherwise.
  class IdTable {
   public:
    // Empties the table and sets the records of distinct ids from minId
    // to maxId, side by side.
    void setAll(std::span<Rec* const> recs, int32_t minId, int32_t maxId);
    Rec* find(int32_t id) const {
      if (dense_) return id >= 0 && size_t(id) < array_.size() ? array_[size_t(id)] : nullptr;
      Rec* const* r = map_.find(id);
      return r ? *r : nullptr;
    }
    void set(int32_t id, Rec* r);
    void erase(int32_t id);
    void clear();

   private:
    bool dense_ = true;
    size_t count_ = 0;
    std::vector<Rec*, SlotAllocator<Rec*>> array_;
    FlatMap<int32_t, Rec*> map_{INT32_MIN};
  };
  // An undo point: the state, when it was set, of whatever changed since.
  struct Saved {
    uint32_t key;
    std::vector<uint8_t> bytes;
  };
  struct UndoPoint {
    std::unordered_map<int32_t, Saved> ents;
    std::vector<uint8_t> header;
    std::shared_ptr<const std::vector<uint8_t>> block;
    bool selSaved = false;
    std::set<int32_t> sel;
    size_t bytes = 0;
  };

  void clear();
  Rec* newRec(int32_t id, std::span<const uint8_t> copyOf);
  Rec* newRec(int32_t id, std::span<uint8_t> inArena);
  void freeRec(Rec* r);
  // The record at an address: the one last handed to a visitor (which
  // the visitor names back to the host: EUndraw, EDraw, DLClone) without a
  // lookup.
  Rec* recAt(const void* p) const {
    if (visiting_ && visiting_->bytes.data() == p) return visiting_;
    return recs_.find(static_cast<const uint8_t*>(p));
  }
  Rec* liveRec(int32_t id) const;
  void touch(Rec* r);
  void handOut(Rec* r) {
    if (r->snap == NO_SNAP) setSnap(r, r->bytes);
  }
  // r began as `b` stands.
  void setSnap(Rec* r, std::span<const uint8_t> b);
  enum : uint8_t { SAME, TAIL, HEAD };
  uint8_t against(const Rec* r) const;
  void dropSnap(Rec* r);
  Snap baseOf(const Rec* r) const;
  bool sameHead(const Rec* r) const;
  void setBase(Rec* r);
  void copyBase(Rec* to, const Rec* from);
  void retire(Rec* r, RecState state);
  void compact() const;
  void selectionWillChange();
  void save(const Rec* r);
  void saveBytes(int32_t id, uint32_t key, std::vector<uint8_t> bytes);
  void account(size_t bytes);
  void bound();
  void setBlock(const std::vector<uint8_t>& bytes);
  void moveBlock(const uint8_t* from, uint32_t copy, uint32_t cap);
  void reportEntities(std::vector<Event>* lines);
  void reportLayers(std::vector<Event>* lines);
  void reportHeader(std::vector<Event>* lines);
  void reportSelection(std::vector<Event>* lines);
  static uint64_t tailHash(std::span<const uint8_t> b);

  DrawingOptions opt_;
  // The loaded records' bytes.
  RecordArena arena_;
  // The Rec structs, in blocks that stay put, and those free for reuse.
  // The blocks grow from 16 records to POOL_BLOCK, so that a small drawing
  // does not pay for thousands of records at each load.
  static constexpr size_t POOL_BLOCK = 4096;
  std::vector<std::unique_ptr<Rec[]>> pool_;
  size_t poolUsed_ = 0;  // in the last block
  size_t poolSize_ = 0;  // of the last block
  std::vector<Rec*> freeRecs_;
  size_t owned_ = 0;  // records in heap blocks of their own (Rec::owned)
  // Every record the host holds, by address; live ones also by id.
  FlatIndex<Rec, const uint8_t*, recAddress> recs_;
  IdTable byId_;
  // The records as the command began, of those handed out (Rec::snap).
  PlainPool plainSnaps_;
  Store<Snap> fullSnaps_;
  // Records held without a copy (Rec::snap is NO_SNAP).
  size_t snapless_ = 0;
  // The display list: record addresses in drawing order, and their
  // records; an erased record leaves a hole (null) until the list is
  // compacted, which a scan never sees.
  mutable std::vector<uint8_t*> list_;
  mutable std::vector<Rec*> listRec_;
  mutable size_t holes_ = 0;
  uint32_t nextKey_ = 0;
  // Scans running, and the copies made during them with the scan that
  // made each (a scan skips the copies made during it).
  int scanDepth_ = 0;
  uint32_t scanEpoch_ = 0;
  std::unordered_map<const uint8_t*, uint32_t> bornInScan_;
  // The record last handed to a scan's visitor, until it is freed.
  Rec* visiting_ = nullptr;

  std::set<int32_t> sel_;
  std::vector<uint8_t> header_;
  uint8_t* block_ = nullptr;
  uint32_t blockCap_ = 0;
  std::unique_ptr<uint8_t[]> blockMem_;  // the block's place (not in guard mode)
  std::vector<uint8_t*> guarded_;        // places of the block in guard mode
  bool blockGuarded_ = false;
  std::deque<const void*> oldPlaces_;     // the last places the block left
  std::map<std::string, std::string> vars_;
  std::unordered_set<Rec*> undrawn_;

  // What the running command may have changed.
  std::vector<Rec*> touched_;
  bool reachedAll_ = false;
  std::vector<uint8_t> headerBase_, blockBase_;
  bool selDirty_ = false;
  std::set<int32_t> selBase_;
  std::vector<std::string> notes_;
  ChangeSet last_, session_;
  std::function<std::string(int32_t)> handles_;
  size_t compared_ = 0;

  std::deque<UndoPoint> undo_;
  size_t undoBytes_ = 0;
};

template <class Visit>
int32_t Drawing::scan(bool textsOnly, bool selectedOnly, Visit&& visit) {
  // The list as it stands now is what the scan walks: it does not grow
  // while a scan runs (a copy takes its record's place, an erased record
  // leaves a hole), and it is not compacted before the last scan ends.
  uint32_t epoch = ++scanEpoch_;
  scanDepth_++;
  int32_t n = 0;
  if (selectedOnly) {
    std::vector<std::pair<uint32_t, uint8_t*>> todo;
    todo.reserve(sel_.size());
    for (int32_t id : sel_)
      if (Rec* r = liveRec(id)) todo.emplace_back(r->pos, r->bytes.data());
    std::sort(todo.begin(), todo.end());
    for (auto& [pos, rec] : todo) {
      if (list_[pos] != rec) continue;  // erased or replaced before its turn
      if (textsOnly && rec[ENT_ETYPE] != ET_TEXT) continue;
      touch(listRec_[pos]);
      handOut(listRec_[pos]);
      visiting_ = listRec_[pos];
      n++;
      if (visit(rec) != 0) break;
    }
  } else {
    reachedAll_ = true;
    uint8_t* const* list = list_.data();
    const size_t end = list_.size();
    // The records of a stretch that were never handed out get their
    // copies in one tight pass ahead of the stretch's visits, so that
    // their bookkeeping is fetched together rather than one miss between
    // two visits.  Once every record has one, the scan reads the list
    // alone.
    for (size_t start = 0; start < end; start += SCAN_STRETCH) {
      const size_t stop = std::min(end, start + SCAN_STRETCH);
      if (snapless_ != 0)
        for (size_t i = start; i < stop; i++)
          if (uint8_t* rec = list[i]; rec && (!textsOnly || rec[ENT_ETYPE] == ET_TEXT)) handOut(listRec_[i]);
      for (size_t i = start; i < stop; i++) {
        uint8_t* rec = list[i];
        if (!rec) continue;  // erased
        if (!bornInScan_.empty()) {
          auto it = bornInScan_.find(rec);
          if (it != bornInScan_.end() && it->second >= epoch) continue;  // a copy made during this scan
        }
        if (textsOnly && rec[ENT_ETYPE] != ET_TEXT) continue;
        visiting_ = listRec_[i];
        n++;
        if (visit(rec) != 0) goto done;
      }
    }
  }
done:
  if (--scanDepth_ == 0) bornInScan_.clear();
  return n;
}

}  // namespace xphost
