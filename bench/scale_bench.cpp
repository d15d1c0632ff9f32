// The host end to end over generated drawings of 10^4 to 10^6 mixed
// entities, side by side with `cat` of the same file, Python's json.load +
// json.dumps and the JSON library's bare parse + dump.  Run by hand:
//
//   build/linux/bench/dorna_scale [--sizes 10000,100000,1000000] [--dir DIR]
//                                 [--no-python] [--session N]
//
// Each figure of a size is taken in a child process of its own (this
// program again, with a mode), so that its peak memory is its own.  The
// output is Markdown for docs/performance.md.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "xphost/formats/drawing_file.h"
#include "xphost/base/files.h"
#include "xphost/runtime/host.h"
#include "xphost/json/json_read.h"
#include "xphost/json/json_write.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system's wall time during a run can't distort a
// figure.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Peak and current resident memory of this process, in MiB.
double statusMiB(const char* key) {
  // The kernel gives these values in kB, hence the division by 1024. The key has to include its
  // colon, as in "VmHWM:", because the number is parsed from right behind it; atof skips the
  // blanks and stops at the unit.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
  // No such line, or no /proc at all, gives 0 rather than an error.
  return 0;
}

enum { LAYERS = 1000, MATCH_COLOR = 7, NONE_COLOR = 3 };

// A drawing of n entities of every type: lines, polylines of 2 to 50
// points, arcs, circles, texts, multipolys of 1 to 3 loops, notes, on up
// to 1,000 layers.  One entity in a hundred has colour 7; none has colour
// 3.  The layer numbers are a shuffle of 256.. so that FIXLAYER moves
// every layer.
std::string generate(int n) {
  // Seeded from n, so the same build makes the same drawing for a given size, while two sizes
  // differ from their first entity on.
  std::mt19937 rng(20261218u + (unsigned)n);
  // Gives 0 to 1999.999 in steps of 0.001, which the three decimals of `num` write without loss.
  auto coord = [&]() { return (double)(rng() % 2000000) / 1000.0; };
  auto num = [](double d) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", d);
    return std::string(b);
  };
  auto pt = [&]() { return "[" + num(coord()) + ", " + num(coord()) + "]"; };
  auto pts = [&](int k) {
    std::string s = "[";
    for (int i = 0; i < k; i++) s += (i ? ", " : "") + pt();
    return s + "]";
  };
  std::vector<int> nrs(LAYERS);
  for (int i = 0; i < LAYERS; i++) nrs[i] = 256 + i;
  std::shuffle(nrs.begin(), nrs.end(), rng);
  std::string j = "{\"header\": {\"cur_color\": 1, \"cur_layer\": 1, \"inch_per_unit\": 1},\n";
  // next_nr is 1256, one above the highest number the shuffle can hand out (1255).
  j += "\"layers\": {\"next_nr\": " + std::to_string(256 + LAYERS) + ", \"entries\": [\n";
  j += "{\"nr\": 0, \"name\": \"MERGE\"},\n{\"nr\": 1, \"name\": \"STANDARD\"}";
  // The name follows the position and the number comes from the shuffle, so table order and number
  // order disagree.
  for (int i = 0; i < LAYERS; i++) j += ",\n{\"nr\": " + std::to_string(nrs[i]) + ", \"name\": \"L" + std::to_string(i) + "\"}";
  j += "]},\n\"entities\": [\n";
  for (int i = 0; i < n; i++) {
    // The other colours run from 10 to 209, so neither 7 nor 3 turns up by chance. With n = 10,000
    // exactly 100 entities have colour 7, which the 1 % cases rely on.
    int color = i % 100 == 0 ? MATCH_COLOR : 10 + (int)(rng() % 200);
    std::string e = "{\"id\": " + std::to_string(i + 1) + ", \"type\": \"";
    // Both the index into `names` and the case of the switch below, so the two must keep the same
    // order; 6, the note, is the default case.
    int kind = (int)(rng() % 7);
    static const char* names[] = {"line", "polyline", "arc", "circle", "text", "mpoly", "note"};
    e += names[kind];
    e += "\", \"color\": " + std::to_string(color) + ", \"layer\": " + std::to_string(nrs[rng() % LAYERS]) +
         ", \"lstyle\": " + std::to_string(rng() % 8) + ", \"fstyle\": " + std::to_string(rng() % 8) +
         ", \"lwidth\": 0.25";
    switch (kind) {
      case 0: e += ", \"points\": " + pts(2); break;
      case 1: e += ", \"points\": " + pts(2 + (int)(rng() % 49)); break;
      case 2: e += ", \"at\": " + pt() + ", \"radius\": " + num(coord()) + ", \"start\": 0.5, \"end\": 2.5"; break;
      case 3: e += ", \"at\": " + pt() + ", \"radius\": " + num(coord()); break;
      case 4:
        e += ", \"font\": " + std::to_string(rng() % 4) + ", \"stretch\": 1, \"at\": " + pt() +
             ", \"height\": 2.5, \"text\": \"Room " + std::to_string(i) + "\"";
        break;
      case 5: {
        int loops = 1 + (int)(rng() % 3);
        e += ", \"loops\": [";
        for (int k = 0; k < loops; k++) e += (k ? ", " : "") + pts(3 + (int)(rng() % 8));
        e += "]";
        break;
      }
      default: e += ", \"at\": " + pt() + ", \"text\": \"check " + std::to_string(i) + "\"";
    }
    // JSON allows no comma after the last element, so the last entity closes without one.
    j += e + (i + 1 < n ? "},\n" : "}\n");
  }
  j += "],\n\"selection\": [],\n\"vars\": {}}\n";
  return j;
}

