#include "xphost/tools/batch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "xphost/base/files.h"
#include "xphost/base/proc.h"
#include "xphost/base/text.h"

#ifdef _WIN32
#include <process.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace xphost {

// ---------------------------------------------------------------------------
// What a session did.

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

void addChange(SessionSummary& s, const std::string& line) {
  s.changeLines++;
  if (s.changes.size() < SessionSummary::MAX_CHANGE_LINES) s.changes.push_back(line);
}

std::string escaped(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '\\') o += "\\\\";
    else if (c == '\n') o += "\\n";
    else if (c == '\r') o += "\\r";
    else o += c;
  }
  return o;
}

std::string unescaped(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      o += s[i];
      continue;
    }
    char c = s[++i];
    o += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return o;
}

const char* kSummaryMagic = "xphost-summary 1";
const char* kNothingWritten = "nothing written (no --out-dir or --in-place)";

}  // namespace

void SummaryCounter::add(const Event& e) {
  SessionSummary& s = summary;
  switch (e.kind) {
    case Event::Kind::Changed:
      if (changedIds_.insert(e.id).second) s.changed++;
      break;
    case Event::Kind::Added: s.added++; break;
    case Event::Kind::Erased: s.erased++; break;
    case Event::Kind::LayerAdded: s.layersAdded++; break;
    case Event::Kind::Altered: break;
    case Event::Kind::Warning: s.warnings.push_back(eventLine(e)); return;
    case Event::Kind::DxfWarning: {
      s.warnings.push_back(eventLine(e));
      // The changes of the entities and layers it concerns, marked with it.
      std::set<int32_t> ids(e.dxf.ids.begin(), e.dxf.ids.end()), layers(e.dxf.layers.begin(), e.dxf.layers.end());
      const char* how = e.dxf.kind == DxfWarning::Kind::NotWritten ? "not written: " : "written otherwise: ";
      for (size_t i = 0; i < lines_.size(); i++) {
        Line& l = lines_[i];
        if (l.kind == Event::Kind::Altered || l.kind == Event::Kind::Unchanged ||
            !(l.kind == Event::Kind::LayerAdded ? layers : ids).count(l.id))
          continue;
        s.changes[i] += (l.marked ? "; " : " -- ") + std::string(how) + e.dxf.message;
        l.marked = true;
      }
      return;
    }
    case Event::Kind::Written: s.written = true; return;
    case Event::Kind::Unchanged:
      // Among the changes, with the command it is of.
      addChange(s, e.text + ": " + eventLine(e));
      if (lines_.size() < s.changes.size()) lines_.push_back({e.kind, 0, false});
      return;
    default: return;
  }
  addChange(s, eventLine(e));
  if (lines_.size() < s.changes.size()) lines_.push_back({e.kind, e.id, false});
}

std::string formatSummary(const SessionSummary& s) {
  std::string o = std::string(kSummaryMagic) + "\n";
  auto num = [&](const char* key, long v) { o += std::string(key) + " " + std::to_string(v) + "\n"; };
  num("ok", s.ok);
  num("written", s.written);
  num("changed", s.changed);
  num("added", s.added);
  num("erased", s.erased);
  num("layers-added", s.layersAdded);
  num("change-lines", s.changeLines);
  if (!s.error.empty()) o += "error " + escaped(s.error) + "\n";
  for (const std::string& w : s.warnings) o += "warning " + escaped(w) + "\n";
  for (const std::string& c : s.changes) o += "change " + escaped(c) + "\n";
  o += "end\n";
  return o;
}

bool writeSummary(const std::string& path, const SessionSummary& s, std::string* err) {
  std::string text = formatSummary(s);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) *err = path + ": cannot write: " + std::strerror(errno);
  return ok;
}

bool parseSummary(const std::string& text, SessionSummary* out) {
  SessionSummary s;
  size_t pos = 0;
  bool first = true, ended = false;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return false;
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (first) {
      if (line != kSummaryMagic) return false;
      first = false;
      continue;
    }
    if (line == "end") {
      ended = true;
      break;
    }
    size_t sp = line.find(' ');
    if (sp == std::string::npos) return false;
    std::string key = line.substr(0, sp), value = line.substr(sp + 1);
    static const std::map<std::string, long SessionSummary::*> numbers = {
        {"changed", &SessionSummary::changed},         {"added", &SessionSummary::added},
        {"erased", &SessionSummary::erased},           {"layers-added", &SessionSummary::layersAdded},
        {"change-lines", &SessionSummary::changeLines}};
    if (key == "ok") s.ok = value == "1";
    else if (key == "written") s.written = value == "1";
    else if (key == "error") s.error = unescaped(value);
    else if (key == "warning") s.warnings.push_back(unescaped(value));
    else if (key == "change") s.changes.push_back(unescaped(value));
    else if (auto it = numbers.find(key); it != numbers.end()) s.*(it->second) = std::atol(value.c_str());
    else return false;
  }
  if (!ended) return false;
  *out = std::move(s);
  return true;
}

