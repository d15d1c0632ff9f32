// `xphost check [--plugin PATH] [--seed N] [--junit FILE] [--in-process]`
//
// Loads a plug-in and holds it to the host protocol: it is loaded and
// unloaded many times, its information entry is run, and every command it
// registers is run on a generated drawing with generated answers, then
// cancelled at each of its requests in turn, under each host variant:
//
//   inside   continuations called from inside ReqData
//   later    continuations called from the host's loop after ReqData
//   moving   the layer block moves on every resize; the old block is
//            poisoned and made inaccessible, guard bytes follow the new one
//   nopick   a host without SetPickA (the nopick program)
//
// The host's records are guarded throughout.  Each group of checks runs in
// a child process (the program itself, with a hidden option) under a time
// limit, so a plug-in that crashes or hangs is reported as CRASHED or TIMED
// OUT with the last host call it made, and the validator goes on.
#include "xphost/tools/check.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "xphost/tools/check_gen.h"
#include "xphost/base/check_guard.h"
#include "xphost/base/child.h"
#include "xphost/base/files.h"
#include "xphost/base/proc.h"
#include "xphost/base/text.h"
#include "xphost/runtime/host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace xphost {

namespace {

struct Settings {
  std::string plugin;
  uint64_t seed = 0;
  std::string junit;
  bool inProcess = false;
  int timeout = 20;
  int cycles = 20;
  std::string otherProgram;  // the host program of the other SetPickA variant
  // Child mode.
  std::string child, childOut, variant, command;
};

struct Result {
  std::string status;  // PASS, FAIL, CRASHED, TIMED OUT
  std::string name;
  std::string detail;
};

// Where a check's lines go: a file in a child, the list in process.
struct Sink {
  FILE* file = nullptr;
  std::vector<std::string>* lines = nullptr;
  void put(const std::string& line) {
    if (file) {
      std::fprintf(file, "%s\n", line.c_str());
      std::fflush(file);
    }
    if (lines) lines->push_back(line);
  }
};

long processId() {
#ifdef _WIN32
  return (long)GetCurrentProcessId();
#else
  return (long)getpid();
#endif
}

bool hostHasSetPickA() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleA(nullptr), "_SetPickA@4") != nullptr;
#else
  void* self = dlopen(nullptr, RTLD_NOW);
  bool found = self && dlsym(self, "SetPickA") != nullptr;
  return found;
#endif
}

Options variantOptions(const std::string& v) {
  Options o;
  o.continueLater = v == "later";
  o.moveBlockOnResize = v == "moving";
  o.guardBuffers = true;
  // In process, the host without SetPickA is this one acting as one.
  o.withoutSetPickA = v == "nopick";
  return o;
}

