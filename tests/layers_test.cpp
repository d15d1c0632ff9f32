// The layer table, ADDLAYER and FIXLAYER, through the reference host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drawing/layers.h"
#include "platform/platform.h"
#include "xphost/runtime/host.h"

// AddLayer is compiled into this program as well, so that a test can call
// it with names no command hands it.  Its string services, here:
uint32_t PlatStrLen(const char* s) { return (uint32_t)std::strlen(s); }
void PlatStrCopy(char* dst, const char* src) { std::strcpy(dst, src); }
int32_t PlatStrCmp(const char* a, const char* b) { return std::strcmp(a, b); }

namespace {

struct Layer {
  int nr;
  std::string name;
  int flags = 0;
};

// An entity on a layer; ids are given in order from 1.
using Layers = std::vector<Layer>;
using EntLayers = std::vector<int>;

std::string Quote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

std::string Drawing(const Layers& layers, const EntLayers& ents, int nextNr = 400, int curLayer = 1) {
  std::ostringstream j;
  j << "{\"header\": {\"cur_color\": 1, \"cur_layer\": " << curLayer << ", \"inch_per_unit\": 1},\n"
    << " \"layers\": {\"next_nr\": " << nextNr << ", \"entries\": [";
  for (size_t i = 0; i < layers.size(); i++)
    j << (i ? ", " : "") << "{\"nr\": " << layers[i].nr << ", \"name\": " << Quote(layers[i].name)
      << ", \"flags\": " << layers[i].flags << "}";
  j << "]},\n \"entities\": [";
  for (size_t i = 0; i < ents.size(); i++)
    j << (i ? ",\n" : "") << "{\"id\": " << i + 1 << ", \"type\": \"line\", \"color\": 1, \"layer\": " << ents[i]
      << ", \"lstyle\": 0, \"fstyle\": 0, \"lwidth\": 0, \"points\": [[0, 0], [1, 1]]}";
  j << "]}";
  return j.str();
}

// One entry as it stands in the block.
struct Entry {
  uint32_t offset;
  uint32_t size;
  int nr;
  uint32_t flags;
  int aux;
  std::string name;
};

struct Table {
  uint32_t blkSize;
  int nextNr;
  std::vector<Entry> entries;
  uint32_t endOffset;
};

Table ReadTable(const uint8_t* blk) {
  Table t{get4(blk + LBLK_SIZE), get2s(blk + LBLK_NEXTNR), {}, 0};
  uint32_t pos = LBLK_ENTRIES;
  while (uint32_t size = get4(blk + pos)) {
    t.entries.push_back({pos, size, get2s(blk + pos + LENT_NR), get2u(blk + pos + LENT_FLAGS),
                         get2s(blk + pos + LENT_AUX), (const char*)blk + pos + LENT_NAME});
    pos += size;
    if (pos > t.blkSize) break;
  }
  t.endOffset = pos;
  return t;
}

std::vector<uint8_t> BlockBytes(xphost::Host& host) {
  const uint8_t* b = host.layerBlock();
  return std::vector<uint8_t>(b, b + get4(b + LBLK_SIZE));
}

std::vector<uint8_t> HeaderBytes(xphost::Host& host) {
  return std::vector<uint8_t>(host.header(), host.header() + HDR_MIN_SIZE);
}

int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return (int)std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::vector<std::string> Scans(const std::vector<std::string>& trace) {
  std::vector<std::string> s;
  for (auto& l : trace)
    if (l.rfind("DLScan ", 0) == 0) s.push_back(l);
  return s;
}

std::string Scan(int oldNr, int newNr) {
  return "DLScan 0 visitor 0x2000 " + std::to_string(oldNr) + " " + std::to_string(newNr);
}

class LayersTest : public ::testing::Test {
 protected:
  void Start(const std::string& json, xphost::Options opt = {}) {
    host_.reset();
    host_ = std::make_unique<xphost::Host>(opt);
    std::string err;
    ASSERT_TRUE(host_->load(DORNA_TEST_PLUGIN, &err)) << err;
    ASSERT_TRUE(host_->loadDrawing(json, &err)) << err;
    host_->clearTrace();
  }
  void Run(const std::string& script) {
    std::string err;
    ASSERT_TRUE(host_->runScript(script, &err)) << err;
  }
  int EntityLayer(int id) {
    uint8_t* e = host_->entity(id);
    return e ? get2s(e + ENT_LAYER) : -99999;
  }
  int CurLayer() { return get2s(host_->header() + HDR_CURLAYER); }
  const std::vector<std::string>& Trace() { return host_->trace(); }

