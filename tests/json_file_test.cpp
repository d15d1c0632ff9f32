// The JSON drawing file's reader and writer on their own: hostile
// documents, the limits, numbers at the edges of single precision, the
// shortest number texts and the one-entity-a-line layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "host/xprecords.h"
#include "tests/support.h"
#include "xphost/base/files.h"
#include "xphost/base/workers.h"
#include "xphost/formats/drawing_file.h"
#include "xphost/json/json_read.h"
#include "xphost/json/json_write.h"
#include "xphost/model/records.h"

namespace {

// A drawing of one entity (`entity`), with `extra` members after the
// entities, all on one line.
std::string OneEntity(const std::string& entity, const std::string& extra = "") {
  return R"({"header": {"cur_color": 0, "cur_layer": 1, "inch_per_unit": 1}, "layers": {"next_nr": 256, "entries": [{"nr": 0, "name": "MERGE"}]}, "entities": [)" +
         entity + "]" + extra + "}";
}
// A line entity with `extra` fields after the named ones.
std::string Line(const std::string& extra, const std::string& color = "1", const std::string& lwidth = "0") {
  return R"({"id": 1, "type": "line", "color": )" + color + R"(, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": )" +
         lwidth + extra + "}";
}
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}
std::string Points(size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; i++) s += i ? ", [1, 2]" : "[1, 2]";
  return s + "]";
}

