// The mapping of DXF files to the host's drawing and back (docs/dxf.md),
// row by row on small fixtures; and every sample file loads and writes back
// byte for byte through the drawing model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "xphost/formats/drawing_file.h"
#include "xphost/dxf/mapping/dxf_format.h"
#include "xphost/dxf/mapping/dxf_state.h"
#include "xphost/base/workers.h"
#include "xphost/model/records.h"

using namespace xphost;

namespace {

// A DXF text from (code, value) pairs, the codes right-aligned to 3.
std::string dxf(const std::vector<std::pair<int, std::string>>& groups) {
  // Short codes get leading spaces and codes of three digits none: (8, "0") becomes "  8\n0\n" and
  // (370, "50") becomes "370\n50\n". The tests search the written text for strings in exactly this
  // layout, so a change to the padding or the line ends here breaks their expected strings too.
  std::string s;
  for (const auto& [code, value] : groups) {
    std::string c = std::to_string(code);
    // The size is compared first because it is unsigned: for a code of four digits 3 - 4 would
    // wrap to a huge count instead of giving no spaces.
    s += std::string(c.size() < 3 ? 3 - c.size() : 0, ' ') + c + "\n" + value + "\n";
  }
  return s;
}

using G = std::vector<std::pair<int, std::string>>;

// Keeps the order of the parts and any repeated codes, since a record's meaning depends on both: a
// LAYER record has two 100 groups, and a HATCH repeats 10 and 20 for its points. An empty part
// adds nothing, which is how a default `extraEntities` leaves no trace in the file.
G join(std::initializer_list<G> parts) {
  G out;
  for (const G& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

G section(const std::string& name, const G& body) {
  return join({{{0, "SECTION"}, {2, name}}, body, {{0, "ENDSEC"}}});
}

// The first four groups have fixed places: r12() cuts out the handle and the marker by index, so a
// group put before them would make it cut the wrong ones. Group 70 holds the number of entries
// passed in, which the test that adds a layer expects to go from 5 to 6.
G table(const std::string& name, const std::string& handle, const std::vector<G>& entries) {
  G t{{0, "TABLE"}, {2, name}, {5, handle}, {100, "AcDbSymbolTable"}, {70, std::to_string(entries.size())}};
  for (const G& e : entries) t.insert(t.end(), e.begin(), e.end());
  t.push_back({0, "ENDTAB"});
  return t;
}

// The owner in group 330 is the fixed handle 2, the one r2000() gives its LAYER table. Colour,
// line type and lineweight come last, in the caller's order.
G layer(const std::string& h, const std::string& name, const G& more) {
  return join({{{0, "LAYER"}, {5, h}, {330, "2"}, {100, "AcDbSymbolTableRecord"}, {100, "AcDbLayerTableRecord"},
                {2, name}, {70, "0"}},
               more});
}

// `common` lands between the AcDbEntity marker and the subclass marker, so layer, colour, line
// type and lineweight come before `sub`. Expected strings such as "370\n50\n100\nAcDbLine\n" rest
// on this: they check that the writer puts new groups ahead of the subclass marker.
G entity(const std::string& type, const std::string& h, const G& common, const std::string& sub, const G& own) {
  return join({{{0, type}, {5, h}, {330, "1F"}, {100, "AcDbEntity"}}, common, {{100, sub}}, own});
}

// A segment from (0, 0) to (1, 2). The end's x and y differ, so a reader that swapped them would
// fail the geometry test.
const G LINE_GEOM{{10, "0.0"}, {20, "0.0"}, {30, "0.0"}, {11, "1.0"}, {21, "2.0"}, {31, "0.0"}};

// The boundary is two line edges, (0, 0) to (4, 0) and back, which reads as the loop of two points
// {0, 0}, {4, 0}. A pattern hatch has its pattern's groups between 76 and the closing 98, while in
// a solid one 98 follows 76 at once. The overflow test finds the solid hatch by that sequence, and
// the fill style test expects the pattern's groups to be put in there.
G hatch(const std::string& h, const std::string& pattern, bool solid) {
  G g{{10, "0.0"}, {20, "0.0"}, {30, "0.0"}, {210, "0.0"}, {220, "0.0"}, {230, "1.0"}, {2, pattern},
      {70, solid ? "1" : "0"}, {71, "0"}, {91, "1"}, {92, "1"}, {93, "2"},
      {72, "1"}, {10, "0.0"}, {20, "0.0"}, {11, "4.0"}, {21, "0.0"},
      {72, "1"}, {10, "4.0"}, {20, "0.0"}, {11, "0.0"}, {21, "0.0"},
      {97, "0"}, {75, "0"}, {76, "1"}};
  if (!solid)
    g.insert(g.end(), {{52, "0.0"}, {41, "1.0"}, {77, "0"}, {78, "1"}, {53, "45.0"}, {43, "0.0"}, {44, "0.0"},
                       {45, "-2.2"}, {46, "2.2"}, {79, "0"}});
  g.push_back({98, "0"});
  return entity("HATCH", h, {{8, "0"}}, "AcDbHatch", g);
}

// An AC1018 drawing with the cases of the mapping's tables.
std::string r2000(bool arialStyle = true, const G& extraEntities = {}) {
  // Later tests work with these values: $HANDSEED 100 is the handle the first added record takes,
  // $CLAYER becomes the header's current layer 257, $INSUNITS 4 is millimetres and gives 1/25.4
  // inch per unit, and $LWDEFAULT 25 is the width 0.25 of entities whose lineweight is the
  // default.
  G header{{9, "$ACADVER"}, {1, "AC1018"}, {9, "$DWGCODEPAGE"}, {3, "ANSI_1252"}, {9, "$HANDSEED"}, {5, "100"},
           {9, "$CLAYER"}, {8, "WALLS"}, {9, "$CECOLOR"}, {62, "256"}, {9, "$INSUNITS"}, {70, "4"},
           {9, "$LWDEFAULT"}, {370, "25"}};
  std::vector<G> styles{join({{{0, "STYLE"}, {5, "11"}, {330, "3"}, {100, "AcDbSymbolTableRecord"},
                               {100, "AcDbTextStyleTableRecord"}, {2, "Standard"}, {70, "0"}, {3, "txt"}}})};
  // Without this entry no style uses Arial, so writing font 0 needs a new STYLE record. TEXT 26
  // names Sans in both cases. The folder and the capitals in the font's file name check that
  // neither keeps it from being recognised.
  if (arialStyle)
    styles.push_back(join({{{0, "STYLE"}, {5, "12"}, {330, "3"}, {100, "AcDbSymbolTableRecord"},
                            {100, "AcDbTextStyleTableRecord"}, {2, "Sans"}, {70, "0"}, {3, "C:\\Fonts\\ARIAL.TTF"}}}));
  auto ltype = [](const std::string& h, const std::string& n) {
    return G{{0, "LTYPE"}, {5, h}, {330, "5"}, {100, "AcDbSymbolTableRecord"}, {100, "AcDbLinetypeTableRecord"},
             {2, n}, {70, "0"}};
  };
  // The order of the entries is part of what the tests expect: a line style is a place in the
  // LTYPE table counted from 1, so DASHED is 4, and layers are numbered in table order. The layers
  // differ in how they state a value: OFF has a negative colour, TC a true colour (65280 is
  // 0x00FF00), and layer 0 the lineweight -3, the default.
  G tables = join({table("LTYPE", "5", {ltype("14", "ByBlock"), ltype("15", "ByLayer"), ltype("16", "Continuous"),
                                        ltype("17", "DASHED")}),
                   table("LAYER", "2",
                         {layer("10", "0", {{62, "7"}, {6, "Continuous"}, {370, "-3"}, {390, "F"}}),
                          layer("18", "WALLS", {{62, "1"}, {6, "DASHED"}, {370, "50"}}),
                          layer("19", "OFF", {{62, "-3"}, {6, "Continuous"}}),
                          layer("1A", "TC", {{62, "5"}, {420, "65280"}, {6, "Continuous"}}),
                          layer("1B", "MERGE", {{62, "7"}, {6, "Continuous"}})}),
                   table("STYLE", "3", styles)});
  // The handles run from 20 to 2C, and tests name the entities by them. The set covers values of
  // an entity's own, BYBLOCK values, BYLAYER through several layers, a layer no table entry has,
  // and a layer name in another case. `extraEntities` goes last, so the order of those before it
  // holds whatever a test adds.
  G ents = join({
      entity("LINE", "20", {{8, "WALLS"}}, "AcDbLine", LINE_GEOM),
      entity("LINE", "21", {{8, "0"}, {6, "ByBlock"}, {62, "0"}, {370, "-2"}}, "AcDbLine", LINE_GEOM),
      entity("LINE", "22", {{8, "OFF"}, {370, "13"}}, "AcDbLine", LINE_GEOM),
      entity("LINE", "23", {{8, "TC"}}, "AcDbLine", LINE_GEOM),
      entity("LINE", "24", {{8, "0"}, {62, "5"}, {420, "16711680"}}, "AcDbLine", LINE_GEOM),
      entity("LINE", "25", {{8, "NOTABLE"}}, "AcDbLine", LINE_GEOM),
      entity("TEXT", "26", {{8, "0"}}, "AcDbText",
             {{10, "1.0"}, {20, "2.0"}, {30, "0.0"}, {40, "2.5"}, {1, "Sans text"}, {41, "0.8"}, {7, "Sans"}}),
      entity("TEXT", "27", {{8, "walls"}}, "AcDbText", {{10, "3.0"}, {20, "4.0"}, {30, "0.0"}, {40, "1.5"}, {1, "plain"}}),
      hatch("28", "SOLID", true),
      hatch("29", "ANSI31", false),
      entity("CIRCLE", "2A", {{8, "0"}}, "AcDbCircle", {{10, "5.0"}, {20, "6.0"}, {30, "0.0"}, {40, "2.0"}}),
      entity("MTEXT", "2B", {{8, "0"}}, "AcDbMText", {{10, "7.0"}, {20, "8.0"}, {30, "0.0"}, {1, "m"}}),
      entity("WHATEVER", "2C", {{8, "0"}}, "AcDbWhatever", {{10, "1.0"}, {20, "1.0"}}),
      G{{0, "LINE"}, {8, "0"}, {10, "0.0"}, {20, "0.0"}, {11, "1.0"}, {21, "1.0"}},
      extraEntities,
  });
  return dxf(join({section("HEADER", header), section("TABLES", tables), section("ENTITIES", ents), {{0, "EOF"}}}));
}

std::string r12() {
  G header{{9, "$ACADVER"}, {1, "AC1009"}};
  G tables = table("LAYER", "", {G{{0, "LAYER"}, {2, "0"}, {70, "0"}, {62, "7"}, {6, "CONTINUOUS"}}});
  // Removes the groups at index 2 and 3; the end, 4, is excluded, so group 70 with the count then
  // follows the table's name directly.
  tables.erase(tables.begin() + 2, tables.begin() + 4);  // no handle, no subclass marker
  G ents{{0, "LINE"}, {8, "0"}, {62, "3"}, {10, "0.0"}, {20, "0.0"}, {11, "1.0"}, {21, "1.0"},
         {0, "TEXT"}, {8, "0"}, {10, "0.0"}, {20, "0.0"}, {40, "1.0"}, {1, "t"}};
  return dxf(join({section("HEADER", header), section("TABLES", tables), section("ENTITIES", ents), {{0, "EOF"}}}));
}

// Texts of every kind after those of r2000(): MTEXTs (#48 with font codes
// of other fonts, one split over its 3 and 1 groups, an escaped backslash,
// a field's format, an Arial one; #49 with Arial codes only; #50 with a
// column width no width factor could hold), an INSERT (#51) with two
// ATTRIBs (#52, #53) and its SEQEND, an ATTDEF (#55).
const char* const MTEXT_3 = R"(A{\fTimes New Roman|b1|i0|c0|p18;B} \\fnot %<\AcVar X \f "%sn">% \Farch)";
// The group before ends in \Farch and this one goes on with quik.shx|c0; so that code is complete
// only once both are joined. The last code here names Arial already and has to come through a font
// change as it is.
const char* const MTEXT_1 = R"(quik.shx|c0;C \fArial|b0;D)";
std::string texts() {
  // The text part with value, stretch and style comes first and the AcDbAttribute part with the
  // tag second. A new width factor or style therefore has to be written into the first part,
  // beside the existing 41 and 7.
  auto attrib = [](const std::string& h, const std::string& value, const std::string& tag) {
    return join({entity("ATTRIB", h, {{8, "0"}}, "AcDbText",
                        {{10, "0.0"}, {20, "0.0"}, {30, "0.0"}, {40, "1.0"}, {1, value}, {41, "0.5"}, {7, "Standard"}}),
                 {{100, "AcDbAttribute"}, {2, tag}, {70, "0"}}});
  };
  // These handles lie above those of r2000(), so its LINE without a handle moves from id 2D to 38,
  // in hexadecimal. The SEQEND, 36, is a record of the file that gets no entity.
  return r2000(true, join({
      entity("MTEXT", "30", {{8, "0"}}, "AcDbMText",
             {{10, "1.0"}, {20, "1.0"}, {30, "0.0"}, {40, "2.0"}, {41, "50.0"}, {71, "1"}, {3, MTEXT_3}, {1, MTEXT_1},
              {7, "Sans"}}),
      entity("MTEXT", "31", {{8, "0"}}, "AcDbMText", {{10, "1.0"}, {20, "1.0"}, {1, R"(\fArial|b1;x)"}, {7, "Sans"}}),
      entity("MTEXT", "32", {{8, "0"}}, "AcDbMText", {{10, "1.0"}, {20, "1.0"}, {41, "1e300"}, {1, "y"}}),
      entity("INSERT", "33", {{8, "0"}}, "AcDbBlockReference", {{66, "1"}, {2, "B"}, {10, "0.0"}, {20, "0.0"}}),
      attrib("34", "v1", "T1"),
      attrib("35", "v2", "T2"),
      G{{0, "SEQEND"}, {5, "36"}, {330, "33"}, {100, "AcDbEntity"}, {8, "0"}},
      join({entity("ATTDEF", "37", {{8, "0"}}, "AcDbText", {{10, "0.0"}, {20, "0.0"}, {40, "1.0"}, {1, "dflt"}}),
            {{100, "AcDbAttributeDefinition"}, {3, "prompt"}, {2, "TAG"}, {70, "0"}}}),
  }));
}

// `data` is the drawing a session would edit, and `state` is what writeDxf needs to put the
// changes back into the file's text. The two have to come from the same read, because the writer
// is given ids and layer numbers that this read handed out.
struct Loaded {
  DrawingData data;
  DxfStatePtr state;
};

// A failed read is recorded with EXPECT, since gtest's ASSERT needs a function that returns
// nothing. The result comes back all the same, so tests that go on to use `state` after a less
// certain read check it first.
Loaded load(const std::string& text) {
  Loaded l;
  std::string err;
  EXPECT_TRUE(readDxf(text, "t.dxf", &l.data, &l.state, &err)) << err;
  return l;
}

// Returns a copy, so a test can hold it apart from the drawing. An unknown id records a failure
// and gives an empty record, which lets the message name the id.
std::vector<uint8_t> rec(const Loaded& l, int32_t id) {
  for (const auto& [i, r] : l.data.entities)
    if (i == id) return {r.begin(), r.end()};
  ADD_FAILURE() << "no entity #" << id;
  return {};
}

Fields fields(const Loaded& l, int32_t id) {
  // The reference keeps the returned temporary alive to the end of the function, so the pointer
  // handed to decodeFields stays valid.
  const auto& r = rec(l, id);
  return decodeFields(r.data(), r.size());
}

// Compares names exactly, case included, and returns -1 for a layer the block lacks. The layer
// move test uses that -1 as its sign to add the layer.
int32_t layerNr(const Loaded& l, const std::string& name) {
  int32_t next;
  std::vector<LayerRow> rows;
  readLayers(l.data.block.data(), uint32_t(l.data.block.size()), &next, &rows);
  for (const LayerRow& r : rows)
    if (r.name == name) return r.nr;
  return -1;
}

// A session's result, for the writer: records changed by `edit`, the
// header and block as given.
struct Edit {
  // These vectors own the bytes that write() merely points to, so an Edit has to live until
  // write() returns.
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> records;
  std::vector<uint8_t> header, block;
};

std::string write(Loaded& l, const Edit& e, std::vector<DxfWarning>* warn) {
  DxfChanges ch;
  // The change list holds pointers into `e` and, below, into `l`; nothing is copied, so neither
  // may be altered before writeDxf is done.
  for (const auto& [id, r] : e.records) ch.changed.push_back({id, r.data(), r.size()});
  // An empty header stands for the one that was loaded, and the same goes for the block, so a
  // default Edit describes a session that changed nothing.
  ch.header = e.header.empty() ? l.data.header.data() : e.header.data();
  const auto& b = e.block.empty() ? l.data.block : e.block;
  ch.block = b.data();
  ch.blockCap = uint32_t(b.size());
  std::string out;
  // The writer hands its output over in pieces through a plain function pointer and a context
  // pointer. The lambda captures nothing, as it must to convert to such a pointer, and finds the
  // string through its first argument.
  writeDxf(*l.state, ch, [](void* o, std::string_view s) { static_cast<std::string*>(o)->append(s); }, &out, warn);
  return out;
}

// The record of entity `id` with its fields changed by `f`.
template <class F>
std::pair<int32_t, std::vector<uint8_t>> changed(const Loaded& l, int32_t id, F f) {
  // The fields and the geometry both come from the loaded record, so whatever `f` leaves alone is
  // encoded again with its old value. The renumbering test depends on it: every entity passes
  // through here and the file must still come out the same.
  const auto& r = rec(l, id);
  Fields fl = decodeFields(r.data(), r.size());
  f(fl);
  return {id, encodeEntity(id, fl, decodeGeometry(r))};
}

// The groups of the record whose group 5 is `handle` in a written file.
std::string recordOf(const std::string& text, const std::string& handle) {
  // The line breaks on both sides make the handle match as a whole value: looking for 20 does not
  // stop at 201. An erased or unknown handle gives "", which the tests of erasing check for.
  size_t p = text.find("\n  5\n" + handle + "\n");
  if (p == std::string::npos) return "";
  // The handle is not the record's first group, so the start is the nearest 0 group before it and
  // the end the next one after it. The 1 added to the length keeps the last value's line break, so
  // expected strings can end in one.
  size_t start = text.rfind("  0\n", p);
  size_t end = text.find("\n  0\n", p);
  return text.substr(start, end - start + 1);
}

// The record of the entity whose handle is `id`.
std::string recordOf(const std::string& text, int32_t id) {
  // An id taken from a handle prints back as that handle in upper-case hexadecimal, 0x2D as "2D",
  // the way the fixtures write them. An entity without a handle cannot be found like this.
  char handle[16];
  std::snprintf(handle, sizeof handle, "%X", unsigned(id));
  return recordOf(text, handle);
}

// The first `n` bytes of a record from its layer group on (all of it when
// it has none).
std::string fromLayer(const std::string& record, size_t n) {
  // Callers pass the length of the groups they expect, so the comparison covers exactly that
  // stretch: a group too many, left out or out of order shows up, while the geometry behind it
  // does not matter.
  size_t at = record.find("  8\n");
  return at == std::string::npos ? record : record.substr(at, n);
}

// The warnings as the transcript shows them, a line each.
std::string joined(const std::vector<DxfWarning>& v) {
  std::string s;
  for (const DxfWarning& w : v) {
    // Going through an Event lets eventLine make the text, so the tests check the words a user
    // reads. Ids appear there in decimal: entity 0x20 is #32.
    Event e;
    e.kind = Event::Kind::DxfWarning;
    e.dxf = w;
    s += eventLine(e) + "\n";
  }
  return s;
}

// ---- reading -----------------------------------------------------------------

TEST(DxfMapping, IdsComeFromHandlesThenFollowTheLargest) {
  // The largest handle among the entities is 2C, so the LINE without one becomes 2D. The 100 in
  // $HANDSEED plays no part in this.
  Loaded l = load(r2000());
  ASSERT_EQ(l.data.entities.size(), 14u);
  EXPECT_EQ(l.data.entities[0].id, 0x20);
  EXPECT_EQ(l.data.entities[12].id, 0x2C);
  EXPECT_EQ(l.data.entities[13].id, 0x2D) << "an entity without a handle gets the id after the largest";
}

TEST(DxfMapping, IdsFromHandlesOverTheWholeHandleRange) {
  auto rising = [](int from, int to) {
    std::vector<std::string> h;
    char b[16];
    // The comma operator fills the buffer first and then yields it, so push_back copies the handle
    // just printed.
    for (int i = from; i <= to; i++) h.push_back((std::snprintf(b, sizeof b, "%X", i), b));
    return h;
  };
  auto ids = [](int32_t from, int32_t to) {
    std::vector<int32_t> v;
    for (int32_t i = from; i <= to; i++) v.push_back(i);
    return v;
  };
  auto cat = [](auto a, const auto& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Row {
    const char* what;
    std::vector<std::string> handles;
    std::vector<int32_t> ids;
  };
  // In the second row 1, 3 and 7FFFFFFF keep their values. The handles too large for an id take
  // free numbers in file order, 80000000 getting 2 and FFFFFFFFFFFFFFFF getting 4, and the
  // repeated 7FFFFFFF gets 5. In the fourth row the extra handle 2000 is 8192 in hexadecimal, a
  // repeat of the last one before it, so it gets 9001, the number after the largest.
  const Row rows[] = {
      {"the largest id, then a handle past it", {"7FFFFFFF", "80000000"}, {0x7fffffff, 1}},
      {"handles past the ids take the free ones from below", {"80000000", "1", "FFFFFFFFFFFFFFFF", "3", "7FFFFFFF", "7FFFFFFF"},
       {2, 1, 4, 3, 0x7fffffff, 5}},
      // Over more entities than the reader takes at a time (8,192): rising
      // handles, and those that rise in each part but not across them.
      {"rising handles", rising(1, 9000), ids(1, 9000)},
      {"the first part's last handle again",
       cat(rising(1, 8192), cat(std::vector<std::string>{"2000"}, rising(8193, 9000))),
       cat(ids(1, 8192), cat(std::vector<int32_t>{9001}, ids(8193, 9000)))},
      {"a second part without a handle at its start (none: \"\")",
       cat(rising(1, 8192), cat(std::vector<std::string>{""}, rising(8193, 9000))),
       cat(ids(1, 8192), cat(std::vector<int32_t>{9001}, ids(8193, 9000)))},
  };
  for (const Row& r : rows) {
    G ents;
    for (const std::string& h : r.handles) {
      // An empty string in the table stands for a LINE with no group 5 at all, which is not the
      // same as a group 5 with an empty value.
      G e = h.empty() ? join({{{0, "LINE"}, {100, "AcDbEntity"}, {8, "0"}, {100, "AcDbLine"}}, LINE_GEOM})
                      : entity("LINE", h, {{8, "0"}}, "AcDbLine", LINE_GEOM);
      ents.insert(ents.end(), e.begin(), e.end());
    }
    std::string text = dxf(join({section("ENTITIES", ents), {{0, "EOF"}}}));
    Loaded l;
    std::string err;
    ASSERT_TRUE(readDxf(text, "t.dxf", &l.data, &l.state, &err)) << r.what << ": " << err;
    std::vector<int32_t> got;
    for (const auto& e : l.data.entities) got.push_back(e.id);
    EXPECT_EQ(got, r.ids) << r.what;
  }
}

TEST(DxfMapping, TheHandleIsFoundWhereWritersPutIt) {
  struct Row {
    const char* what;
    G line;       // a LINE record, its handle somewhere or nowhere
    int32_t id;   // the id it gets (beside a LINE of handle 30)
  };
  // The LINE of handle 30 comes first in each file, so the row without a handle gets 31. The
  // handle 7a shows that lower-case digits count as hexadecimal too, and that the groups before it
  // do not hide it.
  const Row rows[] = {
      {"before the subclass marker", {{0, "LINE"}, {5, "2A"}, {100, "AcDbEntity"}, {8, "0"}, {100, "AcDbLine"}}, 0x2A},
      {"in AcDbEntity after the layer and colour, in lower case",
       {{0, "LINE"}, {100, "AcDbEntity"}, {8, "0"}, {62, "256"}, {6, "ByLayer"}, {5, "7a"}, {100, "AcDbLine"}}, 0x7A},
      {"none", {{0, "LINE"}, {100, "AcDbEntity"}, {8, "0"}, {100, "AcDbLine"}}, 0x31},
  };
  for (const Row& r : rows) {
    G ents = join({entity("LINE", "30", {{8, "0"}}, "AcDbLine", LINE_GEOM), r.line, LINE_GEOM});
    Loaded l = load(dxf(join({section("ENTITIES", ents), {{0, "EOF"}}})));
    ASSERT_EQ(l.data.entities.size(), 2u) << r.what;
    EXPECT_EQ(l.data.entities[1].id, r.id) << r.what << ": expected #" << r.id << ", came #" << l.data.entities[1].id;
  }
}

TEST(DxfMapping, ValuesTheRecordCannotHoldAreRefusedAtTheirLine) {
  const std::string base = r2000();
  struct Row {
    const char* what;
    std::string from, to;
    std::string want;  // the message after "t.dxf:LINE: "
  };
  // Single precision ends near 3.4e38 and its smallest value above 0 is about 1.4e-45, so 1e39
  // would become infinite and 1e-50 would become 0. In the third row the edge turns into an arc
  // about x = 1.7e308 with a radius of 1.7e308: its start lies at 3.4e308, beyond the largest
  // double, about 1.8e308.
  const Row rows[] = {
      {"a width factor past single precision", " 41\n0.8\n", " 41\n1e39\n",
       "group 41 holds 1e39, out of the range of a single-precision real"},
      {"a width factor nearer 0 than single precision", " 41\n0.8\n", " 41\n1e-50\n",
       "group 41 holds 1e-50, out of the range of a single-precision real"},
      {"a boundary point that overflows", " 10\n4.0\n 20\n0.0\n 11\n0.0\n 21\n0.0\n 97\n0\n 75\n0\n 76\n1\n 98",
       " 10\n1.7e308\n 20\n0.0\n 40\n1.7e308\n 50\n0.0\n 51\n90.0\n 73\n1\n 97\n0\n 75\n0\n 76\n1\n 98",
       "a point of this HATCH is out of the range of a number"},
  };
  for (const Row& r : rows) {
    std::string text = base;
    size_t at = text.find(r.from);
    ASSERT_NE(at, std::string::npos) << r.what;
    text.replace(at, r.from.size(), r.to);
    if (std::string(r.what).find("boundary") != std::string::npos) {
      size_t edge = text.rfind(" 72\n1\n", at);  // the second edge: an arc
      text.replace(edge, 7, " 72\n2\n");
    }
    DrawingData data;
    DxfStatePtr state;
    std::string err;
    EXPECT_FALSE(readDxf(text, "t.dxf", &data, &state, &err)) << r.what;
    // The search starts at 6, behind "t.dxf:", and so finds the colon after the position in the
    // file. Two characters further on the message proper begins, and that is what is compared; the
    // rows need not know where in the text their value stands.
    size_t colon = err.find(':', 6);
    EXPECT_EQ(err.substr(0, 6), "t.dxf:") << r.what << ": " << err;
    EXPECT_EQ(colon == std::string::npos ? err : err.substr(colon + 2), r.want) << r.what;
  }
  // A colour no integer negates is no colour (a layer's negative one is off).
  for (const char* c : {"-9223372036854775808", "9223372036854775807", "-4294967295"}) {
    std::string text = base;
    text.replace(text.find(" 62\n1\n"), 7, std::string(" 62\n") + c + "\n");  // layer WALLS
    text.replace(text.find(" 62\n5\n420"), 7, std::string(" 62\n") + c + "\n");  // entity 24
    Loaded l = load(text);
    EXPECT_EQ(fields(l, 0x20).color, 7) << c;
    EXPECT_EQ(fields(l, 0x24).color, 1) << c << ": its true colour";
  }
}

TEST(DxfMapping, TooLargeALayerTableIsRefusedAtTheTable) {
  std::vector<G> layers;
  // Ninety names of a little over 6,000 characters come to more than 540,000 bytes, too much for
  // the layer block although no single name is.
  for (int i = 0; i < 90; ++i) {
    char h[8];
    std::snprintf(h, sizeof h, "%X", 0x100 + i);
    layers.push_back(layer(h, std::to_string(i) + std::string(6000, 'L'), {}));
  }
  std::string text = dxf(join({section("HEADER", {{9, "$ACADVER"}, {1, "AC1018"}}),
                               section("TABLES", table("LAYER", "2", layers)), {{0, "EOF"}}}));
  DrawingData data;
  DxfStatePtr state;
  std::string err;
  EXPECT_FALSE(readDxf(text, "t.dxf", &data, &state, &err));
  EXPECT_EQ(err, "t.dxf:15: the layer table is larger than the host's layer block can hold");
}

TEST(DxfMapping, LayersNumberedAsFixlayerWouldAndMissingOnesAdded) {
  Loaded l = load(r2000());
  int32_t next;
  std::vector<LayerRow> rows;
  ASSERT_TRUE(readLayers(l.data.block.data(), uint32_t(l.data.block.size()), &next, &rows));
  // Numbers start at 256 and follow the table. MERGE gets 0 and uses up none, so NOTABLE, which an
  // entity names but the table lacks, is added at the end with 260 and leaves 261 as the next.
  const std::vector<std::pair<std::string, int32_t>> want{
      {"0", 256}, {"WALLS", 257}, {"OFF", 258}, {"TC", 259}, {"MERGE", 0}, {"NOTABLE", 260}};
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].name, want[i].first) << "row " << i;
    EXPECT_EQ(rows[i].nr, want[i].second) << rows[i].name;
    EXPECT_EQ(rows[i].flags, 0u) << rows[i].name;
    EXPECT_EQ(rows[i].aux, -1) << rows[i].name;
  }
  EXPECT_EQ(next, 261);
  EXPECT_EQ(fields(l, 0x20).layer, 257);
  EXPECT_EQ(fields(l, 0x25).layer, 260) << "a layer the table lacks";
  EXPECT_EQ(fields(l, 0x27).layer, 257) << "layer names do not depend on case";
  int16_t cur;
  // The current layer is a 16-bit number at byte 20 of the header; copying the bytes avoids
  // reading an integer through a pointer that may not be aligned.
  std::memcpy(&cur, &l.data.header[20], 2);
  EXPECT_EQ(cur, 257) << "$CLAYER";
}

TEST(DxfMapping, ColorIsWhatAPersonSees) {
  Loaded l = load(r2000());
  // Colours are index numbers. 65280 is 0x00FF00 and shows as 3, 16711680 is 0xFF0000 and shows as
  // 1, although group 62 beside them says 5 both times: a true colour wins over the index next to
  // it.
  const std::vector<std::pair<int32_t, uint32_t>> rows{
      {0x20, 1},  // BYLAYER: the layer's colour
      {0x21, 7},  // BYBLOCK
      {0x22, 3},  // a layer switched off: its colour without the sign
      {0x23, 3},  // the layer's true colour (green)
      {0x24, 1},  // the entity's true colour (red) over its 62
      {0x25, 7},  // a layer the table lacks
  };
  for (auto [id, color] : rows) EXPECT_EQ(fields(l, id).color, color) << "#" << id;
}

TEST(DxfMapping, LineStylesAreTheLtypeEntriesWithByLayerEffective) {
  Loaded l = load(r2000());
  // The entity has no group 6, so it is BYLAYER and the reader goes on to its layer. The record
  // holds the line type found there, not entry 2, ByLayer.
  EXPECT_EQ(fields(l, 0x20).lstyle, 4) << "BYLAYER on WALLS: DASHED, the 4th entry";
  EXPECT_EQ(fields(l, 0x21).lstyle, 1) << "ByBlock";
  EXPECT_EQ(fields(l, 0x22).lstyle, 3) << "Continuous";
}

TEST(DxfMapping, LineWidthsFrom370WithByLayerAndDefault) {
  Loaded l = load(r2000());
  // Group 370 counts hundredths of a millimetre, so 50 reads as 0.5 and 13 as 0.13. Entity 24 has
  // no 370 and its layer 0 has -3, so two steps lead it to $LWDEFAULT, 25, which is 0.25.
  const std::vector<std::pair<int32_t, float>> rows{
      {0x20, 0.5f},   // BYLAYER: WALLS has 50
      {0x21, 0.25f},  // BYBLOCK: $LWDEFAULT
      {0x22, 0.13f},  // its own
      {0x24, 0.25f},  // BYLAYER on a DEFAULT layer: $LWDEFAULT
  };
  for (auto [id, w] : rows) EXPECT_EQ(fields(l, id).lwidth, w) << "#" << id;
  // The entity is taken by its place because nothing in this file has a handle. Neither the entity
  // nor the header states a width here, so 0.25 comes from the reader.
  Loaded old = load(r12());
  EXPECT_EQ(decodeFields(old.data.entities[0].bytes.data(), old.data.entities[0].bytes.size()).lwidth, 0.25f)
      << "a file before AC1015";
}

TEST(DxfMapping, FontsStretchAndFillStyles) {
  Loaded l = load(r2000());
  // Font 0 stands for Arial whichever entry names it; other fonts are numbered by their place in
  // the STYLE table from 1. Sans is the second entry, yet it reads as 0 because of its font file.
  EXPECT_EQ(fields(l, 0x26).font, 0u) << "a style whose font is Arial";
  EXPECT_EQ(fields(l, 0x26).stretch, 0.8f);
  EXPECT_EQ(fields(l, 0x27).font, 1u) << "Standard, the first entry";
  EXPECT_EQ(fields(l, 0x27).stretch, 1.0f) << "no 41";
  // Fill styles count the patterns in the order the file first uses them, and 0 is left for
  // entities that are no hatch. A number therefore has a meaning only within one loaded drawing.
  EXPECT_EQ(fields(l, 0x28).fstyle, 1) << "SOLID, the first pattern used";
  EXPECT_EQ(fields(l, 0x29).fstyle, 2) << "ANSI31";
  EXPECT_EQ(fields(l, 0x20).fstyle, 0) << "no hatch";
}

TEST(DxfMapping, TypesAndGeometry) {
  Loaded l = load(r2000());
  // A kind of entity the mapping does not know is still loaded, as type 255, so it keeps its id
  // and can be written back. HATCH becomes a polygon type, and TEXT and MTEXT share one.
  const std::vector<std::pair<int32_t, uint32_t>> rows{
      {0x20, HT_LINE}, {0x26, HT_TEXT}, {0x28, HT_MPOLY}, {0x2A, HT_CIRCLE}, {0x2B, HT_TEXT}, {0x2C, 255}};
  for (auto [id, type] : rows) EXPECT_EQ(fields(l, id).type, type) << "#" << id;
  Geometry line = decodeGeometry(rec(l, 0x20));
  ASSERT_EQ(line.loops.size(), 1u);
  EXPECT_EQ(line.loops[0], (std::vector<Point>{{0, 0}, {1, 2}}));
  Geometry text = decodeGeometry(rec(l, 0x26));
  EXPECT_EQ(text.text, "Sans text");
  EXPECT_EQ(text.height, 2.5);
  Geometry circle = decodeGeometry(rec(l, 0x2A));
  EXPECT_EQ(circle.at[0], 5.0);
  EXPECT_EQ(circle.radius, 2.0);
  Geometry h = decodeGeometry(rec(l, 0x28));
  // The two edges go out and back, and each adds its start, so the loop has two points and the
  // first is not repeated at the end.
  ASSERT_EQ(h.loops.size(), 1u);
  EXPECT_EQ(h.loops[0], (std::vector<Point>{{0, 0}, {4, 0}}));
}

TEST(DxfMapping, TextsOfEveryKindAreTexts) {
  Loaded l = load(texts());
  struct Row {
    int32_t id;
    uint32_t type, font;
    float stretch;
    std::string text;
  };
  // The reader joins the parts in file order, the 3 group before the 1 group, and leaves the
  // formatting codes in the text.
  const std::string mtext = std::string(MTEXT_3) + MTEXT_1;
  // The first two rows share the style Sans and differ in their codes: with a font other than
  // Arial named inside, the text gets the entry's number 2, with Arial codes alone it gets 0. The
  // third has no group 7 and falls to Standard, 1. Its 41 of 1e300 is accepted, while a TEXT with
  // 1e39 there is refused.
  const Row rows[] = {
      {0x30, HT_TEXT, 2, 1, mtext},  // style Sans is Arial, its codes name other fonts: the entry's number
      {0x31, HT_TEXT, 0, 1, R"(\fArial|b1;x)"},
      {0x32, HT_TEXT, 1, 1, "y"},    // 41 is the column width, not refused
      {0x33, 33, 0, 0, ""},
      {0x34, HT_TEXT, 1, 0.5f, "v1"},
      {0x35, HT_TEXT, 1, 0.5f, "v2"},
      {0x37, HT_TEXT, 1, 1, "TAG"},  // an ATTDEF shows its tag
  };
  for (const Row& r : rows) {
    Fields f = fields(l, r.id);
    EXPECT_EQ(f.type, r.type) << "#" << r.id;
    // Just the type is checked for the INSERT; the font and stretch in its row are fillers.
    if (r.type != HT_TEXT) continue;
    EXPECT_EQ(f.font, r.font) << "#" << r.id;
    EXPECT_EQ(f.stretch, r.stretch) << "#" << r.id;
    EXPECT_EQ(decodeGeometry(rec(l, r.id)).text, r.text) << "#" << r.id;
  }
  // The INSERT, then each ATTRIB an entity of its own; no SEQEND.
  std::vector<int32_t> order;
  for (const auto& e : l.data.entities)
    if (e.id >= 0x30 && e.id <= 0x37) order.push_back(e.id);  // (the LINE without a handle is #56)
  // The SEQEND's 36 is absent from the ids, and the ATTRIBs directly follow the INSERT that owns
  // them.
  EXPECT_EQ(order, (std::vector<int32_t>{0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x37}));
}

// An MTEXT's embedded object (its groups from 101 on) gives it no place,
// height or style of its own.
TEST(DxfMapping, AnMTextsEmbeddedObjectIsNotItsOwn) {
  // The groups after 101 repeat codes the MTEXT uses itself, such as 10, 20 and 40. If the reader
  // went on past 101, the position would become (9, 9) and the height 86.4.
  Loaded l = load(r2000(true, join({entity("MTEXT", "38", {{8, "0"}}, "AcDbMText",
                                           {{10, "3.0"}, {20, "4.0"}, {1, "e"}, {101, "Embedded Object"}, {70, "1"},
                                            {10, "9.0"}, {20, "9.0"}, {11, "1657.9"}, {21, "2717.7"}, {40, "86.4"},
                                            {71, "2"}, {72, "1"}})})));
  // The same text without the embedded object supplies the expected height, so the test does not
  // have to know what height the reader gives a text that states none.
  Loaded plain = load(r2000(true, join({entity("MTEXT", "38", {{8, "0"}}, "AcDbMText",
                                               {{10, "3.0"}, {20, "4.0"}, {1, "e"}})})));
  Geometry g = decodeGeometry(rec(l, 0x38)), want = decodeGeometry(rec(plain, 0x38));
  EXPECT_EQ(g.at[0], 3);
  EXPECT_EQ(g.at[1], 4);
  EXPECT_EQ(g.height, want.height) << "the embedded object's 40 is not the text's height";
  EXPECT_EQ(g.text, "e");
}

TEST(DxfMapping, InchPerUnitFromInsunits) {
  Loaded l = load(r2000());
  float inch;
  // The scale is a float at byte 60 of the header. The expected value is divided in double
  // precision and then narrowed, and the comparison is exact, so the reader has to round the same
  // way.
  std::memcpy(&inch, &l.data.header[60], 4);
  EXPECT_EQ(inch, float(1 / 25.4));
}

// ---- writing -------------------------------------------------------------------

TEST(DxfMapping, NothingChangedWritesTheFileBack) {
  // These three files cover the newer form with handles, the older one without, and texts whose
  // records belong together. An empty Edit passes the loaded header and block back, so a
  // difference would come from the writer alone.
  for (const std::string& text : {r2000(), r12(), texts()}) {
    Loaded l = load(text);
    std::vector<DxfWarning> warn;
    EXPECT_EQ(write(l, {}, &warn), text);
    EXPECT_TRUE(warn.empty()) << joined(warn);
  }
}

TEST(DxfMapping, LineWidthBecomesTheNearestLineweight) {
  Loaded l = load(r2000());
  Edit e;
  // The file can hold certain lineweights only. 0.33 has none of its own and goes to 35, which is
  // reported; 0.7 is exactly 70 and passes without a word. Entity 20 had no group 370, so one is
  // inserted, while entity 22 has its 13 replaced in place.
  e.records.push_back(changed(l, 0x20, [](Fields& f) { f.lwidth = 0.33f; }));
  e.records.push_back(changed(l, 0x22, [](Fields& f) { f.lwidth = 0.7f; }));
  std::vector<DxfWarning> warn;
  std::string out = write(l, e, &warn);
  EXPECT_NE(recordOf(out, "20").find("  8\nWALLS\n370\n35\n100\nAcDbLine\n"), std::string::npos) << recordOf(out, "20");
  EXPECT_NE(recordOf(out, "22").find("370\n70\n"), std::string::npos) << recordOf(out, "22");
  EXPECT_EQ(joined(warn), "dxf: line width 0.33 written as 0.35 (#32)\n");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].kind, DxfWarning::Kind::WrittenOtherwise);
  // The warning keeps the ids as numbers besides the text, so a caller can tell which entities it
  // concerns without parsing the line.
  EXPECT_EQ(warn[0].ids, std::vector<int32_t>{32});
}

