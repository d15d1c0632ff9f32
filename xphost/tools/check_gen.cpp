/*
 * Builds random test drawings as JSON text, and session answers that fit them, out of one stream
 * of random numbers. drawing() records in Facts the ids, layers, colours and styles it drew;
 * answer() and colourAnswer() pick from those, so drawing() has to run first if answers are to
 * refer to what the drawing holds. The Rng carries its state from call to call: a draw added,
 * dropped or moved changes what the same seed gives from there on. Values are turned into JSON
 * text early, and text() joins them without looking inside.
 */
#include "xphost/tools/check_gen.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>

#include "xphost/json/json_write.h"

namespace xphost::gen {

uint32_t Rng::next() {
  // xorshift64*
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  // The upper half of the product is kept, as its low bits are the weaker ones in this kind of
  // generator.
  return (uint32_t)((state * 0x2545F4914F6CDD1Dull) >> 32);
}

int64_t Rng::range(int64_t lo, int64_t hi) {
  // Both ends count, hence the + 1: range(0, 99) has a span of 100, and r % 100 gives 0 to 99.
  uint64_t span = (uint64_t)(hi - lo) + 1;
  uint64_t r = ((uint64_t)next() << 32) | next();
  return lo + (int64_t)(span == 0 ? r : r % span);
}

namespace {

// The drawing is written as JSON text piece by piece: an object's members
// in the byte order of their keys, no blanks, and a real with the fewest
// digits that read back to it, with a ".0" on a whole number and with an
// exponent below 1e-4 and from 1e15 up ("1e-05", "1e+30").  A seed gives
// the same text on every platform and in every build.
using Object = std::map<std::string, std::string>;  // key -> value as JSON text

const std::vector<std::string> kReals = {"0", "-0", "1", "-1", "0.5", "2.5", "0.25", "1.5", "3",
                                         "100", "0.001", "1e-45", "3.4028235e+38", "-3.4028235e+38",
                                         "1e+30", "nan", "inf", "-inf", "0.1", "25.4"};

// Names here are ASCII, so always JSON.
std::string quoted(const std::string& s) {
  std::string out;
  jsonQuoted(s, &out);
  return out;
}

// The map hands out its keys sorted, which gives the byte order. Only the key is quoted here: a
// value must be JSON already. A size above 1 means that something follows the opening brace, so a
// comma is due.
std::string text(const Object& o) {
  std::string out = "{";
  for (const auto& [key, value] : o) {
    if (out.size() > 1) out += ',';
    out += quoted(key) + ":" + value;
  }
  return out + "}";
}

std::string text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    out += item;
  }
  return out + "]";
}

std::string integer(int64_t v) { return std::to_string(v); }

// A finite real.
std::string real(double d) {
  // The shortest digits of a double take at most 24 characters in this form, which leaves room for
  // the closing 0 that to_chars does not write and that strchr and atoi need.
  char sci[40];
  char* end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  *end = 0;
  // sci is "[-]D[.DDD]e(+|-)XX": the digits, and the place of the point.
  std::string out = sci[0] == '-' ? "-" : "";
  const char* p = sci + out.size();
  const char* e = std::strchr(p, 'e');
  std::string digits;
  for (const char* q = p; q < e; q++)
    if (*q != '.') digits += *q;
  int k = (int)digits.size();
  // One more than the exponent: 25.4 is "2.54e+01", so digits is "254", k is 3 and n is 2, which
  // gives "25.4" below. 100 has k = 1 and n = 3 and is padded to "100.0"; 0.001 has n = -2 and
  // gets two zeros after "0.".
  int n = std::atoi(e + 1) + 1;  // digits before the point
  if (k <= n && n <= 15) return out + digits + std::string(n - k, '0') + ".0";
  if (0 < n && n <= 15) return out + digits.substr(0, n) + "." + digits.substr(n);
  if (-4 < n && n <= 0) return out + "0." + std::string(-n, '0') + digits;
  out += digits.substr(0, 1);
  if (k > 1) out += "." + digits.substr(1);
  int x = n - 1;
  out += x < 0 ? "e-" : "e+";
  if (x < 0) x = -x;
  // The exponent has at least two digits, so 1e-5 ends in "e-05".
  if (x < 10) out += '0';
  return out + std::to_string(x);
}

// JSON has no number for NaN or the infinities, so they go out as strings. They must not reach
// real(), which looks for an 'e' that their text lacks.
std::string realJson(const std::string& text) {
  if (text == "nan" || text == "inf" || text == "-inf") return quoted(text);
  return real(std::strtod(text.c_str(), nullptr));
}

