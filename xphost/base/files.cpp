#include "xphost/base/files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#ifdef __linux__
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <process.h>
#else
#include <dirent.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include "xphost/base/pages.h"
#include "xphost/base/text.h"
#include "xphost/base/workers.h"

namespace xphost {

namespace {

constexpr size_t BUFFER_BYTES = 64u << 10;
constexpr size_t DIRECT_BYTES = 64u << 10;
// What waits to go out goes in one call once it is this many bytes, or
// this many pieces (IOV_MAX on Linux): the kernel takes a few large
// writes faster than many of the buffer's size.
constexpr size_t GATHER_BYTES = 1u << 20;
constexpr size_t GATHER_PIECES = 1024;
// A temporary file is handed to the disk in steps of this many bytes as
// it is written (OutFile::Writeback), from the first step on.
constexpr uint64_t WRITEBACK_BYTES = 2u << 20;
// A file a rename replaces is let go beside from this size on (holdReplaced).
constexpr uint64_t HOLD_FROM_BYTES = 4u << 20;
// A file of at least this many bytes is read in parts of READ_PART_BYTES
// side by side (see readInParts).
constexpr uint64_t PARTS_FROM_BYTES = 8u << 20;
constexpr size_t READ_PART_BYTES = 2u << 20;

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


// The file a rename replaces is given back (its pages, its blocks) as the
// last reference to it goes, which takes longer the larger it is.  Held
// open over the rename (-1: nothing held), it is let go on a thread beside
// this one, which goes on meanwhile.  Not for a small file, not when the
// run keeps to one thread (a batch's child), nor on Windows.
int holdReplaced(const std::string& path) {
#ifdef __linux__
  if (workerThreads() < 2) return -1;
  // Not through a link (it is what is replaced), and not waiting on a pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A small file goes about as soon as a thread starts: the rename gives
  // it back itself.
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || uint64_t(st.st_size) < HOLD_FROM_BYTES)) {
    ::close(fd);
    return -1;
  }
  return fd;
#else
  (void)path;
  return -1;
#endif
}

void letGoBeside(int fd) {
#ifdef __linux__
  if (fd < 0) return;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::exception&) {
    ::close(fd);  // no thread: here
  }
#else
  (void)fd;
#endif
}

bool replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// The temporary files the process has open, where a signal handler can
// read them: a slot is 0 when free, 1 while it is filled, 2 when it holds a
// path to remove.
constexpr int TEMP_SLOTS = 64;
struct TempSlot {
  std::atomic<int> state{0};
  char path[4096];
};
TempSlot g_temps[TEMP_SLOTS];

int addTemporary(const std::string& path) {
  if (path.size() >= sizeof g_temps[0].path) return -1;
  for (int i = 0; i < TEMP_SLOTS; i++) {
    int free = 0;
    if (!g_temps[i].state.compare_exchange_strong(free, 1)) continue;
    std::memcpy(g_temps[i].path, path.c_str(), path.size() + 1);
    g_temps[i].state.store(2);
    return i;
  }
  return -1;
}

void dropTemporary(int slot) {
  if (slot >= 0) g_temps[slot].state.store(0);
}

void onSignal(int sig) {
  removeTemporaries();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return (int)getpid();
#endif
}

void removeTemporaries() {
  for (TempSlot& t : g_temps)
    if (t.state.load() == 2) {
#ifdef _WIN32
      _unlink(t.path);
#else
      unlink(t.path);
#endif
    }
}

void removeTemporariesOnSignals() {
#ifdef _WIN32
  for (int sig : {SIGINT, SIGTERM, SIGBREAK}) std::signal(sig, onSignal);
#else
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    // A signal that the process was started ignoring (nohup) stays ignored.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
#endif
}

void removeTemporariesOf(const std::string& path, long pid) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> places{fs::path(path)};
  fs::path target = fs::canonical(path, ec);
  if (!ec && target != fs::path(path)) places.push_back(target);
  for (const fs::path& p : places) {
    std::string prefix = p.filename().string() + ".tmp-" + std::to_string(pid) + "-";
    fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    std::vector<fs::path> left;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind(prefix, 0) == 0) left.push_back(it->path());
    for (const fs::path& f : left) fs::remove(f, ec);
  }
}

FileIdentity fileIdentity(const std::string& path) { return fileIdentity(path, nullptr); }

