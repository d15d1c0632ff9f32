// A DXF file kept as its sequence of groups (group code and value), with an
// index of its sections, tables, blocks, entities and objects, and edits
// kept as patches over the loaded bytes.  Writing copies every byte no edit
// touches as it came, so a document without edits writes back byte for
// byte.  This layer knows nothing of the host's records: the mapping to the
// drawing model is built on it.
//
// Values are views into the loaded bytes (the document does not own them:
// the bytes must outlive it and must not change).  Numbers are parsed only
// when asked for.  Positions are line numbers (1-based, of the group's code
// line) in an ASCII file and byte offsets (of the group code) in a binary
// one.  A document may be read from several threads at once.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xphost/base/format.h"

namespace xphost::dxf {

// What a group's value holds, by the ranges of group codes.
enum class ValueType : uint8_t {
  String,  // text, including names and handles (hexadecimal text)
  Int16,   // 60-79, 170-179, 270-289, 370-389, 400-409, 1060-1070
  Int32,   // 90-99, 420-429, 440-459, 1071
  Int64,   // 160-169
  Bool,    // 290-299: one byte in a binary file, 0 or 1 in an ASCII one
  Real,    // 10-59, 110-149, 210-239, 460-469, 1010-1059
  Binary,  // 310-319, 1004: hexadecimal text in ASCII, length-prefixed bytes in binary
};
ValueType valueType(int code);

// True for the codes whose value is a handle or a pointer to one
// (5, 105, 320-369, 390-399, 480-481, 1005).
bool isHandleCode(int code);

enum class Format : uint8_t { Ascii, Binary };

// The sentinel that starts a binary DXF file (22 bytes).
inline constexpr std::string_view BINARY_SENTINEL = DXF_BINARY_SENTINEL;

// A half-open range of group indices [first, end).  For a record (an
// entity, a table entry, an object, a class) `first` is its group 0.
struct Range {
  uint32_t first = 0, end = 0;
  uint32_t size() const { return end - first; }
  bool empty() const { return end == first; }
};

// A record: its groups, and where in them its handle (5, or 105 for a
// DIMSTYLE) and its owner (the first 330) are; NONE when it has none.
inline constexpr uint32_t NONE = 0xffffffffu;
struct Record {
  Range groups;
  uint32_t handle = NONE;  // group index of the handle
  uint32_t owner = NONE;   // group index of the owner's handle
  uint32_t start = 0;      // byte offset of its group 0
};

// A header variable: its group 9 and the groups of its value up to the
// next variable.
struct HeaderVar {
  Range groups;  // groups.first is the group 9
};

// A table of the TABLES section.
struct Table {
  std::string_view name;  // LAYER, LTYPE, STYLE, ... (group 2 after 0 TABLE)
  Range groups;           // from 0 TABLE to 0 ENDTAB, both included
  Record head;            // the table's own record: 0 TABLE up to its first entry
  uint32_t count = NONE;  // group index of the declared entry count (70)
  uint32_t endtab = 0;    // group index of 0 ENDTAB
  std::vector<Record> entries;
};

// A block definition of the BLOCKS section.
struct Block {
  Record begin;                   // 0 BLOCK
  Record end;                     // 0 ENDBLK
  std::vector<Record> entities;   // the records between them, in file order
};

// A section: 0 SECTION ... 0 ENDSEC.
struct Section {
  std::string_view name;  // HEADER, CLASSES, TABLES, BLOCKS, ENTITIES, OBJECTS, or another
  Range groups;           // from 0 SECTION to 0 ENDSEC, both included
};

// A refusal: where (line or byte offset) and why.
struct Error {
  uint32_t pos = 0;
  std::string message;
  // A fault recover() mends: a missing 0 EOF, ENDSEC, ENDTAB or ENDBLK, a
  // value that does not parse, a section out of order (ASCII files).
  bool recoverable = false;
};

// A group to insert: code and value in the file's ASCII form ("1", "0.25",
// "LAYER", hexadecimal for handles and binary chunks).  The writer turns it
// into the binary form for a binary file.
struct NewGroup {
  int code;
  std::string value;
};

// Files of at least twice this many bytes are scanned in parts of at least
// this size side by side (1 MiB; tests set it lower).
void setScanPartBytes(size_t n);

// A damaged ASCII DXF file made well formed (the --recover option): a group
// whose value does not parse is dropped, a missing 0 ENDSEC, 0 ENDTAB,
// 0 ENDBLK or 0 EOF is added, data after 0 EOF is dropped, the sections are
// put in their order.  Every group kept is written as it came.
struct Recovered {
  std::string bytes;            // the file as repaired
  std::vector<Error> repairs;   // each repair, at its place in the damaged file ("recovered: ...")
  std::vector<uint32_t> lines;  // for each group of `bytes`, the line of the damaged file it is at
  // A position in `bytes` as a line of the damaged file.
  uint32_t originalPosition(uint32_t pos) const;
};
// False with `err` set for a fault no repair mends (a line that is not a
// group code, binary data in the text).
bool recover(std::string_view bytes, Recovered* out, Error* err);

// What to show of a value in a message: at most 40 characters, control
// and non-ASCII bytes as \xNN.
std::string printable(std::string_view s);
// Why an ASCII value does not suit its group code's type ("a number"), or
// nullptr when it does.
const char* valueProblem(int code, std::string_view value);

// The place of a section in a file's order: HEADER 0, CLASSES, TABLES,
// BLOCKS, ENTITIES, OBJECTS 5; -1 for another.
int sectionRank(std::string_view name);

class Doc;
// Loads `bytes` into `doc`; when that fails with a recoverable error and
// `repaired` is given, loads recover()'s repair of them instead, kept in
// *repaired, with the repairs in `repairs`.
bool loadRecovering(Doc* doc, std::string_view bytes, std::string* repaired, std::vector<Error>* repairs,
                    Error* err);

class Doc {
 public:
  // Loads `bytes` (which must outlive the document).  False with `err` set
  // when the bytes are not a well-formed DXF file; the document is then
  // empty.
  bool load(std::string_view bytes, Error* err);
  // "PATH:POS: message".
  static std::string describe(const std::string& path, const Error& err);

