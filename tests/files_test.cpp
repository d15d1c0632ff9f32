// Inputs read whole after checks; outputs written whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "xphost/base/files.h"
#include "xphost/base/pages.h"
#include "xphost/base/child.h"
#include "xphost/base/workers.h"

#ifdef _WIN32
#define PSAPI_VERSION 2  // QueryWorkingSetEx from kernel32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/mman.h>
#endif
#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::string scratch(const std::string& name) {
  std::string dir = ::testing::TempDir();
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  // Of this process: another build's tests may run beside these.
  return dir + "files_test_" + std::to_string(xphost::processId()) + "_" + name;
}

std::string slurp(const std::string& path) {
  std::string s, err;
  if (!xphost::readFile(path, &s, &err)) return "<" + err + ">";
  return s;
}

// Whether the folder of `path` holds a leftover temporary of it.
bool leftover(const std::string& path) {
  std::filesystem::path p(path);
  for (auto& e : std::filesystem::directory_iterator(p.parent_path()))
    if (e.path().filename().string().rfind(p.filename().string() + ".tmp-", 0) == 0) return true;
  return false;
}

TEST(Files, WriteReplacesWholeOrNotAtAll) {
  std::string path = scratch("out.txt"), err;
  ASSERT_TRUE(xphost::writeFile(path, "first\n", &err)) << err;
  EXPECT_EQ(slurp(path), "first\n");
  {
    // A write that is never committed leaves the earlier file as it was.
    xphost::OutFile f;
    ASSERT_TRUE(f.open(path, &err)) << err;
    f.write("second, half");
  }
  EXPECT_EQ(slurp(path), "first\n");
  EXPECT_FALSE(leftover(path));
  // Over the buffer's size, in pieces and at once.
  std::string big(3u << 20, 'x');
  xphost::OutFile f;
  ASSERT_TRUE(f.open(path, &err)) << err;
  f.write("head ");
  f.write(big);
  f.write(" tail");
  ASSERT_TRUE(f.commit(&err)) << err;
  EXPECT_EQ(slurp(path), "head " + big + " tail");
  EXPECT_FALSE(leftover(path));
  std::remove(path.c_str());
}

// Outputs of several megabytes, handed to the disk while they are written:
// the file holds every piece in order, and one never committed leaves the
// earlier file as it was.
TEST(Files, LargeOutputWholeOrNotAtAll) {
  struct Row {
    const char* what;
    size_t piece, total;
    bool commit;
  };
  const Row rows[] = {
      {"pieces of 4 KiB", 4096, 5u << 20, true},
      {"pieces off the page size", 4093, (5u << 20) + 17, true},
      {"pieces past the buffer", (100u << 10) + 3, 7u << 20, true},
      {"one piece", 9u << 20, 9u << 20, true},
      {"given up past several steps", 4093, 6u << 20, false},
  };
  std::string path = scratch("large.txt"), err;
  for (const Row& r : rows) {
    ASSERT_TRUE(xphost::writeFile(path, "earlier\n", &err)) << err;
    std::string want(r.total, '\0');
    for (size_t i = 0; i < want.size(); ++i) want[i] = char('a' + (i * 7 + i / 4096) % 26);
    {
      xphost::OutFile f;
      ASSERT_TRUE(f.open(path, &err)) << r.what << ": " << err;
      for (size_t at = 0; at < want.size(); at += r.piece) f.write(std::string_view(want).substr(at, r.piece));
      if (r.commit) {
        EXPECT_TRUE(f.commit(&err)) << r.what << ": " << err;
      }
    }
    std::string got = slurp(path);
    if (!r.commit) want = "earlier\n";
    size_t diff = std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first - want.begin();
    EXPECT_EQ(got.size(), want.size()) << r.what;
    EXPECT_EQ(diff, want.size()) << r.what << ": expected the bytes written, got others from byte " << diff;
    EXPECT_FALSE(leftover(path)) << r.what << ": a temporary file is left";
  }
  std::remove(path.c_str());
}

