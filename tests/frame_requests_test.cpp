// Every data request record, byte by byte, as ReqData receives it while
// each command's chain runs; and what the records share.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/frame_support.h"

using namespace frametest;

namespace {

// One expected request. A command's rows must stand together with step counting up from 1, because
// the suite finds the earlier requests of a run by index alone, in the rows directly above. The
// texts in slot, desc and next are labels for addresses: they are not looked up in the plug-in,
// but rows with the same label must hold the same address.
struct Row {
  const char* cmd;
  int step;  // 1 = the handler's request
  const char* prompt;
  uint32_t sub, flags, kind;
  const char* slot;  // destination; "" for none
  const char* desc;  // prompt descriptor: rows naming the same one share it
  const char* next;  // continuation: rows naming the same one share it
  uint8_t itemType;  // type of the prompt's one item, 0 for none
  std::string name() const { return std::string(cmd) + " request " + std::to_string(step); }
};

// clang-format off
const std::vector<Row> kRows = {
  {"FS2FS",    1, "From Fill Style [dialog]: ",          21, 0,       7, "FromFill",   "FromFillDlg", "FS2FS.1",  0},
  {"FS2FS",    2, "to Fill Style [dialog]: ",            21, 0,       7, "ToFill",     "ToFillDlg",   "FillStyle", 0},
  {"FSN2FSN",  1, "From Fill Style number: ",             8, 0,       1, "FromFill",   "FromFillNr",  "FSN2FSN.1", 0},
  {"FSN2FSN",  2, "to Fill Style number: ",               8, 0,       1, "ToFill",     "ToFillNr",    "FillStyle", 0},
  {"C2LW",     1, "Color [dialog]: ",                    14, 0,       7, "LwColor",    "Color",       "C2LW.1",   0},
  {"C2LW",     2, "New line width: ",                     9, 0,       7, "NewWidth",   "NewWidth",    "C2LW.2",   0},
  {"C2LS",     1, "Color [dialog]: ",                    14, 0,       7, "MatchVal",   "Color",       "C2LS.1",   0},
  {"C2LS",     2, "New line style [dialog]: ",           16, 0,       7, "NewLStyle",  "NewLStyle",   "C2LS.2",   0},
  {"FS2L",     1, "From fill style [dialog]: ",          21, 0,       7, "FsFill",     "FsFill",      "FS2L.1",   0},
  {"FS2L",     2, "To layer [dialog]: ",                 15, 0,       7, "FsLayer",    "ToLayer",     "FS2L.2",   0},
  {"MPOLY2L",  1, "Move all MPOLYs to layer [dialog]: ", 15, 0,       7, "MpLayer",    "MpLayer",     "MPOLY2L.1", 0},
  {"LS2LW",    1, "Line style [dialog]: ",               16, 0,       7, "MatchVal",   "LStyle",      "LS2LW.1",  0},
  {"LS2LW",    2, "New line width: ",                     9, 0,       7, "NewWidth",   "NewWidth",    "LS2LW.2",  0},
  {"L2LW",     1, "Layer [dialog]: ",                    15, 0,       0, "LwLayer",    "Layer",       "L2LW.1",   0},
  {"L2LW",     2, "New line width: ",                     9, 0,       7, "NewWidth",   "NewWidth",    "L2LW.2",   0},
  {"ADDLAYER", 1, "Layer name: ",                         2, 0x80000, 0, "LayerName",  "LayerName",   "ADDLAYER.1", 0},
  {"STRFACT",  1, "Stretch factor [!01]:",                1, 0,       1, "StretchVal", "Stretch",     "STRFACT.1", 9},
  {"STRFACT",  2, "",                                     3, 0,       6, "",           "Selection",   "STRFACT.2", 0},
  {"SETUNITS", 1, "Inches per drawing unit [!01]:",       9, 0,       7, "UnitVal",    "Units",       "SETUNITS.1", 15},
  {"SETPICKA", 1, "Set pick aperture:",                   8, 0,       1, "PickAp",     "PickAp",      "SETPICKA.1", 0},
  {"GVD",      1, "Variable: ",                           2, 0x1000,  1, "VarName",    "GvdVar",      "GVD.1",    0},
  {"GVD",      2, "Decimals:",                            8, 0,       1, "Decimals",   "Decimals",    "GVD.2",    0},
  {"GVD",      3, "Vaule:",                               1, 0,       1, "GvdValue",   "Value",       "GVD.3",    0},
  {"GDATE",    1, "Variable: ",                           2, 0x1000,  1, "DateVar",    "DateVar",     "GDATE.1",  0},
  {"GCOL",     1, "Variable:",                            2, 0x1000,  1, "VarName",    "ColorVar",    "GCOL.1",   0},
  {"GCOLE",    1, "Variable:",                            2, 0x1000,  1, "VarName",    "ColorVar",    "GCOLE.1",  0},
  {"GCOLE",    2, "Entity:",                              4, 0,       6, "PickedEnt",  "Entity",      "GCOLE.2",  0},
};
// clang-format on

// An answer that a request of this sub-kind takes, to reach the next one.
std::string AnswerFor(uint32_t sub) {
  // Only requests that have a successor are answered, so sub-kinds 3 and 4, which end their
  // chains, do not get here.
  switch (sub) {
    case 1: return "2.5";
    case 2: return "v";
    default: return "3";
  }
}

// What one row's run left behind. rec stays null when the run issued another number of requests
// than the row's step, and destAtFirstSight means something only when firstSight is true.
struct Seen {
  const uint8_t* rec = nullptr;
  uint8_t destAtFirstSight[4] = {};
  bool firstSight = false;
};

// The plug-in is driven once, in SetUpTestSuite, and the tests compare what that recorded, so none
// depends on another having run before it.
class FrameRequests : public ::testing::Test {
 protected:
  // Runs every row on one fresh load: answers the requests before it and
  // cancels it, so that its own destination is not written.
  // The plug-in stays loaded while the suite reads its records.
  static void SetUpTestSuite() {
    hostp = new xphost::Host;
    xphost::Host& host = *hostp;
    std::string err;
    if (!host.load(DORNA_TEST_PLUGIN, &err)) {
      loadError = err;
      // A failed load leaves the maps empty; SetUp then fails each test on loadError before its
      // body looks up a record.
      return;
    }
    // Destinations already met in an earlier row; several rows share a slot, and only the first
    // meeting can show its load-time value.
    std::set<uint32_t> dests;
    for (size_t i = 0; i < kRows.size(); i++) {
      const Row& row = kRows[i];
      host.answers.clear();
      // The rows of the earlier steps start at i + 1 - step. For GVD request 3, at index 22, j
      // runs over 20 and 21, which queues "v" and "3" before the cancelling "ESC".
      for (size_t j = i + 1 - row.step; j < i; j++) host.answers.push_back(AnswerFor(kRows[j].sub));
      host.answers.push_back("ESC");
      // Cleared for each row, so that the requests collected below belong to this run alone.
      ClearCalls(host);
      std::string runErr;
      if (!host.runCommand(row.cmd, &runErr)) runErrors[i] = runErr;
      auto reqs = Requests(host);
      runs[i] = reqs;
      // With a wrong count the last request may not be this row's, so nothing is noted and the
      // tests fail on the null record.
      if ((int)reqs.size() != row.step) continue;
      Seen& s = seen[i];
      s.rec = reqs.back();
      uint32_t dest = Word(s.rec, 0x0D);
      // The read comes after the run, yet still sees the load-time value: this row's request was
      // cancelled, and a slot's first row in kRows comes before any run that answers a request for
      // it. FromFill, for example, is read at row 0 and first answered at row 1.
      if (dest && dests.insert(dest).second) {
        s.firstSight = true;
        std::memcpy(s.destAtFirstSight, reinterpret_cast<const void*>(dest), 4);
      }
    }
  }
  static void TearDownTestSuite() {
    delete hostp;
    hostp = nullptr;
  }
  static inline xphost::Host* hostp = nullptr;
  static inline std::string loadError;
  // These maps are keyed by index in kRows. An error is stored only for a run that failed, so
  // looking up any other row gives the empty string that the chain test expects.
  static inline std::map<size_t, std::string> runErrors;
  static inline std::map<size_t, std::vector<const uint8_t*>> runs;
  static inline std::map<size_t, Seen> seen;