TEST(JsonFile, HostileDocumentsAreRefusedWithTheirLine) {
  const std::string longX(100000, 'x');
  struct Row {
    const char* name;
    std::string doc, message;
  };
  const std::vector<Row> rows = {
      {"nesting at the top", std::string(100000, '['),
       "line 1: malformed JSON: nested deeper than 8 levels; a drawing needs 6"},
      {"nesting in a field", OneEntity(Line(", \"color2\": " + std::string(6, '[') + "1" + std::string(6, ']'))),
       "line 1: malformed JSON: nested deeper than 8 levels; a drawing needs 6"},
      {"nesting in a variable, line 2", OneEntity(Line(""), ",\n\"vars\": {\"a\": " + std::string(50000, '[')),
       "line 2: malformed JSON: nested deeper than 8 levels; a drawing needs 6"},
      {"nesting within the limit is a wrong value", OneEntity(Line("", "[[[[[1]]]]]")),
       "line 1: entity 1: \"color\" must be an integer, not [[[[[1]]]]]"},
      {"key twice at the top", OneEntity(Line(""), ", \"entities\": []"),
       "line 1: drawing: the field \"entities\" is given twice"},
      {"key twice in the header",
       R"({"header": {"cur_color": 0, "cur_layer": 1, "cur_color": 2, "inch_per_unit": 1}})",
       "line 1: header: the field \"cur_color\" is given twice"},
      {"key twice in a layer entry",
       R"({"header": {"cur_color": 0, "cur_layer": 1, "inch_per_unit": 1}, "layers": {"next_nr": 256, "entries": [{"nr": 0, "nr": 1, "name": "A"}]}, "entities": []})",
       "line 1: layer entry 1: the field \"nr\" is given twice"},
      {"key twice in an entity", OneEntity(Line(", \"color\": 2")), "line 1: entity 1: the field \"color\" is given twice"},
      {"variable twice", OneEntity(Line(""), ", \"vars\": {\"a\": \"1\", \"a\": \"2\"}"),
       "line 1: vars: the name \"a\" is given twice"},
      {"long value quoted short", OneEntity(Line("", "\"" + longX + "\"")),
       "line 1: entity 1: \"color\" must be an integer, not \"" + std::string(32, 'x') + "...\""},
      {"long key quoted short", OneEntity(Line(""), ", \"" + longX + "\": 1"),
       "line 1: drawing: unknown field \"" + std::string(32, 'x') + "...\""},
      {"long number quoted short", OneEntity(Line(", \"points\": [[1" + std::string(400, '0') + ", 0]]")),
       "line 1: malformed JSON: number overflow parsing '1" + std::string(31, '0') + "...'"},
      {"long string in a syntax error",
       OneEntity(Line(", \"text\": \"" + longX + "\n\"")),
       "line 1: malformed JSON: syntax error while parsing value - invalid string: control character U+000A (LF) "
       "must be escaped to \\u000A or \\n; last read: '..." + std::string(31, 'x') + "<U+000A>'"},
      {"a run of control characters quoted short", "{" + std::string(60, '\n') + "\x0B}",
       // At most 64 characters shown, a control character as eight.
       "line 61: malformed JSON: syntax error while parsing object key - invalid literal; last read: '..." +
           [] { std::string s; for (int i = 0; i < 7; i++) s += "<U+000A>"; return s; }() +
           "<U+000B>'; expected string literal"},
      {"NUL in a layer name",
       R"({"header": {"cur_color": 0, "cur_layer": 1, "inch_per_unit": 1}, "layers": {"next_nr": 256, "entries": [{"nr": 5, "name": "A\u0000B"}]}, "entities": []})",
       "line 1: layer 5 \"A\\u0000B\": the name holds a NUL"},
      {"NUL in a text",
       OneEntity(R"({"id": 3, "type": "note", "color": 1, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0, "text": "ab\u0000cd"})"),
       "line 1: entity 3: the text holds a NUL (at byte 2): \"ab\\u0000cd\""},
      {"NUL in a variable", OneEntity(Line(""), R"(, "vars": {"v": "x\u0000y"})"),
       "line 1: vars: the value of \"v\" holds a NUL: \"x\\u0000y\""},
      {"real too large for single precision", OneEntity(Line("", "1", "1e39")),
       "line 1: entity 1: \"lwidth\" 1e+39 is out of the range of a single-precision real"},
      {"real below the smallest denormal", OneEntity(Line("", "1", "1e-46")),
       "line 1: entity 1: \"lwidth\" 1e-46 is nearer 0 than the smallest single-precision real, 1e-45"},
      {"real far below", R"({"header": {"cur_color": 0, "cur_layer": 1, "inch_per_unit": -1e-50}})",
       "line 1: header: \"inch_per_unit\" -1e-50 is nearer 0 than the smallest single-precision real, 1e-45"},
      {"not UTF-8", OneEntity(Line(""), ", \"vars\": {\"a\": \"\xC3(\"}"),
       "line 1: malformed JSON: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last "
       "read: '\"\xC3('"},
      {"a syntax error wins over an earlier fault", "{\"colour\": 1,\n\"header\": [}",
       "line 2: malformed JSON: syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal"},
      {"too many points in a loop", OneEntity(Line(", \"points\": " + Points(65536))),
       "line 1: entity 1: too many points"},
      {"too many points in all",
       OneEntity(R"({"id": 2, "type": "mpoly", "color": 1, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0, "loops": [)" +
                 Points(65535) + Repeat(", " + Points(65535), 16) + "]}"),
       "line 1: entity 2: too many points; this host reads at most 1048576 points of one entity"},
  };
  for (const Row& row : rows) {
    xphost::DrawingData out;
    out.vars["kept"] = "yes";
    std::string err;
    EXPECT_FALSE(xphost::readJsonDrawing(row.doc, &out, &err)) << "row " << row.name;
    EXPECT_EQ(err, row.message) << "row " << row.name;
    EXPECT_EQ(out.vars.size(), 1u) << "row " << row.name << ": the output was written";
    EXPECT_LT(err.size(), 300u) << "row " << row.name;
  }
}

// What single precision can hold is kept, the smallest denormal, negative
// zero and the largest finite value included, and a UTF-8 byte order mark
// is passed over.
TEST(JsonFile, SinglePrecisionEdgesAreKept) {
  struct Row {
    const char* text;
    float want;
  };
  const float denormMin = std::numeric_limits<float>::denorm_min();
  const std::vector<Row> rows = {
      {"1e-45", denormMin},          {"8e-46", denormMin},
      {"1.1754942e-38", 1.1754942e-38f}, {"-0", -0.0f},
      {"-0.0", -0.0f},               {"3.4028235e38", std::numeric_limits<float>::max()},
      {"0.1", 0.1f},                 {"\"-inf\"", -std::numeric_limits<float>::infinity()},
  };
  for (const Row& row : rows) {
    std::string doc = "\xEF\xBB\xBF" + OneEntity(Line("", "1", row.text));
    xphost::DrawingData d;
    std::string err;
    ASSERT_TRUE(xphost::readJsonDrawing(doc, &d, &err)) << row.text << ": " << err;
    float got = get4f(d.entities[0].bytes.data() + ENT_LWIDTH);
    EXPECT_EQ(std::memcmp(&got, &row.want, 4), 0) << row.text << ": got " << got;
  }
}

