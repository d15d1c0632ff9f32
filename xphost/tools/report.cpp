// The report page of a run.
#include "xphost/tools/report.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>

#include "xphost/base/files.h"
#include "xphost/render/svg.h"

namespace xphost {

namespace {

// The most change lines shown per drawing; the rest are counted.
const size_t kMaxLines = 2000;
// The largest picture embedded, and the most bytes of pictures in a page.
const uint64_t kMaxPicture = 32 << 20, kMaxPictures = 64 << 20;

std::string esc(const std::string& s) { return render::xmlEscape(s); }

const char* kStyle = R"(
body { font: 15px/1.4 sans-serif; margin: 1.5em; color: #1d1d1d; background: #f6f6f4; }
h1 { font-size: 1.5em; margin: 0 0 .3em; }
h2 { font-size: 1.15em; margin: 0 0 .5em; word-break: break-all; }
h3 { font-size: 1em; margin: .8em 0 .3em; }
p.total { margin: 0 0 1em; }
table.summary { border-collapse: collapse; background: #fff; margin-bottom: 1.5em; }
table.summary th, table.summary td { border: 1px solid #c8c8c8; padding: .25em .6em; text-align: right; }
table.summary th:first-child, table.summary td:first-child, table.summary .error { text-align: left; }
table.summary thead th { background: #e8e8e4; }
table.summary tfoot td { font-weight: bold; background: #f0f0ec; }
td.status, span.status { font-weight: bold; }
.ok { color: #17702a; }
.bad { color: #b3121f; }
.warn { color: #a35c00; }
section.drawing { background: #fff; border: 1px solid #c8c8c8; padding: 1em; margin-bottom: 1.5em; }
div.picture svg { display: block; max-width: 100%; height: auto; border: 1px solid #888; }
p.legend span { display: inline-block; margin-right: 1.2em; }
p.legend i { display: inline-block; width: 1.6em; height: .8em; margin-right: .4em; vertical-align: middle; }
ul.lines { font: 13px/1.35 monospace; margin: 0; padding-left: 1.4em; max-height: 24em; overflow: auto; }
pre.error { color: #b3121f; white-space: pre-wrap; margin: 0; }
)";

void counts(std::string& o, const ReportCounts& c) {
  for (long v : {c.changed, c.added, c.erased, c.layersAdded, c.warnings}) o += "<td>" + std::to_string(v) + "</td>";
}

void lines(std::string& o, const char* heading, const std::vector<std::string>& ls) {
  o += "<h3>";
  o += heading;
  o += " (" + std::to_string(ls.size()) + ")</h3>\n";
  if (ls.empty()) return;
  o += "<ul class=\"lines\">\n";
  for (size_t i = 0; i < ls.size() && i < kMaxLines; i++) o += "<li>" + esc(ls[i]) + "</li>\n";
  if (ls.size() > kMaxLines) o += "<li>... and " + std::to_string(ls.size() - kMaxLines) + " more</li>\n";
  o += "</ul>\n";
}

// The picture's <svg> element, without anything before it.
std::string inlineSvg(const std::string& svg) {
  size_t a = svg.find("<svg");
  if (a == std::string::npos) return "";
  return svg.substr(a);
}

using Sink = std::function<void(std::string_view)>;

// A drawing's status as the page shows it, and its class: ok (green), ok
// with warnings (amber), anything else (red).
std::string statusText(const ReportDrawing& d) {
  if (d.status != "ok" || d.counts.warnings == 0) return d.status;
  return "ok, " + std::to_string(d.counts.warnings) + (d.counts.warnings == 1 ? " warning" : " warnings");
}
const char* statusClass(const ReportDrawing& d) {
  return d.status != "ok" ? "bad" : d.counts.warnings ? "warn" : "ok";
}

// The picture of a drawing for the page, or empty with `left` saying why
// it is left out.
std::string pictureOf(const ReportDrawing& d, uint64_t room, std::string* left) {
  uint64_t size = d.picture.size();
  if (d.picture.empty() && !d.pictureFile.empty()) {
    std::error_code ec;
    size = std::filesystem::file_size(d.pictureFile, ec);
    if (ec) return "";
  }
  if (size == 0) return "";
  if (size > kMaxPicture || size > room) {
    *left = "The picture (" + std::to_string((size + (1 << 20) - 1) >> 20) + " MB) is left out: the page holds pictures of " +
            std::to_string(kMaxPicture >> 20) + " MB at most, " + std::to_string(kMaxPictures >> 20) + " MB in all.";
    return "";
  }
  if (!d.picture.empty()) return d.picture;
  std::string svg, err;
  if (!readFile(d.pictureFile, &svg, &err, kMaxPicture)) return "";
  return svg;
}

void page(const std::vector<ReportDrawing>& drawings, const std::string& title, const Sink& out) {
  std::string t = title.empty() ? "Dorna run" : title;
  ReportCounts total;
  size_t failed = 0;
  for (auto& d : drawings) {
    total.changed += d.counts.changed;
    total.added += d.counts.added;
    total.erased += d.counts.erased;
    total.layersAdded += d.counts.layersAdded;
    total.warnings += d.counts.warnings;
    if (d.status != "ok") failed++;
  }
  std::string o;
  o += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  o += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  o += "<title>" + esc(t) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  o += "<h1>" + esc(t) + "</h1>\n";
  o += "<p class=\"total\">" + std::to_string(drawings.size()) + (drawings.size() == 1 ? " drawing, " : " drawings, ") +
       std::to_string(failed) + " failed</p>\n";

  o += "<table class=\"summary\">\n<thead><tr><th>Drawing</th><th>Status</th><th>Changed</th><th>Added</th>"
       "<th>Erased</th><th>Layers added</th><th>Warnings</th><th class=\"error\">Error</th></tr></thead>\n<tbody>\n";
  for (size_t i = 0; i < drawings.size(); i++) {
    auto& d = drawings[i];
    o += "<tr><td><a href=\"#d" + std::to_string(i + 1) + "\">" + esc(d.name) + "</a></td>";
    o += std::string("<td class=\"status ") + statusClass(d) + "\">" + esc(statusText(d)) + "</td>";
    counts(o, d.counts);
    o += "<td class=\"error\">" + esc(d.error) + "</td></tr>\n";
  }
  o += "</tbody>\n<tfoot><tr><td>Total</td><td>" + std::to_string(drawings.size() - failed) + " ok</td>";
  counts(o, total);
  o += "<td class=\"error\">" + (failed ? std::to_string(failed) + " failed" : std::string()) + "</td></tr></tfoot>\n";
  o += "</table>\n";

  auto swatch = [](render::Mark m, const char* what) {
    char c[8];
    std::snprintf(c, sizeof c, "%06x", render::markColor(m, false));
    return std::string("<span><i style=\"background:#") + c + "\"></i>" + what + "</span>";
  };
  o += "<p class=\"legend\">In the pictures: " + swatch(render::Mark::Changed, "changed") +
       swatch(render::Mark::Added, "added") + swatch(render::Mark::Erased, "erased (dashed)") +
       "<span>unchanged entities dimmed</span></p>\n";

  uint64_t room = kMaxPictures;
  for (size_t i = 0; i < drawings.size(); i++) {
    auto& d = drawings[i];
    bool ok = d.status == "ok";
    o += "<section class=\"drawing\" id=\"d" + std::to_string(i + 1) + "\">\n";
    o += "<h2>" + esc(d.name) + " <span class=\"status " + statusClass(d) + "\">" + esc(statusText(d)) + "</span></h2>\n";
    if (!d.error.empty()) o += "<pre class=\"error\">" + esc(d.error) + "</pre>\n";
    std::string left;
    std::string svg = inlineSvg(pictureOf(d, room, &left));
    if (!svg.empty()) {
      room -= svg.size();
      o += "<div class=\"picture\">\n";
      out(o);
      o.clear();
      out(svg);
      svg = std::string();
      o += "</div>\n";
    }
    if (!left.empty()) o += "<p class=\"left\">" + esc(left) + "</p>\n";
    if (ok || !d.changes.empty()) lines(o, "Changes", d.changes);
    if (ok || !d.warnings.empty()) lines(o, "Warnings", d.warnings);
    o += "</section>\n";
  }
  o += "</body>\n</html>\n";
  out(o);
}

}  // namespace

std::string reportHtml(const std::vector<ReportDrawing>& drawings, const std::string& title) {
  std::string o;
  page(drawings, title, [&](std::string_view s) { o += s; });
  return o;
}

bool writeReport(const std::string& path, const std::vector<ReportDrawing>& drawings, std::string* err,
                 const std::string& title) {
  OutFile f;
  if (!f.open(path, err)) return false;
  page(drawings, title, [&](std::string_view s) { f.write(s); });
  return f.commit(err);
}

}  // namespace xphost
