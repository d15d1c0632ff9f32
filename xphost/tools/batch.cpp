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
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "xphost/base/files.h"
#include "xphost/base/proc.h"
#include "xphost/base/text.h"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace xphost {

// ---------------------------------------------------------------------------
// What a session did.

namespace {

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

const char* kSummaryMagic = "xphost-summary 2";
const char* kNothingWritten = "nothing written (no --out-dir or --in-place)";

}  // namespace

// A line is made only when it is kept: a large session's lines past the
// first MAX_CHANGE_LINES are counted alone.
void SummaryCounter::newLine(const Event& e) {
  SessionSummary& s = summary;
  s.changeLines++;
  if (s.changes.size() >= SessionSummary::MAX_CHANGE_LINES) return;
  bool entity = e.kind == Event::Kind::Changed || e.kind == Event::Kind::Added || e.kind == Event::Kind::Erased;
  s.changes.push_back(eventLine(e));
  s.changeIds.push_back(entity ? e.id : -1);
  lines_.push_back({e.kind, e.id, false});
}

// The line of an entity, or -1 (past the lines kept).
static long lineOf(const std::vector<int32_t>& ids, int32_t id) {
  for (size_t i = ids.size(); i-- > 0;)
    if (ids[i] == id) return (long)i;
  return -1;
}

void SummaryCounter::setLine(int32_t id, const Event& e) {
  long i = lineOf(summary.changeIds, id);
  if (i >= 0) summary.changes[i] = eventLine(e);
}

void SummaryCounter::dropLine(int32_t id) {
  SessionSummary& s = summary;
  s.changeLines--;
  long i = lineOf(s.changeIds, id);
  if (i < 0) return;
  s.changes.erase(s.changes.begin() + i);
  s.changeIds.erase(s.changeIds.begin() + i);
  lines_.erase(lines_.begin() + i);
}

void SummaryCounter::add(const Event& e) {
  SessionSummary& s = summary;
  using K = Event::Kind;
  switch (e.kind) {
    case K::Changed: {
      auto [it, fresh] = entities_.try_emplace(e.id);
      Entity& en = it->second;
      if (fresh) {
        en = Entity{Did::Changed, e};
        s.changed++;
        newLine(e);
      } else if (en.did == Did::Changed) {
        // A field changed again keeps its first value.
        for (const FieldChange& f : e.fields) {
          auto same = std::find_if(en.changed.fields.begin(), en.changed.fields.end(),
                                   [&](const FieldChange& g) { return g.field == f.field; });
          if (same == en.changed.fields.end()) en.changed.fields.push_back(f);
          else same->after = f.after;
        }
        setLine(e.id, en.changed);
      }
      return;
    }
    case K::Added: {
      auto it = entities_.find(e.id);
      if (it == entities_.end()) {
        entities_.emplace(e.id, Entity{Did::Added, {}});
        s.added++;
        newLine(e);
      } else if (it->second.did == Did::Erased) {
        // Erased and brought back (by an undo): there before and after.
        Entity& en = it->second;
        en.did = Did::Changed;
        en.changed = Event();
        en.changed.kind = K::Changed;
        en.changed.id = e.id;
        en.changed.fields = {{"erased and brought back", "", ""}};
        s.erased--;
        s.changed++;
        setLine(e.id, en.changed);
        long i = lineOf(s.changeIds, e.id);
        if (i >= 0) lines_[i].kind = K::Changed;
      }
      return;
    }
    case K::Erased: {
      auto it = entities_.find(e.id);
      if (it != entities_.end() && it->second.did == Did::Added) {
        entities_.erase(it);
        s.added--;
        dropLine(e.id);
        return;
      }
      if (it == entities_.end()) {
        entities_.emplace(e.id, Entity{Did::Erased, {}});
        s.erased++;
        newLine(e);
        return;
      }
      if (it->second.did == Did::Changed) {
        it->second.did = Did::Erased;
        s.changed--;
        s.erased++;
        setLine(e.id, e);
        long i = lineOf(s.changeIds, e.id);
        if (i >= 0) lines_[i] = {K::Erased, e.id, false};
      }
      return;
    }
    case K::LayerAdded:
      s.layersAdded++;
      newLine(e);
      return;
    case K::Altered:
      if (!e.follows) s.other++;
      newLine(e);
      return;
    case K::Warning: s.warnings.push_back(eventLine(e)); return;
    case K::DxfWarning: {
      s.warnings.push_back(eventLine(e));
      // The changes of the entities and layers it concerns, marked with it.
      std::set<int32_t> ids(e.dxf.ids.begin(), e.dxf.ids.end()), layers(e.dxf.layers.begin(), e.dxf.layers.end());
      const char* how = e.dxf.kind == DxfWarning::Kind::NotWritten ? "not written: " : "written otherwise: ";
      for (size_t i = 0; i < lines_.size(); i++) {
        Line& l = lines_[i];
        if (l.kind == K::Altered || l.kind == K::Unchanged || !(l.kind == K::LayerAdded ? layers : ids).count(l.id))
          continue;
        s.changes[i] += (l.marked ? "; " : " -- ") + std::string(how) + e.dxf.message;
        l.marked = true;
      }
      return;
    }
    case K::Written: s.written = true; return;
    case K::Unchanged:
      // Among the change lines, with the command it is of, but not a change:
      // not counted in changeLines.
      if (s.changes.size() < SessionSummary::MAX_CHANGE_LINES) {
        s.changes.push_back(e.text + ": " + eventLine(e));
        s.changeIds.push_back(-1);
        lines_.push_back({e.kind, 0, false});
      }
      return;
    default: return;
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
  num("other", s.other);
  num("change-lines", s.changeLines);
  if (!s.error.empty()) o += "error " + escaped(s.error) + "\n";
  if (!s.ending.empty()) o += "ending " + escaped(s.ending) + "\n";
  for (const std::string& w : s.warnings) o += "warning " + escaped(w) + "\n";
  for (size_t i = 0; i < s.changes.size(); i++)
    o += "change " + std::to_string(i < s.changeIds.size() ? s.changeIds[i] : -1) + " " + escaped(s.changes[i]) + "\n";
  o += "end\n";
  return o;
}

bool writeSummary(const std::string& path, const SessionSummary& s, std::string* err) {
  std::string text = formatSummary(s);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // Written in one piece, without a buffer between.
  if (f) std::setvbuf(f, nullptr, _IONBF, 0);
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
        {"other", &SessionSummary::other},        {"change-lines", &SessionSummary::changeLines}};
    if (key == "ok") s.ok = value == "1";
    else if (key == "written") s.written = value == "1";
    else if (key == "error") s.error = unescaped(value);
    else if (key == "ending") s.ending = unescaped(value);
    else if (key == "warning") s.warnings.push_back(unescaped(value));
    else if (key == "change") {
      size_t sp2 = value.find(' ');
      if (sp2 == std::string::npos) return false;
      s.changeIds.push_back((int32_t)std::atol(value.substr(0, sp2).c_str()));
      s.changes.push_back(unescaped(value.substr(sp2 + 1)));
    }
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
  r.counts.other = s.other;
  r.counts.warnings = (long)s.warnings.size();
  r.changes = s.changes;
  r.changeIds = s.changeIds;
  r.changeIds.resize(r.changes.size(), -1);
  r.moreChanges = std::max(0L, s.changeLines - (long)s.changes.size());
  r.warnings = s.warnings;
  return r;
}