// Bytes kept where they are (writeKept) and copies (write), mixed at the
// buffer's edges and past what one call takes: the file holds them all in
// the order given.
TEST(Files, KeptAndCopiedPiecesInOrder) {
  struct Piece {
    bool kept;
    size_t size;
  };
  struct Row {
    const char* what;
    std::vector<Piece> pieces;
    int repeat;
  };
  const size_t buffer = 64u << 10;
  const Row rows[] = {
      {"stretches and small patches, as a DXF written back", {{true, 40000}, {false, 7}}, 120},
      {"kept pieces past the number one call takes", {{true, 3}}, 2500},
      {"copies filling the buffer to its edge, then kept", {{false, buffer - 5}, {false, 5}, {true, 9}}, 3},
      {"a copy one over the buffer's room", {{false, buffer - 5}, {false, 6}, {true, 9}}, 3},
      {"copies as large as the buffer between kept", {{true, 11}, {false, buffer}, {true, 1}}, 3},
      {"empty pieces", {{true, 0}, {false, 0}, {true, 5}, {false, 3}}, 4},
  };
  std::string path = scratch("pieces.txt"), err;
  for (const Row& r : rows) {
    // Every piece its own bytes, the kept ones alive until the commit.
    std::vector<std::string> bytes;
    std::string want;
    for (int k = 0; k < r.repeat; ++k)
      for (const Piece& p : r.pieces) {
        std::string b(p.size, '\0');
        for (size_t i = 0; i < b.size(); ++i) b[i] = char('A' + (bytes.size() * 3 + i) % 57);
        want += b;
        bytes.push_back(std::move(b));
      }
    xphost::OutFile f;
    ASSERT_TRUE(f.open(path, &err)) << r.what << ": " << err;
    size_t n = 0;
    for (int k = 0; k < r.repeat; ++k)
      for (const Piece& p : r.pieces) {
        std::string copy = bytes[n++];  // gone once written
        if (p.kept)
          f.writeKept(bytes[n - 1]);
        else
          f.write(copy);
      }
    ASSERT_TRUE(f.commit(&err)) << r.what << ": " << err;
    std::string got = slurp(path);
    size_t diff = std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first - want.begin();
    EXPECT_EQ(got.size(), want.size()) << r.what;
    EXPECT_EQ(diff, want.size()) << r.what << ": expected the pieces in order, got others from byte " << diff;
  }
  std::remove(path.c_str());
#ifndef _WIN32
  // A kept piece that cannot be written fails the commit.
  xphost::OutFile full;
  ASSERT_TRUE(full.open("/dev/full", &err)) << err;
  std::string big(3u << 20, 'x');
  full.writeKept(big);
  EXPECT_FALSE(full.commit(&err)) << "expected a full disk refused, got success";
  EXPECT_NE(err.find("/dev/full: cannot write: "), std::string::npos) << err;
#endif
}

TEST(Files, RefusedWithThePath) {
  std::string dir = ::testing::TempDir(), missing = scratch("missing/x.txt"), small = scratch("small.txt"), err, s;
  ASSERT_TRUE(xphost::writeFile(small, "0123456789", &err)) << err;
  struct Row {
    const char* what;
    std::function<bool(std::string*)> run;
    std::string expect;
  };
  const Row rows[] = {
      {"read a directory", [&](std::string* e) { return xphost::readFile(dir, &s, e); }, "is a directory"},
      {"read a missing file", [&](std::string* e) { return xphost::readFile(missing, &s, e); }, "cannot read"},
      {"read over the limit", [&](std::string* e) { return xphost::readFile(small, &s, e, 9); },
       "is 10 bytes, larger than the limit of 9 bytes"},
      {"write into a missing folder", [&](std::string* e) { return xphost::writeFile(missing, "x", e); },
       "cannot write"},
      {"write over a directory", [&](std::string* e) { return xphost::writeFile(dir, "x", e); }, "is a directory"},
#ifndef _WIN32
      {"write to a full disk", [&](std::string* e) { return xphost::writeFile("/dev/full", "x", e); },
       "cannot write"},
#endif
  };
  for (auto& r : rows) {
    std::string e;
    EXPECT_FALSE(r.run(&e)) << r.what << ": expected a refusal, got success";
    EXPECT_NE(e.find(r.expect), std::string::npos) << r.what << ": expected \"" << r.expect << "\", got \"" << e << "\"";
    EXPECT_NE(e.find(": "), std::string::npos) << r.what << ": the message names no path: " << e;
  }
  err.clear();
  xphost::readFile(small, &s, &err, 9);
  EXPECT_EQ(err.rfind(small + ": ", 0), 0u) << err;
  EXPECT_TRUE(xphost::readFile(small, &s, &err, 10)) << err;
  EXPECT_EQ(s, "0123456789");
  std::remove(small.c_str());
}

