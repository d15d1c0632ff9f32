// xphost: run a session on a drawing or on many, or let a person type one.
// `xphost --help` and `xphost COMMAND --help` list the options.
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "xphost/tools/batch.h"
#include "xphost/tools/check.h"
#include "xphost/base/child.h"
#include "xphost/formats/drawing_file.h"
#include "xphost/base/files.h"
#include "xphost/runtime/host.h"
#include "xphost/json/json_write.h"
#include "xphost/base/workers.h"
#include "xphost/base/proc.h"
#include "xphost/render/picture.h"
#include "xphost/tools/report.h"
#include "xphost/tools/runs.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <signal.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifndef XPHOST_DEFAULT_PLUGIN
#define XPHOST_DEFAULT_PLUGIN "dorna.so"
#endif
#ifdef _WIN32
#define XPHOST_PLUGIN_FILE "dorna.dll"
#else
#define XPHOST_PLUGIN_FILE "dorna.so"
#endif

namespace {

// The plug-in beside the program, as a package installs it; else the one of
// the build the program comes from.
std::string defaultPlugin() {
  std::string self = xphost::proc::selfPath();
  size_t slash = self.find_last_of("/\\");
  if (slash != std::string::npos) {
    std::string beside = self.substr(0, slash + 1) + XPHOST_PLUGIN_FILE;
    if (xphost::fileExists(beside)) return beside;
  }
  return XPHOST_DEFAULT_PLUGIN;
}

// What `run`, `repl` and `info` are given.
struct Args {
  std::string script;
  std::vector<std::string> drawings;
  std::string out;
  std::string plugin = defaultPlugin();
  bool trace = false;
  xphost::Options opt;
  // Batch runs.
  std::string outDir, transcripts;
  bool inPlace = false, recursive = false, quiet = false;
  bool strict = false;  // a drawing with warnings fails
  bool recover = false;  // a damaged DXF file is read mended
  bool noBlocks = false;  // a DXF's display list without its blocks' entities
  bool prompts = false;  // info: the commands' prompts
  unsigned jobs = 0;
  int timeout = 600;
  std::string report;
  std::string picture;  // folder of the pictures of changes
  // xphost render
  std::string svg;
  bool light = false;
  // Written by a batch's child for the batch to read.
  std::string summary;
  // A drawing a batch gave its child: the batch has checked every file of
  // the run already, and read the session file once for its drawings.
  bool listed = false;
  const std::string* scriptText = nullptr;
  std::string shard;  // K/N
  std::vector<std::string> merge;  // xphost report --merge
};

// A person at the terminal: the host's prompt, then a typed line.
class Terminal : public xphost::LineSource {
 public:
  bool next(const std::string& prompt, std::string* line, int* lineNo) override {
    for (;;) {
      std::fputs(prompt.c_str(), stdout);
      std::fflush(stdout);
      std::string l;
      if (!std::getline(std::cin, l)) {
        std::fputs("\n", stdout);
        return false;
      }
      no_++;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      size_t a = l.find_first_not_of(" \t");
      // Comments and QUIT are the session's to judge.
      if (a == std::string::npos) continue;
      *line = l;
      *lineNo = no_;
      return true;
    }
  }
  bool interactive() const override { return true; }

 private:
  int no_ = 0;
};

// The first error of a write to standard output, kept for the message.
int g_stdoutErrno = 0;

// A line of the transcript on standard output.
void say(const std::string& line) {
  if (std::printf("%s\n", line.c_str()) < 0 && !g_stdoutErrno) g_stdoutErrno = errno;
}

// Whether all that went to standard output got there (a full disk under a
// transcript, a closed pipe).  False with a message.
bool stdoutWritten(std::string* err) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  int e = g_stdoutErrno ? g_stdoutErrno : errno;
  *err = std::string("xphost: standard output: cannot write") + (e ? std::string(": ") + std::strerror(e) : "");
  return false;
}

// The end of a run that has written all it writes: the process ends at
// once, and the memory of the drawing goes back with it instead of being
// freed piece by piece first, a tenth of a run on a drawing of a few
// megabytes (a batch runs one such process per drawing).  Under the
// sanitizers the run ends as usual, so that leaks are still looked for.
// A child running a list of drawings ends only after the last of them.
bool g_moreToRun = false;

