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
//     beginCommand() ... endCommand(&lines)
//                                  what changed in between, as transcript
//                                  lines; lastChanges() / sessionChanges()
//                                  the ids changed, added and erased
//     markUndo(), undo(), undoDepth()
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xphost/drawing_data.h"
#include "xphost/records.h"

namespace xphost {

struct DrawingOptions {
  // Move the layer block on every resize, even one that fits.
  bool moveBlockOnResize = false;
  // Guard bytes behind the header; each place of the layer block has
  // exactly its size with guard bytes behind it, and a place it leaves is
  // made inaccessible.
  bool guardBuffers = false;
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
  size_t size() const { return list_.size(); }
  EntityRef entityAt(size_t i) const {
    const Rec* r = list_[i];
    return {r->id, {r->bytes.data(), r->bytes.size()}};
  }
  template <class F>
  void forEachEntity(F&& f) const {
    for (size_t i = 0; i < list_.size(); i++) f(entityAt(i));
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
  // The live record of an id, or null.
  uint8_t* entity(int32_t id);
  size_t entitySize(int32_t id) const;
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

  // --- Commands ------------------------------------------------------------
  void beginCommand();
  // What changed since beginCommand, as transcript lines.
  void endCommand(std::vector<std::string>* lines);
  const ChangeSet& lastChanges() const { return last_; }
  // Since the drawing was assigned.
  const ChangeSet& sessionChanges() const { return session_; }

  void markUndo();
  // Back to the last undo point; false when there is none.
  bool undo();
  size_t undoDepth() const { return undo_.size(); }

 private:
  struct Rec {
    int32_t id = 0;
    std::vector<uint8_t> bytes;
    RecState state = RecState::Live;
    bool drawn = true;
  };
  struct Snapshot {
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> entities;
    std::vector<uint8_t> header;
    std::vector<uint8_t> block;
    std::set<int32_t> selection;
  };

  void clear();
  Rec* newRec(int32_t id, std::vector<uint8_t> bytes);
  Rec* recAt(const void* p) const;
  Rec* liveRec(int32_t id) const;
  Snapshot snapshot() const;
  void restore(const Snapshot& s);
  void setBlock(const std::vector<uint8_t>& bytes);
  void moveBlock(const uint8_t* from, uint32_t copy, uint32_t cap);
  void describeChanges(const Snapshot& before, std::vector<std::string>* lines);

  DrawingOptions opt_;
  std::vector<std::unique_ptr<Rec>> recs_;
  std::unordered_map<const uint8_t*, Rec*> byAddr_;
  std::vector<Rec*> list_;  // display list, drawing order
  std::set<int32_t> sel_;
  std::vector<uint8_t> header_;
  uint8_t* block_ = nullptr;
  uint32_t blockCap_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;  // current and retired
  std::vector<uint8_t*> guarded_;                   // places of the block in guard mode
  bool blockGuarded_ = false;
  std::vector<Snapshot> undo_;
  std::map<std::string, std::string> vars_;
  Snapshot before_;
  ChangeSet last_, session_;
};

template <class Visit>
int32_t Drawing::scan(bool textsOnly, bool selectedOnly, Visit&& visit) {
  std::vector<Rec*> todo;
  for (Rec* r : list_) {
    if (textsOnly && r->bytes[ENT_ETYPE] != ET_TEXT) continue;
    if (selectedOnly && !sel_.count(r->id)) continue;
    todo.push_back(r);
  }
  int32_t n = 0;
  for (Rec* r : todo) {
    if (r->state != RecState::Live) continue;
    n++;
    if (visit(r->bytes.data()) != 0) break;
  }
  return n;
}

}  // namespace xphost
