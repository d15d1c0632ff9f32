// Reading a damaged ASCII DXF file (--recover): its groups as far as they
// can be read, each kept as it came, with what is missing added and what
// cannot be read dropped; every repair said with its line.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "xphost/dxf/tags/dxf_doc.h"

namespace xphost::dxf {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A group of the damaged file (its two lines as they are), or one added.
struct Piece {
  int code = 0;
  std::string_view value;  // trimmed
  std::string_view raw;    // both lines, with their line ends (the last may have none)
  uint32_t line = 0;       // of the code line; for one added, where it goes
  bool added = false;
};

struct Part {
  std::vector<Piece> pieces;
  std::string_view name;
  uint32_t line = 0;
  int rank = -1;
};

}  // namespace

uint32_t Recovered::originalPosition(uint32_t pos) const {
  if (lines.empty() || pos == 0) return pos;
  uint32_t g = (pos - 1) / 2;
  return g < lines.size() ? lines[g] + (pos - 1) % 2 : lines.back();
}

bool recover(std::string_view bytes, Recovered* out, Error* err) {
  out->bytes.clear();
  out->repairs.clear();
  out->lines.clear();
  auto repair = [&](uint32_t line, std::string what) { out->repairs.push_back(Error{line, "recovered: " + what}); };
  const char* b = bytes.data();
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  uint32_t p = n >= 3 && std::memcmp(b, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  const std::string preamble(bytes.substr(0, p));
  // One line from `from`: its content's end and where the next starts (n
  // when it has no line end).
  auto lineAt = [&](uint32_t from, uint32_t* contentEnd) {
    const void* f = std::memchr(b + from, '\n', n - from);
    uint32_t e = f ? static_cast<uint32_t>(static_cast<const char*>(f) - b) : n;
    *contentEnd = e;
    return f ? e + 1 : n;
  };
  std::string le = "\n";
  {
    uint32_t ce;
    lineAt(p, &ce);
    if (ce > p && ce < n && b[ce - 1] == '\r') le = "\r\n";
  }

  // The groups that can be read.
  std::vector<Piece> groups;
  uint32_t line = 1;
  bool sawEof = false;
  while (p < n) {
    uint32_t ce;
    uint32_t next = lineAt(p, &ce);
    std::string_view codeText(b + p, ce - p), c = trim(codeText);
    if (c.empty() && trim(std::string_view(b + p, n - p)).find_first_not_of("\r\n\t ") == std::string_view::npos)
      break;  // blank lines to the end
    int code = -1;
    if (!c.empty() && c.size() <= 6) {
      auto r = std::from_chars(c.data() + (c.front() == '+'), c.data() + c.size(), code);
      if (r.ptr != c.data() + c.size() || r.ec != std::errc()) code = -1;
    }
    if (std::memchr(codeText.data(), '\0', codeText.size())) code = -1;
    if (code < 0 || code > 1071) {
      err->pos = line;
      err->message = "\"" + printable(codeText) + "\" is not a group code";
      err->recoverable = false;
      return false;
    }
    if (next >= n) {
      repair(line, "the file ends after group code " + std::to_string(code) + " without its value: the group is dropped");
      break;
    }
    uint32_t ve;
    uint32_t after = lineAt(next, &ve);
    std::string_view v(b + next, ve - next);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    if (std::memchr(v.data(), '\0', v.size())) {
      err->pos = line + 1;
      err->message = "binary data in a text DXF file";
      err->recoverable = false;
      return false;
    }
    if (const char* want = valueProblem(code, v)) {
      repair(line + 1, "group " + std::to_string(code) + " holds \"" + printable(v) + "\", not " + want +
                           ": the group is dropped");
    } else {
      groups.push_back(Piece{code, trim(v), std::string_view(b + p, after - p), line, false});
      if (code == 0 && trim(v) == "EOF") {
        sawEof = true;
        // "EOF" and a CR that ends the file: the reader takes a CR as a
        // line end only before an LF, so it is a repair, not a clean EOF.
        if (ve == n && ve > next && b[ve - 1] == '\r')
          repair(line + 1, "the file ends in a CR without its LF: the LF is added");
        std::string_view rest(b + after, n - after);
        if (rest.find_first_not_of(std::string_view(" \t\r\n\0\x1a", 6)) != std::string_view::npos)
          repair(line + 2, "data after 0 EOF is dropped");
        break;
      }
    }
    line += 2;
    p = after;
  }
  const uint32_t lastLine = groups.empty() ? 1 : groups.back().line;
  auto made = [&](int code, std::string_view value, uint32_t at) {
    Piece q;
    q.code = code;
    q.value = value;
    q.line = at;
    q.added = true;
    return q;
  };

  // The sections, each closed; what comes between them that is not a
  // comment dropped.
  std::vector<Part> sections;
  std::vector<Piece> loose;  // comments before the next section, and the EOF
  Part* cur = nullptr;
  bool openTable = false, openBlock = false;
  uint32_t dropped = 0, droppedAt = 0;
  auto flushDropped = [&] {
    if (dropped)
      repair(droppedAt, std::to_string(dropped) + (dropped == 1 ? " group" : " groups") +
                            " outside any section dropped");
    dropped = 0;
  };
  auto closeOpen = [&](uint32_t at) {
    if (openTable) {
      repair(at, "a table without 0 ENDTAB: one is added");
      cur->pieces.push_back(made(0, "ENDTAB", at));
    }
    if (openBlock) {
      repair(at, "a block without 0 ENDBLK: one is added");
      cur->pieces.push_back(made(0, "ENDBLK", at));
    }
    openTable = openBlock = false;
  };
  for (size_t i = 0; i < groups.size(); ++i) {
    const Piece& g = groups[i];
    const bool zero = g.code == 0;
    if (!cur) {
      if (g.code == 999 || (zero && g.value == "EOF")) {
        flushDropped();
        loose.push_back(g);
      } else if (zero && g.value == "SECTION") {
        flushDropped();
        sections.emplace_back();
        cur = &sections.back();
        cur->pieces = std::move(loose);
        loose.clear();
        cur->pieces.push_back(g);
        cur->line = g.line;
        if (i + 1 < groups.size() && groups[i + 1].code == 2) cur->name = groups[i + 1].value;
        cur->rank = sectionRank(cur->name);
      } else {
        if (!dropped) droppedAt = g.line;
        ++dropped;
      }
      continue;
    }
    if (zero && (g.value == "ENDSEC" || g.value == "SECTION" || g.value == "EOF")) {
      closeOpen(g.line);
      if (g.value == "ENDSEC") {
        cur->pieces.push_back(g);
      } else {
        repair(g.line, "section " + std::string(cur->name) + " (line " + std::to_string(cur->line) +
                           ") has no ENDSEC: one is added");
        cur->pieces.push_back(made(0, "ENDSEC", g.line));
        --i;  // the group again, outside the section
      }
      cur = nullptr;
      continue;
    }
    if (zero && cur->name == "TABLES") {
      if (g.value == "TABLE") closeOpen(g.line);
      openTable = g.value == "TABLE" || (openTable && g.value != "ENDTAB");
    } else if (zero && cur->name == "BLOCKS") {
      if (g.value == "BLOCK") closeOpen(g.line);
      openBlock = g.value == "BLOCK" || (openBlock && g.value != "ENDBLK");
    }
    cur->pieces.push_back(g);
  }
  flushDropped();
  if (cur) {
    // The record the file ends in may be cut short anywhere: it goes
    // (unless it is an ENDTAB or ENDBLK, which has nothing to cut).
    size_t r = cur->pieces.size();
    while (r > 0 && !(cur->pieces[r - 1].code == 0 && !cur->pieces[r - 1].added)) --r;
    if (r > 0 && cur->pieces[r - 1].value != "SECTION" && cur->pieces[r - 1].value != "ENDTAB" &&
        cur->pieces[r - 1].value != "ENDBLK") {
      const Piece& last = cur->pieces[r - 1];
      repair(last.line, "the file ends inside this " + std::string(last.value.substr(0, 40)) +
                            " record, which may be cut short: it is dropped");
      if (last.value == "TABLE") openTable = false;
      if (last.value == "BLOCK") openBlock = false;
      cur->pieces.resize(r - 1);
    }
    closeOpen(lastLine);
    repair(lastLine, "the file ends inside section " + std::string(cur->name) + " (line " +
                         std::to_string(cur->line) + "): 0 ENDSEC is added");
    cur->pieces.push_back(made(0, "ENDSEC", lastLine));
  }
  if (!sawEof) {
    repair(lastLine, "the file ends without 0 EOF: one is added");
    loose.push_back(made(0, "EOF", lastLine));
  }

  // The sections in their order: one of another name stays after the
  // section before it.
  for (size_t i = 0, last = 0; i < sections.size(); ++i) {
    if (sections[i].rank < 0) {
      sections[i].rank = i ? sections[i - 1].rank : 0;
      continue;
    }
    if (sections[i].rank < sections[last].rank)
      repair(sections[i].line, "section " + std::string(sections[i].name) + " comes after " +
                                   std::string(sections[last].name) + " (line " + std::to_string(sections[last].line) +
                                   "): written before it");
    else
      last = i;
  }
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Part& x, const Part& y) { return x.rank < y.rank; });

  std::string& o = out->bytes;
  o.reserve(bytes.size() + 64);
  o += preamble;
  auto put = [&](const Piece& q) {
    if (q.added) {
      o += "  0" + le + std::string(q.value) + le;
    } else {
      o += q.raw;
      if (q.raw.back() == '\r') o += '\n';  // the last line, its line end cut after the CR
      else if (q.raw.back() != '\n') o += le;
    }
    out->lines.push_back(q.line);
  };
  for (const Part& s : sections)
    for (const Piece& q : s.pieces) put(q);
  for (const Piece& q : loose) put(q);
  std::stable_sort(out->repairs.begin(), out->repairs.end(),
                   [](const Error& x, const Error& y) { return x.pos < y.pos; });
  return true;
}

bool loadRecovering(Doc* doc, std::string_view bytes, std::string* repaired, std::vector<Error>* repairs,
                    Error* err) {
  if (doc->load(bytes, err)) return true;
  if (!repaired || !err->recoverable) return false;
  Recovered r;
  if (!recover(bytes, &r, err)) return false;
  *repaired = std::move(r.bytes);
  if (!doc->load(*repaired, err)) {
    // What no repair mends, at its line of the damaged file.
    if (doc->format() == Format::Ascii) err->pos = r.originalPosition(err->pos);
    err->recoverable = false;
    return false;
  }
  *repairs = std::move(r.repairs);
  return true;
}

}  // namespace xphost::dxf
