// The thread runner: every part once, exceptions carried back, calls made
// from inside a part or from other threads, and its threads kept between
// calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "xphost/base/workers.h"

namespace {

using xphost::runParts;

// Runs `parts` parts on up to `threads` threads and says how often each ran.
std::vector<int> runCounts(size_t parts, unsigned threads) {
  std::vector<std::atomic<int>> runs(parts);
  runParts(parts, threads, [&](size_t k) { runs[k]++; });
  std::vector<int> out;
  for (auto& r : runs) out.push_back(r.load());
  return out;
}

TEST(Workers, EveryPartRunsOnce) {
  struct Case {
    size_t parts;
    unsigned threads;
  };
  for (const Case& c : std::vector<Case>{{0, 4}, {1, 4}, {2, 8}, {7, 3}, {5, 1}, {1000, 8}, {3, 0}}) {
    std::vector<int> runs = runCounts(c.parts, c.threads);
    for (size_t k = 0; k < c.parts; k++)
      EXPECT_EQ(runs[k], 1) << c.parts << " parts on " << c.threads << " threads: part " << k << " ran " << runs[k]
                            << " times, expected once";
  }
}

// As many parts as threads, each waiting until all are inside: only a
// runner that gives each its own thread lets them all in.
TEST(Workers, PartsRunSideBySide) {
  for (unsigned threads : {2u, 4u, 8u}) {
    for (int call = 0; call < 3; call++) {  // the second and third calls on the threads the first started
      std::atomic<unsigned> inside{0};
      std::atomic<bool> allIn{true};
      runParts(threads, threads, [&](size_t) {
        inside++;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (inside.load() < threads)
          if (std::chrono::steady_clock::now() > until) {
            allIn = false;
            return;
          }
      });
      EXPECT_TRUE(allIn) << threads << " threads, call " << call << ": only " << inside.load() << " parts ran together";
    }
  }
}

TEST(Workers, ExceptionFromAPartIsThrownAfterTheOthersEnd) {
  struct Case {
    size_t parts;
    unsigned threads;
    std::vector<size_t> throwing;
  };
  for (const Case& c : std::vector<Case>{{1, 4, {0}}, {8, 4, {3}}, {50, 8, {0, 17, 49}}, {6, 1, {2}}, {8, 8, {0, 1, 2, 3, 4, 5, 6, 7}}}) {
    std::vector<std::atomic<int>> runs(c.parts);
    std::string caught;
    try {
      runParts(c.parts, c.threads, [&](size_t k) {
        runs[k]++;
        for (size_t t : c.throwing)
          if (t == k) throw std::runtime_error("part " + std::to_string(k));
      });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    bool fromAThrower = false;
    for (size_t t : c.throwing) fromAThrower |= caught == "part " + std::to_string(t);
    EXPECT_TRUE(fromAThrower) << c.parts << " parts on " << c.threads << ": caught \"" << caught << "\"";
    // Parts after a throwing one still run: the threads 1 part throws in
    // keep taking parts.  With one thread a throw ends the loop.
    if (c.threads > 1) {
      for (size_t k = 0; k < c.parts; k++) EXPECT_EQ(runs[k].load(), 1) << c.parts << " parts, part " << k;
    }
    // And the runner is free for the next call.
    std::vector<int> after = runCounts(16, 4);
    EXPECT_EQ(after, std::vector<int>(16, 1)) << "the call after " << c.parts << " parts threw";
  }
}

// A part that runs parts of its own, and two threads calling at once: every
// part of every call runs once, none waits for a thread that is busy.
TEST(Workers, NestedAndConcurrentCalls) {
  std::vector<std::atomic<int>> inner(8 * 10);
  runParts(8, 4, [&](size_t k) { runParts(10, 4, [&](size_t j) { inner[k * 10 + j]++; }); });
  for (size_t i = 0; i < inner.size(); i++) EXPECT_EQ(inner[i].load(), 1) << "nested part " << i;

  std::vector<int> a, b;
  std::thread other([&] {
    for (int r = 0; r < 200; r++) a = runCounts(64, 4);
  });
  for (int r = 0; r < 200; r++) b = runCounts(64, 4);
  other.join();
  EXPECT_EQ(a, std::vector<int>(64, 1));
  EXPECT_EQ(b, std::vector<int>(64, 1));
}

TEST(Workers, ManyCallsInARow) {
  std::atomic<uint64_t> sum{0};
  for (int r = 0; r < 5000; r++) runParts(size_t(r % 9), 1 + r % 8, [&](size_t k) { sum += k + 1; });
  uint64_t want = 0;
  for (int r = 0; r < 5000; r++)
    for (int k = 0; k < r % 9; k++) want += uint64_t(k + 1);
  EXPECT_EQ(sum.load(), want);
}

}  // namespace