// The writer's number texts are std::to_chars's shortest ones, and they
// read back to the same values.
TEST(JsonFile, NumberTextsAreTheShortestAndReadBack) {
  std::mt19937_64 rng(20261218);
  auto same = [](auto v) {
    char a[64], b[64];
    char* ea = xphost::shortestText(v, a, a + sizeof a);
    char* eb = std::to_chars(b, b + sizeof b, v).ptr;
    return std::string(a, ea) == std::string(b, eb) ? std::string() : std::string(a, ea) + " vs " + std::string(b, eb);
  };
  std::vector<double> doubles = {0.0, -0.0, 1, -1, 0.1, 100000, 123456789012345.0, 1e15, 1e-4, 1.5e-5, 0.000123,
                                 1e300, 5e-324, 2.2250738585072014e-308, 9007199254740993.0, 0.3, 2.5, 1234.5678};
  for (int i = 0; i < 200000; i++) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    if (std::isfinite(d)) doubles.push_back(d);
    double scale = std::pow(10.0, (int)(rng() % 9));
    doubles.push_back(std::round(std::ldexp((double)(rng() % 2000000) - 1000000, -(int)(rng() % 8)) * scale) / scale);
  }
  for (double d : doubles) {
    std::string diff = same(d);
    ASSERT_EQ(diff, "") << "double " << d;
    float f = (float)d;
    if (std::isfinite(f)) {
      ASSERT_EQ(same(f), "") << "float " << f;
    }
  }

  // Through a file: a polyline holding the doubles, every one read back
  // bit for bit.
  std::string pts;
  for (size_t i = 0; i + 1 < 4000; i += 2) {
    char a[64], b[64];
    pts += (i ? ", [" : "[") + std::string(a, xphost::shortestText(doubles[i], a, a + 64)) + ", " +
           std::string(b, xphost::shortestText(doubles[i + 1], b, b + 64)) + "]";
  }
  xphost::Host host;
  ASSERT_TRUE(support::LoadDrawing(host, OneEntity(Line(", \"points\": [" + pts + "]"))));
  std::string saved = host.saveDrawing();
  xphost::Host again;
  ASSERT_TRUE(support::LoadDrawing(again, saved));
  ASSERT_EQ(get4(host.entity(1)), get4(again.entity(1)));
  EXPECT_EQ(std::memcmp(host.entity(1), again.entity(1), get4(host.entity(1))), 0);
  const uint8_t* geom = host.entity(1) + ENT_HDR_SIZE + 48 + 4;
  for (size_t i = 0; i < 4000; i++) {
    double got;
    std::memcpy(&got, geom + 8 * i, 8);
    ASSERT_EQ(std::memcmp(&got, &doubles[i], 8), 0) << "coordinate " << i << ": " << got << " for " << doubles[i];
  }
}

// One entity a line, each line a JSON object of its own.
TEST(JsonFile, SavedFilesHaveOneEntityALine) {
  xphost::Host host;
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  std::string saved = host.saveDrawing();
  std::vector<std::string> lines;
  for (size_t p = 0, q; p < saved.size(); p = q + 1) {
    q = saved.find('\n', p);
    lines.push_back(saved.substr(p, q - p));
  }
  for (int id : host.entityIds()) {
    std::string start = "    {\"id\": " + std::to_string(id) + ",";
    int found = 0;
    for (auto& l : lines) {
      if (l.rfind(start, 0) != 0) continue;
      found++;
      std::string obj = l.back() == ',' ? l.substr(0, l.size() - 1) : l;
      EXPECT_EQ(obj.back(), '}') << l;
      EXPECT_EQ(std::count(obj.begin(), obj.end(), '{'), 1) << l;
    }
    EXPECT_EQ(found, 1) << "entity " << id << " in\n" << saved;
  }
  // The opening and closing lines, the header, the layer table's first and
  // last lines around its 4 entries, the entities' around their 6, the
  // selection and the variables.
  EXPECT_EQ(lines.size(), 2 + 1 + 2 + 4 + 2 + 6 + 2) << saved;
}