FileIdentity fileIdentity(const std::string& path, std::map<std::string, std::string>* folders) {
  namespace fs = std::filesystem;
  FileIdentity id;
  std::error_code ec;
#ifndef _WIN32
  // A file that is not a link is named by its folder's canonical path,
  // found once for all the files of that folder.
  fs::path given(path);
  fs::path name = given.filename();
  struct stat own;
  if (folders && !name.empty() && name != "." && name != ".." && given.has_parent_path()) {
    bool there = lstat(path.c_str(), &own) == 0;
    if ((there && !S_ISLNK(own.st_mode)) || (!there && errno == ENOENT)) {
      std::string parent = given.parent_path().string();
      auto it = folders->find(parent);
      if (it == folders->end()) {
        fs::path folder = fs::weakly_canonical(given.parent_path(), ec);
        it = folders->emplace(parent, ec ? std::string() : folder.generic_string()).first;
      }
      if (!it->second.empty()) {
        id.path = (fs::path(it->second) / name).generic_string();
        if (there) {
          id.exists = true;
          id.device = (uint64_t)own.st_dev;
          id.inode = (uint64_t)own.st_ino;
          id.links = S_ISREG(own.st_mode) ? (uint64_t)own.st_nlink : 1;
          id.readOnly = S_ISREG(own.st_mode) && (own.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        }
        return id;
      }
    }
  }
#else
  (void)folders;
#endif
  fs::path p = fs::weakly_canonical(path.empty() ? fs::path(".") : fs::path(path), ec);
  id.path = ec ? fs::path(path).lexically_normal().generic_string() : p.generic_string();
#ifdef _WIN32
  id.path = asciiLower(id.path);
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
      id.exists = true;
      id.device = info.dwVolumeSerialNumber;
      id.inode = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
      id.links = info.nNumberOfLinks;
      id.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    }
    CloseHandle(h);
  }
#else
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.device = (uint64_t)st.st_dev;
    id.inode = (uint64_t)st.st_ino;
    id.links = S_ISREG(st.st_mode) ? (uint64_t)st.st_nlink : 1;
    id.readOnly = S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  }
#endif
  return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  return a.path == b.path;
}

std::vector<size_t> WritePlan::matches(const FileIdentity& id) const {
  std::vector<size_t> m;
  auto [a, b] = byPath_.equal_range(id.path);
  for (auto it = a; it != b; ++it) m.push_back(it->second);
  if (id.exists) {
    auto [c, d] = byInode_.equal_range({id.device, id.inode});
    for (auto it = c; it != d; ++it) m.push_back(it->second);
  }
  std::sort(m.begin(), m.end());
  m.erase(std::unique(m.begin(), m.end()), m.end());
  return m;
}

int WritePlan::input(const std::string& path, const std::string& what) {
  Entry e{path, what, fileIdentity(path, &folders_), true};
  size_t i = entries_.size();
  byPath_.emplace(e.id.path, i);
  if (e.id.exists) byInode_.emplace(std::make_pair(e.id.device, e.id.inode), i);
  entries_.push_back(std::move(e));
  return (int)i;
}

bool WritePlan::output(const std::string& path, const std::string& what, int from, bool inPlace,
                       std::string* err) {
  Entry e{path, what, fileIdentity(path, &folders_), false};
  for (size_t k : matches(e.id)) {
    const Entry& o = entries_[k];
    // Another name for the same file: a link, or "." and "..".
    std::string alias = o.path != path ? " (" + path + ")" : "";
    if (o.input && (int)k == from) {
      if (!inPlace) {
        *err = what + alias + " would be written over its input " + o.path + " (--in-place allows it)";
        return false;
      }
      if (e.id.links > 1) {
        *err = o.path + " has " + std::to_string(e.id.links) +
               " hard links: writing it in place would part it from the others, which would keep the old "
               "drawing; write it elsewhere";
        return false;
      }
      // Replacing it by rename would succeed: the folder is what is written.
      if (e.id.readOnly) {
        *err = o.path + " is read-only: not written in place; make it writable or write it elsewhere";
        return false;
      }
    } else if (o.input) {
      *err = what + alias + " would be written over " + o.what + " " + o.path;
      return false;
    } else {
      *err = o.what + " and " + what + " would both be written to " + o.path + alias;
      return false;
    }
  }
  size_t i = entries_.size();
  byPath_.emplace(e.id.path, i);
  if (e.id.exists) byInode_.emplace(std::make_pair(e.id.device, e.id.inode), i);
  entries_.push_back(std::move(e));
  return true;
}

bool isDirectory(const std::string& path) {
  uint64_t size = 0;
  return statPath(path, &size) == Kind::Directory;
}

