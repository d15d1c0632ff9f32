// FIXLAYER on large drawings, against one scan of an attribute command
// (FS2L) over the same drawing and a bare loop over the same records.
//
// The drawing is loaded once per entity count with a table of 1,000
// layers; each case then writes its own table into the block and puts the
// entities on its layers (entity i on entry i mod L), and restores both
// before every run.  Times are taken from the host's trace as it is made:
// a command's time runs from its first call of the host to its CmdEnd, so
// the host's work before and after the command (its change report) is not
// counted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "xphost/runtime/host.h"

namespace {

using Clock = std::chrono::steady_clock;

enum { MAX_LAYERS = 1000, MATCH_FSTYLE = 7, MATCH_EVERY = 100 };

// How the table stands before FIXLAYER.
enum Shape {
  // Entry 0 numbered above the rest, entries 1.. on 256, 257, ...: one
  // chain that runs against table order, no cycle.
  SHIFT = 0,
  // Neighbours swapped (257, 256, 259, 258, ...): L/2 cycles of two.
  SWAP = 1,
};

struct Drawing {
  std::unique_ptr<xphost::Host> host;
  int entities = 0;
  std::vector<uint8_t*> recs;  // every record, in drawing order
  std::vector<uint8_t> block;  // the case's table
  std::vector<int16_t> layers; // the case's entity layers
  int caseLayers = -1;
  int caseShape = -1;
  // Timing by trace lines.
  const char* startLine = nullptr;
  bool started = false;
  Clock::time_point start, end;
};

Drawing D;

std::vector<uint8_t*>* Collect;
int32_t XPAPI CollectVisit(int32_t, uint8_t* ent, int32_t, int32_t) {
  Collect->push_back(ent);
  return 0;
}

bool Prefix(const std::string& line, const char* p) { return line.compare(0, std::strlen(p), p) == 0; }

void Fail(benchmark::State& state, const std::string& what) { state.SkipWithError(what.c_str()); }

// The drawing of `entities` entities, loaded once for all cases of that size.
bool Load(int entities, std::string* err) {
  if (D.host && D.entities == entities) return true;
  D.host.reset();
  D.recs.clear();
  D.caseLayers = -1;
  D.host = std::make_unique<xphost::Host>();
  if (!D.host->load(DORNA_PLUGIN, err)) return false;
  std::string json;
  json.reserve((size_t)entities * 80 + MAX_LAYERS * 40);
  json += "{\"header\": {\"cur_color\": 1, \"cur_layer\": 256, \"inch_per_unit\": 1},\n";
  json += "\"layers\": {\"next_nr\": 2000, \"entries\": [";
  for (int i = 0; i < MAX_LAYERS; i++) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s{\"nr\": %d, \"name\": \"L%04d\"}", i ? ", " : "", 256 + i, i);
    json += buf;
  }
  json += "]},\n\"entities\": [";
  for (int i = 0; i < entities; i++) {
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "%s{\"id\":%d,\"type\":1,\"color\":1,\"layer\":256,\"lstyle\":0,\"fstyle\":%d,\"lwidth\":0}\n",
                  i ? "," : "", i + 1, i % MATCH_EVERY == 0 ? (int)MATCH_FSTYLE : 0);
    json += buf;
  }
  json += "]}";
  if (!D.host->loadDrawing(json, err)) return false;
  json.clear();
  json.shrink_to_fit();
  Collect = &D.recs;
  D.host->DLScan(0, CollectVisit, 0x2000, 0, 0);
  D.entities = entities;
  D.host->onLine = [](char kind, const std::string& line) {
    if (kind != 'r') return;
    if (!D.started && D.startLine && Prefix(line, D.startLine)) {
      D.started = true;
      D.start = Clock::now();
    }
    if (D.started && line == "CmdEnd") D.end = Clock::now();
  };
  return (int)D.recs.size() == entities;
}

// The case's table and entity layers, made once and written before each run.
void MakeCase(int layers, Shape shape) {
  if (D.caseLayers == layers && D.caseShape == shape) return;
  std::vector<int> nrs(layers);
  for (int i = 0; i < layers; i++) {
    if (shape == SHIFT)
      nrs[i] = i == 0 ? 256 + layers : 256 + i - 1;
    else
      nrs[i] = (i % 2 == 0 && i + 1 < layers) ? 257 + i : (i % 2 == 1 ? 255 + i : 256 + i);
  }
  std::vector<uint8_t> b(LBLK_ENTRIES, 0);
  const uint8_t* live = D.host->layerBlock();
  std::memcpy(b.data(), live, LBLK_ENTRIES);
  for (int i = 0; i < layers; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "L%04d", i);
    size_t at = b.size();
    size_t size = LENT_NAME + std::strlen(name) + 1;
    b.resize(at + size, 0);
    put4(&b[at + LENT_SIZE], (uint32_t)size);
    put2(&b[at + LENT_NR], nrs[i]);
    put2(&b[at + LENT_FLAGS], 0);
    put2(&b[at + LENT_AUX], -1);
    std::memcpy(&b[at + LENT_NAME], name, std::strlen(name) + 1);
  }
  b.resize(b.size() + 4, 0);
  put4(&b[LBLK_SIZE], (uint32_t)b.size());
  put2(&b[LBLK_NEXTNR], 2000);
  D.block = b;
  D.layers.resize(D.recs.size());
  for (size_t i = 0; i < D.recs.size(); i++) D.layers[i] = (int16_t)nrs[i % layers];
  D.caseLayers = layers;
  D.caseShape = shape;
}

