// GVD, GDATE, GCOL and GCOLE through the reference host: the texts they
// hand to SetVar, the descriptor GVD forms its text from, the clock, the
// current colour, and the slots they share.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support.h"

using Lines = std::vector<std::string>;

namespace {

const char* kDrawing = R"({
  "header": {"cur_color": 3, "cur_layer": 1, "inch_per_unit": 1},
  "layers": {"next_nr": 256, "entries": [{"nr": 0, "name": "MERGE"}, {"nr": 1, "name": "STANDARD"}]},
  "entities": [
    {"id": 1, "type": "line", "color": 200, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0.25},
    {"id": 2, "type": "text", "color": 0, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0,
     "font": 1, "stretch": 1},
    {"id": 3, "type": "note", "color": 255, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0}
  ]
})";

const std::string kGvdVar = "ReqData sub=2 flags=0x1000 kind=1 \"Variable: \"";
const std::string kGvdDecimals = "ReqData sub=8 flags=0x0 kind=1 \"Decimals:\"";
const std::string kGvdValue = "ReqData sub=1 flags=0x0 kind=1 \"Vaule:\"";
const std::string kColorVar = "ReqData sub=2 flags=0x1000 kind=1 \"Variable:\"";
const std::string kEntity = "ReqData sub=4 flags=0x0 kind=6 \"Entity:\"";

const void* At(uint32_t address) { return reinterpret_cast<const void*>((uintptr_t)address); }

// Session lines, with a hook before each is handed out.
class HookedLines : public xphost::LineSource {
 public:
  HookedLines(Lines lines, std::function<void(size_t)> before) : lines_(std::move(lines)), before_(std::move(before)) {}
  bool next(const std::string&, std::string* line, int* lineNo) override {
    if (at_ >= lines_.size()) return false;
    if (before_) before_(at_);
    *line = lines_[at_];
    *lineNo = (int)++at_;
    return true;
  }

 private:
  Lines lines_;
  std::function<void(size_t)> before_;
  size_t at_ = 0;
};

class Macros : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(support::LoadPlugin(host));
    ASSERT_TRUE(support::LoadDrawing(host, kDrawing));
  }
  void Run(const std::string& script) {
    host.clearTrace();
    host.calls.clear();
    std::string err;
    ASSERT_TRUE(host.runScript(script, &err)) << err;
  }
  // The records handed to ReqData in the last run.
  std::vector<const uint8_t*> Requests() {
    std::vector<const uint8_t*> reqs;
    for (auto& c : host.calls)
      if (c.name == "ReqData") reqs.push_back(static_cast<const uint8_t*>(At(c.args.at(0))));
    return reqs;
  }
  static const void* Dest(const uint8_t* req) { return At(get4(req + 0x0D)); }
  static std::string TextSlot(const uint8_t* req) { return static_cast<const char*>(Dest(req)); }
  static int32_t IntSlot(const uint8_t* req) {
    int32_t v;
    std::memcpy(&v, Dest(req), 4);
    return v;
  }
  std::vector<uint8_t> Header() { return std::vector<uint8_t>(host.header(), host.header() + xphost::HOST_HEADER_SIZE); }
  xphost::Host host;
};

// The descriptor FormSt receives, read while the call is in progress.
struct SeenForm {
  int calls = 0;
  std::string templ;
  uint32_t value = 0;
  uint8_t item[4] = {};  // type, the two fixed bytes, decimals
};

}  // namespace