bool fileExists(const std::string& path) {
  uint64_t size = 0;
  return statPath(path, &size) != Kind::None;
}

static std::string sizeLimitText(uint64_t limit) {
  if (limit >= (1u << 20) && limit % (1u << 20) == 0) return std::to_string(limit >> 20) + " MiB";
  return std::to_string(limit) + " bytes";
}

std::string outOfMemory(const std::string& path, const std::string& doing) {
  return path + ": out of memory (" + doing + ")";
}

#if !defined(_WIN32) && defined(__cpp_lib_string_resize_and_overwrite)
// Reads [at, at + n) of `fd` into `p`: the bytes read, fewer at the end of
// the file, or -1 with errno.
static int64_t readRange(int fd, char* p, size_t n, uint64_t at) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, p + got, n - got, (off_t)(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += (size_t)r;
  }
  return (int64_t)got;
}

// Reads a plain file of `size` bytes into `out` in parts side by side on
// the worker threads: each part faults in and fills its own stretch of the
// string, which is not filled with zeros first.  False with `err`; a file
// that is then shorter or longer was changed while it was read.
static bool readInParts(const std::string& path, uint64_t size, std::string* out, ErrorAt* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = {path, 0, std::string("cannot read: ") + std::strerror(errno)};
    return false;
  }
  std::atomic<int> failure{0};
  std::atomic<bool> shorter{false};
  std::exception_ptr thrown;
  try {
    out->resize_and_overwrite((size_t)size, [&](char* p, size_t n) {
      adviseLargePages(p, p + n);
      try {
        runParts((n + READ_PART_BYTES - 1) / READ_PART_BYTES, [&](size_t k) {
          size_t at = k * READ_PART_BYTES, len = std::min(READ_PART_BYTES, n - at);
          int64_t got = readRange(fd, p + at, len, at);
          if (got < 0) {
            int none = 0;
            failure.compare_exchange_strong(none, errno ? errno : EIO);
          } else if ((size_t)got < len) {
            shorter = true;
          }
        });
      } catch (...) {
        thrown = std::current_exception();
        return size_t(0);
      }
      return n;
    });
    if (thrown) std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    *err = {path, 0, "out of memory (reading its " + std::to_string(size) + " bytes)"};
    return false;
  }
  char more;
  int64_t past = failure || shorter ? 0 : readRange(fd, &more, 1, size);
  if (past < 0) failure = errno ? errno : EIO;
  ::close(fd);
  if (failure) {
    *err = {path, 0, std::string("cannot read: ") + std::strerror(failure)};
    return false;
  }
  if (shorter || past > 0) {
    *err = {path, 0, CHANGED_WHILE_READ};
    return false;
  }
  return true;
}
#endif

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
  // Refused before anything is read.
  if (size > limit) {
    *err = {path, 0, "is " + std::to_string(size) + " bytes, larger than the limit of " + sizeLimitText(limit)};
    return false;
  }
#if !defined(_WIN32) && defined(__cpp_lib_string_resize_and_overwrite)
  // A large file: page faults and copies in parallel.  Not on Windows:
  // there (under Wine, as measured) reads side by side into one block
  // take longer than one read, with two to three times its system time
  // (docs/performance.md, "Threads and pages given back on Windows").
  if (kind == Kind::File && size >= PARTS_FROM_BYTES && workerThreads() > 1) {
    std::string out;
    if (!readInParts(path, size, &out, err)) return false;
    *bytes = std::move(out);
    return true;
  }