ReportDrawing reportDrawing(const std::string& name, const SessionSummary& s) {
  ReportDrawing r;
  r.name = name;
  r.status = s.ok ? "ok" : s.ending.empty() ? "failed" : s.ending;
  if (!s.ok) r.error = s.error;
  r.counts.changed = s.changed;
  r.counts.added = s.added;
  r.counts.erased = s.erased;
  r.counts.layersAdded = s.layersAdded;
  r.counts.warnings = (long)s.warnings.size();
  r.changes = s.changes;
  if (s.changeLines > (long)s.changes.size())
    r.changes.push_back("... and " + std::to_string(s.changeLines - (long)s.changes.size()) + " more");
  r.warnings = s.warnings;
  return r;
}

// ---------------------------------------------------------------------------
// The drawings of a batch.

bool globMatch(const std::string& p, const std::string& n) {
  size_t pi = 0, ni = 0, starP = std::string::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
      continue;
    }
    if (pi < p.size() && p[pi] == '[') {
      size_t close = p.find(']', pi + 2);
      if (close != std::string::npos) {
        bool negate = p[pi + 1] == '!' || p[pi + 1] == '^';
        size_t k = pi + 1 + (negate ? 1 : 0);
        bool hit = false;
        for (; k < close; k++) {
          if (k + 2 < close && p[k + 1] == '-') {
            if (n[ni] >= p[k] && n[ni] <= p[k + 2]) hit = true;
            k += 2;
          } else if (p[k] == n[ni]) {
            hit = true;
          }
        }
        if (hit != negate) {
          pi = close + 1;
          ni++;
          continue;
        }
      } else if (p[pi] == n[ni]) {
        pi++;
        ni++;
        continue;
      }
    } else if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      pi++;
      ni++;
      continue;
    }
    if (starP == std::string::npos) return false;
    pi = starP + 1;
    ni = ++starN;
  }
  while (pi < p.size() && p[pi] == '*') pi++;
  return pi == p.size();
}

namespace {

bool isDrawingFile(const fs::path& p) {
  std::string ext = p.extension().string();
  ext = asciiLower(ext);
  return ext == ".json" || ext == ".dxf";
}

}  // namespace

