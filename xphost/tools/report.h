// The report page of a run: one HTML file with its style and script
// inline (it loads nothing from the network), and a folder beside it
// (PAGE.files for PAGE.html) that holds the pictures of changes, one
// script file each, which the page loads only when a picture comes into
// view.  The page heads with the session (its file and text), the date,
// the tool's version and the paths; then a table of the drawings, the
// failed first, then those with warnings, then the changed, then the
// unchanged, with filters and a search by name; then, per drawing that
// failed, warns or changed, its error, its picture (zoom, pan, before and
// after, each entity's id, type, layer and changes on hover), its changes
// and its warnings.  Everything that comes from a drawing or a session is
// escaped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xphost {

struct ReportCounts {
  long changed = 0, added = 0, erased = 0;  // entities (batch.h: SessionSummary)
  long layersAdded = 0;
  long other = 0;  // other changes of the layer table and the header
  long warnings = 0;
};

struct ReportDrawing {
  std::string name;     // the drawing as the run names it (its input path)
  std::string status;   // "ok" for a drawing that succeeded, else what happened ("failed", "crashed", ...)
  std::string error;    // the error of a drawing that failed
  ReportCounts counts;
  // Its change lines and per line the entity it is of (-1: none), the
  // first of them; `moreChanges` counts the rest.
  std::vector<std::string> changes;
  std::vector<int32_t> changeIds;
  long moreChanges = 0;
  std::vector<std::string> warnings;  // its warning lines
  std::string picture;  // the SVG text of its picture of changes, or empty
  std::string pictureFile;  // else the file that holds it, read only while the page is written
  // Else the picture file of a page written before (a shard's), copied.
  std::string pictureScript;
  long number = 0;  // its place in the run's list of drawings, from 1 (0: its place here)
};

// What the page says of the run.
struct ReportSession {
  std::string title;       // heads the page (default "Dorna run")
  std::string script;      // the session file
  std::string scriptText;  // its text: commands and answers
  std::string date;        // when the run was made
  std::string version;     // the tool's version
  std::vector<std::string> inputs;  // the drawings as given
  std::string output;      // where the drawings were written, or empty
};

// The state a drawing is listed by: "failed", "warnings", "changed" or
// "unchanged".
std::string reportState(const ReportDrawing& d);

// The folder of a page's pictures: "plans/report.files" for
// "plans/report.html".
std::string reportFilesDir(const std::string& page);

// Writes the page to `path` by temporary file and rename and its pictures
// into its folder, one picture in memory at a time.  A picture of more
// than 32 MB is left out with a line that says so.  False with
// "PATH: message".
bool writeReport(const std::string& path, const ReportSession& session, const std::vector<ReportDrawing>& drawings,
                 std::string* err);

// The UTC time now as "2024-05-01 12:34:56 UTC".
std::string reportDate();

}  // namespace xphost
