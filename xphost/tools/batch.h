// Batch runs: the same session on many drawings, each in a child process
// of its own (the program itself, on one drawing), at most N at once.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "xphost/runtime/host.h"
#include "xphost/tools/report.h"

namespace xphost {

// What a session did to one drawing, counted from its events, and how it
// ended.  A child writes it to a file for the batch to read.
struct SessionSummary {
  bool ok = false;
  std::string error;       // why the run failed: the first error line
  std::string ending;      // how a failed run ended when not by an error: "crashed", "timed out"
  bool written = false;    // the output file was written
  // What the session did to each entity, from the drawing it was given to
  // the drawing it leaves (as the picture of changes shows it): an entity
  // there before and after that differs is changed, however many commands
  // changed it; one added, even if changed after, is added; one erased is
  // erased; one added and erased again is in none.
  long changed = 0;
  long added = 0;
  long erased = 0;
  long layersAdded = 0;
  long other = 0;  // the other changes of the layer table and the header
  std::vector<std::string> warnings;  // error boxes and the DXF file's warnings
  // The change lines, the first MAX_CHANGE_LINES of them: one per entity
  // counted above (its fields from their first value to their last), one
  // per layer added, one per other change of the layer table or header.  A
  // change the DXF file does not hold says so after it.  `changeIds` holds
  // per line the entity it is of, -1 for none.
  std::vector<std::string> changes;
  std::vector<int32_t> changeIds;
  long changeLines = 0;              // all of them
  static constexpr size_t MAX_CHANGE_LINES = 2000;
};

// Counts the events of a session as they come.
class SummaryCounter {
 public:
  void add(const Event& e);
  SessionSummary summary;

 private:
  enum class Did : uint8_t { Changed, Added, Erased };
  struct Entity {
    Did did = Did::Changed;
    Event changed;  // its changes so far, fields merged
  };
  std::map<int32_t, Entity> entities_;
  // What each line in summary.changes is of, and whether a DXF warning is
  // said after it yet.
  struct Line {
    Event::Kind kind;
    int32_t id;
    bool marked;
  };
  std::vector<Line> lines_;
  void newLine(const Event& e);
  void setLine(int32_t id, const Event& e);
  void dropLine(int32_t id);
};

std::string formatSummary(const SessionSummary& s);
// The child's summary, written straight to its file: the batch reads it
// only when the child has ended, and one cut short lacks its last line, so
// no temporary file is needed.  False with "PATH: message".
bool writeSummary(const std::string& path, const SessionSummary& s, std::string* err);
// False when the text is not a summary (a child that died before writing
// it); the text may then be a line the child's crash guard wrote.
bool parseSummary(const std::string& text, SessionSummary* s);

// A batch's child may run several drawings one after the other, each as a
// child of its own would: they are listed in a file, a drawing a line of
// five lines (input, output, picture folder, summary file, transcript;
// empty when there is none), each escaped as in a summary.
// The child writes a drawing's summary file (empty at first) before it
// starts on it and ends at the first drawing that does not end with exit
// code 0, so that the last summary file there is says which drawing the
// child ended on.
struct ChildDrawing {
  std::string in, out, picture, summary, transcript;
};
std::string formatChildList(const std::vector<ChildDrawing>& list);
// False when the text is not such a list.
bool parseChildList(const std::string& text, std::vector<ChildDrawing>* list);

// A drawing's entry in the report page.
ReportDrawing reportDrawing(const std::string& name, const SessionSummary& s);

// The tool's version (the project's).
const char* toolVersion();

// What a batch did, as the file beside its report page holds it
// (PAGE.summary for PAGE.html; docs/batch.md): the session's identity,
// the tool's version, which shard of the run's drawings it ran, and per
// drawing its number in the run's list and its summary.
struct RunDrawing {
  long number = 0;  // from 1
  std::string path;
  SessionSummary s;  // s.ok, s.error and s.ending as the batch judged it
};
struct RunSummary {
  std::string version;
  std::string script, scriptHash, scriptText;
  std::vector<std::string> inputs;
  std::string output;
  std::string date;
  long shard = 1, shards = 1;  // every shards-th drawing from the shard-th
  long total = 0;              // the drawings of the whole run
  std::vector<RunDrawing> drawings;
};
std::string formatRunSummary(const RunSummary& r);
// False with "PATH:LINE: message".
bool parseRunSummary(const std::string& path, const std::string& text, RunSummary* r, std::string* err);
std::string runSummaryPath(const std::string& page);  // "plans/report.summary" for "plans/report.html"
// The session's identity: "fnv1a64:" and 16 hex digits of its file's bytes.
std::string scriptHash(const std::string& text);

// `--shard K/N`: K and N, 1 <= K <= N.  False with a message naming it.
bool parseShard(const std::string& arg, long* k, long* n, std::string* err);

// `xphost report --merge DIR...`: one page and one summary from the pages
// and summaries of a run's shards, each folder holding one shard's.  The
// result is the exit code: 0, 1 when a drawing failed or the page could
// not be written, 2 when the shards are not those of one run (another
// session, another version, a shard missing or twice); then nothing is
// written.
int mergeReports(const std::vector<std::string>& dirs, const std::string& page);

// Which drawings each child of a batch runs, `jobs` at once: drawings in
// the order they are taken (the largest first), by their sizes in bytes.
// A child is started, and its program loaded, once for its drawings.  The
// first child of each of the `jobs` takes an even share (1/jobs of the
// drawings and of their bytes), so that drawings of one size take one
// child each; what is left after those goes in shares of what is left
// over twice `jobs`, which shrink towards the end so that the children end
// together (with `jobs` 1 every child takes all it may).  At most
// MAX_DRAWINGS and MAX_BYTES a child, but at least one drawing (a large
// one runs alone).  With `fed` the children stay and are given share after
// share (proc::FedChild): every share is then what is left over twice
// `jobs`, by number and by bytes, so that the threads end together at no
// cost of a child started.  Not thread-safe.
class ChildShares {
 public:
  ChildShares(std::vector<uintmax_t> sizes, unsigned jobs, bool fed = false);
  // The next child's drawings, as positions in `sizes`; empty once all are
  // taken.
  std::vector<size_t> next();
  static constexpr size_t MAX_DRAWINGS = 16;
  static constexpr uintmax_t MAX_BYTES = uintmax_t(32) << 20;