uint64_t hashOf(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// --- One run of a command --------------------------------------------------

struct Snapshot {
  std::string drawing;
  std::map<std::string, std::string> vars;
  std::map<int, std::vector<uint8_t>> ents;  // leading bytes of each record
  std::vector<uint8_t> header;
  std::vector<uint8_t> block;
};

Snapshot snap(Host& h) {
  Snapshot s;
  s.drawing = h.saveDrawing();
  s.vars = h.vars();
  for (int id : h.entityIds()) {
    const uint8_t* e = h.entity(id);
    s.ents[id].assign(e, e + h.entitySize(id));
  }
  s.header.assign(h.header(), h.header() + HOST_HEADER_SIZE);
  const uint8_t* b = h.layerBlock();
  s.block.assign(b, b + get4(b + LBLK_SIZE));
  return s;
}

struct Run {
  bool ok = false;
  std::string err;
  int requests = 0, cmdEnds = 0, setVars = 0;
  bool colourDialog = false;
  // The sub-kind and flags of the last request the session was asked.
  uint32_t lastSub = 0, lastFlags = 0;
  Snapshot before, after;
  bool guarded = false;
  std::string guardFault;
};

Run runOnce(Host& h, bool guarded, const std::string& dwg, const std::string& cmd,
            const std::vector<std::string>& lines) {
  Run r;
  std::string err;
  r.guarded = guarded;
  if (!h.loadDrawing(dwg, &err)) {
    r.err = "the generated drawing does not load: " + err;
    return r;
  }
  r.before = snap(h);
  h.calls.clear();
  h.setOnAsk([&r](const DataReq* req, const std::string&) {
    if (req) r.lastSub = req->subKind, r.lastFlags = req->flags;
  });
  std::string script = cmd + "\n";
  for (const std::string& l : lines) script += l + "\n";
  r.ok = h.runScript(script, &r.err);
  h.setOnAsk(nullptr);
  for (const Call& c : h.calls) {
    if (c.name == "ReqData") r.requests++;
    if (c.name == "CmdEnd") r.cmdEnds++;
    if (c.name == "SetVar") r.setVars++;
    if (c.name == "GetColorNr") r.colourDialog = true;
  }
  r.after = snap(h);
  if (guarded && !guard::intact(h.layerBlock(), h.blockCapacity()))
    r.guardFault = "the guard bytes behind the layer block were overwritten";
  else if (guarded && !guard::intact(h.header(), HOST_HEADER_SIZE))
    r.guardFault = "the guard bytes behind the drawing header were overwritten";
  return r;
}

// Bytes a plug-in may write: in entities, the header and the layer block.
bool entityByteWritable(size_t i, bool text) {
  if (i >= (size_t)ENT_LAYER && i < (size_t)ENT_FSTYLE - 2) return true;   // Layer, LStyle
  if (i >= (size_t)ENT_FSTYLE && i < (size_t)ENT_LWIDTH + 4) return true;  // FStyle, LWidth
  if (text && i >= (size_t)TXT_FONT && i < (size_t)TXT_FONT + 2) return true;
  if (text && i >= (size_t)TXT_STRETCH && i < (size_t)TXT_STRETCH + 4) return true;
  return false;
}

bool headerByteWritable(size_t i) {
  return (i >= HDR_CURCOLOR && i < HDR_CURLAYER + 2) || (i >= HDR_INCHPERUNIT && i < HDR_INCHPERUNIT + 4);
}

// What of the layer block may change: BlkSize, NextNr, each entry's number
// and flags, and whatever lies from the old end marker on.
std::string blockWrites(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() < LBLK_ENTRIES + 4 || b.size() < a.size()) return "the layer block shrank";
  std::vector<bool> free(a.size());
  for (size_t i = 0; i < 4; i++) free[i] = true;
  free[LBLK_NEXTNR] = free[LBLK_NEXTNR + 1] = true;
  size_t at = LBLK_ENTRIES;
  while (at + 4 <= a.size() && get4(&a[at]) != 0) {
    for (size_t i = LENT_NR; i < LENT_AUX && at + i < a.size(); i++) free[at + i] = true;
    at += get4(&a[at]);
  }
  for (size_t i = at; i < a.size(); i++) free[i] = true;
  for (size_t i = 0; i < a.size(); i++)
    if (!free[i] && a[i] != b[i]) return "the layer block's byte " + std::to_string(i) + " changed";
  return "";
}

std::string writesOutside(const Run& r) {
  for (const auto& [id, before] : r.before.ents) {
    auto it = r.after.ents.find(id);
    if (it == r.after.ents.end()) continue;  // erased
    bool text = !before.empty() && before.size() > ENT_ETYPE && before[ENT_ETYPE] == ET_TEXT;
    if (it->second.size() != before.size()) return "entity #" + std::to_string(id) + " changed its length";
    for (size_t i = 0; i < before.size(); i++)
      if (before[i] != it->second[i] && !entityByteWritable(i, text))
        return "entity #" + std::to_string(id) + ": host byte " + std::to_string(i) + " changed";
  }
  for (size_t i = 0; i < r.before.header.size(); i++)
    if (r.before.header[i] != r.after.header[i] && !headerByteWritable(i))
      return "header byte " + std::to_string(i) + " changed";
  return blockWrites(r.before.block, r.after.block);
}

