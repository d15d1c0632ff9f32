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

}  // namespace

void SummaryCounter::line(const std::string& text) {
  SessionSummary& s = summary;
  if (startsWith(text, "changed #")) {
    size_t end = text.find_first_of(": (", 9);
    if (changedIds_.insert(text.substr(9, end == std::string::npos ? std::string::npos : end - 9)).second)
      s.changed++;
    addChange(s, text);
  } else if (startsWith(text, "added #")) {
    s.added++;
    addChange(s, text);
  } else if (startsWith(text, "erased #")) {
    s.erased++;
    addChange(s, text);
  } else if (startsWith(text, "layer added:")) {
    s.layersAdded++;
    addChange(s, text);
  } else if (startsWith(text, "layer ") || startsWith(text, "layers ") || startsWith(text, "header ")) {
    addChange(s, text);
  } else if (startsWith(text, "warning") || startsWith(text, "error box:")) {
    s.warnings.push_back(text);
  }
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
  r.status = s.ok ? "ok"
             : startsWith(s.error, "crashed") ? "crashed"
             : startsWith(s.error, "timed out") ? "timed out"
                                                : "failed";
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
  std::string picture, pictureSvg;  // its picture of changes, and for the report its text
  SessionSummary s;
  bool ok = false;
  std::string error;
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
    d.error = "crashed: " + guardLine(text, "CRASHED");
  } else if (have && startsWith(text, "TIMED OUT")) {
    d.error = "timed out: " + guardLine(text, "TIMED OUT");
  } else if (r.kind == proc::Result::Crashed) {
    char buf[64];
#ifdef _WIN32
    std::snprintf(buf, sizeof buf, "exception 0x%lx", r.code);
#else
    std::snprintf(buf, sizeof buf, "signal %lu", r.code);
#endif
    d.error = std::string("crashed: ") + buf;
  } else if (r.kind == proc::Result::TimedOut) {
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
  std::map<std::string, size_t> outputs;
  // Most drawings of a batch share a few folders: each is made canonical
  // and created once.
  std::map<std::string, std::string> canonicalFolders;
  std::set<std::string> madeFolders;
  int usage = 0;
  for (size_t i = 0; i < inputs.size() && !usage; i++) {
    Job& d = ds[i];
    d.in = inputs[i];
    d.summaryFile = (tmp / (std::to_string(i) + ".summary")).string();
    if (!b.outDir.empty()) d.out = (fs::path(b.outDir) / d.in.relative).generic_string();
    if (b.inPlace) d.out = d.in.path;
    if (!b.transcripts.empty()) d.transcript = (fs::path(b.transcripts) / (d.in.relative + ".txt")).generic_string();
    // Pictures of changes go where --picture says, or for the report only
    // into the temporary folder.
    if (!b.picture.empty() || !b.report.empty())
      d.picture = ((b.picture.empty() ? tmp / "pictures" : fs::path(b.picture)) / (d.in.relative + ".svg")).generic_string();
    if (d.out.empty()) continue;
    fs::path out(d.out);
    auto [folder, fresh] = canonicalFolders.emplace(out.parent_path().generic_string(), std::string());
    if (fresh) {
      folder->second = fs::weakly_canonical(out.parent_path().empty() ? fs::path(".") : out.parent_path(), ec)
                           .generic_string();
      if (ec) folder->second = out.parent_path().lexically_normal().generic_string();
    }
    std::string key = (fs::path(folder->second) / out.filename()).generic_string();
#ifdef _WIN32
    // Names that differ in case only are one file there.
    key = asciiLower(key);
#endif
    auto [it, added] = outputs.emplace(key, i);
    if (!added) {
      std::fprintf(stderr, "xphost: %s and %s would both be written to %s\n", ds[it->second].in.path.c_str(),
                   d.in.path.c_str(), d.out.c_str());
      usage = 2;
    } else if (!b.inPlace && fs::exists(d.out, ec) && fs::equivalent(d.out, d.in.path, ec)) {
      std::fprintf(stderr, "xphost: %s would be written over its input (--in-place allows it)\n", d.out.c_str());
      usage = 2;
    }
  }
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
      // The child's own guard reports a hang with its last host call; this
      // is the backstop.
      proc::Result r = proc::run(b.program, args, d.transcript, b.timeout > 0 ? b.timeout + 5 : 0);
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
    while (done < n) {
      cv.wait_for(lock, std::chrono::milliseconds(250));
      if (terminal) progress(nullptr);
    }
  }
  for (std::thread& t : threads) t.join();
  if (terminal) std::fprintf(stderr, "\n");
  if (!b.report.empty())
    for (Job& d : ds)
      if (d.ok && !d.picture.empty()) readFile(d.picture, &d.pictureSvg, &err);
  fs::remove_all(tmp, ec);

  long changed = 0, layers = 0, warnings = 0;
  for (const Job& d : ds) {
    if (d.ok) {
      std::printf("%s: ok: %s changed", d.in.path.c_str(), plural(d.s.changed, "entity", "entities").c_str());
      if (d.s.added) std::printf(", %ld added", d.s.added);
      if (d.s.erased) std::printf(", %ld erased", d.s.erased);
      std::printf(", %s added, %s\n", plural(d.s.layersAdded, "layer", "layers").c_str(),
                  plural((long)d.s.warnings.size(), "warning", "warnings").c_str());
      changed += d.s.changed;
      layers += d.s.layersAdded;
      warnings += (long)d.s.warnings.size();
    } else {
      std::printf("%s: FAILED: %s\n", d.in.path.c_str(), d.error.c_str());
    }
  }
  std::printf("total: %s, %zu succeeded, %zu failed; %s changed, %s added, %s; %.1f s with %u at once\n",
              plural((long)n, "drawing", "drawings").c_str(), n - failed, failed,
              plural(changed, "entity", "entities").c_str(), plural(layers, "layer", "layers").c_str(),
              plural(warnings, "warning", "warnings").c_str(), elapsed(), jobs);
  std::fflush(stdout);
  if (!b.report.empty()) {
    std::vector<ReportDrawing> page;
    for (Job& d : ds) {
      d.s.ok = d.ok;
      d.s.error = d.error;
      page.push_back(reportDrawing(d.in.path, d.s));
      page.back().picture = d.pictureSvg;
    }
    if (!writeReport(b.report, page, &err)) {
      std::fprintf(stderr, "xphost: %s\n", err.c_str());
      return 1;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace xphost
