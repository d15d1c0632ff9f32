// Batch runs: the same session on many drawings, each in a child process
// of its own (the program itself, on one drawing), at most N at once.
#pragma once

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
  long changed = 0;        // entities changed (each counted once)
  long added = 0;          // entities added
  long erased = 0;         // entities erased
  long layersAdded = 0;
  std::vector<std::string> warnings;  // error boxes and the DXF file's warnings
  // The change lines, the first MAX_CHANGE_LINES of them; a change the
  // DXF file does not hold says so after it.
  std::vector<std::string> changes;
  long changeLines = 0;              // all of them
  static constexpr size_t MAX_CHANGE_LINES = 2000;
};

// Counts the events of a session as they come.
class SummaryCounter {
 public:
  void add(const Event& e);
  SessionSummary summary;

 private:
  std::set<int32_t> changedIds_;
  // What each line in summary.changes is of (an entity, a layer added, or
  // neither), and whether a DXF warning is said after it yet.
  struct Line {
    Event::Kind kind;
    int32_t id;
    bool marked;
  };
  std::vector<Line> lines_;
};

std::string formatSummary(const SessionSummary& s);
// The child's summary, written straight to its file: the batch reads it
// only when the child has ended, and one cut short lacks its last line, so
// no temporary file is needed.  False with "PATH: message".
bool writeSummary(const std::string& path, const SessionSummary& s, std::string* err);
// False when the text is not a summary (a child that died before writing
// it); the text may then be a line the child's crash guard wrote.
bool parseSummary(const std::string& text, SessionSummary* s);

// A drawing's entry in the report page.
ReportDrawing reportDrawing(const std::string& name, const SessionSummary& s);

struct BatchOptions {
  std::string program;  // this program, run once per drawing
  std::string script;
  std::vector<std::string> drawings;  // files, folders or patterns
  bool recursive = false;
  std::string outDir;      // outputs under it; none when empty
  bool inPlace = false;    // outputs over their inputs
  std::string transcripts; // each drawing's transcript under it
  std::string picture;     // each drawing's picture of changes under it
  std::string report;      // one HTML page for the run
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
