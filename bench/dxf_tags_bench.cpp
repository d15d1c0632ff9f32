// Reading and writing a DXF file with the group-level document, side by
// side with `cat` of the same file, in one run:
//
//   dxf_tags_bench FILE [RUNS]
//
// For each of RUNS rounds (default 5), alternating: (a) `cat FILE > OUT`;
// (b) read FILE, load it, write it back through OutFile, unchanged; (c) the
// same with an edit of about 1 in 255 entities (a lineweight set or added).
// Prints the best time of each (and of the steps of (b)), the ratios to cat, the index's size and the
// process's peak memory over the file's size.  Run by hand
// (docs/performance.md).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xphost/dxf/tags/dxf_doc.h"
#include "xphost/base/files.h"

using xphost::dxf::Doc;
using xphost::dxf::Error;
using xphost::dxf::NONE;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Result {
  size_t groups = 0, index = 0, edited = 0;
  double read = 0, load = 0, write = 0;  // seconds of each step
};

// Reads, loads, edits every `every`-th entity (0: none) and writes.
bool roundTrip(const std::string& in, const std::string& out, uint32_t every, Result* r) {
  std::string bytes, err;
  double t0 = now();
  if (!xphost::readFile(in, &bytes, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return false;
  }
  double t1 = now();
  Doc d;
  Error e;
  if (!d.load(bytes, &e)) {
    std::fprintf(stderr, "%s\n", Doc::describe(in, e).c_str());
    return false;
  }
  r->edited = 0;
  if (every)
    for (uint32_t i = 0; i < d.entities().size(); i += every) {
      const auto& rec = d.entities()[i];
      uint32_t g = d.findInRecord(rec, 370);
      if (g != NONE) {
        d.setInteger(g, 50);
      } else {
        uint32_t at = d.placeFor(rec, "AcDbEntity", {8, 6, 62, 420});
        if (at == NONE) continue;
        d.insertBefore(at, 370, "    50");
      }
      ++r->edited;
    }
  double t2 = now();
  xphost::OutFile f;
  if (!f.open(out, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return false;
  }
  d.write(f);
  if (!f.commit(&err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return false;
  }
  double t3 = now();
  r->read = t1 - t0;
  r->load = t2 - t1;
  r->write = t3 - t2;
  r->groups = d.groupCount();
  r->index = d.indexBytes();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dxf_tags_bench FILE [RUNS]\n");
    return 2;
  }
  std::string in = argv[1];
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string out = in + ".bench-out.dxf";
  std::string bytes, err;
  if (!xphost::readFile(in, &bytes, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  const double size = static_cast<double>(bytes.size());
  bytes.clear();
  bytes.shrink_to_fit();
  double bestCat = 1e9, bestPlain = 1e9, bestEdit = 1e9;
  Result plain, edit, best;
  best.read = best.load = best.write = 1e9;
  std::string cat = "cat '" + in + "' > '" + out + "'";
  for (int i = 0; i < runs; ++i) {
    double t0 = now();
    if (std::system(cat.c_str()) != 0) return 1;
    double t1 = now();
    if (!roundTrip(in, out, 0, &plain)) return 1;
    double t2 = now();
    if (!roundTrip(in, out, 255, &edit)) return 1;
    double t3 = now();
    bestCat = std::min(bestCat, t1 - t0);
    bestPlain = std::min(bestPlain, t2 - t1);
    bestEdit = std::min(bestEdit, t3 - t2);
    best.read = std::min(best.read, plain.read);
    best.load = std::min(best.load, plain.load);
    best.write = std::min(best.write, plain.write);
  }
  std::remove(out.c_str());
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("file: %s, %.1f MB, %zu groups\n", in.c_str(), size / 1e6, plain.groups);
  std::printf("best of %d runs       time      / cat\n", runs);
  std::printf("cat                  %7.1f ms\n", bestCat * 1e3);
  std::printf("read + write         %7.1f ms  %5.2f\n", bestPlain * 1e3, bestPlain / bestCat);
  std::printf("  of which: readFile %.1f ms, load %.1f ms, write through OutFile %.1f ms (best of each)\n",
              best.read * 1e3, best.load * 1e3, best.write * 1e3);
  std::printf("read + edit + write  %7.1f ms  %5.2f   (%zu entities edited)\n", bestEdit * 1e3, bestEdit / bestCat,
              edit.edited);
  std::printf("index: %.2f x the file; peak memory of the process: %.2f x the file\n", plain.index / size,
              ru.ru_maxrss * 1024.0 / size);
  return 0;
}