#ifndef XPHOST_VERSION
#define XPHOST_VERSION "unknown"
#endif
const char* toolVersion() { return XPHOST_VERSION; }

// ---------------------------------------------------------------------------
// The summary of a run, beside its page.

namespace {
const char* kRunMagic = "xphost-batch 1";
}

std::string scriptHash(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  char buf[40];
  std::snprintf(buf, sizeof buf, "fnv1a64:%016llx", (unsigned long long)h);
  return buf;
}

std::string runSummaryPath(const std::string& page) {
  fs::path p(page);
  return (p.parent_path() / (p.stem().string() + ".summary")).generic_string();
}

std::string formatRunSummary(const RunSummary& r) {
  std::string o = std::string(kRunMagic) + "\n";
  o += "version " + escaped(r.version) + "\n";
  o += "script " + escaped(r.script) + "\n";
  o += "script-hash " + r.scriptHash + "\n";
  o += "script-text " + escaped(r.scriptText) + "\n";
  for (const std::string& in : r.inputs) o += "input " + escaped(in) + "\n";
  o += "output " + escaped(r.output) + "\n";
  o += "date " + r.date + "\n";
  o += "shard " + std::to_string(r.shard) + "/" + std::to_string(r.shards) + "\n";
  o += "drawings " + std::to_string(r.total) + "\n";
  for (const RunDrawing& d : r.drawings) {
    o += "drawing " + std::to_string(d.number) + " " + escaped(d.path) + "\n";
    o += formatSummary(d.s);
  }
  o += "end-run\n";
  return o;
}