// A name JSON cannot hold is not written as something else: the writer
// says so.
TEST(JsonFile, WriterRefusesANameThatIsNotUtf8) {
  xphost::Host host;
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  uint8_t* e = host.layerBlock() + LBLK_ENTRIES;
  e += get4(e);  // TEXTS, number 257
  e[LENT_NAME + 1] = 0xFF;
  std::string err, out;
  EXPECT_FALSE(host.writeDrawing([&](std::string_view s) { out.append(s); }, &err));
  EXPECT_EQ(err, "the name of layer 257 is not UTF-8, which a JSON file cannot hold");
}

// A coordinate JSON cannot hold (no reader takes null for it) refuses the
// file, for a point and for a circle's values alike.
TEST(JsonFile, WriterRefusesACoordinateThatIsNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  for (int row = 0; row < 3; ++row) {
    xphost::Fields f;
    xphost::Geometry g;
    if (row == 0) {
      f.type = xphost::HT_LINE;
      g.loops = {{{0, 0}, {inf, 1}}};
    } else {
      f.type = xphost::HT_CIRCLE;
      (row == 1 ? g.radius : g.at[1]) = row == 1 ? std::nan("") : -inf;
    }
    std::vector<uint8_t> rec = xphost::encodeEntity(7, f, g);
    std::string out;
    xphost::JsonWriter w([&](std::string_view s) { out.append(s); });
    std::vector<uint8_t> header = xphost::buildHeader(256, 0, 1);
    w.begin(header.data(), 257, {});
    w.entity(7, rec.data(), rec.size());
    std::string err;
    EXPECT_FALSE(w.end({}, {}, &err)) << "row " << row;
    EXPECT_EQ(err, "entity 7 has a coordinate that is not finite, which a JSON file cannot hold") << "row " << row;
  }
}

// A drawing large enough to be written in parts by several threads gives
// the text of one writer taking the entities one by one, and a text JSON
// cannot hold, late in the drawing, is refused in the same words.
TEST(JsonFile, ALargeDrawingWrittenInPartsIsTheSameText) {
  struct Row {
    const char* name;
    int32_t badText;  // the id of the text that is not UTF-8, or 0 (a text: a multiple of 3)
  } rows[] = {{"all good", 0}, {"a bad text in a late part", 30000}, {"a bad text in the first part", 6}};
  for (const Row& row : rows) {
    xphost::DrawingData data = xphost::Drawing::empty();
    std::mt19937 rng(7);
    const int32_t n = 40000;
    for (int32_t id = 1; id <= n; id++) {
      xphost::Fields f;
      xphost::Geometry g;
      f.type = id % 3 == 0 ? 5 : 2;
      f.color = rng() % 256;
      f.layer = 1;
      f.lwidth = 0.25f;
      g.at[0] = (double)(rng() % 100000) / 1000;
      g.loops.push_back({{(double)(rng() % 100000) / 100, 1.5}, {-2.25, (double)rng() / 7}});
      g.text = id == row.badText ? std::string("A\xFF") : "t" + std::to_string(id);
      data.addEntity(id, xphost::encodeEntity(id, f, g));
    }
    xphost::Drawing d;
    d.assign(std::move(data));
    std::string parted, oneByOne, err1, err2;
    bool ok1 = xphost::writeJsonDrawing(d, [&](std::string_view s) { parted.append(s); }, &err1);
    xphost::JsonWriter w([&](std::string_view s) { oneByOne.append(s); });
    int32_t nextNr = 0;
    std::vector<xphost::LayerRow> layers;
    d.layerRows(&nextNr, &layers);
    w.begin(d.headerBytes().data(), nextNr, layers);
    d.forEachEntity([&](xphost::EntityRef e) { w.entity(e.id, e.bytes.data(), e.bytes.size()); });
    bool ok2 = w.end(d.selection(), d.vars(), &err2);
    EXPECT_EQ(ok1, row.badText == 0) << row.name;
    EXPECT_EQ(ok1, ok2) << row.name;
    EXPECT_EQ(err1, err2) << row.name;
    if (row.badText) {
      EXPECT_EQ(err1, "the text of entity " + std::to_string(row.badText) + " is not UTF-8, which a JSON file cannot hold")
          << row.name;
    } else {
      EXPECT_TRUE(parted == oneByOne) << row.name << ": " << parted.size() << " against " << oneByOne.size()
                                      << " characters";
    }
  }
}