// The decimals byte is the low byte of Decimals; the descriptor is built
// afresh in every run around the value slot.
TEST_F(Macros, GvdFormsTheValueWithTheLowByteOfDecimals) {
  struct Row {
    const char* decimals;
    uint8_t byte;
    const char* text;  // 1.5 as the host forms it
  };
  const Row rows[] = {{"255", 0xFF, "1.5"}, {"-1", 0xFF, "1.5"}, {"256", 0, "2"}, {"2", 2, "1.50"}};
  SeenForm seen;
  host.onLine = [&](char kind, const std::string& line) {
    if (kind != 'r' || line.rfind("FormSt ", 0) != 0) return;
    const auto& c = host.calls.back();
    ASSERT_EQ(c.name, "FormSt");
    const auto* d = static_cast<const uint8_t*>(At(c.args.at(0)));
    seen.calls++;
    seen.templ = static_cast<const char*>(At(get4(d)));
    seen.value = get4(d + 4);
    std::memcpy(seen.item, d + 8, 4);
  };
  for (const Row& row : rows) {
    seen = SeenForm{};
    Run(std::string("GVD\nv\n") + row.decimals + "\n1.5");
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 3u) << "row " << row.decimals;
    EXPECT_EQ(host.trace(), (Lines{kGvdVar, kGvdDecimals, kGvdValue, "FormSt \"!01\" buffer",
                                   "SetVar \"v\" \"" + std::string(row.text) + "\"", "CmdEnd"}))
        << "row " << row.decimals;
    ASSERT_EQ(seen.calls, 1) << "row " << row.decimals;
    EXPECT_EQ(seen.templ, "!01") << "row " << row.decimals;
    EXPECT_EQ(At(seen.value), Dest(reqs[2])) << "row " << row.decimals << ": the item is the value slot";
    EXPECT_EQ(seen.item[0], FORM_REAL4) << "row " << row.decimals;
    EXPECT_EQ(seen.item[1], 0) << "row " << row.decimals;
    EXPECT_EQ(seen.item[2], 5) << "row " << row.decimals;
    EXPECT_EQ(seen.item[3], row.byte) << "row " << row.decimals << ": decimals byte";
    EXPECT_EQ(host.vars()["v"], row.text) << "row " << row.decimals;
  }
}

// FormSt is given no size: the longest text the host forms, with the most
// decimals any Decimals asks for and the largest reals, fits GVD's buffer.
TEST_F(Macros, GvdTextOfTheLargestRealWithTheMostDecimalsFits) {
  const std::string longest = "-340282346638528859811704183484516925440.000000000000000";
  ASSERT_EQ(longest.size(), (size_t)FORM_REAL_TEXT_MAX);
  for (const char* decimals : {"15", "16", "254", "2147483647", "-2"}) {
    for (const char* value : {"-3.4028235e38", "3.4028235e38", "-1e-45"}) {
      Run(std::string("GVD\nv\n") + decimals + "\n" + value);
      std::string text = host.vars()["v"];
      EXPECT_LE(text.size(), (size_t)FORM_REAL_TEXT_MAX) << "decimals " << decimals << ", value " << value;
      if (std::string(decimals) == "15" && std::string(value) == "-3.4028235e38") {
        EXPECT_EQ(text, longest);
      }
    }
  }
}

// Cancelled at the value: no text formed, no variable, but the name and
// the decimals already given stay in their slots.
TEST_F(Macros, GvdCancelledAtTheValueSetsNoVariable) {
  Run("GVD\nkept\n3\nESC");
  EXPECT_EQ(host.trace(), (Lines{kGvdVar, kGvdDecimals, kGvdValue, "CmdEnd"}));
  EXPECT_TRUE(host.vars().empty());
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(TextSlot(reqs[0]), "kept");
  EXPECT_EQ(IntSlot(reqs[1]), 3);
}

