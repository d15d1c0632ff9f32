// The attribute replacement commands, run through the host: which entities
// change, and which host calls each run makes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/xprecords.h"
#include "xphost/runtime/host.h"

namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// A small drawing: every entity differs from the others in the fields the
// commands test, with negative and extreme 16-bit values among them.
const char* const kDrawing = R"({
  "header": {"cur_color": 1, "cur_layer": 256, "inch_per_unit": 1.0},
  "layers": {"next_nr": 260, "entries": [
    {"nr": 0, "name": "MERGE"}, {"nr": 1, "name": "STANDARD"},
    {"nr": 256, "name": "WALLS"}, {"nr": 257, "name": "DOORS"},
    {"nr": 258, "name": "HATCH"}, {"nr": 259, "name": "EMPTY"}]},
  "entities": [
    {"id": 1, "type": "line",   "color": 1,   "layer": 256, "lstyle": 1,     "fstyle": 0,      "lwidth": 0.25},
    {"id": 2, "type": "mpoly",  "color": 200, "layer": 257, "lstyle": 2,     "fstyle": 3,      "lwidth": 0.5},
    {"id": 3, "type": "text",   "color": 1,   "layer": 257, "lstyle": 1,     "fstyle": 3,      "lwidth": 0.25,
     "font": 2, "stretch": 1.0},
    {"id": 4, "type": "mpoly",  "color": 5,   "layer": 256, "lstyle": -1,    "fstyle": -2,     "lwidth": 0.375},
    {"id": 5, "type": "note",   "color": 200, "layer": 1,   "lstyle": 2,     "fstyle": 0,      "lwidth": 0.5},
    {"id": 6, "type": "circle", "color": 5,   "layer": 256, "lstyle": 3,     "fstyle": -2,     "lwidth": 0.25},
    {"id": 7, "type": "arc",    "color": 0,   "layer": 258, "lstyle": 32767, "fstyle": -32768, "lwidth": 0}],
  "selection": [2, 5]
})";

// Trace lines.
std::string Req(int sub, int kind, const std::string& prompt) {
  return "ReqData sub=" + std::to_string(sub) + " flags=0x0 kind=" + std::to_string(kind) + " \"" + prompt +
         "\"";
}
const std::string kScan = "DLScan 0 visitor 0x2000 0 0";
const std::string kEnd = "CmdEnd";

// Every request of the eight commands, as the trace shows it.
const std::string kFromFillDlg = Req(21, 7, "From Fill Style [dialog]: ");
const std::string kToFillDlg = Req(21, 7, "to Fill Style [dialog]: ");
const std::string kFromFillNr = Req(8, 1, "From Fill Style number: ");
const std::string kToFillNr = Req(8, 1, "to Fill Style number: ");
const std::string kColor = Req(14, 7, "Color [dialog]: ");
const std::string kNewWidth = Req(9, 7, "New line width: ");
const std::string kNewLStyle = Req(16, 7, "New line style [dialog]: ");
const std::string kFsFill = Req(21, 7, "From fill style [dialog]: ");
const std::string kToLayer = Req(15, 7, "To layer [dialog]: ");
const std::string kMpolyLayer = Req(15, 7, "Move all MPOLYs to layer [dialog]: ");
const std::string kLStyle = Req(16, 7, "Line style [dialog]: ");
const std::string kLayer = Req(15, 0, "Layer [dialog]: ");

// Pattern A on one entity: erase its image, (write,) draw it again.
Lines Redraw(int id) { return {"EUndraw #" + std::to_string(id), "EDraw #" + std::to_string(id)}; }

