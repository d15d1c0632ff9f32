// A drawing as a file reader hands it to the model (Drawing::assign): the
// records already built in the host's layouts (xphost/records.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace xphost {

// Entity records in big blocks, each at an address that stays put for as
// long as the arena lives; nothing is freed before the arena goes.  A
// drawing's loaded records live in one: a record replaced or erased later
// leaves its bytes unused until the drawing goes, which bounds them by
// the drawing.  Under AddressSanitizer the bytes between two records are
// poisoned, as they would be between two heap blocks.
class RecordArena {
 public:
  RecordArena() = default;
  RecordArena(RecordArena&&) noexcept = default;
  RecordArena& operator=(RecordArena&&) noexcept = default;
  RecordArena(const RecordArena&) = delete;
  RecordArena& operator=(const RecordArena&) = delete;

  // Room for n bytes, zeroed, 8-aligned.
  uint8_t* alloc(size_t n);
  // Bytes taken from the system.
  size_t held() const { return held_; }
  // Takes over the records of `other`, which is left empty.
  void take(RecordArena&& other) {
    for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
    held_ += other.held_;
    other = RecordArena();
  }

 private:
  static constexpr size_t BLOCK = size_t(1) << 20;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  uint8_t* cur_ = nullptr;
  size_t left_ = 0, held_ = 0;
};

// One entity of a DrawingData: its id and its record.
struct EntityRow {
  int32_t id;
  std::span<uint8_t> bytes;
};

struct DrawingData {
  // HOST_HEADER_SIZE bytes (see records.h for the fields).
  std::vector<uint8_t> header;
  // The layer block as buildBlock makes it: BlkSize up to and including
  // the end marker.
  std::vector<uint8_t> block;
  // In drawing order: the entity id and its record (encodeEntity), the
  // records in `records`.  Ids are unique and positive.
  std::vector<EntityRow> entities;
  RecordArena records;
  // Ids of entities above, each once.
  std::vector<int32_t> selection;
  std::map<std::string, std::string> vars;

  // A new entity at the end with room for its record (zeroed).
  uint8_t* addEntity(int32_t id, size_t size) {
    uint8_t* p = records.alloc(size);
    entities.push_back({id, {p, size}});
    return p;
  }
  void addEntity(int32_t id, const std::vector<uint8_t>& record);
};

}  // namespace xphost