bool parseRunSummary(const std::string& path, const std::string& text, RunSummary* out, std::string* err) {
  RunSummary r;
  size_t pos = 0;
  long lineNo = 0;
  auto bad = [&](const std::string& what) {
    *err = path + ":" + std::to_string(lineNo) + ": " + what;
    return false;
  };
  auto next = [&](std::string* line) {
    if (pos >= text.size()) return false;
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return false;
    *line = text.substr(pos, nl - pos);
    pos = nl + 1;
    lineNo++;
    return true;
  };
  auto whole = [](const std::string& v, long* n) {
    char* end = nullptr;
    errno = 0;
    long x = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || errno || x < 0) return false;
    *n = x;
    return true;
  };
  std::string line;
  if (!next(&line) || line != kRunMagic) {
    lineNo = 1;
    return bad("not a run summary (its first line is not \"" + std::string(kRunMagic) + "\")");
  }
  bool ended = false;
  while (next(&line)) {
    if (line == "end-run") {
      ended = true;
      break;
    }
    size_t sp = line.find(' ');
    std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "version") r.version = unescaped(value);
    else if (key == "script") r.script = unescaped(value);
    else if (key == "script-hash") r.scriptHash = value;
    else if (key == "script-text") r.scriptText = unescaped(value);
    else if (key == "input") r.inputs.push_back(unescaped(value));
    else if (key == "output") r.output = unescaped(value);
    else if (key == "date") r.date = value;
    else if (key == "shard") {
      std::string e;
      if (!parseShard(value, &r.shard, &r.shards, &e)) return bad(e);
    } else if (key == "drawings") {
      if (!whole(value, &r.total)) return bad("\"drawings\" takes a number, not \"" + value + "\"");
    } else if (key == "drawing") {
      size_t sp2 = value.find(' ');
      RunDrawing d;
      if (sp2 == std::string::npos || !whole(value.substr(0, sp2), &d.number) || d.number < 1 || d.number > r.total)
        return bad("\"drawing\" takes a number from 1 to " + std::to_string(r.total) + " and a path");
      d.path = unescaped(value.substr(sp2 + 1));
      // The drawing's summary, to its "end".
      size_t start = pos;
      long startLine = lineNo;
      std::string l;
      while (next(&l) && l != "end") {
      }
      if (l != "end" || !parseSummary(text.substr(start, pos - start), &d.s)) {
        lineNo = startLine + 1;
        return bad("the summary of drawing " + std::to_string(d.number) + " is cut short or not one");
      }
      r.drawings.push_back(std::move(d));
    } else {
      return bad("unknown line \"" + key + "\"");
    }
  }
  if (!ended) return bad("the summary is cut short (no \"end-run\")");
  *out = std::move(r);
  return true;
}