  // ---- the file --------------------------------------------------------
  Format format() const { return format_; }
  std::string_view bytes() const { return bytes_; }
  // $ACADVER ("AC1009" ... "AC1032"), or "" for a file without it (such a
  // file is read as AC1009).
  std::string_view version() const { return version_; }
  // The version compared as a number: 1009 ... 1032.
  int versionNumber() const { return versionNr_; }
  // $DWGCODEPAGE as written ("ANSI_1252", "dos932", ...), or "".
  std::string_view codePage() const { return codePage_; }
  // The line end new lines get: that of the file's first line.
  std::string_view lineEnd() const { return crlf_ ? std::string_view("\r\n") : std::string_view("\n"); }

  // ---- groups ----------------------------------------------------------
  uint32_t groupCount() const { return count_; }
  int code(uint32_t g) const { return at(g)->code; }
  // The value as it is in the file: an ASCII value line without its line
  // end; in a binary file a string's bytes without the terminating zero, a
  // number's raw little-endian bytes, a chunk's bytes without the length.
  std::string_view value(uint32_t g) const {
    const G* gr = at(g);
    uint32_t vs = gr->start + gr->skip;
    return std::string_view(bytes_.data() + vs, valueEnd(gr) - vs);
  }
  // A text value (an ASCII value, a binary string) with the trailing spaces
  // of an ASCII line kept; for a group 0 or a name, trimmed() is usually meant.
  std::string_view trimmed(uint32_t g) const {
    std::string_view v = value(g);
    if (format_ == Format::Binary) return v;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  }
  // Line number (ASCII) or byte offset (binary) of the group.
  uint32_t position(uint32_t g) const;

