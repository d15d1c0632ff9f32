// The host at scale: the undo history is bounded, undo points keep what
// changed, records that leave the drawing are freed, and what a command
// costs the host follows what it touched, not the drawing's size.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using support::Has;

// n entities: every fourth a text (font 3), every fourth a note, the rest
// lines of colour 1 or 2.  The i-th has the id 1 + (i - 1) * stride.
std::string Drawing(int n, int stride = 1) {
  std::string j = R"({"header": {"cur_color": 0, "cur_layer": 1, "inch_per_unit": 1},
 "layers": {"next_nr": 256, "entries": [{"nr": 0, "name": "MERGE"}, {"nr": 1, "name": "STANDARD"}]},
 "entities": [)";
  for (int i = 1; i <= n; i++) {
    std::string id = std::to_string(1 + (i - 1) * stride);
    if (i > 1) j += ",\n";
    if (i % 4 == 0)
      j += R"({"id": )" + id + R"(, "type": "text", "color": 1, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0,
             "font": 3, "stretch": 1, "at": [0, 0], "height": 1, "text": "t)" + id + "\"}";
    else if (i % 4 == 1)
      j += R"({"id": )" + id + R"(, "type": "note", "color": 1, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0,
             "at": [0, 0], "text": "n)" + id + "\"}";
    else
      j += R"({"id": )" + id + R"(, "type": "line", "color": )" + std::to_string(1 + i % 2) +
           R"(, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0, "points": [[0, 0], [1, 1]]})";
  }
  return j + "]}";
}

std::unique_ptr<xphost::Host> Ready(int n, xphost::Options opt = {}, int stride = 1) {
  auto h = std::make_unique<xphost::Host>(opt);
  EXPECT_TRUE(support::LoadPlugin(*h));
  EXPECT_TRUE(support::LoadDrawing(*h, Drawing(n, stride)));
  return h;
}

int Font(xphost::Host& h, int id) { return get2u(h.entity(id) + TXT_FONT); }

int Count(const std::vector<std::string>& lines, const std::string& line) {
  int k = 0;
  for (auto& l : lines) k += l == line;
  return k;
}

