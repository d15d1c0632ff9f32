#include "xphost/base/workers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace xphost {

namespace {
unsigned g_threads = 8;
}  // namespace

void setWorkerThreads(unsigned n) { g_threads = n ? n : 1; }

// The processors, counted once: on Linux each count reads a file.
unsigned workerThreads() {
  static const unsigned processors = std::thread::hardware_concurrency();
  return std::max(1u, std::min(g_threads, processors));
}

void runParts(size_t parts, const std::function<void(size_t)>& fn) { runParts(parts, workerThreads(), fn); }

void runParts(size_t parts, unsigned most, const std::function<void(size_t)>& fn) {
  const size_t threads = std::min<size_t>(parts, most);
  if (threads <= 1) {
    for (size_t k = 0; k < parts; k++) fn(k);
    return;
  }
  std::atomic<size_t> next{0};
  std::exception_ptr failed;
  std::mutex m;
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < parts;) {
      try {
        fn(k);
      } catch (...) {
        std::lock_guard<std::mutex> lock(m);
        if (!failed) failed = std::current_exception();
      }
    }
  };
  std::vector<std::thread> running;
  running.reserve(threads - 1);
  // A thread that cannot be started (no memory left for its stack) leaves
  // its parts to those that run.
  for (size_t t = 1; t < threads; t++) {
    try {
      running.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : running) t.join();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace xphost