TEST(DxfMapping, ValuesTheFileCannotHoldLeaveItAndWarn) {
  struct Row {
    const char* what;
    std::function<void(Fields&)> f;
    const char* warning;
  };
  // Each edit gives entity 21, which is #33 in decimal, one value that has no place in the file: a
  // number without a table entry, a property of another kind of entity, a width that is no number,
  // or a colour. The rule is the same for them all: the old group stays and one warning says so.
  const std::vector<Row> rows{
      {"layer", [](Fields& f) { f.layer = 300; }, "dxf: layer 300 has no LAYER entry: group 8 left as it is (#33)\n"},
      {"lstyle", [](Fields& f) { f.lstyle = 99; }, "dxf: line style 99 has no LTYPE entry: group 6 left as it is (#33)\n"},
      {"fstyle", [](Fields& f) { f.fstyle = 2; }, "dxf: fill styles are written to HATCH entities only (#33)\n"},
      {"lwidth nan", [](Fields& f) { f.lwidth = NAN; }, "dxf: line width nan: group 370 left as it is (#33)\n"},
      {"color", [](Fields& f) { f.color = 4; }, "dxf: colours are not written (#33)\n"},
  };
  for (const Row& row : rows) {
    std::string text = r2000();
    Loaded l = load(text);
    Edit e;
    e.records.push_back(changed(l, 0x21, row.f));
    std::vector<DxfWarning> warn;
    // The whole output is compared, so a value that is refused must not leave an empty or
    // half-written group behind.
    EXPECT_EQ(write(l, e, &warn), text) << row.what;
    EXPECT_EQ(joined(warn), row.warning) << row.what;
  }
  std::string old = r12();
  Loaded l = load(old);
  Edit e;
  int32_t id = l.data.entities[0].id;
  e.records.push_back(changed(l, id, [](Fields& f) { f.lwidth = 0.5f; }));
  std::vector<DxfWarning> warn;
  // The width 0.5 is one a newer file could hold; here it is the file's format that has no
  // lineweights, so the kind of the warning is NotWritten and not WrittenOtherwise.
  EXPECT_EQ(write(l, e, &warn), old);
  EXPECT_EQ(joined(warn), "dxf: line widths are not written in an AC1009 file (#" + std::to_string(id) + ")\n");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].kind, DxfWarning::Kind::NotWritten);
}