// Which outputs a run may write: never over an input but its own in place,
// never two to one file, by whatever name they reach it.
TEST(Files, OutputsAreCheckedAgainstInputsAndEachOther) {
  namespace fs = std::filesystem;
  std::string dir = scratch("plan"), err;
  fs::remove_all(dir);
  fs::create_directories(dir + "/sub");
  for (const char* f : {"/a.dxf", "/b.dxf", "/sub/a.dxf"}) ASSERT_TRUE(xphost::writeFile(dir + f, "0\n", &err)) << err;
  std::error_code ec;
  fs::create_symlink(dir + "/a.dxf", dir + "/link.dxf", ec);
  bool links = !ec;
  fs::create_hard_link(dir + "/b.dxf", dir + "/b2.dxf", ec);
  bool hardLinks = !ec;
  struct Out {
    std::string path;
    int from;  // the input it is made from: 0 a.dxf, 1 b.dxf, 2 sub/a.dxf; -1 none
    bool inPlace;
  };
  struct Row {
    const char* what;
    std::vector<Out> outs;
    std::string refusal;  // empty: all allowed
    bool needsLinks = false, needsHardLinks = false;
  };
  const std::vector<Row> rows = {
      {"outputs elsewhere", {{dir + "/out/a.dxf", 0, false}, {dir + "/out/sub/a.dxf", 2, false}}, ""},
      {"over its own input", {{dir + "/a.dxf", 0, false}}, "would be written over its input " + dir + "/a.dxf (--in-place allows it)"},
      {"in place", {{dir + "/a.dxf", 0, true}, {dir + "/sub/a.dxf", 2, true}}, ""},
      {"over another input", {{dir + "/sub/a.dxf", 0, false}}, "would be written over the drawing " + dir + "/sub/a.dxf"},
      {"over another input by another name", {{dir + "/sub/../b.dxf", -1, false}},
       "(" + dir + "/sub/../b.dxf) would be written over the drawing " + dir + "/b.dxf"},
      {"two outputs on one new file", {{dir + "/out/x", 0, false}, {dir + "/out/./x", 1, false}},
       "out 0 and out 1 would both be written to " + dir + "/out/x"},
      {"through a link to an input", {{dir + "/link.dxf", -1, false}}, "would be written over the drawing " + dir + "/a.dxf", true},
      {"in place over a file with hard links", {{dir + "/b.dxf", 1, true}}, "has 2 hard links", false, true},
      {"over a hard link of an input", {{dir + "/b2.dxf", -1, false}}, "would be written over the drawing " + dir + "/b.dxf", false, true},
  };
  for (const Row& r : rows) {
    if ((r.needsLinks && !links) || (r.needsHardLinks && !hardLinks)) continue;
    xphost::WritePlan plan;
    plan.input(dir + "/a.dxf", "the drawing");
    plan.input(dir + "/b.dxf", "the drawing");
    plan.input(dir + "/sub/a.dxf", "the drawing");
    std::string got;
    for (size_t i = 0; i < r.outs.size() && got.empty(); i++)
      if (!plan.output(r.outs[i].path, "out " + std::to_string(i), r.outs[i].from, r.outs[i].inPlace, &got) && got.empty())
        got = "(refused with no message)";
    if (r.refusal.empty())
      EXPECT_EQ(got, "") << r.what << ": expected to be allowed";
    else
      EXPECT_NE(got.find(r.refusal), std::string::npos) << r.what << ": expected \"" << r.refusal << "\", got \"" << got << "\"";
  }
  fs::remove_all(dir);
}

