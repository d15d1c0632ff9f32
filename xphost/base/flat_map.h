// Hash tables of small keys (integers, addresses), open addressing with
// linear probing in one array: no block per entry, and a lookup is one or
// two cache lines.  One key value, given at construction, marks a free
// slot and cannot be stored.  FlatMap holds a small value with each key,
// FlatSet the keys only, FlatIndex a pointer to an item that holds its key.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "xphost/base/pages.h"
#include "xphost/base/workers.h"

namespace xphost {

// How a table's slots hold their keys.  The default: a slot's key is its
// member `k`, and one key value (given at construction) marks a free slot,
// so it cannot be stored.
template <class K, class Slot>
struct FlatKeys {
  static bool isFree(const Slot& s, K empty) { return s.k == empty; }
  static K keyOf(const Slot& s) { return s.k; }
  static bool storable(K k, K empty) { return k != empty; }
  static void makeFree(Slot& s, K empty) { s.k = empty; }
  // For a fill from several threads at once: whether s is free as far as
  // this thread can tell, and taking the free slot s for v unless another
  // thread took it first (the key by one compare-and-swap, then the
  // value, which no other thread reads meanwhile).
  static bool seemsFree(Slot& s, K empty) { return std::atomic_ref<K>(s.k).load(std::memory_order_relaxed) == empty; }
  static bool claim(Slot& s, const Slot& v, K empty) {
    static_assert(alignof(K) >= std::atomic_ref<K>::required_alignment);
    if (!std::atomic_ref<K>(s.k).compare_exchange_strong(empty, v.k, std::memory_order_relaxed)) return false;
    if constexpr (requires { s.v; }) s.v = v.v;
    return true;
  }
};

// An allocator that leaves the elements made without a value as the
// memory holds them: a table's slots, each written before it is read.
template <class T>
struct SlotAllocator : std::allocator<T> {
  SlotAllocator() = default;
  template <class U>
  SlotAllocator(const SlotAllocator<U>&) {}
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

// The table all three are: open addressing with linear probing over slots
// that `Keys` reads the keys of.
template <class K, class Slot, class Keys = FlatKeys<K, Slot>>
class FlatTable {
 public:
  explicit FlatTable(K empty) : empty_(empty) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool contains(K k) const { return slotOf(k) != nullptr; }
  // Reads k's first slot, so that it is in the cache when k is looked up
  // or set: a caller reads several such slots one after the other, and
  // the processor fetches them at once.  Something of the slot, to be
  // kept.
  uintptr_t peek(K k) const {
    uintptr_t v = 0;
    if (!slots_.empty()) std::memcpy(&v, &slots_[home(k)], sizeof v < sizeof(Slot) ? sizeof v : sizeof(Slot));
    return v;
  }
  // False when k was not there.
  bool erase(K k) {
    Slot* at = slotOf(k);
    if (!at) return false;
    size_t i = (size_t)(at - slots_.data());
    // Shift back the entries after it that would no longer be found.
    for (size_t j = (i + 1) & mask_; !Keys::isFree(slots_[j], empty_); j = (j + 1) & mask_) {
      size_t h = home(Keys::keyOf(slots_[j]));
      // j's entry may move to i when i lies cyclically within [h, j).
      if (((j - h) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    Keys::makeFree(slots_[i], empty_);
    count_--;
    return true;
  }
  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    mask_ = 0;
    count_ = 0;
  }
  // Room for n entries without growing.
  void reserve(size_t n) {
    if (slotsFor(n) > slots_.size()) rehash(slotsFor(n));
  }

 protected:
  // Adds slotAt(0) to slotAt(n - 1), whose keys are distinct and not in
  // the table, side by side on the worker threads (slotAt is called from
  // several at once).  The table is made large enough for them all
  // first, so that it does not grow meanwhile; each part claims a free
  // slot by one atomic compare-and-swap, and probes on when another part
  // was first.  The table is then what n calls of insertNew make of it,
  // but that the entries within a run of taken slots may stand in
  // another order: lookups, erases and inserts do not depend on it;
  // forEach's order does.
  template <class F>
  void insertAllNew(size_t n, const F& slotAt) {
    if (slotsFor(count_ + n) > slots_.size()) rehash(slotsFor(count_ + n), true);
    constexpr size_t per = 4096, ahead = 16;
    runParts((n + per - 1) / per, [&](size_t p) {
      const size_t to = std::min(n, (p + 1) * per);
      for (size_t i = p * per; i < to; i += ahead) {
        // The first slots of the next few keys are fetched at once: they
        // lie anywhere in a table larger than the caches, and each atomic
        // operation waits for the reads before it.
        Slot s[ahead];
        size_t at[ahead];
        const size_t m = std::min(ahead, to - i);
        for (size_t j = 0; j < m; j++) {
          s[j] = slotAt(i + j);
          at[j] = home(Keys::keyOf(s[j]));
          __builtin_prefetch(&slots_[at[j]], 1);
        }
        for (size_t j = 0; j < m; j++)
          for (size_t k = at[j];; k = (k + 1) & mask_)
            if (Keys::seemsFree(slots_[k], empty_) && Keys::claim(slots_[k], s[j], empty_)) break;
      }
    });
    count_ += n;
  }
  // k's slot, or null.
  Slot* slotOf(K k) const {
    if (count_ == 0 || !Keys::storable(k, empty_)) return nullptr;
    for (size_t i = home(k);; i = (i + 1) & mask_) {
      if (Keys::isFree(slots_[i], empty_)) return nullptr;
      if (Keys::keyOf(slots_[i]) == k) return const_cast<Slot*>(&slots_[i]);
    }
  }
  // k's slot, taken for k (the rest of it as it was made) when k is not
  // there; `*added` says which.  For slots that hold their key in `k`.
  Slot* place(K k, bool* added) {
    grow();
    for (size_t i = home(k);; i = (i + 1) & mask_) {
      if (Keys::isFree(slots_[i], empty_)) {
        slots_[i].k = k;
        count_++;
        *added = true;
        return &slots_[i];
      }
      if (Keys::keyOf(slots_[i]) == k) {
        *added = false;
        return &slots_[i];
      }
    }
  }
  // Adds a slot whose key the table does not hold: only free slots are
  // looked for, and no other key is read.
  void insertNew(const Slot& s) {
    grow();
    size_t i = home(Keys::keyOf(s));
    while (!Keys::isFree(slots_[i], empty_)) i = (i + 1) & mask_;
    slots_[i] = s;
    count_++;
  }
  using Slots = std::vector<Slot, SlotAllocator<Slot>>;
  const Slots& slots() const { return slots_; }
  bool isFree(const Slot& s) const { return Keys::isFree(s, empty_); }

 private:
  size_t home(K k) const {
    uint64_t x;
    if constexpr (std::is_pointer_v<K>) x = (uint64_t)(uintptr_t)k >> 3;
    else x = (uint64_t)k;
    uint32_t h = ((uint32_t)x ^ (uint32_t)(x >> 32)) * 0x9E3779B1u;
    return (size_t)(h >> shift_) & mask_;
  }
  void grow() {
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
  }
  static size_t slotsFor(size_t n) {
    size_t want = 16;
    while (want < n * 2) want *= 2;
    return want;
  }
  // With `sideBySide`, the slots are made free in parts on the worker
  // threads: a large table's memory is touched for the first time there.
  void rehash(size_t n, bool sideBySide = false) {
    Slots old;
    old.swap(slots_);
    Slot free{};
    Keys::makeFree(free, empty_);
    if (sideBySide) {
      slots_.resize(n);
      adviseLargePages(slots_.data(), slots_.data() + n);
      constexpr size_t per = 16384;
      runParts((n + per - 1) / per, [&](size_t p) {
        std::fill(slots_.begin() + p * per, slots_.begin() + std::min(n, (p + 1) * per), free);
      });
    } else {
      slots_.assign(n, free);
    }
    mask_ = n - 1;
    shift_ = 32;
    for (size_t m = n; m > 1; m >>= 1) shift_--;
    count_ = 0;
    for (const Slot& s : old)
      if (!Keys::isFree(s, empty_)) insertNew(s);
  }
  K empty_;
  Slots slots_;
  size_t mask_ = 0, count_ = 0;
  int shift_ = 32;
};

template <class K, class V>
struct FlatMapSlot {
  K k;
  V v;
};

template <class K, class V>
class FlatMap : public FlatTable<K, FlatMapSlot<K, V>> {
 public:
  using FlatTable<K, FlatMapSlot<K, V>>::FlatTable;

  // The value of k, or null.
  V* find(K k) {
    FlatMapSlot<K, V>* s = this->slotOf(k);
    return s ? &s->v : nullptr;
  }
  const V* find(K k) const { return const_cast<FlatMap*>(this)->find(k); }
  // Sets k's value, adding k if it is not there.
  void set(K k, V v) {
    bool added;
    this->place(k, &added)->v = v;
  }
  // Sets keys that are distinct and not in the table, side by side
  // (FlatTable::insertAllNew): entryAt(i) is the i-th key and its value.
  template <class F>
  void setAllNew(size_t n, const F& entryAt) {
    this->insertAllNew(n, entryAt);
  }
  template <class F>
  void forEach(F&& f) const {
    for (const FlatMapSlot<K, V>& s : this->slots())
      if (!this->isFree(s)) f(s.k, s.v);
  }
};

template <class K>
struct FlatSetSlot {
  K k;
};

template <class K>
class FlatSet : public FlatTable<K, FlatSetSlot<K>> {
 public:
  using FlatTable<K, FlatSetSlot<K>>::FlatTable;

  // Adds k; false when it was there already.
  bool insert(K k) {
    bool added;
    this->place(k, &added);
    return added;
  }
};

// A slot of a FlatIndex: one pointer to an item that holds its key
// (`KeyOf(item)`); null marks a free slot, so every key can be stored.
template <class T, class K, K (*KeyOf)(const T*)>
struct FlatIndexKeys {
  struct Slot {
    T* item;
  };
  static bool isFree(const Slot& s, K) { return s.item == nullptr; }
  static K keyOf(const Slot& s) { return KeyOf(s.item); }
  static bool storable(K, K) { return true; }
  static void makeFree(Slot& s, K) { s.item = nullptr; }
  static bool seemsFree(Slot& s, K) { return std::atomic_ref<T*>(s.item).load(std::memory_order_relaxed) == nullptr; }
  static bool claim(Slot& s, const Slot& v, K) {
    T* free = nullptr;
    return std::atomic_ref<T*>(s.item).compare_exchange_strong(free, v.item, std::memory_order_relaxed);
  }
};

// A hash table of items kept elsewhere, found by the key each item holds:
// a slot is one pointer, and a lookup reads the items the probe meets.
template <class T, class K, K (*KeyOf)(const T*)>
class FlatIndex : public FlatTable<K, typename FlatIndexKeys<T, K, KeyOf>::Slot, FlatIndexKeys<T, K, KeyOf>> {
  using Keys = FlatIndexKeys<T, K, KeyOf>;
  using Base = FlatTable<K, typename Keys::Slot, Keys>;

 public:
  FlatIndex() : Base(K{}) {}
  // The item of key k, or null.
  T* find(K k) const {
    const typename Keys::Slot* s = this->slotOf(k);
    return s ? s->item : nullptr;
  }
  // Adds an item whose key the table does not hold.
  void insertNew(T* item) { Base::insertNew({item}); }
  // Adds items whose keys are distinct and not in the table, side by side
  // (FlatTable::insertAllNew).
  void insertAllNew(std::span<T* const> items) {
    Base::insertAllNew(items.size(), [&](size_t i) { return typename Keys::Slot{items[i]}; });
  }
  template <class F>
  void forEach(F&& f) const {
    for (const typename Keys::Slot& s : this->slots())
      if (s.item) f(s.item);
  }
};

}  // namespace xphost
