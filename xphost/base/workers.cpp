#include "xphost/base/workers.h"

#include "xphost/base/proc.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace xphost {

namespace {
unsigned g_threads = 8;

// The threads that run parts beside the caller's: started on first use,
// kept for the rest of the process, waiting between jobs.  One job at a
// time: a call made while a job runs (from one of its parts, or from
// another thread) runs its parts itself.
class Pool {
 public:
  void run(size_t parts, size_t threads, const std::function<void(size_t)>& fn) {
    {
      std::unique_lock<std::mutex> lock(m_);
      if (busy_ || t_inPool) {
        lock.unlock();
        for (size_t k = 0; k < parts; k++) fn(k);
        return;
      }
      busy_ = true;
      // A thread that cannot be started (no memory left for its stack)
      // leaves its parts to those that run.
      while (started_ < threads - 1) {
        try {
          std::thread(&Pool::wait, this).detach();
        } catch (const std::system_error&) {
          break;
        } catch (const std::bad_alloc&) {
          break;
        }
        started_++;
      }
      fn_ = &fn;
      parts_ = parts;
      next_ = 0;
      failed_ = nullptr;
      places_ = std::min(threads - 1, started_);
      open_ = true;
      job_++;
    }
    wake_.notify_all();
    work();
    std::unique_lock<std::mutex> lock(m_);
    open_ = false;  // every part is taken: no thread joins from here
    ended_.wait(lock, [&] { return inside_ == 0; });
    fn_ = nullptr;
    busy_ = false;
    std::exception_ptr failed = std::move(failed_);
    failed_ = nullptr;
    lock.unlock();
    if (failed) std::rethrow_exception(failed);
  }

 private:
  // A pool thread: takes a place in each job that has one left.
  void wait() {
    t_inPool = true;
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_);
    while (true) {
      wake_.wait(lock, [&] { return open_ && job_ != seen && places_ > 0; });
      seen = job_;
      places_--;
      inside_++;
      lock.unlock();
      work();
      lock.lock();
      if (--inside_ == 0) ended_.notify_one();
    }
  }

  // Parts until none is left; the first exception is kept for the caller.
  void work() {
    for (size_t k; (k = next_.fetch_add(1)) < parts_;) {
      try {
        (*fn_)(k);
      } catch (...) {
        std::lock_guard<std::mutex> lock(m_);
        if (!failed_) failed_ = std::current_exception();
      }
    }
  }

  static thread_local bool t_inPool;
  std::mutex m_;
  std::condition_variable wake_, ended_;
  size_t started_ = 0;  // threads of the pool
  bool busy_ = false;   // a job runs
  bool open_ = false;   // and a thread may still join it
  uint64_t job_ = 0;    // the number of the latest job
  size_t places_ = 0;   // threads that may still join it
  size_t inside_ = 0;   // threads of the pool running its parts
  const std::function<void(size_t)>* fn_ = nullptr;
  size_t parts_ = 0;
  std::atomic<size_t> next_{0};
  std::exception_ptr failed_;
};

thread_local bool Pool::t_inPool = false;

// Never destroyed: its threads wait in it until the process ends.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}
}  // namespace

void setWorkerThreads(unsigned n) { g_threads = n ? n : 1; }

// Never more than the processors the process may run on (counted once):
// threads beyond them wait for each other.
unsigned workerThreads() {
  static const unsigned processors = proc::processors();
  return std::max(1u, std::min(g_threads, processors));
}

void runParts(size_t parts, const std::function<void(size_t)>& fn) { runParts(parts, workerThreads(), fn); }

void runParts(size_t parts, unsigned most, const std::function<void(size_t)>& fn) {
  const size_t threads = std::min<size_t>(parts, most);
  if (threads <= 1) {
    for (size_t k = 0; k < parts; k++) fn(k);
    return;
  }
  pool().run(parts, threads, fn);
}

}  // namespace xphost
