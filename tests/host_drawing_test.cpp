// The drawing in host memory and its JSON file.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "host/xpabi.h"

#include "tests/support.h"

// Reads the records as raw bytes at the ABI's offsets, the way a plug-in does, so a field that
// moves in the host's layout fails here even if loading and saving still agree with each other.
TEST(HostDrawing, RecordsHoldTheNamedFieldsAtTheirOffsets) {
  xphost::Host host;
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  const uint8_t* t = host.entity(3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(get1(t + ENT_ETYPE), ET_TEXT);
  EXPECT_EQ(get1(t + ENT_COLOR), 1u);
  // 257 is 0x0101, so a layer number cut to one byte would read as 1 and fail.
  EXPECT_EQ(get2s(t + ENT_LAYER), 257);
  EXPECT_EQ(get4f(t + ENT_LWIDTH), 0.0f);
  EXPECT_EQ(get2u(t + TXT_FONT), 2u);
  EXPECT_EQ(get4f(t + TXT_STRETCH), 1.5f);
  const uint8_t* p = host.entity(2);
  EXPECT_EQ(get2s(p + ENT_LSTYLE), 1);
  EXPECT_EQ(get2s(p + ENT_FSTYLE), 3);
  EXPECT_EQ(get4f(p + ENT_LWIDTH), 0.5f);
  EXPECT_EQ(get1(host.entity(5) + ENT_ETYPE), ET_NOTE);
  EXPECT_EQ(get1(host.entity(6) + ENT_ETYPE), ET_MPOLY);
  // An id that is not in the drawing gives null, so callers must check before they read a record.
  EXPECT_EQ(host.entity(99), nullptr);

  const uint8_t* h = host.header();
  EXPECT_EQ(get2s(h + HDR_CURCOLOR), 3);
  EXPECT_EQ(get2s(h + HDR_CURLAYER), 1);
  EXPECT_EQ(get4f(h + HDR_INCHPERUNIT), 0.5f);

  const uint8_t* b = host.layerBlock();
  EXPECT_EQ(get2s(b + LBLK_NEXTNR), 258);
  // MERGE, TEXTS, STANDARD, WALLS: 5+11, 5+11, 8+11, 5+11 bytes, then the end marker.
  const uint8_t* e = b + LBLK_ENTRIES;
  // An entry's length counts the whole entry: 4 bytes of length, three 2-byte fields, the name and
  // its zero. MERGE takes 10 + 5 + 1 = 16, and adding the length to the entry's address gives the
  // next entry.
  EXPECT_EQ(get4(e), 16u);
  EXPECT_EQ(get2s(e + LENT_NR), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(e + LENT_NAME), "MERGE");
  e += 16;
  EXPECT_EQ(get2s(e + LENT_NR), 257);
  EXPECT_EQ(get2s(e + LENT_AUX), -1);
  e += 16;
  EXPECT_EQ(get4(e), 19u);
  // Steps over STANDARD (19) and WALLS (16) to the end marker, a length word of zero.
  e += 19 + 16;
  EXPECT_EQ(get4(e), 0u);
  // The block's size runs from its first byte to just past the four-byte end marker, so the marker
  // is included.
  EXPECT_EQ(get4(b + LBLK_SIZE), (uint32_t)(e + 4 - b));
}

// Every type with its geometry, a selection and macro variables come back
// from a saved file as they were.
TEST(HostDrawing, EveryTypeAndFieldRoundTrips) {
  // The values sit at the edges of their fields: the limits of signed and unsigned 16-bit numbers,
  // infinities, an empty name and text, an empty loop, and a line without geometry. Layer number 5
  // and the name "Twice" each occur twice, which the loader must accept. The type may be a name or
  // a number, and 42 has no name.
  const std::string doc = R"({
    "header": {"cur_color": -3, "cur_layer": -32768, "inch_per_unit": "inf"},
    "layers": {"next_nr": 32767, "entries": [{"nr": 5, "name": "", "flags": 65535, "aux": 7},
                                             {"nr": 5, "name": "Twice"}, {"nr": -2, "name": "Twice"}]},
    "entities": [
      {"id": 9, "type": "arc", "color": 255, "layer": -1, "lstyle": -32768, "fstyle": 32767, "lwidth": -0.5,
       "at": [1.5, -2], "radius": 3, "start": 0.25, "end": 359.75},
      {"id": 2, "type": "circle", "color": 0, "layer": 0, "lstyle": 0, "fstyle": 0, "lwidth": "-inf",
       "at": [0, 0], "radius": 1e-300},
      {"id": 3, "type": 42, "color": 1, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 1e-30,
       "points": [[1, 2], [3, 4], [5, 6]]},
      {"id": 4, "type": "mpoly", "color": 1, "layer": 1, "lstyle": 0, "fstyle": 9, "lwidth": 0,
       "loops": [[], [[0, 0], [1, 0], [0, 1]]]},
      {"id": 5, "type": "note", "color": 1, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0,
       "at": [2, 2], "text": "tab\there \"quoted\" \u00e9"},
      {"id": 6, "type": 5, "color": 1, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0,
       "font": 65535, "stretch": 3.4028234663852886e38, "height": 0.1, "text": ""},
      {"id": 7, "type": "line", "color": 1, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0}
    ],
    "selection": [7, 2],
    "vars": {"a": "", "b b": "x $y"}
  })";
  xphost::Host a;
  ASSERT_TRUE(support::LoadDrawing(a, doc));
  // The drawing keeps the file's order, not the order of the ids: 9 stays first.
  EXPECT_EQ(a.entityIds(), (std::vector<int>{9, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(get1(a.entity(6) + ENT_ETYPE), ET_TEXT) << "type 5 is a text";
  EXPECT_EQ(get1(a.entity(3) + ENT_ETYPE), 42u);
  std::string saved = a.saveDrawing();
  // Type 5 is saved under its name, while 42 stays a number. The selection given as 7, 2 comes out
  // as 2, 7. The radius 1e-300 would become zero in single precision, so it must not pass through
  // a float on its way to the file.
  for (const char* part : {"\"type\": 42", "\"type\": \"text\"", "\"lwidth\": \"-inf\"", "\"radius\": 1e-300",
                           "\"selection\": [2, 7]", "\"b b\": \"x $y\"", "\"aux\": 7"})
    EXPECT_NE(saved.find(part), std::string::npos) << part << " in\n" << saved;
  xphost::Host b;
  ASSERT_TRUE(support::LoadDrawing(b, saved));
  // Saving what was loaded from a saved file must give the same text again, so repeated saves do
  // not drift.
  EXPECT_EQ(b.saveDrawing(), saved);
  EXPECT_EQ(b.selection(), (std::vector<int>{2, 7}));
  EXPECT_EQ(b.vars(), a.vars());
  // A record begins with its own length, so the comparison covers all of it. The two hosts hold
  // separate records; equal bytes mean that nothing in them depends on the host that made them.
  for (int id : a.entityIds())
    EXPECT_EQ(std::memcmp(a.entity(id), b.entity(id), get4(a.entity(id))), 0) << "entity " << id;
  EXPECT_EQ(std::memcmp(a.layerBlock(), b.layerBlock(), get4(a.layerBlock())), 0);
  // The call names no host, but a and b have equal layer tables by now, so the answer is the same
  // from either. "Twice" belongs to 5 and to -2, and the entry that comes first wins.
  EXPECT_EQ(GetLayerNr("Twice"), 5) << "the first entry of the name";
}

TEST(HostDrawing, SavedDrawingLoadsAgainUnchanged) {
  xphost::Host a;
  ASSERT_TRUE(support::LoadDrawing(a, support::kSmallDrawing));
  // Values that JSON has no numbers for, and one that is not short in binary.
  float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity(), tenth = 0.1f;
  // The values are written straight into the records, as a plug-in would do it, so saving has to
  // cope with bits that no loader has checked.
  std::memcpy(a.entity(3) + TXT_STRETCH, &nan, 4);
  std::memcpy(a.entity(4) + TXT_STRETCH, &inf, 4);
  std::memcpy(a.entity(1) + ENT_LWIDTH, &tenth, 4);
  std::string saved = a.saveDrawing();
  // Not-a-number is saved as a quoted word, the same spelling the loader accepts for a real.
  EXPECT_NE(saved.find("\"stretch\": \"nan\""), std::string::npos) << saved;
  // 0.1f is really 0.100000001490116, yet the file shows the short decimal that reads back as the
  // same float. The comma in the pattern proves that no further digits follow.
  EXPECT_NE(saved.find("\"lwidth\": 0.1,"), std::string::npos) << saved;

  xphost::Host b;
  ASSERT_TRUE(support::LoadDrawing(b, saved));
  EXPECT_EQ(b.saveDrawing(), saved);
  for (int id : a.entityIds()) {
    uint32_t len = get4(a.entity(id));
    // Fatal, so that the byte comparison below never runs past a shorter record.
    ASSERT_EQ(get4(b.entity(id)), len);
    // Bytes are compared rather than values, because a NaN is not equal to itself and would fail
    // even after a perfect round trip.
    EXPECT_EQ(std::memcmp(a.entity(id), b.entity(id), len), 0) << "entity " << id;
  }
  EXPECT_EQ(std::memcmp(a.header(), b.header(), xphost::HOST_HEADER_SIZE), 0);
  uint32_t size = get4(a.layerBlock());
  EXPECT_EQ(std::memcmp(a.layerBlock(), b.layerBlock(), size), 0);
}

// Each class of malformed drawing is refused with a message that names the
// line and the entity or field; the drawing in the host stays as it was.
TEST(HostDrawing, MalformedDrawingsAreRefused) {
  // These four parts make a valid drawing. A row below swaps one of them for a damaged variant, or
  // adds text at the end, so its message can have one cause only.
  const std::string H = R"({"cur_color": 0, "cur_layer": 1, "inch_per_unit": 1})";
  const std::string L = R"({"nr": 0, "name": "MERGE"}, {"nr": 1, "name": "STANDARD"})";
  const std::string E1 = R"({"id": 1, "type": "line", "color": 1, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0.25})";
  const std::string E2 =
      R"({"id": 2, "type": "text", "color": 1, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0, "font": 1, "stretch": 1})";
  struct Row {
    const char* name;
    std::string header, layers, e1, e2, extra, message;
  };
  // Replaces the first occurrence of a text. If the text is missing, the expectation fails here,
  // which points to the row's own mistake instead of a puzzling result from the loader.
  auto sub = [](std::string s, const std::string& from, const std::string& to) {
    size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    return p == std::string::npos ? s : s.replace(p, from.size(), to);
  };
  // An empty message marks a drawing that must load. The first row proves that the undamaged parts
  // are valid. The messages name a thing by its position until its number is known: "layer entry
  // 2" counts from one and "entities[0]" from zero, then "layer 1" and "entity 1" use the number
  // from the file.
  const std::vector<Row> rows = {
      {"valid", H, L, E1, E2, "", ""},
      {"header range", sub(H, "\"cur_layer\": 1", "\"cur_layer\": 40000"), L, E1, E2, "",
       "line 2: header: \"cur_layer\" 40000 is out of range -32768..32767"},
      {"header real", sub(H, "\"inch_per_unit\": 1", "\"inch_per_unit\": \"big\""), L, E1, E2, "",
       "line 2: header: \"inch_per_unit\" must be a number or \"nan\", \"inf\", \"-inf\", not \"big\""},
      {"header real range", sub(H, "\"inch_per_unit\": 1", "\"inch_per_unit\": 1e39"), L, E1, E2, "",
       "line 2: header: \"inch_per_unit\" 1e+39 is out of the range of a single-precision real"},
      {"header field", sub(H, "\"cur_color\": 0, ", ""), L, E1, E2, "", "line 2: header: missing field \"cur_color\""},
      {"header unknown", sub(H, "\"cur_color\"", "\"colour\": 1, \"cur_color\""), L, E1, E2, "",
       "line 2: header: unknown field \"colour\""},
      {"layer name", H, sub(L, "\"name\": \"STANDARD\"", "\"title\": \"STANDARD\""), E1, E2, "",
       "line 3: layer entry 2: unknown field \"title\""},
      {"layer long name", H, sub(L, "STANDARD", std::string(256, 'S')), E1, E2, "",
       "line 3: layer 1 \"" + std::string(32, 'S') + "...\": the name is longer than 255 characters"},
      {"layer flags", H, sub(L, "\"nr\": 1,", "\"nr\": 1, \"flags\": 70000,"), E1, E2, "",
       "line 3: layer 1 \"STANDARD\": \"flags\" 70000 is out of range 0..65535"},
      {"entity id", H, L, sub(E1, "\"id\": 1, ", ""), E2, "", "line 5: entities[0]: missing field \"id\""},
      {"entity id zero", H, L, sub(E1, "\"id\": 1", "\"id\": 0"), E2, "",
       "line 5: entities[0]: \"id\" 0 is out of range 1..2147483647"},
      {"entity id twice", H, L, E1, sub(E2, "\"id\": 2", "\"id\": 1"), "", "line 6: entity 1: the id is used twice"},
      {"entity type name", H, L, sub(E1, "\"line\"", "\"door\""), E2, "", "line 5: entity 1: unknown type \"door\""},
      {"entity type range", H, L, sub(E1, "\"line\"", "300"), E2, "",
       "line 5: entity 1: \"type\" 300 is out of range 0..255"},
      {"entity colour", H, L, E1, sub(E2, "\"color\": 1", "\"color\": 256"), "",
       "line 6: entity 2: \"color\" 256 is out of range 0..255"},
      {"entity integer", H, L, sub(E1, "\"fstyle\": 0", "\"fstyle\": 1.5"), E2, "",
       "line 5: entity 1: \"fstyle\" must be an integer, not 1.5"},
      {"entity field", H, L, sub(E1, ", \"lwidth\": 0.25", ""), E2, "", "line 5: entity 1: missing field \"lwidth\""},
      {"text field", H, L, E1, sub(E2, ", \"stretch\": 1", ""), "", "line 6: entity 2: missing field \"stretch\""},
      {"font of a line", H, L, sub(E1, "\"lwidth\": 0.25", "\"lwidth\": 0.25, \"font\": 1"), E2, "",
       "line 5: entity 1: \"font\" is a field of texts only"},
      {"font range", H, L, E1, sub(E2, "\"font\": 1", "\"font\": -1"), "",
       "line 6: entity 2: \"font\" -1 is out of range 0..65535"},
      {"geometry of another type", H, L, sub(E1, "\"lwidth\": 0.25", "\"lwidth\": 0.25, \"radius\": 2"), E2, "",
       "line 5: entity 1: unknown field \"radius\" for a line"},
      {"points", H, L, sub(E1, "\"lwidth\": 0.25", "\"lwidth\": 0.25, \"points\": [[0, 0], [1]]"), E2, "",
       "line 5: entity 1: \"points\"[1] must be a point [x, y], not [1]"},
      {"text string", H, L, E1, sub(E2, "\"stretch\": 1", "\"stretch\": 1, \"text\": 5"), "",
       "line 6: entity 2: \"text\" must be a string"},
      {"selection", H, L, E1, E2, ",\n \"selection\": [1, 9]", "line 8: selection: no entity has the id 9"},
      {"vars", H, L, E1, E2, ",\n \"vars\": {\"a\": 1}", "line 8: vars: the value of \"a\" must be a string"},
      {"top level", H, L, E1, E2, ",\n \"colour\": 1", "line 8: drawing: unknown field \"colour\""},
      {"syntax", H, L, E1, E2 + ",", "",
       "line 7: malformed JSON: syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal"},
  };
  xphost::Host host;
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  // The saved text stands for the whole drawing: after a refused load the host must still save
  // exactly this.
  const std::string before = host.saveDrawing();
  for (const Row& row : rows) {
    std::string doc = "{\n \"header\": " + row.header + ",\n \"layers\": {\"next_nr\": 256, \"entries\": [" + row.layers +
                      "]},\n \"entities\": [\n " + row.e1 + ",\n " + row.e2 + "\n ]" + row.extra + "\n}\n";
    std::string err;
    bool ok = host.loadDrawing(doc, &err);
    if (row.message.empty()) {
      EXPECT_TRUE(ok) << "row " << row.name << ": " << err;
      // The valid row has replaced the drawing, so the small one is loaded again; otherwise the
      // comparison with before would fail in the rows that follow.
      ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
      continue;
    }
    EXPECT_FALSE(ok) << "row " << row.name;
    EXPECT_EQ(err, row.message) << "row " << row.name;
    EXPECT_EQ(host.saveDrawing(), before) << "row " << row.name << ": the drawing changed";
  }
  std::string err;
  // This is well-formed JSON, but its root is an array, so the loader itself has to refuse it.
  EXPECT_FALSE(host.loadDrawing("[]", &err));
  EXPECT_EQ(err, "line 1: a drawing is a JSON object");
  // 1e999 is too large even for a double, so the parser stops it. The 1e39 in the table parses and
  // is refused later, by the range of the single-precision field.
  EXPECT_FALSE(host.loadDrawing("{\n \"header\": {\"cur_color\": 1e999}}", &err));
  EXPECT_EQ(err, "line 2: malformed JSON: number overflow parsing '1e999'");
  EXPECT_EQ(host.saveDrawing(), before);
}
