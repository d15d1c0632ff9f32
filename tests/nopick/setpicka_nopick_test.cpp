// SETPICKA on a host that lacks SetPickA.  This program exports every host
// entry point but that one, as an older host does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support.h"

using Lines = std::vector<std::string>;

namespace {

const std::string kPrompt = "ReqData sub=8 flags=0x0 kind=1 \"Set pick aperture:\"";
const std::string kMessage = "You need to update your CAD_program to use this command";

class NoPickHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(support::LoadPlugin(host)); }
  void Run(const std::string& script) {
    host.clearTrace();
    host.clearTranscript();
    host.calls.clear();
    std::string err;
    ASSERT_TRUE(host.runScript(script, &err)) << err;
  }
  // The aperture slot, through the destination of the request just made.
  int32_t PickApSlot() {
    for (auto& c : host.calls)
      if (c.name == "ReqData") {
        const auto* req = reinterpret_cast<const uint8_t*>((uintptr_t)c.args.at(0));
        int32_t v;
        std::memcpy(&v, reinterpret_cast<const void*>((uintptr_t)get4(req + 0x0D)), 4);
        return v;
      }
    ADD_FAILURE() << "no request was made";
    return 0;
  }
  size_t TranscriptIndex(const std::string& line) {
    auto t = host.transcript();
    for (size_t i = 0; i < t.size(); i++)
      if (t[i] == line) return i;
    ADD_FAILURE() << "the transcript lacks \"" << line << "\"";
    return t.size();
  }
  xphost::Host host;
};

}  // namespace

// The aperture is asked first; the message comes after the answer, which
// stays in its slot.  Every run looks the entry point up anew.
TEST_F(NoPickHost, SetPickAAsksThenSaysTheHostLacksIt) {
  for (int32_t aperture : {7, 0, -4}) {
    Run("SETPICKA\n" + std::to_string(aperture));
    EXPECT_EQ(host.trace(), (Lines{kPrompt, "ErrorBox \"" + kMessage + "\"", "CmdEnd"})) << "aperture " << aperture;
    EXPECT_LT(TranscriptIndex("Set pick aperture:" + std::to_string(aperture)), TranscriptIndex("error box: " + kMessage))
        << "aperture " << aperture;
    EXPECT_EQ(PickApSlot(), aperture);
    EXPECT_EQ(host.pickAperture(), 0);
  }
}

TEST_F(NoPickHost, SetPickACancelledShowsNoMessage) {
  Run("SETPICKA\n9");
  Run("SETPICKA\nESC");
  EXPECT_EQ(host.trace(), (Lines{kPrompt, "CmdEnd"}));
  EXPECT_EQ(PickApSlot(), 9);
}