// The date by the UTC clock (the test build reads DORNA_TEST_UTC), also
// where the local calendar, under TZ, shows another day.
TEST_F(Macros, GdateGivesTheUtcDateWithLeadingZeros) {
  struct Row {
    const char* name;
    int64_t utc;  // seconds since 1970
    const char* tz;
    const char* date;   // by UTC
    const char* local;  // by TZ
  };
  const Row rows[] = {
      {"morning", 1110196800, "UTC0", "2005-03-07", "2005-03-07"},
      {"just before UTC midnight, east of UTC", 1110153599, "JST-9", "2005-03-06", "2005-03-07"},
      {"just after local midnight, east of UTC", 1110207630, "JST-9", "2005-03-07", "2005-03-08"},
      {"just after UTC midnight, west of UTC", 1110153630, "EST5", "2005-03-07", "2005-03-06"},
      {"new year's eve by UTC, east of UTC", 946684799, "JST-9", "1999-12-31", "2000-01-01"},
  };
  auto setEnv = [](const std::string& name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
    _putenv((name + "=" + value).c_str());
    _tzset();
#else
    if (value.empty())
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
    tzset();
#endif
  };
  const char* oldTz = std::getenv("TZ");
  std::string savedTz = oldTz ? oldTz : "";
  for (const Row& row : rows) {
    setEnv("DORNA_TEST_UTC", std::to_string(row.utc));
    setEnv("TZ", row.tz);
    // The local calendar under this TZ, to show the row means what it says.
    time_t t = (time_t)row.utc;
    char local[16] = "";
    if (const std::tm* tm = std::localtime(&t)) std::strftime(local, sizeof local, "%Y-%m-%d", tm);
    EXPECT_STREQ(local, row.local) << "row " << row.name << ": the local date under TZ=" << row.tz;
    Run("GDATE\nd");
    EXPECT_EQ(host.trace(), (Lines{kGvdVar, "SetVar \"d\" \"" + std::string(row.date) + "\"", "CmdEnd"}))
        << "row " << row.name;
  }
  setEnv("DORNA_TEST_UTC", "");
  setEnv("TZ", savedTz);
  Run("GDATE\nESC");
  EXPECT_EQ(host.trace(), (Lines{kGvdVar, "CmdEnd"}));
}

// The dialog's colour, or the current colour read after the dialog when
// none is chosen; the current colour the command found is put back.  The
// hook plays a host whose dialog changes the current colour.
TEST_F(Macros, GcolGivesTheChosenOrTheCurrentColourAndKeepsTheCurrentColour) {
  struct Row {
    const char* name;
    int32_t current, duringDialog;
    const char* answer;  // to the colour dialog
    const char* text;
  };
  const Row rows[] = {
      {"dismissed", 3, 3, "ESC", "3"},
      {"dismissed, negative current colour", -2, -2, "ESC", "-2"},
      {"dismissed, the dialog changed the current colour", 3, 9, "ESC", "9"},
      {"colour 0 chosen", 3, 3, "0", "0"},
      {"colour chosen", 3, 3, "42", "42"},
      {"colour chosen, the dialog changed the current colour", 300, 9, "42", "42"},
  };
  for (const Row& row : rows) {
    put2(host.header() + HDR_CURCOLOR, row.current);
    std::vector<uint8_t> header = Header();
    host.clearTrace();
    HookedLines lines({"GCOL", "c", row.answer}, [&](size_t i) {
      if (i == 2) put2(host.header() + HDR_CURCOLOR, row.duringDialog);
    });
    std::string err;
    ASSERT_TRUE(host.runSession(lines, &err)) << "row " << row.name << ": " << err;
    std::string chosen = std::string(row.answer) == "ESC" ? "-1" : row.answer;
    EXPECT_EQ(host.trace(), (Lines{kColorVar, "GetHeaderAdr -> header", "GetColorNr -> " + chosen, "UpdScreenTools",
                                   "SetVar \"c\" \"" + std::string(row.text) + "\"", "CmdEnd"}))
        << "row " << row.name;
    EXPECT_EQ(Header(), header) << "row " << row.name << ": the current colour is put back";
  }
  Run("GCOL\nESC");
  EXPECT_EQ(host.trace(), (Lines{kColorVar, "CmdEnd"}));
}