  std::unique_ptr<xphost::Host> host_;
};

// ---------------------------------------------------------------------------
// ADDLAYER

TEST_F(LayersTest, AddLayerAppendsAnEntryNumberedFromNextNr) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "continuation after ReqData" : "continuation inside ReqData");
    xphost::Options opt;
    opt.continueLater = later;
    ASSERT_NO_FATAL_FAILURE(Start(Drawing({{0, "MERGE"}, {1, "STANDARD"}, {256, "WALLS"}}, {256}, 261, 256), opt));
    Table before = ReadTable(host_->layerBlock());
    ASSERT_NO_FATAL_FAILURE(Run("ADDLAYER\nDOORS\n"));

    Table after = ReadTable(host_->layerBlock());
    ASSERT_EQ(after.entries.size(), 4u);
    const Entry& e = after.entries[3];
    EXPECT_EQ(e.name, "DOORS");
    EXPECT_EQ(e.nr, 261);
    EXPECT_EQ(e.size, 16u);
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(e.aux, -1);
    EXPECT_EQ(e.offset, before.endOffset);
    EXPECT_EQ(after.endOffset, before.endOffset + 16);
    EXPECT_EQ(after.blkSize, before.blkSize + 16);
    EXPECT_EQ(after.nextNr, 262);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(after.entries[i].nr, before.entries[i].nr);
    EXPECT_EQ(CurLayer(), 256);

    const std::vector<std::string> want = {
        "GetLayerNr \"DOORS\" -> 0",
        "GetHeaderAdr -> header",
        "GetLayerNr \"DOORS\" -> 0",
        "GetIBlk 3 -> block",
        "SizeIBlk 3 " + std::to_string(before.blkSize + 16) + " -> 1",
        "GetIBlk 3 -> block",
        "IBlkSVC 3 3 block",
        "GetHeaderAdr -> header",
        "UpdScreenTools",
        "GetHeaderAdr -> header",
        "UpdScreenTools",
        "CmdEnd",
    };
    std::vector<std::string> got;
    for (auto& l : Trace())
      if (l.rfind("ReqData", 0) != 0) got.push_back(l);
    EXPECT_EQ(got, want);
  }
}

TEST_F(LayersTest, AddLayerRefusalsChangeNothing) {
  struct Row {
    const char* name;
    Layers layers;
    const char* answer;
  };
  const std::vector<Row> rows = {
      {"existing name", {{0, "MERGE"}, {256, "WALLS"}}, "WALLS"},
      {"MERGE with no such entry", {{1, "STANDARD"}, {256, "WALLS"}}, "MERGE"},
      {"cancelled", {{0, "MERGE"}, {256, "WALLS"}}, "ESC"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("row ") + row.name);
    ASSERT_NO_FATAL_FAILURE(Start(Drawing(row.layers, {256}, 300, 256)));
    auto block = BlockBytes(*host_);
    auto header = HeaderBytes(*host_);
    ASSERT_NO_FATAL_FAILURE(Run(std::string("ADDLAYER\n") + row.answer + "\n"));
    EXPECT_EQ(BlockBytes(*host_), block);
    EXPECT_EQ(HeaderBytes(*host_), header);
    EXPECT_EQ(CountPrefix(Trace(), "IBlkSVC"), 0);
    EXPECT_EQ(CountPrefix(Trace(), "SizeIBlk"), 0);
    EXPECT_EQ(CountPrefix(Trace(), "ErrorBox"), 0);
    EXPECT_EQ(CountPrefix(Trace(), "CmdEnd"), 1);
  }
}

TEST_F(LayersTest, AddLayerNameSizesAndOddOffsets) {
  // "merge" is not refused by the "MERGE" test; "" is a name like any other.
  struct Row {
    const char* name;
    const char* answer;
    std::string stored;
  };
  const std::vector<Row> rows = {
      {"lower-case merge", "merge", "merge"},
      {"empty name", "\"\"", ""},
      {"even length", "ROOF", "ROOF"},
      {"255 characters", nullptr, std::string(255, 'n')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("row ") + row.name);
    ASSERT_NO_FATAL_FAILURE(Start(Drawing({{0, "MERGE"}, {256, "WALLS"}}, {}, 300, 0)));
    Table before = ReadTable(host_->layerBlock());
    std::string answer = row.answer ? row.answer : row.stored;
    ASSERT_NO_FATAL_FAILURE(Run("ADDLAYER\n" + answer + "\nADDLAYER\nX\n"));
    Table after = ReadTable(host_->layerBlock());
    ASSERT_EQ(after.entries.size(), 4u);
    const Entry& e = after.entries[2];
    const Entry& x = after.entries[3];
    uint32_t size = (uint32_t)row.stored.size() + 11;
    EXPECT_EQ(e.name, row.stored);
    EXPECT_EQ(e.size, size);
    EXPECT_EQ(e.nr, 300);
    EXPECT_EQ(e.offset, before.endOffset);
    // The next entry and the end marker follow with no gap, odd or not.
    EXPECT_EQ(x.offset, before.endOffset + size);
    EXPECT_EQ(x.name, "X");
    EXPECT_EQ(x.nr, 301);
    EXPECT_EQ(after.endOffset, x.offset + 12);
    EXPECT_EQ(get4(host_->layerBlock() + after.endOffset), 0u);
    EXPECT_EQ(after.blkSize, before.blkSize + size + 12);
    EXPECT_EQ(after.nextNr, 302);
    EXPECT_EQ(CurLayer(), 0);
  }
  // An even name gives an odd entry: the entry behind it stands at an odd offset.
  ASSERT_NO_FATAL_FAILURE(Start(Drawing({{256, "WALLS"}}, {}, 300)));
  ASSERT_NO_FATAL_FAILURE(Run("ADDLAYER\nROOF\nADDLAYER\nX\n"));
  Table t = ReadTable(host_->layerBlock());
  ASSERT_EQ(t.entries.size(), 3u);
  EXPECT_EQ(t.entries[1].size % 2, 1u);
  EXPECT_EQ(t.entries[2].offset % 2, 1u);
}