Lines Seq(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string Join(const Lines& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + l + "\n";
  return s;
}

// One field of one entity, as the saved drawing shows it after the run.
struct Change {
  int id;
  const char* field;
  json value;
};

// A fresh host with the plug-in and the drawing loaded, for each way of
// calling continuations.
class Attributes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    xphost::Options options;
    options.continueLater = GetParam();
    host_ = std::make_unique<xphost::Host>(options);
    std::string err;
    ASSERT_TRUE(host_->load(DORNA_TEST_PLUGIN, &err)) << err;
    ASSERT_TRUE(host_->loadDrawing(kDrawing, &err)) << err;
    before_ = json::parse(host_->saveDrawing());
    host_->clearTrace();
  }
  void TearDown() override {
    if (host_) host_->unload();
  }

  // Runs a script and returns the trace it made.
  Lines Run(const std::string& script, const std::string& row) {
    host_->clearTrace();
    host_->calls.clear();
    std::string err;
    EXPECT_TRUE(host_->runScript(script, &err)) << "row " << row << ": " << err;
    return host_->trace();
  }

  // The drawing as it was loaded, with the given fields changed.
  json Expected(const std::vector<Change>& changes) const {
    json want = before_;
    for (const Change& c : changes) {
      bool found = false;
      for (json& e : want["entities"])
        if (e["id"] == c.id) {
          e[c.field] = c.value;
          found = true;
        }
      EXPECT_TRUE(found) << "no entity " << c.id << " in the fixture";
    }
    return want;
  }

  void ExpectDrawing(const json& want, const std::string& row) const {
    json got = json::parse(host_->saveDrawing());
    EXPECT_EQ(got, want) << "row " << row << ": difference from what was expected: "
                         << json::diff(want, got).dump();
  }

  uint8_t* Ent(int id) const { return host_->entity(id); }

  // The 4 bytes now in the destination of the n-th request (from 0) that
  // the last Run made: how a test sees a value slot, since the plug-in
  // exports none.
  uint32_t Destination(size_t n, const std::string& row) const {
    size_t seen = 0;
    for (const xphost::Call& c : host_->calls) {
      if (c.name != "ReqData" || seen++ != n) continue;
      const uint8_t* req = reinterpret_cast<const uint8_t*>((uintptr_t)c.args.at(0));
      const uint8_t* dest = reinterpret_cast<const uint8_t*>((uintptr_t)get4(req + 0x0D));
      EXPECT_NE(dest, nullptr) << "row " << row << ": request " << n + 1 << " has no destination";
      return dest ? get4(dest) : 0;
    }
    ADD_FAILURE() << "row " << row << ": no request " << n + 1 << " was made";
    return 0;
  }

  std::unique_ptr<xphost::Host> host_;
  json before_;
};

// Each command on the fixture: the fields it changes and every host call it
// makes.  No MarkUndo, no selection call and no copy may appear: the trace
// is compared whole, and so is the drawing with its selection.
struct Row {
  const char* name;
  const char* script;
  std::vector<Change> changes;
  Lines trace;
};