void Restore() {
  std::memcpy(D.host->layerBlock(), D.block.data(), D.block.size());
  for (size_t i = 0; i < D.recs.size(); i++) put2(D.recs[i] + ENT_LAYER, D.layers[i]);
}

// Runs a command with answers; its time from the first trace line that
// starts with `startLine` to CmdEnd.  False with a message.
bool Timed(const char* cmd, std::vector<std::string> answers, const char* startLine, double* secs,
           std::string* err) {
  D.host->clearTrace();
  D.host->clearTranscript();
  D.host->answers.assign(answers.begin(), answers.end());
  D.startLine = startLine;
  D.started = false;
  if (!D.host->runCommand(cmd, err)) return false;
  D.startLine = nullptr;
  if (!D.started) return *err = "no timing line", false;
  *secs = std::chrono::duration<double>(D.end - D.start).count();
  return true;
}

int CountScans() {
  int n = 0;
  for (auto& l : D.host->trace())
    if (Prefix(l, "DLScan ")) n++;
  return n;
}

// Results for the summary table.
struct Row {
  const char* shape;
  int layers, entities, scans;
  double fixSecs, attrSecs, bareSecs;
};
std::vector<Row> Rows;

// One FS2L run: every entity of the matching fill style to layer 256.
double AttrScan(std::string* err) {
  double secs = 0;
  Restore();
  if (!Timed("FS2L", {std::to_string(MATCH_FSTYLE), "256"}, "DLScan", &secs, err)) return -1;
  return secs;
}

// The same test and write, straight over the records.

double BareLoop() {
  Restore();
  auto t0 = Clock::now();
  for (uint8_t* p : D.recs)
    if (get2s(p + ENT_FSTYLE) == MATCH_FSTYLE) put2(p + ENT_LAYER, 256);
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_FixLayer(benchmark::State& state) {
  int layers = (int)state.range(0);
  int entities = (int)state.range(1);
  Shape shape = (Shape)state.range(2);
  std::string err;
  if (!Load(entities, &err)) return Fail(state, err);
  MakeCase(layers, shape);
  double fix = 0, attr = 0, bare = 0;
  int scans = 0;
  for (auto _ : state) {
    Restore();
    double secs = 0;
    if (!Timed("FIXLAYER", {}, "GetIBlk", &secs, &err)) return Fail(state, err);
    scans = CountScans();
    state.SetIterationTime(secs);
    fix += secs;
  }
  int runs = (int)state.iterations();
  for (int i = 0; i < runs; i++) {
    double a = AttrScan(&err);
    if (a < 0) return Fail(state, err);
    attr += a;
    bare += BareLoop();
  }
  fix /= runs;
  attr /= runs;
  bare /= runs;
  state.counters["scans"] = scans;
  state.counters["ms/scan"] = fix * 1e3 / (scans ? scans : 1);
  state.counters["attr_ms/scan"] = attr * 1e3;
  state.counters["attr_ns/ent"] = attr * 1e9 / entities;
  state.counters["bare_ns/ent"] = bare * 1e9 / entities;
  Rows.push_back({shape == SHIFT ? "chain" : "swaps", layers, entities, scans, fix, attr, bare});
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int entities : {100000, 1000000})
    for (int layers : {10, 100, 1000})
      for (int shape : {SHIFT, SWAP}) b->Args({layers, entities, shape});
}

BENCHMARK(BM_FixLayer)->Apply(Cases)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  D.host.reset();

  std::printf("\n%-6s %7s %9s %6s %10s %9s %11s %11s %11s %11s\n", "table", "layers", "entities", "scans",
              "FIXLAYER", "per scan", "FS2L scan", "FS2L/ent", "bare/ent", "scan/bare");
  std::printf("%-6s %7s %9s %6s %10s %9s %11s %11s %11s %11s\n", "", "", "", "", "ms", "ms", "ms", "ns", "ns",
              "");
  for (const Row& r : Rows) {
    double perScan = r.fixSecs / (r.scans ? r.scans : 1);
    std::printf("%-6s %7d %9d %6d %10.1f %9.2f %11.2f %11.2f %11.2f %11.1f\n", r.shape, r.layers, r.entities,
                r.scans, r.fixSecs * 1e3, perScan * 1e3, r.attrSecs * 1e3, r.attrSecs * 1e9 / r.entities,
                r.bareSecs * 1e9 / r.entities, r.attrSecs / r.bareSecs);
  }
  return 0;
}