TEST(DxfMapping, LayerAndLineStyleWrittenByName) {
  Loaded l = load(r2000());
  Edit e;
  int32_t walls = layerNr(l, "WALLS");
  // The session works with numbers and the file with names, so 257 is written as WALLS and 4 as
  // DASHED. Entity 21 already has a group 6 and gets a new value in it; entity 22 has none, so one
  // is inserted between its layer and its lineweight.
  e.records.push_back(changed(l, 0x21, [&](Fields& f) {
    f.layer = walls;
    f.lstyle = 4;
  }));
  e.records.push_back(changed(l, 0x22, [&](Fields& f) { f.lstyle = 4; }));
  // The entry ByLayer (2) is written, and read back as the layer's line type.
  e.records.push_back(changed(l, 0x23, [&](Fields& f) { f.lstyle = 2; }));
  std::vector<DxfWarning> warn;
  std::string out = write(l, e, &warn);
  EXPECT_NE(recordOf(out, "21").find("  8\nWALLS\n  6\nDASHED\n"), std::string::npos) << recordOf(out, "21");
  EXPECT_NE(recordOf(out, "22").find("  8\nOFF\n  6\nDASHED\n370\n13\n"), std::string::npos) << recordOf(out, "22");
  EXPECT_NE(recordOf(out, "23").find("  8\nTC\n  6\nByLayer\n"), std::string::npos) << recordOf(out, "23");
  // The number 2 does not survive a round trip: the reader resolves ByLayer through layer TC,
  // whose line type is Continuous, and would give 3. The warning tells the user about that change.
  EXPECT_EQ(joined(warn), "dxf: line style 2 is BYLAYER: the entity shows its layer's line type (#35)\n");
}