  // The value in ASCII form whatever the file's format: a binary number as
  // decimal text, a binary chunk as hexadecimal; an ASCII value as it is.
  std::string text(uint32_t g) const;
  // A record's groups in ASCII form, e.g. to add a copy of a table entry.
  std::vector<NewGroup> copyOf(const Record& r) const;

  // Numbers, parsed now.  False when the value is not of that kind.
  bool integer(uint32_t g, int64_t* v) const;
  bool real(uint32_t g, double* v) const;
  // A handle: hexadecimal text.
  bool handle(uint32_t g, uint64_t* v) const;

  // Whether group g is `code` with the (trimmed) value `v`.
  bool is(uint32_t g, int code, std::string_view v) const;
  // The first group with `code` in `r`, or NONE.
  uint32_t find(Range r, int code) const;
  // The first group with `code` in the record's own groups, before any XDATA
  // (1001) and outside 102 {...} lists, or NONE.
  uint32_t findInRecord(const Record& r, int code) const;
  // The record's type: the value of its group 0.
  std::string_view type(const Record& r) const {
    if (direct_) [[likely]]
      return trimmed(r.groups.first);
    return typeRead(r);
  }

  // ---- the index -------------------------------------------------------
  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<HeaderVar>& header() const { return header_; }
  // The header variable named `name` ("$HANDSEED"), or nullptr.
  const HeaderVar* headerVar(std::string_view name) const;
  // The first value group of `name` (with `code`, or any code when code < 0),
  // or NONE.
  uint32_t headerValue(std::string_view name, int code = -1) const;
  const std::vector<Record>& classes() const { return classes_; }
  const std::vector<Table>& tables() const { return tables_; }
  const Table* table(std::string_view name) const;
  const std::vector<Block>& blocks() const { return blocks_; }
  // The ENTITIES section's records in file order: every group 0, so a
  // POLYLINE's VERTEX and SEQEND records and an INSERT's ATTRIB records
  // are records of their own, right after it.
  const std::vector<Record>& entities() const { return entities_; }
  const std::vector<Record>& objects() const { return objects_; }
  // How many records from `i` on belong to entity `i` of `list`: 1, or for
  // a POLYLINE (its VERTEX records) and an INSERT with attributes (its
  // ATTRIB records) also those and their SEQEND.
  uint32_t span(const std::vector<Record>& list, uint32_t i) const;
  // Whether a record of this type belongs to the one before it (VERTEX,
  // ATTRIB, SEQEND).
  static bool isFollower(std::string_view type);

  // ---- edits -----------------------------------------------------------
  // Edits address groups of the loaded file by their index; the index and
  // the values above keep showing the loaded file, and edits apply when
  // writing.  Several insertions at one place are written in call order.
  // What lies inside a removed range (a replaced value, groups inserted
  // before a group after its first) goes with it; groups inserted before
  // the first group of a removed range are written.  Groups that do not
  // start with a group 0, inserted before a group 0, end the record before
  // it (placeFor() gives such places): they go when that record's group 0
  // is removed, and stay when only the end of the record is.

  // Replaces the value of group g (ASCII form, as in NewGroup).
  void setValue(uint32_t g, std::string_view value);
  // The same for numbers, written the way the file writes the group now
  // (an integer right-aligned to the old width; a real with the old number
  // of decimals when it holds the value exactly, else in the shortest form
  // that reads back the same).
  void setInteger(uint32_t g, int64_t v);
  void setReal(uint32_t g, double v);
  // Inserts groups before group g (g == groupCount() is not allowed: the
  // file ends with EOF, insert before it).
  void insertBefore(uint32_t g, std::vector<NewGroup> groups);
  void insertBefore(uint32_t g, int code, std::string value) { insertBefore(g, {{code, std::move(value)}}); }
  // Removes groups [r.first, r.end).
  void remove(Range r);

