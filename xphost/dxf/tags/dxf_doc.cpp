// The index of a DXF document: sections, header variables, tables and
// their entries, blocks, entities and objects, all as ranges of groups.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <iterator>

#include "xphost/base/text.h"
#include "xphost/dxf/tags/dxf_doc.h"

namespace xphost::dxf {

// Turns the bytes of a DXF file into a flat array of groups and then into records that refer back
// to it by half-open index ranges. load() resets the state, picks the ASCII or binary scan to fill
// groups_, and lets index() walk the groups once to build the section, table, block and entity
// lists. The lookups afterwards search those ranges and answer NONE or a null pointer when nothing
// matches, so load() has to succeed before they are of use. Resetting leaves the version number at
// 1009, which stands when the header names no version.
void Doc::clear() {
  bytes_ = {};
  format_ = Format::Ascii;
  crlf_ = r12binary_ = false;
  preamble_ = eofEnd_ = oddHandles_ = 0;
  version_ = codePage_ = {};
  versionNr_ = 1009;
  groups_.clear();
  count_ = 0;
  direct_ = nullptr;
  runs_.clear();
  sections_.clear();
  header_.clear();
  classes_.clear();
  entities_.clear();
  objects_.clear();
  tables_.clear();
  blocks_.clear();
  patches_.clear();
  seq_ = 0;
  handseed_ = 0;
  handseedChecked_ = false;
  tableAdded_.clear();
  objectIndex_.clear();
}

bool Doc::load(std::string_view bytes, Error* err) {
  clear();
  // Group counts and indices are 32-bit here, so a size near that limit is refused before any
  // scan.
  if (bytes.size() >= 0xfffffff0u) {
    err->pos = 0;
    err->message = "the file is too large";
    return false;
  }
  bytes_ = bytes;
  bool ok;
  // A cut-off binary sentinel is tested first, because a piece that stops before its line break
  // would otherwise be reported by the next branch as an unfinished first line. Input shorter than
  // 8 bytes is not judged here and goes on to the line break test; empty input passes both and
  // reaches the ASCII scan.
  if (bytes.size() >= 8 && bytes.size() < BINARY_SENTINEL.size() && BINARY_SENTINEL.substr(0, bytes.size()) == bytes) {
    err->pos = 0;
    err->message = "the file ends inside its binary sentinel";
    ok = false;
  } else if (!bytes.empty() && !std::memchr(bytes.data(), '\n', bytes.size())) {
    err->pos = 1;
    err->message = "the file ends inside its first line";
    ok = false;
  } else if (bytes.substr(0, BINARY_SENTINEL.size()) == BINARY_SENTINEL) {
    format_ = Format::Binary;
    ok = scanBinary(err);
  } else {
    format_ = Format::Ascii;
    ok = scanAscii(err);
  }
  if (ok) {
    // One counter serves every Doc in the process, and being atomic it gives loads on different
    // threads different numbers. clear() leaves gen_ alone, so a failed scan keeps the number of
    // the load before it.
    static std::atomic<uint32_t> loads{0};
    gen_ = ++loads;
    count_ = static_cast<uint32_t>(groups_.size());
    // The extra group goes in after count_ is taken, so it is not counted. It carries eofEnd_ as
    // its start, which gives the last real group a successor that marks where it ends.
    groups_.push_back(G{eofEnd_, 0, 0, 0});
    direct_ = groups_.data();
    ok = index(err);
  }
  if (ok) {
    // The room the scan and the index reserved and did not use goes back
    // before the drawing is made of them.
    groups_.shrink();
    // Shrinking may move the array, so the direct pointer has to be taken again; the one index()
    // worked with could now dangle.
    direct_ = groups_.data();
    // A list is reallocated only when its unused room is more than a sixteenth of its size: with
    // 1600 records, 100 spare slots are kept and 101 are given back.
    for (std::vector<Record>* v : {&entities_, &objects_})
      if (v->capacity() - v->size() > v->size() / 16) v->shrink_to_fit();
  }
  if (!ok) {
    // A failed load leaves an empty document, but the detected format survives the reset, so the
    // caller can still tell which kind of file failed.
    Format f = format_;
    clear();
    format_ = f;
  }
  return ok;
}

std::string Doc::describe(const std::string& path, const Error& err) {
  return path + ":" + std::to_string(err.pos) + ": " + err.message + (err.recoverable ? "; --recover reads it" : "");
}

// Adds up reserved capacity rather than used size, since that is what the vectors hold on to. The
// figure can grow after loading, because findObject() builds its index on first use. A container
// added to the index has to be added here as well.
size_t Doc::indexBytes() const {
  size_t n = groups_.capacity() * sizeof(G) + runs_.capacity() * sizeof(Run) + sections_.capacity() * sizeof(Section) +
             header_.capacity() * sizeof(HeaderVar) +
             (classes_.capacity() + entities_.capacity() + objects_.capacity()) * sizeof(Record) +
             tables_.capacity() * sizeof(Table) + blocks_.capacity() * sizeof(Block) +
             objectIndex_.capacity() * sizeof(objectIndex_[0]) + patches_.capacity() * sizeof(Patch);
  for (const Table& t : tables_) n += t.entries.capacity() * sizeof(Record);
  for (const Block& b : blocks_) n += b.entities.capacity() * sizeof(Record);
  for (const Patch& p : patches_)
    for (const NewGroup& g : p.groups) n += sizeof(NewGroup) + g.value.capacity();
  return n;
}

bool Doc::is(uint32_t g, int code, std::string_view v) const {
  const G gr = *at(g);
  if (gr.code != code) return false;
  // The low-cost path for group 0: a marked group stores the keyword's position in KEYWORDS plus
  // one, so the third keyword is stored as 3 and the numbers are compared without reading the
  // text. A mark that differs is a definite no. An unmarked group, or a name that is not in
  // KEYWORDS, falls through to the text comparison.
  if (code == 0 && (gr.flags & KEYWORD))
    for (uint8_t k = 0; k < std::size(KEYWORDS); ++k)
      if (v == KEYWORDS[k]) return (gr.flags & KEYWORD) == k + 1;
  return trimmed(g) == v;
}

// Takes the first match in the range, including one inside a 102 list or XDATA; findInRecord() is
// the one that skips those. An empty range gives NONE.
uint32_t Doc::find(Range r, int code) const {
  for (uint32_t g = r.first; g < r.end; ++g)
    if (at(g)->code == code) return g;
  return NONE;
}

// Starts after the record's own group 0 and sees only its plain data: XDATA, from group 1001 on,
// ends the search, and whatever stands between the opening and closing 102 is passed over. Asking
// for 102 or 1001 itself therefore gives NONE.
uint32_t Doc::findInRecord(const Record& r, int code) const {
  bool inList = false;
  for (uint32_t g = r.groups.first + 1; g < r.groups.end; ++g) {
    int c = at(g)->code;
    if (c == 1001) break;
    if (c == 102) {
      inList = opensList(g);
      continue;
    }
    if (!inList && c == code) return g;
  }
  return NONE;
}

// A linear search by exact name, dollar sign included. If a variable occurs twice the first one
// wins.
const HeaderVar* Doc::headerVar(std::string_view name) const {
  for (const HeaderVar& h : header_)
    if (trimmed(h.groups.first) == name) return &h;
  return nullptr;
}

// A negative code accepts the first group after the name whatever its code. NONE means either that
// the variable is absent or that it has no group of this code; callers that must tell these apart
// need headerVar().
uint32_t Doc::headerValue(std::string_view name, int code) const {
  const HeaderVar* h = headerVar(name);
  if (!h) return NONE;
  for (uint32_t g = h->groups.first + 1; g < h->groups.end; ++g)
    if (code < 0 || at(g)->code == code) return g;
  return NONE;
}

const Table* Doc::table(std::string_view name) const {
  for (const Table& t : tables_)
    if (t.name == name) return &t;
  return nullptr;
}

// The position gives the required order of the known sections, from 0 for HEADER to 5 for OBJECTS.
// Any other name gives -1, which index() reads as a section free to stand anywhere.
int sectionRank(std::string_view name) {
  static constexpr std::string_view ORDER[] = {"HEADER", "CLASSES", "TABLES", "BLOCKS", "ENTITIES", "OBJECTS"};
  for (size_t i = 0; i < std::size(ORDER); ++i)
    if (name == ORDER[i]) return int(i);
  return -1;
}

bool Doc::isFollower(std::string_view type) { return type == "VERTEX" || type == "ATTRIB" || type == "SEQEND"; }

// Counts how many consecutive records form one entity, starting at i, which must be a valid index.
// INSERT, ATTRIB, ATTRIB, SEQEND, LINE gives 4 at the INSERT, while an INSERT directly before a
// LINE gives 1. The result is at least 1, so a loop stepping by it moves forward.
uint32_t Doc::span(const std::vector<Record>& list, uint32_t i) const {
  std::string_view t = type(list[i]);
  if (t != "POLYLINE" && t != "INSERT") return 1;
  uint32_t j = i + 1;
  while (j < list.size()) {
    std::string_view u = type(list[j]);
    if (u == "VERTEX" || u == "ATTRIB") {
      ++j;
      continue;
    }
    // One SEQEND is taken in and closes the run. Any other type stops it uncounted, so a missing
    // SEQEND does not swallow the next entity.
    if (u == "SEQEND") ++j;
    break;
  }
  return j - i;
}

// The handle and the owner of a record: before its first subclass marker,
// the owner outside the 102 {...} lists (reactors are 330s too). Some
// writers put an entity's handle after its layer and colour, in the
// AcDbEntity subclass; it is taken there too.
Record Doc::makeRecord(uint32_t first, uint32_t limit, bool dimstyle) const {
  // One walk to the record's end (the next group 0, or `limit`), looking
  // for the handle and owner up to the first subclass marker or XDATA, and
  // for a handle not yet found up to the end of AcDbEntity.
  Record r;
  r.start = groups_[first].start;
  // A DIMSTYLE entry keeps its handle in group 105, and a group 5 found there must not be taken
  // for one.
  const int hcode = dimstyle ? 105 : 5;
  bool inList = false, looking = true, inEntity = false;
  uint32_t g = first + 1;
  for (; g < limit; ++g) {
    const int c = code(g);
    if (c == 0) break;
    // Once the search is over the walk still goes on, because the record's end is needed for its
    // range.
    if (!looking) continue;
    if (c == 100 || c == 1001) {
      // Searching continues past a marker only if it is the first one, names AcDbEntity and no
      // handle has been seen yet. Any other marker, or XDATA, ends the search for good.
      inEntity = c == 100 && !inEntity && r.handle == NONE && trimmed(g) == "AcDbEntity";
      looking = inEntity;
      continue;
    }
    if (c == 102) {
      inList = opensList(g);
      continue;
    }
    if (inList) continue;
    // The first handle and the first owner win. Inside AcDbEntity a 330 is not accepted as the
    // owner, so there the search ends as soon as the handle turns up.
    if (c == hcode && r.handle == NONE) r.handle = g;
    else if (c == 330 && r.owner == NONE && !inEntity) r.owner = g;
    if (inEntity && r.handle != NONE) looking = false;
    if (r.handle != NONE && r.owner != NONE) looking = false;
  }
  r.groups = {first, g};
  return r;
}

// The end of the record that starts at g: the next group 0 (or `limit`).
uint32_t Doc::recordEnd(uint32_t g, uint32_t limit) const {
  uint32_t e = g + 1;
  while (e < limit && code(e) != 0) ++e;
  return e;
}

bool Doc::index(Error* err) {
  const uint32_t n = groupCount();
  auto fail = [&](uint32_t g, std::string msg) {
    // A fault noticed after the last group has g equal to n; clamping makes the message point at
    // the last real group.
    err->pos = position(std::min(g, n - 1));
    err->message = std::move(msg);
    err->recoverable = false;
    return false;
  };
  // A fault recover() mends (in an ASCII file).
  auto failRecoverable = [&](uint32_t g, std::string msg) {
    fail(g, std::move(msg));
    err->recoverable = format_ == Format::Ascii;
    return false;
  };
  // A value that is wrong: its own line in an ASCII file.
  auto failValue = [&](uint32_t g, std::string msg) {
    fail(g, std::move(msg));
    if (format_ == Format::Ascii) ++err->pos;
    return false;
  };
  uint32_t g = 0;
  bool sawEof = false;
  std::vector<Record>* records = nullptr;
  while (g < n) {
    if (code(g) == 999) {  // a comment between sections
      ++g;
      continue;
    }
    // Reading stops at the first EOF, so groups after it are not checked.
    if (is(g, 0, "EOF")) {
      sawEof = true;
      break;
    }
    if (!is(g, 0, "SECTION"))
      return failRecoverable(g, "expected 0 SECTION or 0 EOF, found group " + std::to_string(code(g)) + " \"" +
                         std::string(trimmed(g).substr(0, 40)) + "\"");
    if (g + 1 >= n || code(g + 1) != 2) return fail(g, "a SECTION without its name (group 2)");
    Section s;
    s.name = trimmed(g + 1);
    uint32_t secStart = g;
    uint32_t e = g + 2;
    while (e < n && code(e) != 0) ++e;
    // The records of the section, each from a group 0 to the next.
    auto endOfSection = [&](uint32_t at) {
      return at < n && is(at, 0, "ENDSEC");
    };
    auto unterminated = [&](uint32_t at) {
      return failRecoverable(at, "section " + std::string(s.name) + " (line " + std::to_string(position(secStart)) +
                          ") has no ENDSEC");
    };
    if (s.name == "HEADER") {
      // A variable runs from its group 9 to the next 9 or 0: a name followed by groups 10, 20 and
      // 30 gives a range of four. Groups before the first 9 are stepped over, not reported.
      uint32_t h = g + 2;
      while (h < n && code(h) != 0) {
        if (code(h) == 9) {
          uint32_t k = h + 1;
          while (k < n && code(k) != 9 && code(k) != 0) ++k;
          header_.push_back(HeaderVar{{h, k}});
          h = k;
        } else {
          ++h;
        }
      }
      if (!endOfSection(h)) return unterminated(h);
      e = h;
    } else if (s.name == "TABLES") {
      uint32_t t = e;
      while (t < n && is(t, 0, "TABLE")) {
        Table tb;
        if (t + 1 >= n || code(t + 1) != 2) return fail(t, "a TABLE without its name (group 2)");
        tb.name = trimmed(t + 1);
        uint32_t k = recordEnd(t, n);
        tb.head = makeRecord(t, k, false);
        // The declared count is optional and only its sign is checked; it is not compared with the
        // number of entries found.
        tb.count = find({t + 2, k}, 70);
        if (tb.count != NONE) {
          int64_t c = 0;
          integer(tb.count, &c);
          if (c < 0) return failValue(tb.count, "table " + std::string(tb.name) + " declares " + std::to_string(c) + " entries");
        }
        bool dim = tb.name == "DIMSTYLE";
        while (k < n && code(k) == 0 && !is(k, 0, "ENDTAB")) {
          // These keywords mean that ENDTAB was left out, a recoverable fault. The test has to
          // come before the comparison with the table's name, which would report them as foreign
          // entries and rule out recovery.
          if (is(k, 0, "TABLE") || is(k, 0, "ENDSEC") || is(k, 0, "EOF") || is(k, 0, "SECTION"))
            return failRecoverable(k, "table " + std::string(tb.name) + " (line " + std::to_string(position(t)) + ") has no ENDTAB");
          if (trimmed(k) != tb.name)
            return fail(k, "table " + std::string(tb.name) + " holds a " + std::string(trimmed(k).substr(0, 40)) +
                               " entry");
          uint32_t ke = recordEnd(k, n);
          Record r = makeRecord(k, ke, dim);
          if (find({k + 1, ke}, 2) == NONE)
            return fail(k, "a " + std::string(tb.name) + " entry without its name (group 2)");
          tb.entries.push_back(r);
          k = ke;
        }
        if (k >= n) return failRecoverable(k, "table " + std::string(tb.name) + " (line " + std::to_string(position(t)) + ") has no ENDTAB");
        tb.endtab = k;
        k = recordEnd(k, n);  // past ENDTAB's record
        // The table's range takes in the whole ENDTAB record, so the next TABLE or the ENDSEC is
        // expected exactly at k.
        tb.groups = {t, k};
        tables_.push_back(std::move(tb));
        t = k;
      }
      if (!endOfSection(t)) {
        // A stray record is a fatal fault, whereas a SECTION, an EOF or the end of the groups
        // means only that ENDSEC is missing, which can be recovered.
        if (t < n && code(t) == 0 && !is(t, 0, "SECTION") && !is(t, 0, "EOF"))
          return fail(t, "expected 0 TABLE or 0 ENDSEC in the TABLES section, found " + std::string(trimmed(t).substr(0, 40)));
        return unterminated(t);
      }
      e = t;
    } else if (s.name == "BLOCKS") {
      uint32_t k = e;
      while (k < n && is(k, 0, "BLOCK")) {
        Block bl;
        uint32_t ke = recordEnd(k, n);
        bl.begin = makeRecord(k, ke, false);
        k = ke;
        // Entities are collected up to ENDBLK, and a block with none is accepted. A structural
        // keyword met first shows that ENDBLK is missing.
        while (k < n && code(k) == 0 && !is(k, 0, "ENDBLK")) {
          if (is(k, 0, "BLOCK") || is(k, 0, "ENDSEC") || is(k, 0, "EOF") || is(k, 0, "SECTION"))
            return failRecoverable(k, "the block at line " + std::to_string(position(bl.begin.groups.first)) + " has no ENDBLK");
          ke = recordEnd(k, n);
          bl.entities.push_back(makeRecord(k, ke, false));
          k = ke;
        }
        if (k >= n) return failRecoverable(k, "the block at line " + std::to_string(position(bl.begin.groups.first)) + " has no ENDBLK");
        ke = recordEnd(k, n);
        bl.end = makeRecord(k, ke, false);
        blocks_.push_back(std::move(bl));
        k = ke;
      }
      if (!endOfSection(k)) {
        if (k < n && code(k) == 0 && !is(k, 0, "SECTION") && !is(k, 0, "EOF"))
          return fail(k, "expected 0 BLOCK or 0 ENDSEC in the BLOCKS section, found " + std::string(trimmed(k).substr(0, 40)));
        return unterminated(k);
      }
      e = k;
    } else {
      // A section of any other name leaves records null: its contents are walked to find the end
      // but not stored, and groups ahead of its first record are not objected to.
      records = s.name == "ENTITIES" ? &entities_ : s.name == "OBJECTS" ? &objects_ : s.name == "CLASSES" ? &classes_ : nullptr;
      if (records)
        for (uint32_t k = g + 2; k < e && k < n; ++k)
          if (code(k) != 999) return fail(k, "a group outside any record of the " + std::string(s.name) + " section");
      uint32_t k = e;
      if (records) {
        k = sectionRecords(e, n, records);
      } else {
        // A record's group 0 is a keyword (SECTION, ENDSEC, EOF, ...) only
        // when the scan marked it as one.
        while (k < n && code(k) == 0) {
          if ((at(k)->flags & KEYWORD) != OTHER && (is(k, 0, "ENDSEC") || is(k, 0, "SECTION") || is(k, 0, "EOF")))
            break;
          k = recordEnd(k, n);
        }
      }
      if (!endOfSection(k)) return unterminated(k);
      e = k;
    }
    // The range is half-open and includes the ENDSEC group, so the next section is looked for
    // right after it.
    s.groups = {secStart, e + 1};
    sections_.push_back(s);
    g = e + 1;
  }
  if (!sawEof) return failRecoverable(n - 1, "the file ends without 0 EOF");
  // The sections in their order (others may come anywhere).
  for (size_t i = 0, last = 0; i < sections_.size(); ++i) {
    int r = sectionRank(sections_[i].name);
    if (r < 0) continue;
    // Only known sections move last forward. HEADER, TABLES, CLASSES fails at CLASSES, as 1 is
    // less than 2. Equal ranks pass, so a repeated section is no order fault, and an unknown first
    // section ranks -1, which nothing falls below.
    if (int lr = sectionRank(sections_[last].name); r < lr)
      return failRecoverable(sections_[i].groups.first, "section " + std::string(sections_[i].name) +
                                                            " comes after " + std::string(sections_[last].name) +
                                                            " (line " +
                                                            std::to_string(position(sections_[last].groups.first)) + ")");
    last = i;
  }

  // The version, the code page and the handle seed.
  uint32_t v = headerValue("$ACADVER", 1);
  if (v != NONE) {
    version_ = trimmed(v);
    int nr = 0;
    // The number stays 0 unless the text is exactly AC and four more characters that parse to the
    // end, so a malformed version falls out in the range check below.
    if (version_.size() == 6 && version_.substr(0, 2) == "AC") {
      std::string_view d = version_.substr(2);
      auto r = std::from_chars(d.data(), d.data() + d.size(), nr);
      if (r.ptr != d.data() + d.size()) nr = 0;
    }
    // AC1001 to AC1006 (the versions before R11), AC1009 (R11 and R12) and
    // the later ones; there are no AC1007 and AC1008 files.
    if (nr < 1001 || nr > 1032 || nr == 1007 || nr == 1008)
      return failValue(v, "DXF version \"" + std::string(version_.substr(0, 20)) +
                              "\" is not supported (AC1001 to AC1006, AC1009 to AC1032)");
    versionNr_ = nr;
  }
  uint32_t cp = headerValue("$DWGCODEPAGE", 3);
  if (cp != NONE) codePage_ = trimmed(cp);
  uint32_t hs = headerValue("$HANDSEED", 5);
  // An empty seed counts as absent and leaves handseed_ at 0; only text that fails to parse is a
  // fault.
  if (hs != NONE && !trimmed(hs).empty() && !handle(hs, &handseed_))
    return failValue(hs, "$HANDSEED is not a handle");

  // Names that must be readable text: from AC1021 they are UTF-8.
  if (versionNr_ >= 1021) {
    auto checkName = [&](uint32_t gi) {
      return gi == NONE || isUtf8(trimmed(gi));
    };
    for (const Table& t : tables_)
      for (const Record& r : t.entries) {
        uint32_t nm = find({r.groups.first + 1, r.groups.end}, 2);
        if (!checkName(nm)) return failValue(nm, "a " + std::string(t.name) + " name that is not UTF-8");
      }
    for (const Record& r : entities_) {
      // Searching with findInRecord() keeps a group 8 in XDATA or a 102 list from being checked as
      // the layer. A record without a layer passes.
      uint32_t l = findInRecord(r, 8);
      if (!checkName(l)) return failValue(l, "a layer name that is not UTF-8");
    }
  }
  // Handles are hexadecimal (an empty one is tolerated: some writers leave
  // them empty).
  auto badHandle = [&](const Record& r) {
    uint64_t h;
    // A handle marked HEX_OK is accepted without parsing it again.
    return r.handle != NONE && !(at(r.handle)->flags & HEX_OK) && !trimmed(r.handle).empty() && !handle(r.handle, &h);
  };
  auto checkAll = [&](const std::vector<Record>& list) {
    for (const Record& r : list)
      if (badHandle(r)) return r.handle;
    return NONE;
  };
  // Only a file with a group 5 or 105 that is neither empty nor
  // hexadecimal can have such a handle.
  if (oddHandles_ > 0) {
    uint32_t bad = checkAll(entities_);
    if (bad == NONE) bad = checkAll(objects_);
    for (const Table& t : tables_) {
      // The first bad handle found is kept. Lists are searched by kind, so it need not be the
      // earliest in the file.
      if (bad == NONE && badHandle(t.head)) bad = t.head.handle;
      if (bad == NONE) bad = checkAll(t.entries);
    }
    for (const Block& b : blocks_) {
      if (bad == NONE && badHandle(b.begin)) bad = b.begin.handle;
      if (bad == NONE) bad = checkAll(b.entities);
    }
    if (bad != NONE) return failValue(bad, "handle \"" + std::string(trimmed(bad).substr(0, 40)) + "\" is not hexadecimal");
  }
  // One zeroed slot per table, matched by position, so this has to follow the last addition to
  // tables_.
  tableAdded_.assign(tables_.size(), 0);
  return true;
}

// Finds the index at which a new group belongs: behind the last group whose code is in `after`, or
// at the start of the subclass data if there is none. With data starting at 20 and codes 8, 6, 62,
// an `after` of {8, 6} gives 22 and one of {48} gives 20. The order of the codes in `after` has no
// effect.
uint32_t Doc::placeFor(const Record& r, std::string_view subclass, std::initializer_list<int> after) const {
  const uint32_t first = r.groups.first, end = r.groups.end;
  bool markers = false;
  for (uint32_t g = first + 1; g < end && code(g) != 1001; ++g)
    if (code(g) == 100) {
      markers = true;
      break;
    }
  uint32_t from = NONE;
  if (markers) {
    for (uint32_t g = first + 1; g < end && code(g) != 1001; ++g)
      if (code(g) == 100 && trimmed(g) == subclass) {
        from = g + 1;
        break;
      }
    // A record that has markers but not this subclass offers no place, and the caller has to
    // handle NONE.
    if (from == NONE) return NONE;
  } else {
    // A flat record: after its handle, its 102 {...} lists and its owner.
    from = first + 1;
    bool inList = false;
    // The start moves past each leading handle, owner and list group, closing 102 included. For
    // groups 0, 5, 330, 8 it ends on the 8, at first + 3.
    for (uint32_t g = first + 1; g < end; ++g) {
      int c = code(g);
      if (c == 102) {
          inList = opensList(g);
      } else if (!inList && c != 5 && c != 105 && c != 330) {
        break;
      }
      from = g + 1;
    }
  }
  uint32_t last = NONE;
  bool inList = false;
  for (uint32_t g = from; g < end; ++g) {
    int c = code(g);
    // XDATA ends the search, and so does the next subclass marker, so a matching code in a later
    // subclass cannot pull the new group out of its own.
    if (c == 1001 || (markers && c == 100)) break;
    if (c == 102) {
      inList = opensList(g);
      continue;
    }
    if (inList) continue;
    for (int a : after)
      if (a == c) last = g;
  }
  return last != NONE ? last + 1 : from;
}

const Record* Doc::findObject(uint64_t h) const {
  // The index is built on the first lookup and holds positions in objects_, so it is valid only
  // while that list is unchanged; clear() drops it. Objects without a readable handle are left out
  // and cannot be found.
  if (objectIndex_.empty() && !objects_.empty()) {
    objectIndex_.reserve(objects_.size());
    for (uint32_t i = 0; i < objects_.size(); ++i) {
      uint64_t v;
      if (objects_[i].handle != NONE && handle(objects_[i].handle, &v)) objectIndex_.push_back({v, i});
    }
    std::sort(objectIndex_.begin(), objectIndex_.end());
  }
  // Pairs are sorted by handle and then by position, and position 0 is the lowest there is, so the
  // search lands on the first entry for h. When two objects share a handle, the earlier one in
  // objects_ is returned.
  auto it = std::lower_bound(objectIndex_.begin(), objectIndex_.end(), std::pair<uint64_t, uint32_t>{h, 0});
  if (it == objectIndex_.end() || it->first != h) return nullptr;
  return &objects_[it->second];
}

}  // namespace xphost::dxf