bool parseShard(const std::string& arg, long* k, long* n, std::string* err) {
  size_t slash = arg.find('/');
  auto whole = [](const std::string& v, long* x) {
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    *x = std::atol(v.c_str());
    return true;
  };
  long a = 0, b = 0;
  if (slash == std::string::npos || !whole(arg.substr(0, slash), &a) || !whole(arg.substr(slash + 1), &b)) {
    *err = "--shard " + arg + ": takes K/N, the K-th of N shards (1/3, 2/3, 3/3)";
    return false;
  }
  if (b < 1 || a < 1 || a > b) {
    *err = "--shard " + arg + ": " + (b < 1 ? std::string("N must be 1 or more") : "K must be from 1 to " + std::to_string(b));
    return false;
  }
  *k = a;
  *n = b;
  return true;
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

namespace {
const char* kListMagic = "xphost-list 1";
}  // namespace

std::string formatChildList(const std::vector<ChildDrawing>& list) {
  std::string o = std::string(kListMagic) + "\n";
  for (const ChildDrawing& d : list)
    for (const std::string* f : {&d.in, &d.out, &d.picture, &d.summary, &d.transcript}) o += escaped(*f) + "\n";
  return o;
}

bool parseChildList(const std::string& text, std::vector<ChildDrawing>* list) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return false;  // cut short
    lines.push_back(unescaped(text.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  if (lines.empty() || lines[0] != kListMagic || (lines.size() - 1) % 5 != 0) return false;
  list->clear();
  for (size_t i = 1; i < lines.size(); i += 5)
    list->push_back({lines[i], lines[i + 1], lines[i + 2], lines[i + 3], lines[i + 4]});
  return !list->empty();
}

ChildShares::ChildShares(std::vector<uintmax_t> sizes, unsigned jobs, bool fed)
    : sizes_(std::move(sizes)), jobs_(std::max(jobs, 1u)), fed_(fed) {
  for (uintmax_t s : sizes_) bytes_ += s;
}

std::vector<size_t> ChildShares::next() {
  const size_t n = sizes_.size();
  size_t most;
  uintmax_t share;
  if (fed_) {
    most = (n - taken_ + 2 * jobs_ - 1) / (2 * jobs_);
    share = std::min<uintmax_t>(MAX_BYTES, (bytes_ - takenBytes_ + 2 * jobs_ - 1) / (2 * jobs_));
  } else {
    // One at a time, no child ends with another: each takes all it may.
    bool even = jobs_ == 1 || children_++ < jobs_;
    most = even ? (n + jobs_ - 1) / jobs_ : (n - taken_ + 2 * jobs_ - 1) / (2 * jobs_);
    share = even ? std::min<uintmax_t>(MAX_BYTES, (bytes_ + jobs_ - 1) / jobs_) : MAX_BYTES;
  }
  most = std::clamp<size_t>(most, 1, MAX_DRAWINGS);
  std::vector<size_t> chunk;
  uintmax_t bytes = 0;
  while (taken_ < n && chunk.size() < most) {
    if (!chunk.empty() && bytes + sizes_[taken_] > share) break;
    bytes += sizes_[taken_];
    chunk.push_back(taken_++);
  }
  takenBytes_ += bytes;
  return chunk;
}

// ---------------------------------------------------------------------------
// The run.

namespace {

struct Job {
  long number = 0;  // in the run's list, from 1
  BatchInput in;
  std::string out, transcript, summaryFile;
  std::string picture;  // its picture of changes
  SessionSummary s;
  bool ok = false;
  std::string error;
  std::string ending;  // "crashed", "timed out", or empty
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


#ifndef _WIN32
// SIGINT, SIGTERM and SIGHUP while a batch runs: blocked in every thread
// and taken by a thread of its own, which hands the first one to
// `onSignal`, so that the batch ends its children and removes its
// temporary files with ordinary code before it ends by the signal.  The
// thread sleeps until a signal comes or the batch is over (a pipe, written
// to then), so that a batch does not wait for it at its end.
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
    signals_ = signalfd(-1, &set_, SFD_CLOEXEC);
    if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this, onSignal] {
      while (!over_) {
        int sig = next();
        if (sig > 0) {
          signal_ = sig;
          onSignal(sig);
          return;
        }
      }
    });
  }
  ~Interrupts() {
    stopWaiting();
    for (int fd : {signals_, wake_[0], wake_[1]})
      if (fd >= 0) close(fd);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // The signal taken, if any: asked once the batch's drawings have ended,
  // when a signal that came with the last of them may not have been taken
  // yet.
  int signal() {
    stopWaiting();
    return signal_;
  }
  // Ends the process by the signal taken, as it would have ended.
  void raiseAgain() {
    stopWaiting();
    std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigaction(signal_, &sa, nullptr);
    raise(signal_);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  // The next signal, or 0 when woken without one.  Without the descriptors
  // it looks every 0.1 s.
  int next() {
    if (signals_ < 0 || wake_[0] < 0) {
      timespec wait{0, 100 * 1000 * 1000};
      return sigtimedwait(&set_, nullptr, &wait);
    }
    pollfd p[2] = {{signals_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) <= 0 || !(p[0].revents & POLLIN)) return 0;
    signalfd_siginfo info;
    return read(signals_, &info, sizeof info) == (ssize_t)sizeof info ? (int)info.ssi_signo : 0;
  }
  // Ends the waiting thread; a signal still pending is taken then.
  void stopWaiting() {
    if (!thread_.joinable()) return;
    over_ = true;
    if (wake_[1] >= 0) {
      ssize_t n;
      do n = write(wake_[1], "x", 1);
      while (n < 0 && errno == EINTR);
    }
    thread_.join();
    timespec now{0, 0};
    int sig = signal_ ? 0 : sigtimedwait(&set_, nullptr, &now);
    if (sig > 0) signal_ = sig;
  }
  sigset_t set_, old_;
  int signals_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> over_{false};
  std::atomic<int> signal_{0};
};
#endif

}  // namespace

namespace {

// Where a batch keeps the small files its children and it hand each other
// (the lists of drawings, the summaries): messages between processes, a few
// for every drawing, which a disk's file system makes journal entries of
// and, when they are removed, discards of their blocks, while the children
// wait.  On Linux they go to memory (/dev/shm) unless TMPDIR names a
// place; elsewhere to the temporary folder.
fs::path messageFolder(std::error_code& ec) {
#ifndef _WIN32
  const char* t = std::getenv("TMPDIR");
  if ((!t || !*t) && access("/dev/shm", W_OK | X_OK) == 0 && isDirectory("/dev/shm")) return "/dev/shm";
#endif
  return fs::temp_directory_path(ec);
}

// Prints what a run did to each drawing and its total; `how` ends the
// total line.
void printRun(const std::vector<RunDrawing>& run, const std::string& how) {
  long changed = 0, layers = 0, other = 0, warnings = 0;
  size_t failed = 0;
  // On a terminal a drawing with warnings is amber, a failed one red.
#ifdef _WIN32
  const bool colours = false;
#else
  const bool colours = isatty(STDOUT_FILENO) == 1;
#endif
  auto paint = [&](const std::string& t, const char* colour) {
    return colours ? std::string("\033[") + colour + "m" + t + "\033[0m" : t;
  };
  for (const RunDrawing& d : run) {
    const SessionSummary& s = d.s;
    if (s.ok) {
      std::string ok = s.warnings.empty() ? "ok" : paint("ok, " + plural((long)s.warnings.size(), "warning", "warnings"), "33");
      std::printf("%s: %s: %s changed", d.path.c_str(), ok.c_str(), plural(s.changed, "entity", "entities").c_str());
      if (s.added) std::printf(", %ld added", s.added);
      if (s.erased) std::printf(", %ld erased", s.erased);
      std::printf(", %s added", plural(s.layersAdded, "layer", "layers").c_str());
      if (long o = s.other) std::printf(", %s", plural(o, "other change", "other changes").c_str());
      std::printf(", %s\n", plural((long)s.warnings.size(), "warning", "warnings").c_str());
      changed += s.changed;
      layers += s.layersAdded;
      other += s.other;
      warnings += (long)s.warnings.size();
    } else {
      failed++;
      std::printf("%s: %s: %s\n", d.path.c_str(), paint("FAILED", "31").c_str(), s.error.c_str());
    }
  }
  size_t n = run.size();
  std::string others = other ? ", " + plural(other, "other change", "other changes") : "";
  std::printf("total: %s, %zu succeeded, %zu failed; %s changed, %s added%s, %s; %s\n",
              plural((long)n, "drawing", "drawings").c_str(), n - failed, failed,
              plural(changed, "entity", "entities").c_str(), plural(layers, "layer", "layers").c_str(),
              others.c_str(), plural(warnings, "warning", "warnings").c_str(), how.c_str());
}

// The run's identity and paths, as its summary holds them.
RunSummary runOf(const BatchOptions& b) {
  RunSummary r;
  r.version = toolVersion();
  r.script = b.script;
  std::string err;
  if (!readFile(b.script, &r.scriptText, &err)) r.scriptText.clear();
  r.scriptHash = scriptHash(r.scriptText);
  r.inputs = b.drawings;
  r.output = b.inPlace ? "in place" : b.outDir;
  r.date = reportDate();
  return r;
}

ReportSession sessionOf(const RunSummary& r) {
  ReportSession s;
  s.script = r.script;
  s.scriptText = r.scriptText;
  s.date = r.date;
  s.version = r.version;
  s.inputs = r.inputs;
  s.output = r.output;
  return s;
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
  if (b.shards > 1 && b.report.empty()) {
    std::fprintf(stderr, "xphost: --shard needs --report: the shard's page and summary are what is merged\n");
    return 2;
  }
  // A shard runs every N-th drawing of the list, from the K-th.
  const long total = (long)inputs.size();
  std::vector<long> numbers;
  {
    std::vector<BatchInput> mine;
    for (long i = 0; i < total; i++)
      if (i % b.shards == b.shard - 1) {
        mine.push_back(inputs[i]);
        numbers.push_back(i + 1);
      }
    inputs = std::move(mine);
  }
  // The temporary folders: `tmp` for the children's lists and summaries,
  // `pictures` for the pictures made for the report page only.
  std::error_code ec;
  const std::string name = "xphost-batch-" + std::to_string(processId()) + "-" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  fs::path tmp = messageFolder(ec) / name;
  fs::path pictures;
  if (!b.report.empty() && b.picture.empty() && !ec) pictures = fs::temp_directory_path(ec) / name / "pictures";
  if (ec || !fs::create_directories(tmp, ec)) {
    std::fprintf(stderr, "xphost: cannot make a temporary folder %s: %s\n", tmp.string().c_str(),
                 ec.message().c_str());
    return 1;
  }
  auto removeTemporaries = [&] {
    fs::remove_all(tmp, ec);
    if (!pictures.empty()) fs::remove_all(pictures.parent_path(), ec);
  };

  std::vector<Job> ds(inputs.size());
  size_t n = ds.size();
  unsigned jobs = b.jobs ? b.jobs : proc::processors();
  if (jobs > n) jobs = (unsigned)n;
  bool terminal = !b.quiet && proc::stderrIsTerminal();
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

  // With several at once the largest drawings go first, so that the batch
  // does not end waiting for one large drawing started last.  Summary and
  // report keep the order of the inputs.
  std::vector<uintmax_t> sizes(n);
  for (size_t i = 0; i < n; i++) {
    sizes[i] = fs::file_size(inputs[i].path, ec);
    if (ec) sizes[i] = 0;
  }
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = i;
  if (jobs > 1)
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return sizes[x] > sizes[y]; });

  std::mutex m;
  std::condition_variable cv;
  size_t done = 0, failed = 0;
  std::atomic<bool> stop{false};
  // The threads start their children while the batch checks its inputs
  // and outputs, then wait for it: Go, or Refused (nothing is run).
  enum class Plan { Checking, Go, Refused } planned = Plan::Checking;
  std::condition_variable checked;
  auto waitChecked = [&] {
    std::unique_lock<std::mutex> lock(m);
    checked.wait(lock, [&] { return planned != Plan::Checking; });
    return planned == Plan::Go;
  };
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

  auto finish = [&](Job& d) {
    std::remove(d.summaryFile.c_str());
    std::lock_guard<std::mutex> lock(m);
    done++;
    if (!d.ok) failed++;
    if (!b.quiet) progress(&d);
    // The main thread waits for the last drawing (and looks at the time
    // on a terminal by itself): a drawing does not wake it.
    if (done == n) cv.notify_all();
  };
  // How a child's drawing before its last ended: well.
  auto clean = [](long pid) {
    proc::Result r;
    r.kind = proc::Result::Exited;
    r.code = 0;
    r.pid = pid;
    return r;
  };
  // The drawings in shares (ChildShares).  A drawing that fails ends its
  // child; the drawings after it go to a new child.
  std::vector<uintmax_t> inOrder(n);
  for (size_t k = 0; k < n; k++) inOrder[k] = sizes[order[k]];
#ifdef _WIN32
  ChildShares shares(inOrder, jobs);
#else
  ChildShares shares(inOrder, jobs, true);
#endif
  std::mutex taking;
  auto take = [&](std::vector<size_t>* chunk) {
    std::lock_guard<std::mutex> lock(taking);
    for (size_t k : shares.next()) chunk->push_back(order[k]);
  };
  auto listed = [&](size_t i) {
    const Job& d = ds[i];
    return ChildDrawing{d.in.path, d.out, d.picture.empty() ? "" : fs::path(d.picture).parent_path().generic_string(),
                        d.summaryFile, d.transcript};
  };
  // The drawing a child ended on: the last of `chunk` whose summary file
  // is there (a child makes it before it starts on the drawing), or -1.
  // Those before it ended with exit code 0; those after it were not
  // started.
  auto endedOn = [&](const std::vector<size_t>& chunk, size_t running) {
    long last = -1;
    for (size_t k = 0; k < running; k++)
      if (fileExists(ds[chunk[k]].summaryFile)) last = (long)k;
    return last;
  };
  // Judges the drawings of `chunk` up to the one its child ended on, how
  // the child ended, and takes them out of it.
  auto judgeTo = [&](std::vector<size_t>* chunk, size_t last, const proc::Result& r) {
    for (size_t k = 0; k <= last; k++) {
      Job& d = ds[(*chunk)[k]];
      judge(d, k == last ? r : clean(r.pid), b.timeout);
      finish(d);
    }
    chunk->erase(chunk->begin(), chunk->begin() + (long)last + 1);
  };

#ifdef _WIN32
  std::atomic<unsigned> lists{0};
  auto worker = [&] {
    std::vector<size_t> chunk;
    if (!waitChecked()) return;
    for (;;) {
      if (stop) return;
      if (chunk.empty()) take(&chunk);
      if (chunk.empty()) return;
      std::vector<std::string> args = {"run", b.script};
      proc::Child how;
      // A link where a transcript goes is replaced, not written through.
      std::error_code e;
      for (size_t i : chunk)
        if (!ds[i].transcript.empty()) fs::remove(ds[i].transcript, e);
      std::string list;
      if (chunk.size() > 1) {
        std::vector<ChildDrawing> cl;
        for (size_t i : chunk) cl.push_back(listed(i));
        list = (tmp / ("list-" + std::to_string(lists++))).string();
        std::string werr;
        if (!writeFile(list, formatChildList(cl), &werr)) list.clear();  // then one at a time
      }
      // The drawings this child runs: the chunk, or its first alone.
      size_t running = list.empty() ? 1 : chunk.size();
      if (running == 1) {
        Job& d = ds[chunk[0]];
        args.insert(args.end(), {"--drawing", d.in.path, "--summary", d.summaryFile});
        if (!d.out.empty()) args.insert(args.end(), {"--out", d.out});
        if (!d.picture.empty())
          args.insert(args.end(), {"--picture", fs::path(d.picture).parent_path().generic_string()});
        how.outputFile = d.transcript;
      } else {
        args.insert(args.end(), {"--drawing-list", list});
      }
      args.insert(args.end(), {"--timeout", std::to_string(b.timeout)});
      args.insert(args.end(), b.childArgs.begin(), b.childArgs.end());
      // The child's own guard reports a hang with its last host call; this
      // is the backstop.
      how.seconds = b.timeout > 0 ? (b.timeout + 5) * (int)running : 0;
      for (size_t k = 0; k < running; k++) {
        how.outputs.push_back(ds[chunk[k]].out);
        how.outputs.push_back(ds[chunk[k]].picture);
      }
      proc::Result r = proc::run(b.program, args, how);
      if (!list.empty()) std::remove(list.c_str());
      // Those after the drawing it ended on go to the next child.
      judgeTo(&chunk, (size_t)std::max(0L, endedOn(chunk, running)), r);
    }
  };
#else
  // Each thread keeps a child and gives it share after share as it asks
  // for them (proc::FedChild): the shares shrink to single drawings as the
  // batch nears its end, so that the threads end together whatever share
  // of the processors each child gets, at the cost of one child started a
  // thread.
  std::vector<std::string> args = {"run", b.script, "--drawing-feed", tmp.generic_string(),
                                   "--timeout", std::to_string(b.timeout)};
  args.insert(args.end(), b.childArgs.begin(), b.childArgs.end());
  // The child's own guard reports a hang with its last host call; this is
  // the backstop.
  const int seconds = b.timeout > 0 ? b.timeout + 5 : 0;
  auto worker = [&] {
    std::vector<size_t> chunk;  // taken and not yet judged
    // The first child starts while the batch checks its inputs and outputs.
    auto child = std::make_unique<proc::FedChild>();
    std::string err;
    bool started = child->start(b.program, args, &err);
    bool go = waitChecked();
    while (go && !stop) {
      if (chunk.empty()) take(&chunk);
      if (chunk.empty()) break;
      if (!child) {
        child = std::make_unique<proc::FedChild>();
        started = child->start(b.program, args, &err);
      }
      if (!started) {
        proc::Result r;
        r.error = err;
        for (size_t i : chunk) {
          judge(ds[i], r, b.timeout);
          finish(ds[i]);
        }
        chunk.clear();
        child.reset();
        continue;
      }
      bool running = false;  // the chunk given to the child
      long ran = 0;          // shares it ended well
      for (;;) {
        proc::FedChild::Wait w = child->next(seconds * (running ? (int)chunk.size() : 1));
        if (w != proc::FedChild::Wait::Asked) {
          proc::Result r = child->end(w == proc::FedChild::Wait::Late);
          long last = endedOn(chunk, running ? chunk.size() : 0);
          // A share the child got no further with than taking it goes to
          // the next child.
          if (last < 0 && ran > 0) {
            child.reset();
            break;
          }
          if (last < 0) last = 0;
          if (r.kind == proc::Result::TimedOut || r.kind == proc::Result::Crashed)
            for (const std::string& f : {ds[chunk[last]].out, ds[chunk[last]].picture})
              if (!f.empty()) removeTemporariesOf(f, r.pid);
          judgeTo(&chunk, (size_t)last, r);
          child.reset();
          break;
        }
        // Its share, if any, ended well: the next goes to the child before
        // that one is judged.
        std::vector<size_t> ended;
        if (running) {
          ended.swap(chunk);
          ran++;
        }
        if (stop) chunk.clear();
        else if (chunk.empty()) take(&chunk);
        running = !chunk.empty();
        if (running) {
          std::vector<ChildDrawing> cl;
          // A link where a transcript goes is replaced, not written through.
          std::error_code e;
          for (size_t i : chunk) {
            if (!ds[i].transcript.empty()) fs::remove(ds[i].transcript, e);
            cl.push_back(listed(i));
          }
          std::string list = formatChildList(cl);
          child->give(std::to_string(list.size()) + "\n" + list);
        }
        if (!ended.empty()) judgeTo(&ended, ended.size() - 1, clean(child->pid()));
        if (!running) {
          child->end(false);
          child.reset();
          break;
        }
      }
    }
    // A child given nothing ends as it asks.
    if (child) child->end(false);
  };
#endif
  std::vector<std::thread> threads;
  for (unsigned k = 0; k < jobs; k++) threads.emplace_back(worker);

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
    d.number = numbers[i];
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
      d.picture = (pictures / std::to_string(i) / (fs::path(d.in.relative).filename().string() + ".svg"))
                      .generic_string();
    const std::string& in = d.in.path;
    if ((!d.out.empty() && !plan.output(d.out, "the output of " + in, from[i], b.inPlace, &err)) ||
        (!d.transcript.empty() && !plan.output(d.transcript, "the transcript of " + in, -1, false, &err)) ||
        (!b.picture.empty() && !plan.output(d.picture, "the picture of " + in, -1, false, &err))) {
      std::fprintf(stderr, "xphost: %s\n", err.c_str());
      usage = 2;
    }
  }
  if (!usage && !b.report.empty() &&
      (!plan.output(b.report, "the report", -1, false, &err) ||
       !plan.output(runSummaryPath(b.report), "the run's summary", -1, false, &err))) {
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
        // A file where a folder must be is the command line's fault (2);
        // a folder that cannot be made, the system's (1).
        bool fileInTheWay = ec == std::errc::not_a_directory || ec == std::errc::file_exists;
        std::fprintf(stderr, "xphost: %s: cannot make the folder: %s\n", parent.generic_string().c_str(),
                     fileInTheWay ? "a file is in the way" : ec.message().c_str());
        usage = fileInTheWay ? 2 : 1;
        break;
      }
    }
  }
  // A batch that writes nothing says so before it starts (but with
  // --quiet) and when it ends.
  if (!usage && b.outDir.empty() && !b.inPlace && !b.quiet) std::fprintf(stderr, "xphost: %s\n", kNothingWritten);
  {
    std::lock_guard<std::mutex> lock(m);
    planned = usage ? Plan::Refused : Plan::Go;
    checked.notify_all();
  }
  if (usage) {
    for (std::thread& t : threads) t.join();
    removeTemporaries();
    return usage;
  }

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
    removeTemporaries();
    std::fprintf(stderr, "xphost: ended by signal %d: the drawings still running were stopped, the rest not started\n",
                 interrupts.signal());
    interrupts.raiseAgain();
    return 128 + interrupts.signal();
  }
