// The parts of a batch run that need no child process: the drawings a
// pattern names, what a session's transcript lines count as, and the
// summary a child hands back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xphost/tools/batch.h"
#include "xphost/base/proc.h"

namespace {

TEST(Batch, PatternMatchesNames) {
  struct Row {
    const char* pattern;
    const char* name;
    bool match;
  } rows[] = {
      {"*.dxf", "plan.dxf", true},       {"*.dxf", "plan.dxf.bak", false}, {"*.dxf", ".dxf", true},
      {"plan?.json", "plan1.json", true}, {"plan?.json", "plan.json", false}, {"p*n*.json", "plan-new.json", true},
      {"[ab]*.dxf", "b1.dxf", true},      {"[ab]*.dxf", "c1.dxf", false},    {"[!ab]*.dxf", "c1.dxf", true},
      {"[0-9].dxf", "7.dxf", true},       {"[0-9].dxf", "x.dxf", false},     {"*", "", true},
      {"a*b*c", "abxbxc", true},          {"a*b*c", "abxbx", false},         {"[x", "[x", true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(xphost::globMatch(r.pattern, r.name), r.match) << r.pattern << " on " << r.name;
}

// What a session did to each entity is counted from the drawing given to
// the drawing left, a line each, as the picture of changes shows it.
TEST(Batch, EventsAreCounted) {
  using K = xphost::Event::Kind;
  auto ev = [](K kind, int32_t id, std::string text, std::vector<xphost::FieldChange> fields = {}) {
    xphost::Event e = xphost::Event::line(kind, std::move(text));
    e.id = id;
    e.fields = std::move(fields);
    return e;
  };
  xphost::SummaryCounter c;
  for (const xphost::Event& e :
       {ev(K::Typed, 0, "> C2LW"), ev(K::Typed, 0, "Color [dialog]: 1"),
        ev(K::Changed, 1, "", {{"lwidth", "0.35", "0.5"}}), ev(K::Changed, 12, "", {{"lwidth", "0", "0.5"}, {"host bytes", "", ""}}),
        ev(K::Changed, 1, "", {{"layer", "256", "257"}, {"lwidth", "0.5", "0.7"}}), ev(K::Erased, 14, "line"),
        ev(K::Added, 20, "line"), ev(K::Changed, 20, "", {{"color", "1", "2"}}),
        ev(K::Changed, 30, "", {{"color", "1", "2"}}), ev(K::Erased, 30, "arc"),
        ev(K::Added, 40, "text"), ev(K::Erased, 40, "text"),
        ev(K::Erased, 50, "circle"), ev(K::Added, 50, "circle"),
        ev(K::LayerAdded, 262, "262 \"FURNITURE\""),
        ev(K::Altered, 0, "layers next_nr 262 -> 263"), ev(K::Warning, 0, "no such layer"),
        ev(K::Said, 0, "#1 line color 1"), ev(K::Written, 0, "out.dxf")})
    c.add(e);
  const xphost::SessionSummary& s = c.summary;
  EXPECT_EQ(s.changed, 3) << "#1 (changed twice), #12, #50 (erased and brought back)";
  EXPECT_EQ(s.erased, 2) << "#14, #30 (changed, then erased)";
  EXPECT_EQ(s.added, 1) << "#20 (added, then changed); #40 added and erased is in none";
  EXPECT_EQ(s.layersAdded, 1);
  EXPECT_EQ(s.warnings, std::vector<std::string>{"error box: no such layer"});
  EXPECT_TRUE(s.written);
  const std::vector<std::string> lines = {
      "changed #1: lwidth 0.35 -> 0.7, layer 256 -> 257", "changed #12: lwidth 0 -> 0.5, host bytes",
      "erased #14 (line)", "added #20 (line)", "erased #30 (arc)", "changed #50: erased and brought back",
      "layer added: 262 \"FURNITURE\"", "layers next_nr 262 -> 263"};
  EXPECT_EQ(s.changes, lines);
  EXPECT_EQ(s.changeIds, (std::vector<int32_t>{1, 12, 14, 20, 30, 50, -1, -1}));
  EXPECT_EQ(s.changeLines, (long)lines.size());
  // The page counts what its lines list.
  xphost::ReportDrawing r = xphost::reportDrawing("x.dxf", s);
  EXPECT_EQ(r.counts.changed + r.counts.added + r.counts.erased + r.counts.layersAdded + r.counts.other,
            (long)r.changes.size());
}

// Past the lines kept, entities are still counted, and the kept lines of
// entities that change again, are erased or are brought back stay right.
TEST(Batch, EventsPastTheLinesKeptAreCounted) {
  using K = xphost::Event::Kind;
  const int32_t kept = int32_t(xphost::SessionSummary::MAX_CHANGE_LINES);
  auto changed = [](int32_t id, const char* before, const char* after) {
    xphost::Event e;
    e.kind = K::Changed;
    e.id = id;
    e.fields = {{"lwidth", before, after}};
    return e;
  };
  auto typed = [](K kind, int32_t id, const char* type) {
    xphost::Event e = xphost::Event::line(kind, type);
    e.id = id;
    return e;
  };
  xphost::SummaryCounter c;
  for (int32_t id = 1; id <= kept + 10; id++) c.add(changed(id, "0", "0.5"));
  c.add(changed(1, "0.5", "0.7"));           // kept: its line follows
  c.add(changed(kept + 1, "0.5", "0.7"));    // past the lines kept
  c.add(typed(K::Erased, 2, "line"));        // kept: its line says so
  c.add(typed(K::Erased, kept + 2, "line"));
  c.add(typed(K::Added, kept + 20, "arc"));  // added past the lines kept, then erased
  c.add(typed(K::Erased, kept + 20, "arc"));
  c.add(typed(K::Added, kept + 2, "line"));  // brought back
  const xphost::SessionSummary& s = c.summary;
  EXPECT_EQ(s.changed, kept + 9) << "every entity but #2";
  EXPECT_EQ(s.erased, 1);
  EXPECT_EQ(s.added, 0);
  EXPECT_EQ(s.changeLines, kept + 10);
  ASSERT_EQ(s.changes.size(), size_t(kept));
  ASSERT_EQ(s.changeIds.size(), size_t(kept));
  struct Row {
    size_t line;
    int32_t id;
    const char* text;
  } rows[] = {
      {0, 1, "changed #1: lwidth 0 -> 0.7"},
      {1, 2, "erased #2 (line)"},
      {2, 3, "changed #3: lwidth 0 -> 0.5"},
      {size_t(kept - 1), kept, "changed #2000: lwidth 0 -> 0.5"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(s.changeIds[r.line], r.id) << "line " << r.line;
    EXPECT_EQ(s.changes[r.line], r.text) << "line " << r.line;
  }
}

TEST(Batch, SummaryRoundTrips) {
  xphost::SessionSummary s;
  s.ok = true;
  s.written = true;
  s.changed = 3;
  s.erased = 1;
  s.layersAdded = 2;
  s.changeLines = 4;
  s.error = "a\\b\nc\rd";
  s.warnings = {"warning: one", "warning: two\\n"};
  s.changes = {"changed #1: text \"x\ny\"", ""};
  s.changeIds = {1, -1};
  s.ending = "crashed";
  xphost::SessionSummary back;
  ASSERT_TRUE(xphost::parseSummary(xphost::formatSummary(s), &back));
  EXPECT_EQ(back.ok, true);
  EXPECT_EQ(back.written, true);
  EXPECT_EQ(back.changed, 3);
  EXPECT_EQ(back.erased, 1);
  EXPECT_EQ(back.layersAdded, 2);
  EXPECT_EQ(back.changeLines, 4);
  EXPECT_EQ(back.error, s.error);
  EXPECT_EQ(back.warnings, s.warnings);
  EXPECT_EQ(back.changes, s.changes);
  EXPECT_EQ(back.changeIds, s.changeIds);
  EXPECT_EQ(back.ending, s.ending);
  // As the child writes it to its file.
  std::string file = ::testing::TempDir() + "batch.summary", err;
  ASSERT_TRUE(xphost::writeSummary(file, s, &err)) << err;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), xphost::formatSummary(s));
  std::remove(file.c_str());
  std::string nowhere = ::testing::TempDir() + "no-such-folder/batch.summary";
  EXPECT_FALSE(xphost::writeSummary(nowhere, s, &err));
  EXPECT_EQ(err.rfind(nowhere + ": cannot write: ", 0), 0u) << err;
  // A child that died half-way through its summary, or wrote a crash line.
  std::string whole = xphost::formatSummary(s);
  for (const std::string& bad : {whole.substr(0, whole.size() - 4), std::string("CRASHED signal 11\n"),
                                 std::string(), std::string("xphost-summary 2\nnosuch 1\nend\n"), std::string("xphost-summary 1\nend\n")})
    EXPECT_FALSE(xphost::parseSummary(bad, &back)) << bad;
}

// The list a child runs: every field back as it was, empty ones and those
// with the escaped characters too; a list cut short or of another count of
// lines is no list.
// Which drawings each child of a batch takes: the drawings' sizes in the
// order taken, and the children's shares as counts of drawings.
TEST(Batch, ChildrenTakeShares) {
  const uintmax_t MB = 1 << 20;
  auto same = [](size_t n, uintmax_t size) { return std::vector<uintmax_t>(n, size); };
  std::vector<uintmax_t> mixed = {8 * MB, 4 * MB, 2 * MB, 1 * MB, 1 * MB, 1 * MB, 1 * MB, 1 * MB};
  struct Row {
    const char* what;
    std::vector<uintmax_t> sizes;
    unsigned jobs;
    std::vector<size_t> shares;
    bool fed = false;  // children given share after share
  } rows[] = {
      {"one size, one child a thread", same(120, MB / 2), 15, std::vector<size_t>(15, 8)},
      {"one size, 13.3 a thread: 13 each, the rest one by one", same(200, MB / 2), 15,
       [] {
         std::vector<size_t> v(15, 13);
         v.insert(v.end(), 5, 1);
         return v;
       }()},
      {"one at a time: 16 a child", same(40, MB / 2), 1, {16, 16, 8}},
      {"fewer drawings than threads", same(3, MB), 8, {1, 1, 1}},
      {"by bytes: the largest alone, the small ones together, the rest one by one", mixed, 2, {1, 4, 1, 1, 1}},
      {"at most 32 MB a child, a larger drawing alone", {40 * MB, 20 * MB, 10 * MB, 10 * MB}, 1, {1, 2, 1}},
      {"no drawings", {}, 4, {}},
      {"fed: what is left over 2N, down to single drawings", same(40, MB / 2), 2,
       {10, 7, 5, 4, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1}, true},
      {"fed: by bytes, no share of the largest first", mixed, 2, std::vector<size_t>(8, 1), true},
      {"fed: at most 16 a share", same(200, 1024), 1,
       {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 12, 6, 3, 1, 1, 1}, true},
      {"fed: no drawings", {}, 4, {}, true},
  };
  for (const Row& r : rows) {
    xphost::ChildShares shares(r.sizes, r.jobs, r.fed);
    std::vector<size_t> got;
    size_t next = 0;
    for (std::vector<size_t> c = shares.next(); !c.empty(); c = shares.next()) {
      for (size_t k : c) EXPECT_EQ(k, next++) << r.what << ": drawings out of their order";
      got.push_back(c.size());
    }
    EXPECT_EQ(next, r.sizes.size()) << r.what << ": not every drawing taken";
    EXPECT_EQ(got, r.shares) << r.what;
  }
}

TEST(Batch, ChildListRoundTrips) {
  std::vector<xphost::ChildDrawing> list = {
      {"plans/a b.json", "out/a b.json", "", "/tmp/x/0.summary", "tr/a b.json.txt"},
      {"odd\\name\nwith lines\r.dxf", "", "pics", "/tmp/x/1.summary", ""}};
  std::vector<xphost::ChildDrawing> back;
  std::string text = xphost::formatChildList(list);
  ASSERT_TRUE(xphost::parseChildList(text, &back)) << text;
  ASSERT_EQ(back.size(), list.size());
  for (size_t i = 0; i < list.size(); i++) {
    const xphost::ChildDrawing &w = list[i], &g = back[i];
    EXPECT_EQ(std::vector<std::string>({g.in, g.out, g.picture, g.summary, g.transcript}),
              std::vector<std::string>({w.in, w.out, w.picture, w.summary, w.transcript}))
        << "drawing " << i;
  }
  for (const std::string& bad : {text.substr(0, text.size() - 1), text.substr(0, text.rfind('\n', text.size() - 2) + 1),
                                 std::string("xphost-list 1\n"), std::string("xphost-list 2\na\nb\nc\nd\ne\n"),
                                 std::string()})
    EXPECT_FALSE(xphost::parseChildList(bad, &back)) << bad;
}

TEST(Batch, WindowsCommandLinesQuote) {
  struct Row {
    std::vector<std::string> args;
    const char* line;
  } rows[] = {
      {{"a", "b"}, "a b"},
      {{"a b", ""}, "\"a b\" \"\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\dir\\", "x"}, "C:\\dir\\ x"},
      {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
      {{"a\\\"b c"}, "\"a\\\\\\\"b c\""},
  };
  for (const Row& r : rows) EXPECT_EQ(xphost::proc::windowsCommandLine(r.args), r.line);
}

#ifndef _WIN32
// How a child ends, as the batch sees it: its exit code, the signal that
// killed it, or killed when it runs too long; its output and error go to
// the file.
TEST(Batch, ChildrenEndAsTheyDo) {
  using R = xphost::proc::Result;
  struct Row {
    const char* shell;
    int seconds;
    R::Kind kind;
    unsigned long code;
    const char* output;
  } rows[] = {
      {"echo out; echo err >&2", 0, R::Exited, 0, "out\nerr\n"},
      {"exit 3", 5, R::Exited, 3, ""},
      {"kill -SEGV $$", 5, R::Crashed, 11, ""},
      {"echo started; exec sleep 30", 1, R::TimedOut, 0, "started\n"},
  };
  std::string file = ::testing::TempDir() + "batch-child.txt";
  for (const Row& r : rows) {
    auto t0 = std::chrono::steady_clock::now();
    xphost::proc::Child how;
    how.outputFile = file;
    how.seconds = r.seconds;
    R got = xphost::proc::run("/bin/sh", {"-c", r.shell}, how);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(got.kind, r.kind) << r.shell << ": " << got.error;
    EXPECT_EQ(got.code, r.code) << r.shell;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), r.output) << r.shell;
    if (r.kind == R::TimedOut) {
      EXPECT_LT(s, 3.0) << r.shell << ": killed after " << s << " s";
    }
  }
  std::remove(file.c_str());
  R none = xphost::proc::run("/nonexistent/program", {}, {});
  EXPECT_EQ(none.kind, R::NotStarted);
  EXPECT_NE(none.error.find("/nonexistent/program: cannot start"), std::string::npos) << none.error;
}