TEST_F(Macros, GcoleGivesThePickedColourUnsigned) {
  struct Row {
    const char* pick;
    const char* text;
  };
  for (const Row& row : {Row{"1", "200"}, Row{"2", "0"}, Row{"3", "255"}}) {
    Run(std::string("GCOLE\ne\n") + row.pick);
    EXPECT_EQ(host.trace(), (Lines{kColorVar, kEntity, "SetVar \"e\" \"" + std::string(row.text) + "\"", "CmdEnd"}))
        << "pick " << row.pick;
  }
}

TEST_F(Macros, GcoleWithoutAnEntitySetsNothing) {
  Run("GCOLE\ne\nnone");
  EXPECT_EQ(host.trace(), (Lines{kColorVar, kEntity, "CmdEnd"}));
  EXPECT_TRUE(host.vars().empty());
  Run("GCOLE\ne\nESC");
  EXPECT_EQ(host.trace(), (Lines{kColorVar, kEntity, "CmdEnd"}));
  EXPECT_TRUE(host.vars().empty());
}

// GCOL, GVD and GCOLE read one name slot: each finds the name given last
// to any of them before its own request is answered.  GDATE has its own.
TEST_F(Macros, GcolGvdAndGcoleShareTheVariableName) {
  Run("GCOL\nfromGcol\n5");
  Run("GDATE\nfromGdate");
  Run("GVD\nESC");
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(TextSlot(Requests()[0]), "fromGcol");
  const void* shared = Dest(Requests()[0]);

  Run("GVD\nfromGvd\n0\n4");
  Run("GCOLE\nESC");
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(TextSlot(Requests()[0]), "fromGvd");
  EXPECT_EQ(Dest(Requests()[0]), shared);

  Run("GCOLE\nfromGcole\nnone");
  Run("GCOL\nESC");
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(TextSlot(Requests()[0]), "fromGcole");

  Run("GDATE\nESC");
  EXPECT_EQ(TextSlot(Requests()[0]), "fromGdate");
  auto vars = host.vars();
  EXPECT_EQ(vars["fromGcol"], "5");
  EXPECT_EQ(vars["fromGvd"], "4");
  EXPECT_EQ(vars.count("fromGcole"), 0u);
}

// A host that calls continuations from its loop after ReqData has returned
// sees the same calls, variables and drawing as one that calls them from
// inside ReqData, for every chain of these commands, answered or cancelled.
TEST(LaterContinuations, EveryChainRunsAsWithContinuationsInsideReqData) {
  const char* scripts[] = {
      "GVD\nv\n3\n2.25",       "GVD\nv\nESC",      "GDATE\nd",           "GCOL\nc\n17",
      "GCOLE\ne\n1",           "GCOLE\ne\nnone",   "STRFACT\n2\nall\nUNDO", "STRFACT\n2\nESC",
      "SETUNITS\n0.5",         "SETPICKA\n4",      "FONTARIAL\nDELNOTES\nUNDO",
  };
  struct Outcome {
    Lines trace;
    std::map<std::string, std::string> vars;
    std::string drawing;
  };
  // One host at a time: the plug-in registers with the host made last.
  auto run = [](const char* script, bool later, Outcome* out) {
    xphost::Host h(xphost::Options{.continueLater = later});
    ASSERT_TRUE(support::LoadPlugin(h));
    ASSERT_TRUE(support::LoadDrawing(h, kDrawing));
    h.clearTrace();
    std::string err;
    ASSERT_TRUE(h.runScript(script, &err)) << "script " << script << ": " << err;
    *out = {h.trace(), h.vars(), h.saveDrawing()};
  };
  for (const char* script : scripts) {
    Outcome inside, later;
    run(script, false, &inside);
    run(script, true, &later);
    EXPECT_EQ(later.trace, inside.trace) << "script " << script;
    EXPECT_EQ(later.vars, inside.vars) << "script " << script;
    EXPECT_EQ(later.drawing, inside.drawing) << "script " << script;
  }
}
