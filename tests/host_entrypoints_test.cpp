// The host's entry points, called as a plug-in calls them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/xpabi.h"
#include "tests/support.h"

using support::Has;

namespace {

// What a visitor saw, and what it is told to do.
struct Visits {
  // Addresses as the scan passed them in. After a clone or an erasure they point to records that
  // have left the drawing.
  std::vector<uint8_t*> ents;
  std::vector<std::pair<int32_t, int32_t>> users;
  enum { Look, Clone, EraseSelf, EraseNext, Stop } act = Look;
};
// The visitor is a plain function that receives two integers from the caller but no object, so it
// finds its log here. The fixture sets the pointer before a test and clears it afterwards; Visitor
// must not run while it is null.
Visits* g_visits = nullptr;

// Notes the visit first and acts afterwards, so the log holds the record the scan handed over, not
// its copy. Zero lets the scan go on; any other result ends it.
int32_t XPAPI Visitor(int32_t, uint8_t* ent, int32_t u1, int32_t u2) {
  Visits& v = *g_visits;
  v.ents.push_back(ent);
  v.users.emplace_back(u1, u2);
  switch (v.act) {
    case Visits::Look: break;
    case Visits::Clone: {
      // The copy takes the entity's place in the drawing, so all further work is done on it and
      // not on ent. It is undrawn before its colour changes and drawn again after.
      uint8_t* copy = DLClone(ent);
      EUndraw(copy);
      copy[ENT_COLOR] = 99;
      EDraw(copy);
      break;
    }
    case Visits::EraseSelf: DLErase(ent); break;
    case Visits::EraseNext: {
      // Erases the entity 4 while 3 is visited: 4 is not visited then.
      if (get4(ent + 8) == 3) DLErase(xphost::Host::current()->entity(4));
      break;
    }
    case Visits::Stop: return 1;
  }
  return 0;
}

class HostEntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
    g_visits = &visits;
    // Loading the drawing may leave lines in the trace; clearing it limits the trace to the test's
    // own calls.
    host.clearTrace();
  }
  void TearDown() override { g_visits = nullptr; }

  // The ids of the visited records, as the host names them now.
  std::vector<int> VisitedIds() {
    std::vector<int> ids;
    // Tests call this after records were cloned or erased, so it depends on the host keeping such
    // records readable until the drawing is replaced.
    for (uint8_t* e : visits.ents) ids.push_back((int)get4(e + 8));
    return ids;
  }
  // Copies the record, since a pointer would go stale when the entity is cloned. The id must
  // exist: entity() gives null for an unknown one, and the length is read from it unchecked.
  std::vector<uint8_t> Bytes(int id) {
    const uint8_t* e = host.entity(id);
    return std::vector<uint8_t>(e, e + get4(e));
  }

  xphost::Host host;
  Visits visits;
};

}  // namespace

// Which entities the scan flags visit, in drawing order, user values unchanged.
TEST_F(HostEntryPoints, ScanFlagsChooseTheVisitedEntities) {
  struct Row {
    const char* name;
    uint32_t flags;
    std::vector<int> selection;
    std::vector<int> visited;
  };
  // The selections are chosen to mislead. With 0 and 0x2800 something is selected, yet it has no
  // effect: 0x2800 visits the texts 3 and 4 although 1 is selected. With 0x11000 the entities are
  // selected as 6, 2, 4 but visited as 2, 4, 6.
  const std::vector<Row> rows = {
      {"0x2000 every entity", 0x2000, {}, {1, 2, 3, 4, 5, 6}},
      {"0 every entity", 0, {2}, {1, 2, 3, 4, 5, 6}},
      {"0x2800 every text", 0x2800, {1}, {3, 4}},
      {"0x11000 the selection", 0x11000, {6, 2, 4}, {2, 4, 6}},
      {"0x11000 empty selection", 0x11000, {}, {}},
  };
  for (const Row& row : rows) {
    // Assigns into the same object, so g_visits stays valid while the log starts empty for this
    // row.
    visits = Visits();
    ClearSel();
    for (int id : row.selection) DLSelect(host.entity(id));
    // A negative number and the largest 32-bit one show that the user values arrive with sign and
    // full width.
    DLScan(0, Visitor, row.flags, -7, 0x7FFFFFFF);
    EXPECT_EQ(VisitedIds(), row.visited) << "row " << row.name;
    for (auto& u : visits.users) EXPECT_EQ(u, std::make_pair(-7, 0x7FFFFFFF)) << "row " << row.name;
  }
  EXPECT_EQ(host.errors(), std::vector<std::string>{});
  EXPECT_TRUE(Has(host.trace(), "DLScan 0 visitor 0x11000 -7 2147483647"));
}