// The property a host error speaks of.
std::string propertyOf(const std::string& err) {
  auto has = [&](const char* w) { return err.find(w) != std::string::npos; };
  if (has("CmdEnd")) return "one-cmdend";
  if (has("DataReq") || has("layout") || has("request record")) return "request-layout";
  if (has("continuation") || has("not outstanding")) return "continuation-once";
  if (has("guard") || has("poison")) return "guards-intact";
  return "host-accepts-run";
}

void judge(Sink& out, const std::string& name, const Run& r, bool cancelled) {
  std::vector<std::string> faults;
  if (!r.ok) faults.push_back(propertyOf(r.err) + ": " + r.err);
  if (r.cmdEnds != 1) faults.push_back("one-cmdend: the run called CmdEnd " + std::to_string(r.cmdEnds) + " times");
  if (cancelled) {
    if (r.setVars) faults.push_back("cancel-changes-nothing: a macro variable was set");
    else if (r.before.vars != r.after.vars) faults.push_back("cancel-changes-nothing: the macro variables changed");
    if (r.before.drawing != r.after.drawing || r.before.header != r.after.header ||
        r.before.block != r.after.block)
      faults.push_back("cancel-changes-nothing: the drawing changed");
  }
  if (!r.guardFault.empty()) faults.push_back("guards-intact: " + r.guardFault);
  std::string outside = writesOutside(r);
  if (!outside.empty()) faults.push_back("writes-allowed: " + outside);
  if (faults.empty()) {
    out.put("PASS " + name);
    return;
  }
  std::string line = "FAIL " + name + ": " + faults[0];
  for (size_t i = 1; i < faults.size(); i++) line += "; " + faults[i];
  out.put(line);
}

// --- Groups of checks, as a child runs them ---------------------------------

bool loadPlugin(Host& h, const Settings& s, Sink& out, const std::string& name) {
  std::string err;
  if (h.load(s.plugin, &err)) return true;
  out.put("FAIL " + name + ": load: " + err);
  return false;
}

void checkList(const Settings& s, Sink& out) {
  Host h(variantOptions("inside"));
  if (!loadPlugin(h, s, out, "load")) return;
  for (const std::string& n : h.commandNames()) out.put("NAME " + n);
  h.unload();
}

void checkLoad(const Settings& s, Sink& out) {
  Host h(variantOptions("inside"));
  const std::string name = "load-unload";
  out.put("BEGIN " + name);
  std::vector<std::string> firstNames;
  for (int i = 0; i < s.cycles; i++) {
    h.calls.clear();
    std::string err;
    if (!h.load(s.plugin, &err)) return out.put("FAIL " + name + ": load " + std::to_string(i + 1) + ": " + err);
    XPRecord* rec = h.record();
    if (!rec) return out.put("FAIL " + name + ": load " + std::to_string(i + 1) + " registered nothing");
    std::vector<std::string> names = h.commandNames();
    if (i == 0) firstNames = names;
    if (names != firstNames)
      return out.put("FAIL " + name + ": load " + std::to_string(i + 1) + " registered other commands");
    h.unload();
    if (h.record()) return out.put("FAIL " + name + ": unload " + std::to_string(i + 1) + " withdrew nothing");
    int regs = 0, unregs = 0;
    uint32_t registered = 0, withdrawn = 0;
    for (const Call& c : h.calls) {
      if (c.name == "XPRegCmd") regs++, registered = c.args.at(0);
      if (c.name == "XPUnregCmd") unregs++, withdrawn = c.args.at(0);
    }
    if (regs != 1 || unregs != 1)
      return out.put("FAIL " + name + ": cycle " + std::to_string(i + 1) + " registered " + std::to_string(regs) +
                     " and withdrew " + std::to_string(unregs) + " times");
    if (registered != withdrawn)
      return out.put("FAIL " + name + ": cycle " + std::to_string(i + 1) + " withdrew another record than the one it registered");
  }
  out.put("PASS " + name);
}