const Row kRows[] = {
    // FS2FS and FSN2FSN: FStyle equals FromFill -> FStyle from ToFill, redrawn.
    {"FS2FS 3 to 7", "FS2FS\n3\n7\n", {{2, "fstyle", 7}, {3, "fstyle", 7}},
     Seq({{kFromFillDlg, kToFillDlg, kScan}, Redraw(2), Redraw(3), {kEnd}})},
    {"FS2FS same style twice still redraws", "FS2FS\n3\n3\n", {},
     Seq({{kFromFillDlg, kToFillDlg, kScan}, Redraw(2), Redraw(3), {kEnd}})},
    {"FS2FS no entity matches", "FS2FS\n42\n7\n", {}, {kFromFillDlg, kToFillDlg, kScan, kEnd}},
    {"FSN2FSN negative style", "FSN2FSN\n-2\n5\n", {{4, "fstyle", 5}, {6, "fstyle", 5}},
     Seq({{kFromFillNr, kToFillNr, kScan}, Redraw(4), Redraw(6), {kEnd}})},
    {"FSN2FSN extremes of the field", "FSN2FSN\n-32768\n32767\n", {{7, "fstyle", 32767}},
     Seq({{kFromFillNr, kToFillNr, kScan}, Redraw(7), {kEnd}})},
    // 65534 and 32768 have the low 16 bits of -2 and -32768: compared whole,
    // they match nothing.
    {"FSN2FSN from 65534 matches nothing", "FSN2FSN\n65534\n5\n", {}, {kFromFillNr, kToFillNr, kScan, kEnd}},
    {"FSN2FSN from 32768 matches nothing", "FSN2FSN\n32768\n5\n", {}, {kFromFillNr, kToFillNr, kScan, kEnd}},
    // A new value outside the field keeps its low 16 bits.
    {"FSN2FSN to 65539 stores 3", "FSN2FSN\n0\n65539\n", {{1, "fstyle", 3}, {5, "fstyle", 3}},
     Seq({{kFromFillNr, kToFillNr, kScan}, Redraw(1), Redraw(5), {kEnd}})},
    {"FSN2FSN to -32769 stores 32767", "FSN2FSN\n0\n-32769\n", {{1, "fstyle", 32767}, {5, "fstyle", 32767}},
     Seq({{kFromFillNr, kToFillNr, kScan}, Redraw(1), Redraw(5), {kEnd}})},

    // C2LW: Color equals LwColor -> LWidth from NewWidth, redrawn; any type.
    {"C2LW colour 1", "C2LW\n1\n0.75\n", {{1, "lwidth", 0.75}, {3, "lwidth", 0.75}},
     Seq({{kColor, kNewWidth, kScan}, Redraw(1), Redraw(3), {kEnd}})},
    {"C2LW colour 200 matches the byte 200", "C2LW\n200\n1.5\n", {{2, "lwidth", 1.5}, {5, "lwidth", 1.5}},
     Seq({{kColor, kNewWidth, kScan}, Redraw(2), Redraw(5), {kEnd}})},
    {"C2LW colour 0", "C2LW\n0\n2\n", {{7, "lwidth", 2.0}}, Seq({{kColor, kNewWidth, kScan}, Redraw(7), {kEnd}})},
    {"C2LW colour 456 matches nothing", "C2LW\n456\n1.5\n", {}, {kColor, kNewWidth, kScan, kEnd}},
    {"C2LW colour -56 matches nothing", "C2LW\n-56\n1.5\n", {}, {kColor, kNewWidth, kScan, kEnd}},
    {"C2LW no entity matches", "C2LW\n77\n1.5\n", {}, {kColor, kNewWidth, kScan, kEnd}},

    // C2LS: Color equals MatchVal -> LStyle from NewLStyle, redrawn.
    {"C2LS colour 5", "C2LS\n5\n9\n", {{4, "lstyle", 9}, {6, "lstyle", 9}},
     Seq({{kColor, kNewLStyle, kScan}, Redraw(4), Redraw(6), {kEnd}})},
    {"C2LS to 65543 stores 7", "C2LS\n200\n65543\n", {{2, "lstyle", 7}, {5, "lstyle", 7}},
     Seq({{kColor, kNewLStyle, kScan}, Redraw(2), Redraw(5), {kEnd}})},
    {"C2LS colour 456 matches nothing", "C2LS\n456\n9\n", {}, {kColor, kNewLStyle, kScan, kEnd}},

    // LS2LW: LStyle equals MatchVal -> LWidth from NewWidth, redrawn.
    {"LS2LW style 2", "LS2LW\n2\n2\n", {{2, "lwidth", 2.0}, {5, "lwidth", 2.0}},
     Seq({{kLStyle, kNewWidth, kScan}, Redraw(2), Redraw(5), {kEnd}})},
    {"LS2LW style -1", "LS2LW\n-1\n1\n", {{4, "lwidth", 1.0}}, Seq({{kLStyle, kNewWidth, kScan}, Redraw(4), {kEnd}})},
    {"LS2LW style 65535 matches nothing", "LS2LW\n65535\n1\n", {}, {kLStyle, kNewWidth, kScan, kEnd}},

    // L2LW: Layer equals LwLayer -> LWidth from NewWidth, redrawn.
    {"L2LW layer 257", "L2LW\n257\n0.125\n", {{2, "lwidth", 0.125}, {3, "lwidth", 0.125}},
     Seq({{kLayer, kNewWidth, kScan}, Redraw(2), Redraw(3), {kEnd}})},
    {"L2LW layer by name", "L2LW\nHATCH\n3\n", {{7, "lwidth", 3.0}}, Seq({{kLayer, kNewWidth, kScan}, Redraw(7), {kEnd}})},
    {"L2LW empty layer matches nothing", "L2LW\n259\n3\n", {}, {kLayer, kNewWidth, kScan, kEnd}},
    {"L2LW layer 65792 matches nothing", "L2LW\n65792\n3\n", {}, {kLayer, kNewWidth, kScan, kEnd}},

    // FS2L: FStyle equals FsFill -> Layer from FsLayer, quietly.
    {"FS2L style 3", "FS2L\n3\n258\n", {{2, "layer", 258}, {3, "layer", 258}}, {kFsFill, kToLayer, kScan, kEnd}},
    {"FS2L to 65537 stores 1", "FS2L\n-2\n65537\n", {{4, "layer", 1}, {6, "layer", 1}}, {kFsFill, kToLayer, kScan, kEnd}},
    {"FS2L no entity matches", "FS2L\n99\n258\n", {}, {kFsFill, kToLayer, kScan, kEnd}},

    // MPOLY2L: every multipoly, also one already there, quietly; no other type.
    {"MPOLY2L to 256", "MPOLY2L\n256\n", {{2, "layer", 256}}, {kMpolyLayer, kScan, kEnd}},
    {"MPOLY2L to 65794 stores 258", "MPOLY2L\n65794\n", {{2, "layer", 258}, {4, "layer", 258}},
     {kMpolyLayer, kScan, kEnd}},
};