TEST_F(LayersTest, AddLayerWritesOnlyToTheMovedBlock) {
  xphost::Options opt;
  opt.moveBlockOnResize = true;
  ASSERT_NO_FATAL_FAILURE(Start(Drawing({{0, "MERGE"}, {256, "WALLS"}}, {}, 300, 256), opt));
  const uint8_t* old = host_->layerBlock();
  Table before = ReadTable(old);
  ASSERT_NO_FATAL_FAILURE(Run("ADDLAYER\nDOORS\n"));
  const uint8_t* now = host_->layerBlock();
  EXPECT_NE(now, old);
  Table after = ReadTable(now);
  ASSERT_EQ(after.entries.size(), 3u);
  EXPECT_EQ(after.entries[2].name, "DOORS");
  EXPECT_EQ(after.entries[2].nr, 300);
  EXPECT_EQ(after.blkSize, before.blkSize + 16);
  EXPECT_EQ(after.nextNr, 301);
  EXPECT_EQ(get4(now + after.endOffset), 0u);
  // The host checks that IBlkSVC is given the block's present address.
  EXPECT_EQ(CountPrefix(Trace(), "IBlkSVC 3 3 block"), 1);
  EXPECT_EQ(CurLayer(), 256);
}

// AddLayer itself, with names that ADDLAYER never hands it.
TEST_F(LayersTest, AddLayerDirect) {
  struct Row {
    const char* name;
    std::string layerName;
    int result;
    bool appends;
  };
  const std::vector<Row> rows = {
      {"numbered 300", "HIGH", 300, false},
      {"numbered 255", "EDGE", 255, false},
      {"numbered 254", "LOW", 310, true},
      {"numbered -5", "NEG", 310, true},
      {"unknown", "NEW", 310, true},
      {"255 characters", std::string(255, 'a'), 310, true},
      {"256 characters, refused", std::string(256, 'b'), 7, false},
      {"1000 characters, refused", std::string(1000, 'c'), 7, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("row ") + row.name);
    ASSERT_NO_FATAL_FAILURE(
        Start(Drawing({{300, "HIGH"}, {255, "EDGE"}, {254, "LOW"}, {-5, "NEG"}}, {}, 310, 7)));
    auto block = BlockBytes(*host_);
    auto header = HeaderBytes(*host_);
    Table before = ReadTable(host_->layerBlock());
    int32_t got = AddLayer(row.layerName.c_str());
    EXPECT_EQ(got, row.result);
    Table after = ReadTable(host_->layerBlock());
    if (row.appends) {
      ASSERT_EQ(after.entries.size(), before.entries.size() + 1);
      EXPECT_EQ(after.entries.back().name, row.layerName);
      EXPECT_EQ(after.entries.back().nr, 310);
      EXPECT_EQ(after.nextNr, 311);
      EXPECT_EQ(after.blkSize, before.blkSize + row.layerName.size() + 11);
      EXPECT_EQ(CountPrefix(Trace(), "IBlkSVC 3 3"), 1);
    } else {
      EXPECT_EQ(BlockBytes(*host_), block);
      EXPECT_EQ(CountPrefix(Trace(), "IBlkSVC"), 0);
      EXPECT_EQ(CountPrefix(Trace(), "SizeIBlk"), 0);
    }
    EXPECT_EQ(CurLayer(), row.result);
    if (row.result == 7) {
      // Refused: the header is not written either.
      EXPECT_EQ(HeaderBytes(*host_), header);
      EXPECT_EQ(CountPrefix(Trace(), "UpdScreenTools"), 0);
    } else {
      EXPECT_EQ(CountPrefix(Trace(), "UpdScreenTools"), 1);
    }
  }
}

