// FONTARIAL, STRFACT and DELNOTES through the reference host: the host
// calls each makes, in order, the bytes they change, and UNDO taking each
// back whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support.h"

using nlohmann::json;
using Lines = std::vector<std::string>;

namespace {

// A drawing with the two fixed layers, `entities` and `selection`.
std::string Drawing(const std::vector<json>& entities, const std::vector<int>& selection = {}) {
  json layers = json::array({{{"nr", 0}, {"name", "MERGE"}}, {{"nr", 1}, {"name", "STANDARD"}}});
  json d;
  d["header"] = {{"cur_color", 3}, {"cur_layer", 1}, {"inch_per_unit", 1}};
  d["layers"] = {{"next_nr", 256}, {"entries", layers}};
  d["entities"] = entities;
  d["selection"] = selection;
  return d.dump();
}

json Ent(int id, const json& type) {
  return {{"id", id}, {"type", type}, {"color", 1}, {"layer", 1}, {"lstyle", 0}, {"fstyle", 0}, {"lwidth", 0.25}};
}

json Text(int id, int font, const json& stretch) {
  json e = Ent(id, "text");
  e["font"] = font;
  e["stretch"] = stretch;
  e["at"] = {1, 2};
  e["height"] = 2.5;
  e["text"] = "Hall";
  return e;
}

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

std::vector<uint8_t> Head(const uint8_t* ent) { return std::vector<uint8_t>(ent, ent + TXT_HDR_SIZE); }

class Texts : public ::testing::Test {
 protected:
  void Open(const std::string& drawing) {
    ASSERT_TRUE(support::LoadPlugin(host));
    ASSERT_TRUE(support::LoadDrawing(host, drawing));
    host.clearTrace();
  }
  void Run(const std::string& script) {
    std::string err;
    ASSERT_TRUE(host.runScript(script, &err)) << err;
  }
  // UNDO takes the drawing back to `before`, as saved, with the selection
  // as it stood at the undo point.
  void ExpectUndoRestores(const std::string& before, const std::vector<int>& selection) {
    Run("UNDO");
    json want = json::parse(before);
    want["selection"] = selection;
    EXPECT_EQ(json::parse(host.saveDrawing()), want);
    EXPECT_EQ(host.undoDepth(), 0u);
  }
  xphost::Host host;
};

}  // namespace

TEST_F(Texts, FontArialWithoutTextsEmptiesTheSelectionAndSetsAnUndoPoint) {
  Open(Drawing({Ent(1, "line"), Ent(2, "note"), Ent(3, "mpoly")}, {1, 3}));
  std::string before = host.saveDrawing();
  Run("FONTARIAL");
  EXPECT_EQ(host.trace(), (Lines{"ClearSel", "MarkUndo", "DLScan 0 visitor 0x2800 0 0", "CmdEnd"}));
  EXPECT_TRUE(host.selection().empty());
  EXPECT_EQ(host.undoDepth(), 1u);
  ExpectUndoRestores(before, {});
}

// Every text is selected and copied, the one in font 0 too; the copy, not
// the visited record, is erased, written and drawn.
TEST_F(Texts, FontArialCopiesEveryTextAlsoOneAlreadyInFontZero) {
  Open(Drawing({Text(1, 0, 1.5), Ent(2, "line"), Text(3, 7, 2), Ent(4, "note")}, {2}));
  std::string before = host.saveDrawing();
  std::vector<uint8_t> head1 = Head(host.entity(1)), head3 = Head(host.entity(3));
  Run("FONTARIAL");
  EXPECT_EQ(host.trace(), (Lines{"ClearSel", "MarkUndo", "DLScan 0 visitor 0x2800 0 0",
                                 "DLSelect #1", "DLClone #1 -> #1", "EUndraw #1", "EDraw #1",
                                 "DLSelect #3", "DLClone #3 -> #3", "EUndraw #3", "EDraw #3", "CmdEnd"}));
  EXPECT_EQ(host.selection(), (std::vector<int>{1, 3}));
  // Font is the only field that changed, in the copies now in the drawing.
  head3[TXT_FONT] = 0;
  EXPECT_EQ(Head(host.entity(1)), head1);
  EXPECT_EQ(Head(host.entity(3)), head3);
  json want = json::parse(before), got = json::parse(host.saveDrawing());
  want["entities"][2]["font"] = 0;
  want["selection"] = {1, 3};
  EXPECT_EQ(got, want);
  ExpectUndoRestores(before, {});
}

// The factor's prompt shows the slot: 1 after load, then the last factor
// given, also one given in a run cancelled at the selection.
TEST_F(Texts, StretchPromptShowsOneAfterLoadThenTheLastFactor) {
  Open(Drawing({Text(1, 2, 4)}));
  const std::string first = "ReqData sub=1 flags=0x0 kind=1 \"Stretch factor [1]:\"";
  const std::string select = "ReqData sub=3 flags=0x0 kind=6 \"\"";
  std::string before = host.saveDrawing();

  Run("STRFACT\nESC");
  EXPECT_EQ(host.trace(), (Lines{first, "CmdEnd"}));

  host.clearTrace();
  Run("STRFACT\n2.5\nESC");
  EXPECT_EQ(host.trace(), (Lines{first, select, "CmdEnd"}));
  EXPECT_EQ(host.undoDepth(), 0u);
  EXPECT_EQ(host.saveDrawing(), before);

  host.clearTrace();
  Run("STRFACT\nESC");
  EXPECT_EQ(host.trace(), (Lines{"ReqData sub=1 flags=0x0 kind=1 \"Stretch factor [2.5]:\"", "CmdEnd"}));
}

