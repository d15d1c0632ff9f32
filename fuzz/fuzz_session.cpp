// Whole sessions through the plug-in: the bytes are decoded into a drawing
// (entities of every type with any field values, a layer table, a header)
// and a run of commands with their answers and cancels, and the host's UNDO.  Each command goes
// through the host, and the host's drawing, layer table, header, macro
// variables and calls of SetVar, SetPickA and ErrorBox must be what the
// model of the commands says.  A crash, a sanitizer report, a protocol
// error or a disagreement is a finding.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "tests/model.h"
#include "tests/model_host.h"
#include "xphost/runtime/host.h"

namespace {

constexpr int64_t kUtcNow = 1110239970;  // 2005-03-07 23:59:30 UTC

struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t u8() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  uint16_t u16() { return (uint16_t)(u8() | u8() << 8); }
  uint32_t u32() { return (uint32_t)u16() | (uint32_t)u16() << 16; }
};

const char* const kNames[] = {"MERGE", "STANDARD", "merge", "WALLS", "DOORS", "AB", "A", "x1", "TEXT"};

std::string name(Bytes& b) {
  uint8_t k = b.u8();
  if (k < 200) return kNames[k % (sizeof kNames / sizeof kNames[0])];
  static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
  std::string s;
  int len = 1 + b.u8() % 12;
  for (int i = 0; i < len; i++) s += alnum[b.u8() % (sizeof alnum - 1)];
  return s;
}

// A JSON number, or "nan", "inf" or "-inf" as a string.
std::string real(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  std::string t = xphost::floatText(f);
  if (t == "nan" || t == "inf" || t == "-inf") return "\"" + t + "\"";
  if (t.find_first_of(".e") == std::string::npos) t += ".0";
  return t;
}

std::string realAnswer(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return xphost::floatText(f);
}

int16_t small16(Bytes& b, const std::vector<int>& pool) {
  uint8_t k = b.u8();
  if (k < 100 && !pool.empty()) return (int16_t)pool[k % pool.size()];
  if (k < 200) return (int16_t)(k % 8);
  return (int16_t)b.u16();
}