// The parts of a save go to the sink in order whatever order the threads
// finish them in, each once, at most two a thread waiting; the first
// refusal in file order is the one kept; a part that throws stops the
// others and is thrown again.
TEST(JsonFile, PartsOfASaveArePutInOrder) {
  struct Row {
    size_t count, partSize;
    unsigned threads;
    size_t throwAt;  // the part whose make throws, or SIZE_MAX
  } rows[] = {{0, 4, 8, SIZE_MAX},     {1, 1, 8, SIZE_MAX},     {5, 2, 3, SIZE_MAX},  {7, 7, 4, SIZE_MAX},
              {100, 3, 8, SIZE_MAX},   {2000, 1, 16, SIZE_MAX}, {10, 100, 1, SIZE_MAX}, {64, 1, 1, SIZE_MAX},
              {500, 1, 8, 0},          {500, 1, 8, 250},        {500, 1, 8, 499}};
  for (const Row& row : rows) {
    const std::string name = std::to_string(row.count) + " entities in parts of " + std::to_string(row.partSize) +
                             " on " + std::to_string(row.threads) + " threads" +
                             (row.throwAt == SIZE_MAX ? "" : ", part " + std::to_string(row.throwAt) + " throwing");
    // Entity i is "i;", refused when i % 97 == 13.
    std::string expect, expectRefused;
    for (size_t i = 0; i < row.count; i++) {
      expect += std::to_string(i) + ";";
      if (i % 97 == 13 && expectRefused.empty()) expectRefused = "entity " + std::to_string(i);
    }
    std::string got, refused;
    std::atomic<int> waiting{0}, mostWaiting{0};
    bool threw = false;
    try {
      xphost::writeInParts(row.count, row.partSize, row.threads,
          [&](size_t from, size_t to, std::string* text, std::string* why) {
            if (from / row.partSize == row.throwAt) throw std::runtime_error("part failed");
            // Later parts of a round finish first now and then.
            std::this_thread::sleep_for(std::chrono::microseconds((from * 7919) % 13 * 20));
            for (size_t i = from; i < to; i++) {
              *text += std::to_string(i) + ";";
              if (i % 97 == 13 && why->empty()) *why = "entity " + std::to_string(i);
            }
            int w = ++waiting;
            for (int m = mostWaiting; w > m && !mostWaiting.compare_exchange_weak(m, w);) {
            }
          },
          [&](const std::string& text, const std::string& why) {
            --waiting;
            got += text;
            if (refused.empty()) refused = why;
          });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    if (row.throwAt != SIZE_MAX) {
      EXPECT_TRUE(threw) << name << ": expected the part's exception";
      EXPECT_EQ(got, expect.substr(0, got.size())) << name << ": what was put before the fault is not in order";
      continue;
    }
    EXPECT_FALSE(threw) << name;
    EXPECT_EQ(got, expect) << name;
    EXPECT_EQ(refused, expectRefused) << name;
    EXPECT_LE(mostWaiting.load(), 2 * (int)row.threads) << name << ": parts made and not yet put";
  }
}

}  // namespace

namespace long_list {

// A drawing of `n` entities, one a line (about 120 bytes each), entity
// `i`'s text from text(i); the sections in the order given.
std::string ManyEntities(int n, const std::function<std::string(int)>& text, bool entitiesFirst = false) {
  std::string ents = "\"entities\": [\n";
  for (int i = 1; i <= n; i++) {
    ents += (i > 1 ? ",\n" : "") + std::string(R"({"id": )") + std::to_string(i) +
            (i % 2 ? R"(, "type": "note", "color": 3, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0.25, "at": [)" +
                         std::to_string(i) + ".5, -2], \"text\": " + text(i) + "}"
                   : R"(, "type": "line", "color": 4, "layer": 1, "lstyle": 1, "fstyle": 0, "lwidth": 0, "points": [[0.125, )" +
                         std::to_string(i) + "], [1e3, 2.5]]}");
  }
  ents += "\n]";
  const std::string head = R"("header": {"cur_color": 0, "cur_layer": 1, "inch_per_unit": 1}, "layers": {"next_nr": 256, "entries": [{"nr": 1, "name": "L"}]})";
  const std::string tail = R"("selection": [2, 7], "vars": {"a": "}, {\"id\": 9}"})";
  return entitiesFirst ? "{" + ents + ",\n" + head + ",\n" + tail + "}\n" : "{" + head + ",\n" + ents + ",\n" + tail + "}\n";
}

