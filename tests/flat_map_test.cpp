// The open-addressing tables against the standard library's, through long
// runs of adds, changes and removals (removal shifts entries back, which
// is where such a table goes wrong).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "xphost/base/flat_map.h"

namespace {

TEST(FlatMap, AgreesWithAStandardMap) {
  // Keys from a small range, so that runs of neighbouring slots form and
  // removals have entries to shift back.
  for (int range : {40, 1000, 1 << 20}) {
    std::mt19937 rng{uint32_t(range)};
    xphost::FlatMap<int32_t, int> m(INT32_MIN);
    std::map<int32_t, int> ref;
    for (int step = 0; step < 20000; step++) {
      int32_t k = int32_t(rng() % uint32_t(range)) - range / 2;
      switch (rng() % 3) {
        case 0:
          m.set(k, step);
          ref[k] = step;
          break;
        case 1:
          ASSERT_EQ(m.erase(k), ref.erase(k) == 1) << "erase " << k << " at step " << step;
          break;
        default: {
          const int* v = m.find(k);
          auto it = ref.find(k);
          ASSERT_EQ(v != nullptr, it != ref.end()) << "find " << k << " at step " << step;
          if (v) {
            ASSERT_EQ(*v, it->second) << "value of " << k << " at step " << step;
          }
        }
      }
      ASSERT_EQ(m.size(), ref.size()) << "at step " << step;
    }
    size_t seen = 0;
    m.forEach([&](int32_t k, int v) {
      seen++;
      EXPECT_EQ(ref.at(k), v) << k;
    });
    EXPECT_EQ(seen, ref.size());
  }
}

TEST(FlatSet, AgreesWithAStandardSet) {
  std::mt19937 rng(7);
  xphost::FlatSet<uint32_t> s(0);
  std::set<uint32_t> ref;
  for (int step = 0; step < 20000; step++) {
    uint32_t k = 1 + rng() % 5000;
    if (rng() % 4 == 0) {
      ASSERT_EQ(s.erase(k), ref.erase(k) == 1) << "erase " << k << " at step " << step;
    } else {
      ASSERT_EQ(s.insert(k), ref.insert(k).second) << "insert " << k << " at step " << step;
    }
    uint32_t probe = 1 + rng() % 5000;
    ASSERT_EQ(s.contains(probe), ref.count(probe) == 1) << "contains " << probe << " at step " << step;
  }
  EXPECT_EQ(s.size(), ref.size());
  EXPECT_FALSE(s.contains(0)) << "the free key is never held";
}

struct Item {
  int32_t key;
};
int32_t keyOf(const Item* i) { return i->key; }

// The table of items that hold their keys, against a standard map: a small
// table (long runs of neighbouring slots) and a larger one.
TEST(FlatIndex, AgreesWithAStandardMap) {
  for (size_t count : {60, 3000}) {
    std::mt19937 rng{uint32_t(count)};
    std::vector<Item> items(count);
    for (size_t i = 0; i < items.size(); i++) items[i].key = int32_t(i) - int32_t(count / 2);
    xphost::FlatIndex<Item, int32_t, keyOf> m;
    std::map<int32_t, Item*> ref;
    for (int step = 0; step < 20000; step++) {
      Item* it = &items[rng() % items.size()];
      switch (rng() % 3) {
        case 0:
          if (!ref.count(it->key)) {
            m.insertNew(it);
            ref[it->key] = it;
          }
          break;
        case 1:
          ASSERT_EQ(m.erase(it->key), ref.erase(it->key) == 1) << "erase " << it->key << " at step " << step;
          break;
        default: {
          auto r = ref.find(it->key);
          ASSERT_EQ(m.find(it->key), r == ref.end() ? nullptr : r->second) << "find " << it->key << " at step " << step;
        }
      }
      ASSERT_EQ(m.size(), ref.size()) << "at step " << step;
    }
    size_t seen = 0;
    m.forEach([&](Item* i) { seen += ref.at(i->key) == i; });
    EXPECT_EQ(seen, ref.size());
  }
}

}  // namespace