  // Where to insert a group `code` into record `r` so that it lands in the
  // subclass `subclass` ("AcDbEntity", "AcDbText") after the groups of that
  // subclass whose codes are in `after`: after the last of them, else
  // right after the subclass marker.  A file without subclass markers
  // (before AC1012) has one flat record: after the last `after` group
  // there, else after the record's handle and owner groups.
  uint32_t placeFor(const Record& r, std::string_view subclass, std::initializer_list<int> after) const;

  // Whether newHandle() can give a handle: true for a file without
  // $HANDSEED; false when the next handle (above every handle the file
  // has) would not leave a seed below 2^64.
  bool handleLeft();
  // A new handle from $HANDSEED, which is advanced (the header is patched);
  // "" when the file has no $HANDSEED or no handle left.
  std::string newHandle();
  // Adds a record at the end of a table (before its ENDTAB).  A group 5 (or
  // 105) with an empty value gets a new handle, a group 330 with an empty
  // value the table's handle.  The table's declared count (70) becomes at
  // least the new number of entries.  Returns the new handle ("" for none).
  // Adds nothing when handleLeft() is false.
  std::string addTableEntry(const Table& t, std::vector<NewGroup> groups);
  // Removes entity `i` of entities() with the records that belong to it
  // (span()), and the objects it owns: its extension dictionary (360 in
  // 102 {ACAD_XDICTIONARY) when that is owned by it (330), with the
  // entries that dictionary owns, recursively.
  void removeEntity(uint32_t i);
  // The same for record i of `list`, entities() or a block's entities.
  void removeEntity(const std::vector<Record>& list, uint32_t i);
  // Gives back the index of the entities' groups (those of the ENTITIES
  // section and of the blocks' contents): their records stay, and a group
  // of theirs asked for later is read from the file again, the record's
  // groups at a time, into a window of the calling thread.  Values and
  // edits are as before.
  void dropEntityGroups();
  // Before dropEntityGroups(): the groups [first, end), all of entities'
  // records one after the other, will not be read again until then.  The
  // pages of the index that hold only those groups go back to the system
  // (they read as zeros after); returns the first group from which none
  // was given back (the start of the page end is in), to begin the next
  // call at.  The caller keeps the first group of each run of records
  // (dropEntityGroups keeps it) out of the range.  Threads may call this
  // at once for ranges that do not overlap.  Nothing is given back on a
  // system without the means, or once the groups are dropped.
  uint32_t giveBackGroups(uint32_t first, uint32_t end);
  // Bytes the index and the edits take (not counting the loaded file).
  size_t indexBytes() const;
  // Whether there are edits.
  bool edited() const { return !patches_.empty(); }

  // ---- writing ---------------------------------------------------------
  // Writes the document with its edits to `out`, any object with a member
  // write(std::string_view) (xphost::OutFile, or StringOut below).
  template <class Out>
  void write(Out& out) const {
    writeTo([](void* o, std::string_view s) { static_cast<Out*>(o)->write(s); }, &out);
  }
  std::string toString() const;
  // The same through `sink`.  With `kept`, the stretches of the loaded
  // bytes go there instead: they stay where they are while the document
  // lives, for a writer that hands them on without a copy.
  void writeTo(void (*sink)(void*, std::string_view), void* ctx,
               void (*kept)(void*, std::string_view) = nullptr) const;

  // ---- text ------------------------------------------------------------
  // Whether `name` (UTF-8) can be written in this file: from AC1021 any
  // valid UTF-8; before, in the file's code page: ANSI_1252 (also the
  // default when $DWGCODEPAGE is missing) by its exact table; any other
  // code page only for ASCII names (characters 0x20-0x7e).  On true,
  // `encoded` (if given) is the bytes to write.  On false, `err` says which
  // character cannot be held.
  bool encodeName(std::string_view name, std::string* encoded, std::string* err) const;
  // The name as UTF-8: bytes of the file's code page decoded (ANSI_1252
  // exactly, others: bytes over 0x7f as U+FFFD); \U+XXXX kept as written.
  std::string decodeName(std::string_view bytes) const;

