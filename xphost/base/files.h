// Files in and out.  An input is read whole, after checks that it is a
// file and not too large for this host; an output is written whole or not
// at all: to a temporary file beside it, flushed, checked and renamed over
// the target, so that a failed run leaves any earlier file as it was.  A
// file that is replaced keeps its mode (and its owner where permitted).
// Before a run writes anything, its outputs are checked against its inputs
// and against each other by file identity (WritePlan).  Temporary files are
// removed when the process is ended by a signal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xphost/base/error_at.h"

namespace xphost {

// The largest file xphost reads (see MAX_INPUT_BYTES in xphost/README.md
// for how it is chosen): what a drawing of it needs at most, some nine
// times the file, must fit in the 4 GiB a 32-bit process has, with room
// for the program itself.
inline constexpr uint64_t MAX_INPUT_BYTES = 384ull << 20;

// Reads a whole file.  False with the path and a message (no line) for a
// missing or unreadable file, a directory, a file over `limit` bytes ("is N
// bytes, larger than the limit of L MiB", before anything is read), a file
// that changed while it was read, or memory that ran out.  A plain file of
// 8 MiB or more is read in parts side by side on the worker threads
// (workerThreads(); at once on Windows).
bool readFile(const std::string& path, std::string* bytes, ErrorAt* err, uint64_t limit = MAX_INPUT_BYTES);
// The same, false with "PATH: message".
bool readFile(const std::string& path, std::string* bytes, std::string* err,
              uint64_t limit = MAX_INPUT_BYTES);

// What readFile says of a file that another program changed (shortened,
// grew) while it was read.
inline constexpr const char* CHANGED_WHILE_READ = "the file changed while it was read";

// "PATH: out of memory (DOING)": how an allocation that failed while a
// file was read, edited or written is told.
std::string outOfMemory(const std::string& path, const std::string& doing);

// True when `path` names a directory.
bool isDirectory(const std::string& path);
// This process's id.
int processId();

// True when something (a file, a directory, ...) is at `path`.
bool fileExists(const std::string& path);

// The file a path leads to: its canonical path (links followed, "." and
// ".." gone; folded to lower case on Windows) and, when it exists, its
// device and inode (volume and file index on Windows), hard links, and
// whether it is a read-only file (no write permission for anyone; the
// read-only attribute on Windows).
struct FileIdentity {
  std::string path;
  bool exists = false;
  uint64_t device = 0, inode = 0;
  uint64_t links = 0;
  bool readOnly = false;
};
FileIdentity fileIdentity(const std::string& path);
// The same, with the canonical paths of the folders met so far (by the
// folder as named): a file that is not a link is named by its folder's.
FileIdentity fileIdentity(const std::string& path, std::map<std::string, std::string>* folders);
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// The files a run reads and the ones it will write, checked before anything
// is written: no output lands on an input (but the one it is written over
// in place), on another output, or on a file with other hard links that
// writing it in place would part it from, or on a read-only file in place.
class WritePlan {
 public:
  // Returns the input's number.  `what` names it in messages ("the drawing").
  int input(const std::string& path, const std::string& what);
  // An output; `from` is the input it is made from (-1: none), `inPlace`
  // lets it be written over that input.  False with a message naming both
  // paths.
  bool output(const std::string& path, const std::string& what, int from, bool inPlace, std::string* err);

 private:
  struct Entry {
    std::string path, what;
    FileIdentity id;
    bool input;
  };
  // Entries of the same file, by canonical path and by device and inode.
  std::vector<size_t> matches(const FileIdentity& id) const;
  std::vector<Entry> entries_;
  std::multimap<std::string, size_t> byPath_;
  std::multimap<std::pair<uint64_t, uint64_t>, size_t> byInode_;
  std::map<std::string, std::string> folders_;
};

class OutFile {
 public:
  OutFile();
  ~OutFile();  // without commit(): the temporary file is removed
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Opens a temporary file beside `path`.  False with "PATH: message".
  // `inPlace`: the file is written over as the run's input: a link is
  // followed and its target replaced, and a file with other hard links is
  // refused, since replacing it would part it from them.
  bool open(const std::string& path, std::string* err, bool inPlace = false);
  void write(std::string_view s);
  void write(const void* p, size_t n) { write(std::string_view(static_cast<const char*>(p), n)); }
  // The same for bytes that stay where they are until commit() or the end
  // of this OutFile (a stretch of a file read whole): they go out from
  // there, with those around them, without a copy.
  void writeKept(std::string_view s);
  // Flushes, checks and closes the temporary file and renames it over the
  // target.  False with "PATH: message" (a full disk, an unwritable place);
  // the target is then untouched and the temporary file removed.
  bool commit(std::string* err);
  const std::string& path() const { return path_; }

 private:
  class Writeback;
  void add(const char* p, size_t n);
  void flush();
  void put(std::string_view* pieces, size_t n);
  void discard();
  std::string path_, target_, temp_;
  int slot_ = -1;  // in the table of temporaries
  std::FILE* f_ = nullptr;
  // What is still to go out, in order: pieces of buf_ (copies) and of
  // the caller's bytes; `waiting_` bytes in all.
  std::string buf_;
  std::vector<std::string_view> pieces_;
  size_t waiting_ = 0;
  bool failed_ = false;
  int errno_ = 0;
  // A large temporary file is handed to the disk while it is written, on a
  // thread of its own (Linux): replacing a file by rename writes out what
  // is still waiting, and that is then little.
  uint64_t written_ = 0;
  std::unique_ptr<Writeback> writeback_;
};

// The whole output at once, through an OutFile.
bool writeFile(const std::string& path, std::string_view bytes, std::string* err);

// Removes the temporary files this process has open.  Async-signal-safe.
void removeTemporaries();
// On SIGINT, SIGTERM and SIGHUP (Ctrl-C and Ctrl-Break on Windows): the
// temporary files are removed and the signal raised again, so that the
// process ends as the signal says.
void removeTemporariesOnSignals();
// Removes what process `pid` left of its temporary files for `path` (it was
// killed), beside `path` and beside the target of a link at `path`.
void removeTemporariesOf(const std::string& path, long pid);

}  // namespace xphost