// Set from argv[0] at the start of main; `child` needs it to start this program again.
std::string self;

// Runs this program in a mode; its one line of output.
std::string child(const std::string& args) {
  // Only standard output comes back through the pipe. That is why the modes print their error
  // messages there and not on stderr.
  std::string cmd = self + " " + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "(failed)";
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int rc = pclose(p);
  // The status is added to whatever the child printed, so a failure shows up in the report instead
  // of passing for a result.
  if (rc != 0) out += "(exit " + std::to_string(rc) + ")";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The time includes starting the shell and the program. A failed command gives -1, which the
// caller's `> 0` tests turn into a ratio of 0.0.
double wall(const std::string& cmd) {
  auto t = Clock::now();
  int rc = std::system(cmd.c_str());
  double s = since(t);
  return rc == 0 ? s : -1;
}

// Ends the whole process on failure, which is fine only because each mode has a process to itself.
// The time covers reading and loading the drawing, not loading the plug-in; pass null if it isn't
// wanted.
std::unique_ptr<xphost::Host> hostWith(const std::string& file, double* loadSeconds) {
  xphost::Options opt;
  opt.keepLogs = false;
  auto h = std::make_unique<xphost::Host>(opt);
  std::string err;
  if (!h->load(DORNA_PLUGIN, &err)) {
    std::printf("(plug-in: %s)\n", err.c_str());
    std::exit(1);
  }
  auto t = Clock::now();
  xphost::DrawingFile df;
  if (!xphost::loadDrawingFile(file, h->drawing(), &df, &err)) {
    std::printf("(load: %s)\n", err.c_str());
    std::exit(1);
  }
  if (loadSeconds) *loadSeconds = since(t);
  return h;
}

double run(xphost::Host& h, const std::string& script) {
  std::string err;
  auto t = Clock::now();
  bool ok = h.runScript(script, &err);
  double s = since(t);
  if (!ok) {
    // Names just the script's first line, the command; the STRFACT script also carries up to
    // 100,000 ids.
    std::printf("(%s: %s)\n", script.substr(0, script.find('\n')).c_str(), err.c_str());
    std::exit(1);
  }
  return s;
}

// --- Modes (each in a child process) ------------------------------------

// load + one C2LW + save, and the peak memory.
int modeEndToEnd(const std::string& file) {
  double load = 0;
  auto h = hostWith(file, &load);
  // Colour 7 is the one entity in a hundred. They are generated with width 0.25, so 0.5 is a new
  // value for each match.
  double cmd = run(*h, "C2LW\n7\n0.5\n");
  auto t = Clock::now();
  std::string err;
  xphost::OutFile out;
  if (!out.open(file + ".out", &err)) return std::printf("(%s)\n", err.c_str()), 1;
  // The writer hands over its text in pieces, and commit is reached only if all of it was written.
  // The save time below includes the commit.
  if (!h->writeDrawing([&](std::string_view s) { out.write(s); }, &err) || !out.commit(&err))
    return std::printf("(%s)\n", err.c_str()), 1;
  double save = since(t);
  // Four numbers in the order in which main's sscanf reads them; main takes fewer than four as a
  // failure. The peak covers the process's whole life, plug-in and load included.
  std::printf("%.3f %.3f %.3f %.0f\n", load, cmd, save, statusMiB("VmHWM:"));
  return 0;
}

// The parts of load and save: reading the file, the reader, the model
// taking the records, the writer to a file.
int modeParts(const std::string& file) {
  // Main's loop over the sizes doesn't start this mode; it is there to be called by hand as `parts
  // FILE`.
  std::string text, err;
  auto t = Clock::now();
  if (!xphost::readFile(file, &text, &err)) return std::printf("(%s)\n", err.c_str()), 1;
  double read = since(t);
  t = Clock::now();
  xphost::DrawingData data;
  if (!xphost::readJsonDrawing(text, &data, &err)) return std::printf("(%s)\n", err.c_str()), 1;
  double parse = since(t);
  // Drops the JSON text between two timed steps, so that releasing it counts in neither.
  text = std::string();
  xphost::Drawing d;
  t = Clock::now();
  d.assign(std::move(data));
  double assign = since(t);
  t = Clock::now();
  xphost::OutFile out;
  if (!out.open(file + ".out", &err)) return std::printf("(%s)\n", err.c_str()), 1;
  if (!xphost::writeJsonDrawing(d, [&](std::string_view s) { out.write(s); }, &err) || !out.commit(&err))
    return std::printf("(%s)\n", err.c_str()), 1;
  double write = since(t);
  std::printf("read %.3f parse %.3f assign %.3f write %.3f\n", read, parse, assign, write);
  return 0;
}

// The JSON library's own parse + dump.
int modeBare(const std::string& file) {
  std::string text, err;
  if (!xphost::readFile(file, &text, &err)) return std::printf("(%s)\n", err.c_str()), 1;
  // Starts after the file has been read, whereas the load time of `modeEndToEnd` includes the
  // reading.
  auto t = Clock::now();
  auto doc = nlohmann::json::parse(text);
  std::string out = doc.dump();
  std::printf("%.3f %.0f\n", since(t), statusMiB("VmHWM:"));
  return 0;
}

// Every command's time, report included.
int modeCommands(const std::string& file, int n) {
  auto h = hostWith(file, nullptr);
  // Entities are numbered from 1 without gaps, so the ids 1 to sel all exist as long as n is the
  // file's own count. The cap of 100,000 is repeated in main for the time per id.
  int sel = std::min(n, 100000);
  std::string ids;
  ids.reserve((size_t)sel * 8);
  for (int i = 1; i <= sel; i++) ids += std::to_string(i) + " ";
  // The rows run in order on one host, each on the drawing the one before left behind, so an UNDO
  // must stay right after the command it takes back. Colour 3 occurs nowhere, which makes the
  // second row a pure scan.
  struct Row {
    const char* name;
    std::string script;
  } rows[] = {
      {"C2LW, 1 % changed", "C2LW\n7\n0.5\n"},
      {"C2LW, nothing changed (one scan)", "C2LW\n3\n0.5\n"},
      {"FS2L, 1/8 moved quietly", "FS2L\n3\n1\n"},
      {"FONTARIAL", "FONTARIAL\n"},
      {"UNDO (of FONTARIAL)", "UNDO\n"},
      {"DELNOTES", "DELNOTES\n"},
      {"UNDO (of DELNOTES)", "UNDO\n"},
      {"STRFACT, a selection of 100,000 ids", "STRFACT\n0.9\n" + ids + "\n"},
      {"FIXLAYER (1,000 layers moved)", "FIXLAYER\n"},
  };
  // Main splits this at ';' and then at the first '=', so a row's name may contain neither.
  for (auto& r : rows) std::printf("%s=%.4f;", r.name, run(*h, r.script));
  std::printf("\n");
  return 0;
}

// Volatile, so the compiler has to keep the loops whose only result ends up here.
volatile uint32_t g_sink;
// A visitor is a plain function and can't capture anything, so it finds its list through this
// pointer, which must be set before the scan.
std::vector<uint8_t*>* g_into;
int32_t XPAPI CollectVisit(int32_t, uint8_t* ent, int32_t, int32_t) {
  g_into->push_back(ent);
  return 0;
}
int32_t XPAPI CountVisit(int32_t, uint8_t* ent, int32_t, int32_t) {
  g_sink = g_sink + ent[ENT_ETYPE];
  return 0;
}

// DLScan against a bare loop over the same records making the same
// indirect visitor call, and a plain bare loop.
int modeScan(const std::string& file) {
  auto h = hostWith(file, nullptr);
  std::vector<uint8_t*> recs;
  g_into = &recs;
  // Collects the records in scan order, so the bare loops below visit the same memory in the same
  // sequence as DLScan.
  h->DLScan(0, CollectVisit, 0x2000, 0, 0);
  // Read through a volatile, the target is unknown to the compiler; otherwise it could inline the
  // visitor into the bare loop and the two would no longer make the same call.
  ScanProc volatile visitor = CountVisit;
  double best[3] = {1e9, 1e9, 1e9};
  // Keeps the best of 15 rounds for each variant, and takes all three in every round so that a
  // disturbance is less likely to hit just one.
  for (int rep = 0; rep < 15; rep++) {
    auto t = Clock::now();
    h->DLScan(0, visitor, 0x2000, 0, 0);
    best[0] = std::min(best[0], since(t));
    t = Clock::now();
    ScanProc v = visitor;
    for (uint8_t* e : recs)
      if (v(0, e, 0, 0) != 0) break;
    best[1] = std::min(best[1], since(t));
    t = Clock::now();
    // Sums in a local and stores once, so this loop pays neither a call nor a volatile access per
    // entity.
    uint32_t s = 0;
    for (uint8_t* e : recs) s += e[ENT_ETYPE];
    g_sink = s;
    best[2] = std::min(best[2], since(t));
  }
  std::printf("%.6f %.6f %.6f\n", best[0], best[1], best[2]);
  return 0;
}

// A session of `count` commands: the time per command of the first and
// the last tenth, and the memory at each end.
int modeSession(const std::string& file, int count) {
  auto h = hostWith(file, nullptr);
  // Each UNDO directly follows the command it reverts, so FONTARIAL and DELNOTES find work again
  // in the next cycle.
  const char* cycle[] = {"C2LW\n7\n0.5\n", "C2LS\n7\n2\n", "FONTARIAL\n", "UNDO\n", "FS2FS\n3\n4\n",
                         "DELNOTES\n",     "UNDO\n",        "LS2LW\n2\n0.25\n"};
  // With 10,000 commands, 0 to 999 make up the first tenth and 9,000 to 9,999 the last. The
  // minimum of 1 keeps the divisions below valid for short sessions.
  int tenth = std::max(1, count / 10);
  double first = 0, last = 0, rss0 = 0, rss1 = 0;
  for (int i = 0; i < count; i++) {
    // Sampled between commands, outside the time that `run` takes.
    if (i == tenth) rss0 = statusMiB("VmRSS:");
    double s = run(*h, cycle[i % 8]);
    if (i < tenth) first += s;
    if (i >= count - tenth) last += s;
  }
  rss1 = statusMiB("VmRSS:");
  std::printf("%.3f %.3f %.1f %.1f %zu\n", first / tenth * 1e3, last / tenth * 1e3, rss0, rss1, h->undoDepth());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  self = argv[0];
  // Options such as `--sizes 10000` get in here too, match no mode and fall through to the parsing
  // below. The modes `cmds` and `session` also need a third argument, which main passes when it
  // starts them.
  if (argc >= 3) {
    std::string mode = argv[1], file = argv[2];
    if (mode == "e2e") return modeEndToEnd(file);
    if (mode == "bare") return modeBare(file);
    if (mode == "parts") return modeParts(file);
    if (mode == "cmds") return modeCommands(file, std::atoi(argv[3]));
    if (mode == "scan") return modeScan(file);
    if (mode == "session") return modeSession(file, std::atoi(argv[3]));
  }
  std::vector<int> sizes = {10000, 100000, 1000000};
  std::string dir = "/tmp/dorna-scale";
  bool python = true;
  int session = 10000;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::stringstream s(argv[++i]);
      std::string x;
      while (std::getline(s, x, ',')) sizes.push_back(std::atoi(x.c_str()));
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--no-python") {
      python = false;
    } else if (a == "--session" && i + 1 < argc) {
      session = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--sizes N,N,...] [--dir DIR] [--no-python] [--session N]\n", argv[0]);
      return 2;
    }
  }
  // Creates only the last component of the path; a directory that already exists is left as it is.
  mkdir(dir.c_str(), 0755);
  std::printf("| entities | load average | file MB | cat s | python load+dumps s | library parse+dump s | xphost load s | "
              "C2LW s | save s | python / xphost | xphost / cat | xphost peak MiB | peak / file |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  // Filled during the loop but printed after it, so that the Markdown table isn't broken up.
  std::vector<std::string> cmdRows, scanRows;
  for (int n : sizes) {
    std::string file = dir + "/d" + std::to_string(n) + ".json";
    struct stat st;
    // A drawing from an earlier run is used again. After a change to `generate`, delete the files
    // or the old ones are still measured.
    if (stat(file.c_str(), &st) != 0) {
      // The temporary stream is closed at the end of this statement, so the stat after it sees the
      // full size.
      std::ofstream(file) << generate(n);
      stat(file.c_str(), &st);
    }
    double mb = (double)st.st_size / 1e6;
    double loadavg = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fscanf(f, "%lf", &loadavg) != 1) loadavg = 0;
      std::fclose(f);
    }
    // Runs before the other readers, which can then usually find the file in the page cache.
    double cat = wall("cat " + file + " > /dev/null");
    double py = python ? wall("/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); s=json.dumps(d)' " + file)
                       : -1;
    std::string bare = child("bare " + file);
    std::string e2e = child("e2e " + file);
    double bt = 0, bm = 0, lt = 0, ct = 0, stt = 0, pm = 0;
    std::sscanf(bare.c_str(), "%lf %lf", &bt, &bm);
    int got = std::sscanf(e2e.c_str(), "%lf %lf %lf %lf", &lt, &ct, &stt, &pm);
    double all = lt + ct + stt;
    // The peak is in MiB and the file in units of 10^6 bytes, hence the factor 1.048576: 100 MiB
    // over a 50 MB file gives 2.10. Otherwise the row ends with the child's own message.
    if (got == 4)
      std::printf("| %d | %.1f | %.1f | %.3f | %.2f | %.2f | %.2f | %.3f | %.2f | %.1f | %.1f | %.0f | %.2f |\n", n, loadavg,
                  mb, cat, py, bt, lt, ct, stt, py > 0 ? py / all : 0.0, cat > 0 ? all / cat : 0.0, pm,
                  pm * 1.048576 / mb);
    else
      std::printf("| %d | %.1f | %.1f | %.3f | %.2f | %.2f | %s |\n", n, loadavg, mb, cat, py, bt, e2e.c_str());
    // Shows each size's row as soon as it is done, also when the output goes to a file or a pipe.
    std::fflush(stdout);
    cmdRows.push_back(std::to_string(n) + " " + child("cmds " + file + " " + std::to_string(n)));
    scanRows.push_back(std::to_string(n) + " " + child("scan " + file));
  }
  std::printf("\nTime per entity of each command, report included (ns):\n\n");
  for (auto& r : cmdRows) {
    int n = std::atoi(r.c_str());
    std::printf("%d entities:", n);
    std::stringstream s(r.substr(r.find(' ') + 1));
    std::string item;
    double changed = 0, scan = 0;
    while (std::getline(s, item, ';')) {
      auto eq = item.find('=');
      // A piece without '=' is a message from the child, printed as it stands.
      if (eq == std::string::npos) {
        std::printf(" %s", item.c_str());
        continue;
      }
      std::string name = item.substr(0, eq);
      double t = std::atof(item.c_str() + eq + 1);
      // Seconds over all entities, in ns: 0.05 s on 1,000,000 entities prints as 50.
      std::printf(" %s %.0f", name.c_str(), t / n * 1e9);
      if (name.rfind("STRFACT", 0) == 0) std::printf(" (%.0f per id)", t / std::min(n, 100000) * 1e9);
      // These prefixes must match the row names in `modeCommands`; a renamed row would silently
      // lose the ratio below.
      if (name.rfind("C2LW, 1", 0) == 0) changed = t;
      if (name.rfind("C2LW, nothing", 0) == 0) scan = t;
      std::printf(" |");
    }
    // The child prints four decimals, so a scan under 0.05 ms arrives as 0 and gets no ratio.
    if (scan > 0) std::printf(" 1 %% changed / one scan %.2f", changed / scan);
    std::printf("\n");
  }
  std::printf("\nDLScan against a bare loop with the same visitor call, and a plain loop (ns per entity):\n\n");
  for (auto& r : scanRows) {
    int n = 0;
    double a = 0, b = 0, c = 0;
    std::sscanf(r.c_str(), "%d %lf %lf %lf", &n, &a, &b, &c);
    std::printf("%d entities: DLScan %.1f, bare loop with the call %.1f, plain loop %.1f; DLScan / bare %.2f, "
                "bare / plain %.2f\n",
                n, a / n * 1e9, b / n * 1e9, c / n * 1e9, a / b, b / c);
  }
  // Uses the first size listed, whose file the loop has already made; `--session 0` leaves this
  // part out.
  if (session > 0 && !sizes.empty()) {
    std::string file = dir + "/d" + std::to_string(sizes[0]) + ".json";
    std::string s = child("session " + file + " " + std::to_string(session));
    double f = 0, l = 0, m0 = 0, m1 = 0;
    size_t depth = 0;
    std::sscanf(s.c_str(), "%lf %lf %lf %lf %zu", &f, &l, &m0, &m1, &depth);
    std::printf("\nA session of %d commands on %d entities: %.2f ms per command in the first tenth, %.2f ms in the "
                "last; resident %.1f MiB after the first tenth, %.1f MiB at the end; %zu undo points kept\n",
                session, sizes[0], f, l, m0, m1, depth);
  }
  return 0;
}
