// Work split over threads: how many a file's reader may use, and running
// the parts of a job side by side.
#pragma once

#include <cstddef>
#include <functional>

namespace xphost {

// At most how many threads the DXF and JSON readers use: by default 8,
// never more than the processors the process may run on; 0 counts as 1.
// A batch's children use one: the batch already runs one per processor.
void setWorkerThreads(unsigned n);
unsigned workerThreads();

// Runs fn(k) for every k in [0, parts), on up to workerThreads() threads
// (the caller's among them), and returns when all have run.  An exception
// thrown by a part is thrown again here, once the others have ended.  The
// threads are started on first use and wait between calls; a call made
// while another runs (from one of its parts, or from another thread) runs
// its parts on the caller's thread alone.
void runParts(size_t parts, const std::function<void(size_t)>& fn);
// The same on up to `threads` threads (the caller's among them), for work
// that keeps a count of its own.
void runParts(size_t parts, unsigned threads, const std::function<void(size_t)>& fn);

}  // namespace xphost