// A child given its work piece by piece: it asks on descriptor 3, reads
// what it is given and ends when told there is no more; one that crashes,
// hangs or never asks is seen to.
TEST(Batch, FedChildrenAskAndEnd) {
  using R = xphost::proc::Result;
  using W = xphost::proc::FedChild::Wait;
  struct Row {
    const char* shell;
    std::vector<std::string> pieces;
    int seconds;
    std::vector<W> waits;  // what each wait saw, a piece given after each ask
    R::Kind kind;
    unsigned long code;
  } rows[] = {
      {"n=0; while printf '?' >&3 && read -r x <&3; do n=$((n + x)); done; exit $n", {"1\n", "2\n"}, 5,
       {W::Asked, W::Asked, W::Asked}, R::Exited, 3},
      {"printf '?' >&3; read -r x <&3; kill -SEGV $$", {"1\n"}, 5, {W::Asked, W::Ended}, R::Crashed, 11},
      {"printf '?' >&3; read -r x <&3; exec sleep 30", {"1\n"}, 1, {W::Asked, W::Late}, R::TimedOut, 0},
      {"exit 4", {}, 5, {W::Ended}, R::Exited, 4},
  };
  for (const Row& r : rows) {
    auto t0 = std::chrono::steady_clock::now();
    xphost::proc::FedChild child;
    std::string err;
    ASSERT_TRUE(child.start("/bin/sh", {"-c", r.shell}, &err)) << err;
    std::vector<W> waits;
    size_t given = 0;
    for (;;) {
      waits.push_back(child.next(r.seconds));
      if (waits.back() != W::Asked || given == r.pieces.size()) break;
      EXPECT_TRUE(child.give(r.pieces[given++])) << r.shell;
    }
    R got = child.end(waits.back() == W::Late);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(waits, r.waits) << r.shell;
    EXPECT_TRUE(got.kind == r.kind && got.code == r.code)
        << r.shell << ": expected kind " << r.kind << " code " << r.code << ", got kind " << got.kind << " code "
        << got.code << " " << got.error;
    EXPECT_LT(s, 3.0) << r.shell << ": took " << s << " s";
  }
  xphost::proc::FedChild none;
  std::string err;
  EXPECT_FALSE(none.start("/nonexistent/program", {}, &err));
  EXPECT_NE(err.find("/nonexistent/program: cannot start"), std::string::npos) << err;
}

