// The plug-in against the model of its commands: generated drawings go
// through random sessions of all 19 commands, with random answers and
// cancels, and after every command the drawing, layer table, header and
// macro variables in the host must be what the model says.  A failure
// prints the seed and the shortest session found that still shows it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/model.h"
#include "tests/model_host.h"
#include "xphost/tools/check_gen.h"
#include "xphost/runtime/host.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using xphost::gen::Rng;

// The clock the test build of the plug-in reads: 2005-03-07 23:59:30 UTC.
constexpr int64_t kUtcNow = 1110239970;

void setTestClock() {
  std::string v = std::to_string(kUtcNow);
#ifdef _WIN32
  SetEnvironmentVariableA("DORNA_TEST_UTC", v.c_str());
#else
  setenv("DORNA_TEST_UTC", v.c_str(), 1);
#endif
}

model::Env environment() { return model::hostEnv(kUtcNow, true); }

// Runs steps on a fresh host and model; the first disagreement, or "".
// `error` is set when the host refused a step.
// The host a session runs under: sessions take turns at calling
// continuations inside ReqData, after it returns, and with a layer block
// that moves on every resize, guarded, its old places inaccessible.
xphost::Options variant(uint64_t seed) {
  xphost::Options o;
  o.continueLater = seed % 3 == 1;
  o.moveBlockOnResize = seed % 3 == 2;
  o.guardBuffers = seed % 3 == 2;
  return o;
}

const char* variantName(uint64_t seed) {
  static const char* names[] = {"continuations inside ReqData", "continuations after ReqData",
                                "a moving, guarded layer block"};
  return names[seed % 3];
}

std::string replay(const std::string& dwg, const std::vector<model::Step>& steps, size_t* failedAt, bool* hostError,
                   uint64_t seed) {
  xphost::Host h(variant(seed));
  std::string err;
  *hostError = false;
  if (!h.load(DORNA_TEST_PLUGIN, &err)) return "load: " + err;
  if (!h.loadDrawing(dwg, &err)) return "drawing: " + err;
  model::Drawing m = model::fromHost(h);
  model::Slots slots;
  model::Env env = environment();
  for (size_t i = 0; i < steps.size(); i++) {
    *failedAt = i;
    h.clearTrace();
    if (!h.runScript(model::script({steps[i]}), &err)) {
      *hostError = true;
      return "host: " + err;
    }
    model::Outcome out = model::run(m, slots, env, steps[i].cmd, steps[i].lines);
    std::string diff = model::difference(m, model::fromHost(h));
    if (!diff.empty()) return diff;
    std::vector<std::string> events;
    for (const std::string& t : h.trace())
      if (t.rfind("SetVar ", 0) == 0 || t.rfind("SetPickA ", 0) == 0 || t.rfind("ErrorBox ", 0) == 0)
        events.push_back(t.substr(0, t.find(" ->")));
    if (events != out.events) {
      std::string s = "host calls: expected";
      for (const std::string& e : out.events) s += " [" + e + "]";
      s += ", got";
      for (const std::string& e : events) s += " [" + e + "]";
      return s;
    }
  }
  h.unload();
  return "";
}

// Drops steps while the session still fails the same way.
std::vector<model::Step> shrink(const std::string& dwg, std::vector<model::Step> steps, bool wasHostError,
                                uint64_t seed) {
  size_t at;
  bool hostErr;
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < steps.size(); i++) {
      std::vector<model::Step> fewer = steps;
      fewer.erase(fewer.begin() + (long)i);
      std::string why = replay(dwg, fewer, &at, &hostErr, seed);
      if (!why.empty() && hostErr == wasHostError) {
        fewer.resize(at + 1);
        steps = fewer;
        progress = true;
        break;
      }
    }
  }
  return steps;
}

int sessionCount() {
  if (const char* n = std::getenv("DORNA_MODEL_SESSIONS")) return std::atoi(n);
#ifdef _WIN32
  return 150;
#else
  return 400;
#endif
}

TEST(ConformanceModel, RandomSessionsAgreeWithTheModel) {
  setTestClock();
  uint64_t base = 20261218;
  if (const char* s = std::getenv("DORNA_MODEL_SEED")) base = std::strtoull(s, nullptr, 10);
  int sessions = sessionCount();
  int commands = 0;
  for (int n = 0; n < sessions; n++) {
    uint64_t seed = base + (uint64_t)n;
    Rng rng(seed);
    xphost::gen::Facts facts;
    xphost::gen::Shape shape;
    std::string dwg = xphost::gen::drawing(rng, shape, &facts);

    std::vector<model::Step> steps;
    {
      std::string err;
      ASSERT_TRUE(model::randomSession(rng, dwg, facts, &steps, &err)) << "seed " << seed << ": " << err << "\n" << dwg;
    }
    commands += (int)steps.size();
    size_t at;
    bool hostErr;
    std::string why = replay(dwg, steps, &at, &hostErr, seed);
    if (!why.empty()) {
      steps.resize(at + 1);
      std::vector<model::Step> small = shrink(dwg, steps, hostErr, seed);
      size_t at2;
      bool he2;
      std::string why2 = replay(dwg, small, &at2, &he2, seed);
      ADD_FAILURE() << "seed " << seed << " (DORNA_MODEL_SEED=" << seed << " DORNA_MODEL_SESSIONS=1), a host with "
                    << variantName(seed) << ": " << why
                    << "\nshortest session found (" << small.size() << " commands), failing with: " << why2
                    << "\n--- session\n" << model::script(small) << "--- drawing\n" << dwg << "\n";
      return;
    }
  }
  std::printf("model: %d sessions, %d commands agreed\n", sessions, commands);
}

}  // namespace
