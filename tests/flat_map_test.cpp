// The open-addressing tables against the standard library's, through long
// runs of adds, changes and removals (removal shifts entries back, which
// is where such a table goes wrong).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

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

}  // namespace