// With a common list, about 50% of the values come from it, 15% from the edges and 35% from 0 to
// 12. An empty list skips the first draw altogether, leaving 30% edges and 70% small numbers.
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
  // sizeof counts the closing 0 as well, so the last letter is at sizeof letters - 2.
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
  Object doc;

  // The layer table.
  std::vector<std::string> entries;
  int layers = (int)rng.range(shape.minLayers, shape.maxLayers);
  for (int i = 0; i < layers; i++) {
    std::string n = name(rng);
    int nr;
    // A test that fails its chance falls through to the next one, so even "MERGE" can end up with
    // a shared, ordinary or edge number.
    if (n == "MERGE" && rng.chance(70)) nr = 0;
    else if (n == "STANDARD" && rng.chance(70)) nr = 1;
    else if (!f.layerNrs.empty() && rng.chance(15)) nr = rng.pick(f.layerNrs);  // shared number
    else if (rng.chance(70)) nr = (int)rng.range(256, 256 + layers + 2);
    else nr = int16Edge(rng, {});
    Object e = {{"nr", integer(nr)}, {"name", quoted(n)}};
    if (rng.chance(30)) e["flags"] = integer(rng.chance(50) ? 0x80 : (int)rng.range(0, 0xFFFF));
    if (rng.chance(30)) e["aux"] = integer((int)rng.range(-32768, 32767));
    entries.push_back(text(e));
    f.layerNrs.push_back(nr);
    f.layerNames.push_back(n);
  }
  // With 4 layers the ordinary numbers run from 256 to 262 and this one from 260 to 263, so it can
  // equal a number already in the table.
  int nextNr = rng.chance(80) ? 256 + layers + (int)rng.range(0, 3) : int16Edge(rng, {});
  doc["layers"] = text(Object{{"next_nr", integer(nextNr)}, {"entries", text(entries)}});

  // Numbers entities carry: the layers', and a few strays no entry has.
  std::vector<int> layerPool = f.layerNrs;
  // These also keep the pool from being empty when the table has no layers.
  for (int i = 0; i < 3; i++) layerPool.push_back(int16Edge(rng, {}));
  // A braced list is evaluated from left to right, so the draws inside it keep a fixed order.
  f.colours = {(int)rng.range(0, 255), 0, 200, 255, (int)rng.range(1, 15)};
  f.lstyles = {(int)rng.range(0, 9), int16Edge(rng, {}), -1};
  f.fstyles = {(int)rng.range(0, 9), int16Edge(rng, {}), 32767};

  // Each value is drawn in the order written here, whatever the order of
  // the keys in the text.
  std::string curColor = integer((int)rng.range(0, 255));
  std::string curLayer = integer(layerPool.empty() ? 0 : rng.pick(layerPool));
  doc["header"] = text(Object{{"cur_color", curColor}, {"cur_layer", curLayer},
                              {"inch_per_unit", realJson(realText(rng))}});

  // Repeats are weights: 5 comes up in 3 picks of 11, 17 and 129 in 2 each.
  static const std::vector<int> types = {1, 2, 3, 4, 5, 5, 5, 17, 17, 129, 129};
  std::vector<std::string> ents;
  int count = (int)rng.range(shape.minEntities, shape.maxEntities);
  int id = (int)rng.range(1, 5);
  for (int i = 0; i < count; i++) {
    int type = rng.chance(8) ? (int)rng.range(0, 255) : rng.pick(types);
    Object e;
    e["id"] = integer(id);
    e["type"] = integer(type);
    e["color"] = integer(rng.chance(80) ? rng.pick(f.colours) : (int)rng.range(0, 255));
    e["layer"] = integer(layerPool.empty() || rng.chance(10) ? int16Edge(rng, {}) : rng.pick(layerPool));
    e["lstyle"] = integer(int16Edge(rng, f.lstyles));
    e["fstyle"] = integer(int16Edge(rng, f.fstyles));
    e["lwidth"] = realJson(realText(rng));
    if (type == 5) {
      e["font"] = integer(rng.chance(30) ? 0 : (int)rng.range(0, 40));
      e["stretch"] = realJson(realText(rng));
    }
    ents.push_back(text(e));
    f.ids.push_back(id);
    // Ids rise with gaps and never repeat, so an id is not an index into the entities.
    id += (int)rng.range(1, 3);
  }
  doc["entities"] = text(ents);
  if (!f.ids.empty() && rng.chance(30)) {
    std::vector<std::string> sel;
    for (int i : f.ids)
      if (rng.chance(40)) sel.push_back(integer(i));
    // This can be an empty array, when no id passed its chance.
    doc["selection"] = text(sel);
  }
  if (facts) *facts = f;
  return text(doc);
}

std::string answer(Rng& rng, uint32_t subKind, uint32_t flags, const Facts& facts) {
  auto anyInt = [&]() -> int64_t {
    // Values on both sides of the 16-bit limits, so some answers do not fit a 16-bit field.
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
        // The added letters keep blanks at the ends from being lost and an empty name from giving
        // an empty line: "MERGE " becomes "XMERGE X" and "" becomes "XX".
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
      // If no id was drawn the first one stands in, so the answer is never an empty line.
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
      // drawing() puts three values each in lstyles and fstyles, so these two cases pick without a
      // test for empty; Facts filled in any other way must do the same.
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