void checkInfo(const Settings& s, Sink& out) {
  Host h(variantOptions("inside"));
  const std::string name = "info-entry";
  out.put("BEGIN " + name);
  if (!loadPlugin(h, s, out, name)) return;
  h.calls.clear();
  std::string err;
  bool ok = h.runScript("INFO\n", &err);
  int formSts = 0, others = 0;
  for (const Call& c : h.calls) (c.name == "FormSt" ? formSts : others)++;
  if (!ok) out.put("FAIL " + name + ": " + propertyOf(err) + ": " + err);
  else if (formSts != 1 || others != 0)
    out.put("FAIL " + name + ": made " + std::to_string(formSts) + " FormSt and " + std::to_string(others) +
            " other host calls");
  else out.put("PASS " + name);
  h.unload();
}

void checkCommand(const Settings& s, Sink& out) {
  Options opts = variantOptions(s.variant);
  Host h(opts);
  const std::string base = s.variant + " " + s.command;
  out.put("BEGIN " + base + " load");
  if (!loadPlugin(h, s, out, base + " load")) return;
  h.onLine = [](char kind, const std::string& line) {
    if (kind == 'r') child::setLastCall(line);
  };
  gen::Rng rng(s.seed ^ hashOf(s.command) ^ hashOf(s.variant));
  gen::Facts facts;
  gen::Shape shape;
  shape.minEntities = 1;
  shape.minLayers = 1;
  std::string dwg = gen::drawing(rng, shape, &facts);
  std::vector<std::string> answers;
  size_t requestAnswers = 0;
  bool colourGiven = false;
  for (int round = 0; round < 16; round++) {
    int k = (int)requestAnswers + 1;
    std::string name = base + " cancel-at-" + std::to_string(k);
    // Until it has run, this run is either cancelled at request k by the
    // session's end or the answered run: a crash is charged to its answers.
    out.put("BEGIN " + base + " answers-" + std::to_string(answers.size()));
    Run r = runOnce(h, opts.guardBuffers, dwg, s.command, answers);
    if (r.requests > (int)requestAnswers) {
      // The session ended with request k pending: the host cancelled it.
      judge(out, name + "-end", r, true);
      std::vector<std::string> esc = answers;
      esc.push_back("ESC");
      out.put("BEGIN " + name);
      judge(out, name, runOnce(h, opts.guardBuffers, dwg, s.command, esc), true);
      answers.push_back(gen::answer(rng, r.lastSub, r.lastFlags, facts));
      requestAnswers++;
      continue;
    }
    if (r.colourDialog && !colourGiven) {
      answers.push_back(gen::colourAnswer(rng, facts));
      colourGiven = true;
      continue;
    }
    std::string answered = base + " answered";
    out.put("BEGIN " + answered);
    judge(out, answered, r, false);
    h.unload();
    return;
  }
  out.put("FAIL " + base + ": asked more than 15 requests");
}

int runChildMode(const Settings& s) {
  FILE* f = std::fopen(s.childOut.c_str(), "a");
  if (!f) return 2;
  child::endWithParent();
  child::armGuards(s.childOut, s.timeout);
  Sink out;
  out.file = f;
  if (s.child == "list") checkList(s, out);
  else if (s.child == "load") checkLoad(s, out);
  else if (s.child == "info") checkInfo(s, out);
  else if (s.child == "cmd") checkCommand(s, out);
  std::fclose(f);
  std::fflush(stdout);
  // Leave without running the plug-in's or the runtime's exit code twice.
  std::_Exit(0);
}

// --- The parent ------------------------------------------------------------

struct Runner {
  const Settings& s;
  std::vector<Result> results;
  int serial = 0;