// A layer table whose block is `room` bytes short of the largest block the
// host gives: entries of 255-character names and one to make up the rest.
Layers NearlyFullTable(uint32_t room) {
  const uint32_t full = LAYER_ENTRY_FIXED + 255;
  uint32_t left = xphost::HOST_BLOCK_MAX - room - LBLK_ENTRIES - LENT_END_MARKER;
  Layers layers;
  while (left >= 2 * full) {
    layers.push_back({256 + (int)layers.size(), std::string(255, 'a')});
    left -= full;
  }
  // The last one or two entries take what is left (each at most 266 bytes).
  uint32_t last = left > full ? left / 2 : left;
  layers.push_back({256 + (int)layers.size(), std::string(last - LAYER_ENTRY_FIXED, 'b')});
  left -= last;
  if (left) layers.push_back({256 + (int)layers.size(), std::string(left - LAYER_ENTRY_FIXED, 'c')});
  return layers;
}

// The host gives the block at most HOST_BLOCK_MAX bytes: an entry that does
// not fit is not appended, and nothing is written past the block.
TEST_F(LayersTest, AddLayerWhenTheHostCannotGrowTheBlock) {
  const uint32_t room = 100;
  const Layers layers = NearlyFullTable(room);
  struct Row {
    const char* name;
    std::string layerName;
    bool appends;
  };
  const std::vector<Row> rows = {
      {"255 characters, 266 bytes: no room", std::string(255, 'z'), false},
      {"89 characters, 100 bytes: room to the last byte", std::string(89, 'y'), true},
      {"90 characters, 101 bytes: one byte too many", std::string(90, 'x'), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("row ") + row.name);
    ASSERT_NO_FATAL_FAILURE(Start(Drawing(layers, {256}, 30000, 256)));
    ASSERT_EQ(get4(host_->layerBlock() + LBLK_SIZE), xphost::HOST_BLOCK_MAX - room);
    auto block = BlockBytes(*host_);
    auto header = HeaderBytes(*host_);
    int32_t got = AddLayer(row.layerName.c_str());
    if (row.appends) {
      EXPECT_EQ(got, 30000);
      Table t = ReadTable(host_->layerBlock());
      EXPECT_EQ(t.blkSize, xphost::HOST_BLOCK_MAX);
      EXPECT_EQ(t.entries.size(), layers.size() + 1);
      EXPECT_EQ(t.entries.back().name, row.layerName);
      EXPECT_EQ(CountPrefix(Trace(), "IBlkSVC 3 3 block"), 1);
    } else {
      EXPECT_EQ(got, 256);
      EXPECT_EQ(BlockBytes(*host_), block);
      EXPECT_EQ(HeaderBytes(*host_), header);
      EXPECT_EQ(CountPrefix(Trace(), "IBlkSVC"), 0);
      EXPECT_EQ(CountPrefix(Trace(), "UpdScreenTools"), 0);
    }
  }
}

// The same through ADDLAYER: the host refuses the resize and says so, the
// command ends cleanly, and nothing of the block or the header changes.
TEST_F(LayersTest, AddLayerSessionWhenTheHostCannotGrowTheBlock) {
  const Layers layers = NearlyFullTable(100);
  for (const std::string& name : {std::string(255, 'z'), std::string(90, 'x')}) {
    SCOPED_TRACE("name of " + std::to_string(name.size()) + " characters");
    ASSERT_NO_FATAL_FAILURE(Start(Drawing(layers, {256}, 30000, 256)));
    auto block = BlockBytes(*host_);
    auto header = HeaderBytes(*host_);
    ASSERT_NO_FATAL_FAILURE(Run("ADDLAYER\n" + name + "\nLAYERS\n"));
    EXPECT_EQ(BlockBytes(*host_), block);
    EXPECT_EQ(HeaderBytes(*host_), header);
    EXPECT_TRUE(host_->errors().empty());
    uint32_t want = xphost::HOST_BLOCK_MAX - 100 + (uint32_t)name.size() + 11;
    EXPECT_EQ(CountPrefix(Trace(), "SizeIBlk 3 " + std::to_string(want) + " -> 0"), 1);
    EXPECT_EQ(CountPrefix(Trace(), "IBlkSVC"), 0);
    EXPECT_EQ(CountPrefix(Trace(), "CmdEnd"), 1);
    EXPECT_EQ(CountPrefix(host_->transcript(), "the layer block cannot grow to " + std::to_string(want) + " bytes"), 1);
    EXPECT_EQ(CountPrefix(host_->transcript(), "layer added"), 0);
  }
}

// The loader refuses a table that could not take one more layer, the
// shortest: an entry of the empty name, 11 bytes.
TEST_F(LayersTest, LoaderRefusesATableThatCouldNeverGrow) {
  struct Row {
    uint32_t room;
    bool loads;
  };
  for (const Row& row : std::vector<Row>{{11, true}, {10, false}, {0, false}}) {
    SCOPED_TRACE("room " + std::to_string(row.room));
    xphost::Host host;
    std::string err;
    bool ok = host.loadDrawing(Drawing(NearlyFullTable(row.room), {}), &err);
    EXPECT_EQ(ok, row.loads) << err;
    if (!row.loads) {
      EXPECT_EQ(err, "line 2: layers: the table takes " + std::to_string(xphost::HOST_BLOCK_MAX - row.room) +
                         " bytes, more than 1048565: this host's layer block (at most 1048576 bytes) could never "
                         "take another layer");
    }
  }
}

