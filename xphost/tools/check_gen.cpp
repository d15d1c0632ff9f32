#include "xphost/tools/check_gen.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

namespace xphost::gen {

uint32_t Rng::next() {
  // xorshift64*
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return (uint32_t)((state * 0x2545F4914F6CDD1Dull) >> 32);
}

int64_t Rng::range(int64_t lo, int64_t hi) {
  uint64_t span = (uint64_t)(hi - lo) + 1;
  uint64_t r = ((uint64_t)next() << 32) | next();
  return lo + (int64_t)(span == 0 ? r : r % span);
}

namespace {

using nlohmann::json;

const std::vector<std::string> kReals = {"0", "-0", "1", "-1", "0.5", "2.5", "0.25", "1.5", "3",
                                         "100", "0.001", "1e-45", "3.4028235e+38", "-3.4028235e+38",
                                         "1e+30", "nan", "inf", "-inf", "0.1", "25.4"};

json realJson(const std::string& text) {
  if (text == "nan" || text == "inf" || text == "-inf") return text;
  return std::strtod(text.c_str(), nullptr);
}

int16_t int16Edge(Rng& rng, const std::vector<int>& common) {
  static const std::vector<int> edges = {-32768, 32767, -1, 0, 1, 2, 255, 256, 257, -32767};
  if (!common.empty() && rng.chance(50)) return (int16_t)rng.pick(common);
  if (rng.chance(30)) return (int16_t)rng.pick(edges);
  return (int16_t)rng.range(0, 12);
}

std::string name(Rng& rng) {
  static const std::vector<std::string> fixed = {"MERGE", "STANDARD", "merge", "Standard", "WALLS",
                                                 "DOORS", "A", "AB", "", "MERGE ", "TEXT"};
  if (rng.chance(40)) return rng.pick(fixed);
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  std::string s;
  int len = (int)rng.range(1, rng.chance(10) ? 60 : 9);
  for (int i = 0; i < len; i++) s += letters[rng.range(0, (int64_t)sizeof letters - 2)];
  return s;
}

}  // namespace

std::string realText(Rng& rng) {
  if (rng.chance(70)) return rng.pick(kReals);
  // A value with a few decimals.
  return std::to_string(rng.range(-2000, 2000)) + "." + std::to_string(rng.range(0, 99));
}

std::string drawing(Rng& rng, const Shape& shape, Facts* facts) {
  Facts f;
  json doc;

  // The layer table.
  json entries = json::array();
  int layers = (int)rng.range(shape.minLayers, shape.maxLayers);
  for (int i = 0; i < layers; i++) {
    std::string n = name(rng);
    int nr;
    if (n == "MERGE" && rng.chance(70)) nr = 0;
    else if (n == "STANDARD" && rng.chance(70)) nr = 1;
    else if (!f.layerNrs.empty() && rng.chance(15)) nr = rng.pick(f.layerNrs);  // shared number
    else if (rng.chance(70)) nr = (int)rng.range(256, 256 + layers + 2);
    else nr = int16Edge(rng, {});
    json e = {{"nr", nr}, {"name", n}};
    if (rng.chance(30)) e["flags"] = rng.chance(50) ? 0x80 : (int)rng.range(0, 0xFFFF);
    if (rng.chance(30)) e["aux"] = (int)rng.range(-32768, 32767);
    entries.push_back(e);
    f.layerNrs.push_back(nr);
    f.layerNames.push_back(n);
  }
  int nextNr = rng.chance(80) ? 256 + layers + (int)rng.range(0, 3) : int16Edge(rng, {});
  doc["layers"] = {{"next_nr", nextNr}, {"entries", entries}};

  // Numbers entities carry: the layers', and a few strays no entry has.
  std::vector<int> layerPool = f.layerNrs;
  for (int i = 0; i < 3; i++) layerPool.push_back(int16Edge(rng, {}));
  f.colours = {(int)rng.range(0, 255), 0, 200, 255, (int)rng.range(1, 15)};
  f.lstyles = {(int)rng.range(0, 9), int16Edge(rng, {}), -1};
  f.fstyles = {(int)rng.range(0, 9), int16Edge(rng, {}), 32767};

  doc["header"] = {{"cur_color", (int)rng.range(0, 255)},
                   {"cur_layer", layerPool.empty() ? 0 : rng.pick(layerPool)},
                   {"inch_per_unit", realJson(realText(rng))}};

  static const std::vector<int> types = {1, 2, 3, 4, 5, 5, 5, 17, 17, 129, 129};
  json ents = json::array();
  int count = (int)rng.range(shape.minEntities, shape.maxEntities);
  int id = (int)rng.range(1, 5);
  for (int i = 0; i < count; i++) {
    int type = rng.chance(8) ? (int)rng.range(0, 255) : rng.pick(types);
    json e = {{"id", id},
              {"type", type},
              {"color", rng.chance(80) ? rng.pick(f.colours) : (int)rng.range(0, 255)},
              {"layer", layerPool.empty() || rng.chance(10) ? int16Edge(rng, {}) : rng.pick(layerPool)},
              {"lstyle", int16Edge(rng, f.lstyles)},
              {"fstyle", int16Edge(rng, f.fstyles)},
              {"lwidth", realJson(realText(rng))}};
    if (type == 5) {
      e["font"] = rng.chance(30) ? 0 : (int)rng.range(0, 40);
      e["stretch"] = realJson(realText(rng));
    }
    ents.push_back(e);
    f.ids.push_back(id);
    id += (int)rng.range(1, 3);
  }
  doc["entities"] = ents;
  if (!f.ids.empty() && rng.chance(30)) {
    json sel = json::array();
    for (int i : f.ids)
      if (rng.chance(40)) sel.push_back(i);
    doc["selection"] = sel;
  }
  if (facts) *facts = f;
  return doc.dump();
}

std::string answer(Rng& rng, uint32_t subKind, uint32_t flags, const Facts& facts) {
  auto anyInt = [&]() -> int64_t {
    static const std::vector<int64_t> edges = {0, 1, -1, 2, 255, 256, -32768, 32767, 32768, -32769,
                                               65535, 65536, 2147483647, -2147483648LL};
    return rng.chance(40) ? rng.pick(edges) : rng.range(-5, 300);
  };
  switch (subKind) {
    case 1: case 9:
      return realText(rng);
    case 2: {
      size_t most = (flags & 0x80000) ? 255 : 127;
      if (rng.chance(5)) return std::string(most, 'N');
      if (!facts.layerNames.empty() && rng.chance(30)) {
        std::string n = rng.pick(facts.layerNames);
        if (n.empty() || n.back() == ' ' || n.front() == ' ') n = "X" + n + "X";
        return n.substr(0, most);
      }
      std::string n = name(rng);
      // A session line carries no leading or trailing blank, and no ESC.
      while (!n.empty() && n.back() == ' ') n.pop_back();
      return n.empty() || n == "ESC" ? "V" : n;
    }
    case 3: {
      if (facts.ids.empty() || rng.chance(40)) return "all";
      std::string s;
      for (int id : facts.ids)
        if (rng.chance(50)) s += (s.empty() ? "" : " ") + std::to_string(id);
      return s.empty() ? std::to_string(facts.ids.front()) : s;
    }
    case 4:
      if (facts.ids.empty() || rng.chance(15)) return "none";
      return std::to_string(rng.pick(facts.ids));
    case 14:
      if (rng.chance(80) && !facts.colours.empty()) return std::to_string(rng.pick(facts.colours));
      return std::to_string(anyInt());
    case 15:
      if (rng.chance(70) && !facts.layerNrs.empty()) return std::to_string(rng.pick(facts.layerNrs));
      return std::to_string(anyInt());
    case 16:
      if (rng.chance(70)) return std::to_string(rng.pick(facts.lstyles));
      return std::to_string(anyInt());
    case 21:
      if (rng.chance(70)) return std::to_string(rng.pick(facts.fstyles));
      return std::to_string(anyInt());
    default:
      return std::to_string(anyInt());
  }
}

std::string colourAnswer(Rng& rng, const Facts& facts) {
  if (rng.chance(25)) return "ESC";
  if (rng.chance(10)) return "0";
  return std::to_string(facts.colours.empty() ? rng.range(0, 255) : rng.pick(facts.colours));
}

}  // namespace xphost::gen