#endif
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *err = {path, 0, std::string("cannot read: ") + std::strerror(errno)};
    return false;
  }
  // A plain file is read to the size it had; a file that is then shorter,
  // or longer, was changed while it was read.  A special file reports no
  // size: it is read in pieces up to the limit.
  std::string out;
  bool changed = false;
  try {
    out.resize((size_t)size);
    size_t got = size ? std::fread(out.data(), 1, out.size(), f) : 0;
    if (kind == Kind::File && size > 0) {
      char more;
      changed = got != size || std::fread(&more, 1, 1, f) != 0;
    } else {
      out.resize(got);
      char chunk[65536];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (out.size() + n > limit) {
          std::fclose(f);
          *err = {path, 0, "is over " + std::to_string(limit) + " bytes, larger than the limit of " + sizeLimitText(limit)};
          return false;
        }
        out.append(chunk, n);
      }
    }
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    *err = {path, 0, "out of memory (reading its " + std::to_string(size) + " bytes)"};
    return false;
  }
  bool bad = std::ferror(f) != 0;
  int e = errno;
  std::fclose(f);
  if (bad) {
    *err = {path, 0, std::string("cannot read: ") + std::strerror(e)};
    return false;
  }
  if (changed) {
    *err = {path, 0, CHANGED_WHILE_READ};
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

#ifdef __linux__
// Starts the writing out of a file's pages to the disk up to where it is
// written, on a thread beside the one that writes it, which goes on
// meanwhile.  Nothing waits for the disk: the pages are only under way
// sooner than the rename would put them there.
class OutFile::Writeback {
 public:
  explicit Writeback(int fd) : fd_(fd), thread_(&Writeback::run, this) {}
  ~Writeback() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  // The file is written up to `end`.
  void upTo(uint64_t end) {
    {
      std::lock_guard<std::mutex> l(m_);
      end_ = end;
    }
    cv_.notify_one();
  }

 private:
  void run() {
    uint64_t from = 0;
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [&] { return stop_ || end_ > from; });
      if (stop_) return;
      const uint64_t to = end_;
      l.unlock();
      // A failure here is the disk's: the writes and the close report it.
      (void)sync_file_range(fd_, off64_t(from), off64_t(to - from), SYNC_FILE_RANGE_WRITE);
      from = to;
      l.lock();
    }
  }
  const int fd_;
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t end_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is set
};
#else
class OutFile::Writeback {};
#endif

OutFile::OutFile() = default;
OutFile::~OutFile() { discard(); }

void OutFile::discard() {
  writeback_.reset();
  if (f_) std::fclose(f_);
  f_ = nullptr;
  if (!temp_.empty() && temp_ != target_) std::remove(temp_.c_str());
  dropTemporary(slot_);
  slot_ = -1;
  temp_.clear();
}

bool OutFile::open(const std::string& path, std::string* err, bool inPlace) {
  discard();
  static std::atomic<unsigned> serial{0};
  path_ = target_ = path;
  failed_ = false;
  errno_ = 0;
  written_ = 0;
  buf_.clear();
  pieces_.clear();
  waiting_ = 0;
#ifndef _WIN32
  // In place, the file a link leads to is the one written.
  if (inPlace) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
  }
  struct stat st;
  bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    *err = path + ": is a directory";
    return false;
  }
  // A device or a pipe is written where it is: there is nothing to rename.
  bool special = exists && !S_ISREG(st.st_mode);
  if (inPlace && exists && !special && st.st_nlink > 1) {
    *err = path + ": has " + std::to_string((unsigned long)st.st_nlink) +
           " hard links: writing it in place would part it from the others";
    return false;
  }
  // Without --in-place a link is replaced, not followed: its target keeps
  // what it holds, and the new file is made as a new file is.
  struct stat lst;
  bool keep = exists && !special && (inPlace || (lstat(target_.c_str(), &lst) == 0 && S_ISREG(lst.st_mode)));
  int fd;
  if (special) {
    fd = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  } else {
    temp_ = target_ + ".tmp-" + std::to_string(processId()) + "-" + std::to_string(serial++);
    slot_ = addTemporary(temp_);
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keep ? 0600 : 0666);
  }
  if (fd < 0) {
    *err = path + ": cannot write: " + std::strerror(errno);
    dropTemporary(slot_);
    slot_ = -1;
    temp_.clear();
    return false;
  }
  if (special) temp_ = target_;
  // The replaced file's owner (where permitted) and mode, before anything
  // is written.
  if (keep) {
    int owned = fchown(fd, st.st_uid, st.st_gid);
    if (owned != 0) owned = fchown(fd, (uid_t)-1, st.st_gid);
    (void)owned;  // another owner takes privileges; the mode is kept all the same
    if (fchmod(fd, st.st_mode & 07777) != 0) {
      *err = path + ": cannot write: " + std::strerror(errno);
      ::close(fd);
      discard();
      return false;
    }
  }
  f_ = fdopen(fd, "wb");
  if (!f_) {
    *err = path + ": cannot write: " + std::strerror(errno);
    ::close(fd);
    discard();
    return false;
  }