#ifndef _WIN32
// A file named by its folder's canonical path, found once for the files of
// that folder, is the file the whole path resolves to: through links to
// files and to folders, "." and "..", missing files and folders, and a
// folder named by another name.
TEST(Files, IdentityByFolderIsTheWholePathsIdentity) {
  namespace fs = std::filesystem;
  std::string dir = scratch("identity"), err;
  fs::remove_all(dir);
  fs::create_directories(dir + "/sub/deep");
  for (const char* f : {"/a.dxf", "/sub/b.dxf"}) ASSERT_TRUE(xphost::writeFile(dir + f, "0\n", &err)) << err;
  fs::create_symlink(dir + "/sub/b.dxf", dir + "/link.dxf");
  fs::create_symlink(dir + "/sub", dir + "/folder-link");
  fs::create_symlink(dir + "/nowhere", dir + "/dangling.dxf");
  const std::vector<std::string> paths = {
      dir + "/a.dxf",           dir + "/sub/b.dxf",         dir + "/sub/../a.dxf",     dir + "/./sub/b.dxf",
      dir + "/link.dxf",        dir + "/folder-link/b.dxf", dir + "/folder-link/../a.dxf", dir + "/dangling.dxf",
      dir + "/missing.dxf",     dir + "/no/such/x.dxf",     dir + "/a.dxf/x",          dir + "/sub/deep/..",
      dir + "/sub/",            dir + "//sub//b.dxf",       "a-relative-file.dxf",     "./rel/x.dxf",
  };
  std::map<std::string, std::string> folders;
  for (int round = 0; round < 2; round++)  // the second with every folder met
    for (const std::string& p : paths) {
      xphost::FileIdentity whole = xphost::fileIdentity(p), byFolder = xphost::fileIdentity(p, &folders);
      EXPECT_EQ(byFolder.path, whole.path) << p;
      EXPECT_EQ(byFolder.exists, whole.exists) << p;
      EXPECT_EQ(byFolder.inode, whole.inode) << p;
      EXPECT_EQ(byFolder.links, whole.links) << p;
      EXPECT_EQ(byFolder.readOnly, whole.readOnly) << p;
    }
  EXPECT_TRUE(folders.count(dir + "/sub")) << "a file's folder is kept";
  fs::remove_all(dir);
}

// A file written in place keeps its mode, a link keeps leading to it, a file
// with other hard links is refused; without in place a link is replaced and
// its target left alone.
TEST(Files, InPlaceKeepsTheFile) {
  namespace fs = std::filesystem;
  std::string dir = scratch("inplace"), err;
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string file = dir + "/private.dxf", target = dir + "/target.dxf", link = dir + "/link.dxf",
              hard = dir + "/hard.dxf";
  ASSERT_TRUE(xphost::writeFile(file, "old\n", &err)) << err;
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(xphost::writeFile(target, "old\n", &err)) << err;
  fs::create_symlink(target, link);
  ASSERT_TRUE(xphost::writeFile(hard, "old\n", &err)) << err;
  fs::create_hard_link(hard, dir + "/hard2.dxf");
  auto write = [&](const std::string& path, bool inPlace, std::string* e) {
    xphost::OutFile f;
    if (!f.open(path, e, inPlace)) return false;
    f.write("new\n");
    return f.commit(e);
  };
  struct stat st;
  ASSERT_TRUE(write(file, true, &err)) << err;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode of a file written in place";
  EXPECT_EQ(slurp(file), "new\n");
  ASSERT_TRUE(write(link, true, &err)) << err;
  EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
  EXPECT_EQ(slurp(target), "new\n") << "the link's target was not written";
  EXPECT_FALSE(write(hard, true, &err));
  EXPECT_NE(err.find("has 2 hard links"), std::string::npos) << err;
  EXPECT_EQ(slurp(dir + "/hard2.dxf"), "old\n");
  ASSERT_TRUE(xphost::writeFile(target, "old\n", &err)) << err;
  ASSERT_TRUE(write(link, false, &err)) << err;
  EXPECT_FALSE(fs::is_symlink(link)) << "without in place the link is replaced";
  EXPECT_EQ(slurp(target), "old\n") << "without in place the link's target was written";
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << "left: " << e.path();
  fs::remove_all(dir);
}

#ifdef __linux__
// A replaced file is let go soon after the rename that replaces it: no
// descriptor of this process is left on it, however many times it is
// written over.
TEST(Files, ReplacedFileLetGo) {
  namespace fs = std::filesystem;
  std::string path = scratch("replaced.txt"), err;
  std::string gone = fs::weakly_canonical(path).string() + " (deleted)";
  auto held = [&] {
    int n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc/self/fd", ec))
      if (fs::read_symlink(e.path(), ec).string() == gone) ++n;
    return n;
  };
  std::string big(5u << 20, 'r');  // past the size from which it is held
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(xphost::writeFile(path, big, &err)) << err;
  int left = held();
  for (int wait = 0; left > 0 && wait < 200; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = held();
  }
  EXPECT_EQ(left, 0) << "expected no descriptor on the replaced file, got " << left;
  EXPECT_EQ(slurp(path), big);
  std::remove(path.c_str());
}
#endif