  struct StringOut {
    std::string s;
    void write(std::string_view v) { s.append(v); }
  };

  // Internal layout of a group: 8 bytes.  The value ends where the next
  // group starts, less the line end (ASCII) or the terminating zero of a
  // binary string.
  struct G {
    uint32_t start;  // first byte of the group (code line / code bytes)
    int16_t code;
    uint8_t skip;    // bytes from start to the value
    uint8_t flags;   // what the scan saw of the value, so that the index need not read it again
  };
  enum : uint8_t {
    KEYWORD = 0x0f,   // of a group 0: 1 + the index in KEYWORDS, or OTHER
    OTHER = 0x0f,
    LIST_OPEN = 0x10, // a 102 that opens a list ("{...")
    HEX_OK = 0x20,    // a 5 or 105 whose value is empty or a hexadecimal handle
    ZERO_END = 0x40,  // a binary string, ended by a zero byte
  };
  static constexpr std::string_view KEYWORDS[] = {"SECTION", "ENDSEC", "TABLE", "ENDTAB", "BLOCK", "ENDBLK", "EOF"};
  static uint8_t classify(int code, std::string_view trimmedValue);
  bool opensList(uint32_t g) const { return (at(g)->flags & LIST_OPEN) != 0; }

  struct Patch {
    uint32_t pos = 0;  // group index
    uint32_t end = 0;  // for removals: end of the removed range; else pos
    uint32_t seq = 0;  // call order
    uint8_t kind = 0;   // 0 append to the record before pos, 1 insert before pos, 2 remove [pos, end), 3 replace the value of pos
    std::vector<NewGroup> groups;  // insert: the groups; replace: one group, its value
  };

 private:
  bool index(Error* err);
  bool scanAscii(Error* err);
  class GroupArray;
  struct AsciiState {
    bool first = false;  // the part from the file's first group
    bool crlf = false;   // the first group's line end
    bool eof = false;    // the part ends with 0 EOF
    uint32_t eofEnd = 0, oddHandles = 0;
  };
  struct FixedGroups;
  template <class Out>
  static bool scanAsciiPart(const char* b, uint32_t n, uint32_t p, uint32_t stop, bool last, Out* out,
                            AsciiState* st, Error* err);
  bool scanAsciiInParts(const char* b, uint32_t n, uint32_t p, unsigned threads);
  bool scanBinary(Error* err);
  void clear();
  uint32_t recordEnd(uint32_t g, uint32_t limit) const;
  Record makeRecord(uint32_t first, uint32_t limit, bool dimstyle) const;
  // The records of a section from group `from` (a group 0 or n) on, each
  // from a group 0 to the next, appended to *out up to a group 0 ENDSEC,
  // SECTION or EOF, whose index is returned (n when there is none).
  uint32_t sectionRecords(uint32_t from, uint32_t n, std::vector<Record>* out) const;
  void addPatch(Patch p);
  const Record* findObject(uint64_t handle) const;
  void removeOwned(const Record& r, int depth);
  void appendGroup(std::string& out, int code, std::string_view value) const;

