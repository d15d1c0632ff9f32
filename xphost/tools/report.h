// The report page of a run: one self-contained HTML file (inline CSS and
// inline SVG, no scripts, nothing loaded from elsewhere) with a summary
// table of the drawings and, per drawing, its picture of changes, the
// changes listed and its warnings.  Everything that comes from a drawing
// is escaped.
#pragma once

#include <string>
#include <vector>

namespace xphost {

struct ReportCounts {
  long changed = 0, added = 0, erased = 0;  // entities
  long layersAdded = 0;
  long warnings = 0;
};

struct ReportDrawing {
  std::string name;     // the drawing as the run names it (its input path)
  std::string status;   // "ok" for a drawing that succeeded, else what happened ("failed", "crashed", ...)
  std::string error;    // the error of a drawing that failed
  ReportCounts counts;
  std::vector<std::string> changes;   // the change lines of its transcript
  std::vector<std::string> warnings;  // its warning lines
  std::string picture;  // the SVG text of its picture of changes, or empty
  std::string pictureFile;  // else the file that holds it, read only while the page is written
};

// The page.  `title` heads it (default "Dorna run").  Pictures are
// embedded up to 32 MB each and 64 MB in all; a picture past that is left
// out with a line that says so.
std::string reportHtml(const std::vector<ReportDrawing>& drawings, const std::string& title = "");

// Writes the page to `path` by temporary file and rename, one picture in
// memory at a time.  False with "PATH: message".
bool writeReport(const std::string& path, const std::vector<ReportDrawing>& drawings, std::string* err,
                 const std::string& title = "");

}  // namespace xphost
