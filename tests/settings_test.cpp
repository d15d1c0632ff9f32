// SETUNITS and SETPICKA through the reference host.  A host without
// SetPickA is tested by its own program (nopick/).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support.h"

using Lines = std::vector<std::string>;

namespace {

const char* kDrawing = R"({
  "header": {"cur_color": 3, "cur_layer": 1, "inch_per_unit": 25.4},
  "layers": {"next_nr": 256, "entries": [{"nr": 0, "name": "MERGE"}, {"nr": 1, "name": "STANDARD"}]},
  "entities": []
})";

const std::string kPickPrompt = "ReqData sub=8 flags=0x0 kind=1 \"Set pick aperture:\"";

std::string UnitsPrompt(const std::string& shown) {
  return "ReqData sub=9 flags=0x0 kind=7 \"Inches per drawing unit [" + shown + "]:\"";
}

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(support::LoadPlugin(host));
    ASSERT_TRUE(support::LoadDrawing(host, kDrawing));
  }
  // Runs `script` on a fresh trace and raw call list.
  void Run(const std::string& script) {
    host.clearTrace();
    host.calls.clear();
    std::string err;
    ASSERT_TRUE(host.runScript(script, &err)) << err;
  }
  std::vector<uint8_t> Header() { return std::vector<uint8_t>(host.header(), host.header() + xphost::HOST_HEADER_SIZE); }
  // The slot behind the last request handed to ReqData, read now.
  int32_t LastRequestSlot() {
    const uint8_t* req = nullptr;
    for (auto& c : host.calls)
      if (c.name == "ReqData") req = reinterpret_cast<const uint8_t*>((uintptr_t)c.args.at(0));
    if (!req) return INT32_MIN;
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const void*>((uintptr_t)get4(req + 0x0D)), 4);
    return v;
  }
  xphost::Host host;
};

}  // namespace

// The handler copies the header's value into the prompt's slot; the
// answer's four bytes go back into InchPerUnit and nowhere else.
TEST_F(Settings, SetUnitsShowsTheDrawingsValueAndWritesTheAnswerBack) {
  struct Row {
    const char* name;
    const char* answer;
    const char* shown;  // the value in the prompt
  };
  const Row rows[] = {
      {"unchanged", "25.4", "25.4"},
      {"changed", "0.125", "25.4"},
      {"after a change", "-3", "0.125"},
      {"cancelled", "ESC", "-3"},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> want = Header();
    Run(std::string("SETUNITS\n") + row.answer);
    bool cancelled = std::string(row.answer) == "ESC";
    Lines calls = {"GetHeaderAdr -> header", UnitsPrompt(row.shown)};
    if (!cancelled) {
      calls.push_back("GetHeaderAdr -> header");
      put4(&want[HDR_INCHPERUNIT], Bits(std::strtof(row.answer, nullptr)));
    }
    calls.push_back("CmdEnd");
    EXPECT_EQ(host.trace(), calls) << "row " << row.name;
    EXPECT_EQ(Header(), want) << "row " << row.name;
  }
  EXPECT_EQ(host.undoDepth(), 0u);
}

// Each run takes the value from the drawing as it stands, whatever the
// slot held: bytes that are no answer a user could type come back whole.
TEST_F(Settings, SetUnitsRefreshesTheSlotFromTheHeaderOnEveryRun) {
  Run("SETUNITS\n2");
  const uint32_t odd = 0x7FC00123;  // a NaN with a payload
  put4(host.header() + HDR_INCHPERUNIT, odd);
  Run("SETUNITS\nESC");
  EXPECT_EQ(host.trace(), (Lines{"GetHeaderAdr -> header", UnitsPrompt("nan"), "CmdEnd"}));
  EXPECT_EQ((uint32_t)LastRequestSlot(), odd);
  EXPECT_EQ(get4(host.header() + HDR_INCHPERUNIT), odd);
}

TEST_F(Settings, SetPickAPassesEveryApertureOn) {
  for (int32_t aperture : {5, 0, -7, INT32_MIN, INT32_MAX}) {
    std::vector<uint8_t> header = Header();
    Run("SETPICKA\n" + std::to_string(aperture));
    EXPECT_EQ(host.trace(), (Lines{kPickPrompt, "SetPickA " + std::to_string(aperture), "CmdEnd"}))
        << "aperture " << aperture;
    EXPECT_EQ(host.pickAperture(), aperture);
    EXPECT_EQ(Header(), header) << "aperture " << aperture;
  }
}

// Cancelled: no call, no message; the slot keeps the last answer.
TEST_F(Settings, SetPickACancelledChangesNothing) {
  Run("SETPICKA\n12");
  Run("SETPICKA\nESC");
  EXPECT_EQ(host.trace(), (Lines{kPickPrompt, "CmdEnd"}));
  EXPECT_EQ(host.pickAperture(), 12);
  EXPECT_EQ(LastRequestSlot(), 12);
}
