// The open-addressing tables against the standard library's, through long
// runs of adds, changes and removals (removal shifts entries back, which
// is where such a table goes wrong).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "xphost/base/flat_map.h"
#include "xphost/base/workers.h"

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

// The fill side by side against insertNew one item after the other: the
// same items found, erased and added after it.  Keys that share one first
// slot make one long run, claimed from all parts at once.
TEST(FlatIndex, FillSideBySideAgreesWithOneByOne) {
  xphost::setWorkerThreads(8);
  struct Row {
    const char* name;
    size_t count;      // keys
    size_t colliding;  // of them with one first slot
    size_t before;     // of them in the table before the fill
  };
  const Row rows[] = {
      {"many keys", 60000, 0, 0},
      {"one first slot", 20000, 1500, 0},
      {"into a table that holds some", 30000, 500, 5000},
      {"a few keys", 3, 0, 0},
      {"none", 0, 0, 0},
  };
  for (const Row& row : rows) {
    // The keys: `colliding` of them share the first slot of key 1 in a
    // table of `count` (the only slot a table holding key 1 alone has
    // taken), the others at random.
    std::vector<Item> items;
    Item one{1};
    xphost::FlatIndex<Item, int32_t, keyOf> probe;
    probe.reserve(row.count);
    probe.insertNew(&one);
    std::set<int32_t> used;
    std::mt19937 rng{uint32_t(row.count)};
    for (int32_t k = 1; used.size() < row.colliding; k++)
      if (probe.peek(k) != 0) used.insert(k);
    while (used.size() < row.count) used.insert(int32_t(rng() >> 1));
    for (int32_t k : used) items.push_back({k});
    std::shuffle(items.begin(), items.end(), rng);

    xphost::FlatIndex<Item, int32_t, keyOf> side, serial;
    std::vector<Item*> rest;
    for (size_t i = 0; i < items.size(); i++) {
      if (i < row.before) {
        side.insertNew(&items[i]);
        serial.insertNew(&items[i]);
      } else {
        rest.push_back(&items[i]);
      }
    }
    side.insertAllNew(rest);
    for (Item* it : rest) serial.insertNew(it);

    auto agree = [&](const std::string& when) {
      ASSERT_EQ(side.size(), serial.size()) << row.name << ", " << when;
      for (Item& it : items) {
        Item* want = serial.find(it.key);
        Item* got = side.find(it.key);
        ASSERT_EQ(got, want) << row.name << ", " << when << ": find " << it.key << " expected "
                             << (want ? "its item" : "none") << ", got " << (got ? "an item" : "none");
      }
      std::vector<Item*> a, b;
      side.forEach([&](Item* i) { a.push_back(i); });
      serial.forEach([&](Item* i) { b.push_back(i); });
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      ASSERT_EQ(a, b) << row.name << ", " << when << ": forEach";
    };
    agree("after the fill");
    // Every other key goes, then a few come back.
    for (size_t i = 0; i < items.size(); i += 2) {
      ASSERT_EQ(side.erase(items[i].key), serial.erase(items[i].key)) << row.name << ": erase " << items[i].key;
    }
    agree("after the erases");
    for (size_t i = 0; i < items.size(); i += 6) {
      side.insertNew(&items[i]);
      serial.insertNew(&items[i]);
    }
    agree("after the inserts");
  }
}

// The map's fill side by side: each key with its value, the free key
// never held.
TEST(FlatMap, FillSideBySideAgreesWithAStandardMap) {
  xphost::setWorkerThreads(8);
  for (size_t count : {size_t(1), size_t(50000)}) {
    std::mt19937 rng{uint32_t(count)};
    std::map<int32_t, int> ref;
    while (ref.size() < count) ref[int32_t(rng()) | 1] = int(rng());
    std::vector<std::pair<int32_t, int>> entries(ref.begin(), ref.end());
    xphost::FlatMap<int32_t, int> m(INT32_MIN);
    m.setAllNew(entries.size(), [&](size_t i) { return xphost::FlatMapSlot<int32_t, int>{entries[i].first, entries[i].second}; });
    ASSERT_EQ(m.size(), ref.size()) << count << " keys";
    for (const auto& [k, v] : ref) {
      const int* got = m.find(k);
      ASSERT_TRUE(got) << count << " keys: find " << k << " expected " << v << ", got none";
      ASSERT_EQ(*got, v) << count << " keys: value of " << k;
    }
    EXPECT_FALSE(m.contains(INT32_MIN)) << count << " keys";
    for (const auto& [k, v] : ref) ASSERT_TRUE(m.erase(k)) << count << " keys: erase " << k;
    EXPECT_TRUE(m.empty()) << count << " keys";
  }
}

}  // namespace