#endif

  for (Job& d : ds) {
    d.s.ok = d.ok;
    d.s.error = d.error;
    d.s.ending = d.ending;
  }
  std::vector<RunDrawing> run;
  for (const Job& d : ds) run.push_back({d.number, d.in.path, d.s});
  char how[64];
  std::snprintf(how, sizeof how, "%.1f s with %u at once", elapsed(), jobs);
  printRun(run, how);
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
    RunSummary r = runOf(b);
    r.shard = b.shard;
    r.shards = b.shards;
    r.total = total;
    r.drawings = std::move(run);
    std::vector<ReportDrawing> page;
    for (size_t i = 0; i < ds.size(); i++) {
      page.push_back(reportDrawing(ds[i].in.path, ds[i].s));
      page.back().number = ds[i].number;
      if (ds[i].ok) page.back().pictureFile = ds[i].picture;
    }
    if (!writeReport(b.report, sessionOf(r), page, &err) ||
        !writeFile(runSummaryPath(b.report), formatRunSummary(r), &err)) {
      std::fprintf(stderr, "xphost: %s\n", err.c_str());
      code = 1;
    }
  }
  removeTemporaries();
#ifndef _WIN32
  // A signal taken while the summary or the report was written.
  if (interrupts.signal()) {
    interrupts.raiseAgain();
    return 128 + interrupts.signal();
  }
