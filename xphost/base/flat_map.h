// Hash tables of small keys (integers, addresses), open addressing with
// linear probing in one array: no block per entry, and a lookup is one or
// two cache lines.  One key value, given at construction, marks a free
// slot and cannot be stored.  FlatMap holds a small value with each key,
// FlatSet the keys only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace xphost {

// The table both are: slots of a key and whatever else `Slot` holds.
template <class K, class Slot>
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
  uintptr_t peek(K k) const { return slots_.empty() ? 0 : (uintptr_t)slots_[home(k)].k; }
  // False when k was not there.
  bool erase(K k) {
    if (count_ == 0 || k == empty_) return false;
    size_t i = home(k);
    for (;; i = (i + 1) & mask_) {
      if (slots_[i].k == k) break;
      if (slots_[i].k == empty_) return false;
    }
    // Shift back the entries after it that would no longer be found.
    for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      if (slots_[j].k == empty_) break;
      size_t h = home(slots_[j].k);
      // j's entry may move to i when i lies cyclically within [h, j).
      if (((j - h) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i].k = empty_;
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
    size_t want = 16;
    while (want < n * 2) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

 protected:
  // k's slot, or null.
  Slot* slotOf(K k) const {
    if (count_ == 0 || k == empty_) return nullptr;
    for (size_t i = home(k);; i = (i + 1) & mask_) {
      if (slots_[i].k == k) return const_cast<Slot*>(&slots_[i]);
      if (slots_[i].k == empty_) return nullptr;
    }
  }
  // k's slot, taken for k (the rest of it as it was made) when k is not
  // there; `*added` says which.
  Slot* place(K k, bool* added) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    for (size_t i = home(k);; i = (i + 1) & mask_) {
      if (slots_[i].k == k) {
        *added = false;
        return &slots_[i];
      }
      if (slots_[i].k == empty_) {
        slots_[i].k = k;
        count_++;
        *added = true;
        return &slots_[i];
      }
    }
  }
  const std::vector<Slot>& slots() const { return slots_; }
  K emptyKey() const { return empty_; }

 private:
  size_t home(K k) const {
    uint64_t x;
    if constexpr (std::is_pointer_v<K>) x = (uint64_t)(uintptr_t)k >> 3;
    else x = (uint64_t)k;
    uint32_t h = ((uint32_t)x ^ (uint32_t)(x >> 32)) * 0x9E3779B1u;
    return (size_t)(h >> shift_) & mask_;
  }
  void rehash(size_t n) {
    std::vector<Slot> old;
    old.swap(slots_);
    Slot free{};
    free.k = empty_;
    slots_.assign(n, free);
    mask_ = n - 1;
    shift_ = 32;
    for (size_t m = n; m > 1; m >>= 1) shift_--;
    count_ = 0;
    bool added;
    for (const Slot& s : old)
      if (s.k != empty_) *place(s.k, &added) = s;
  }
  K empty_;
  std::vector<Slot> slots_;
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
  template <class F>
  void forEach(F&& f) const {
    for (const FlatMapSlot<K, V>& s : this->slots())
      if (s.k != this->emptyKey()) f(s.k, s.v);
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

}  // namespace xphost

namespace xphost {

// A hash table of items kept elsewhere, found by a key each item holds
// (`KeyOf(item)`): a slot is one pointer, and a lookup reads the items the
// probe meets.  Null marks a free slot.
template <class T, class K, K (*KeyOf)(const T*)>
class FlatIndex {
 public:
  size_t size() const { return count_; }
  // The item of key k, or null.
  T* find(K k) const {
    if (count_ == 0) return nullptr;
    for (size_t i = home(k);; i = (i + 1) & mask_) {
      if (!slots_[i]) return nullptr;
      if (KeyOf(slots_[i]) == k) return slots_[i];
    }
  }
  // Something of k's first slot, read so that it is in the cache when k
  // is added (see FlatTable::peek).
  uintptr_t peek(K k) const { return slots_.empty() ? 0 : (uintptr_t)slots_[home(k)]; }
  // Adds an item whose key the table does not hold: only free slots are
  // looked for, and no other item is read.
  void insertNew(T* item) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    size_t i = home(KeyOf(item));
    while (slots_[i]) i = (i + 1) & mask_;
    slots_[i] = item;
    count_++;
  }
  // False when k was not there.
  bool erase(K k) {
    if (count_ == 0) return false;
    size_t i = home(k);
    for (;; i = (i + 1) & mask_) {
      if (!slots_[i]) return false;
      if (KeyOf(slots_[i]) == k) break;
    }
    // Shift back the entries after it that would no longer be found.
    for (size_t j = (i + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
      size_t h = home(KeyOf(slots_[j]));
      if (((j - h) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = nullptr;
    count_--;
    return true;
  }
  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    mask_ = 0;
    count_ = 0;
  }
  // Room for n items without growing.
  void reserve(size_t n) {
    size_t want = 16;
    while (want < n * 2) want *= 2;
    if (want > slots_.size()) rehash(want);
  }
  template <class F>
  void forEach(F&& f) const {
    for (T* s : slots_)
      if (s) f(s);
  }

 private:
  size_t home(K k) const {
    uint64_t x;
    if constexpr (std::is_pointer_v<K>) x = (uint64_t)(uintptr_t)k >> 3;
    else x = (uint64_t)k;
    uint32_t h = ((uint32_t)x ^ (uint32_t)(x >> 32)) * 0x9E3779B1u;
    return (size_t)(h >> shift_) & mask_;
  }
  void rehash(size_t n) {
    std::vector<T*> old;
    old.swap(slots_);
    slots_.assign(n, nullptr);
    mask_ = n - 1;
    shift_ = 32;
    for (size_t m = n; m > 1; m >>= 1) shift_--;
    count_ = 0;
    for (T* s : old)
      if (s) insertNew(s);
  }
  std::vector<T*> slots_;
  size_t mask_ = 0, count_ = 0;
  int shift_ = 32;
};

}  // namespace xphost