std::string Replaced(std::string doc, const std::string& from, const std::string& to) {
  size_t at = doc.find(from);
  if (at != std::string::npos) doc.replace(at, from.size(), to);
  return doc;
}

// What a read gave: the message, or the drawing's parts as text.
std::string Outcome(bool ok, const xphost::DrawingData& d, const std::string& err) {
  if (!ok) return "refused: " + err;
  std::string s(d.header.begin(), d.header.end());
  s.append(d.block.begin(), d.block.end());
  for (const xphost::EntityRow& e : d.entities) s += std::to_string(e.id) + ":" + std::string(e.bytes.begin(), e.bytes.end());
  for (int32_t id : d.selection) s += " sel " + std::to_string(id);
  for (auto& [k, v] : d.vars) s += " var " + k + "=" + v;
  return s;
}

}  // namespace long_list

// A long entity list is read in parts side by side: the same records in
// the same order as one reader, and every fault the message of one
// reader, wherever in the list it lies.
TEST(JsonFile, ALongEntityListReadInPartsIsTheSameDrawing) {
  using namespace long_list;
  const int n = 30000;  // about 3.5 MB
  auto plain = [](int i) { return "\"room " + std::to_string(i) + "\""; };
  const std::string good = ManyEntities(n, plain);
  struct Row {
    const char* name;
    std::string doc;
    std::string expect;  // the start of the outcome: a message, or "" for a drawing read
  };
  const std::vector<Row> rows = {
      {"plain", good, ""},
      {"the list before the header", ManyEntities(n, plain, true), ""},
      {"texts that hold \"}, {\", escapes and non-ASCII",
       ManyEntities(n, [](int i) { return i % 3 ? R"("a}, {\"id\": 1}, {b \\ )" + std::to_string(i) + "\"" : std::string("\"\\u00e9}, {\xc3\xa9\""); }), ""},
      {"a long text after the list that holds \"}, {\"",
       Replaced(good, R"("a": "}, {\"id\": 9}")", "\"a\": \"" + Repeat("}, {", 400000) + "\""), ""},
      {"a syntax fault late", Replaced(good, "{\"id\": 27001,", "{\"id\": 27001"), "refused: line 27003: malformed JSON"},
      {"a syntax fault late beats a schema fault early",
       Replaced(Replaced(good, "{\"id\": 29001,", "{\"id\": 29001"), "\"id\": 11,", "\"id\": 11, \"bad\": 1,"),
       "refused: line 29003: malformed JSON"},
      {"an unknown field in a middle part", Replaced(good, "\"id\": 15001,", "\"id\": 15001, \"bad\": 1,"),
       "refused: line 15003: entity 15001: unknown field \"bad\" for a note"},
      {"an id used twice, far apart", Replaced(good, "\"id\": 25000,", "\"id\": 10,"),
       "refused: line 25002: entity 10: the id is used twice"},
      {"a text that is not UTF-8", Replaced(good, "\"room 20001\"", "\"room \xff\""), "refused: line 20003: malformed JSON"},
      {"a selected id that is not there", Replaced(good, "\"selection\": [2, 7]", "\"selection\": [2, 70000]"),
       "refused: line 30004: selection: no entity has the id 70000"},
  };
  for (const Row& row : rows) {
    std::string got[2];
    for (unsigned threads : {1u, 8u}) {
      xphost::setWorkerThreads(threads);
      xphost::DrawingData d;
      std::string err;
      bool ok = xphost::readJsonDrawing(row.doc, &d, &err);
      got[threads > 1] = Outcome(ok, d, err);
    }
    xphost::setWorkerThreads(8);
    EXPECT_EQ(got[0].compare(0, row.expect.size(), row.expect), 0)
        << row.name << ": expected " << (row.expect.empty() ? "a drawing" : row.expect) << ", got " << got[0].substr(0, 120);
    if (row.expect.empty()) {
      EXPECT_EQ(got[0].rfind("refused", 0), std::string::npos) << row.name << ": " << got[0].substr(0, 120);
    }
    EXPECT_TRUE(got[0] == got[1]) << row.name << ": one reader " << got[0].substr(0, 120) << ", in parts "
                                  << got[1].substr(0, 120);
  }
}