  // Runs one group in a child (or here) and collects its lines.
  std::vector<std::string> group(const std::string& program, const std::string& kind,
                                 const std::string& variant, const std::string& command,
                                 const std::string& what) {
    std::vector<std::string> lines;
    if (s.inProcess) {
      Settings c = s;
      c.child = kind;
      c.variant = variant;
      c.command = command;
      Sink out;
      out.lines = &lines;
      if (kind == "list") checkList(c, out);
      else if (kind == "load") checkLoad(c, out);
      else if (kind == "info") checkInfo(c, out);
      else checkCommand(c, out);
    } else {
      namespace fs = std::filesystem;
      std::string file = (fs::temp_directory_path() /
                          ("xphost-check-" + std::to_string(processId()) + "-" + std::to_string(serial++) + ".txt"))
                             .string();
      fs::remove(file);
      std::vector<std::string> args = {"check", "--child", kind, "--child-out", file, "--plugin", s.plugin,
                                       "--seed", std::to_string(s.seed), "--timeout", std::to_string(s.timeout),
                                       "--cycles", std::to_string(s.cycles)};
      if (!variant.empty()) args.insert(args.end(), {"--variant", variant});
      if (!command.empty()) args.insert(args.end(), {"--command", command});
      // The child's own guard reports a hang with its last host call; this
      // is the backstop.  Its lines go to the file (its one temporary file,
      // removed below however it ended), what else it prints to this
      // program's output.
      proc::Child how;
      how.shareOutput = true;
      how.seconds = s.timeout + 10;
      proc::Result cr = proc::run(program, args, how);
      std::ifstream in(file);
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      in.close();
      std::error_code ec;
      fs::remove(file, ec);
      bool timedOut = cr.kind == proc::Result::TimedOut ||
                      (cr.kind == proc::Result::Exited && cr.code == child::TIMED_OUT_EXIT);
      if (cr.kind == proc::Result::NotStarted) {
        lines.push_back("FAIL " + what + ": cannot start " + program);
      } else if (cr.kind != proc::Result::Exited || cr.code != 0) {
        // The child's handler wrote what happened; a child killed from
        // here, or one that died without a word, gets a line of its own.
        bool said = !lines.empty() && (startsWith(lines.back(), "CRASHED") || startsWith(lines.back(), "TIMED OUT"));
        if (!said)
          lines.push_back(timedOut ? "TIMED OUT after " + std::to_string(s.timeout) +
                                         " seconds, last host call: (unknown)"
                                   : "CRASHED exit " + std::to_string((int)cr.code) + " after: (unknown)");
      }
    }
    return lines;
  }

  // Turns a group's lines into results; a crash or hang is charged to the
  // check that had begun and not ended.
  void collect(const std::vector<std::string>& lines, const std::string& what) {
    std::string open;
    std::set<std::string> closed;
    for (const std::string& l : lines) {
      if (startsWith(l, "BEGIN ")) {
        open = l.substr(6);
      } else if (startsWith(l, "PASS ") || startsWith(l, "FAIL ")) {
        std::string rest = l.substr(5);
        size_t colon = rest.find(": ");
        Result r{l.substr(0, 4), rest.substr(0, colon), colon == std::string::npos ? "" : rest.substr(colon + 2)};
        results.push_back(r);
        print(r);
        if (r.name == open) open.clear();
      } else if (startsWith(l, "CRASHED") || startsWith(l, "TIMED OUT")) {
        bool timed = startsWith(l, "TIMED OUT");
        Result r{timed ? "TIMED OUT" : "CRASHED", open.empty() ? what : open, l.substr(timed ? 10 : 8)};
        results.push_back(r);
        print(r);
        open.clear();
      }
    }
  }

  void print(const Result& r) {
    std::printf("%-9s %s%s%s\n", r.status.c_str(), r.name.c_str(), r.detail.empty() ? "" : ": ",
                r.detail.c_str());
    std::fflush(stdout);
  }
};

// A byte that is no character of XML, or not part of well-formed UTF-8,
// is written as '?'.
std::string xmlEscape(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '&') o += "&amp;";
    else if (c == '"') o += "&quot;";
    else if ((unsigned char)c < 0x20 && c != '\n' && c != '\t') o += '?';
    else if ((unsigned char)c < 0x80) o += c;
    else if (size_t n = utf8Length(s.data() + i, s.data() + s.size())) {
      o.append(s, i, n);
      i += n - 1;
    } else {
      o += '?';
    }
  }
  return o;
}