  void SetUp() override { ASSERT_EQ(loadError, ""); }
};

}  // namespace

// Each chain asks its requests in order, and each run ends once.
TEST_F(FrameRequests, ChainsIssueTheirRequestsInOrder) {
  for (size_t i = 0; i < kRows.size(); i++) {
    const Row& row = kRows[i];
    EXPECT_EQ(runErrors[i], "") << "row " << row.name();
    // This must stop the test on a mismatch, since the loop below indexes the requests up to step.
    // There, request j of the run belongs to row i - step + j: for GVD request 3 at index 22, j =
    // 1 gives row 20.
    ASSERT_EQ(runs[i].size(), (size_t)row.step) << "row " << row.name() << ": requests issued";
    // The earlier requests of this run are the earlier rows' records.
    for (int j = 1; j < row.step; j++)
      EXPECT_EQ(runs[i][j - 1], seen[i - row.step + j].rec) << "row " << row.name() << ", request " << j;
  }
}

// The one-byte mark at +0x0C puts the words after it on odd offsets: destination +0x0D, prompt
// +0x11, kind +0x15, continuation +0x19. The three addresses are only tested for zero or not here;
// the tests below compare what they share and what the prompt holds.
TEST_F(FrameRequests, EveryRecordIsByteExact) {
  for (size_t i = 0; i < kRows.size(); i++) {
    const Row& row = kRows[i];
    const uint8_t* r = seen[i].rec;
    ASSERT_NE(r, nullptr) << "row " << row.name();
    EXPECT_EQ(Addr(r) % 8, 0u) << "row " << row.name() << ": on an 8-byte boundary";
    EXPECT_EQ(Word(r, 0x00), 0x31u) << "row " << row.name() << ": head";
    EXPECT_EQ(Word(r, 0x04), row.sub) << "row " << row.name() << ": sub-kind";
    EXPECT_EQ(Word(r, 0x08), row.flags) << "row " << row.name() << ": flags";
    EXPECT_EQ(r[0x0C], 2) << "row " << row.name() << ": mark";
    EXPECT_EQ(Word(r, 0x15), row.kind) << "row " << row.name() << ": kind";
    EXPECT_EQ(Word(r, 0x0D) == 0, *row.slot == 0) << "row " << row.name() << ": destination";
    EXPECT_NE(Word(r, 0x11), 0u) << "row " << row.name() << ": prompt";
    EXPECT_NE(Word(r, 0x19), 0u) << "row " << row.name() << ": continuation";
    // The tail is the 23 bytes from +0x1D to +0x33, which makes a record 0x34 bytes long as far as
    // it is checked.
    for (size_t k = 0x1D; k < 0x34; k++) EXPECT_EQ(r[k], 0) << "row " << row.name() << ": tail byte +0x" << std::hex << k;
  }
}