// ---------------------------------------------------------------------------
// FIXLAYER

struct FixCase {
  const char* name;
  Layers layers;
  EntLayers ents;
  std::vector<int> wantNrs;
  std::vector<uint32_t> wantFlags;
  EntLayers wantEnts;
  int wantScans;  // -1: not checked here
};

class FixLayerTest : public LayersTest {
 protected:
  void Check(const FixCase& c) {
    SCOPED_TRACE(std::string("case ") + c.name);
    ASSERT_NO_FATAL_FAILURE(Start(Drawing(c.layers, c.ents, 999, 5)));
    auto header = HeaderBytes(*host_);
    ASSERT_NO_FATAL_FAILURE(Run("FIXLAYER\n"));
    Table t = ReadTable(host_->layerBlock());
    ASSERT_EQ(t.entries.size(), c.wantNrs.size());
    int ordinary = 0;
    for (size_t i = 0; i < t.entries.size(); i++) {
      EXPECT_EQ(t.entries[i].nr, c.wantNrs[i]) << "entry " << i << " " << t.entries[i].name;
      EXPECT_EQ(t.entries[i].flags, c.wantFlags[i]) << "entry " << i << " " << t.entries[i].name;
      EXPECT_EQ(t.entries[i].name, c.layers[i].name);
      if (c.layers[i].name != "MERGE" && c.layers[i].name != "STANDARD") ordinary++;
    }
    EXPECT_EQ(t.nextNr, 256 + ordinary);
    for (size_t i = 0; i < c.ents.size(); i++)
      EXPECT_EQ(EntityLayer((int)i + 1), c.wantEnts[i]) << "entity " << i + 1 << " was on " << c.ents[i];
    EXPECT_EQ(HeaderBytes(*host_), header);
    if (c.wantScans >= 0) {
      EXPECT_EQ((int)Scans(Trace()).size(), c.wantScans);
    }
    // The block is handed back once, after the last scan, then the end.
    const auto& tr = Trace();
    ASSERT_GE(tr.size(), 2u);
    EXPECT_EQ(tr.front(), "GetIBlk 3 -> block");
    EXPECT_EQ(tr[tr.size() - 2], "IBlkSVC 3 3 block");
    EXPECT_EQ(tr.back(), "CmdEnd");
    EXPECT_EQ(CountPrefix(tr, "IBlkSVC"), 1);
    for (const char* never : {"EUndraw", "EDraw", "MarkUndo", "UpdScreenTools", "SizeIBlk"})
      EXPECT_EQ(CountPrefix(tr, never), 0) << never;
  }
};