  // The group's layout; gr[1].start is where the next group starts (or
  // the bytes after 0 EOF).  Valid until the next call on this thread.
  const G* at(uint32_t g) const {
    if (direct_) [[likely]]
      return direct_ + g;
    return atSlow(g);
  }
  [[gnu::cold]] const G* atSlow(uint32_t g) const;
  std::string_view typeRead(const Record& r) const;
  uint32_t valueEnd(const G* gr) const {
    uint32_t vs = gr->start + gr->skip;
    uint32_t e = gr[1].start;
    if (format_ == Format::Ascii) {
      if (e > vs && bytes_[e - 1] == '\n') {
        --e;
        if (e > vs && bytes_[e - 1] == '\r') --e;
      }
    } else if (gr->flags & ZERO_END) {
      --e;
    }
    return e;
  }
  uint32_t valueEnd(uint32_t g) const { return valueEnd(at(g)); }
  // After dropEntityGroups() each run of the entities' groups (records
  // one after the other) is one group in groups_ (its first record's
  // group 0), and a thread that asks for one of their groups scans that
  // record's bytes again into its window.
  struct Run {
    uint32_t first, end;  // the run's groups
    uint32_t phys;        // its place in groups_
    int32_t block;        // its records: blocks_[block].entities, or entities_ for -1
  };
  struct Window {
    const Doc* doc;
    uint32_t gen, first, count, decoded;  // groups [first, first + decoded) of a record of `count` are read
    const G* groups;                      // decoded + 1 (the next one's start)
    const std::vector<Record>* list;      // the record's list, and its place there
    uint32_t rec;
  };
  static thread_local constinit Window t_window;  // each thread's
  const G* loadWindow(const Run* run, uint32_t g) const;

  std::string_view bytes_;
  Format format_ = Format::Ascii;
  bool crlf_ = false;
  bool r12binary_ = false;  // one-byte group codes
  uint32_t preamble_ = 0;   // bytes before the first group (sentinel, byte order mark)
  uint32_t eofEnd_ = 0;     // where the bytes after the EOF group start
  uint32_t oddHandles_ = 0; // groups 5 and 105 that are not empty or hexadecimal
  std::string_view version_, codePage_;
  int versionNr_ = 1009;
  // The groups: a plain array grown by realloc (a large one moves without
  // being copied), whose room not yet used is never touched.
  class GroupArray {
   public:
    GroupArray() = default;
    GroupArray(const GroupArray&) = delete;
    GroupArray& operator=(const GroupArray&) = delete;
    ~GroupArray() { std::free(p_); }
    size_t size() const { return n_; }
    size_t capacity() const { return cap_; }
    bool empty() const { return n_ == 0; }
    const G& operator[](size_t i) const { return p_[i]; }
    void clear() {
      std::free(p_);
      p_ = nullptr;
      n_ = cap_ = 0;
    }
    void reserve(size_t cap) {
      if (cap <= cap_) return;
      void* q = std::realloc(p_, cap * sizeof(G));
      if (!q) throw std::bad_alloc();
      p_ = static_cast<G*>(q);
      cap_ = cap;
    }
    // n groups, those past the size before written by the caller
    // (through data()).
    void resize(size_t n) {
      reserve(n);
      n_ = n;
    }
    G* data() { return p_; }
    const G* data() const { return p_; }
    // Gives back the room not used (a large array shrinks in place).
    void shrink() {
      if (n_ == cap_ || n_ == 0) return;
      if (void* q = std::realloc(p_, n_ * sizeof(G))) {
        p_ = static_cast<G*>(q);
        cap_ = n_;
      }
    }
    void push_back(const G& g) {
      if (n_ == cap_) [[unlikely]]
        reserve(cap_ + cap_ / 2 + 64);
      p_[n_++] = g;
    }

   private:
    G* p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
  };
  GroupArray groups_;  // and one more: its start is eofEnd_
  uint32_t count_ = 0;  // the groups of the file
  const G* direct_ = nullptr;  // groups_ while it holds every group
  std::vector<Run> runs_;
  uint32_t gen_ = 0;    // this load, told apart from every other
  std::vector<Section> sections_;
  std::vector<HeaderVar> header_;
  std::vector<Record> classes_, entities_, objects_;
  std::vector<Table> tables_;
  std::vector<Block> blocks_;
  std::vector<Patch> patches_;
  uint32_t seq_ = 0;
  uint64_t handseed_ = 0;
  bool handseedChecked_ = false;              // the next handle newHandle() gives
  std::vector<uint32_t> tableAdded_;   // entries added to each table
  mutable std::vector<std::pair<uint64_t, uint32_t>> objectIndex_;  // handle -> objects_ index, made on demand
};

}  // namespace xphost::dxf