#ifndef _WIN32
// Read in parts giving back, the list's text goes back to the system
// whole: each part's pages as it reads them, and, once all are read, the
// page each part began in, which the part before read too.
TEST(JsonFile, ALongListReadGivingBackKeepsNoPageOfIt) {
  using namespace long_list;
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  for (int n : {30000, 90000}) {  // about 3.5 and 10.5 MB: parts of 1 MiB and more
    std::string text = ManyEntities(n, [](int i) { return "\"t" + std::to_string(i) + "\""; });
    const uintptr_t base = (uintptr_t)text.data();
    const uintptr_t from = (base + text.find("{\"id\": 1,") + page) & ~(uintptr_t)(page - 1);
    const uintptr_t to = ((base + text.find("\n]")) & ~(uintptr_t)(page - 1)) - page;  // the page the list ends in is kept
    xphost::setWorkerThreads(4);
    xphost::DrawingData d;
    xphost::ErrorAt err;
    bool again = false;
    ASSERT_TRUE(xphost::readJsonDrawingGivingBack(text, &d, &err, &again)) << n << ": " << err.message;
    ASSERT_EQ(d.entities.size(), size_t(n));
    xphost::setWorkerThreads(8);
    std::vector<unsigned char> in((to - from) / page);
    ASSERT_EQ(mincore((void*)from, to - from, in.data()), 0);
    size_t kept = (size_t)std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; });
    EXPECT_EQ(kept, 0u) << n << " entities: expected every page of the list's text between its first and last given back";
  }
}
#endif

// The loader gives the list's text back as it reads it; a fault met after
// that is still reported at its line, from the file read again.
TEST(JsonFile, ALongListLoadedFromAFileKeepsItsMessages) {
  using namespace long_list;
  const std::string good = ManyEntities(30000, [](int i) { return "\"t" + std::to_string(i) + "\""; });
  const std::string path = ::testing::TempDir() + "/long-list-" + std::to_string(xphost::processId()) + ".json";
  struct Row {
    const char* name;
    std::string doc, message;
  } rows[] = {
      {"good", good, ""},
      {"an unknown field late", Replaced(good, "\"id\": 28001,", "\"id\": 28001, \"bad\": 1,"),
       path + ":28003: entity 28001: unknown field \"bad\" for a note"},
      {"an id used twice", Replaced(good, "\"id\": 29000,", "\"id\": 3,"), path + ":29002: entity 3: the id is used twice"},
      {"a selected id that is not there, after the list", Replaced(good, "\"selection\": [2, 7]", "\"selection\": [2, 70000]"),
       path + ":30004: selection: no entity has the id 70000"},
      {"a syntax fault after the list", Replaced(good, "\"vars\": {\"a\"", "\"vars\": {\"a\" 1"),
       path + ":30004: malformed JSON: syntax error while parsing object separator - unexpected number literal; expected ':'"},
  };
  for (const Row& row : rows) {
    std::string err;
    ASSERT_TRUE(xphost::writeFile(path, row.doc, &err)) << err;
    xphost::Drawing d;
    xphost::DrawingFile file;
    bool ok = xphost::loadDrawingFile(path, d, &file, &err);
    if (row.message.empty()) {
      EXPECT_TRUE(ok) << row.name << ": " << err;
      xphost::DrawingData direct;
      std::string err2;
      ASSERT_TRUE(xphost::readJsonDrawing(row.doc, &direct, &err2)) << err2;
      ASSERT_EQ(d.entityIds().size(), direct.entities.size()) << row.name;
      size_t k = 0;
      bool same = true;
      d.forEachEntity([&](xphost::EntityRef e) {
        const xphost::EntityRow& r = direct.entities[k++];
        same = same && e.id == r.id && std::equal(e.bytes.begin(), e.bytes.end(), r.bytes.begin(), r.bytes.end());
      });
      EXPECT_TRUE(same) << row.name << ": the loaded records differ from those read from the text";
    } else {
      EXPECT_FALSE(ok) << row.name;
      EXPECT_EQ(err, row.message) << row.name;
    }
  }
  std::remove(path.c_str());
}