// An entity moved to another layer shows what it showed: each BYLAYER value
// the new layer would show otherwise becomes the old layer's, written out;
// values of its own, and those both layers show alike, stay.
TEST(DxfMapping, MovedToAnotherLayerKeepsItsLook) {
  struct Row {
    const char* what;
    int32_t id;
    const char* to;  // a layer of the file, or "NEW" (added)
    std::function<void(Fields&)> also;
    const char* groups;  // the record's groups from its group 8
  };
  auto none = [](Fields&) {};
  // In the first row WALLS has colour 1, DASHED and 50 while layer 0 has 7, Continuous and the
  // default, so three groups are written. Moved off OFF, entity 22 needs its colour alone, 3
  // without the sign, since both layers are Continuous and 13 is its own. Entity 24 has its own
  // colour, and its layer and TC agree in the rest, so nothing but the layer's name changes.
  const std::vector<Row> rows{
      {"all BYLAYER, onto layer 0", 0x20, "0", none, "  8\n0\n  6\nDASHED\n 62\n1\n370\n50\n100\nAcDbLine\n"},
      {"all BYLAYER, onto an added layer", 0x20, "NEW", none, "  8\nNEW\n  6\nDASHED\n 62\n1\n370\n50\n100\nAcDbLine\n"},
      {"BYLAYER written as 256, BYLAYER, -1", 0x2D, "0", none, "  8\n0\n 62\n1\n  6\nDASHED\n370\n50\n100\nAcDbLine\n"},
      {"values of its own stay", 0x21, "WALLS", none, "  8\nWALLS\n  6\nByBlock\n 62\n0\n370\n-2\n100\nAcDbLine\n"},
      {"a layer switched off: its colour", 0x22, "0", none, "  8\n0\n 62\n3\n370\n13\n100\nAcDbLine\n"},
      {"the old layer's true colour", 0x23, "0", none, "  8\n0\n 62\n5\n420\n65280\n100\nAcDbLine\n"},
      {"a true colour of its own", 0x24, "TC", none, "  8\nTC\n 62\n5\n420\n16711680\n100\nAcDbLine\n"},
      {"from a layer the table lacks", 0x25, "WALLS", none,
       "  8\nWALLS\n  6\nContinuous\n 62\n7\n370\n-3\n100\nAcDbLine\n"},
      {"line style and width the session set win", 0x20, "0",
       [](Fields& f) {
         f.lstyle = 1;
         f.lwidth = 0.7f;
       },
       "  8\n0\n  6\nByBlock\n 62\n1\n370\n70\n100\nAcDbLine\n"},
  };
  for (const Row& row : rows) {
    // The added LINE spells its BYLAYER values out in groups 62, 6 and 370, in that order. They
    // have to be overwritten where they stand, which is why its row expects the colour ahead of
    // the line type.
    Loaded l = load(r2000(true, entity("LINE", "2D", {{8, "WALLS"}, {62, "256"}, {6, "BYLAYER"}, {370, "-1"}},
                                       "AcDbLine", LINE_GEOM)));
    int32_t next;
    std::vector<LayerRow> layers;
    readLayers(l.data.block.data(), uint32_t(l.data.block.size()), &next, &layers);
    Edit e;
    int32_t to = layerNr(l, row.to);
    // A layer the file lacks takes the block's next free number, and the block is rebuilt with
    // that counter one higher. The flags 0 and aux -1 are those of the layers as loaded.
    if (to < 0) {
      to = next;
      layers.push_back({next, 0, -1, row.to});
      e.block = buildBlock(next + 1, layers);
    }
    e.records.push_back(changed(l, row.id, [&](Fields& f) {
      f.layer = to;
      row.also(f);
    }));
    std::vector<DxfWarning> warn;
    std::string out = write(l, e, &warn);
    std::string r = recordOf(out, row.id);
    // Cutting the record to the length of the expected groups checks that nothing extra was
    // written between the layer and the geometry.
    EXPECT_EQ(fromLayer(r, std::strlen(row.groups)), row.groups) << row.what;
    EXPECT_TRUE(warn.empty()) << row.what << ": " << joined(warn);
    // Read back, it shows what it showed.
    Loaded back = load(out);
    Fields was = fields(l, row.id), now = fields(back, row.id);
    Fields want = was;
    row.also(want);
    // Reading the output again tests the promise itself, whatever groups were chosen: colour, line
    // type and width come out of the new layer and the written groups together. Line types are
    // compared by name, so the check does not rest on their numbers.
    EXPECT_EQ(int(now.color), int(was.color)) << row.what;
    // In the one row where the session also sets line style and width, those two must come back as
    // set and not as they were; the colour, checked above for all rows, still has to be kept.
    if (row.id != 0x20 || std::string(row.what).find("win") == std::string::npos) {
      EXPECT_EQ(std::string(back.state->ltypes[now.lstyle - 1]), std::string(l.state->ltypes[was.lstyle - 1]))
          << row.what;
      EXPECT_EQ(now.lwidth, was.lwidth) << row.what;
    } else {
      EXPECT_EQ(std::string(back.state->ltypes[now.lstyle - 1]), "ByBlock") << row.what;
      EXPECT_EQ(now.lwidth, 0.7f) << row.what;
    }
  }
}