// A process ended while it writes leaves no temporary file: by a signal
// (SIGTERM, SIGINT, SIGHUP), or by its own time limit.
TEST(Files, NoTemporaryOutlivesItsProcess) {
  namespace fs = std::filesystem;
  std::string dir = scratch("killed");
  struct Row {
    const char* what;
    int signal;  // raised while writing; 0: the child's time limit ends it
  } rows[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"time limit", 0}};
  for (const Row& r : rows) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string out = dir + "/out.dxf";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      xphost::removeTemporariesOnSignals();
      if (!r.signal) xphost::child::armGuards(dir + "/guard.txt", 1);
      xphost::OutFile f;
      std::string err;
      if (!f.open(out, &err)) _exit(3);
      f.write(std::string(2u << 20, 'x'));
      if (r.signal) raise(r.signal);
      sleep(5);
      _exit(4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (r.signal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.signal)
          << r.what << ": the process did not end by the signal, status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 71) << r.what << ": status " << status;
    }
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename() != "guard.txt") left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << r.what << ": left " << (left.empty() ? "" : left[0]);
  }
  // What a process killed outright left, removed by the one that knows it.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string err;
  ASSERT_TRUE(xphost::writeFile(dir + "/out.dxf.tmp-777-0", "x", &err)) << err;
  ASSERT_TRUE(xphost::writeFile(dir + "/out.dxf.tmp-7770-0", "x", &err)) << err;
  xphost::removeTemporariesOf(dir + "/out.dxf", 777);
  EXPECT_FALSE(fs::exists(dir + "/out.dxf.tmp-777-0"));
  EXPECT_TRUE(fs::exists(dir + "/out.dxf.tmp-7770-0")) << "another process's temporary was removed";
  fs::remove_all(dir);
}
#endif


// Bytes that tell their place, none of them zero: a part read into the
// wrong place, or left out, shows.
std::string numbered(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i++) s[i] = char((i * 131 + i / 251) % 255 + 1);
  return s;
}

size_t firstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return i;
}

// A large file is read in parts side by side (a small one, or one on a
// single thread, at once): the bytes come back whole and in their places,
// the last part shorter than the others too.
TEST(Files, LargeFileReadWhole) {
  const std::string path = scratch("large.bin");
  const unsigned threads = xphost::workerThreads();
  const size_t MiB = 1u << 20;
  for (size_t size : {MiB + 3, 8 * MiB, 8 * MiB + 1, 11 * MiB - 7}) {
    std::string bytes = numbered(size), err;
    ASSERT_TRUE(xphost::writeFile(path, bytes, &err)) << err;
    for (unsigned n : {1u, 4u}) {
      xphost::setWorkerThreads(n);
      std::string got;
      EXPECT_TRUE(xphost::readFile(path, &got, &err)) << size << " bytes on " << n << " threads: " << err;
      EXPECT_TRUE(got == bytes) << size << " bytes on " << n << " threads: expected the file, got " << got.size()
                                << " bytes, the first difference at " << firstDifference(got, bytes);
    }
  }
  xphost::setWorkerThreads(threads);
  std::remove(path.c_str());
}

// Whether the page at `p` is in memory.
bool resident(const char* p) {
#ifdef _WIN32
  PSAPI_WORKING_SET_EX_INFORMATION info{};
  info.VirtualAddress = (void*)p;
  return QueryWorkingSetEx(GetCurrentProcess(), &info, sizeof info) && info.VirtualAttributes.Valid;
#else
  const uintptr_t page = xphost::pageBytes();
  unsigned char in = 0;
  return mincore((void*)((uintptr_t)p & ~(page - 1)), page, &in) == 0 && (in & 1);
#endif
}