// Children started from several threads at once, as a batch's threads
// start them: each ends as it does and none waits for another's start (a
// child taken for stuck at its start would be killed after 5 s and show
// up as the wrong result or the time).
TEST(Batch, ChildrenStartSideBySide) {
  using R = xphost::proc::Result;
  constexpr int kThreads = 8, kEach = 6;
  std::vector<std::vector<R>> got(kThreads);
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([t, &got] {
      for (int k = 0; k < kEach; k++)
        got[t].push_back(xphost::proc::run("/bin/sh", {"-c", "exit " + std::to_string(t * kEach + k)}, {}));
    });
  for (std::thread& th : threads) th.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (int t = 0; t < kThreads; t++)
    for (int k = 0; k < kEach; k++) {
      const R& r = got[t][k];
      EXPECT_TRUE(r.kind == R::Exited && r.code == (unsigned long)(t * kEach + k))
          << "thread " << t << ", child " << k << ": expected exit code " << t * kEach + k << ", got kind "
          << r.kind << " code " << r.code << " " << r.error;
    }
  EXPECT_LT(s, 2.0) << kThreads * kEach << " children took " << s << " s";
}

// A child killed for its time limit or by a crash had no time to remove its
// temporary files: the parent removes them, and only them.
TEST(Batch, KilledChildLeavesNoTemporaries) {
  namespace fs = std::filesystem;
  std::string dir = ::testing::TempDir() + "killed-child";
  struct Row {
    const char* end;  // how the child ends once its temporary is written
    int seconds;
    bool left;  // whether its temporary is there afterwards
  } rows[] = {{"exec sleep 30", 1, false}, {"kill -SEGV $$", 5, false}, {"exit 0", 5, true}};
  for (const Row& r : rows) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string out = dir + "/out.dxf", other = out + ".tmp-1-0";
    std::ofstream(other) << "x";
    xphost::proc::Child how;
    how.seconds = r.seconds;
    how.outputs = {out, ""};
    std::string shell = "echo x > " + out + ".tmp-$$-0; " + r.end;
    xphost::proc::Result got = xphost::proc::run("/bin/sh", {"-c", shell}, how);
    EXPECT_EQ(fs::exists(out + ".tmp-" + std::to_string(got.pid) + "-0"), r.left)
        << r.end << ": expected the temporary " << (r.left ? "kept" : "removed");
    EXPECT_TRUE(fs::exists(other)) << r.end << ": another process's temporary was removed";
  }
  fs::remove_all(dir);
}
#endif

}  // namespace