TEST_P(Attributes, ChangesMatchingEntities) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::string err;
    ASSERT_TRUE(host_->loadDrawing(kDrawing, &err)) << "row " << row.name << ": " << err;
    Lines got = Run(row.script, row.name);
    EXPECT_EQ(got, row.trace) << "row " << row.name << "\nexpected:\n" << Join(row.trace) << "came:\n" << Join(got);
    ExpectDrawing(Expected(row.changes), row.name);
  }
}

// Pattern A in its order: when the host is told to erase an entity's image
// the field still holds the old value, when it is told to draw, the new.
// Each EUndraw and EDraw line is shown with the changed field as it stands
// at that moment.
struct OrderRow {
  const char* name;
  const char* script;
  int offset;   // the field the command writes
  bool isReal;  // LWidth, shown as a real; else a signed 16-bit field
  Lines seen;
};

const OrderRow kOrderRows[] = {
    {"FS2FS", "FS2FS\n3\n7\n", ENT_FSTYLE, false, {"EUndraw #2 3", "EDraw #2 7", "EUndraw #3 3", "EDraw #3 7"}},
    {"FSN2FSN", "FSN2FSN\n-2\n65541\n", ENT_FSTYLE, false,
     {"EUndraw #4 -2", "EDraw #4 5", "EUndraw #6 -2", "EDraw #6 5"}},
    {"C2LW", "C2LW\n1\n0.75\n", ENT_LWIDTH, true,
     {"EUndraw #1 0.25", "EDraw #1 0.75", "EUndraw #3 0.25", "EDraw #3 0.75"}},
    {"C2LS", "C2LS\n5\n-9\n", ENT_LSTYLE, false, {"EUndraw #4 -1", "EDraw #4 -9", "EUndraw #6 3", "EDraw #6 -9"}},
    {"LS2LW", "LS2LW\n2\n2\n", ENT_LWIDTH, true, {"EUndraw #2 0.5", "EDraw #2 2", "EUndraw #5 0.5", "EDraw #5 2"}},
    {"L2LW", "L2LW\n258\n0.125\n", ENT_LWIDTH, true, {"EUndraw #7 0", "EDraw #7 0.125"}},
};

TEST_P(Attributes, RedrawnEditWritesBetweenEraseAndDraw) {
  for (const OrderRow& row : kOrderRows) {
    std::string err;
    ASSERT_TRUE(host_->loadDrawing(kDrawing, &err)) << "row " << row.name << ": " << err;
    Lines seen;
    host_->onLine = [&](char kind, const std::string& line) {
      if (kind != 'r' || (line.rfind("EUndraw #", 0) != 0 && line.rfind("EDraw #", 0) != 0)) return;
      const uint8_t* e = Ent(std::stoi(line.substr(line.find('#') + 1)));
      std::ostringstream v;
      if (!e)
        v << "(gone)";
      else if (row.isReal)
        v << get4f(e + row.offset);
      else
        v << get2s(e + row.offset);
      seen.push_back(line + " " + v.str());
    };
    Run(row.script, row.name);
    host_->onLine = nullptr;
    EXPECT_EQ(seen, row.seen) << "row " << row.name << "\nexpected:\n" << Join(row.seen) << "came:\n" << Join(seen);
  }
}