#ifndef _WIN32
// A batch's child fed its drawings a share at a time (proc::FedChild): on
// descriptor 3 it asks for a share and reads it, its length in bytes on a
// line and a list of drawings (batch.h).  It asks for the next as the last
// drawing of a share ends well, before that drawing is freed, so that told
// there is no more it ends at once.
struct Feed {
  std::string folder;  // the batch's folder of messages, where every summary goes
  std::string buffer;
  std::vector<xphost::ChildDrawing> share;
  size_t at = 0;  // the drawing of the share running

  // 1: a share given; 0: no more; -1: what came is not a share.
  int ask() {
    int got = take();
    if (got < 0) {
      share.clear();
      std::fprintf(stderr, "xphost: %s: what the batch gave is not a share of drawings\n", folder.c_str());
    }
    return got;
  }

 private:
  int take() {
    share.clear();
    at = 0;
    char q = '?';
    if (send(3, &q, 1, MSG_NOSIGNAL) != 1) return 0;
    for (;;) {
      size_t nl = buffer.find('\n');
      if (nl != std::string::npos) {
        if (nl == 0 || nl > 8 || buffer.find_first_not_of("0123456789") != nl) return -1;
        size_t length = std::strtoul(buffer.c_str(), nullptr, 10);
        if (buffer.size() - nl - 1 >= length) {
          std::string list = buffer.substr(nl + 1, length);
          buffer.erase(0, nl + 1 + length);
          if (!xphost::parseChildList(list, &share)) return -1;
          for (const xphost::ChildDrawing& d : share)
            if (d.summary.rfind(folder + "/", 0) != 0) return -1;
          return 1;
        }
      }
      char buf[4096];
      ssize_t n = read(3, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return buffer.empty() ? 0 : -1;
      buffer.append(buf, (size_t)n);
    }
  }
};
Feed* g_feed = nullptr;
#endif

int finished(int code) {
  std::string err;
  if (!stdoutWritten(&err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    if (code == 0) code = 1;
  }
  std::fflush(stderr);
#ifndef _WIN32
  if (g_feed && code == 0 && g_feed->at + 1 == g_feed->share.size()) {
    int got = g_feed->ask();
    g_moreToRun = got > 0;
    if (got < 0) code = 2;
  }
#endif
#ifndef XPHOST_SANITIZED
  if (!g_moreToRun) std::_Exit(code);
#endif
  return code;
}

// Memory that runs out while the plug-in runs (in a host entry point it
// called, or in the host between its calls) cannot be thrown through the
// plug-in's frames: the run is ended there, with what `g_outOfMemory`
// says.  Elsewhere the failed allocation throws as usual, for the run to
// report.  A reserve given back first leaves room for the message.
std::function<void()> g_outOfMemory;
char* g_memoryReserve = nullptr;

void onOutOfMemory() {
  if (!g_outOfMemory) throw std::bad_alloc();
  std::free(g_memoryReserve);
  g_memoryReserve = nullptr;
  std::function<void()> end = std::move(g_outOfMemory);
  g_outOfMemory = nullptr;
  end();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

// The plug-in runs: an allocation that fails ends the run with `end`.
class PluginRuns {
 public:
  explicit PluginRuns(std::function<void()> end) { g_outOfMemory = std::move(end); }
  ~PluginRuns() { g_outOfMemory = nullptr; }
};

// One session on one drawing (or on the empty drawing), in this process.
int runOne(const std::string& cmd, const Args& a) {
  const std::string drawing = a.drawings.empty() ? std::string() : a.drawings[0];
  xphost::SummaryCounter counter;
  bool guarded = !a.summary.empty();
  // Nothing is written over what the run reads, nor one output over
  // another; the output may name the drawing itself, which is then written
  // in place.
  bool inPlace = false;
  if (a.listed) {
    // The batch refused an output that is another name of an input; with
    // --in-place it names each output as its drawing.
    inPlace = !a.out.empty() && a.out == drawing;
  } else {
    std::string err;
    xphost::WritePlan plan;
    int from = drawing.empty() ? -1 : plan.input(drawing, "the drawing");
    if (cmd == "run") plan.input(a.script, "the session file");
    plan.input(a.plugin, "the plug-in");
    inPlace = from >= 0 && !a.out.empty() &&
              xphost::sameFile(xphost::fileIdentity(a.out), xphost::fileIdentity(drawing));
    bool ok = (a.out.empty() || plan.output(a.out, "the output", from, true, &err)) &&
              (a.report.empty() || plan.output(a.report, "the report", -1, false, &err)) &&
              (a.picture.empty() ||
               plan.output(xphost::render::picturePath(a.picture, drawing), "the picture", -1, false, &err)) &&
              (a.summary.empty() || plan.output(a.summary, "the summary", -1, false, &err));
    if (!ok) {
      std::fprintf(stderr, "xphost: %s\n", err.c_str());
      return 2;
    }
  }
  if (guarded) {
    // A batch's child ends with the batch, its temporary files removed.
    xphost::child::endWithParent();
    // A batch's child: a crash or a hang is written where the batch looks.
    xphost::child::armGuards(a.summary, a.timeout > 0 ? a.timeout : 1000000);
    // The batch runs one child per processor already.
    xphost::setJsonWriterThreads(1);
    xphost::setWorkerThreads(1);
  }
  // Ends the run with a message on standard error, saying what was not
  // written.
  // The picture of what the session changed, for --picture and --report.
  xphost::render::Before before;
  std::string pictureSvg;
  // The report page of the run, for a failed run too.
  auto report = [&]() {
    if (a.report.empty()) return true;
    std::string err;
    std::vector<xphost::ReportDrawing> page{
        xphost::reportDrawing(drawing.empty() ? "(empty drawing)" : drawing, counter.summary)};
    page[0].picture = pictureSvg;
    xphost::ReportSession session;
    session.version = xphost::toolVersion();
    session.date = xphost::reportDate();
    if (cmd == "run") {
      session.script = a.script;
      std::string text;
      if (xphost::readFile(a.script, &text, &err)) session.scriptText = text;
    }
    if (!drawing.empty()) session.inputs = {drawing};
    session.output = a.out;
    if (xphost::writeReport(a.report, session, page, &err)) return true;
    std::fprintf(stderr, "%s\n", err.c_str());
    return false;
  };
  auto fail = [&](const std::string& msg) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", msg.c_str());
    if (!a.out.empty() && !counter.summary.written) std::fprintf(stderr, "%s: drawing not written\n", a.out.c_str());
    if (counter.summary.error.empty()) counter.summary.error = msg;
    if (guarded) {
      std::string err;
      if (!xphost::writeSummary(a.summary, counter.summary, &err))
        std::fprintf(stderr, "%s\n", err.c_str());
    }
    report();
    return 1;
  };

  if (!g_memoryReserve) g_memoryReserve = static_cast<char*>(std::malloc(1u << 20));
  std::set_new_handler(onOutOfMemory);
  // What the run is doing, for a message when memory runs out.
  std::string oomFile = drawing.empty() ? std::string("(empty drawing)") : drawing;
  std::string oomDoing = "reading the drawing";
  try {
    xphost::Options opt = a.opt;
    opt.keepLogs = false;  // the lines go out as they are made
    xphost::Host host(opt);
    bool repl = cmd == "repl";
    host.onLine = [&](char kind, const std::string& line) {
      if (kind == 'r') {
        if (guarded) xphost::child::setLastCall(line);
        if (a.trace) say("  trace: " + line);
        return;
      }
      if (kind == 't' || !repl) say(line);
    };
    // What each entity changed in, for the colours of the picture.
    xphost::render::ChangeKindsById changeKinds;
    const bool picturing = cmd == "run" && (!a.picture.empty() || !a.report.empty());
    host.onEvent = [&](const xphost::Event& e) {
      counter.add(e);
      if (picturing) xphost::render::addChangeKinds(e, &changeKinds);
    };

    std::string err;
    std::string scriptText;
    xphost::ErrorAt readErr;
    // A session file that cannot be read has no line to name.
    if (cmd == "run" && a.scriptText) scriptText = *a.scriptText;
    else if (cmd == "run" && !xphost::readFile(a.script, &scriptText, &readErr))
      return fail(xphost::errorText(readErr));
    xphost::DrawingFile file;
    // The drawing forgets the file's handles before the file goes.
    struct ForgetHandles {
      xphost::Drawing& d;
      ~ForgetHandles() { d.setHandles(nullptr); }
    } forgetHandles{host.drawing()};
    if (!drawing.empty()) {
      std::vector<xphost::DxfWarning> recovered;
      if (!xphost::loadDrawingFile(drawing, host.drawing(), &file, &err, a.recover ? &recovered : nullptr,
                                   !a.noBlocks))
        return fail(err);
      for (xphost::DxfWarning& w : recovered) {
        xphost::Event e;
        e.kind = xphost::Event::Kind::DxfWarning;
        e.dxf = std::move(w);
        host.recordEvent(std::move(e));
      }
      if (file.format == xphost::FileFormat::Dxf)
        host.setLayerNameCheck([&file](const std::string& name) { return xphost::layerNameProblem(file, name); });
      if (file.dxf)
        host.drawing().setHandles([&file](int32_t id) {
          // An entity of a block definition is named with its block.
          std::string h = xphost::dxfHandleOf(*file.dxf, id), block = xphost::dxfBlockOf(*file.dxf, id);
          return h.empty() || block.empty() ? h : h + " in block " + block;
        });
      if (!a.picture.empty() || !a.report.empty()) {
        if (file.dxf) {
          xphost::DxfRecordIds ids = xphost::dxfRecordIds(*file.dxf);
          before = xphost::render::sceneBefore(xphost::dxfDoc(*file.dxf), std::move(ids.ids), std::move(ids.blockFirst));
        } else {
          before = xphost::render::sceneBefore(host.drawing());
        }
      }
    }
    const bool dxf = file.format == xphost::FileFormat::Dxf;
    host.setUnchangedReason([dxf](const std::string& command) { return xphost::unchangedReason(command, dxf); });
    // From here the plug-in runs, until the session ends.
    std::optional<xphost::OutFile> o;
    auto endRun = [&] {
      o.reset();  // a temporary output goes
      fail(xphost::outOfMemory(oomFile, oomDoing));
    };
    oomDoing = "running the session";
    std::optional<PluginRuns> plugin(std::in_place, endRun);
    if (!host.load(a.plugin, &err)) return fail("xphost: " + err);

    if (cmd == "info") {
      if (!host.runScript("INFO", &err)) return fail("xphost: " + err);
    } else if (cmd == "run") {
      if (!host.runScript(scriptText, &err)) {
        // The host's error at its line of the session file.
        xphost::ErrorAt at = host.firstError() ? *host.firstError() : xphost::ErrorAt{"", 0, err};
        at.path = a.script;
        std::string msg = xphost::errorText(at);
        host.unload();
        return fail(msg);
      }
    } else {
      std::printf("xphost: type a command (HELP lists them), QUIT to end\n");
      Terminal term;
      host.runSession(term, &err);
    }
    std::fflush(stdout);
    plugin.reset();
    // The drawing goes to a temporary file, which takes the target's place
    // only after the plug-in is unloaded: a crash there leaves the target as
    // it was.
    std::vector<xphost::DxfWarning> warnings;
    if (!a.out.empty()) {
      oomFile = a.out;
      oomDoing = "writing the drawing";
      o.emplace();
      if (!o->open(a.out, &err, inPlace)) {
        plugin.emplace(endRun);
        host.unload();
        return fail(err);
      }
      // The stretches of the file as it was read go out from `file`, which
      // outlives `o`.
      if (!xphost::writeDrawingFile(host.drawing(), &file, xphost::outputFormat(a.out, file.format),
                                    [&](std::string_view s) { o->write(s); }, &warnings, &err,
                                    [&](std::string_view s) { o->writeKept(s); })) {
        plugin.emplace(endRun);
        host.unload();
        return fail(a.out + ": " + err);
      }
    }
    plugin.emplace(endRun);
    host.unload();
    plugin.reset();
    for (xphost::DxfWarning& w : warnings) {
      xphost::Event e;
      e.kind = xphost::Event::Kind::DxfWarning;
      e.dxf = std::move(w);
      host.recordEvent(std::move(e));
    }
    // A transcript cut short fails the run, and its drawing is not written.
    if (!stdoutWritten(&err)) return fail(err);
    // So does a warning with --strict.
    if (a.strict && !counter.summary.warnings.empty()) {
      o.reset();
      counter.summary.error = xphost::strictError(counter.summary);
      return fail("xphost: failed: " + counter.summary.error);
    }
    if (!a.out.empty()) {
      if (!o->commit(&err)) return fail(err);
      // The picture shows the changed entities as the written file does.
      if (picturing && file.dxf && xphost::outputFormat(a.out, file.format) == xphost::FileFormat::Dxf)
        xphost::render::addWritten(&before, a.out, host.drawing());
      host.recordEvent(xphost::Event::line(xphost::Event::Kind::Written, a.out));
    }
    // The picture comes after the drawing is written: whatever becomes of
    // it, the drawing is not lost.
    if (cmd == "run" && (!a.picture.empty() || !a.report.empty())) {
      oomDoing = "drawing the picture of the changes";
      xphost::render::SvgOptions po;
      po.title = drawing;
      pictureSvg = xphost::render::changesSvg(before, host.drawing(), po, &changeKinds);
      for (const std::string& n : before.notes) say("picture: " + n);
      if (!a.picture.empty() &&
          !xphost::render::writePicture(xphost::render::picturePath(a.picture, drawing), pictureSvg, &err))
        return fail(err);
    }
  } catch (const std::bad_alloc&) {
    // The drawing, the plug-in and a temporary output are gone with the
    // stack.
    return fail(xphost::outOfMemory(oomFile, oomDoing));
  }
  std::string err;
  counter.summary.ok = true;
  // A run on one drawing ends with what it did, on standard error: the
  // transcript on standard output stays the session's alone.
  if (cmd == "run" && !guarded)
    std::fprintf(stderr, "xphost: %s\n", xphost::runSummaryLine(counter.summary, a.out).c_str());
  if (!report()) return 1;
  if (guarded && !xphost::writeSummary(a.summary, counter.summary, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  return finished(0);
}

// Standard output and error to `path` (the null device when empty) from
// here on, as a child started for that one drawing would have them.  A
// link there is replaced, not written through.
bool outputTo(const std::string& path) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Once on the null device, a drawing without a transcript leaves them there.
  static bool onNull = false;
  if (path.empty() && onNull) {
    std::clearerr(stdout);
    g_stdoutErrno = 0;
    return true;
  }
  onNull = false;
#ifdef _WIN32
  int fd = _open(path.empty() ? "NUL" : path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  bool ok = _dup2(fd, 1) == 0 && _dup2(fd, 2) == 0;
  _close(fd);
#else
  int fd = open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                0644);
  if (fd < 0) return false;
  bool ok = dup2(fd, 1) >= 0 && dup2(fd, 2) >= 0;
  close(fd);
#endif
  std::clearerr(stdout);
  g_stdoutErrno = 0;
  onNull = ok && path.empty();
  return ok;
}

// A batch's child runs drawing after drawing, each taking and giving back
// memory of much the same sizes.  For a drawing under 4 MB the allocator
// takes every block from its heap and keeps what the drawing gave back for
// the next one, instead of mapping its large blocks anew and faulting in
// every page of them again.  A larger drawing gets its memory as a child
// of its own would: its large blocks mapped and given back as they are
// freed, and what the drawings before it kept given back first.
void memoryFor(const std::string& drawing) {
#ifdef __GLIBC__
  static bool kept = false;
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(drawing, ec);
  bool small = !ec && size < (4u << 20);
  if (small && !kept) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
  } else if (!small && kept) {
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    malloc_trim(0);
  }
  kept = small;
#else
  (void)drawing;
#endif
}

// One drawing of a batch's child, run as its own child would run it.
int runListed(const Args& a, const xphost::ChildDrawing& d) {
  // The batch knows by this file, empty until the drawing ends, which
  // drawing the child ended on.
  std::FILE* marker = std::fopen(d.summary.c_str(), "wb");
  if (!marker || std::fclose(marker) != 0) return 1;
  if (!d.transcript.empty()) std::remove(d.transcript.c_str());
  if (!outputTo(d.transcript)) return 1;
  xphost::child::setLastCall("(none)");
  memoryFor(d.in);
  // The session file is read once for all the drawings of the child (and
  // again for each while it cannot be read, to say why).
  static std::string script;
  static bool haveScript = false;
  if (!haveScript) {
    std::string err;
    haveScript = xphost::readFile(a.script, &script, &err);
  }
  Args one = a;
  one.drawings = {d.in};
  one.out = d.out;
  one.picture = d.picture;
  one.summary = d.summary;
  one.listed = true;
  one.scriptText = haveScript ? &script : nullptr;
  return runOne("run", one);
}

// A batch's child on a list of drawings (batch.h): each run as its own
// child would run it, with its own transcript, summary and guards, until
// one ends with an exit code other than 0.
int runList(const Args& a, const std::string& listFile) {
  std::string text, err;
  std::vector<xphost::ChildDrawing> list;
  if (!xphost::readFile(listFile, &text, &err) || !xphost::parseChildList(text, &list)) {
    std::fprintf(stderr, "xphost: %s: not a list of drawings\n", listFile.c_str());
    return 2;
  }
  int code = 0;
  for (size_t i = 0; i < list.size() && code == 0; i++) {
    g_moreToRun = i + 1 < list.size();
    code = runListed(a, list[i]);
  }
  // The last drawing, or the one that failed, has said all there is.
  g_moreToRun = false;
  return code;
}

#ifndef _WIN32
// A batch's child fed its drawings a share at a time (Feed), until there
// is no more or one ends with an exit code other than 0.
int runFeed(const Args& a, const std::string& folder) {
  Feed feed;
  feed.folder = folder;
  g_feed = &feed;
  int code = feed.ask() < 0 ? 2 : 0;
  while (code == 0 && feed.at < feed.share.size()) {
    bool last = feed.at + 1 == feed.share.size();
    xphost::ChildDrawing d = feed.share[feed.at];
    g_moreToRun = true;
    code = runListed(a, d);
    // The last of a share asked for the next as it ended (finished()).
    if (!last) feed.at++;
  }
  g_feed = nullptr;
  g_moreToRun = false;
  return code;
}
#endif

bool hasPattern(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// `xphost convert IN OUT`: a drawing file in another format (by OUT's
// extension), or the same file written back.
int convert(const std::string& in, const std::string& out, bool recover, bool blocks) {
  xphost::Drawing d;
  xphost::DrawingFile file;
  std::string err;
  // The output may be the input itself, written back in place.
  xphost::WritePlan plan;
  int from = plan.input(in, "the drawing");
  if (!plan.output(out, "the output", from, true, &err)) {
    std::fprintf(stderr, "xphost: %s\n", err.c_str());
    return 2;
  }
  const bool inPlace = xphost::sameFile(xphost::fileIdentity(out), xphost::fileIdentity(in));
  std::vector<xphost::DxfWarning> warnings;
  if (!xphost::loadDrawingFile(in, d, &file, &err, recover ? &warnings : nullptr, blocks)) {
    std::fprintf(stderr, "%s\n%s: drawing not written\n", err.c_str(), out.c_str());
    return 1;
  }
  bool saved = xphost::saveDrawingFile(out, d, &file, &warnings, &err, inPlace);
  for (xphost::DxfWarning& w : warnings) {
    xphost::Event e;
    e.kind = xphost::Event::Kind::DxfWarning;
    e.dxf = std::move(w);
    say(xphost::eventLine(e));
  }
  if (!saved) {
    std::fprintf(stderr, "%s\n%s: drawing not written\n", err.c_str(), out.c_str());
    return 1;
  }
  if (!stdoutWritten(&err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The validator parses its own options.
  if (argc > 1 && std::string(argv[1]) == "check")
    return xphost::checkMain(std::vector<std::string>(argv + 2, argv + argc), defaultPlugin());
  if (argc > 1 && argv[1][0] != '-') {
    std::string c = argv[1];
    if (c != "run" && c != "repl" && c != "info" && c != "render" && c != "convert" && c != "report") {
      std::fprintf(stderr, "xphost: unknown command \"%s\"\n(xphost --help lists the commands and options)\n",
                   c.c_str());
      return 2;
    }
  }
  CLI::App app{"xphost: the reference host of the Dorna plug-in", "xphost"};
  app.require_subcommand(1);
  // Paths start with "/" on Linux and under Wine: they are not options.
  app.allow_windows_style_options(false);
  Args a;

  auto hostOptions = [&](CLI::App* c) {
    c->add_option("--plugin", a.plugin, "the plug-in to load (default: the one built beside xphost)")
        ->type_name("FILE");
    c->add_flag("--continue-later", a.opt.continueLater,
                "call a request's continuation after ReqData has returned");
    c->add_flag("--move-block", a.opt.moveBlockOnResize, "move the layer block on every resize");
  };

  CLI::App* run = app.add_subcommand("run", "run a session file on a drawing, or on many");
  run->add_option("SCRIPT", a.script, "the session file")->required();
  run->add_option("--drawing", a.drawings,
                  "the drawing file; several, a folder or a pattern make a batch run")
      ->type_name("FILE")
      ->expected(1, -1);
  run->add_option("--out", a.out, "write the drawing here when the session is over")->type_name("FILE");
  run->add_flag("--trace", a.trace, "show every call of an entry point");
  run->add_flag("--strict", a.strict, "a drawing with warnings fails (exit status 1), its output not written");
  const char* recoverHelp = "read a damaged DXF file as far as it can be (each repair a warning), and write it well formed";
  run->add_flag("--recover", a.recover, recoverHelp);
  const char* noBlocksHelp = "a DXF drawing's entities without those of its block definitions (docs/dxf.md)";
  run->add_flag("--no-blocks", a.noBlocks, noBlocksHelp);
  hostOptions(run);
  const char* batch = "Batch runs";
  auto outDirOpt = run->add_option("--out-dir", a.outDir, "write each drawing under this folder")->type_name("DIR")->group(batch);
  auto inPlaceOpt = run->add_flag("--in-place", a.inPlace, "write each drawing over its input")->group(batch);
  auto recursiveOpt =
      run->add_flag("--recursive", a.recursive, "take the drawings of a folder's subfolders too")->group(batch);
  auto jobsOpt =
      run->add_option("-j,--jobs", a.jobs, "drawings at once (default: the number of processors)")
          ->type_name("N")
          ->check(CLI::Range(1u, 1024u))
          ->group(batch);
  run->add_option("--timeout", a.timeout, "seconds one drawing may take, 0 for no limit (default 600)")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](std::string& v) {
            int n = -1;
            auto r = std::from_chars(v.data(), v.data() + v.size(), n);
            return r.ec == std::errc() && r.ptr == v.data() + v.size() && n >= 0
                       ? std::string()
                       : "takes a whole number of seconds, 0 or more, not \"" + v + "\"";
          },
          ""))
      ->group(batch);
  auto quietOpt = run->add_flag("--quiet", a.quiet, "no progress lines")->group(batch);
  auto transcriptsOpt =
      run->add_option("--transcripts", a.transcripts, "keep each drawing's transcript under this folder")
          ->type_name("DIR")
          ->group(batch);
  run->add_option("--report", a.report, "write a page of what the run did to each drawing (HTML)")
      ->type_name("FILE");
  auto shardOpt = run->add_option("--shard", a.shard, "run every N-th drawing of the list, from the K-th (K/N), for "
                                  "`xphost report --merge`")
                      ->type_name("K/N")
                      ->group(batch);
  // A batch's child writes what its session did here.
  run->add_option("--summary", a.summary)->group("");
  std::string drawingList, drawingFeed;
  run->add_option("--drawing-list", drawingList)->group("");
  run->add_option("--drawing-feed", drawingFeed)->group("");
  inPlaceOpt->excludes(outDirOpt);

  run->add_option("--picture", a.picture, "write a picture of what the session changed in each drawing here (SVG)")
      ->type_name("DIR");

  CLI::App* render = app.add_subcommand("render", "draw a drawing (JSON or DXF) as an SVG picture");
  render->add_option("DRAWING", a.drawings, "the drawing file")->required()->expected(1)->type_name("FILE");
  render->add_option("--svg", a.svg, "the picture to write")->required()->type_name("FILE");
  render->add_flag("--light", a.light, "a light background (default: dark)");
  render->add_flag("--recover", a.recover, recoverHelp);

  CLI::App* repl = app.add_subcommand("repl", "a session typed by a person");
  repl->add_option("--drawing", a.drawings, "the drawing file")->expected(1)->type_name("FILE");
  repl->add_option("--out", a.out, "write the drawing here when the session is over")->type_name("FILE");
  repl->add_flag("--trace", a.trace, "show every call of an entry point");
  repl->add_flag("--no-blocks", a.noBlocks, noBlocksHelp);
  hostOptions(repl);

  CLI::App* info = app.add_subcommand("info", "the plug-in's help text");
  info->add_flag("--prompts", a.prompts,
                 "each command's requests in order, with what each answer may be, as the plug-in asks them");
  hostOptions(info);

  std::string convertIn, convertOut;
  CLI::App* conv = app.add_subcommand("convert", "a drawing file in the format OUT's extension names (.json, .dxf)");
  conv->add_option("IN", convertIn, "the drawing file (JSON or DXF)")->required();
  conv->add_option("OUT", convertOut, "the file to write")->required();
  conv->add_flag("--recover", a.recover, recoverHelp);
  conv->add_flag("--no-blocks", a.noBlocks, noBlocksHelp);

  CLI::App* rep = app.add_subcommand("report", "one page and summary from the pages of a batch's shards");
  rep->add_option("--merge", a.merge, "the folders of the shards, each with one shard's page and summary")
      ->type_name("DIR")
      ->required()
      ->expected(1, -1);
  rep->add_option("--report", a.report, "the page to write (its summary goes beside it)")->type_name("FILE")->required();

  // Listed for --help; main() hands it its arguments before parsing.
  app.add_subcommand("check", "validate a plug-in against the host protocol (check --help)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "xphost: %s\n(xphost --help lists the commands and options)\n", e.what());
    return 2;
  }

  // A run ended by a signal leaves no temporary file (a batch sees to its
  // children itself).
  xphost::removeTemporariesOnSignals();
  if (render->parsed()) {
    xphost::render::SvgOptions o;
    o.light = a.light;
    std::string err;
    xphost::WritePlan plan;
    plan.input(a.drawings[0], "the drawing");
    if (!plan.output(a.svg, "the picture", -1, false, &err)) {
      std::fprintf(stderr, "xphost: %s\n", err.c_str());
      return 2;
    }
    std::vector<std::string> notes;
    if (xphost::render::renderFile(a.drawings[0], a.svg, o, &err, &notes, a.recover)) {
      for (const std::string& n : notes) std::printf("%s: %s\n", a.svg.c_str(), n.c_str());
      return 0;
    }
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  if (conv->parsed()) return convert(convertIn, convertOut, a.recover, !a.noBlocks);
  if (info->parsed() && a.prompts) return xphost::printPrompts(a.plugin, a.opt);
  if (rep->parsed()) return xphost::mergeReports(a.merge, a.report);
  if (info->parsed()) return runOne("info", a);
  if (repl->parsed()) return runOne("repl", a);

  long shard = 1, shards = 1;
  if (*shardOpt) {
    std::string err;
    if (!xphost::parseShard(a.shard, &shard, &shards, &err)) {
      std::fprintf(stderr, "xphost: %s\n", err.c_str());
      return 2;
    }
  }
  if (!drawingList.empty()) return runList(a, drawingList);
#ifndef _WIN32
  if (!drawingFeed.empty()) return runFeed(a, drawingFeed);
#endif
  bool isBatch = a.drawings.size() > 1 || !a.outDir.empty() || a.inPlace || *recursiveOpt || *jobsOpt ||
                 *quietOpt || *transcriptsOpt || *shardOpt;
  for (const std::string& d : a.drawings)
    if (hasPattern(d) || xphost::isDirectory(d)) isBatch = true;
  if (!isBatch || !a.summary.empty()) return runOne("run", a);

  if (!a.out.empty()) {
    std::fprintf(stderr, "xphost: --out names one drawing's output: a batch writes under --out-dir\n");
    return 2;
  }
  xphost::BatchOptions b;
  b.program = xphost::proc::selfPath();
  b.script = a.script;
  b.drawings = a.drawings;
  b.recursive = a.recursive;
  b.outDir = a.outDir;
  b.inPlace = a.inPlace;
  b.transcripts = a.transcripts;
  b.report = a.report;
  b.shard = shard;
  b.shards = shards;
  b.picture = a.picture;
  b.jobs = a.jobs;
  b.timeout = a.timeout;
  b.quiet = a.quiet;
  b.alsoRead = {a.plugin};
  b.childArgs = {"--plugin", a.plugin};
  if (a.trace) b.childArgs.push_back("--trace");
  if (a.strict) b.childArgs.push_back("--strict");
  if (a.recover) b.childArgs.push_back("--recover");
  if (a.noBlocks) b.childArgs.push_back("--no-blocks");
  if (a.opt.continueLater) b.childArgs.push_back("--continue-later");
  if (a.opt.moveBlockOnResize) b.childArgs.push_back("--move-block");
  return xphost::runBatch(b);
}