struct Step {
  std::string cmd;
  std::vector<std::string> lines;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    setenv("DORNA_TEST_UTC", std::to_string(kUtcNow).c_str(), 1);
    return true;
  }();
  (void)once;
  Bytes b{data, size};

  // The drawing, as JSON text (its keys in sorted order).
  std::string entries;
  std::vector<int> nrs;
  int layers = b.u8() % 7;
  for (int i = 0; i < layers; i++) {
    std::string n = name(b);
    uint8_t mode = b.u8() % 4;
    int nr = mode == 0 ? 256 + i : mode == 1 ? (int16_t)b.u16() : mode == 2 && !nrs.empty() ? nrs[b.u8() % nrs.size()] : (n == "STANDARD" ? 1 : 0);
    entries += std::string(i ? "," : "") + "{\"name\":\"" + n + "\",\"nr\":" + std::to_string(nr) + "}";
    nrs.push_back(nr);
  }
  std::vector<int> layerPool = nrs;
  layerPool.push_back(300);
  std::string ents;
  static const int types[] = {1, 2, 3, 4, 5, 17, 129};
  int count = b.u8() % 12;
  for (int i = 0; i < count; i++) {
    uint8_t t = b.u8();
    int type = t < 224 ? types[t % 7] : t;
    int color = b.u8();
    int layer = small16(b, layerPool), lstyle = small16(b, {}), fstyle = small16(b, {});
    std::string lwidth = real(b.u32());
    std::string font, stretch;
    if (type == 5) {
      font = ",\"font\":" + std::to_string(b.u8());
      stretch = ",\"stretch\":" + (b.u8() < 128 ? real(0x3F800000u + (b.u8() % 4) * 0x00400000u) : real(b.u32()));
    }
    ents += std::string(i ? "," : "") + "{\"color\":" + std::to_string(color) + font + ",\"fstyle\":" + std::to_string(fstyle) +
            ",\"id\":" + std::to_string(i + 1) + ",\"layer\":" + std::to_string(layer) + ",\"lstyle\":" +
            std::to_string(lstyle) + ",\"lwidth\":" + lwidth + stretch + ",\"type\":" + std::to_string(type) + "}";
  }
  int curColor = b.u8();
  int curLayer = small16(b, layerPool);
  std::string inchPerUnit = real(b.u32());
  int nextNr = b.u8() < 200 ? 256 + layers : (int16_t)b.u16();
  const std::string dwg = "{\"entities\":[" + ents + "],\"header\":{\"cur_color\":" + std::to_string(curColor) +
                          ",\"cur_layer\":" + std::to_string(curLayer) + ",\"inch_per_unit\":" + inchPerUnit +
                          "},\"layers\":{\"entries\":[" + entries + "],\"next_nr\":" + std::to_string(nextNr) + "}}";

  // The plug-in stays loaded (libFuzzer keeps the coverage counters of a
  // loaded library), so its value slots carry over from one input to the
  // next, and the model's slots with them.
  static xphost::Host& host = *[] {
    auto* h = new xphost::Host();
    std::string e;
    if (!h->load(DORNA_FUZZ_PLUGIN, &e)) {
      std::fprintf(stderr, "load: %s\n", e.c_str());
      std::abort();
    }
    return h;
  }();
  static model::Slots slots;
  std::string err;
  if (!host.loadDrawing(dwg, &err)) return 0;  // the loader refuses some decoded drawings
  model::Drawing m = model::fromHost(host);
  model::Env env = model::hostEnv(kUtcNow, true);

  std::string session;
  for (int step = 0; step < 12 && b.n; step++) {
    Step st;
    uint8_t which = b.u8() % 20;
    st.cmd = which == 19 ? "UNDO" : model::commandNames()[which];
    bool cancelled = false;
    for (const model::Request& r : model::requestsOf(st.cmd)) {
      if (b.u8() % 10 == 0) {
        st.lines.push_back("ESC");
        cancelled = true;
        break;
      }
      std::string a;
      switch (r.subKind) {
        case 1: case 9: a = realAnswer(b.u8() < 128 ? 0x3F800000u + (b.u8() % 4) * 0x00400000u : b.u32()); break;
        case 2: {
          a = name(b);
          break;
        }
        case 3: {
          if (b.u8() < 100 || m.entities.empty()) {
            a = "all";
          } else {
            for (const model::Entity& e : m.entities)
              if (b.u8() & 1) a += (a.empty() ? "" : " ") + std::to_string(e.id);
            if (a.empty()) a = "none";
          }
          break;
        }
        case 4:
          a = m.entities.empty() || b.u8() < 30 ? "none" : std::to_string(m.entities[b.u8() % m.entities.size()].id);
          break;
        case 15: {
          uint8_t k = b.u8();
          a = k < 150 && !m.layers.empty() ? std::to_string(m.layers[k % m.layers.size()].nr) : std::to_string((int32_t)b.u32());
          break;
        }
        default: {
          uint8_t k = b.u8();
          a = k < 200 ? std::to_string(k % 10) : std::to_string((int32_t)b.u32());
        }
      }
      st.lines.push_back(a);
    }
    if (!cancelled && model::asksColourDialog(st.cmd)) {
      uint8_t k = b.u8();
      st.lines.push_back(k < 60 ? "ESC" : std::to_string(k));
    }
    std::string text = st.cmd + "\n";
    for (const std::string& l : st.lines) text += l + "\n";
    session += text;
    // The host stays, so what it keeps of each command is cleared: its
    // trace of calls (read below), its list of entry point calls and its
    // transcript (not read, and otherwise a record of every command of
    // every input so far).
    host.clearTrace();
    host.calls.clear();
    host.clearTranscript();
    if (!host.runScript(text, &err)) {
      std::fprintf(stderr, "host error: %s\n--- session\n%s--- drawing\n%s\n", err.c_str(), session.c_str(), dwg.c_str());
      std::abort();
    }
    model::Outcome out = model::run(m, slots, env, st.cmd, st.lines);
    std::string diff = model::difference(m, model::fromHost(host));
    std::vector<std::string> events;
    for (const std::string& t : host.trace())
      if (t.rfind("SetVar ", 0) == 0 || t.rfind("SetPickA ", 0) == 0 || t.rfind("ErrorBox ", 0) == 0)
        events.push_back(t.substr(0, t.find(" ->")));
    if (diff.empty() && events != out.events) diff = "the calls of SetVar, SetPickA or ErrorBox differ";
    if (!diff.empty()) {
      std::fprintf(stderr, "the plug-in and the model disagree: %s\n--- session\n%s--- drawing\n%s\n", diff.c_str(),
                   session.c_str(), dwg.c_str());
      std::abort();
    }
  }
  return 0;
}