// The history keeps at most the points it may, by count and by bytes; the
// oldest go first, each with a line, and the points kept still undo.
TEST(HostScale, UndoHistoryIsBounded) {
  struct Row {
    const char* name;
    size_t points, bytes;
    size_t depth;  // after five FONTARIAL
    const char* dropped;
  } rows[] = {
      {"by count", 3, size_t(64) << 20, 3, "the oldest undo point is dropped (the history keeps 3 points and 64 MiB)"},
      // Each FONTARIAL keeps the 100 texts it copies, far more than 1 KiB
      // together: only the newest point stays.
      {"by bytes", 100, 1024, 1, "the oldest undo point is dropped (the history keeps 100 points and 1 KiB)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    xphost::Options opt;
    opt.undoPoints = r.points;
    opt.undoBytes = r.bytes;
    auto h = Ready(400, opt);
    std::string err;
    ASSERT_TRUE(h->runScript("FONTARIAL\nFONTARIAL\nFONTARIAL\nFONTARIAL\nFONTARIAL\n", &err)) << err;
    EXPECT_EQ(h->undoDepth(), r.depth);
    EXPECT_EQ(Count(h->transcript(), r.dropped), (int)(5 - r.depth)) << "expected " << 5 - r.depth << " drop lines";
    std::string undos;
    for (size_t i = 0; i <= r.depth; i++) undos += "UNDO\n";
    h->clearTranscript();
    ASSERT_TRUE(h->runScript(undos, &err)) << err;
    EXPECT_TRUE(Has(h->transcript(), "nothing to undo"));
    // Back to before the oldest point kept: the fonts are 0 already.
    EXPECT_EQ(Font(*h, 4), 0);
  }
}

// An undo point keeps the records a command changed, not the drawing:
// one text among 2,000 entities costs one record; UNDO brings it back.
TEST(HostScale, UndoPointKeepsWhatChanged) {
  size_t small = 0;
  std::string err;
  {
    auto h = Ready(4);  // a note, two lines, one text
    ASSERT_TRUE(h->runScript("FONTARIAL\n", &err)) << err;
    small = h->drawing().undoBytes();
  }
  auto big = Ready(2000);
  // Only the texts change, and each point keeps them alone.
  ASSERT_TRUE(big->runScript("C2LW\n1\n0.5\nC2LW\n2\n0.25\n", &err)) << err;
  EXPECT_EQ(big->undoDepth(), 0u);
  ASSERT_TRUE(big->runScript("FONTARIAL\n", &err)) << err;
  // 500 texts of about 120 bytes, not the 2,000 records.
  size_t kept = big->drawing().undoBytes();
  EXPECT_GT(kept, 500u * 100);
  EXPECT_LT(kept, 500u * 200 + small) << "a point of 500 texts kept " << kept << " bytes, one of 1 text " << small;
  ASSERT_TRUE(big->runScript("UNDO\n", &err)) << err;
  for (int id : {4, 8, 1000, 2000}) EXPECT_EQ(Font(*big, id), 3) << "entity " << id;
  // The line widths C2LW set before the point stay.
  EXPECT_EQ(get4f(big->entity(2) + ENT_LWIDTH), 0.5f);
  EXPECT_EQ(get4f(big->entity(3) + ENT_LWIDTH), 0.25f);
}

// Copies, erased records and what UNDO puts aside are freed once the
// command is over: the host holds the live records and no more.
TEST(HostScale, RecordsThatLeaveTheDrawingAreFreed) {
  auto h = Ready(200);
  std::string err;
  std::string script;
  for (int i = 0; i < 10; i++) script += "FONTARIAL\nUNDO\nDELNOTES\nUNDO\n";
  ASSERT_TRUE(h->runScript(script, &err)) << err;
  EXPECT_EQ(h->drawing().recordCount(), h->drawing().size());
  EXPECT_EQ(h->drawing().size(), 200u);
  EXPECT_EQ(h->drawing().oldBlockCount(), 0u);
}

// The report compares what a command could have written: nothing for a
// command that writes no entity, the scanned selection, every record
// after a scan of the whole list.  The figures follow that, whatever the
// drawing's size.
TEST(HostScale, ReportComparesWhatTheCommandReached) {
  struct Row {
    const char* script;
    size_t compared_per_1000;  // for 1000 entities; 0 and fixed counts stay as they are
    bool scales;
  } rows[] = {
      {"SETUNITS\n1\n", 0, false},
      {"STRFACT\n0.9\n4 8\n", 2, false},
      {"C2LW\n1\n0.5\n", 1000, true},
      {"DELNOTES\n", 750, true},
  };
  for (const Row& r : rows) {
    for (int n : {1000, 4000}) {
      SCOPED_TRACE(std::string(r.script) + " on " + std::to_string(n));
      auto h = Ready(n);
      std::string err;
      ASSERT_TRUE(h->runScript(r.script, &err)) << err;
      size_t want = r.scales ? r.compared_per_1000 * (size_t)n / 1000 : r.compared_per_1000;
      EXPECT_EQ(h->drawing().comparedLast(), want);
    }
  }
}

// A drawing of more records than one part of the load takes (16 pool
// blocks of 4,096): every record at its place and found by its id, a scan
// compares them all against what was loaded, and the records a later
// command makes leave the loaded ones as they were.
TEST(HostScale, ALargeDrawingIsTakenWhole) {
  const int n = 70001;
  auto h = Ready(n);
  std::vector<int32_t> order;
  h->drawing().forEachEntity([&](const xphost::EntityRef& e) { order.push_back(e.id); });
  ASSERT_EQ(order.size(), size_t(n));
  for (int i = 0; i < n; i++)
    if (order[i] != i + 1) FAIL() << "place " << i << ": expected id " << i + 1 << ", got " << order[i];
  std::string err;
  ASSERT_TRUE(h->runScript("C2LW\n2\n0.5\n", &err)) << err;
  EXPECT_EQ(h->drawing().comparedLast(), size_t(n));
  size_t colour2 = 0;  // the lines of colour 2: i % 4 == 3
  for (int i = 1; i <= n; i++) colour2 += i % 4 == 3;
  EXPECT_EQ(h->drawing().sessionChanges().changed.size(), colour2);
  ASSERT_TRUE(h->runScript("FONTARIAL\nDELNOTES\nUNDO\n", &err)) << err;
  EXPECT_EQ(h->drawing().size(), size_t(n));
  EXPECT_EQ(h->drawing().recordCount(), size_t(n));
  for (int id = 1; id <= n; id++) {
    const uint8_t* e = h->entity(id);
    if (!e) FAIL() << "entity " << id << " is gone";
    if (id % 4 == 0 && Font(*h, id) != 0) FAIL() << "text " << id << ": expected font 0, got " << Font(*h, id);
    if (id % 4 >= 2 && get4f(e + ENT_LWIDTH) != (id % 4 == 3 ? 0.5f : 0.0f))
      FAIL() << "line " << id << ": width " << get4f(e + ENT_LWIDTH);
  }
}

// A large drawing's records by id, with ids one after the other and with
// ids far apart (the tables by id and by address are filled side by side
// at the load): each id finds its own record, the ids between none, and
// after the notes are erased and come back, the same again.
TEST(HostScale, ALargeDrawingFindsEachRecordByItsId) {
  const int n = 70001;
  for (int stride : {1, 30000}) {
    SCOPED_TRACE("ids " + std::to_string(stride) + " apart");
    auto h = Ready(n, {}, stride);
    auto check = [&](const char* when, bool notes) {
      for (int i = 1; i <= n; i++) {
        const int id = 1 + (i - 1) * stride;
        const uint8_t* e = h->entity(id);
        const bool want = notes || i % 4 != 1;
        if (!e != !want) FAIL() << when << ": entity " << id << " expected " << (want ? "found" : "gone") << ", got " << (e ? "found" : "gone");
        if (e && int(get4(e + xphost::ENT_ID)) != id) FAIL() << when << ": entity " << id << " found the record of " << get4(e + xphost::ENT_ID);
        if (stride > 1 && h->entity(id + 1)) FAIL() << when << ": the id " << id + 1 << " found a record";
      }
    };
    check("as loaded", true);
    std::string err;
    ASSERT_TRUE(h->runScript("DELNOTES\n", &err)) << err;
    check("after DELNOTES", false);
    ASSERT_TRUE(h->runScript("UNDO\n", &err)) << err;
    check("after UNDO", true);
  }
}

// What changed since the drawing was loaded, by id, for writers.
TEST(HostScale, SessionChangesById) {
  auto h = Ready(8);
  std::string err;
  ASSERT_TRUE(h->runScript("DELNOTES\nFONTARIAL\nC2LW\n2\n0.5\n", &err)) << err;
  const auto& c = h->drawing().sessionChanges();
  EXPECT_EQ(c.erased, (std::set<int32_t>{1, 5}));
  EXPECT_EQ(c.changed, (std::set<int32_t>{3, 4, 7, 8}));
  EXPECT_TRUE(c.added.empty());
  // The notes come back: an id that left and came back, or was changed
  // back, counts as changed.
  ASSERT_TRUE(h->runScript("UNDO\nUNDO\n", &err)) << err;
  EXPECT_TRUE(h->drawing().sessionChanges().erased.empty());
  EXPECT_EQ(h->drawing().sessionChanges().changed, (std::set<int32_t>{1, 3, 4, 5, 7, 8}));
}

// Whoever holds a record's address may write it at any time: after the
// scan that handed it out returned, between commands, during a command
// that does not reach it.  The next report that compares the record names
// what changed against the record as it was, and an UNDO puts it back; a
// record fetched by id between commands begins the next command as it
// stands.  Lines 1 to 3 and a circle (whose first bytes hold its centre),
// alone and followed by enough lines that the report compares them in
// parts side by side.
TEST(HostScale, AKeptAddressIsComparedAgainstTheRecordAsItWas) {
  enum Op { Begin, Scan, End, Write, WriteById, Erase, Mark, Undo };
  struct Step {
    Op op;
    int id = 0;           // Write, WriteById, Erase: the entity
    size_t offset = 0;    // the byte written
    uint8_t value = 0;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> last;  // what the last command reported
  } rows[] = {
      {"after the scan returned", {{Begin}, {Scan}, {Write, 2, ENT_COLOR, 9}, {End}}, {"changed #2: color 1 -> 9"}},
      {"a byte of the geometry after the scan", {{Begin}, {Scan}, {Write, 3, 80, 1}, {End}}, {"changed #3: host bytes"}},
      {"between commands",
       {{Begin}, {Scan}, {End}, {Write, 3, ENT_LAYER, 5}, {Begin}, {Scan}, {End}},
       {"changed #3: layer 1 -> 5"}},
      {"in a command that does not reach it",
       {{Begin}, {Scan}, {End}, {Begin}, {Write, 1, ENT_COLOR, 4}, {End}, {Begin}, {Scan}, {End}},
       {"changed #1: color 1 -> 4"}},
      {"the circle after the scan", {{Begin}, {Scan}, {Write, 4, ENT_COLOR, 6}, {End}}, {"changed #4: color 1 -> 6"}},
      {"a host byte, then a field",
       {{Begin}, {Scan}, {Write, 2, 5, 1}, {End}, {Begin}, {Write, 2, ENT_LSTYLE, 3}, {Write, 2, 6, 1}, {Scan}, {End}},
       {"changed #2: lstyle 0 -> 3, host bytes"}},
      {"fetched by id between commands", {{WriteById, 4, ENT_COLOR, 7}, {Begin}, {Scan}, {End}}, {}},
      {"undone",
       {{Mark},
        {Begin},
        {Scan},
        {Write, 2, ENT_COLOR, 9},
        {Write, 2, xphost::ENT_GEOM + 4, 1},
        {Write, 4, ENT_LWIDTH + 3, 0x40},
        {Write, 4, 30, 1},
        {End},
        {Begin},
        {Undo},
        {End}},
       {"changed #2: color 9 -> 1, host bytes", "changed #4: lwidth 2 -> 0, host bytes"}},
      // Every record has its copy after the first scan; the erased one
      // UNDO brings back has none until the next scan hands it out.
      {"brought back by UNDO after every record was handed out",
       {{Mark}, {Begin}, {Scan}, {Erase, 2}, {End}, {Begin}, {Undo}, {End},
        {Begin}, {Scan}, {Write, 2, ENT_COLOR, 5}, {End}},
       {"changed #2: color 1 -> 5"}},
      // The records back from UNDO are new to the command that compares
      // the whole list.
      {"brought back by UNDO in a command that scanned the whole list",
       {{Mark}, {Begin}, {Scan}, {Erase, 2}, {Erase, 4}, {End}, {Begin}, {Scan}, {Undo}, {End}},
       {"added #2 (line)", "added #4 (circle)"}},
  };
  for (const Row& r : rows) {
    for (int more : {0, 70000}) {
      SCOPED_TRACE(std::string(r.name) + (more ? ", among 70,000 lines more" : ""));
      xphost::Drawing d;
      xphost::DrawingData data = xphost::Drawing::empty();
      std::vector<std::vector<uint8_t>> loaded;
      for (int id = 1; id <= 4; id++) {
        xphost::Fields f;
        f.type = xphost::HT_LINE;
        f.color = 1;
        f.layer = 1;
        xphost::Geometry g;
        if (id == 4) {
          f.type = xphost::HT_CIRCLE;
          g.at[0] = 3;
          g.at[1] = 4;
          g.radius = 2;
        } else {
          g.loops = {{{0, 0}, {double(id), 1}}};
        }
        loaded.push_back(xphost::encodeEntity(id, f, g));
        data.addEntity(id, loaded.back());
      }
      xphost::Fields line;
      line.type = xphost::HT_LINE;
      xphost::Geometry g;
      g.loops = {{{0, 0}, {1, 1}}};
      for (int id = 5; id < 5 + more; id++) data.addEntity(id, xphost::encodeEntity(id, line, g));
      d.assign(std::move(data));
      std::vector<uint8_t*> kept(5 + more, nullptr);
      std::vector<xphost::Event> events;
      for (const Step& s : r.steps) {
        switch (s.op) {
          case Begin: d.beginCommand(); break;
          case Scan:
            d.scan(false, false, [&](uint8_t* rec) { return kept[get4(rec + xphost::ENT_ID)] = rec, 0; });
            break;
          case End:
            events.clear();
            d.endCommand(&events);
            break;
          case Write: kept[s.id][s.offset] = s.value; break;
          case WriteById: d.entity(s.id)[s.offset] = s.value; break;
          case Erase: ASSERT_TRUE(d.erase(kept[s.id])); break;
          case Mark: d.markUndo(); break;
          case Undo: ASSERT_TRUE(d.undo()); break;
        }
      }
      std::vector<std::string> lines;
      for (const xphost::Event& e : events) lines.push_back(xphost::eventLine(e));
      EXPECT_EQ(lines, r.last);
      if (r.steps.back().op == End && r.steps[r.steps.size() - 2].op == Undo) {
        for (int id = 1; id <= 4; id++) {
          const uint8_t* e = d.entity(id);
          EXPECT_EQ(std::vector<uint8_t>(e, e + d.entitySize(id)), loaded[id - 1]) << "entity " << id << " after UNDO";
        }
      }
    }
  }
}

// Records that began alike share one copy: rounds of commands that change
// the colours of some records (many to one colour, one colour to many,
// back to those they had) report each record against its own colour as
// the command began, and nothing for those no round wrote.
TEST(HostScale, RecordsThatBeganAlikeAreComparedWithTheirOwnColours) {
  // 15,000 distinct sets of fields as loaded, more than the copies' table
  // finds; the last 5,000 records began as others did.
  const int n = 20000;
  struct Round {
    const char* name;
    int (*colour)(int id, int now);  // the colour written, or `now` for none
  } rounds[] = {
      {"every third to one of five", [](int id, int now) { return id % 3 == 0 ? 100 + id % 5 : now; }},
      {"every other to one of three", [](int id, int now) { return id % 2 == 0 ? 200 + id % 3 : now; }},
      {"all but every fourth to one", [](int id, int now) { return id % 4 == 0 ? now : 7; }},
      {"back to the colours they were loaded with", [](int id, int) { return 1 + id % 50; }},
      {"none", [](int, int now) { return now; }},
      {"every seventh by its id", [](int id, int now) { return id % 7 == 0 ? 1 + id % 250 : now; }},
  };
  xphost::Drawing d;
  xphost::DrawingData data = xphost::Drawing::empty();
  std::vector<int> colour(n + 1);
  for (int id = 1; id <= n; id++) {
    xphost::Fields f;
    f.type = xphost::HT_LINE;
    f.color = uint8_t(colour[id] = 1 + id % 50);
    f.layer = 1 + (id / 50) % 300;
    xphost::Geometry g;
    g.loops = {{{0, 0}, {double(id), 1}}};
    data.addEntity(id, xphost::encodeEntity(id, f, g));
  }
  d.assign(std::move(data));
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> want;
    d.beginCommand();
    d.scan(false, false, [&](uint8_t* rec) {
      const int id = int(get4(rec + xphost::ENT_ID)), to = r.colour(id, colour[id]);
      if (to != colour[id])
        want.push_back("changed #" + std::to_string(id) + ": color " + std::to_string(colour[id]) + " -> " +
                       std::to_string(to));
      rec[ENT_COLOR] = uint8_t(colour[id] = to);
      return 0;
    });
    std::vector<xphost::Event> events;
    d.endCommand(&events);
    std::vector<std::string> got;
    for (const xphost::Event& e : events) got.push_back(xphost::eventLine(e));
    EXPECT_EQ(got, want);
  }
}

