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

#ifndef _WIN32
#include <chrono>
#include <thread>

#include <unistd.h>

#include "xphost/drawing_file.h"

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

}  // namespace
#endif