// The raw records: a 16-bit write leaves the neighbouring bytes alone, and
// the line width is the answer's 4 bytes.
TEST_P(Attributes, WritesOnlyTheNamedBytes) {
  uint8_t* e = Ent(1);
  ASSERT_NE(e, nullptr);
  uint8_t old[ENT_HDR_SIZE];
  memcpy(old, e, sizeof old);
  Run("FSN2FSN\n0\n-32769\nC2LW\n1\n0.75\n", "raw");
  e = Ent(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(get2u(e + ENT_FSTYLE), 0x7FFFu);
  EXPECT_EQ(get4f(e + ENT_LWIDTH), 0.75f);
  for (int i = 0; i < ENT_HDR_SIZE; ++i) {
    if (i == ENT_FSTYLE || i == ENT_FSTYLE + 1 || (i >= ENT_LWIDTH && i < ENT_LWIDTH + 4)) continue;
    EXPECT_EQ(e[i], old[i]) << "byte " << i << " of entity 1";
  }
}

// Cancelling at any request: one CmdEnd straight after that request, and no
// change.
struct Chain {
  const char* command;
  Lines requests;
  Lines answers;  // a valid answer to each request
};

const Chain kChains[] = {
    {"FS2FS", {kFromFillDlg, kToFillDlg}, {"3", "7"}},
    {"FSN2FSN", {kFromFillNr, kToFillNr}, {"3", "7"}},
    {"C2LW", {kColor, kNewWidth}, {"1", "0.75"}},
    {"C2LS", {kColor, kNewLStyle}, {"5", "9"}},
    {"FS2L", {kFsFill, kToLayer}, {"3", "258"}},
    {"MPOLY2L", {kMpolyLayer}, {"258"}},
    {"LS2LW", {kLStyle, kNewWidth}, {"2", "2"}},
    {"L2LW", {kLayer, kNewWidth}, {"257", "0.125"}},
};

TEST_P(Attributes, CancelAtEachRequestChangesNothing) {
  for (const Chain& chain : kChains) {
    for (size_t at = 0; at < chain.requests.size(); ++at) {
      std::string name = std::string(chain.command) + " cancelled at request " + std::to_string(at + 1);
      std::string err;
      ASSERT_TRUE(host_->loadDrawing(kDrawing, &err)) << "row " << name << ": " << err;
      std::string script = std::string(chain.command) + "\n";
      Lines want;
      for (size_t i = 0; i < at; ++i) {
        script += chain.answers[i] + "\n";
        want.push_back(chain.requests[i]);
      }
      script += "ESC\n";
      want.push_back(chain.requests[at]);
      want.push_back(kEnd);
      Lines got = Run(script, name);
      EXPECT_EQ(got, want) << "row " << name << "\nexpected:\n" << Join(want) << "came:\n" << Join(got);
      ExpectDrawing(before_, name);
    }
  }
}

// A run cancelled at its second request leaves the first answer in its
// slot, and changes nothing.
TEST_P(Attributes, CancelledRunKeepsFirstAnswer) {
  for (const Chain& chain : kChains) {
    if (chain.requests.size() < 2) continue;
    std::string name = std::string(chain.command) + " kept answer";
    // First a complete run with other values, so the slot is known to change.
    Run(std::string(chain.command) + "\n-7\n" + chain.answers[1] + "\n", name + " (before)");
    ASSERT_EQ((int32_t)Destination(0, name), -7) << "row " << name;
    std::string err;
    ASSERT_TRUE(host_->loadDrawing(kDrawing, &err)) << "row " << name << ": " << err;
    Run(std::string(chain.command) + "\n" + chain.answers[0] + "\nESC\n", name);
    EXPECT_EQ((int32_t)Destination(0, name), std::stoi(chain.answers[0])) << "row " << name;
    ExpectDrawing(before_, name);
  }
}

// MatchVal serves C2LS and LS2LW, NewWidth serves C2LW, LS2LW and L2LW:
// what one command left in the slot is there when the next asks for it.
// A cancelled request leaves its destination as it was (the host writes
// only an answer), so a run cancelled at the request still shows the slot.
TEST_P(Attributes, SharedSlotsCarryOver) {
  struct Step {
    const char* script;
    size_t request;  // the request whose destination is looked at
    uint32_t holds;
  };
  auto bits = [](float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
  };
  const Step steps[] = {
      {"C2LS\n5\n9\n", 0, 5},              // MatchVal = 5 from C2LS
      {"LS2LW\nESC\n", 0, 5},               // LS2LW finds it in its slot
      {"LS2LW\n9\n1\n", 0, 9},             // the line style 9 from LS2LW
      {"C2LS\nESC\n", 0, 9},                // C2LS finds it
      {"C2LW\n1\n0.75\n", 1, bits(0.75f)}, // NewWidth = 0.75 from C2LW
      {"LS2LW\n1\nESC\n", 1, bits(0.75f)},
      {"L2LW\n257\nESC\n", 1, bits(0.75f)},
      {"L2LW\n257\n0.125\n", 1, bits(0.125f)},
      {"C2LW\n1\nESC\n", 1, bits(0.125f)},
  };
  for (const Step& step : steps) {
    std::string name = step.script;
    for (char& c : name)
      if (c == '\n') c = ' ';
    Run(step.script, name);
    EXPECT_EQ(Destination(step.request, name), step.holds) << "row " << name;
  }
  // The runs that were not cancelled did their work: entities 4 and 6 got
  // line style 9 from C2LS, then line width 1 from LS2LW; entities 1 and 3
  // got 0.75 from C2LW, and 3 (with 2) 0.125 from L2LW.
  ExpectDrawing(Expected({{4, "lstyle", 9},
                          {6, "lstyle", 9},
                          {4, "lwidth", 1.0},
                          {6, "lwidth", 1.0},
                          {1, "lwidth", 0.75},
                          {2, "lwidth", 0.125},
                          {3, "lwidth", 0.125}}),
                "shared slots");
}

INSTANTIATE_TEST_SUITE_P(Continuations, Attributes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("Later") : std::string("InsideReqData");
                         });

}  // namespace