// The whole pages of a stretch of a block go back to the system, all else
// of the block kept as it was; written again, they hold what is written.
TEST(Files, PagesGivenBack) {
  const size_t page = xphost::pageBytes();
  std::string block = numbered(40 * page);
  const uintptr_t at = (uintptr_t)block.data();
  const size_t first = (size_t)(((at + page - 1) & ~(uintptr_t)(page - 1)) - at);  // the first whole page
  const struct {
    size_t from, to;      // from the first whole page
    size_t gone0, gone1;  // the pages expected gone, [gone0, gone1)
  } rows[] = {
      {3 * page + 1, 10 * page - 1, 4, 9},  // partial pages at both ends kept
      {5 * page, 9 * page, 5, 9},           // page-aligned
      {2 * page + 5, 3 * page - 5, 0, 0},   // within one page: nothing
      {7 * page, 7 * page, 0, 0},           // empty
      {page - 1, 38 * page + 1, 1, 38},
  };
  for (const auto& row : rows) {
    const std::string before = numbered(block.size());
    block = before;
    char* p = block.data() + first;
    xphost::givePagesBack(p + row.from, p + row.to);
    const std::string name = std::to_string(row.from) + ".." + std::to_string(row.to) + ": ";
    for (size_t k = 0; k < 39; k++) {
      bool gone = row.gone0 <= k && k < row.gone1;
      EXPECT_EQ(resident(p + k * page), !gone) << name << "page " << k << " expected " << (gone ? "gone" : "kept");
    }
    const size_t a = first + row.gone0 * page, b = first + row.gone1 * page;
    size_t differs = 0;
    for (size_t i = 0; i < block.size(); i++)
      if ((i < a || i >= b) && block[i] != before[i]) differs++;
    EXPECT_EQ(differs, 0u) << name << "expected every byte outside the pages given back kept";
    if (b > a) {
      // A zero, which numbered() never gives: the byte after them is none.
      std::memset(block.data() + a, 0, b - a);
      EXPECT_EQ(block.find_first_not_of('\0', a), b) << name << "expected the pages written again to hold it";
    }
  }
}

// A block asked to come in large pages reads back what was written, keeps
// it when it grows, and gives back whole pages as any block does: those
// given back read as nothing else was there (zeros on Linux) and take
// what is written again, the rest of the block, partial large pages
// around them too, is kept.
TEST(Files, LargePagesAdvised) {
  const size_t page = xphost::pageBytes(), large = size_t(2) << 20;
  const struct {
    const char* name;
    size_t from, to;  // bytes from the first 2 MiB boundary in the block
  } rows[] = {
      {"a whole large page", large, 2 * large},
      {"part of one", large + 3 * page, large + 9 * page + 7},
      {"across two", large / 2 + 1, large + large / 2},
      {"within one small page", large + 5, large + page - 5},
  };
  for (const auto& row : rows) {
    std::vector<uint32_t> v;
    v.reserve(6 * large / 4);
    xphost::adviseLargePages(v.data(), v.data() + v.capacity());
    for (uint32_t i = 0; i < v.capacity(); i++) v.push_back(i * 2654435761u + 1);  // never 0
    char* base = reinterpret_cast<char*>(v.data());
    char* p = reinterpret_cast<char*>(((uintptr_t)base + large - 1) & ~(uintptr_t)(large - 1));
    xphost::givePagesBack(p + row.from, p + row.to);
    const size_t a = (size_t)(p - base) + (row.from + page - 1) / page * page, b = (size_t)(p - base) + row.to / page * page;
    size_t wrong = 0;
    for (size_t i = 0; i < v.size(); i++) {
      const size_t at = i * sizeof(uint32_t);
      const uint32_t want = at >= a && at < b ? 0 : uint32_t(i * 2654435761u + 1);
#ifdef _WIN32
      if (at >= a && at < b) continue;  // not to be counted on there
#endif
      if (v[i] != want) wrong++;
    }
    EXPECT_EQ(wrong, 0u) << row.name << ": expected the pages in [" << a << ", " << b
                         << ") to read as given back and every other word kept";
    for (size_t i = a / 4; i < b / 4; i++) v[i] = uint32_t(i * 2654435761u + 1);
    v.resize(2 * v.size(), 7);  // grows: moved to a block of its own
    wrong = 0;
    for (size_t i = 0; i < v.size(); i++)
      if (v[i] != (i < v.size() / 2 ? uint32_t(i * 2654435761u + 1) : 7u)) wrong++;
    EXPECT_EQ(wrong, 0u) << row.name << ": expected the words written again and those kept to move with the block";
  }
}

}  // namespace

#ifndef _WIN32
#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "xphost/formats/drawing_file.h"