void writeJunit(OutFile& out, const std::vector<Result>& results, double seconds, uint64_t seed) {
  int failures = 0, errors = 0;
  for (const Result& r : results) {
    if (r.status == "FAIL") failures++;
    else if (r.status != "PASS") errors++;
  }
  std::ostringstream f;
  f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  f << "<testsuites><testsuite name=\"xphost check\" tests=\"" << results.size() << "\" failures=\"" << failures
    << "\" errors=\"" << errors << "\" time=\"" << seconds << "\">\n";
  f << "  <properties><property name=\"seed\" value=\"" << seed << "\"/></properties>\n";
  for (const Result& r : results) {
    std::string cls = r.name.substr(0, r.name.find(' '));
    f << "  <testcase classname=\"xphost.check." << xmlEscape(cls) << "\" name=\"" << xmlEscape(r.name) << "\"";
    if (r.status == "PASS") {
      f << "/>\n";
      continue;
    }
    const char* tag = r.status == "FAIL" ? "failure" : "error";
    f << ">\n    <" << tag << " type=\"" << r.status << "\" message=\"" << xmlEscape(r.detail) << "\"/>\n";
    f << "  </testcase>\n";
  }
  f << "</testsuite></testsuites>\n";
  out.write(f.str());
}

int usage(const std::string& why = "") {
  if (!why.empty()) std::fprintf(stderr, "xphost check: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: xphost check [--plugin PATH] [--seed N] [--junit FILE] [--in-process]\n"
               "                    [--timeout SECONDS] [--cycles N] [--other-host PROGRAM]\n");
  return 2;
}

std::string otherHostProgram(const std::string& self, bool selfHasPick) {
  namespace fs = std::filesystem;
  fs::path p(self);
  if (selfHasPick) return (p.parent_path().parent_path() / "nopick" / p.filename()).string();
  return (p.parent_path().parent_path() / "xphost" / p.filename()).string();
}

// A whole decimal number from `min` to `max`, and nothing else.
bool wholeNumber(const std::string& v, uint64_t min, uint64_t max, uint64_t* out) {
  if (v.empty() || v.size() > 20) return false;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    uint64_t d = (uint64_t)(c - '0');
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  if (n < min || n > max) return false;
  *out = n;
  return true;
}

}  // namespace