#endif
  return code;
}

// ---------------------------------------------------------------------------
// Shards merged.

int mergeReports(const std::vector<std::string>& dirs, const std::string& page) {
  auto refuse = [](const std::string& msg) {
    std::fprintf(stderr, "xphost: %s\n", msg.c_str());
    return 2;
  };
  if (dirs.empty()) return refuse("report --merge: name the folders of the shards");
  if (page.empty()) return refuse("report --merge: --report names the page to write");
  std::vector<RunSummary> shards;
  std::vector<std::string> files;
  WritePlan plan;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    std::vector<std::string> found;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->path().extension() != ".summary") continue;
      std::string head, err;
      std::string text;
      if (readFile(it->path().generic_string(), &text, &err) && text.rfind(std::string(kRunMagic) + "\n", 0) == 0)
        found.push_back(it->path().generic_string());
    }
    if (ec) return refuse(dir + ": cannot read the folder: " + ec.message());
    if (found.empty()) return refuse(dir + ": no run summary (a .summary file beside a report page) in the folder");
    if (found.size() > 1) {
      std::sort(found.begin(), found.end());
      return refuse(dir + ": more than one run summary in the folder (" + found[0] + ", " + found[1] + ")");
    }
    std::string text, err;
    RunSummary r;
    if (!readFile(found[0], &text, &err)) return refuse(err);
    if (!parseRunSummary(found[0], text, &r, &err)) return refuse(err);
    plan.input(found[0], "a shard's summary");
    shards.push_back(std::move(r));
    files.push_back(found[0]);
  }
  // One run: one session, one version, one way of sharding, every shard once.
  const RunSummary& first = shards[0];
  std::map<long, size_t> byShard;
  for (size_t i = 0; i < shards.size(); i++) {
    const RunSummary& r = shards[i];
    auto other = [&](const char* what, const std::string& a, const std::string& b) {
      return refuse(files[i] + ": " + what + " " + a + ", " + files[0] + " " + b + ": shards of one run only are merged");
    };
    if (r.scriptHash != first.scriptHash) return other("another session: script", r.scriptHash, first.scriptHash);
    if (r.version != first.version) return other("made by another version: xphost", r.version, first.version);
    if (r.shards != first.shards)
      return other("another number of shards:", std::to_string(r.shards), std::to_string(first.shards));
    if (r.total != first.total)
      return other("another list of drawings:", std::to_string(r.total) + " drawings", std::to_string(first.total));
    if (r.inputs != first.inputs || r.output != first.output)
      return other("another run: drawings or output", "\"" + r.output + "\"", "\"" + first.output + "\"");
    auto [it, fresh] = byShard.emplace(r.shard, i);
    if (!fresh)
      return refuse(files[i] + ": shard " + std::to_string(r.shard) + "/" + std::to_string(r.shards) + " twice (" +
                    files[it->second] + " too)");
  }
  for (long k = 1; k <= first.shards; k++)
    if (!byShard.count(k))
      return refuse("shard " + std::to_string(k) + "/" + std::to_string(first.shards) +
                    " is missing: name the folder of each shard");
  // The drawings in the run's order, each from its shard.
  RunSummary merged = first;
  merged.shard = merged.shards = 1;
  merged.drawings.clear();
  std::vector<std::string> pictures(first.total + 1);
  std::vector<const RunDrawing*> at(first.total + 1, nullptr);
  for (size_t i = 0; i < shards.size(); i++) {
    std::string filesDir = reportFilesDir(files[i]);
    for (const RunDrawing& d : shards[i].drawings) {
      if ((d.number - 1) % first.shards != shards[i].shard - 1 || at[d.number])
        return refuse(files[i] + ": drawing " + std::to_string(d.number) + " is not of shard " +
                      std::to_string(shards[i].shard) + "/" + std::to_string(first.shards) + " or is there twice");
      at[d.number] = &d;
      std::string pic = filesDir + "/" + std::to_string(d.number) + ".js";
      std::error_code ec;
      if (fs::is_regular_file(pic, ec)) pictures[d.number] = pic;
    }
  }
  for (long k = 1; k <= first.total; k++) {
    if (!at[k])
      return refuse("drawing " + std::to_string(k) + " of " + std::to_string(first.total) + " is in no shard's summary (shard " +
                    std::to_string((k - 1) % first.shards + 1) + "/" + std::to_string(first.shards) + " cut short?)");
    merged.drawings.push_back(*at[k]);
  }
  std::string err;
  for (const std::string& pic : pictures)
    if (!pic.empty()) plan.input(pic, "a shard's picture");
  if (!plan.output(page, "the page", -1, false, &err) ||
      !plan.output(runSummaryPath(page), "the run's summary", -1, false, &err))
    return refuse(err);

  std::vector<ReportDrawing> entries;
  bool failed = false;
  for (const RunDrawing& d : merged.drawings) {
    entries.push_back(reportDrawing(d.path, d.s));
    entries.back().number = d.number;
    entries.back().pictureScript = pictures[d.number];
    failed |= !d.s.ok;
  }
  merged.date = reportDate();
  printRun(merged.drawings, "merged from " + plural(first.shards, "shard", "shards"));
  std::fflush(stdout);
  if (!writeReport(page, sessionOf(merged), entries, &err) ||
      !writeFile(runSummaryPath(page), formatRunSummary(merged), &err)) {
    std::fprintf(stderr, "xphost: %s\n", err.c_str());
    return 1;
  }
  return failed ? 1 : 0;
}

}  // namespace xphost