TEST_F(FixLayerTest, Outcomes) {
  const uint32_t F = LFLAG_MOVED;
  const std::vector<FixCase> cases = {
      {"already in order: no scan, flags cleared",
       {{0, "MERGE", F}, {1, "STANDARD"}, {256, "A", 0x11}, {257, "B", F}},
       {0, 1, 256, 257, 257},
       {0, 1, 256, 257},
       {0, 0, 0, 0},
       {0, 1, 256, 257, 257},
       0},
      {"empty table", {}, {5, 256}, {}, {}, {5, 256}, 0},
      {"MERGE and STANDARD anywhere and twice",
       {{300, "A"}, {5, "MERGE"}, {256, "B"}, {7, "STANDARD"}, {0, "MERGE"}, {2, "C"}, {1, "STANDARD"}},
       {300, 5, 256, 7, 0, 2, 1, 300},
       {256, 0, 257, 1, 0, 258, 1},
       {F, F, F, F, 0, F, 0},
       {256, 0, 257, 1, 0, 258, 1, 256},
       5},
      {"A (257) before B (256), entities on both",
       {{257, "A"}, {256, "B"}},
       {257, 256, 257},
       {256, 257},
       {F, F},
       {256, 257, 256},
       -1},
      {"chain against table order",
       {{300, "Z"}, {256, "A"}, {257, "B"}, {258, "C"}},
       {300, 256, 257, 258},
       {256, 257, 258, 259},
       {F, F, F, F},
       {256, 257, 258, 259},
       4},
      {"chain along table order",
       {{257, "A"}, {258, "B"}, {259, "C"}},
       {257, 258, 259, 259},
       {256, 257, 258},
       {F, F, F},
       {256, 257, 258, 258},
       3},
      {"cycle of four",
       {{257, "A"}, {258, "B"}, {259, "C"}, {256, "D"}},
       {256, 257, 258, 259},
       {256, 257, 258, 259},
       {F, F, F, F},
       {259, 256, 257, 258},
       -1},
      {"two cycles and a chain",
       {{257, "A"}, {256, "B"}, {259, "C"}, {258, "D"}, {400, "E"}},
       {256, 257, 258, 259, 400},
       {256, 257, 258, 259, 260},
       {F, F, F, F, F},
       {257, 256, 259, 258, 260},
       -1},
      {"renumbered empty layer keeps flag 0",
       {{300, "A"}, {256, "B"}},
       {256},
       {256, 257},
       {0, F},
       {257},
       2},
      {"cycle whose parked layer is empty",
       {{257, "A"}, {256, "B"}},
       {256, 256},
       {256, 257},
       {0, F},
       {257, 257},
       -1},
      {"strays on numbers no entry has",
       {{257, "A"}, {256, "B"}, {2, "C"}},
       {257, 256, 2, 5, 258, 300, -1, 255},
       {256, 257, 258},
       {F, F, F},
       {256, 257, 258, 5, 258, 300, -1, 255},
       -1},
      {"two entries with one number: the first owns its entities",
       {{300, "A"}, {300, "B"}},
       {300, 300},
       {256, 257},
       {F, 0},
       {256, 256},
       1},
      {"the first of two entries keeps the number: no scan",
       {{256, "A"}, {256, "B"}},
       {256},
       {256, 257},
       {0, 0},
       {256},
       0},
      {"STANDARD first with 1, an ordinary layer also on 1",
       {{1, "STANDARD"}, {1, "A"}, {257, "B"}},
       {1, 257},
       {1, 256, 257},
       {0, 0, 0},
       {1, 257},
       0},
      {"names compared with regard to case",
       {{0, "merge"}, {1, "Standard"}, {256, "MERGE"}},
       {0, 1, 256},
       {256, 257, 0},
       {F, F, F},
       {256, 257, 0},
       -1},
      {"negative and 2..255 numbers",
       {{-1, "A"}, {2, "B"}, {255, "C"}, {-32768, "STANDARD"}},
       {-1, 2, 255, -32768},
       {256, 257, 258, 1},
       {F, F, F, F},
       {256, 257, 258, 1},
       4},
  };
  for (const FixCase& c : cases) Check(c);
}

// Scans made: one per renumbered layer, one more per cycle, and one to make
// sure of a spare number when no renumbered layer has emptied one yet.
TEST_F(FixLayerTest, ScansOfCycles) {
  // A lone swap: -1 is checked, then A is parked on it while B moves.
  Check({"swap", {{257, "A"}, {256, "B"}}, {257, 256}, {256, 257}, {LFLAG_MOVED, LFLAG_MOVED}, {256, 257}, 4});
  EXPECT_EQ(Scans(Trace()), (std::vector<std::string>{Scan(-1, -1), Scan(257, -1), Scan(256, 257), Scan(-1, 256)}));

  // Strays on -1 and -2: both are found in use, -3 is taken and they stay.
  Check({"swap beside strays on the spare numbers",
         {{257, "A"}, {256, "B"}},
         {257, 256, -1, -2},
         {256, 257},
         {LFLAG_MOVED, LFLAG_MOVED},
         {256, 257, -1, -2},
         6});
  EXPECT_EQ(Scans(Trace()), (std::vector<std::string>{Scan(-1, -1), Scan(-2, -2), Scan(-3, -3), Scan(257, -3),
                                                      Scan(256, 257), Scan(-3, 256)}));

  // A chain empties 300, which no entry ends on: the cycle parks there, no check.
  Check({"swap beside a chain",
         {{257, "A"}, {256, "B"}, {300, "C"}},
         {257, 256, 300, 300},
         {256, 257, 258},
         {LFLAG_MOVED, LFLAG_MOVED, LFLAG_MOVED},
         {256, 257, 258, 258},
         4});
  EXPECT_EQ(Scans(Trace()), (std::vector<std::string>{Scan(300, 258), Scan(257, 300), Scan(256, 257), Scan(300, 256)}));

  // The parked layer is empty: nothing to bring back from the spare.
  Check({"swap with an empty layer", {{257, "A"}, {256, "B"}}, {256}, {256, 257}, {0, LFLAG_MOVED}, {257}, 3});

  // Four cycles of two: 4 * 2 moves, 4 parkings, 1 check.
  Check({"four swaps",
         {{257, "A"}, {256, "B"}, {259, "C"}, {258, "D"}, {261, "E"}, {260, "F"}, {263, "G"}, {262, "H"}},
         {256, 257, 258, 259, 260, 261, 262, 263},
         {256, 257, 258, 259, 260, 261, 262, 263},
         std::vector<uint32_t>(8, LFLAG_MOVED),
         {257, 256, 259, 258, 261, 260, 263, 262},
         8 + 4 + 1});
}