bool expandInputs(const std::vector<std::string>& args, bool recursive, std::vector<BatchInput>* out,
                  std::string* err) {
  std::error_code ec;
  for (const std::string& arg : args) {
    fs::path p(arg);
    std::string last = p.filename().string();
    if (last.find_first_of("*?[") != std::string::npos) {
      fs::path dir = p.parent_path();
      std::vector<BatchInput> found;
      for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end;
           it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (globMatch(last, name) && it->is_regular_file(ec))
          found.push_back({(dir / name).generic_string(), name});
      }
      if (ec) {
        *err = arg + ": cannot read the folder: " + ec.message();
        return false;
      }
      if (found.empty()) {
        *err = arg + ": no file matches";
        return false;
      }
      std::sort(found.begin(), found.end(), [](const BatchInput& a, const BatchInput& b) { return a.path < b.path; });
      out->insert(out->end(), found.begin(), found.end());
    } else if (isDirectory(arg)) {
      std::vector<BatchInput> found;
      auto take = [&](const fs::directory_entry& e) {
        if (e.is_regular_file(ec) && isDrawingFile(e.path()))
          found.push_back({(p / e.path().lexically_relative(p)).generic_string(),
                           e.path().lexically_relative(p).generic_string()});
      };
      if (recursive) {
        for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) take(*it);
      } else {
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) take(*it);
      }
      if (ec) {
        *err = arg + ": cannot read the folder: " + ec.message();
        return false;
      }
      if (found.empty()) {
        *err = arg + ": no drawing files (.json, .dxf) in the folder";
        return false;
      }
      std::sort(found.begin(), found.end(),
                [](const BatchInput& a, const BatchInput& b) { return a.relative < b.relative; });
      out->insert(out->end(), found.begin(), found.end());
    } else {
      // A file that cannot be read fails alone, in its own run.
      out->push_back({arg, p.filename().string()});
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The run.

namespace {

struct Job {
  BatchInput in;
  std::string out, transcript, summaryFile;
  std::string picture;  // its picture of changes
  SessionSummary s;
  bool ok = false;
  std::string error;
  std::string ending;  // "crashed", "timed out", or empty
  double seconds = 0;
};

std::string clock(double seconds) {
  long s = (long)(seconds + 0.5);
  char buf[32];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

std::string plural(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The text after a crash guard's first words, e.g. "signal 11, last host
// call: DLScan".
std::string guardLine(const std::string& text, const char* word) {
  std::string rest = text.substr(std::string(word).size());
  size_t nl = rest.find('\n');
  if (nl != std::string::npos) rest.resize(nl);
  size_t a = rest.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : rest.substr(a);
}

void judge(Job& d, const proc::Result& r, int timeout) {
  std::string text, err;
  bool have = readFile(d.summaryFile, &text, &err);
  if (r.kind == proc::Result::NotStarted) {
    d.error = r.error;
    return;
  }
  if (have && parseSummary(text, &d.s)) {
    d.ok = d.s.ok && r.kind == proc::Result::Exited && r.code == 0;
    if (!d.ok) d.error = !d.s.error.empty() ? d.s.error : "failed with exit code " + std::to_string(r.code);
    return;
  }
  if (have && startsWith(text, "CRASHED")) {
    d.ending = "crashed";
    d.error = "crashed: " + guardLine(text, "CRASHED");
  } else if (have && startsWith(text, "TIMED OUT")) {
    d.ending = "timed out";
    d.error = "timed out: " + guardLine(text, "TIMED OUT");
  } else if (r.kind == proc::Result::Crashed) {
    d.ending = "crashed";
    char buf[64];
#ifdef _WIN32
    std::snprintf(buf, sizeof buf, "exception 0x%lx", r.code);
#else
    std::snprintf(buf, sizeof buf, "signal %lu", r.code);
#endif
    d.error = std::string("crashed: ") + buf;
  } else if (r.kind == proc::Result::TimedOut) {
    d.ending = "timed out";
    d.error = "timed out: after " + std::to_string(timeout) + " seconds";
  } else {
    d.error = "ended with exit code " + std::to_string(r.code) + " and no summary";
  }
}

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return (int)getpid();
#endif
}

#ifndef _WIN32
// SIGINT, SIGTERM and SIGHUP while a batch runs: blocked in every thread
// and taken by a thread of its own, which hands the first one to
// `onSignal`, so that the batch ends its children and removes its
// temporary files with ordinary code before it ends by the signal.
class Interrupts {
 public:
  explicit Interrupts(std::function<void(int)> onSignal) {
    sigemptyset(&set_);
    // A signal the batch was started ignoring (nohup) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaddset(&set_, sig);
    }
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    thread_ = std::thread([this, onSignal] {
      while (!over_) {
        timespec wait{0, 100 * 1000 * 1000};
        int sig = sigtimedwait(&set_, nullptr, &wait);
        if (sig > 0) {
          signal_ = sig;
          onSignal(sig);
          return;
        }
      }
    });
  }
  ~Interrupts() {
    over_ = true;
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  int signal() const { return signal_; }
  // Ends the process by the signal taken, as it would have ended.
  void raiseAgain() {
    over_ = true;
    thread_.join();
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigaction(signal_, &sa, nullptr);
    raise(signal_);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_, old_;
  std::thread thread_;
  std::atomic<bool> over_{false};
  std::atomic<int> signal_{0};
};
#endif

}  // namespace

int runBatch(const BatchOptions& b) {
  std::vector<BatchInput> inputs;
  std::string err;
  if (!expandInputs(b.drawings, b.recursive, &inputs, &err)) {
    std::fprintf(stderr, "xphost: %s\n", err.c_str());
    return 2;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "xphost: no drawings to run on\n");
    return 2;
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec) /
                 ("xphost-batch-" + std::to_string(processId()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  if (ec || !fs::create_directories(tmp, ec)) {
    std::fprintf(stderr, "xphost: cannot make a temporary folder %s: %s\n", tmp.string().c_str(),
                 ec.message().c_str());
    return 1;
  }

  std::vector<Job> ds(inputs.size());
  // Every file the batch reads, then every one it writes: none is written
  // over an input (but its own with --in-place), another output or a file
  // it shares with other hard links.
  WritePlan plan;
  plan.input(b.script, "the session file");
  for (const std::string& f : b.alsoRead) plan.input(f, "the plug-in");
  std::vector<int> from(inputs.size());
  for (size_t i = 0; i < inputs.size(); i++) from[i] = plan.input(inputs[i].path, "the drawing");
  int usage = 0;
  for (size_t i = 0; i < inputs.size() && !usage; i++) {
    Job& d = ds[i];
    d.in = inputs[i];
    d.summaryFile = (tmp / (std::to_string(i) + ".summary")).string();
    if (!b.outDir.empty()) d.out = (fs::path(b.outDir) / d.in.relative).generic_string();
    if (b.inPlace) d.out = d.in.path;
    if (!b.transcripts.empty()) d.transcript = (fs::path(b.transcripts) / (d.in.relative + ".txt")).generic_string();
    // Pictures of changes go where --picture says, or for the report only
    // into the temporary folder, a folder per drawing.
    if (!b.picture.empty())
      d.picture = (fs::path(b.picture) / (d.in.relative + ".svg")).generic_string();
    else if (!b.report.empty())
      d.picture = (tmp / "pictures" / std::to_string(i) / (fs::path(d.in.relative).filename().string() + ".svg"))
                      .generic_string();
    const std::string& in = d.in.path;
    if ((!d.out.empty() && !plan.output(d.out, "the output of " + in, from[i], b.inPlace, &err)) ||
        (!d.transcript.empty() && !plan.output(d.transcript, "the transcript of " + in, -1, false, &err)) ||
        (!b.picture.empty() && !plan.output(d.picture, "the picture of " + in, -1, false, &err))) {
      std::fprintf(stderr, "xphost: %s\n", err.c_str());
      usage = 2;
    }
  }
  if (!usage && !b.report.empty() && !plan.output(b.report, "the report", -1, false, &err)) {
    std::fprintf(stderr, "xphost: %s\n", err.c_str());
    usage = 2;
  }
  std::set<std::string> madeFolders;
  for (const Job& d : ds) {
    if (usage) break;
    for (const std::string& f : {d.out, d.transcript}) {
      if (f.empty()) continue;
      fs::path parent = fs::path(f).parent_path();
      if (parent.empty() || !madeFolders.insert(parent.generic_string()).second) continue;
      if (!fs::create_directories(parent, ec) && ec) {
        std::fprintf(stderr, "xphost: %s: cannot make the folder: %s\n", parent.generic_string().c_str(),
                     ec.message().c_str());
        usage = 1;
        break;
      }
    }
  }
  if (usage) {
    fs::remove_all(tmp, ec);
    return usage;
  }

  size_t n = ds.size();
  unsigned jobs = b.jobs ? b.jobs : proc::processors();
  if (jobs > n) jobs = (unsigned)n;
  bool terminal = !b.quiet && proc::stderrIsTerminal();
  // A batch that writes nothing says so before it starts (but with
  // --quiet) and when it ends.
  if (b.outDir.empty() && !b.inPlace && !b.quiet) std::fprintf(stderr, "xphost: %s\n", kNothingWritten);
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

  // With several at once the largest drawings go first, so that the batch
  // does not end waiting for one large drawing started last.  Summary and
  // report keep the order of the inputs.
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = i;
  if (jobs > 1) {
    std::vector<uintmax_t> size(n);
    for (size_t i = 0; i < n; i++) {
      size[i] = fs::file_size(ds[i].in.path, ec);
      if (ec) size[i] = 0;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return size[x] > size[y]; });
  }

  std::mutex m;
  std::condition_variable cv;
  size_t done = 0, failed = 0;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
#ifndef _WIN32
  Interrupts interrupts([&](int) {
    stop = true;
    proc::terminateAll(3000);
    std::lock_guard<std::mutex> lock(m);
    cv.notify_all();
  });
#endif
  auto progress = [&](const Job* last) {
    double t = elapsed();
    std::string left = done && done < n ? ", about " + clock(t / (double)done * (double)(n - done)) + " left" : "";
    std::string line = std::to_string(done) + "/" + std::to_string(n) + " done, " +
                       plural((long)failed, "failure", "failures") + ", " + clock(t) + " elapsed" + left;
    if (terminal) {
      std::fprintf(stderr, "\r%-78s", line.c_str());
    } else if (last) {
      std::fprintf(stderr, "[%s] %s: %s\n", line.c_str(), last->in.path.c_str(),
                   last->ok ? "ok" : "FAILED");
    }
    std::fflush(stderr);
  };

  auto worker = [&] {
    for (;;) {
      if (stop) return;
      size_t k = next++;
      if (k >= n) return;
      Job& d = ds[order[k]];
      std::vector<std::string> args = {"run", b.script, "--drawing", d.in.path, "--summary", d.summaryFile,
                                       "--timeout", std::to_string(b.timeout)};
      if (!d.out.empty()) {
        args.push_back("--out");
        args.push_back(d.out);
      }
      if (!d.picture.empty()) {
        args.push_back("--picture");
        args.push_back(fs::path(d.picture).parent_path().generic_string());
      }
      args.insert(args.end(), b.childArgs.begin(), b.childArgs.end());
      auto t0 = std::chrono::steady_clock::now();
      // A link where the transcript goes is replaced, not written through.
      std::error_code e;
      if (!d.transcript.empty()) fs::remove(d.transcript, e);
      // The child's own guard reports a hang with its last host call; this
      // is the backstop.
      proc::Child how;
      how.outputFile = d.transcript;
      how.seconds = b.timeout > 0 ? b.timeout + 5 : 0;
      how.outputs = {d.out, d.picture};
      proc::Result r = proc::run(b.program, args, how);
      d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      judge(d, r, b.timeout);
      std::remove(d.summaryFile.c_str());
      std::lock_guard<std::mutex> lock(m);
      done++;
      if (!d.ok) failed++;
      if (!b.quiet) progress(&d);
      cv.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned k = 0; k < jobs; k++) threads.emplace_back(worker);
  {
    std::unique_lock<std::mutex> lock(m);
    while (done < n && !stop) {
      cv.wait_for(lock, std::chrono::milliseconds(250));
      if (terminal) progress(nullptr);
    }
  }
  for (std::thread& t : threads) t.join();
  if (terminal) std::fprintf(stderr, "\n");
#ifndef _WIN32
  if (interrupts.signal()) {
    fs::remove_all(tmp, ec);
    std::fprintf(stderr, "xphost: ended by signal %d: the drawings still running were stopped, the rest not started\n",
                 interrupts.signal());
    interrupts.raiseAgain();
    return 128 + interrupts.signal();
  }
#endif

  long changed = 0, layers = 0, warnings = 0;
  // On a terminal a drawing with warnings is amber, a failed one red.
#ifdef _WIN32
  const bool colours = false;
#else
  const bool colours = isatty(STDOUT_FILENO) == 1;
#endif
  auto paint = [&](const std::string& s, const char* colour) {
    return colours ? std::string("\033[") + colour + "m" + s + "\033[0m" : s;
  };
  for (const Job& d : ds) {
    if (d.ok) {
      std::string ok = d.s.warnings.empty()
                           ? "ok"
                           : paint("ok, " + plural((long)d.s.warnings.size(), "warning", "warnings"), "33");
      std::printf("%s: %s: %s changed", d.in.path.c_str(), ok.c_str(), plural(d.s.changed, "entity", "entities").c_str());
      if (d.s.added) std::printf(", %ld added", d.s.added);
      if (d.s.erased) std::printf(", %ld erased", d.s.erased);
      std::printf(", %s added, %s\n", plural(d.s.layersAdded, "layer", "layers").c_str(),
                  plural((long)d.s.warnings.size(), "warning", "warnings").c_str());
      changed += d.s.changed;
      layers += d.s.layersAdded;
      warnings += (long)d.s.warnings.size();
    } else {
      std::printf("%s: %s: %s\n", d.in.path.c_str(), paint("FAILED", "31").c_str(), d.error.c_str());
    }
  }
  std::printf("total: %s, %zu succeeded, %zu failed; %s changed, %s added, %s; %.1f s with %u at once\n",
              plural((long)n, "drawing", "drawings").c_str(), n - failed, failed,
              plural(changed, "entity", "entities").c_str(), plural(layers, "layer", "layers").c_str(),
              plural(warnings, "warning", "warnings").c_str(), elapsed(), jobs);
  if (b.outDir.empty() && !b.inPlace) std::printf("%s\n", kNothingWritten);
  int code = failed ? 1 : 0;
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "xphost: standard output: cannot write%s%s\n", errno ? ": " : "",
                 errno ? std::strerror(errno) : "");
    code = 1;
  }
  if (!b.report.empty()) {
    // The pictures are read from their files one at a time as the page is
    // written (those for the page only are in the temporary folder).
    std::vector<ReportDrawing> page;
    for (Job& d : ds) {
      d.s.ok = d.ok;
      d.s.error = d.error;
      d.s.ending = d.ending;
      page.push_back(reportDrawing(d.in.path, d.s));
      if (d.ok) page.back().pictureFile = d.picture;
    }
    if (!writeReport(b.report, page, &err)) {
      fs::remove_all(tmp, ec);
      std::fprintf(stderr, "xphost: %s\n", err.c_str());
      code = 1;
    }
  }
  fs::remove_all(tmp, ec);
#ifndef _WIN32
  // A signal taken while the summary or the report was written.
  if (interrupts.signal()) {
    interrupts.raiseAgain();
    return 128 + interrupts.signal();
  }
#endif
  return code;
}

}  // namespace xphost