int checkMain(const std::vector<std::string>& args, const std::string& defaultPlugin) {
  Settings s;
  s.plugin = defaultPlugin;
  s.seed = (uint64_t)std::chrono::system_clock::now().time_since_epoch().count() % 1000000007ull;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--in-process") {
      s.inProcess = true;
      continue;
    }
    std::string* text = a == "--plugin"       ? &s.plugin
                        : a == "--junit"      ? &s.junit
                        : a == "--other-host" ? &s.otherProgram
                        : a == "--child"      ? &s.child
                        : a == "--child-out"  ? &s.childOut
                        : a == "--variant"    ? &s.variant
                        : a == "--command"    ? &s.command
                                              : nullptr;
    bool numeric = a == "--seed" || a == "--timeout" || a == "--cycles";
    if (!text && !numeric) return usage("unknown option \"" + a + "\"");
    if (i + 1 >= args.size() || args[i + 1].empty()) return usage(a + " needs a value");
    const std::string& v = args[++i];
    if (text) {
      *text = v;
      continue;
    }
    // A time limit up to a day, up to a million load cycles.
    uint64_t max = a == "--seed" ? UINT64_MAX : a == "--timeout" ? 86400 : 1000000;
    uint64_t n = 0;
    if (!wholeNumber(v, a == "--seed" ? 0 : 1, max, &n))
      return usage(a + " takes a whole number from " + (a == "--seed" ? "0" : "1") + " to " + std::to_string(max) +
                   ", not \"" + v + "\"");
    if (a == "--seed") s.seed = n;
    else if (a == "--timeout") s.timeout = (int)n;
    else s.cycles = (int)n;
  }
  if (!s.child.empty()) return runChildMode(s);

  // The JUnit file is opened first, so that a place it cannot be written
  // fails the run before it starts; it is written whole at the end.
  OutFile junit;
  std::string junitErr;
  if (!s.junit.empty() && !junit.open(s.junit, &junitErr)) {
    std::fprintf(stderr, "xphost check: %s\n", junitErr.c_str());
    return 1;
  }

  auto start = std::chrono::steady_clock::now();
  std::string self = proc::selfPath();
  bool selfPick = hostHasSetPickA();
  if (s.otherProgram.empty()) s.otherProgram = otherHostProgram(self, selfPick);
  std::printf("xphost check: plug-in %s, seed %llu\n", s.plugin.c_str(), (unsigned long long)s.seed);
  std::fflush(stdout);

  Runner run{s, {}, 0};
  std::vector<std::string> names;
  {
    std::vector<std::string> lines = run.group(self, "list", "", "", "load");
    for (const std::string& l : lines)
      if (startsWith(l, "NAME ")) names.push_back(l.substr(5));
    std::vector<std::string> rest;
    for (const std::string& l : lines)
      if (!startsWith(l, "NAME ")) rest.push_back(l);
    run.collect(rest, "load");
  }
  if (!names.empty() || run.results.empty()) {
    run.collect(run.group(self, "load", "", "", "load-unload"), "load-unload");
    run.collect(run.group(self, "info", "", "", "info-entry"), "info-entry");
    // This program's own variants, then the other SetPickA variant.
    std::vector<std::pair<std::string, std::string>> variants = {{"inside", self}, {"later", self}, {"moving", self}};
    std::string other = selfPick ? "nopick" : "pick";
    bool otherThere = fileExists(s.otherProgram);
    if (s.inProcess && selfPick) variants.push_back({"nopick", self});
    else if (otherThere && !s.inProcess) variants.push_back({other, s.otherProgram});
    for (const auto& [variant, program] : variants)
      for (const std::string& n : names) {
        bool elsewhere = program != self;
        std::string v = elsewhere ? "inside" : variant;
        std::vector<std::string> lines = run.group(program, "cmd", v, n, variant + " " + n);
        // The other program's lines carry its own variant name.
        if (v != variant)
          for (std::string& l : lines) {
            size_t at = l.find(" inside ");
            if (at != std::string::npos) l.replace(at, 8, " " + variant + " ");
          }
        run.collect(lines, variant + " " + n);
      }
    if (s.inProcess && !selfPick) {
      std::printf("note: in process, a host without SetPickA cannot add it; the pick variant is not run\n");
    } else if (!otherThere && !s.inProcess) {
      Result r{"FAIL", other + " host", "no " + other + " program at " + s.otherProgram};
      run.results.push_back(r);
      run.print(r);
    }
  }

  int pass = 0, fail = 0, crashed = 0, timed = 0;
  for (const Result& r : run.results) {
    if (r.status == "PASS") pass++;
    else if (r.status == "FAIL") fail++;
    else if (r.status == "CRASHED") crashed++;
    else timed++;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool written = true;
  if (!s.junit.empty()) {
    writeJunit(junit, run.results, seconds, s.seed);
    written = junit.commit(&junitErr);
    if (!written) std::fprintf(stderr, "xphost check: %s\n", junitErr.c_str());
  }
  bool ok = fail + crashed + timed == 0 && pass > 0 && written;
  std::printf("%s: %d checks, %d passed, %d failed, %d crashed, %d timed out (seed %llu, %.1f s)%s\n",
              ok ? "SUCCESS" : "FAILURE", pass + fail + crashed + timed, pass, fail, crashed, timed,
              (unsigned long long)s.seed, seconds, written ? "" : "; the JUnit file was not written");
  return ok ? 0 : 1;
}

}  // namespace xphost