#else
  (void)inPlace;
  uint64_t size = 0;
  Kind kind = statPath(path, &size);
  if (kind == Kind::Directory) {
    *err = path + ": is a directory";
    return false;
  }
  // A device is written where it is: there is nothing to rename.
  temp_ = kind == Kind::Other ? path : path + ".tmp-" + std::to_string(processId()) + "-" + std::to_string(serial++);
  if (temp_ != path) slot_ = addTemporary(temp_);
  f_ = std::fopen(temp_.c_str(), "wb");
  if (!f_) {
    *err = path + ": cannot write: " + std::strerror(errno);
    dropTemporary(slot_);
    slot_ = -1;
    temp_.clear();
    return false;
  }
#endif
  std::setvbuf(f_, nullptr, _IONBF, 0);  // buffered here: what is written goes out as it is
  buf_.reserve(BUFFER_BYTES);
  return true;
}

// Writes pieces [0, n) in order (changing them); false with errno.
static bool writeAll(std::FILE* f, std::string_view* v, size_t n) {
#ifdef _WIN32
  for (size_t i = 0; i < n; ++i)
    if (std::fwrite(v[i].data(), 1, v[i].size(), f) != v[i].size()) return false;
  return true;
#else
  const int fd = fileno(f);
  size_t i = 0;
  while (i < n) {
    iovec io[GATHER_PIECES];
    size_t k = 0;
    for (; k < n - i && k < GATHER_PIECES; ++k) io[k] = {const_cast<char*>(v[i + k].data()), v[i + k].size()};
    ssize_t w = ::writev(fd, io, int(k));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = 0;
      return false;
    }
    // Past what went out: a write may take less than it was given.
    size_t left = size_t(w);
    while (i < n && left >= v[i].size()) left -= v[i++].size();
    if (left) v[i].remove_prefix(left);
  }
  return true;
#endif
}

void OutFile::put(std::string_view* pieces, size_t n) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < n; ++i) bytes += pieces[i].size();
  if (!writeAll(f_, pieces, n)) {
    failed_ = true;
    errno_ = errno;
    return;
  }
  const uint64_t step = written_ / WRITEBACK_BYTES;
  written_ += bytes;
#ifdef __linux__
  // A device or a pipe is not handed on; nor is anything when the run
  // keeps to one thread (a batch's child).
  if (written_ / WRITEBACK_BYTES == step || temp_ == target_ || workerThreads() < 2) return;
  try {
    if (!writeback_) writeback_ = std::make_unique<Writeback>(fileno(f_));
  } catch (const std::exception&) {
    return;  // no thread: the rename hands it all
  }
  writeback_->upTo(written_ & ~uint64_t(4095));  // whole pages
#else
  (void)step;
#endif
}

void OutFile::flush() {
  if (f_ && !failed_ && !pieces_.empty()) put(pieces_.data(), pieces_.size());
  pieces_.clear();
  buf_.clear();
  waiting_ = 0;
}

void OutFile::add(const char* p, size_t n) {
  if (n == 0) return;
  if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == p)
    pieces_.back() = std::string_view(pieces_.back().data(), pieces_.back().size() + n);
  else
    pieces_.emplace_back(p, n);
  waiting_ += n;
  if (waiting_ >= GATHER_BYTES || pieces_.size() >= GATHER_PIECES) flush();
}

void OutFile::write(std::string_view s) {
  if (!f_ || failed_) return;
  if (buf_.size() + s.size() > BUFFER_BYTES) flush();
  // A large piece goes out as it is, without a copy into the buffer.
  if (s.size() >= DIRECT_BYTES) {
    flush();
    put(&s, 1);
    return;
  }
  // Within the buffer's reserve: what is in it stays where it is.
  const char* at = buf_.data() + buf_.size();
  buf_.append(s);
  add(at, s.size());
}

void OutFile::writeKept(std::string_view s) {
#ifdef _WIN32
  write(s);  // copied there: one write a piece is slower than the copy
#else
  if (!f_ || failed_) return;
  add(s.data(), s.size());
#endif
}

bool OutFile::commit(std::string* err) {
  if (!f_) {
    *err = path_ + ": cannot write: the output was not opened";
    return false;
  }
  flush();
  if (!failed_ && std::fflush(f_) != 0) {
    failed_ = true;
    errno_ = errno;
  }
  if (!failed_ && std::ferror(f_)) failed_ = true;
  writeback_.reset();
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
  if (temp_ != target_) {
    const int replaced = holdReplaced(target_);
    const bool renamed = replace(temp_, target_);
    const int e = errno;
    letGoBeside(replaced);
    if (!renamed) {
      *err = path_ + ": cannot write: " + std::strerror(e);
      discard();
      return false;
    }
  }
  dropTemporary(slot_);
  slot_ = -1;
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
