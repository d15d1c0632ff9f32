#include "xphost/base/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace xphost {

namespace {

constexpr size_t BUFFER_BYTES = 1u << 20;
constexpr size_t DIRECT_BYTES = 64u << 10;

std::string reason(int e) { return e ? std::strerror(e) : "write failed"; }

enum class Kind { None, File, Directory, Other };

Kind statPath(const std::string& path, uint64_t* size) {
#ifdef _WIN32
  // The C runtime finds no folder named with a separator at its end.
  std::string p = path;
  while (p.size() > 1 && (p.back() == '\\' || p.back() == '/') && p[p.size() - 2] != ':') p.pop_back();
  struct _stat64 st;
  if (_stat64(p.c_str(), &st) != 0) return Kind::None;
  *size = (uint64_t)st.st_size;
  if (st.st_mode & _S_IFDIR) return Kind::Directory;
  return (st.st_mode & _S_IFREG) ? Kind::File : Kind::Other;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Kind::None;
  *size = (uint64_t)st.st_size;
  if (S_ISDIR(st.st_mode)) return Kind::Directory;
  return S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
#endif
}

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return (int)getpid();
#endif
}

bool replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

bool isDirectory(const std::string& path) {
  uint64_t size = 0;
  return statPath(path, &size) == Kind::Directory;
}

bool readFile(const std::string& path, std::string* bytes, ErrorAt* err, uint64_t limit) {
  uint64_t size = 0;
  Kind kind = statPath(path, &size);
  if (kind == Kind::None) {
    *err = {path, 0, std::string("cannot read: ") + std::strerror(errno)};
    return false;
  }
  if (kind == Kind::Directory) {
    *err = {path, 0, "is a directory, not a file"};
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *err = {path, 0, std::string("cannot read: ") + std::strerror(errno)};
    return false;
  }
  // A special file reports no size: read it in pieces up to the limit.
  std::string out;
  try {
    if (size > limit) {
      std::fclose(f);
      *err = {path, 0, "is " + std::to_string(size) + " bytes; the largest file xphost reads is " +
             std::to_string(limit) + " bytes"};
      return false;
    }
    out.resize((size_t)size);
    size_t got = size ? std::fread(out.data(), 1, out.size(), f) : 0;
    out.resize(got);
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
      if (out.size() + n > limit) {
        std::fclose(f);
        *err = {path, 0, "is over " + std::to_string(limit) + " bytes, the largest file xphost reads"};
        return false;
      }
      out.append(chunk, n);
    }
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    *err = {path, 0, "is too large for the memory this host has left"};
    return false;
  }
  bool bad = std::ferror(f) != 0;
  int e = errno;
  std::fclose(f);
  if (bad) {
    *err = {path, 0, std::string("cannot read: ") + std::strerror(e)};
    return false;
  }
  *bytes = std::move(out);
  return true;
}

bool readFile(const std::string& path, std::string* bytes, std::string* err, uint64_t limit) {
  ErrorAt e;
  if (readFile(path, bytes, &e, limit)) return true;
  *err = errorText(e);
  return false;
}

OutFile::~OutFile() { discard(); }

void OutFile::discard() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
  if (!temp_.empty() && temp_ != path_) std::remove(temp_.c_str());
  temp_.clear();
}

bool OutFile::open(const std::string& path, std::string* err) {
  discard();
  static std::atomic<unsigned> serial{0};
  path_ = path;
  temp_ = path + ".tmp-" + std::to_string(processId()) + "-" + std::to_string(serial++);
  failed_ = false;
  errno_ = 0;
  buf_.clear();
  uint64_t size = 0;
  Kind kind = statPath(path, &size);
  if (kind == Kind::Directory) {
    temp_.clear();
    *err = path + ": is a directory";
    return false;
  }
  // A device or a pipe is written where it is: there is nothing to rename.
  if (kind == Kind::Other) temp_ = path;
  f_ = std::fopen(temp_.c_str(), "wb");
  if (!f_) {
    *err = path + ": cannot write: " + std::strerror(errno);
    temp_.clear();
    return false;
  }
  std::setvbuf(f_, nullptr, _IONBF, 0);  // buffered here: what is written goes out as it is
  buf_.reserve(BUFFER_BYTES);
  return true;
}

void OutFile::flushBuffer() {
  if (!f_ || failed_ || buf_.empty()) {
    buf_.clear();
    return;
  }
  if (std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
    failed_ = true;
    errno_ = errno;
  }
  buf_.clear();
}

void OutFile::write(std::string_view s) {
  if (!f_ || failed_) return;
  if (buf_.size() + s.size() > BUFFER_BYTES) flushBuffer();
  // A large piece (a stretch of a file written back) goes out as it is,
  // without a copy into the buffer.
  if (s.size() >= DIRECT_BYTES) {
    flushBuffer();
    if (std::fwrite(s.data(), 1, s.size(), f_) != s.size()) {
      failed_ = true;
      errno_ = errno;
    }
    return;
  }
  buf_.append(s);
}

bool OutFile::commit(std::string* err) {
  if (!f_) {
    *err = path_ + ": cannot write: the output was not opened";
    return false;
  }
  flushBuffer();
  if (!failed_ && std::fflush(f_) != 0) {
    failed_ = true;
    errno_ = errno;
  }
  if (!failed_ && std::ferror(f_)) failed_ = true;
  int closed = std::fclose(f_);
  f_ = nullptr;
  if (!failed_ && closed != 0) {
    failed_ = true;
    errno_ = errno;
  }
  if (failed_) {
    *err = path_ + ": cannot write: " + reason(errno_);
    discard();
    return false;
  }
  if (temp_ != path_ && !replace(temp_, path_)) {
    *err = path_ + ": cannot write: " + std::strerror(errno);
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

bool writeFile(const std::string& path, std::string_view bytes, std::string* err) {
  OutFile f;
  if (!f.open(path, err)) return false;
  f.write(bytes);
  return f.commit(err);
}

}  // namespace xphost