// More ordinary layers than the 65,280 numbers 256..32767, -32768..-1: the
// entries past the last number keep theirs, a move onto one of those
// numbers does not run (nor does the chain leading into it), and no layer
// is given 0, 1 or 2..255.  Most entries already bear their new number, so
// the command makes a few scans only.
TEST_F(FixLayerTest, NumbersRunOut) {
  const int ordinaryNumbers = 65280;
  auto seq = [](int i) { return (int)(int16_t)(256 + i); };
  auto hex = [](int i) {
    std::ostringstream o;
    o << std::hex << i;
    return o.str();
  };
  Layers layers = {{0, "MERGE"}, {1, "STANDARD"}};
  for (int i = 0; i < ordinaryNumbers; i++) layers.push_back({seq(i), hex(i)});
  auto ord = [&](int i) -> Layer& { return layers[2 + i]; };
  ord(0).nr = 300;  // to 256, which a kept entry holds: keeps 300
  ord(44).nr = 9;   // to 300, which entry 0 keeps: keeps 9
  ord(5).nr = 3;    // to 261, free: moves
  ord(6).nr = 263;  // a swap with entry 7, by way of a spare number
  ord(7).nr = 262;
  // Past the last number: they keep what they bear.
  const size_t firstKept = layers.size();
  layers.push_back({256, "K256"});
  layers.push_back({5, "K5"});
  layers.push_back({10, "K10"});
  layers.push_back({-1, "K-1"});  // a second entry on -1: owns nothing

  const EntLayers ents = {300, 9, 3, 263, 262, 256, 5, 0, 1, -1};
  const EntLayers wantEnts = {300, 9, 261, 262, 263, 256, 5, 0, 1, -1};

  ASSERT_NO_FATAL_FAILURE(Start(Drawing(layers, ents, 999, 5)));
  ASSERT_NO_FATAL_FAILURE(Run("FIXLAYER\n"));
  Table t = ReadTable(host_->layerBlock());
  ASSERT_EQ(t.entries.size(), layers.size());

  std::map<size_t, std::pair<int, uint32_t>> special = {
      {2 + 0, {300, 0}}, {2 + 44, {9, 0}}, {2 + 5, {261, LFLAG_MOVED}}, {2 + 6, {262, LFLAG_MOVED}},
      {2 + 7, {263, LFLAG_MOVED}}};
  for (size_t i = firstKept; i < layers.size(); i++) special[i] = {layers[i].nr, 0};
  int wrong = 0;
  for (size_t i = 0; i < layers.size(); i++) {
    int want = i < 2 ? (int)i : seq((int)i - 2);
    uint32_t wantFlags = 0;
    auto it = special.find(i);
    if (it != special.end()) std::tie(want, wantFlags) = it->second;
    const Entry& e = t.entries[i];
    if (e.nr != want || e.flags != wantFlags || e.name != layers[i].name) {
      ADD_FAILURE() << "entry " << i << " \"" << e.name << "\" was " << layers[i].nr << ": expected " << want
                    << " flags " << wantFlags << ", got " << e.nr << " flags " << e.flags;
      if (++wrong == 10) break;
    }
  }
  for (size_t i = 0; i < ents.size(); i++)
    EXPECT_EQ(EntityLayer((int)i + 1), wantEnts[i]) << "entity " << i + 1 << " was on " << ents[i];
  // No number is left for NextNr: it stays as it was.
  EXPECT_EQ(t.nextNr, 999);
  // The move 3 -> 261, which empties 3 for the swap to park a layer on.
  EXPECT_EQ(Scans(Trace()),
            (std::vector<std::string>{Scan(3, 261), Scan(263, 3), Scan(262, 263), Scan(3, 262)}));
}

// With an entity on every number but 0 and 1 there is no spare: the cycle
// keeps its numbers rather than bring two layers together.  It takes some
// 65,000 scans of 65,000 entities, so it runs only when asked for
// (--gtest_also_run_disabled_tests).
TEST_F(FixLayerTest, DISABLED_CycleWithNoSpareKeepsItsNumbers) {
  EntLayers ents;
  for (int nr = -32768; nr <= 32767; nr++)
    if (nr != 0 && nr != 1) ents.push_back(nr);
  ASSERT_NO_FATAL_FAILURE(Start(Drawing({{257, "A"}, {256, "B"}}, ents)));
  ASSERT_NO_FATAL_FAILURE(Run("FIXLAYER\n"));
  Table t = ReadTable(host_->layerBlock());
  ASSERT_EQ(t.entries.size(), 2u);
  EXPECT_EQ(t.entries[0].nr, 257);
  EXPECT_EQ(t.entries[1].nr, 256);
  EXPECT_EQ(t.entries[0].flags, 0u);
  EXPECT_EQ(t.entries[1].flags, 0u);
  EXPECT_EQ(t.nextNr, 258);
  int moved = 0;
  for (size_t i = 0; i < ents.size(); i++) moved += EntityLayer((int)i + 1) != ents[i];
  EXPECT_EQ(moved, 0);
  // Every number that no entry bears was looked for, none moved.
  EXPECT_EQ((int)Scans(Trace()).size(), 65534 - 2);
}