// Each call has one wrong argument and is otherwise good, so each must add one error of its own,
// in call order, and visit nothing.
TEST_F(HostEntryPoints, ScanRefusesWhatItDoesNotKnow) {
  DLScan(1, Visitor, 0x2000, 0, 0);
  DLScan(0, Visitor, 0x4, 0, 0);
  DLScan(0, nullptr, 0x2000, 0, 0);
  EXPECT_TRUE(visits.ents.empty());
  ASSERT_EQ(host.errors().size(), 3u);
  EXPECT_NE(host.errors()[0].find("first argument is 1"), std::string::npos) << host.errors()[0];
  EXPECT_NE(host.errors()[1].find("flags 0x4"), std::string::npos) << host.errors()[1];
  EXPECT_NE(host.errors()[2].find("no visitor"), std::string::npos) << host.errors()[2];
}

// A visitor that copies every entity it meets sees each entity once, and
// never one of its own copies; the copies stand in the entities' places.
TEST_F(HostEntryPoints, ScanDoesNotVisitTheCopiesItMakes) {
  std::vector<int> order = host.entityIds();
  std::vector<uint8_t> before = Bytes(3);
  visits.act = Visits::Clone;
  DLScan(0, Visitor, 0x2000, 0, 0);
  EXPECT_EQ(VisitedIds(), order);
  // A copy inherits the id and the place of its original, so the list of ids looks the same
  // although all the records are new.
  EXPECT_EQ(host.entityIds(), order);
  for (int id : order) {
    EXPECT_EQ(host.entity(id)[ENT_COLOR], 99) << "entity " << id;
    // An id's position in order is also its position in the visit log, which gives the address of
    // the original; the record now in the drawing must be another one.
    EXPECT_NE(host.entity(id), visits.ents[(size_t)(std::find(order.begin(), order.end(), id) - order.begin())]);
  }
  // The copy is the whole record: only the colour differs.
  std::vector<uint8_t> after = Bytes(3);
  ASSERT_EQ(after.size(), before.size());
  // Puts the old colour back into the bytes read after the scan, so one comparison covers the rest
  // of the record, its length and id included.
  after[ENT_COLOR] = before[ENT_COLOR];
  EXPECT_EQ(after, before);
  EXPECT_TRUE(Has(host.trace(), "DLClone #3 -> #3"));
  EXPECT_TRUE(Has(host.trace(), "EUndraw #3"));
  EXPECT_EQ(host.errors(), std::vector<std::string>{});
  // The replaced record is no longer in the drawing.
  EDraw(visits.ents[0]);
  EXPECT_TRUE(Has(host.trace(), "EDraw #1(old)"));
  ASSERT_EQ(host.errors().size(), 1u);
  // A replaced record is still recognised, as "#1(old)" in the trace, but using it is an error:
  // the drawing call gave the first and this clone gives the second.
  DLClone(visits.ents[0]);
  EXPECT_EQ(host.errors().size(), 2u);
}