// One selected text against one factor: only a factor that compares less
// or greater is copied in, as its four bytes; the unselected text 2 is
// never visited.
TEST(StretchFactor, ChangesOnlyTextsThatCompareLessOrGreater) {
  struct Row {
    const char* name;
    json stretch;        // of the selected text
    const char* factor;  // typed answer
    bool changed;
  };
  const Row rows[] = {
      {"equal", 1.5, "1.5", false},
      {"less", 1.0, "2", true},
      {"greater", 3.0, "2", true},
      {"+0.0 against -0.0", 0.0, "-0", false},
      {"-0.0 against +0.0", -0.0, "0", false},
      {"NaN in the text", "nan", "2", false},
      {"NaN factor", 1.0, "nan", false},
      {"NaN on both sides", "nan", "nan", false},
      {"infinite text", "inf", "3.4028235e38", true},
      {"smallest denormal factor", 0.0, "1e-45", true},
      {"-0.0 factor onto 1", 1.0, "-0", true},
      {"one tenth", 1.0, "0.1", true},
  };
  for (const Row& row : rows) {
    xphost::Host host;
    ASSERT_TRUE(support::LoadPlugin(host)) << "row " << row.name;
    ASSERT_TRUE(support::LoadDrawing(host, Drawing({Text(1, 2, row.stretch), Text(2, 2, 7)})))
        << "row " << row.name;
    std::string before = host.saveDrawing();
    std::vector<uint8_t> head = Head(host.entity(1)), other = Head(host.entity(2));
    host.clearTrace();
    std::string err;
    ASSERT_TRUE(host.runScript(std::string("STRFACT\n") + row.factor + "\n1\n", &err)) << "row " << row.name << ": " << err;

    Lines want = {"ReqData sub=1 flags=0x0 kind=1 \"Stretch factor [1]:\"", "ReqData sub=3 flags=0x0 kind=6 \"\"",
                  "MarkUndo", "DLScan 0 visitor 0x11000 0 0"};
    if (row.changed) want.insert(want.end(), {"EUndraw #1", "DLClone #1 -> #1", "EDraw #1"});
    want.push_back("CmdEnd");
    EXPECT_EQ(host.trace(), want) << "row " << row.name;

    if (row.changed) {
      uint32_t bits = Bits(std::strtof(row.factor, nullptr));
      for (int i = 0; i < 4; i++) head[TXT_STRETCH + i] = (uint8_t)(bits >> (8 * i));
    }
    EXPECT_EQ(Head(host.entity(1)), head) << "row " << row.name << ": Stretch at offset 42, nothing else";
    EXPECT_EQ(Head(host.entity(2)), other) << "row " << row.name;

    err.clear();
    ASSERT_TRUE(host.runScript("UNDO", &err)) << "row " << row.name << ": " << err;
    json want0 = json::parse(before);
    want0["selection"] = {1};  // the selection is made before the undo point
    EXPECT_EQ(json::parse(host.saveDrawing()), want0) << "row " << row.name << ": after UNDO";
  }
}

TEST_F(Texts, StretchFactorOnSeveralTextsIsTakenBackByOneUndo) {
  Open(Drawing({Text(1, 2, 1), Ent(2, "note"), Text(3, 2, 3), Text(4, 2, 2)}, {1, 2, 3, 4}));
  std::string before = host.saveDrawing();
  Run("STRFACT\n2\nall");
  EXPECT_EQ(host.undoDepth(), 1u);
  EXPECT_FLOAT_EQ(get4f(host.entity(1) + TXT_STRETCH), 2.0f);
  EXPECT_FLOAT_EQ(get4f(host.entity(3) + TXT_STRETCH), 2.0f);
  EXPECT_FALSE(support::Has(host.trace(), "DLClone #4 -> #4")) << "text 4 already had the factor";
  EXPECT_FALSE(support::Has(host.trace(), "ClearSel"));
  ExpectUndoRestores(before, {1, 2, 3, 4});
}

// Only records whose type byte is 0x81 go, erased with no EUndraw.
TEST_F(Texts, DelNotesErasesOnlyNotes) {
  Open(Drawing({Text(1, 2, 1), Ent(2, "note"), Ent(3, "mpoly"), Ent(4, "line"), Ent(5, 129), Ent(6, 127), Ent(7, 1)},
               {1, 5}));
  std::string before = host.saveDrawing();
  Run("DELNOTES");
  EXPECT_EQ(host.trace(),
            (Lines{"ClearSel", "MarkUndo", "DLScan 0 visitor 0x0 0 0", "DLErase #2", "DLErase #5", "CmdEnd"}));
  EXPECT_EQ(host.entityIds(), (std::vector<int>{1, 3, 4, 6, 7}));
  EXPECT_TRUE(host.selection().empty());
  ExpectUndoRestores(before, {});
}

TEST_F(Texts, DelNotesWithoutNotesStillEmptiesTheSelectionAndSetsAnUndoPoint) {
  Open(Drawing({Text(1, 2, 1), Ent(2, "line")}, {2}));
  std::string before = host.saveDrawing();
  Run("DELNOTES");
  EXPECT_EQ(host.trace(), (Lines{"ClearSel", "MarkUndo", "DLScan 0 visitor 0x0 0 0", "CmdEnd"}));
  EXPECT_TRUE(host.selection().empty());
  ExpectUndoRestores(before, {});
}
