// Files in and out.  An input is read whole, after checks that it is a
// file and not too large for this host; an output is written whole or not
// at all: to a temporary file beside it, flushed, checked and renamed over
// the target, so that a failed run leaves any earlier file as it was, and
// an output may name the run's own input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "xphost/base/error_at.h"

namespace xphost {

// The largest file xphost reads.  A 32-bit process has about 3 GiB of
// address space; the file, the drawing made of it and the file written back
// must fit at once.
inline constexpr uint64_t MAX_INPUT_BYTES = 768ull << 20;

// Reads a whole file.  False with the path and a message (no line) for a
// missing or unreadable file, a directory, or a file over `limit` bytes.
bool readFile(const std::string& path, std::string* bytes, ErrorAt* err, uint64_t limit = MAX_INPUT_BYTES);
// The same, false with "PATH: message".
bool readFile(const std::string& path, std::string* bytes, std::string* err,
              uint64_t limit = MAX_INPUT_BYTES);

// True when `path` names a directory.
bool isDirectory(const std::string& path);

class OutFile {
 public:
  OutFile() = default;
  ~OutFile();  // without commit(): the temporary file is removed
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Opens a temporary file beside `path`.  False with "PATH: message".
  bool open(const std::string& path, std::string* err);
  void write(std::string_view s);
  void write(const void* p, size_t n) { write(std::string_view(static_cast<const char*>(p), n)); }
  // Flushes, checks and closes the temporary file and renames it over the
  // target.  False with "PATH: message" (a full disk, an unwritable place);
  // the target is then untouched and the temporary file removed.
  bool commit(std::string* err);
  const std::string& path() const { return path_; }

 private:
  void flushBuffer();
  void discard();
  std::string path_, temp_;
  std::FILE* f_ = nullptr;
  std::string buf_;
  bool failed_ = false;
  int errno_ = 0;
};

// The whole output at once, through an OutFile.
bool writeFile(const std::string& path, std::string_view bytes, std::string* err);

}  // namespace xphost
