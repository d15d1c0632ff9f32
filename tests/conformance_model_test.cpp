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
#include "xphost/check_gen.h"
#include "xphost/host.h"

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

struct Step {
  std::string cmd;
  std::vector<std::string> lines;
};

std::string script(const std::vector<Step>& steps) {
  std::string s;
  for (const Step& st : steps) {
    s += st.cmd + "\n";
    for (const std::string& l : st.lines) s += l + "\n";
  }
  return s;
}

// The facts answers are drawn from, as the drawing now stands.
xphost::gen::Facts factsOf(const model::Drawing& d, const xphost::gen::Facts& initial) {
  xphost::gen::Facts f = initial;
  f.ids.clear();
  for (const model::Entity& e : d.entities) f.ids.push_back(e.id);
  f.layerNrs.clear();
  f.layerNames.clear();
  for (const model::LayerEntry& l : d.layers) {
    f.layerNrs.push_back(l.nr);
    f.layerNames.push_back(l.name);
  }
  return f;
}

Step randomStep(Rng& rng, const model::Drawing& d, const xphost::gen::Facts& facts) {
  Step st;
  st.cmd = rng.pick(model::commandNames());
  const std::vector<model::Request>& reqs = model::requestsOf(st.cmd);
  int cancelAt = rng.chance(25) && !reqs.empty() ? (int)rng.range(0, (int64_t)reqs.size() - 1) : -1;
  xphost::gen::Facts f = factsOf(d, facts);
  for (int i = 0; i < (int)reqs.size(); i++) {
    if (i == cancelAt) {
      st.lines.push_back("ESC");
      return st;
    }
    uint32_t flags = reqs[i].subKind == 2 ? (st.cmd == "ADDLAYER" ? 0x80000u : 0x1000u) : 0u;
    st.lines.push_back(xphost::gen::answer(rng, reqs[i].subKind, flags, f));
  }
  if (model::asksColourDialog(st.cmd)) st.lines.push_back(xphost::gen::colourAnswer(rng, f));
  return st;
}

// Runs steps on a fresh host and model; the first disagreement, or "".
// `error` is set when the host refused a step.
std::string replay(const std::string& dwg, const std::vector<Step>& steps, size_t* failedAt, bool* hostError) {
  xphost::Host h;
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
    if (!h.runScript(script({steps[i]}), &err)) {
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
std::vector<Step> shrink(const std::string& dwg, std::vector<Step> steps, bool wasHostError) {
  size_t at;
  bool hostErr;
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < steps.size(); i++) {
      std::vector<Step> fewer = steps;
      fewer.erase(fewer.begin() + (long)i);
      std::string why = replay(dwg, fewer, &at, &hostErr);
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

    // Generate the session against the model, so that answers refer to
    // what the drawing holds at each step.
    std::vector<Step> steps;
    {
      xphost::Host probe;
      std::string err;
      ASSERT_TRUE(probe.load(DORNA_TEST_PLUGIN, &err)) << err;
      ASSERT_TRUE(probe.loadDrawing(dwg, &err)) << "seed " << seed << ": " << err << "\n" << dwg;
      model::Drawing m = model::fromHost(probe);
      model::Slots slots;
      model::Env env = environment();
      int length = (int)rng.range(3, 14);
      for (int i = 0; i < length; i++) {
        steps.push_back(randomStep(rng, m, facts));
        model::run(m, slots, env, steps.back().cmd, steps.back().lines);
      }
      probe.unload();
    }
    commands += (int)steps.size();
    size_t at;
    bool hostErr;
    std::string why = replay(dwg, steps, &at, &hostErr);
    if (!why.empty()) {
      steps.resize(at + 1);
      std::vector<Step> small = shrink(dwg, steps, hostErr);
      size_t at2;
      bool he2;
      std::string why2 = replay(dwg, small, &at2, &he2);
      ADD_FAILURE() << "seed " << seed << " (DORNA_MODEL_SEED=" << seed << " DORNA_MODEL_SESSIONS=1): " << why
                    << "\nshortest session found (" << small.size() << " commands), failing with: " << why2
                    << "\n--- session\n" << script(small) << "--- drawing\n" << dwg << "\n";
      return;
    }
  }
  std::printf("model: %d sessions, %d commands agreed\n", sessions, commands);
}

}  // namespace