TEST_F(FrameRequests, PromptsAndTheirItems) {
  for (size_t i = 0; i < kRows.size(); i++) {
    const Row& row = kRows[i];
    const uint8_t* r = seen[i].rec;
    ASSERT_NE(r, nullptr) << "row " << row.name();
    // A descriptor starts with the address of the prompt text, and an item, where there is one,
    // follows directly at +4.
    auto* desc = reinterpret_cast<const uint8_t*>(Word(r, 0x11));
    EXPECT_STREQ(reinterpret_cast<const char*>(Word(desc, 0)), row.prompt) << "row " << row.name();
    if (row.itemType) {
      // The one item shows the very slot the request fills.
      const uint8_t* item = desc + 4;
      EXPECT_EQ(Word(item, 0), Word(r, 0x0D)) << "row " << row.name() << ": item value";
      EXPECT_EQ(item[4], row.itemType) << "row " << row.name() << ": item type";
      EXPECT_EQ(item[5], 0) << "row " << row.name();
      EXPECT_EQ(item[6], 5) << "row " << row.name();
      EXPECT_EQ(item[7], 0xFF) << "row " << row.name() << ": decimals";
    } else {
      // A prompt shows an item through a mark such as the "!01" in "Stretch factor [!01]:", so a
      // row without an item must not have one in its text.
      EXPECT_EQ(std::string(row.prompt).find("!0"), std::string::npos) << "row " << row.name();
    }
  }
}

