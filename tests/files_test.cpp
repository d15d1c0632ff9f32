// Inputs read whole after checks; outputs written whole or not at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "xphost/files.h"

namespace {

std::string scratch(const std::string& name) {
  std::string dir = ::testing::TempDir();
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + "files_test_" + name;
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

}  // namespace