 private:
  std::vector<uintmax_t> sizes_;
  unsigned jobs_;
  bool fed_;
  uintmax_t bytes_ = 0, takenBytes_ = 0;
  size_t taken_ = 0, children_ = 0;
};

struct BatchOptions {
  std::string program;  // this program, run once per drawing
  std::string script;
  std::vector<std::string> drawings;  // files, folders or patterns
  bool recursive = false;
  std::string outDir;      // outputs under it; none when empty
  bool inPlace = false;    // outputs over their inputs
  std::string transcripts; // each drawing's transcript under it
  std::string picture;     // each drawing's picture of changes under it
  std::string report;      // one HTML page for the run, its summary beside it
  long shard = 1, shards = 1;  // run every shards-th drawing from the shard-th
  unsigned jobs = 0;       // 0: the number of processors
  int timeout = 0;         // seconds per drawing, 0: no limit
  bool quiet = false;
  // Passed on to every child: --plugin, --trace and the host options.
  std::vector<std::string> childArgs;
  // Other files the run reads (the plug-in): never written over.
  std::vector<std::string> alsoRead;
};

// Runs the batch and prints its summary; the result is the exit code: 0
// when every drawing succeeded, 1 when one failed (or the summary could not
// be written), 2 for a usage error: an output that would land on an input,
// on another output or on a file with other hard links (in place).  On
// SIGINT, SIGTERM or SIGHUP the children are ended, every temporary file
// removed and the signal raised again.
int runBatch(const BatchOptions& b);

// The drawings a batch runs on: files as given, drawing files of a folder
// (of its subfolders too with `recursive`), and files whose names match a
// pattern with * ? [..] in its last part.  Each comes with the name its
// output takes under the output folder.
struct BatchInput {
  std::string path;
  std::string relative;
};
bool expandInputs(const std::vector<std::string>& args, bool recursive, std::vector<BatchInput>* out,
                  std::string* err);
bool globMatch(const std::string& pattern, const std::string& name);

}  // namespace xphost