// Records are all distinct; destinations, descriptors and continuations
// are shared exactly where the rows name the same one.
TEST_F(FrameRequests, WhatTheRecordsShare) {
  struct Field {
    const char* what;
    size_t offset;
    // A pointer to the Row member that holds the label, so that one loop can check all three
    // address fields.
    const char* Row::*key;
  };
  const Field fields[] = {{"destination", 0x0D, &Row::slot},
                          {"prompt descriptor", 0x11, &Row::desc},
                          {"continuation", 0x19, &Row::next}};
  for (size_t i = 0; i < kRows.size(); i++) {
    // Starting at i + 1 takes each pair of rows once and never compares a row with itself.
    for (size_t j = i + 1; j < kRows.size(); j++) {
      const uint8_t *a = seen[i].rec, *b = seen[j].rec;
      ASSERT_TRUE(a && b);
      EXPECT_NE(a, b) << kRows[i].name() << " and " << kRows[j].name() << " share a record";
      for (auto& f : fields) {
        // A row without a destination has no slot to share, so the pair is left out for this
        // field.
        if (f.offset == 0x0D && (!*kRows[i].slot || !*kRows[j].slot)) continue;
        // The std::string on the left makes this compare the text; two plain char pointers would
        // compare addresses.
        bool same = std::string(kRows[i].*f.key) == kRows[j].*f.key;
        // Checked both ways: FS2FS and FSN2FSN must share ToFill and FillStyle in their second
        // requests, but not the prompt descriptors ToFillDlg and ToFillNr.
        EXPECT_EQ(Word(a, f.offset) == Word(b, f.offset), same)
            << kRows[i].name() << " and " << kRows[j].name() << ": " << f.what << (same ? " not shared" : " shared");
      }
    }
  }
  std::set<uint32_t> descs;
  // No null record gets this far, because the assertion in the pair loop has looked at every row.
  for (auto& [i, s] : seen) descs.insert(Word(s.rec, 0x11));
  // 27 rows less 4 repeats: Color and ColorVar are each used twice and NewWidth three times.
  // Adding a row with a new descriptor changes this number.
  EXPECT_EQ(descs.size(), 23u) << "prompt descriptors";
}

// Slots hold their load-time values until a request fills them: zero, and
// 1.0 for the stretch factor.  (UnitVal is filled by its handler first.)
TEST_F(FrameRequests, SlotsStartAtTheirLoadValues) {
  for (size_t i = 0; i < kRows.size(); i++) {
    const Row& row = kRows[i];
    // Later rows that name a slot already met are skipped, since an earlier run may have filled it
    // by then.
    if (!seen[i].firstSight || std::string(row.slot) == "UnitVal") continue;
    uint8_t expected[4] = {};
    if (std::string(row.slot) == "StretchVal") {
      float one = 1.0f;
      std::memcpy(expected, &one, 4);
    }
    // Compared as raw bytes, so one check serves integer and float slots alike.
    EXPECT_EQ(std::memcmp(seen[i].destAtFirstSight, expected, 4), 0) << "row " << row.name() << ": slot " << row.slot;
  }
}
