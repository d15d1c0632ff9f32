// The report page of a run.
#include "xphost/tools/report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string_view>

#include "xphost/base/files.h"
#include "xphost/render/svg.h"

namespace fs = std::filesystem;

namespace xphost {

namespace {

// The most change lines shown per drawing; the rest are counted.
const size_t kMaxLines = 2000;
// The largest picture the page shows.
const uint64_t kMaxPicture = 32 << 20;

// Titles, names, inputs, errors and change lines pass through here on their way into the page, for
// text and for quoted attributes alike. State and class words are fixed in this code and go in
// without it.
std::string esc(const std::string& s) { return render::xmlEscape(s); }
// Takes a long, so callers cast their size_t and uint64_t values first.
std::string num(long v) { return std::to_string(v); }
// Only exactly one takes the singular: 0 gives "0 drawings", 1 gives "1 drawing".
std::string plural(long n, const char* one, const char* many) { return num(n) + " " + (n == 1 ? one : many); }

// The before and after buttons work through these rules alone: the script puts view-before or
// view-after on the viewer, and the rules hide or show the .now, .was and .gone elements inside
// it. Renaming a class here needs the same change in kScript, in writeReport's markup or in the
// pictures' SVG.
const char* kStyle = R"(
body { font: 15px/1.4 sans-serif; margin: 1.5em; color: #1d1d1d; background: #f6f6f4; }
h1 { font-size: 1.5em; margin: 0 0 .3em; }
h2 { font-size: 1.15em; margin: 0 0 .5em; word-break: break-all; }
h3 { font-size: 1em; margin: .8em 0 .3em; }
dl.session { display: grid; grid-template-columns: max-content 1fr; gap: .1em 1em; margin: 0 0 .6em; }
dl.session dt { font-weight: bold; } dl.session dd { margin: 0; word-break: break-all; }
details.script pre { background: #fff; border: 1px solid #c8c8c8; padding: .5em; max-height: 20em; overflow: auto; }
p.total, p.note { margin: .6em 0; } p.note { font-size: .9em; color: #444; }
div.bar { margin: .8em 0; } div.bar button.on { font-weight: bold; background: #dde; }
div.bar input { margin-left: 1em; padding: .2em .4em; min-width: 16em; }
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
div.viewer { position: relative; }
div.viewer div.pane { border: 1px solid #888; min-height: 6em; overflow: hidden; background: #1a1a1a; color: #ccc; cursor: grab; touch-action: none; }
div.viewer div.pane svg { display: block; width: 100%; height: auto; max-height: 75vh; }
div.viewer div.tools { margin: 0 0 .3em; } div.viewer div.tools button.on { font-weight: bold; background: #dde; }
div.viewer div.tip { position: absolute; z-index: 2; pointer-events: none; background: #ffffe8; border: 1px solid #888;
  padding: .3em .5em; font: 12px/1.3 monospace; max-width: 40em; white-space: pre-wrap; }
div.viewer.view-before .now { display: none; }
div.viewer.view-before .was { display: inline; }
div.viewer.view-after .gone { display: none; }
p.legend span { display: inline-block; margin-right: 1.2em; }
p.legend i { display: inline-block; width: 1.6em; height: .8em; margin-right: .4em; vertical-align: middle; }
ul.lines { font: 13px/1.35 monospace; margin: 0; padding-left: 1.4em; max-height: 24em; overflow: auto; }
pre.error { color: #b3121f; white-space: pre-wrap; margin: 0; }
)";

// The page's script: filters, search, pictures loaded as they come into
// view, zoom, pan, before and after, and what an entity is on hover.
const char* kScript = R"(
(function () {
  "use strict";
  var filter = "all", search = document.getElementById("search");
  var listed = [].slice.call(document.querySelectorAll("[data-f]"));
  function apply() {
    var t = search.value.trim().toLowerCase(), shown = 0;
    listed.forEach(function (e) {
      var on = (filter === "all" || (" " + e.getAttribute("data-f") + " ").indexOf(" " + filter + " ") >= 0) &&
               (!t || e.getAttribute("data-name").toLowerCase().indexOf(t) >= 0);
      e.hidden = !on;
      if (on && e.tagName === "TR") shown++;
    });
    document.getElementById("shown").textContent = shown;
  }
  [].forEach.call(document.querySelectorAll("#filters button"), function (b) {
    b.addEventListener("click", function () {
      filter = b.getAttribute("data-filter");
      [].forEach.call(document.querySelectorAll("#filters button"), function (x) { x.classList.toggle("on", x === b); });
      apply();
    });
  });
  search.addEventListener("input", apply);

  function load(v) {
    if (v.getAttribute("data-state")) return;
    v.setAttribute("data-state", "loading");
    var s = document.createElement("script");
    s.src = v.getAttribute("data-pic");
    s.charset = "utf-8";
    s.setAttribute("data-for", v.id);
    s.onerror = function () {
      v.querySelector(".pane").textContent = "The picture " + v.getAttribute("data-pic") + " could not be loaded.";
    };
    document.head.appendChild(s);
  }
  window.dornaPicture = function (script, svg) {
    var v = document.getElementById(script.getAttribute("data-for"));
    if (!v) return;
    var pane = v.querySelector(".pane");
    pane.innerHTML = svg;
    var el = pane.querySelector("svg");
    if (!el) return;
    var b = el.viewBox.baseVal;
    el.removeAttribute("width");
    el.removeAttribute("height");
    v.full = {x: b.x, y: b.y, w: b.width, h: b.height};
    v.box = {x: b.x, y: b.y, w: b.width, h: b.height};
    v.svg = el;
    v.setAttribute("data-state", "loaded");
  };
  var viewers = document.querySelectorAll("div.viewer");
  if ("IntersectionObserver" in window) {
    var io = new IntersectionObserver(function (es) {
      es.forEach(function (en) {
        if (en.isIntersecting) { io.unobserve(en.target); load(en.target); }
      });
    }, {rootMargin: "400px"});
    [].forEach.call(viewers, function (v) { io.observe(v); });
  } else {
    [].forEach.call(viewers, load);
  }

  function setBox(v, b) {
    v.box = b;
    v.svg.setAttribute("viewBox", b.x + " " + b.y + " " + b.w + " " + b.h);
  }
  function zoom(v, f, cx, cy) {
    var c = v.box;
    if (cx === undefined) { cx = c.x + c.w / 2; cy = c.y + c.h / 2; }
    var w = c.w / f;
    if (w > v.full.w * 4 || w < v.full.w / 2000) return;
    setBox(v, {x: cx - (cx - c.x) / f, y: cy - (cy - c.y) / f, w: w, h: c.h / f});
  }
  function at(v, e) {
    var r = v.svg.getBoundingClientRect(), c = v.box;
    return {x: c.x + (e.clientX - r.left) / r.width * c.w, y: c.y + (e.clientY - r.top) / r.height * c.h};
  }
  function viewerOf(e) { var v = e.target.closest && e.target.closest("div.viewer"); return v && v.svg ? v : null; }
  document.addEventListener("click", function (e) {
    var b = e.target.closest && e.target.closest("div.viewer button");
    var v = b && b.closest("div.viewer");
    if (!v || !v.svg) return;
    var act = b.getAttribute("data-act"), view = b.getAttribute("data-view");
    if (act === "in") zoom(v, 1.5);
    if (act === "out") zoom(v, 1 / 1.5);
    if (act === "fit") setBox(v, {x: v.full.x, y: v.full.y, w: v.full.w, h: v.full.h});
    if (view) {
      v.classList.remove("view-before", "view-after");
      if (view !== "changes") v.classList.add("view-" + view);
      [].forEach.call(v.querySelectorAll("button[data-view]"), function (x) { x.classList.toggle("on", x === b); });
    }
  });
  document.addEventListener("wheel", function (e) {
    var v = viewerOf(e);
    if (!v || !e.target.closest(".pane")) return;
    e.preventDefault();
    var p = at(v, e);
    zoom(v, e.deltaY < 0 ? 1.25 : 0.8, p.x, p.y);
  }, {passive: false});
  var drag = null;
  document.addEventListener("pointerdown", function (e) {
    var v = viewerOf(e);
    if (!v || !e.target.closest(".pane")) return;
    drag = {v: v, x: e.clientX, y: e.clientY, box: v.box};
    e.preventDefault();
  });
  document.addEventListener("pointermove", function (e) {
    if (!drag) return;
    var r = drag.v.svg.getBoundingClientRect(), b = drag.box;
    setBox(drag.v, {x: b.x - (e.clientX - drag.x) / r.width * b.w, y: b.y - (e.clientY - drag.y) / r.height * b.h, w: b.w, h: b.h});
  });
  document.addEventListener("pointerup", function () { drag = null; });
  document.addEventListener("mouseover", function (e) {
    var v = viewerOf(e);
    if (!v) return;
    var tip = v.querySelector(".tip"), el = e.target.closest("[data-key]");
    if (!el) { tip.hidden = true; return; }
    var key = el.getAttribute("data-key"), layer = el.closest("[data-layer]");
    var text = key + " " + (el.getAttribute("data-type") || "") + "\nlayer " + (layer ? layer.getAttribute("data-layer") : "?");
    var id = key.charAt(0) === "#" ? key.slice(1) : key;
    [].forEach.call(v.parentNode.querySelectorAll("li[data-id=\"" + id + "\"]"), function (li) { text += "\n" + li.textContent; });
    tip.textContent = text;
    var r = v.getBoundingClientRect();
    tip.style.left = (e.clientX - r.left + 14) + "px";
    tip.style.top = (e.clientY - r.top + 14) + "px";
    tip.hidden = false;
  });
  apply();
})();
)";

// A JavaScript string literal of a text.
std::string jsString(std::string_view s) {
  // Quotes and backslashes get a backslash, line feeds become \n and other control characters a \x
  // escape, so a" turns into "a\"". Bytes from 0x80 up pass through as they are, which is why the
  // page's loader sets the script's charset to utf-8.
  std::string o = "\"";
  o.reserve(s.size() + s.size() / 16 + 2);
  for (char c : s) {
    // Where char is signed, a UTF-8 byte would be negative, pass the test for control characters
    // below and print as a long run of f digits; the cast prevents both.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') o += '\\', o += c;
    else if (c == '\n') o += "\\n";
    else if (u < 0x20) {
      // An escape such as \x1b takes four characters and the terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      o += buf;
    } else o += c;
  }
  return o + "\"";
}

// The picture's <svg> element, without anything before it.
std::string_view inlineSvg(std::string_view svg) {
  // The result is a view into the argument, so the caller's text must outlive it. It is empty when
  // there is no "<svg" at all, which writeReport takes as having no picture.
  size_t a = svg.find("<svg");
  return a == std::string::npos ? std::string_view() : svg.substr(a);
}

// The legend of a picture for the page: a swatch and a name for each kind
// of change the picture's own legend names (its data-kind values, in an
// SVG or in the script that carries one), in the picture's colours.
std::string legendOf(std::string_view picture) {
  // Scans the text rather than parsing it, so one routine serves both forms. Swatches come in the
  // order the values are found, and repeats are not dropped: a kind named twice gets two.
  std::string out;
  // The quote is not part of the tag, since an SVG has data-kind=" where a script has data-kind=\"
  // instead.
  const std::string_view tag = "data-kind=";
  for (size_t a = picture.find(tag); a != std::string_view::npos; a = picture.find(tag, a + 1)) {
    // Steps over the opening quote, with or without its backslash.
    size_t b = a + tag.size();
    while (b < picture.size() && (picture[b] == '\\' || picture[b] == '"')) b++;
    // The value ends at the closing quote or at the backslash before it. It is read for 16
    // characters at most, so a kind with a longer name would never match.
    size_t e = b;
    while (e < picture.size() && picture[e] != '\\' && picture[e] != '"' && e - b < 16) e++;
    std::string_view name = picture.substr(b, e - b);
    // Only names the renderer knows get through, so nothing else from the picture reaches the
    // legend's HTML and the name needs no escaping.
    for (int k = 0; k < render::kChangeKinds; k++) {
      auto kind = static_cast<render::ChangeKind>(k);
      if (name != render::changeKindName(kind)) continue;
      char c[8];
      // Padding to six digits keeps the leading zeros a CSS colour needs: 0x00ff00 must come out
      // as 00ff00, not ff00.
      std::snprintf(c, sizeof c, "%06x", render::changeColor(kind, false));
      out += std::string("<span><i style=\"background:#") + c + "\"></i>" + std::string(name) + "</span>";
    }
  }
  return out;
}

using Sink = std::function<void(std::string_view)>;

// A drawing's status as the page shows it, and its class: ok (green), ok
// with warnings (amber), anything else (red).
std::string statusText(const ReportDrawing& d) {
  // A status other than ok is shown as it stands, even when there are warnings too. With ok, one
  // warning gives "ok, 1 warning" and three give "ok, 3 warnings". The text is not escaped here;
  // callers do that.
  if (d.status != "ok" || d.counts.warnings == 0) return d.status;
  return "ok, " + std::to_string(d.counts.warnings) + (d.counts.warnings == 1 ? " warning" : " warnings");
}
// The words are class names in kStyle. Changed and unchanged drawings both come out as ok here,
// unlike in reportState.
const char* statusClass(const ReportDrawing& d) {
  return d.status != "ok" ? "bad" : d.counts.warnings ? "warn" : "ok";
}

// The picture of a drawing, or empty with `left` saying why it is left out.
std::string pictureOf(const ReportDrawing& d, std::string* left) {
  // A picture held in memory wins over a picture file. `left` is set only for a picture that is
  // too large; a missing, empty or unreadable one gives an empty result without a note.
  uint64_t size = d.picture.size();
  if (d.picture.empty() && !d.pictureFile.empty()) {
    std::error_code ec;
    // The size is asked for before reading, so a file over the limit is never loaded.
    size = fs::file_size(d.pictureFile, ec);
    if (ec) return "";
  }
  if (size == 0) return "";
  // The size in the note is rounded up to whole MB, so it can't read the same as the limit: one
  // byte over 32 MB is shown as 33 MB.
  if (size > kMaxPicture) {
    *left = "The picture (" + num((long)((size + (1 << 20) - 1) >> 20)) + " MB) is left out: the page shows pictures of " +
            num((long)(kMaxPicture >> 20)) + " MB at most.";
    return "";
  }
  if (!d.picture.empty()) return d.picture;
  // The reading error stays in this local and is dropped, as a picture that can't be read does not
  // fail the report.
  std::string svg, err;
  if (!readFile(d.pictureFile, &svg, &err, kMaxPicture)) return "";
  return svg;
}

// The result is both the sort key and an index into writeReport's ranked[4], so it must stay
// within 0 to 3. A word not listed ranks with unchanged.
int rank(const std::string& state) {
  return state == "failed" ? 0 : state == "warnings" ? 1 : state == "changed" ? 2 : 3;
}

// The words of a drawing the filters match: its state and what it has.
std::string flags(const ReportDrawing& d) {
  // A drawing with two warnings and three changed entities gives "warnings changed" and shows
  // under both filters. A failed one stays "failed" only, whatever its counts. The script compares
  // whole words, so "unchanged" does not match the changed filter.
  std::string state = reportState(d), f = state;
  const ReportCounts& c = d.counts;
  if (state != "changed" && d.status == "ok" && c.changed + c.added + c.erased + c.layersAdded + c.other > 0)
    f += " changed";
  return f;
}

// The order must be that of the table's headings from Changed to Warnings. Both the rows and the
// totals are made here, so they can't drift apart.
void countCells(std::string& o, const ReportCounts& c) {
  for (long v : {c.changed, c.added, c.erased, c.layersAdded, c.other, c.warnings}) o += "<td>" + num(v) + "</td>";
}

using Sink = std::function<void(std::string_view)>;

}  // namespace

// The order of the tests decides: failure outranks warnings, and warnings outrank changes. Any
// status but "ok", an empty one too, is a failure. The word returned is used as a CSS class, as a
// filter word and by rank(), so a new state needs a place in each.
std::string reportState(const ReportDrawing& d) {
  const ReportCounts& c = d.counts;
  if (d.status != "ok") return "failed";
  if (c.warnings > 0) return "warnings";
  if (c.changed + c.added + c.erased + c.layersAdded + c.other > 0) return "changed";
  return "unchanged";
}

// "out/run.html" gives "out/run.files", and a bare "run.html" gives "run.files". Only the last
// extension is dropped, so pages in one folder that differ only in it share their files folder.
std::string reportFilesDir(const std::string& page) {
  fs::path p(page);
  return (p.parent_path() / (p.stem().string() + ".files")).generic_string();
}

// The time is UTC, so the text does not depend on the machine's time zone.
std::string reportDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  // The Windows call takes the result first and the time second, the reverse of gmtime_r. Both
  // fill the local tm instead of a buffer shared between threads.
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  // With a four-digit year the text is 23 characters and a terminator.
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// Works in two passes over one order: the summary table, then a section per drawing, with picture
// files written along the way. The page is committed last, after the picture files it names.
// Returns false if the page can't be opened, a picture file can't be written or the commit fails;
// a picture that can't be read only leaves its section without one.
bool writeReport(const std::string& path, const ReportSession& session, const std::vector<ReportDrawing>& drawings,
                 std::string* err) {
  const std::string filesDir = reportFilesDir(path);
  // The page refers to its pictures by the folder's bare name, so page and folder can be moved
  // together.
  const std::string filesRef = fs::path(filesDir).filename().generic_string();
  // Takes the errors of making folders, which would throw otherwise. It is not looked at; the open
  // or write that follows decides.
  std::error_code ec;
  const std::string t = session.title.empty() ? "Dorna run" : session.title;

  // The order of the page: failed, with warnings, changed, unchanged.
  std::vector<size_t> order(drawings.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::vector<int> ranks(drawings.size());
  // Worked out once per drawing, so that the sort compares numbers and does not build state words
  // over and over. Indexed by place in `drawings`, not by place on the page.
  for (size_t i = 0; i < drawings.size(); i++) ranks[i] = rank(reportState(drawings[i]));
  // Being stable, the sort keeps drawings of one state in the order given. Changed, failed,
  // unchanged, failed has ranks 2, 0, 3, 0 and gives the order 1, 3, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ranks[a] < ranks[b]; });
  // The fallback counts from the place in `drawings`, not on the page, so the table and the
  // sections agree. The number makes the anchor, the viewer's id and the picture's file name, so
  // it must be different for each drawing of a page.
  auto numberOf = [&](size_t i) { return drawings[i].number > 0 ? drawings[i].number : (long)i + 1; };

  ReportCounts total;
  // Each drawing falls in exactly one of the four, so they add up to the number of drawings. The
  // totals include the counts of failed drawings.
  size_t failed = 0, ranked[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < drawings.size(); i++) {
    const ReportDrawing& d = drawings[i];
    total.changed += d.counts.changed;
    total.added += d.counts.added;
    total.erased += d.counts.erased;
    total.layersAdded += d.counts.layersAdded;
    total.other += d.counts.other;
    total.warnings += d.counts.warnings;
    if (d.status != "ok") failed++;
    ranked[ranks[i]]++;
  }

  // The page's folder is made, as a shard's page names one of its own.
  if (fs::path parent = fs::path(path).parent_path(); !parent.empty()) fs::create_directories(parent, ec);
  OutFile f;
  if (!f.open(path, err)) return false;
  std::string o;
  // Everything is built in `o` and handed to the file in pieces, which keeps the buffer small on a
  // large run. Text added after the last call would not reach the page.
  auto flush = [&] {
    f.write(o);
    o.clear();
  };
  o += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  o += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  o += "<title>" + esc(t) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  o += "<h1>" + esc(t) + "</h1>\n<dl class=\"session\">\n";
  // The value is escaped but the term is not, so terms must be literals.
  auto item = [&](const char* term, const std::string& v) { o += "<dt>" + std::string(term) + "</dt><dd>" + esc(v) + "</dd>\n"; };
  if (!session.script.empty()) item("Session", session.script);
  if (!session.date.empty()) item("Date", session.date);
  item("Version", "xphost " + session.version);
  std::string inputs;
  for (const std::string& in : session.inputs) inputs += (inputs.empty() ? "" : ", ") + in;
  if (!inputs.empty()) item("Drawings from", inputs);
  item("Written to", session.output.empty() ? std::string("(not written)") : session.output);
  o += "</dl>\n";
  // Whether the block appears depends on the script's name, not on its text.
  if (!session.script.empty())
    o += "<details class=\"script\"><summary>The session: commands and answers</summary><pre>" + esc(session.scriptText) +
         "</pre></details>\n";
  // Each drawing is counted under its state only, so one with both warnings and changes is missing
  // from "changed" here although the changed filter shows it.
  o += "<p class=\"total\">" + plural((long)drawings.size(), "drawing", "drawings") + ": " + num((long)ranked[0]) +
       " failed, " + num((long)ranked[1]) + " with warnings, " + num((long)ranked[2]) + " changed, " +
       num((long)ranked[3]) + " unchanged</p>\n";
  // Each data-filter value must be "all" or a word flags() can give. The script finds the bar, the
  // search box and the count by their ids, and replaces the count as soon as it runs.
  o += "<div class=\"bar\" id=\"filters\">Show: <button data-filter=\"all\" class=\"on\">all</button> "
       "<button data-filter=\"changed\">changed</button> <button data-filter=\"warnings\">warnings</button> "
       "<button data-filter=\"failed\">failed</button>"
       "<input id=\"search\" type=\"search\" placeholder=\"search by name\" aria-label=\"search by name\"> "
       "<span id=\"shown\">" + num((long)drawings.size()) + "</span> shown</div>\n";
  o += "<p class=\"note\">Changed, added and erased count entities, from the drawing given to the drawing left: "
       "an entity changed by several commands counts once, one added and changed after counts as added, one added "
       "and erased again not at all. Other: changes of the layer table and the header. Each drawing's list of "
       "changes has one line per change counted.</p>\n";
  o += "<table class=\"summary\">\n<thead><tr><th>Drawing</th><th>Status</th><th>Changed</th><th>Added</th>"
       "<th>Erased</th><th>Layers added</th><th>Other</th><th>Warnings</th><th class=\"error\">Error</th></tr></thead>\n"
       "<tbody>\n";
  for (size_t i : order) {
    const ReportDrawing& d = drawings[i];
    std::string state = reportState(d), id = num(numberOf(i));
    // The script filters by data-f and searches data-name without regard to case. It counts only
    // table rows, so a drawing's section does not count a second time.
    o += "<tr class=\"" + state + "\" data-f=\"" + flags(d) + "\" data-name=\"" + esc(d.name) + "\"><td>";
    // A link is made only if the drawing gets a section. This is the test that skips drawings in
    // the loop over the sections, and the two must change together or links will lead nowhere.
    if (state == "unchanged" && d.changes.empty()) o += esc(d.name);
    else o += "<a href=\"#d" + id + "\">" + esc(d.name) + "</a>";
    o += std::string("</td><td class=\"status ") + statusClass(d) + "\">" + esc(statusText(d)) + "</td>";
    countCells(o, d.counts);
    o += "<td class=\"error\">" + esc(d.error) + "</td></tr>\n";
    // Rows are passed on whenever more than 64 KB has gathered.
    if (o.size() > (1 << 16)) flush();
  }
  // Everything that did not fail is ok here, drawings with warnings included.
  o += "</tbody>\n<tfoot><tr><td>Total</td><td>" + num((long)(drawings.size() - failed)) + " ok</td>";
  countCells(o, total);
  o += "<td class=\"error\">" + (failed ? num((long)failed) + " failed" : std::string()) + "</td></tr></tfoot>\n";
  o += "</table>\n";

  o += "<p class=\"legend\">In the pictures: each kind of change its own colour, named under each "
       "picture; <span>erased entities dashed and faded</span><span>unchanged entities dimmed</span></p>\n";

  // Puts off making the folder until a drawing with a picture or a picture script comes up, and
  // makes it once.
  bool madeDir = false;
  for (size_t i : order) {
    const ReportDrawing& d = drawings[i];
    std::string state = reportState(d), id = num(numberOf(i));
    // An unchanged drawing has a section only for what its commands said
    // of it ("nothing changed: ..."), and no picture.
    if (state == "unchanged" && d.changes.empty()) continue;
    // A drawing that went well shows its Changes and Warnings headings even at zero; a failed one
    // shows each only if it has lines for it.
    bool ok = d.status == "ok";
    // The id is the target of the table's link. With the same data-f and data-name as the row, the
    // section is hidden and shown together with it.
    o += "<section class=\"drawing " + state + "\" id=\"d" + id + "\" data-f=\"" + flags(d) + "\" data-name=\"" +
         esc(d.name) + "\">\n";
    o += "<h2>" + esc(d.name) + " <span class=\"status " + statusClass(d) + "\">" + esc(statusText(d)) + "</span></h2>\n";
    if (!d.error.empty()) o += "<pre class=\"error\">" + esc(d.error) + "</pre>\n";
    // The picture goes to its file, as a script that hands it to the page.
    std::string left, legend, file = filesDir + "/" + id + ".js";
    bool have = false;
    // An unchanged drawing that got this far has lines to show but no picture.
    const bool pictured = state != "unchanged";
    if (pictured && !d.pictureScript.empty()) {
      if (!madeDir) fs::create_directories(filesDir, ec), madeDir = true;
      std::string text;
      // The limit is twice that of a plain picture because escaping lengthens the text: a quote or
      // a line feed takes two bytes. The script is copied as it is, so it must itself call
      // dornaPicture with its own script element.
      if (readFile(d.pictureScript, &text, err, kMaxPicture * 2)) {
        if (!writeFile(file, text, err)) return false;
        have = true;
        legend = legendOf(text);
      }
    } else if (pictured) {
      std::string svg = pictureOf(d, &left);
      // `el` points into `svg`, so the string has to stay in a variable of its own; a view of
      // pictureOf's temporary result would dangle.
      std::string_view el = inlineSvg(svg);
      legend = legendOf(el);
      if (!el.empty()) {
        if (!madeDir) fs::create_directories(filesDir, ec), madeDir = true;
        // While the file runs, document.currentScript is the element load() added, and its
        // data-for attribute tells dornaPicture which viewer the picture belongs to.
        if (!writeFile(file, "dornaPicture(document.currentScript, " + jsString(el) + ");\n", err)) return false;
        have = true;
      }
    }
    if (have) {
      // The script relies on this shape: a .pane and a .tip inside the viewer, and buttons with
      // data-act or data-view. The viewer must also sit directly in the section, since the hover
      // text looks for the drawing's change lines in the viewer's parent.
      o += "<div class=\"viewer\" id=\"v" + id + "\" data-pic=\"" + esc(filesRef + "/" + id + ".js") +
           "\">\n<div class=\"tools\"><button data-act=\"in\" title=\"zoom in\">+</button> "
           "<button data-act=\"out\" title=\"zoom out\">&#8722;</button> <button data-act=\"fit\">fit</button> | "
           "<button data-view=\"changes\" class=\"on\">changes</button> <button data-view=\"before\">before</button> "
           "<button data-view=\"after\">after</button></div>\n"
           "<div class=\"pane\"><p>The picture loads when it comes into view.</p></div><div class=\"tip\" hidden></div>\n"
           "</div>\n";
      if (!legend.empty()) o += "<p class=\"legend\">" + legend + "</p>\n";
    }
    // Set only when a picture was too large, so it stands in place of the viewer and never beside
    // it.
    if (!left.empty()) o += "<p class=\"left\">" + esc(left) + "</p>\n";
    if (ok || !d.changes.empty()) {
      const ReportCounts& c = d.counts;
      // These numbers come from the counts, not from the length of the list, which may be cut
      // short.
      o += "<h3>Changes: " + plural(c.changed, "entity", "entities") + " changed, " + num(c.added) + " added, " +
           num(c.erased) + " erased, " + plural(c.layersAdded, "layer", "layers") + " added, " + num(c.other) +
           " other</h3>\n";
      if (!d.changes.empty()) {
        o += "<ul class=\"lines\">\n";
        for (size_t k = 0; k < d.changes.size() && k < kMaxLines; k++) {
          // The ids run beside the lines and may be fewer. With three lines and the ids 7 and -1,
          // only the first line gets a data-id; the script adds it to the hover text of the entity
          // whose key is #7.
          int32_t eid = k < d.changeIds.size() ? d.changeIds[k] : -1;
          o += eid >= 0 ? "<li data-id=\"" + std::to_string(eid) + "\">" : std::string("<li>");
          o += esc(d.changes[k]) + "</li>\n";
        }
        // Adds the lines cut here to those the caller already left out: 2500 lines with
        // moreChanges at 100 gives 500 + 100, "... and 600 more".
        long more = d.moreChanges + (d.changes.size() > kMaxLines ? (long)(d.changes.size() - kMaxLines) : 0);
        if (more > 0) o += "<li>... and " + num(more) + " more</li>\n";
        o += "</ul>\n";
      }
    }
    if (ok || !d.warnings.empty()) {
      // Counts the warning lines held, whereas the table's column shows counts.warnings.
      o += "<h3>Warnings (" + num((long)d.warnings.size()) + ")</h3>\n";
      if (!d.warnings.empty()) {
        o += "<ul class=\"lines\">\n";
        for (size_t k = 0; k < d.warnings.size() && k < kMaxLines; k++) o += "<li>" + esc(d.warnings[k]) + "</li>\n";
        if (d.warnings.size() > kMaxLines) o += "<li>... and " + num((long)(d.warnings.size() - kMaxLines)) + " more</li>\n";
        o += "</ul>\n";
      }
    }
    o += "</section>\n";
    // Passing on each section as it ends means that no more than one is held in memory.
    flush();
  }
  // The script comes last because it looks up the rows, the search box and the viewers as soon as
  // it runs. It goes in unescaped, so its text must never contain a closing script tag.
  o += "<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  flush();
  // Every early return above leaves without this call, so a page is committed only when all its
  // parts were made.
  return f.commit(err);
}

}  // namespace xphost