TEST_F(HostEntryPoints, VisitedEntityMayBeErasedInItsVisit) {
  visits.act = Visits::EraseSelf;
  // Selected beforehand so that the erasure has something to remove from the selection as well.
  DLSelect(host.entity(2));
  DLScan(0, Visitor, 0, 0, 0);
  EXPECT_EQ(VisitedIds(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(host.entityIds(), std::vector<int>{});
  EXPECT_EQ(host.selection(), std::vector<int>{});
  EXPECT_EQ(host.errors(), std::vector<std::string>{});

  // An entity erased before its turn is not visited; a non-zero result ends the scan.
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  // A fresh log is needed after the reload: the old addresses belong to the drawing that was just
  // replaced.
  visits = Visits();
  visits.act = Visits::EraseNext;
  DLScan(0, Visitor, 0x2000, 0, 0);
  EXPECT_EQ(VisitedIds(), (std::vector<int>{1, 2, 3, 5, 6}));
  visits = Visits();
  visits.act = Visits::Stop;
  DLScan(0, Visitor, 0x2000, 0, 0);
  // The visit that asks to stop still counts, so entity 1 is in the log and nothing after it.
  EXPECT_EQ(VisitedIds(), std::vector<int>{1});
}

TEST_F(HostEntryPoints, SelectAndClearSelection) {
  DLSelect(host.entity(5));
  DLSelect(host.entity(1));
  // Selected as 5, then 1, but reported as 1, 5: the order of the calls is not kept.
  EXPECT_EQ(host.selection(), (std::vector<int>{1, 5}));
  // The copy of a selected entity is selected in its place.
  DLClone(host.entity(5));
  EXPECT_EQ(host.selection(), (std::vector<int>{1, 5}));
  ClearSel();
  EXPECT_EQ(host.selection(), std::vector<int>{});
  // The address of an ordinary object, not of a record. The host must recognise this by the
  // address and report it.
  DLSelect(reinterpret_cast<uint8_t*>(&visits));
  ASSERT_EQ(host.errors().size(), 1u);
  EXPECT_NE(host.errors()[0].find("is not an entity of the drawing"), std::string::npos);
}

// MarkUndo, then copies, erasures, header and layer changes: UNDO brings
// back every record, the header and the layer block byte for byte.
TEST_F(HostEntryPoints, UndoRestoresTheDrawingByteForByte) {
  // Fetches the records anew at each call, because clones and undo put them at other addresses.
  auto all = [&] {
    std::vector<std::vector<uint8_t>> v;
    for (int id : host.entityIds()) v.push_back(Bytes(id));
    return v;
  };
  auto block = [&] { return std::vector<uint8_t>(host.layerBlock(), host.layerBlock() + get4(host.layerBlock())); };
  // Two undo points are set. Between them only the selection changes, so the snapshots taken here
  // describe the drawing at both points, while sel0 belongs to the second.
  MarkUndo();
  auto ids0 = host.entityIds();
  auto ents0 = all();
  auto hdr0 = std::vector<uint8_t>(host.header(), host.header() + xphost::HOST_HEADER_SIZE);
  auto blk0 = block();
  DLSelect(host.entity(6));
  auto sel0 = host.selection();

  MarkUndo();
  // Entity 3 is cloned twice, with a font change on the first copy and a colour change on the
  // second. One UNDO must go back past both, and the transcript reports the sum: color 200 -> 1,
  // font 0 -> 2.
  uint8_t* c = DLClone(host.entity(3));
  put2(c + TXT_FONT, 0);
  DLErase(host.entity(5));
  c = DLClone(host.entity(3));  // a copy of the copy
  c[ENT_COLOR] = 200;
  DLErase(host.entity(1));
  ClearSel();
  put2(GetHeaderAdr() + HDR_CURLAYER, 257);
  SizeIBlk(3, get4(GetIBlk(3)) + 4000);
  // GetIBlk is called again because the resize may have moved the block, which would leave an
  // earlier address stale.
  put2(GetIBlk(3) + LBLK_NEXTNR, 300);
  // Confirms that the edits took effect, as the undo checks below would prove little on an
  // unchanged drawing.
  ASSERT_EQ(host.entityIds(), (std::vector<int>{2, 3, 4, 6}));

  std::string err;
  ASSERT_TRUE(host.runScript("UNDO", &err)) << err;
  EXPECT_EQ(host.entityIds(), ids0);
  EXPECT_EQ(all(), ents0);
  EXPECT_EQ(std::vector<uint8_t>(host.header(), host.header() + xphost::HOST_HEADER_SIZE), hdr0);
  EXPECT_EQ(block(), blk0);
  EXPECT_EQ(host.selection(), sel0);
  EXPECT_TRUE(Has(host.transcript(), "added #1 (line)"));
  EXPECT_TRUE(Has(host.transcript(), "changed #3: color 200 -> 1, font 0 -> 2"));
  // The first undo point: the selection made after it goes too.
  ASSERT_TRUE(host.runScript("UNDO\nUNDO", &err)) << err;
  EXPECT_EQ(host.selection(), std::vector<int>{});
  EXPECT_TRUE(Has(host.transcript(), "nothing to undo"));
}

// The block keeps its contents, BlkSize included, across every resize;
// it moves when it no longer fits, and on every resize with the option.
TEST_F(HostEntryPoints, SizeIBlkReallocatesTheLayerBlock) {
  // The entry points take no host argument. In each round they have to act on h, created last, and
  // not on the fixture's host, which still exists.
  for (bool move : {false, true}) {
    xphost::Options o;
    o.moveBlockOnResize = move;
    xphost::Host h(o);
    ASSERT_TRUE(support::LoadDrawing(h, support::kSmallDrawing));
    uint8_t* b0 = GetIBlk(3);
    uint32_t size = get4(b0 + LBLK_SIZE);
    std::vector<uint8_t> content(b0, b0 + size);
    // Twenty more bytes fit into the room the block already has, so its address changes only with
    // the option; 100000 more do not fit, so it moves either way.
    EXPECT_EQ(SizeIBlk(3, size + 20), 1);
    uint8_t* b1 = GetIBlk(3);
    EXPECT_EQ(b1 != b0, move) << "a small growth, move " << move;
    EXPECT_EQ(SizeIBlk(3, size + 100000), 1);
    uint8_t* b2 = GetIBlk(3);
    EXPECT_NE(b2, b1) << "a large growth, move " << move;
    EXPECT_EQ(std::vector<uint8_t>(b2, b2 + size), content) << "move " << move;
    EXPECT_EQ(get4(b2 + LBLK_SIZE), size) << "the host leaves BlkSize to the plug-in";
    // The new bytes are writable to the end.
    b2[size + 100000 - 1] = 7;
    EXPECT_TRUE(Has(h.trace(), "SizeIBlk 3 " + std::to_string(size + 20) + " -> 1"));
    // Past the largest block: refused with result 0, the block as it was,
    // and no host error.
    std::vector<uint8_t> whole(b2, b2 + size + 100000);
    EXPECT_EQ(SizeIBlk(3, xphost::HOST_BLOCK_MAX + 1), 0);
    // The largest 32-bit number would wrap to a small one if the host added to it before
    // comparing, and the request would then seem to fit.
    EXPECT_EQ(SizeIBlk(3, 0xFFFFFFFFu), 0);
    EXPECT_EQ(GetIBlk(3), b2);
    EXPECT_EQ(std::vector<uint8_t>(b2, b2 + size + 100000), whole);
    EXPECT_TRUE(h.errors().empty()) << h.errors().front();
    EXPECT_TRUE(Has(h.trace(), "SizeIBlk 3 1048577 -> 0"));
    EXPECT_TRUE(Has(h.transcript(),
                    "the layer block cannot grow to 1048577 bytes; this host gives it at most 1048576: resize refused"));
    // Handing back the old address, a broken table or a wrong code is refused.
    IBlkSVC(3, 3, b0);
    // An entry needs 11 bytes besides its name, so a length of 5 breaks the table. The true length
    // of MERGE, 16, is put back before the next call, which must fail for its code alone.
    put4(b2 + LBLK_ENTRIES, 5);
    IBlkSVC(3, 3, b2);
    put4(b2 + LBLK_ENTRIES, 16);
    IBlkSVC(3, 2, b2);
    // Ten bytes cannot hold the table in use. Unlike a request that is too large, this one counts
    // as a host error, as does asking for block 2.
    SizeIBlk(3, 10);
    GetIBlk(2);
    ASSERT_EQ(h.errors().size(), 5u) << "move " << move;
    EXPECT_NE(h.errors()[0].find("IBlkSVC: block(old) is not the address of block 3"), std::string::npos)
        << h.errors()[0];
    EXPECT_NE(h.errors()[1].find("broken"), std::string::npos) << h.errors()[1];
    // A correct call adds no error, which also shows that the refused ones did no lasting harm to
    // the block.
    IBlkSVC(3, 3, b2);
    EXPECT_EQ(h.errors().size(), 5u);
    EXPECT_TRUE(Has(h.trace(), "IBlkSVC 3 3 block"));
  }
}

TEST_F(HostEntryPoints, GetLayerNrComparesNamesWhole) {
  struct Row {
    const char* name;
    int32_t nr;
  };
  // Upper and lower case differ and a shortened name does not match. An unknown name gives 0,
  // which is also the number of MERGE, so a result of 0 does not tell the two apart.
  for (const Row& row : std::vector<Row>{
           {"WALLS", 256}, {"TEXTS", 257}, {"MERGE", 0}, {"STANDARD", 1}, {"walls", 0}, {"WALL", 0}, {"", 0}}) {
    EXPECT_EQ(GetLayerNr(row.name), row.nr) << "row " << row.name;
  }
  EXPECT_TRUE(Has(host.trace(), "GetLayerNr \"WALLS\" -> 256"));
  // A layer the plug-in appended is found at once.
  uint8_t* b = GetIBlk(3);
  uint32_t size = get4(b);
  SizeIBlk(3, size + 14);
  b = GetIBlk(3);
  // The bytes are low byte first: length 14, number 0x012C = 300, flags 0, aux -1, then "NEW" with
  // its zero, together 4 + 2 + 2 + 2 + 4 = 14.
  uint8_t entry[14] = {14, 0, 0, 0, 0x2C, 0x01, 0, 0, 0xFF, 0xFF, 'N', 'E', 'W', 0};
  // The new entry starts on the old end marker, the last four bytes of the block. A new marker
  // then goes to size + 10, the last four bytes of the grown block, and the size word is raised to
  // match.
  std::memcpy(b + size - 4, entry, 14);
  put4(b + size + 10, 0);
  put4(b, size + 14);
  EXPECT_EQ(GetLayerNr("NEW"), 300);
}

TEST_F(HostEntryPoints, HeaderIsWritableAndStays) {
  uint8_t* h = GetHeaderAdr();
  EXPECT_EQ(h, host.header());
  // Written through the address the host gave out; the next call must show the same memory, not a
  // fresh copy.
  put2(h + HDR_CURCOLOR, -2);
  EXPECT_EQ(get2s(GetHeaderAdr() + HDR_CURCOLOR), -2);
  EXPECT_TRUE(Has(host.trace(), "GetHeaderAdr -> header"));
}

TEST_F(HostEntryPoints, MacroVariablesMessagesAndPickAperture) {
  SetVar("v", "2005-03-07");
  // The second value replaces the first in the variables, while the trace keeps both calls.
  SetVar("v", "again");
  ErrorBox("no pick aperture");
  SetPickA(12);
  EXPECT_EQ(host.vars(), (std::map<std::string, std::string>{{"v", "again"}}));
  EXPECT_EQ(host.pickAperture(), 12);
  EXPECT_TRUE(Has(host.trace(), "SetVar \"v\" \"2005-03-07\""));
  EXPECT_TRUE(Has(host.trace(), "ErrorBox \"no pick aperture\""));
  EXPECT_TRUE(Has(host.trace(), "SetPickA 12"));
  EXPECT_TRUE(Has(host.transcript(), "set $v = \"again\""));
  EXPECT_TRUE(Has(host.transcript(), "error box: no pick aperture"));
}

// Registration keeps the record and writes the host's module handle.
TEST(HostRegistration, ModuleHandleAndWithdrawal) {
  xphost::Host host;
  ASSERT_TRUE(support::LoadPlugin(host));
  XPRecord* rec = host.record();
  ASSERT_NE(rec, nullptr);
#ifdef _WIN32
  // A null name asks for the module of the running program, which is the host here.
  void* self = GetModuleHandleA(nullptr);
#else
  void* self = dlopen(nullptr, RTLD_NOW);
  // Only gives back the reference that dlopen added. The main program stays loaded, so the handle
  // can still be compared.
  dlclose(self);
#endif
  EXPECT_EQ(rec->hostModule, self);
  EXPECT_EQ(host.commandNames().size(), 19u);
  host.unload();
  EXPECT_EQ(host.record(), nullptr);
  EXPECT_EQ(host.commandNames(), std::vector<std::string>{});
  // Registering is the first host call the plug-in makes, and withdrawing, during unload, is the
  // last.
  EXPECT_EQ(host.trace().front(), "XPRegCmd record");
  EXPECT_EQ(host.trace().back(), "XPUnregCmd record");
}

// FormSt: placeholders, both item types, the decimals byte.
TEST(HostFormSt, FormsRealsByTheDecimalsByte) {
  xphost::Host host;
  struct Row {
    float value;
    uint8_t type;
    uint8_t decimals;
    std::string text;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // With 0xFF the shortest decimal that reads back as the same float is used. Otherwise the byte
  // gives the number of decimals, capped at 15: 20, 200 and 254 all yield fifteen. 2.5 with none
  // becomes "2", as a tie goes to the even digit, and a NaN loses its sign. Types 9 and 15 are
  // formed alike.
  const std::vector<Row> rows = {
      {1.0f, 9, 0xFF, "1"},
      {0.1f, 9, 0xFF, "0.1"},
      {2.5f, 15, 0xFF, "2.5"},
      {-0.0254f, 15, 0xFF, "-0.0254"},
      {1e20f, 9, 0xFF, "1e+20"},
      {3.14159f, 9, 2, "3.14"},
      {2.5f, 9, 0, "2"},
      {1.0f, 9, 3, "1.000"},
      {0.1f, 15, 20, "0.100000001490116"},
      {0.1f, 9, 254, "0.100000001490116"},
      {nan, 9, 2, "nan"},
      {-nan, 15, 0xFF, "nan"},
      {inf, 9, 2, "inf"},
      {-inf, 9, 0xFF, "-inf"},
      {FLT_MAX, 9, 15, "340282346638528859811704183484516925440.000000000000000"},
      {-FLT_MAX, 9, 200, "-340282346638528859811704183484516925440.000000000000000"},
  };
  for (const Row& row : rows) {
    FormDesc1 d = {{"[!01]"}, {&row.value, row.type, 0, 5, row.decimals}};
    char buf[128];
    // Filling the buffer makes a missing terminator visible: the text would run on into the x's.
    std::memset(buf, 'x', sizeof buf);
    FormSt(&d.desc, buf);
    EXPECT_EQ(std::string(buf), "[" + row.text + "]") << "row " << row.text << " decimals " << (int)row.decimals;
    // The two brackets are not part of the number. The longest one, -FLT_MAX with 15 decimals, has
    // 1 + 39 + 1 + 15 = 56 characters.
    EXPECT_LE(std::strlen(buf) - 2, (size_t)FORM_REAL_TEXT_MAX) << "row " << row.text;
  }
  EXPECT_EQ(std::string("-340282346638528859811704183484516925440.000000000000000").size(),
            (size_t)FORM_REAL_TEXT_MAX);
  EXPECT_EQ(host.errors(), std::vector<std::string>{});
}

TEST(HostFormSt, TemplatesItemsAndDestinations) {
  xphost::Host host;
  float a = 1.5f, b = 0.26f;
  // The items must follow the descriptor directly in memory, in the order of their numbers, for
  // FormSt receives only the descriptor's address.
  struct {
    FormDesc d;
    FormItem i1, i2;
  } two = {{"!02 then !01, !00 and !1 stay"}, {&a, 9, 0, 5, 0xFF}, {&b, 15, 0, 5, 1}};
  char buf[64];
  FormSt(&two.d, buf);
  // The number picks the item, not the position in the text: !02 is 0.26 with one decimal, 0.3. No
  // item has the number 00, and !1 lacks its second digit, so both stay as they are.
  EXPECT_STREQ(buf, "0.3 then 1.5, !00 and !1 stay");
  FormDesc plain = {"Tab\there\nand a line"};
  // This destination is a code in place of a buffer address: the text goes to the transcript, and
  // the trace shows the code as 3.
  EXPECT_EQ(FormSt(&plain, FORMST_TO_HOST), 1);
  EXPECT_EQ(host.transcript().back(), "Tab\there\nand a line");
  EXPECT_TRUE(Has(host.trace(), "FormSt \"Tab\\there\\nand a line\" 3"));
  EXPECT_EQ(host.errors(), std::vector<std::string>{});

  struct Bad {
    const char* name;
    FormItem item;
    const char* message;
  };
  // Each item departs from a valid one in a single field, so the message shows which check refused
  // it.
  for (const Bad& row : std::vector<Bad>{{"type 4", {&a, 4, 0, 5, 0xFF}, "item type 4"},
                                         {"byte 5", {&a, 9, 1, 5, 0xFF}, "bytes 5 and 6 are 1 and 5"},
                                         {"byte 6", {&a, 9, 0, 6, 0xFF}, "bytes 5 and 6 are 0 and 6"},
                                         {"no value", {nullptr, 9, 0, 5, 0xFF}, "no value address"}}) {
    FormDesc1 d = {{"v=!01"}, row.item};
    size_t n = host.errors().size();
    FormSt(&d.desc, buf);
    // Exactly one new error is expected, and the check is fatal because back() needs one to exist.
    ASSERT_EQ(host.errors().size(), n + 1) << "row " << row.name;
    EXPECT_NE(host.errors().back().find(row.message), std::string::npos) << "row " << row.name << ": "
                                                                        << host.errors().back();
  }
  size_t n = host.errors().size();
  // 5 is a small number like the host's code but not that code, so it must be reported and not
  // written to as an address.
  FormSt(&plain, reinterpret_cast<char*>(5));
  EXPECT_EQ(host.errors().size(), n + 1);
}

// The option leaves SetPickA out of the module the plug-in looks it up in.
TEST(HostRegistration, OptionLeavesSetPickAOut) {
  for (bool without : {false, true}) {
    xphost::Options o;
    o.withoutSetPickA = without;
    xphost::Host host(o);
    ASSERT_TRUE(support::LoadPlugin(host));
    void* found = nullptr;
#ifdef _WIN32
    // On Windows the export carries its decorated name, where the 4 is the size of the arguments
    // in bytes; elsewhere the plain name is looked up.
    found = (void*)GetProcAddress(static_cast<HMODULE>(host.record()->hostModule), "_SetPickA@4");
#else
    found = dlsym(host.record()->hostModule, "SetPickA");
#endif
    EXPECT_EQ(found != nullptr, !without) << "without " << without;
    std::string err;
    // The line after the command is the answer to its prompt. The script has to succeed even
    // without the entry point; the aperture then stays 0 and no call appears in the trace.
    EXPECT_TRUE(host.runScript("SETPICKA\n9", &err)) << err;
    EXPECT_EQ(host.pickAperture(), without ? 0 : 9) << "without " << without;
    EXPECT_EQ(Has(host.trace(), "SetPickA 9"), !without) << "without " << without;
  }
}
