// Edits of a DXF document, kept as patches over the loaded bytes, and the
// writer: one pass that copies what no patch touches and emits the patches.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fast_float/fast_float.h"
#include "xphost/dxf/tags/dxf_doc.h"

namespace xphost::dxf {

namespace {

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// std::from_chars takes no leading '+', so it is stripped here. Text that holds no number, or one
// too large for 64 bits, leaves the result 0.
int64_t parseInt(std::string_view s) {
  s = trimSpaces(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

double parseReal(std::string_view s) {
  s = trimSpaces(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  fast_float::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

template <class T>
void putLE(std::string& out, T v) {
  // The bytes are taken in the host's own order, so the little-endian form the file needs relies
  // on a little-endian host.
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The shortest text that reads back as `v`.
std::string shortestReal(double v) {
  char buf[40];
  // Seventeen significant digits tell apart all finite doubles, so the loop can stop there. 0.25
  // fails with one digit ("0.2") and ends at two. A NaN never compares equal and keeps the text of
  // the last try.
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*g", p, v);
    if (parseReal(buf) == v) break;
  }
  return buf;
}

std::string hexHandle(uint64_t h) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(h));
  return buf;
}

}  // namespace

// A value in binary form: a number's bytes, a string's bytes, a chunk's
// length byte and bytes.  A string's terminating zero is not included.
static void encodeBinaryValue(std::string& out, int code, std::string_view text) {
  switch (valueType(code)) {
    case ValueType::Int16: putLE(out, static_cast<int16_t>(parseInt(text))); return;
    case ValueType::Int32: putLE(out, static_cast<int32_t>(parseInt(text))); return;
    case ValueType::Int64: putLE(out, static_cast<int64_t>(parseInt(text))); return;
    case ValueType::Bool: out.push_back(static_cast<char>(parseInt(text) != 0)); return;
    case ValueType::Real: putLE(out, parseReal(text)); return;
    case ValueType::Binary: {
      std::string_view h = trimSpaces(text);
      // The length goes in front as a single byte, which caps a chunk at 255 bytes. "1F0A" is
      // written as 02 1F 0A.
      size_t n = std::min<size_t>(h.size() / 2, 255);
      out.push_back(static_cast<char>(n));
      for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(hexDigit(h[2 * i]) * 16 + hexDigit(h[2 * i + 1])));
      return;
    }
    case ValueType::String: out.append(text); return;
  }
}

std::string Doc::text(uint32_t g) const {
  std::string_view v = value(g);
  if (format_ == Format::Ascii) return std::string(v);
  switch (valueType(code(g))) {
    case ValueType::Int16:
    case ValueType::Int32:
    case ValueType::Int64:
    case ValueType::Bool: {
      int64_t i = 0;
      integer(g, &i);
      return std::to_string(i);
    }
    case ValueType::Real: {
      double d = 0;
      real(g, &d);
      return shortestReal(d);
    }
    case ValueType::Binary: {
      static const char digits[] = "0123456789ABCDEF";
      std::string h;
      for (char c : v) {
        // The cast to unsigned matters where char is signed: a byte such as 0xAB would otherwise
        // give a negative index into the digits.
        h.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        h.push_back(digits[static_cast<unsigned char>(c) & 15]);
      }
      return h;
    }
    case ValueType::String: break;
  }
  return std::string(v);
}

std::vector<NewGroup> Doc::copyOf(const Record& r) const {
  std::vector<NewGroup> out;
  out.reserve(r.groups.size());
  for (uint32_t g = r.groups.first; g < r.groups.end; ++g) out.push_back({code(g), text(g)});
  return out;
}

void Doc::appendGroup(std::string& out, int code, std::string_view value) const {
  if (format_ == Format::Binary) {
    if (r12binary_) {
      // A code below 255 takes one byte. A larger one takes the marker 0xFF and then two bytes, so
      // 1001 (0x3E9) is written as FF E9 03.
      if (code < 255) {
        out.push_back(static_cast<char>(code));
      } else {
        out.push_back('\xff');
        putLE(out, static_cast<uint16_t>(code));
      }
    } else {
      putLE(out, static_cast<int16_t>(code));
    }
    encodeBinaryValue(out, code, value);
    // encodeBinaryValue() leaves the zero out because a replaced value keeps the one already in
    // the file; a whole new group has to bring its own.
    if (valueType(code) == ValueType::String) out.push_back('\0');
    return;
  }
  // Group codes right-aligned to three places, when the file does so.
  bool padded = !groups_.empty() && bytes_[groups_[0].start] == ' ';
  std::string c = std::to_string(code);
  // Code 0 becomes "  0" and 70 becomes " 70"; codes of three or more digits get no padding.
  if (padded && c.size() < 3) out.append(3 - c.size(), ' ');
  out += c;
  out += lineEnd();
  out += value;
  out += lineEnd();
}

void Doc::addPatch(Patch p) {
  // The call number breaks ties in writeTo(), whose std::sort does not keep equal patches in order
  // by itself.
  p.seq = seq_++;
  patches_.push_back(std::move(p));
}

void Doc::setValue(uint32_t g, std::string_view value) {
  Patch p;
  p.pos = p.end = g;
  p.kind = 3;
  // The patch owns a copy of the text, so the caller's view need not outlive this call.
  p.groups.push_back({code(g), std::string(value)});
  addPatch(std::move(p));
}

void Doc::setInteger(uint32_t g, int64_t v) {
  std::string s = std::to_string(v);
  if (format_ == Format::Ascii) {
    std::string_view old = value(g);
    // Only a value that started with a space is padded: "     7" set to 12 becomes "    12". A
    // longer number simply makes the line longer.
    if (!old.empty() && old.front() == ' ' && s.size() < old.size()) s.insert(0, old.size() - s.size(), ' ');
  }
  setValue(g, s);
}

void Doc::setReal(uint32_t g, double v) {
  std::string s;
  if (format_ == Format::Ascii) {
    std::string_view old = value(g);
    std::string_view t = trimSpaces(old);
    size_t dot = t.find('.');
    bool exp = t.find_first_of("eE") != std::string_view::npos;
    if (dot != std::string_view::npos && !exp) {
      int decimals = static_cast<int>(t.size() - dot - 1);
      char buf[400];
      // With "1.50" in the file, 2.5 is written as "2.50". 0.125 would come out as "0.12", which
      // reads back differently, so the shortest form is used instead.
      std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
      if (parseReal(buf) == v) s = buf;
    }
    if (s.empty()) {
      s = shortestReal(v);
      // Keeps a real recognisable as one: "1.5e3" set to 3 gives "3.0", not "3". The 'n' in the
      // set leaves "inf" and "nan" alone.
      if (dot != std::string_view::npos && s.find_first_of(".eEn") == std::string::npos) s += ".0";
    }
    if (!old.empty() && old.front() == ' ' && s.size() < old.size()) s.insert(0, old.size() - s.size(), ' ');
  } else {
    s = shortestReal(v);
  }
  setValue(g, s);
}

void Doc::insertBefore(uint32_t g, std::vector<NewGroup> groups) {
  Patch p;
  p.pos = p.end = g;
  // Groups other than a group 0 put before a group 0 end the record before
  // it: they belong to that record, and go when it goes (when its group 0
  // is removed), whatever else of it is removed.
  p.kind = !groups.empty() && groups[0].code != 0 && g > 0 && g < groupCount() && code(g) == 0 ? 0 : 1;
  // For this kind `end` lies before `pos`. If a record has groups 10 to 14 and the insertion is
  // before 15, `end` is 10: removing [12, 15) keeps the inserted groups, removing [10, 15) drops
  // them, because writeTo() tests `end` against the removals.
  if (p.kind == 0) {
    uint32_t r = g - 1;
    while (r > 0 && code(r) != 0) --r;
    p.end = r;  // the record's group 0
  }
  p.groups = std::move(groups);
  addPatch(std::move(p));
}

void Doc::remove(Range r) {
  // An empty range leaves no patch behind, so edited() does not change.
  if (r.empty()) return;
  Patch p;
  p.pos = r.first;
  p.end = r.end;
  p.kind = 2;
  addPatch(std::move(p));
}

bool Doc::handleLeft() {
  if (headerValue("$HANDSEED", 5) == NONE) return true;
  if (!handseedChecked_) {
    // Never below a handle the file already has, whatever $HANDSEED says,
    // and never 0.
    handseedChecked_ = true;
    // The scan runs once, over the loaded records; afterwards newHandle() only counts up. With a
    // seed of 1F and a highest handle of 2A, the next handle is 2B.
    uint64_t top = 0, v;
    auto see = [&](const Record& r) {
      if (r.handle != NONE && handle(r.handle, &v)) top = std::max(top, v);
    };
    for (const Table& t : tables_) {
      see(t.head);
      for (const Record& r : t.entries) see(r);
    }
    for (const Block& b : blocks_) {
      see(b.begin);
      see(b.end);
      for (const Record& r : b.entities) see(r);
    }
    for (const Record& r : entities_) see(r);
    for (const Record& r : objects_) see(r);
    // Adding 1 to the largest value would wrap to 0, so the seed stays at the top and the final
    // test reports that no handle is left.
    if (top == UINT64_MAX) handseed_ = UINT64_MAX;
    else if (top >= handseed_) handseed_ = top + 1;
    if (handseed_ == 0) handseed_ = 1;
  }
  // The seed after a new handle must be a handle too.
  return handseed_ < UINT64_MAX;
}

std::string Doc::newHandle() {
  uint32_t hs = headerValue("$HANDSEED", 5);
  if (hs == NONE || !handleLeft()) return "";
  std::string h = hexHandle(handseed_++);
  std::string next = hexHandle(handseed_);
  std::string_view old = trimmed(hs);
  // A seed written with leading zeros keeps its width: "00FF" advances to "0100".
  if (old.size() > 1 && old.front() == '0' && next.size() < old.size()) next.insert(0, old.size() - next.size(), '0');
  // Each new handle adds another replacement of the same group; writeTo() writes only the last.
  setValue(hs, next);
  return h;
}

std::string Doc::addTableEntry(const Table& t, std::vector<NewGroup> groups) {
  // The index comes from the address, so `t` must be an element of tables() itself and not a copy.
  size_t ti = static_cast<size_t>(&t - tables_.data());
  if (!handleLeft()) return "";
  std::string made;
  std::vector<NewGroup> out;
  out.reserve(groups.size());
  for (NewGroup& ng : groups) {
    if ((ng.code == 5 || ng.code == 105) && ng.value.empty()) {
      // One handle is made per call and shared by all empty 5 and 105 groups passed in.
      if (made.empty()) made = newHandle();
      if (made.empty()) continue;  // a file without handles
      ng.value = made;
    } else if (ng.code == 330 && ng.value.empty()) {
      if (t.head.handle == NONE) continue;
      ng.value = std::string(trimmed(t.head.handle));
    }
    out.push_back(std::move(ng));
  }
  insertBefore(t.endtab, std::move(out));
  if (t.count != NONE) {
    int64_t declared = 0;
    integer(t.count, &declared);
    // The loaded entries never change, so additions are counted apart. Five entries plus a first
    // addition make 6: a declared 4 is raised to 6, a declared 10 is left as it is.
    int64_t now = static_cast<int64_t>(t.entries.size()) + ++tableAdded_[ti];
    if (declared < now) setInteger(t.count, now);
  }
  return made;
}

void Doc::removeOwned(const Record& r, int depth) {
  // The depth limit ends the recursion when objects own each other in a circle, since removed
  // objects can still be found in the index.
  if (depth > 16 || r.handle == NONE) return;
  uint64_t self;
  if (!handle(r.handle, &self)) return;
  auto take = [&](uint32_t g) {
    uint64_t h, owner;
    if (!handle(g, &h)) return;
    const Record* o = findObject(h);
    // A pointer alone is not enough: the object must name this record as its owner, or an object
    // belonging to something else would be removed too.
    if (!o || o->owner == NONE || !handle(o->owner, &owner) || owner != self) return;
    remove(o->groups);
    removeOwned(*o, depth + 1);
  };
  bool inXdict = false, inList = false;
  for (uint32_t g = r.groups.first + 1; g < r.groups.end; ++g) {
    int c = code(g);
    if (c == 1001) break;
    if (c == 102) {
      std::string_view v = trimmed(g);
      // The closing "}" does not start with '{', so it clears both flags. A 360 counts outside
      // lists or inside the extension dictionary's list, and is ignored in other lists.
      inList = !v.empty() && v.front() == '{';
      inXdict = v == "{ACAD_XDICTIONARY";
      continue;
    }
    if (c == 360 && (inXdict || !inList)) take(g);
  }
}

void Doc::removeEntity(uint32_t i) { removeEntity(entities_, i); }

void Doc::removeEntity(const std::vector<Record>& list, uint32_t i) {
  uint32_t n = span(list, i);
  // The entity and its followers are adjacent, so one range covers them; what each of them owns is
  // then removed separately.
  remove({list[i].groups.first, list[i + n - 1].groups.end});
  for (uint32_t k = i; k < i + n; ++k) removeOwned(list[k], 0);
}

std::string Doc::toString() const {
  StringOut o;
  o.s.reserve(bytes_.size() + bytes_.size() / 64 + 256);
  write(o);
  // A member of a local is not moved implicitly on return; without std::move the whole text would
  // be copied.
  return std::move(o.s);
}

void Doc::writeTo(void (*sink)(void*, std::string_view), void* ctx,
                  void (*kept)(void*, std::string_view)) const {
  const uint32_t n = groupCount();
  const char* b = bytes_.data();
  // A removal may end at groupCount(), which has no group of its own; its offset is then where the
  // bytes after EOF start.
  auto start = [&](uint32_t g) { return g < n ? at(g)->start : eofEnd_; };
  if (!kept) kept = sink;
  // Loaded bytes before the cursor have been handed out or skipped. It never moves back, so a
  // flush to an earlier place does nothing.
  uint32_t cursor = 0;
  auto flush = [&](uint32_t to) {
    if (to > cursor) {
      kept(ctx, std::string_view(b + cursor, to - cursor));
      cursor = to;
    }
  };
  if (!patches_.empty()) {
    std::vector<const Patch*> order;
    order.reserve(patches_.size());
    for (const Patch& p : patches_) order.push_back(&p);
    std::sort(order.begin(), order.end(), [](const Patch* a, const Patch* c) {
      if (a->pos != c->pos) return a->pos < c->pos;
      if (a->kind != c->kind) return a->kind < c->kind;
      return a->seq < c->seq;
    });
    // Removals are processed before replacements at the same group, after
    // insertions there.  The removals processed so far, in the order of
    // their starts, with the furthest end up to each: a group is removed
    // when a removal that starts at or before it ends after it.
    std::vector<uint32_t> starts, ends;
    // With removals [10, 20) and [12, 15), `ends` holds 20 and 20, so group 17 is still found
    // removed although the later range stops at 15.
    auto removed = [&](uint32_t g) {
      size_t i = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), g) - starts.begin());
      return i > 0 && ends[i - 1] > g;
    };
    // Reused for each patch, so what the sink receives from it is valid only during that call.
    std::string buf;
    for (size_t k = 0; k < order.size(); ++k) {
      const Patch& p = *order[k];
      switch (p.kind) {
        case 0:    // the end of the record before pos
        case 1: {  // before pos
          if (removed(p.kind == 0 ? p.end : p.pos)) break;  // goes with what is removed
          flush(start(p.pos));
          buf.clear();
          for (const NewGroup& ng : p.groups) appendGroup(buf, ng.code, ng.value);
          sink(ctx, buf);
          break;
        }
        case 2: {
          flush(start(p.pos));
          // The maximum keeps a removal nested in an earlier one from pulling the cursor back and
          // writing removed bytes.
          cursor = std::max(cursor, start(p.end));
          starts.push_back(p.pos);
          ends.push_back(ends.empty() ? p.end : std::max(ends.back(), p.end));
          break;
        }
        case 3: {
          // The last replacement of a group wins; a removed group stays removed.
          if (k + 1 < order.size() && order[k + 1]->kind == 3 && order[k + 1]->pos == p.pos) break;
          if (removed(p.pos)) break;
          // Copied because the pointer from at() holds only until the next such call on this
          // thread, and valueEnd() below makes one.
          const G gr = *at(p.pos);
          uint32_t vs = gr.start + gr.skip;
          if (format_ == Format::Binary && valueType(gr.code) == ValueType::Binary) --vs;  // the length byte too
          flush(vs);
          buf.clear();
          if (format_ == Format::Binary) encodeBinaryValue(buf, gr.code, p.groups[0].value);
          else buf = p.groups[0].value;
          sink(ctx, buf);
          // The cursor stops before the old line end or terminating zero, which the next flush
          // copies, so the replacement must not contain one.
          cursor = valueEnd(p.pos);
          break;
        }
        default: break;
      }
    }
  }
  // Also carries the bytes after the EOF group; without patches this is the whole file in one
  // piece.
  flush(static_cast<uint32_t>(bytes_.size()));
}

}  // namespace xphost::dxf