// An AC1009 file has no lineweights: colour and line type are kept, and
// nothing else is written; a line type the file has no LTYPE record of is
// not named (warning).
TEST(DxfMapping, MovedToAnotherLayerInAnR12File) {
  G header{{9, "$ACADVER"}, {1, "AC1009"}};
  G ltypes{{0, "TABLE"}, {2, "LTYPE"}, {70, "1"}, {0, "LTYPE"}, {2, "DASHED"}, {70, "0"}, {0, "ENDTAB"}};
  G layers{{0, "TABLE"}, {2, "LAYER"}, {70, "2"},
           {0, "LAYER"}, {2, "0"}, {70, "0"}, {62, "7"}, {6, "CONTINUOUS"},
           {0, "LAYER"}, {2, "PIPES"}, {70, "0"}, {62, "152"}, {6, "DASHED"}, {0, "ENDTAB"}};
  G ents{{0, "LINE"}, {8, "PIPES"}, {10, "0.0"}, {20, "0.0"}, {11, "1.0"}, {21, "1.0"}};
  // PIPES is DASHED with colour 152 and layer 0 is CONTINUOUS with 7, so both values differ. With
  // the LTYPE table both are written out. Without it a group 6 would name a line type the file
  // does not define, so only the colour is kept and the warning reports the line type that moved
  // with the layer.
  for (bool ltypeTable : {true, false}) {
    G tables = ltypeTable ? join({ltypes, layers}) : layers;
    Loaded l = load(dxf(join({section("HEADER", header), section("TABLES", tables), section("ENTITIES", ents),
                              {{0, "EOF"}}})));
    int32_t id = l.data.entities[0].id;
    Edit e;
    e.records.push_back(changed(l, id, [&](Fields& f) { f.layer = layerNr(l, "0"); }));
    std::vector<DxfWarning> warn;
    std::string out = write(l, e, &warn);
    EXPECT_NE(out.find(ltypeTable ? "  0\nLINE\n  8\n0\n  6\nDASHED\n 62\n152\n 10\n" : "  0\nLINE\n  8\n0\n 62\n152\n 10\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(joined(warn), ltypeTable ? ""
                                       : "dxf: line type DASHED has no LTYPE entry: BYLAYER line type moved with the "
                                         "layer (#" + std::to_string(id) + ")\n");
  }
}

TEST(DxfMapping, FixlayerRenumberingWritesNothing) {
  std::string text = r2000();
  Loaded l = load(text);
  int32_t next;
  std::vector<LayerRow> rows;
  readLayers(l.data.block.data(), uint32_t(l.data.block.size()), &next, &rows);
  Edit e;
  // Every layer one number up, its entities with it, the flags set.
  for (LayerRow& r : rows) {
    // The block and the entities have to be shifted together: an entity whose number has no row
    // would count as being on an unknown layer. The 1000 moves the numbers clear of those in use,
    // so no old number is mistaken for a new one.
    r.nr += 1000;
    r.flags = 0x80;
  }
  e.block = buildBlock(next + 1000, rows);
  for (const auto& [id, r] : l.data.entities) e.records.push_back(changed(l, id, [](Fields& f) { f.layer += 1000; }));
  std::vector<DxfWarning> warn;
  // The writer compares layers by name, so new numbers that lead to the same names are no change,
  // and the flags have no place in the file.
  EXPECT_EQ(write(l, e, &warn), text);
  EXPECT_TRUE(warn.empty()) << joined(warn);
}

TEST(DxfMapping, AddedLayerGetsARecordWithAHandleFromHandseed) {
  Loaded l = load(r2000());
  int32_t next;
  std::vector<LayerRow> rows;
  readLayers(l.data.block.data(), uint32_t(l.data.block.size()), &next, &rows);
  // The literal is split because a hex escape takes in as many hex digits as follow, and the c of
  // "che" is one. The name is UTF-8 in the layer block and has to reach the file as the single
  // byte FC.
  rows.push_back({next, 0, -1, "K\xC3\xBC" "che"});
  Edit e;
  e.block = buildBlock(next + 1, rows);
  e.records.push_back(changed(l, 0x20, [&](Fields& f) { f.layer = next; }));
  std::vector<DxfWarning> warn;
  std::string out = write(l, e, &warn);
  EXPECT_TRUE(warn.empty()) << joined(warn);
  // The record takes handle 100 from $HANDSEED, which then becomes 101, and names the table's
  // handle 2 as its owner. It stands right before ENDTAB, so the layers already there keep their
  // order.
  EXPECT_NE(out.find("  0\nLAYER\n  5\n100\n330\n2\n100\nAcDbSymbolTableRecord\n100\nAcDbLayerTableRecord\n"
                     "  2\nK\xFC" "che\n 70\n0\n 62\n7\n  6\nContinuous\n370\n-3\n390\nF\n  0\nENDTAB\n"),
            std::string::npos)
      << "the name in ANSI_1252, after the last layer";
  EXPECT_NE(out.find("$HANDSEED\n  5\n101\n"), std::string::npos);
  // A table states its number of entries ahead of them, so adding the sixth layer also means
  // changing a group far in front of the new record.
  EXPECT_NE(out.find("AcDbSymbolTable\n 70\n6\n  0\nLAYER"), std::string::npos) << "the table's count";
  EXPECT_NE(recordOf(out, "20").find("  8\nK\xFC" "che\n"), std::string::npos);
}

// A file without a LAYER table gets one, in its version's form, with the
// layer `0` first, when a layer is added: at the end of its TABLES
// section, or in a TABLES section of its own before the entities.
TEST(DxfMapping, AddedLayerMakesTheLayerTableAFileLacks) {
  const G r12Header{{9, "$ACADVER"}, {1, "AC1009"}};
  // The seed 1A is spent on the table first and then on its two layers, 1B and 1C, which leaves
  // 1D. Both layers name 1A as their owner, so the table's handle has to be settled before theirs.
  const G newHeader{{9, "$ACADVER"}, {1, "AC1018"}, {9, "$HANDSEED"}, {5, "1A"}};
  const G ltype{{0, "TABLE"}, {2, "LTYPE"}, {70, "1"}, {0, "LTYPE"}, {2, "CONTINUOUS"}, {70, "0"}, {0, "ENDTAB"}};
  const G ents{{0, "LINE"}, {8, "0"}, {10, "0.0"}, {20, "0.0"}, {11, "1.0"}, {21, "1.0"}};
  const std::string r12Table =
      "  0\nTABLE\n  2\nLAYER\n 70\n2\n"
      "  0\nLAYER\n  2\n0\n 70\n0\n 62\n7\n  6\nCONTINUOUS\n"
      "  0\nLAYER\n  2\nNEW\n 70\n0\n 62\n7\n  6\nCONTINUOUS\n  0\nENDTAB\n";
  struct Row {
    const char* what;
    std::string text;
    std::string want;  // the output holds this
    std::string seed;  // and this $HANDSEED ("" for none)
  };
  // The rows go from the least to the most the file already has: no TABLES section, not even a
  // header, a TABLES section without layers, and a newer file in which the new records need
  // handles and subclass markers. In the second row nothing states a version, and the older form
  // is expected.
  const std::vector<Row> rows{
      {"R12 without TABLES", dxf(join({section("HEADER", r12Header), section("ENTITIES", ents), {{0, "EOF"}}})),
       "$ACADVER\n  1\nAC1009\n  0\nENDSEC\n  0\nSECTION\n  2\nTABLES\n" + r12Table +
           "  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n",
       ""},
      {"R12, only entities", dxf(join({section("ENTITIES", ents), {{0, "EOF"}}})),
       "  0\nSECTION\n  2\nTABLES\n" + r12Table + "  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n", ""},
      {"R12 with TABLES, no LAYER",
       dxf(join({section("HEADER", r12Header), section("TABLES", ltype), section("ENTITIES", ents), {{0, "EOF"}}})),
       "  0\nENDTAB\n" + r12Table + "  0\nENDSEC\n", ""},
      {"AC1018 with handles",
       dxf(join({section("HEADER", newHeader),
                 section("TABLES", table("LTYPE", "5", {G{{0, "LTYPE"}, {5, "14"}, {330, "5"},
                                                          {100, "AcDbSymbolTableRecord"},
                                                          {100, "AcDbLinetypeTableRecord"}, {2, "Continuous"},
                                                          {70, "0"}}})),
                 section("ENTITIES", ents), {{0, "EOF"}}})),
       "  0\nENDTAB\n  0\nTABLE\n  2\nLAYER\n  5\n1A\n330\n0\n100\nAcDbSymbolTable\n 70\n2\n"
       "  0\nLAYER\n  5\n1B\n330\n1A\n100\nAcDbSymbolTableRecord\n100\nAcDbLayerTableRecord\n"
       "  2\n0\n 70\n0\n 62\n7\n  6\nContinuous\n370\n-3\n"
       "  0\nLAYER\n  5\n1C\n330\n1A\n100\nAcDbSymbolTableRecord\n100\nAcDbLayerTableRecord\n"
       "  2\nNEW\n 70\n0\n 62\n7\n  6\nContinuous\n370\n-3\n  0\nENDTAB\n  0\nENDSEC\n",
       "$HANDSEED\n  5\n1D\n"},
  };
  for (const Row& row : rows) {
    Loaded l = load(row.text);
    int32_t next;
    std::vector<LayerRow> layers;
    readLayers(l.data.block.data(), uint32_t(l.data.block.size()), &next, &layers);
    layers.push_back({next, 0, -1, "NEW"});
    Edit e;
    e.block = buildBlock(next + 1, layers);
    e.records.push_back(changed(l, l.data.entities[0].id, [&](Fields& f) { f.layer = next; }));
    std::vector<DxfWarning> warn;
    std::string out = write(l, e, &warn);
    EXPECT_NE(out.find(row.want), std::string::npos) << row.what << ": expected\n" << row.want << "in\n" << out;
    // An empty seed means the file has no $HANDSEED, and there is then nothing further to look
    // for.
    if (!row.seed.empty()) {
      EXPECT_NE(out.find(row.seed), std::string::npos) << row.what << ": " << row.seed;
    }
    EXPECT_TRUE(warn.empty()) << row.what << ": " << joined(warn);
    Loaded back = load(out);
    ASSERT_TRUE(back.state) << row.what;
    // Read back, the table holds two layers, 0 and NEW. Layer 0 had to be written as well,
    // although no one added it, because the file had used it without a table entry.
    EXPECT_EQ(back.state->tableLayers, 2u) << row.what;
    EXPECT_NE(out.find("  0\nLINE\n  8\nNEW\n"), std::string::npos) << row.what;
  }
}

TEST(DxfMapping, NoHandleLeftMeansNoNewRecordAndAWarning) {
  // The handle is the largest 64-bit number, so there is none after it to give out. Leaving out
  // the Arial style makes the font change need a record as well, so both kinds of new record run
  // into the same limit in one write.
  std::string text = r2000(false, entity("LINE", "FFFFFFFFFFFFFFFF", {{8, "0"}}, "AcDbLine", LINE_GEOM));
  Loaded l = load(text);
  int32_t next;
  std::vector<LayerRow> rows;
  readLayers(l.data.block.data(), uint32_t(l.data.block.size()), &next, &rows);
  rows.push_back({next, 0, -1, "NEW"});
  Edit e;
  e.block = buildBlock(next + 1, rows);
  e.records.push_back(changed(l, 0x27, [](Fields& f) { f.font = 0; }));
  std::vector<DxfWarning> warn;
  EXPECT_EQ(write(l, e, &warn), text) << "no record, $HANDSEED as it was";
  EXPECT_EQ(joined(warn),
            "dxf: the file has no handle left for a LAYER record: layer \"NEW\" not added\n"
            "dxf: the file has no handle left for a STYLE record: font 0 (Arial) not written (#39)\n");
}

TEST(DxfMapping, NewLayerNamesTheFileCannotHoldAreRefused) {
  Loaded l = load(r2000());
  EXPECT_EQ(dxfNameProblem(*l.state, "K\xC3\xBC" "che"), "");
  // A name equal to an existing layer's is accepted here, while the same name in another case is
  // refused below: DXF would take the two for one layer although the host keeps them apart.
  EXPECT_EQ(dxfNameProblem(*l.state, "WALLS"), "") << "the name itself: the plug-in's to say";
  EXPECT_NE(dxfNameProblem(*l.state, ""), "");
  // The names cover characters DXF does not allow, control characters, spaces at either end, and
  // names that match WALLS or 0 but for case or a space. The literal with 7f is split so that the
  // B does not become part of the escape.
  for (const char* bad : {"A<B", "A>B", "A/B", "A\\B", "A\"B", "A:B", "A;B", "A?B", "A*B", "A|B", "A=B", "A`B", "A\tB",
                          "A\x7f" "B", "0 ", " 0", "NEW ", "walls", "Walls"})
    EXPECT_NE(dxfNameProblem(*l.state, bad), "") << "\"" << bad << "\"";
  EXPECT_EQ(dxfNameProblem(*l.state, "walls"), "\"walls\" is layer \"WALLS\" of this file: DXF layer names do not depend on case");
  // A row the block has in another case of a file's layer is that layer.
  int32_t next;
  std::vector<LayerRow> rows;
  readLayers(l.data.block.data(), uint32_t(l.data.block.size()), &next, &rows);
  // A row like this can still come in with the block. The writer then treats it as the file's own
  // layer: it adds no record and writes WALLS, as the file spells it.
  rows.push_back({next, 0, -1, "walls"});
  Edit e;
  e.block = buildBlock(next + 1, rows);
  e.records.push_back(changed(l, 0x21, [&](Fields& f) { f.layer = next; }));
  std::vector<DxfWarning> warn;
  std::string out = write(l, e, &warn);
  EXPECT_TRUE(warn.empty()) << joined(warn);
  EXPECT_EQ(out.find("LAYER\n  5\n100\n"), std::string::npos) << "no record added";
  EXPECT_NE(recordOf(out, "21").find("  8\nWALLS\n"), std::string::npos) << recordOf(out, "21");
  // These three bytes are one valid UTF-8 character, so the name is refused for having no place in
  // the code page and not for being malformed.
  EXPECT_NE(dxfNameProblem(*l.state, "\xE4\xB8\xAD"), "") << "no ANSI_1252 character";
  std::string text = r2000();
  // With another code page the letter that was accepted above is refused and plain ASCII still
  // passes. The fixture's own text is ASCII, so changing the code page does not alter how the rest
  // of it reads.
  text.replace(text.find("ANSI_1252"), 9, "ANSI_932");
  Loaded j = load(text);
  EXPECT_NE(dxfNameProblem(*j.state, "K\xC3\xBC" "che"), "") << "not ASCII, in a code page other than 1252";
  EXPECT_EQ(dxfNameProblem(*j.state, "Kueche"), "");
}

TEST(DxfMapping, FontZeroUsesAnArialStyleAddingOneWhenNone) {
  {
    Loaded l = load(r2000());
    Edit e;
    // The session gives a font number, and the writer looks for a style that has that font. Sans
    // does, so its name is written; TEXT 27 had no group 7, and the new one goes behind its value.
    e.records.push_back(changed(l, 0x27, [](Fields& f) { f.font = 0; }));
    std::vector<DxfWarning> warn;
    std::string out = write(l, e, &warn);
    EXPECT_NE(recordOf(out, "27").find("  1\nplain\n  7\nSans\n"), std::string::npos) << recordOf(out, "27");
    EXPECT_EQ(out.find("arial.ttf"), std::string::npos) << "no style added";
  }
  // Here no style has Arial, so a record named Arial is added with handle 100. Two texts ask for
  // it to check that the second uses the same record; a second one would have taken 101. TEXT 26
  // shows that an existing group 7 is changed in place.
  Loaded l = load(r2000(false));
  Edit e;
  e.records.push_back(changed(l, 0x27, [](Fields& f) { f.font = 0; }));
  e.records.push_back(changed(l, 0x26, [](Fields& f) { f.font = 0; }));
  std::vector<DxfWarning> warn;
  std::string out = write(l, e, &warn);
  EXPECT_NE(out.find("  0\nSTYLE\n  5\n100\n330\n3\n100\nAcDbSymbolTableRecord\n100\nAcDbTextStyleTableRecord\n"
                     "  2\nArial\n 70\n0\n"),
            std::string::npos);
  EXPECT_EQ(out.find("STYLE\n  5\n101"), std::string::npos) << "one style for all texts";
  EXPECT_NE(recordOf(out, "27").find("  7\nArial\n"), std::string::npos);
  EXPECT_NE(recordOf(out, "26").find("  7\nArial\n"), std::string::npos);
}

TEST(DxfMapping, StretchAndUnits) {
  Loaded l = load(r2000());
  Edit e;
  // TEXT 27 has no group 41 and gets one, TEXT 26 has 0.8 replaced. The value 0.9f is not exactly
  // 0.9, so the expected "0.9" also checks that the writer uses short digits and not the float's
  // full expansion.
  e.records.push_back(changed(l, 0x27, [](Fields& f) { f.stretch = 0.9f; }));
  e.records.push_back(changed(l, 0x26, [](Fields& f) { f.stretch = 1.25f; }));
  e.header = l.data.header;
  // Twelve inches per unit is the foot, whose $INSUNITS code is 2. The header is changed through
  // its bytes because the drawing keeps the unit as a scale and not as a code.
  float ft = 12;
  std::memcpy(&e.header[60], &ft, 4);
  std::vector<DxfWarning> warn;
  std::string out = write(l, e, &warn);
  EXPECT_NE(recordOf(out, "27").find("  1\nplain\n 41\n0.9\n"), std::string::npos) << recordOf(out, "27");
  EXPECT_NE(recordOf(out, "26").find(" 41\n1.25\n"), std::string::npos) << recordOf(out, "26");
  EXPECT_NE(out.find("$INSUNITS\n 70\n2\n"), std::string::npos) << "feet";
  EXPECT_TRUE(warn.empty()) << joined(warn);

  Loaded m = load(r2000());
  Edit f;
  f.header = m.data.header;
  // No unit is 0.3 inch long, so there is no code to write, and a negative stretch is no width
  // factor. Both values are refused in one write, which must still give back the file unchanged.
  float odd = 0.3f;
  std::memcpy(&f.header[60], &odd, 4);
  f.records.push_back(changed(m, 0x27, [](Fields& fl) { fl.stretch = -1; }));
  warn.clear();
  EXPECT_EQ(write(m, f, &warn), r2000());
  EXPECT_EQ(joined(warn),
            "dxf: stretch -1 is no width factor: group 41 left as it is (#39)\n"
            "dxf: inch_per_unit 0.3 has no $INSUNITS code: not written\n");
}

TEST(DxfMapping, TextsOfEveryKindTakeFontsAndStretch) {
  Loaded l = load(texts());
  Edit e;
  // One text of each kind gets font 0: two MTEXTs, an ATTRIB and the ATTDEF. In an MTEXT the style
  // is not enough, since a font code inside the text overrides it.
  for (int32_t id : {0x30, 0x32, 0x34, 0x37}) e.records.push_back(changed(l, id, [](Fields& f) { f.font = 0; }));
  e.records.push_back(changed(l, 0x35, [](Fields& f) { f.stretch = 0.9f; }));
  e.records.push_back(changed(l, 0x31, [](Fields& f) { f.stretch = 0.9f; }));
  std::vector<DxfWarning> warn;
  std::string out = write(l, e, &warn);
  EXPECT_EQ(joined(warn), "dxf: an MTEXT has no width factor: stretch not written (#49)\n");
  // The font codes of other fonts become Arial ones, the one split over
  // two groups whole in the first; the rest stays byte for byte.
  std::string m = recordOf(out, "30");
  // Times New Roman gives way to Arial and keeps its b1|i0|c0|p18, while \Farchquik.shx|c0;
  // becomes an \f code with settings of its own, because the shape font code has none to carry
  // over. The \\f is an escaped backslash with an f behind it and the \f inside %<...>% belongs to
  // a field, so both have to stay.
  EXPECT_NE(m.find(std::string("  3\n") + R"(A{\fArial|b1|i0|c0|p18;B} \\fnot %<\AcVar X \f "%sn">% \fArial|b0|i0|c0|p34;)" +
                   "\n  1\n" + R"(C \fArial|b0;D)" + "\n  7\nSans\n"),
            std::string::npos)
      << m;
  EXPECT_NE(recordOf(out, "32").find("  1\ny\n  7\nSans\n"), std::string::npos) << recordOf(out, "32");
  EXPECT_NE(recordOf(out, "34").find(" 41\n0.5\n  7\nSans\n"), std::string::npos) << recordOf(out, "34");
  EXPECT_NE(recordOf(out, "35").find(" 41\n0.9\n  7\nStandard\n"), std::string::npos) << recordOf(out, "35");
  EXPECT_NE(recordOf(out, "37").find("  1\ndflt\n  7\nSans\n"), std::string::npos) << recordOf(out, "37");
  // The stretch of an MTEXT cannot be written, so its record must equal the one in the fixture.
  EXPECT_EQ(recordOf(out, "31"), recordOf(texts(), "31"));
  Loaded back = load(out);
  for (int32_t id : {0x30, 0x32, 0x34, 0x37}) EXPECT_EQ(fields(back, id).font, 0u) << "#" << id;
  EXPECT_EQ(fields(back, 0x35).stretch, 0.9f);
}

TEST(DxfMapping, ErasedAttribGoesAloneAndWithItsInsert) {
  struct Row {
    std::vector<int32_t> erased;
    std::vector<std::string> gone, kept;
  };
  // An ATTRIB can go without its INSERT, and the SEQEND then stays for the rest. An INSERT takes
  // its ATTRIBs and SEQEND with it, since they would belong to nothing. The last row lists an
  // ATTRIB ahead of its own INSERT, to check that erasing it twice over does no harm.
  const Row rows[] = {
      {{0x35}, {"35"}, {"33", "34", "36", "37"}},
      {{0x33}, {"33", "34", "35", "36"}, {"37"}},
      {{0x34, 0x33}, {"33", "34", "35", "36"}, {"37"}},
  };
  for (const Row& row : rows) {
    Loaded l = load(texts());
    DxfChanges ch;
    ch.erased = row.erased;
    ch.header = l.data.header.data();
    ch.block = l.data.block.data();
    ch.blockCap = uint32_t(l.data.block.size());
    std::string out;
    // The changes are passed directly because Edit has no list of erased entities. A null in place
    // of the warnings is allowed and means that none are collected.
    writeDxf(*l.state, ch, [](void* o, std::string_view s) { static_cast<std::string*>(o)->append(s); }, &out,
             nullptr);
    for (const std::string& h : row.gone) EXPECT_EQ(recordOf(out, h), "") << "erased #" << row.erased[0] << ": " << h;
    for (const std::string& h : row.kept) EXPECT_NE(recordOf(out, h), "") << "erased #" << row.erased[0] << ": " << h;
  }
}

TEST(DxfMapping, NewFillStyleTakesThePatternOfAHatchThatHasIt) {
  Loaded l = load(r2000());
  Edit e;
  // The number 2 is ANSI31, whose definition the solid hatch lacks. The writer copies it from
  // hatch 29: the name, the 0 in group 70 for not solid, and the pattern's own groups, which must
  // stand between 76 and 98.
  e.records.push_back(changed(l, 0x28, [](Fields& f) { f.fstyle = 2; }));
  std::vector<DxfWarning> warn;
  std::string out = write(l, e, &warn);
  std::string r = recordOf(out, "28");
  EXPECT_NE(r.find("  2\nANSI31\n 70\n0\n"), std::string::npos) << r;
  EXPECT_NE(r.find(" 75\n0\n 76\n1\n 52\n0.0\n 41\n1.0\n 77\n0\n 78\n1\n 53\n45.0\n"), std::string::npos) << r;
  EXPECT_TRUE(warn.empty()) << joined(warn);
  Loaded back = load(out);
  // The two are compared with each other and not with 2: SOLID is no longer used, and since
  // numbers follow first use ANSI31 need not keep its old one.
  EXPECT_EQ(fields(back, 0x28).fstyle, fields(back, 0x29).fstyle) << "both ANSI31 now";
}

TEST(DxfMapping, ErasedEntityRemovedAddedOneNotWritten) {
  Loaded l = load(r2000());
  DxfChanges ch;
  ch.erased.push_back(0x22);
  // An added entity is named by its id alone, with no record, because the writer does nothing with
  // it but list it in the warning.
  ch.added.push_back(999);
  ch.header = l.data.header.data();
  ch.block = l.data.block.data();
  ch.blockCap = uint32_t(l.data.block.size());
  std::string out;
  std::vector<DxfWarning> warn;
  writeDxf(*l.state, ch, [](void* o, std::string_view s) { static_cast<std::string*>(o)->append(s); }, &out, &warn);
  EXPECT_EQ(recordOf(out, "22"), "");
  EXPECT_NE(recordOf(out, "23"), "");
  EXPECT_EQ(joined(warn), "dxf: entities added by the session are not written (#999)\n");
}

// ---- block definitions ------------------------------------------------------------

G blockDef(const std::string& h, const std::string& name, int flags, const G& ents) {
  // The ENDBLK gets the block's handle with an E behind it, 80E for 80, so a test can find both
  // ends of a block by handle. `flags` goes into group 70, which has 4 for the external reference
  // and 1 for the pictures here.
  G b{{0, "BLOCK"}, {5, h}, {330, "1F"}, {100, "AcDbEntity"}, {8, "0"}, {100, "AcDbBlockBegin"}, {2, name},
      {70, std::to_string(flags)}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"}, {3, name}, {1, ""}};
  return join({b, ents, {{0, "ENDBLK"}, {5, h + "E"}, {330, "1F"}, {100, "AcDbEntity"}, {8, "0"},
                         {100, "AcDbBlockEnd"}}});
}

G line(const std::string& h, const G& common) { return entity("LINE", h, common, "AcDbLine", LINE_GEOM); }

// r2000() with a BLOCKS section: DOOR (#40 a LINE of colour 3 on WALLS,
// #41 BYBLOCK on layer 0, #42 an ATTDEF, #49 BYLAYER on layer 0, #4A
// BYLAYER on WALLS, a POLYLINE #43 with its VERTEX and SEQEND, an INSERT #46
// with an ATTRIB #47 and SEQEND), a dimension's picture *D1 (#50), the
// layouts *Model_Space (empty), *Paper_Space (#52) and *Paper_Space0 (#53),
// an external reference (#54), a table's picture *T1 (#55); `extra` after
// the ENTITIES section's entities (an INSERT of DOOR, #3B, first).
std::string withBlocks(const G& extra = {}) {
  // What is left out matters as much as what is read: *D1, XREF and *T1 hold one LINE each so that
  // a reader that took them would show extra ids. In DOOR the handles do not rise in file order,
  // 49 and 4A coming before 43, so the order of the entities can be told apart from that of their
  // ids.
  G blocks = join({
      blockDef("80", "DOOR", 0,
               join({line("40", {{8, "WALLS"}, {62, "3"}}),
                     line("41", {{8, "0"}, {62, "0"}, {6, "ByBlock"}, {370, "-2"}}),
                     join({entity("ATTDEF", "42", {{8, "0"}}, "AcDbText",
                                  {{10, "0.0"}, {20, "0.0"}, {40, "1.0"}, {1, "d"}}),
                           {{100, "AcDbAttributeDefinition"}, {3, "p"}, {2, "TAG"}, {70, "0"}}}),
                     line("49", {{8, "0"}}),
                     line("4A", {{8, "WALLS"}}),
                     entity("POLYLINE", "43", {{8, "0"}}, "AcDb2dPolyline", {{66, "1"}, {10, "0.0"}, {20, "0.0"}}),
                     entity("VERTEX", "44", {{8, "0"}}, "AcDbVertex", {{10, "1.0"}, {20, "1.0"}}),
                     G{{0, "SEQEND"}, {5, "45"}, {330, "43"}, {100, "AcDbEntity"}, {8, "0"}},
                     entity("INSERT", "46", {{8, "0"}}, "AcDbBlockReference", {{66, "1"}, {2, "X"}, {10, "0.0"}}),
                     entity("ATTRIB", "47", {{8, "0"}}, "AcDbText", {{10, "0.0"}, {20, "0.0"}, {40, "1.0"}, {1, "a"}}),
                     G{{0, "SEQEND"}, {5, "48"}, {330, "46"}, {100, "AcDbEntity"}, {8, "0"}}})),
      blockDef("81", "*D1", 1, line("50", {{8, "0"}, {62, "3"}})),
      blockDef("82", "*Model_Space", 0, {}),
      blockDef("83", "*Paper_Space", 0, line("52", {{8, "0"}, {67, "1"}})),
      blockDef("84", "*Paper_Space0", 0, line("53", {{8, "0"}, {67, "1"}})),
      blockDef("85", "XREF", 4, line("54", {{8, "0"}})),
      blockDef("86", "*T1", 1, line("55", {{8, "0"}})),
  });
  std::string text = r2000(true, join({entity("INSERT", "3B", {{8, "WALLS"}}, "AcDbBlockReference",
                                              {{2, "DOOR"}, {10, "5.0"}, {20, "5.0"}}),
                                       extra}));
  const std::string entities = "  0\nSECTION\n  2\nENTITIES\n";
  // The section is put into the finished text right before ENTITIES, where DXF files have their
  // blocks, so r2000() needs no parameter for it.
  text.insert(text.find(entities), dxf(section("BLOCKS", blocks)));
  return text;
}

Loaded loadWith(const std::string& text, bool blocks) {
  Loaded l;
  std::string err;
  // The last argument says whether entities of block definitions are taken as well. With it false
  // they stay in the file and get no ids.
  EXPECT_TRUE(readDxf(text, "t.dxf", &l.data, &l.state, &err, nullptr, blocks)) << err;
  return l;
}

std::vector<int32_t> idsOf(const Loaded& l) {
  std::vector<int32_t> v;
  for (const auto& e : l.data.entities) v.push_back(e.id);
  return v;
}

TEST(DxfMapping, BlockEntitiesFollowThoseOfEntitiesOncePerFile) {
  // The ENTITIES section's ids (r2000(): #20..#2C, the LINE without a
  // handle, the INSERT #3B), then each block taken in file order.
  const std::vector<int32_t> top{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C};
  struct Row {
    const char* what;
    G extra;
    bool blocks;
    int32_t unhandled;           // the LINE without a handle: the id after the largest handle
    std::vector<int32_t> after;  // the ids after it
  };
  // In the first row 53 is the largest handle of the entities taken, so the LINE without one gets
  // 54, although the LINE in XREF carries that handle in the file. In the second row entity 3C is
  // in paper space, so 52 drops out and 53, from another layout, stays. With blocks off the
  // largest is 3B and the LINE gets 3C.
  const Row rows[] = {
      {"DOOR (ATTRIB after its INSERT), *Paper_Space, *Paper_Space0; not *D1, XREF, *T1", {}, true, 0x54,
       {0x3B, 0x40, 0x41, 0x42, 0x49, 0x4A, 0x43, 0x46, 0x47, 0x52, 0x53}},
      {"ENTITIES has paper-space entities: the *Paper_Space block's are not taken",
       line("3C", {{8, "0"}, {67, "1"}}), true, 0x54,
       {0x3B, 0x3C, 0x40, 0x41, 0x42, 0x49, 0x4A, 0x43, 0x46, 0x47, 0x53}},
      {"--no-blocks", {}, false, 0x3C, {0x3B}},
  };
  for (const Row& row : rows) {
    Loaded l = loadWith(withBlocks(row.extra), row.blocks);
    std::vector<int32_t> want = top;
    want.push_back(row.unhandled);
    want.insert(want.end(), row.after.begin(), row.after.end());
    EXPECT_EQ(idsOf(l), want) << row.what;
    // Each id names its record: the handle it came from.
    for (int32_t id : want) {
      char h[16];
      std::snprintf(h, sizeof h, "%X", unsigned(id));
      // The LINE without a handle must report none: its id may equal a handle that belongs to some
      // other record of the file.
      EXPECT_EQ(dxfHandleOf(*l.state, id), id == row.unhandled ? "" : h) << row.what << ": #" << id;
    }
  }
}

TEST(DxfMapping, BlockEntitiesAreMarkedAndByBlockIsSeenAsWritten) {
  Loaded l = loadWith(withBlocks(), true);
  struct Row {
    int32_t id;
    uint32_t type, color;
    const char* block;
  };
  // Entities 40 and 41 are on either side of the rule for BYBLOCK. Outside a block it has nothing
  // to refer to and shows as 7, but inside one the INSERT decides, so 0 is kept. Entities outside
  // any block give an empty block name.
  const Row rows[] = {
      {0x40, HT_LINE, 3, "DOOR"},
      {0x41, HT_LINE, 0, "DOOR"},  // BYBLOCK in a block: 0, as the file holds it
      {0x21, HT_LINE, 7, ""},      // BYBLOCK outside a block shows as the default colour
      {0x42, HT_TEXT, 7, "DOOR"},  // an ATTDEF of a block is a text
      {0x49, HT_LINE, 7, "DOOR"},  // BYLAYER on layer 0: layer 0's colour
      {0x43, HT_POLYLINE, 7, "DOOR"},
      {0x47, HT_TEXT, 7, "DOOR"},
      {0x52, HT_LINE, 7, "*Paper_Space"},
  };
  for (const Row& r : rows) {
    Fields f = fields(l, r.id);
    EXPECT_EQ(f.type, r.type) << "#" << r.id;
    EXPECT_EQ(f.color, r.color) << "#" << r.id;
    EXPECT_EQ(dxfBlockOf(*l.state, r.id), r.block) << "#" << r.id;
  }
  EXPECT_EQ(std::string(l.state->ltypes[fields(l, 0x41).lstyle - 1]), "ByBlock");
  // The VERTEX adds its point to the POLYLINE and gets no id of its own, inside a block just as in
  // the ENTITIES section.
  EXPECT_EQ(decodeGeometry(rec(l, 0x43)).loops[0].size(), 1u);  // its VERTEX, in its block
}

TEST(DxfMapping, ChangedBlockEntitiesAreWrittenIntoTheirBlock) {
  struct Row {
    const char* what;
    int32_t id;
    std::function<void(Fields&, const Loaded&)> edit;
    const char* groups;  // the record's groups from its group 8 after the change
  };
  // Entities 49 and 4A are both BYLAYER and are treated differently. On layer 0 in a block the
  // look came from wherever the block is inserted, so there is no one value to write out. On WALLS
  // it was fixed, so DASHED, colour 1 and 50 are written when 4A leaves.
  const Row rows[] = {
      {"a width", 0x40, [](Fields& f, const Loaded&) { f.lwidth = 0.7f; },
       "  8\nWALLS\n 62\n3\n370\n70\n100\nAcDbLine\n"},
      {"BYBLOCK values stay BYBLOCK on a layer move", 0x41,
       [](Fields& f, const Loaded& l) { f.layer = layerNr(l, "WALLS"); },
       "  8\nWALLS\n 62\n0\n  6\nByBlock\n370\n-2\n100\nAcDbLine\n"},
      {"off layer 0 in a block: BYLAYER left (it showed each INSERT's layer)", 0x49,
       [](Fields& f, const Loaded& l) { f.layer = layerNr(l, "WALLS"); }, "  8\nWALLS\n100\nAcDbLine\n"},
      {"BYLAYER on another layer: the look is kept as outside a block", 0x4A,
       [](Fields& f, const Loaded& l) { f.layer = layerNr(l, "0"); },
       "  8\n0\n  6\nDASHED\n 62\n1\n370\n50\n100\nAcDbLine\n"},
      {"a line style set is written", 0x41, [](Fields& f, const Loaded&) { f.lstyle = 4; },
       "  8\n0\n 62\n0\n  6\nDASHED\n370\n-2\n100\nAcDbLine\n"},
  };
  for (const Row& row : rows) {
    Loaded l = loadWith(withBlocks(), true);
    Edit e;
    e.records.push_back(changed(l, row.id, [&](Fields& f) { row.edit(f, l); }));
    std::vector<DxfWarning> warn;
    std::string out = write(l, e, &warn);
    std::string r = recordOf(out, row.id);
    EXPECT_EQ(fromLayer(r, std::strlen(row.groups)), row.groups) << row.what;
    EXPECT_TRUE(warn.empty()) << row.what << ": " << joined(warn);
    // In its block, where it was: the BLOCK record of DOOR before it, its ENDBLK after.
    EXPECT_LT(out.find("\n  5\n80\n"), out.find(r)) << row.what;
    EXPECT_GT(out.find("\n  5\n80E\n"), out.find(r)) << row.what;
  }
}

TEST(DxfMapping, ErasedBlockEntityGoesWithItsFollowers) {
  Loaded l = loadWith(withBlocks(), true);
  DxfChanges ch;
  // Erasing POLYLINE 43 takes VERTEX 44 and SEQEND 45 along. The ATTRIB 47 goes alone, so INSERT
  // 46 and its SEQEND 48 have to remain.
  ch.erased = {0x43, 0x47};
  ch.header = l.data.header.data();
  ch.block = l.data.block.data();
  ch.blockCap = uint32_t(l.data.block.size());
  std::string out;
  writeDxf(*l.state, ch, [](void* o, std::string_view s) { static_cast<std::string*>(o)->append(s); }, &out, nullptr);
  for (const char* h : {"43", "44", "45", "47"}) EXPECT_EQ(recordOf(out, h), "") << h;
  for (const char* h : {"42", "46", "48", "49", "80E"}) EXPECT_NE(recordOf(out, h), "") << h;
}

// ---- the samples, through the drawing model ---------------------------------------

const char* const kSampleFiles[] = {
      "acadsharp-sample_AC1009_binary.dxf", "cadquery-spline.dxf", "dxfparser-extendeddata.dxf",
      "dxfparser-polylines.dxf", "ezdxf-ASCII_R12.dxf", "ezdxf-Leica_Disto_S910.dxf", "ezdxf-POLI-ALL210_12.DXF",
      "ezdxf-bin_dxf_r12.dxf", "ezdxf-bin_dxf_r2000.dxf", "ezdxf-cc_dxflib.dxf", "ezdxf-colors.dxf",
      "ezdxf-dxf_unicode.dxf", "ezdxf-empty_handles.dxf", "ezdxf-hatches_1.dxf",
      "ezdxf-multi_insert_with_attribs.dxf", "ezdxf-no_layouts.dxf", "ezdxf-small_r13.dxf", "ezdxf-text.dxf",
      "ezdxf-text_alignments.dxf", "ezdxf-transform_hatch_pattern.dxf", "ezdxf-valid_lineweights.dxf",
      "netdxf-sample.dxf", "skymaker-issue42.dxf", "skymaker-issue53.dxf", "trimesh-LM2.dxf",
      "trimesh-ae.r2013b.dxf",
};

// Binary mode keeps the line ends and the binary samples as they are, which a comparison byte for
// byte needs. A file that cannot be opened gives an empty string, so the caller checks for that.
std::string sampleBytes(const std::string& name) {
  std::ifstream f(std::string(DORNA_DXF_DATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(DxfSamples, EveryFileLoadsAndWritesBackByteForByte) {
  const std::string dir = DORNA_DXF_DATA;
  const std::string out = testing::TempDir() + "dxf_sample_out.dxf";
  for (const char* name : kSampleFiles) {
    const std::string path = dir + "/" + name;
    const std::string bytes = sampleBytes(name);
    ASSERT_FALSE(bytes.empty()) << name;
    Drawing d;
    // `file` carries what the load learned about the DXF file over to the save; without it the
    // drawing alone would not be enough to restore the file's text.
    DrawingFile file;
    std::string err;
    ASSERT_TRUE(loadDrawingFile(path, d, &file, &err)) << name << ": " << err;
    EXPECT_EQ(file.format, FileFormat::Dxf) << name;
    std::vector<DxfWarning> warn;
    ASSERT_TRUE(saveDrawingFile(out, d, &file, &warn, &err)) << name << ": " << err;
    std::ifstream g(out, std::ios::binary);
    std::stringstream so;
    so << g.rdbuf();
    // The comparison is made outside the macro, so a failure prints the two sizes and not two
    // whole files.
    EXPECT_TRUE(so.str() == bytes) << name << ": written back with " << so.str().size() << " bytes, read "
                                   << bytes.size();
    EXPECT_TRUE(warn.empty()) << name << ": " << joined(warn);
  }
  std::remove(out.c_str());
}

// The display list mapped in parts side by side gives what one part gives:
// the records, the layer block, and the names the writer goes by, in the
// same order, also when the names the tables lack are first met in later
// parts, in another case, or as a pattern an MPOLYGON has before a HATCH.
TEST(DxfSamples, MappedInPartsAsInOne) {
  // The names are spread so that parts meet them in different orders: NEW1 comes at the first
  // entity and new1 at the third, DOTX and dotx take turns, and the MPOLYGON at 3 uses P9 before
  // the HATCH at 7 does. A merge that kept each part's own first spelling or source would differ
  // from the result of one part.
  G extra;
  const char* layers[] = {"NEW1", "0", "new1", "NEW2", "WALLS", "NEW1"};
  for (int i = 0; i < 30; ++i) {
    char h[8];
    std::snprintf(h, sizeof h, "%X", 0x40 + i);
    G common{{8, layers[i % 6]}};
    if (i % 4 == 1) common.push_back({6, i % 8 == 1 ? "DOTX" : "dotx"});
    G e = i % 10 == 3   ? entity("MPOLYGON", h, common, "AcDbMPolygon", {{2, "P9"}})
          : i % 10 == 7 ? hatch(h, i < 20 ? "P9" : "p9", false)
                        : entity("LINE", h, common, "AcDbLine", LINE_GEOM);
    extra.insert(extra.end(), e.begin(), e.end());
  }
  std::vector<std::pair<std::string, std::string>> files{{"fixture", r2000(true, extra)}};
  for (const char* name : kSampleFiles) files.push_back({name, sampleBytes(name)});

  // The number of threads is a setting of the whole process, so it is noted here and put back at
  // the end. Three threads let parts be mapped side by side even on a machine with fewer cores.
  const unsigned threads = workerThreads();
  setWorkerThreads(3);
  for (const auto& [name, bytes] : files) {
    // With about a billion entities to a part each file stays in one; with 1 the mapping is split
    // as finely as it can be.
    setDxfMapPartEntities(size_t(1) << 30);
    Loaded one = load(bytes);
    setDxfMapPartEntities(1);
    Loaded parts = load(bytes);
    ASSERT_TRUE(one.state && parts.state) << name;
    ASSERT_EQ(parts.data.entities.size(), one.data.entities.size()) << name;
    for (size_t k = 0; k < one.data.entities.size(); ++k) {
      const EntityRow &a = parts.data.entities[k], &b = one.data.entities[k];
      EXPECT_EQ(a.id, b.id) << name << ": entity " << k;
      EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end()))
          << name << ": the record of entity " << k << " (#" << b.id << ")";
    }
    EXPECT_EQ(parts.data.header, one.data.header) << name;
    EXPECT_EQ(parts.data.block, one.data.block) << name;
    const DxfState &p = *parts.state, &o = *one.state;
    std::string got, want;
    // The names and numbers are turned into text in their stored order, so one comparison covers
    // names, order and spelling, and a failure shows which entry differs. The source group is
    // included because two patterns of the same name could still point at different hatches.
    for (const DxfState* st : {&p, &o}) {
      std::string& t = st == &p ? got : want;
      for (const auto& l : st->layers) t += "layer " + std::string(l.name) + " " + std::to_string(l.nr) + "\n";
      for (std::string_view l : st->ltypes) t += "ltype " + std::string(l) + "\n";
      for (const auto& q : st->patterns)
        t += "pattern " + std::string(q.name) + " from group " + std::to_string(q.source.groups.first) +
             (q.hatch ? " (HATCH)\n" : "\n");
      t += "next layer number " + std::to_string(st->nextNr) + "\n";
    }
    EXPECT_EQ(got, want) << name;
    EXPECT_TRUE(p.ids == o.ids) << name;
  }
  setDxfMapPartEntities(4096);
  setWorkerThreads(threads);
}

// The index of the entities' groups given back page by page as the records
// are made leaves the records and every group of the document (read again
// from the file once the entities' groups are dropped) as when the index
// stays whole until the records are all made.
TEST(DxfSamples, GroupsGivenBackWhileMappedLeaveTheSameDrawing) {
  // A LINE here has 12 groups, so 900 entities come to more than 10,000, and giving back 600 at a
  // time, about 50 LINEs, happens many times over in one load. A HATCH every 50 entities breaks
  // the even spacing, so the limits do not fall on the same place in each record.
  G extra;
  for (int i = 0; i < 900; ++i) {
    char h[8];
    std::snprintf(h, sizeof h, "%X", 0x40 + i);
    G e = i % 50 == 7 ? hatch(h, "P9", false)
                      : entity("LINE", h, {{8, i % 3 ? "0" : "WALLS"}}, "AcDbLine", LINE_GEOM);
    extra.insert(extra.end(), e.begin(), e.end());
  }
  std::vector<std::pair<std::string, std::string>> files{{"fixture", r2000(true, extra)}};
  for (const char* name : kSampleFiles) files.push_back({name, sampleBytes(name)});

  const unsigned threads = workerThreads();
  setWorkerThreads(3);
  setDxfMapPartEntities(1);
  struct Way {
    const char* name;
    uint32_t together;  // groups given back together, 0 none
  };
  const Way ways[] = {{"page by page", 1}, {"600 groups at a time", 600}};
  for (const auto& [name, bytes] : files) {
    // Zero keeps the index whole, which gives the drawing the other two ways are held against.
    // `kept` has to live through the inner loop because `k` refers to its document.
    setDxfGroupsGivenBack(0);
    Loaded kept = load(bytes);
    ASSERT_TRUE(kept.state) << name;
    const dxf::Doc& k = dxfDoc(*kept.state);
    for (const Way& way : ways) {
      setDxfGroupsGivenBack(way.together);
      Loaded back = load(bytes);
      ASSERT_TRUE(back.state) << name << ", " << way.name;
      ASSERT_EQ(back.data.entities.size(), kept.data.entities.size()) << name << ", " << way.name;
      for (size_t e = 0; e < kept.data.entities.size(); ++e) {
        const EntityRow &a = back.data.entities[e], &b = kept.data.entities[e];
        // The first difference ends the loop: once one record is off, those behind it tend to be
        // as well, and one message says enough.
        if (a.id != b.id || !std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end())) {
          ADD_FAILURE() << name << ", " << way.name << ": the record of entity " << e << " (#" << a.id
                        << ", expected #" << b.id << ") differs";
          break;
        }
      }
      const dxf::Doc& d = dxfDoc(*back.state);
      const char *db = dxfBytes(*back.state).data(), *kb = dxfBytes(*kept.state).data();
      ASSERT_EQ(d.groupCount(), k.groupCount()) << name << ", " << way.name;
      // The two loads hold their bytes in different places, so a value is described by its
      // distance from the start of its own buffer and not by its address. Code, length and
      // position are included, so a group that was read again must match in more than its text.
      auto describe = [](const dxf::Doc& x, uint32_t g, const char* base) {
        return "code " + std::to_string(x.code(g)) + ", value at byte " + std::to_string(x.value(g).data() - base) +
               " of " + std::to_string(x.value(g).size()) + " bytes, at " + std::to_string(x.position(g));
      };
      for (uint32_t g = 0; g < k.groupCount(); ++g)
        if (describe(d, g, db) != describe(k, g, kb)) {
          ADD_FAILURE() << name << ", " << way.name << ": group " << g << ": " << describe(d, g, db) << ", expected "
                        << describe(k, g, kb);
          break;
        }
    }
  }
  // These settings also belong to the whole process, so they are set back for the tests that
  // follow.
  setDxfGroupsGivenBack(65536);
  setDxfMapPartEntities(4096);
  setWorkerThreads(threads);
}

}  // namespace