namespace {

// A drawing file that another program cuts to half its size while it is
// read: the run is never ended by a signal.  The file is read whole before
// the cut, refused as changed, or (cut before it was read) refused as the
// shorter file it became, always with its name.
TEST(Files, DrawingCutWhileRead) {
  std::string json = "{\"header\": {\"cur_color\": 256, \"cur_layer\": 0, \"inch_per_unit\": 1},\n"
                     " \"layers\": {\"next_nr\": 256, \"entries\": [{\"nr\": 0, \"name\": \"MERGE\"}]},\n"
                     " \"entities\": [\n";
  std::string dxf = "0\nSECTION\n2\nENTITIES\n";
  for (int i = 1; i <= 200000; i++) {
    json += std::string(i > 1 ? "," : "") + "{\"id\":" + std::to_string(i) +
            ",\"type\":\"line\",\"color\":1,\"layer\":0,\"lstyle\":0,\"fstyle\":0,\"lwidth\":0.25,"
            "\"points\":[[0,0],[1,1]]}\n";
    dxf += "0\nLINE\n5\n" + std::to_string(i + 100) + "\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n";
  }
  json += "]}\n";
  dxf += "0\nENDSEC\n0\nEOF\n";
  const struct {
    const char* name;
    const std::string& bytes;
  } rows[] = {{"cut.json", json}, {"cut.dxf", dxf}};
  for (const auto& row : rows) {
    const std::string path = scratch(row.name);
    int whole = 0, changed = 0, shorter = 0;
    for (int delay = 0; delay < 24; delay++) {
      std::string err;
      ASSERT_TRUE(xphost::writeFile(path, row.bytes, &err)) << err;
      std::thread cut([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(delay * 500));
        ASSERT_EQ(truncate(path.c_str(), (off_t)row.bytes.size() / 2), 0);
      });
      xphost::Drawing d;
      xphost::DrawingFile file;
      bool ok = xphost::loadDrawingFile(path, d, &file, &err);
      cut.join();
      if (ok) {
        EXPECT_EQ(d.entityIds().size(), 200000u) << row.name << " after " << delay * 500 << " us";
        whole++;
      } else if (err == path + ": the file changed while it was read") {
        changed++;
      } else {
        EXPECT_EQ(err.rfind(path + ":", 0), 0u) << row.name << ": expected a refusal naming the file, got " << err;
        shorter++;
      }
    }
    std::printf("%s: read whole %d, changed %d, refused as shorter %d\n", row.name, whole, changed, shorter);
    std::remove(path.c_str());
  }
}

// A large file that another program appends to while it is read: refused
// as changed, or read whole as it was at one moment, a beginning of what
// it ends as, never less than it was.
TEST(Files, LargeFileGrownWhileRead) {
  const std::string path = scratch("grown.bin");
  const std::string start = numbered(9u << 20), piece = numbered(64u << 10);
  std::string err, final = start;
  ASSERT_TRUE(xphost::writeFile(path, start, &err)) << err;
  const unsigned threads = xphost::workerThreads();
  xphost::setWorkerThreads(4);
  std::atomic<bool> done{false};
  std::thread grow([&] {
    for (int i = 0; i < 200; i++) {
      std::FILE* f = std::fopen(path.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), f), piece.size());
      std::fclose(f);
      // Now and then a pause long enough for a whole read.
      std::this_thread::sleep_for(std::chrono::microseconds(i % 20 == 19 ? 20000 : 300));
    }
    done = true;
  });
  std::vector<std::string> reads;
  int changed = 0;
  while (!done) {
    std::string got;
    if (xphost::readFile(path, &got, &err)) {
      reads.push_back(std::move(got));
    } else {
      EXPECT_EQ(err, path + ": the file changed while it was read");
      changed++;
    }
  }
  grow.join();
  for (int i = 0; i < 200; i++) final += piece;
  for (const std::string& got : reads) {
    EXPECT_GE(got.size(), start.size());
    EXPECT_TRUE(got.size() <= final.size() && final.compare(0, got.size(), got) == 0)
        << "expected a beginning of the grown file, got " << got.size() << " bytes differing at "
        << firstDifference(got, final);
  }
  // Appended to all along, it was seen to change; grown, it reads whole.
  EXPECT_GT(changed, 0);
  std::string got;
  EXPECT_TRUE(xphost::readFile(path, &got, &err)) << err;
  EXPECT_TRUE(got == final) << "expected the grown file, got " << got.size() << " bytes differing at "
                            << firstDifference(got, final);
  xphost::setWorkerThreads(threads);
  std::printf("read whole %zu, changed %d\n", reads.size(), changed);
  std::remove(path.c_str());
}

}  // namespace
#endif