// ---------------------------------------------------------------------------
// Randomised: many tables and drawings against a model of the outcome.

struct Model {
  std::vector<int> nrs;
  std::vector<uint32_t> flags;
  EntLayers ents;
  int nextNr;
  int renumbered;  // owners whose number changes: one scan each
  int cycles;      // cycles among their moves
};

Model Expect(const Layers& layers, const EntLayers& ents) {
  Model m;
  int next = 256;
  for (auto& l : layers) {
    if (l.name == "MERGE")
      m.nrs.push_back(0);
    else if (l.name == "STANDARD")
      m.nrs.push_back(1);
    else
      m.nrs.push_back(next++);
  }
  m.nextNr = next;
  // A number's entities belong to the first entry that bears it.
  std::map<int, size_t> owner;
  for (size_t i = 0; i < layers.size(); i++) owner.emplace(layers[i].nr, i);
  for (int e : ents) {
    auto it = owner.find(e);
    m.ents.push_back(it == owner.end() ? e : m.nrs[it->second]);
  }
  std::map<int, int> moves;
  m.renumbered = 0;
  for (size_t i = 0; i < layers.size(); i++) {
    bool own = owner[layers[i].nr] == i;
    bool changed = m.nrs[i] != layers[i].nr;
    bool held = std::count(ents.begin(), ents.end(), layers[i].nr) > 0;
    m.flags.push_back(own && changed && held ? (uint32_t)LFLAG_MOVED : 0u);
    if (own && changed) {
      m.renumbered++;
      moves[layers[i].nr] = m.nrs[i];
    }
  }
  m.cycles = 0;
  std::set<int> done;
  for (auto& [start, to] : moves) {
    std::vector<int> path;
    int n = start;
    while (moves.count(n) && !done.count(n) && std::find(path.begin(), path.end(), n) == path.end()) {
      path.push_back(n);
      n = moves[n];
    }
    if (std::find(path.begin(), path.end(), n) != path.end()) m.cycles++;
    done.insert(path.begin(), path.end());
  }
  return m;
}

TEST_F(FixLayerTest, RandomTablesAgainstModel) {
  const uint32_t seed = 20261218;
  std::mt19937 rng(seed);
  const std::vector<int> numbers = {0, 1, 2, 7, 255, 256, 257, 258, 259, 260, 261, 262, 300, -1, -2, -32768, 32767};
  const std::vector<std::string> names = {"MERGE", "STANDARD", "merge", "A", "BB", "CCC", "DDDD"};
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    Layers layers;
    size_t n = rng() % 10;
    for (size_t i = 0; i < n; i++) {
      int nr = rng() % 2 ? 256 + (int)(rng() % (n + 1)) : numbers[rng() % numbers.size()];
      std::string name = names[rng() % names.size()];
      if (name.size() > 1 && rng() % 2) name += std::to_string(i);
      layers.push_back({nr, name, rng() % 2 ? (int)LFLAG_MOVED : 0});
    }
    EntLayers ents;
    size_t k = rng() % 16;
    for (size_t i = 0; i < k; i++)
      ents.push_back(n && rng() % 3 ? layers[rng() % n].nr : numbers[rng() % numbers.size()]);
    Model m = Expect(layers, ents);

    ASSERT_NO_FATAL_FAILURE(Start(Drawing(layers, ents)));
    ASSERT_NO_FATAL_FAILURE(Run("FIXLAYER\n"));
    Table t = ReadTable(host_->layerBlock());
    ASSERT_EQ(t.entries.size(), n);
    for (size_t i = 0; i < n; i++) {
      EXPECT_EQ(t.entries[i].nr, m.nrs[i]) << "entry " << i;
      EXPECT_EQ(t.entries[i].flags, m.flags[i]) << "entry " << i;
    }
    EXPECT_EQ(t.nextNr, m.nextNr);
    for (size_t i = 0; i < k; i++) EXPECT_EQ(EntityLayer((int)i + 1), m.ents[i]) << "entity " << i + 1;
    // Scans: one per renumbered layer, at most one more per cycle, and
    // checks for a spare only with cycles (one, plus one for each of -1
    // and -2 that strays hold).
    int scans = (int)Scans(Trace()).size();
    int strays = 0;
    for (int s : {-1, -2})
      if (std::count(ents.begin(), ents.end(), s) &&
          std::none_of(layers.begin(), layers.end(), [&](const Layer& l) { return l.nr == s; }))
        strays++;
    if (m.cycles == 0)
      EXPECT_EQ(scans, m.renumbered);
    else {
      EXPECT_GE(scans, m.renumbered);
      EXPECT_LE(scans, m.renumbered + m.cycles + 1 + strays);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