// The record a visitor is handed, named back to the host during its visit
// and after it, is known for what it is then: live, replaced by its copy,
// erased, and unknown once the command has freed it.
TEST(HostScale, TheRecordBeingVisitedIsNamedAsItStands) {
  enum Act { None, Clone, Erase };
  struct Row {
    const char* name;
    Act act;
    xphost::RecState during;  // after the act, in the visit
    bool knownAfter;          // after the command
  } rows[] = {
      {"left as it is", None, xphost::RecState::Live, true},
      {"replaced by its copy", Clone, xphost::RecState::Replaced, false},
      {"erased", Erase, xphost::RecState::Erased, false},
  };
  for (const Row& r : rows) {
    xphost::Drawing d;
    xphost::DrawingData data = xphost::Drawing::empty();
    xphost::Fields line;
    line.type = xphost::HT_LINE;
    xphost::Geometry g;
    g.loops = {{{0, 0}, {1, 1}}};
    for (int id = 1; id <= 3; id++) data.addEntity(id, xphost::encodeEntity(id, line, g));
    d.assign(std::move(data));
    d.beginCommand();
    uint8_t *first = nullptr, *visited = nullptr;
    int32_t id = 0;
    xphost::RecState state{};
    d.scan(false, false, [&](uint8_t* rec) {
      if (get4(rec + xphost::ENT_ID) == 1) first = rec;
      if (get4(rec + xphost::ENT_ID) != 2) return 0;
      visited = rec;
      // One visited before is named as itself.
      EXPECT_TRUE(d.find(first, &id, &state)) << r.name;
      EXPECT_EQ(id, 1) << r.name;
      if (r.act == Clone) d.clone(rec);
      if (r.act == Erase) d.erase(rec);
      EXPECT_TRUE(d.find(rec, &id, &state)) << r.name;
      EXPECT_EQ(id, 2) << r.name;
      EXPECT_EQ(int(state), int(r.during)) << r.name;
      // A replaced record may still be undrawn, an erased one not.
      EXPECT_EQ(d.setDrawn(rec, false), r.act != Erase) << r.name;
      return 0;
    });
    ASSERT_NE(visited, nullptr) << r.name;
    std::vector<xphost::Event> events;
    d.endCommand(&events);
    EXPECT_EQ(d.find(visited, &id, &state), r.knownAfter) << r.name;
    EXPECT_EQ(d.setDrawn(visited, true), r.knownAfter) << r.name;
  }
}

}  // namespace
