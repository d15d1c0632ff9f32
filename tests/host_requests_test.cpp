// Requests, continuations and the end of a run, with a command set of the
// tests' own that registers itself as a plug-in does.
#include <gtest/gtest.h>

#include <cstring>

#include "host/xpabi.h"
#include "tests/support.h"

using support::Has;

namespace {

// The probe's state: the request ASK issues and what its continuations saw.
DataReq g_req, g_req2;
// Reset fills this with 0xAB, so a byte the host did not write can be told from one it did. The
// longest accepted text takes 255 characters and a NUL, which leaves bytes 256 to 299 to show an
// overrun.
uint8_t g_slot[300];
// One entry for each call of a continuation: 0 when the answer was stored, 1 when the request was
// cancelled. An empty list means that no continuation ran.
std::vector<int32_t> g_aborts;
std::vector<bool> g_afterReturn;  // had ReqData returned when the continuation ran?
std::vector<int32_t> g_colors;
// Ask clears this before ReqData and sets it afterwards, so a continuation that reads false is
// running inside the call that issued its request.
bool g_returned = false;
const FormDesc kPrompt = {"Give: "};
const FormDesc kPrompt2 = {"Second: "};

// The record is zeroed first because the host refuses one whose tail bytes are not 0. It keeps the
// pointers it is given, so the destination and the prompt must outlive the request; here both are
// globals.
DataReq MakeReq(uint32_t sub, uint32_t flags, void* dest, const FormDesc* prompt, uint32_t kind, ReqNext next) {
  DataReq r;
  std::memset(&r, 0, sizeof r);
  r.head = REQ_HEAD;
  r.subKind = sub;
  r.flags = flags;
  r.mark = REQ_MARK;
  r.dest = dest;
  r.prompt = prompt;
  r.kind = kind;
  r.next = next;
  return r;
}

int32_t Ask(const DataReq* r) {
  g_returned = false;
  int32_t res = ReqData(r);
  g_returned = true;
  return res;
}

extern "C" {
// Ends the run after a cancelled request as well as an answered one, since a run without CmdEnd is
// reported as a fault.
int32_t XPAPI ProbeEnd(int32_t abort, int32_t, int32_t) {
  g_aborts.push_back(abort);
  g_afterReturn.push_back(g_returned);
  return CmdEnd();
}
// The first link of a chain: an answer leads to g_req2, whose own continuation must end the run. A
// cancelled request has no second step, so the run ends here.
int32_t XPAPI ProbeNext(int32_t abort, int32_t, int32_t) {
  g_aborts.push_back(abort);
  g_afterReturn.push_back(g_returned);
  if (abort) return CmdEnd();
  return Ask(&g_req2);
}
int32_t XPAPI ProbeInfo(void) { return FormSt(&kPrompt, FORMST_TO_HOST); }
int32_t XPAPI ProbeAsk(void) { return Ask(&g_req); }
int32_t XPAPI ProbeNoEnd(void) { return 0; }
int32_t XPAPI ProbeTwoEnds(void) {
  CmdEnd();
  return CmdEnd();
}
// Calls ReqData directly, without Ask, so g_returned says nothing about these requests. What the
// second call meets depends on the host's options: with continuations run inside ReqData the
// command has already ended, with later ones the first request is still outstanding.
int32_t XPAPI ProbeTwoAsks(void) {
  ReqData(&g_req);
  return ReqData(&g_req);
}
// The colour comes back as the return value, not through a request record and a continuation, so
// the command can end in the same call.
int32_t XPAPI ProbeColor(void) {
  g_colors.push_back(GetColorNr());
  return CmdEnd();
}
}

// Names are separated by NULs, and the literal's own terminator after the last one leaves an empty
// name at the end.
const char kNames[] = "ASK\0NOEND\0TWOENDS\0TWOASKS\0COLOR\0";
// The first entry answers INFO and has no name in kNames, so the n-th name belongs to the entry at
// index n: ASK is name 1 and kTable[1]. A new command needs its name and its procedure at matching
// places.
const CmdProc kTable[] = {ProbeInfo, ProbeAsk, ProbeNoEnd, ProbeTwoEnds, ProbeTwoAsks, ProbeColor, nullptr};
XPRecord g_rec = {0, kNames, kTable, 0, 0, 0, 0xF000, nullptr, 500, 0, 0, 500, 0, 0,
                  nullptr, 0, 0, 0, 0, 0, 0, {"probe"}};

// googletest builds a new fixture, and so a new host, for each test, but the probe's globals
// outlive it. SetUp therefore resets them, and TearDown takes the record out while the host member
// still exists.
class HostRequests : public ::testing::Test {
 protected:
  explicit HostRequests(xphost::Options o = {}) : host(o) {}
  void SetUp() override {
    ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
    XPRegCmd(&g_rec);
    Reset();
  }
  void TearDown() override { XPUnregCmd(&g_rec); }
  // Tests with a table call this before each row, because the rows share one host and one set of
  // globals. It leaves g_req2 and the host's transcript alone; the request it sets up is a valid
  // integer request that a test may replace or alter.
  static void Reset() {
    std::memset(g_slot, 0xAB, sizeof g_slot);
    g_aborts.clear();
    g_afterReturn.clear();
    g_colors.clear();
    g_req = MakeReq(REQ_INT, 0, g_slot, &kPrompt, KIND_TYPED, ProbeEnd);
  }
  int32_t SlotInt() const { return (int32_t)get4(g_slot); }
  float SlotFloat() const { return get4f(g_slot); }

  xphost::Host host;
};

}  // namespace

// What each sub-kind stores for an answer.
TEST_F(HostRequests, EachSubKindStoresItsAnswer) {
  // With this value "x$v-$$v" becomes "xabc-$v", as $$ stands for a plain $. The same variable
  // makes "1$v" into "1abc", which is no integer, so that row must fail.
  SetVar("v", "abc");
  struct Row {
    const char* name;
    uint32_t sub, flags, kind;
    std::string answer;
    std::function<void(const std::string&)> check;
  };
  // The returned check copies v: it is called after isInt has returned, when a reference to the
  // parameter would dangle.
  auto isInt = [&](int32_t v) { return [=, this](const std::string& n) { EXPECT_EQ(SlotInt(), v) << "row " << n; }; };
  auto isFloat = [&](float v) {
    return [=, this](const std::string& n) { EXPECT_EQ(SlotFloat(), v) << "row " << n; };
  };
  auto isText = [&](std::string v) {
    return [=](const std::string& n) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(g_slot)), v) << "row " << n;
      // For "abc" the text fills bytes 0 to 2 and the NUL byte 3, so byte 4 must still hold the
      // fill.
      EXPECT_EQ(g_slot[v.size() + 1], 0xAB) << "row " << n << ": written past the NUL";
    };
  };
  // A selection goes to the host and not to the slot, which must stay untouched. The ids are
  // expected in ascending order whatever order they were typed in: "6, 1 #5" gives 1, 5, 6.
  auto isSel = [&](std::vector<int> v) {
    return [=, this](const std::string& n) {
      EXPECT_EQ(host.selection(), v) << "row " << n;
      EXPECT_EQ(g_slot[0], 0xAB) << "row " << n;
    };
  };
  // A row with a null check is one whose answer must be refused. A pick stores four bytes, so its
  // rows compare the slot with the low 32 bits of the entity's address.
  const std::vector<Row> rows = {
      {"real", 1, 0, 1, "2.5", isFloat(2.5f)},
      {"real exponent", 1, 0, 1, "-1e-3", isFloat(-0.001f)},
      {"host value", 9, 0, 7, "0.1", isFloat(0.1f)},
      {"integer", 8, 0, 1, " -7 ", isInt(-7)},
      {"colour outside a byte", 14, 0, 7, "300", isInt(300)},
      {"layer by name", 15, 0, 7, "WALLS", isInt(256)},
      {"layer by number", 15, 0, 0, "-3", isInt(-3)},
      {"line style", 16, 0, 7, "4", isInt(4)},
      {"fill style outside 16 bits", 21, 0, 7, "65536", isInt(65536)},
      {"text as it stands", 2, 0x1000, 1, " spaced name ", isText(" spaced name ")},
      {"empty text", 2, 0x80000, 0, "\"\"", isText("")},
      {"macro variable", 2, 0x1000, 1, "x$v-$$v", isText("xabc-$v")},
      {"macro variable in a number", 8, 0, 1, "1$v", nullptr},
      {"pick", 4, 0, 6, "3", [&](const std::string& n) { EXPECT_EQ(get4(g_slot), (uint32_t)(uintptr_t)host.entity(3)) << n; }},
      {"pick none", 4, 0, 6, "none", isInt(0)},
      {"selection by ids", 3, 0, 6, "6, 1 #5", isSel({1, 5, 6})},
      {"selection all", 3, 0, 6, "all", isSel({1, 2, 3, 4, 5, 6})},
      {"selection none", 3, 0, 6, "none", isSel({})},
      {"selection ALL", 3, 0, 6, "ALL", isSel({1, 2, 3, 4, 5, 6})},
      {"selection None", 3, 0, 6, " None ", isSel({})},
      {"pick written #3", 4, 0, 6, "#3", [&](const std::string& n) { EXPECT_EQ(get4(g_slot), (uint32_t)(uintptr_t)host.entity(3)) << n; }},
      {"pick NONE", 4, 0, 6, "NONE", isInt(0)},
      {"selection written #1 #5", 3, 0, 6, "#1 #5", isSel({1, 5})},
      {"selection written #6,#2", 3, 0, 6, " #6,#2", isSel({2, 6})},
      {"text beginning with # and a digit", 2, 0x80000, 0, "#2 floor", isText("#2 floor")},
  };
  for (const Row& row : rows) {
    Reset();
    g_req = MakeReq(row.sub, row.flags, row.sub == 3 ? nullptr : g_slot, &kPrompt, row.kind, ProbeEnd);
    std::string err;
    bool ok = host.runScript("ASK\n" + row.answer, &err);
    if (!row.check) {
      EXPECT_FALSE(ok) << "row " << row.name;
      continue;
    }
    ASSERT_TRUE(ok) << "row " << row.name << ": " << err;
    EXPECT_EQ(g_aborts, std::vector<int32_t>{0}) << "row " << row.name;
    row.check(row.name);
    // After the answer, the selection the command made, or that it changed nothing.
    EXPECT_EQ(host.transcript()[host.transcript().size() - 2], "Give: " + row.answer) << "row " << row.name;
  }
  // ESC cancels with abort code 1 and stores nothing.
  Reset();
  std::string err;
  ASSERT_TRUE(host.runScript("ASK\nESC", &err)) << err;
  EXPECT_EQ(g_aborts, std::vector<int32_t>{1});
  EXPECT_EQ(g_slot[0], 0xAB);
}

// The flags set the longest text; a longer one is refused and nothing is
// written, so a slot of the plug-in's size never overflows.
TEST_F(HostRequests, LongestTextIsSetByTheFlags) {
  struct Row {
    uint32_t flags;
    size_t length;
    bool taken;
  };
  // Each limit is tried at its last accepted length and one past it. The 1000 characters would run
  // past g_slot itself if the host copied before it checked.
  for (const Row& row : std::vector<Row>{{0x1000, 127, true}, {0x1000, 128, false}, {0x80000, 255, true},
                                         {0x80000, 256, false}, {0x1000, 1000, false}}) {
    Reset();
    g_req = MakeReq(REQ_STRING, row.flags, g_slot, &kPrompt, KIND_TYPED, ProbeEnd);
    std::string err;
    // The second ASK shows whether the script went on. After an accepted text it starts a run that
    // is cancelled at the end of the script, which is no failure; after a refused one it must not
    // start, so g_aborts holds a single 1.
    bool ok = host.runScript("ASK\n" + std::string(row.length, 'n') + "\nASK", &err);
    std::string name = "flags " + std::to_string(row.flags) + " length " + std::to_string(row.length);
    EXPECT_EQ(ok, row.taken) << name << ": " << err;
    if (row.taken) {
      EXPECT_EQ(std::strlen(reinterpret_cast<char*>(g_slot)), row.length) << name;
      EXPECT_EQ(g_slot[row.length + 1], 0xAB) << name;
    } else {
      std::string max = row.flags == 0x1000 ? "127" : "255";
      EXPECT_EQ(err, "line 2: the answer has " + std::to_string(row.length) +
                         " characters; this request takes at most " + max)
          << name;
      EXPECT_EQ(g_aborts, std::vector<int32_t>{1}) << name << ": the request is cancelled";
      EXPECT_EQ(g_slot[0], 0xAB) << name;
      // Looks at the last byte the text would have reached, in case only its start was held back:
      // index 127 for 128 characters, 255 for 256, and the slot's last byte, 299, for 1000.
      EXPECT_EQ(g_slot[row.length < 300 ? row.length - 1 : 299], 0xAB) << name;
    }
  }
}

// A wrong answer fails the script at its line; the request is cancelled
// and nothing after it runs.
TEST_F(HostRequests, WrongAnswersFailTheScript) {
  struct Row {
    uint32_t sub;
    std::string answer;
    std::string message;
  };
  // The answers with a NUL give their length, since a string built from the pointer alone would
  // stop at that byte. The literal is split before the digit because "\02" would be read as a
  // single octal escape. Characters are counted from 1, so in "1", NUL, "2" the NUL is at 2.
  const std::vector<Row> rows = {
      {8, "abc", "the answer must be an integer, not \"abc\""},
      {8, "99999999999", "the answer must be an integer, not \"99999999999\""},
      {1, "1.5x", "the answer must be a real, not \"1.5x\""},
      {9, "1e50", "the answer must be a real, not \"1e50\""},
      {15, "walls", "no layer has the name \"walls\""},
      {4, "99", "no entity has the id 99"},
      {4, "first", "a pick is an entity id or \"none\", not \"first\""},
      {3, "1 99", "no entity has the id 99"},
      {3, "some", "a selection is \"all\", \"none\" or entity ids, not \"some\""},
      {16, "$nope", "no macro variable \"nope\""},
      {8, std::string("1\0" "2", 3), "the answer holds a NUL (byte 0) at character 2: \"1\\x002\""},
      {3, std::string("1\0", 2), "the answer holds a NUL (byte 0) at character 2: \"1\\x00\""},
      {4, std::string("#3\0" "9", 4), "the answer holds a NUL (byte 0) at character 3: \"#3\\x009\""},
      {8, "#7", "the answer must be an integer, not \"#7\""},
  };
  for (const Row& row : rows) {
    Reset();
    uint32_t kind = row.sub == 3 || row.sub == 4 ? KIND_PICK : KIND_DIALOG;
    g_req = MakeReq(row.sub, 0, row.sub == 3 ? nullptr : g_slot, &kPrompt, kind, ProbeEnd);
    std::string err;
    EXPECT_FALSE(host.runScript("# first\nASK\n\n" + row.answer + "\nINFO", &err)) << "row " << row.answer;
    EXPECT_EQ(err, "line 4: " + row.message) << "row " << row.answer;
    EXPECT_EQ(g_aborts, std::vector<int32_t>{1}) << "row " << row.answer;
    EXPECT_EQ(g_slot[0], 0xAB) << "row " << row.answer;
    EXPECT_FALSE(Has(host.transcript(), "> INFO")) << "row " << row.answer;
  }
}

// With a request pending, a line whose first non-blank character is # is
// an answer when a digit follows, and a comment otherwise.
TEST_F(HostRequests, CommentsWhileARequestIsPending) {
  struct Row {
    const char* name;
    uint32_t sub;
    std::string lines;
    int32_t stored;  // entity id for a pick
  };
  const std::vector<Row> rows = {
      {"comments before an integer", REQ_INT, "# how many?\n  #\n#x 5\n7", 7},
      {"comment, then a pick written #4", REQ_PICK, "# the hall\n #4", 4},
      {"comment that starts like an id", REQ_PICK, "#  3 is the kitchen\n2", 2},
  };
  for (const Row& row : rows) {
    Reset();
    g_req = MakeReq(row.sub, 0, g_slot, &kPrompt, row.sub == REQ_PICK ? KIND_PICK : KIND_TYPED, ProbeEnd);
    std::string err;
    ASSERT_TRUE(host.runScript("# a session\nASK\n" + row.lines + "\n# done", &err)) << "row " << row.name << ": " << err;
    EXPECT_EQ(g_aborts, std::vector<int32_t>{0}) << "row " << row.name;
    // An integer request stores the number itself, a pick the low 32 bits of the entity's address.
    uint32_t want = row.sub == REQ_PICK ? (uint32_t)(uintptr_t)host.entity(row.stored) : (uint32_t)row.stored;
    EXPECT_EQ(get4(g_slot), want) << "row " << row.name;
  }
  // With no request pending, # and a digit is still a comment.
  Reset();
  std::string err;
  ASSERT_TRUE(host.runScript("#1\n#2 INFO\nASK\n5", &err)) << err;
  EXPECT_EQ(SlotInt(), 5);
}

// Continuations are called from inside ReqData, or from the host's loop
// once ReqData has returned; a chain of requests runs either way.
TEST_F(HostRequests, ContinuationsInsideReqData) {
  g_req = MakeReq(REQ_INT, 0, g_slot, &kPrompt, KIND_TYPED, ProbeNext);
  // The second answer goes 8 bytes into the slot, clear of the four bytes of the first, so both
  // can be checked at the end.
  g_req2 = MakeReq(REQ_REAL, 0, g_slot + 8, &kPrompt2, KIND_TYPED, ProbeEnd);
  std::string err;
  ASSERT_TRUE(host.runScript("ASK\n5\n0.5", &err)) << err;
  EXPECT_EQ(g_aborts, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(g_afterReturn, (std::vector<bool>{false, false}));
  EXPECT_EQ(SlotInt(), 5);
  EXPECT_EQ(get4f(g_slot + 8), 0.5f);
  EXPECT_TRUE(Has(host.transcript(), "Second: 0.5"));
}

class HostRequestsLater : public HostRequests {
 protected:
  // Static because it is called for the base class's constructor argument, before there is an
  // object to call a member on.
  static xphost::Options Later() {
    xphost::Options o;
    o.continueLater = true;
    return o;
  }
  HostRequestsLater() : HostRequests(Later()) {}
};

TEST_F(HostRequestsLater, ContinuationsAfterReqDataReturned) {
  g_req = MakeReq(REQ_INT, 0, g_slot, &kPrompt, KIND_TYPED, ProbeNext);
  g_req2 = MakeReq(REQ_REAL, 0, g_slot + 8, &kPrompt2, KIND_TYPED, ProbeEnd);
  std::string err;
  ASSERT_TRUE(host.runScript("ASK\n5\n0.5\nASK\n6\nESC", &err)) << err;
  // Two runs of two requests each: 5 and 0.5 are answered, then 6 is answered and ESC cancels the
  // second request. The cancelled one stores nothing, so the 0.5 of the first run is still in the
  // slot below.
  EXPECT_EQ(g_aborts, (std::vector<int32_t>{0, 0, 0, 1}));
  EXPECT_EQ(g_afterReturn, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(SlotInt(), 6);
  EXPECT_EQ(get4f(g_slot + 8), 0.5f);
  // Two requests at once are refused.
  Reset();
  EXPECT_FALSE(host.runScript("TWOASKS\n1\n2", &err));
  EXPECT_EQ(err, "line 1: ReqData while another request is outstanding");
  // Only the second request is refused; the continuation of the first still runs, once and with
  // abort code 0.
  EXPECT_EQ(g_aborts, std::vector<int32_t>{0});
}

// A run must end with exactly one CmdEnd; the script stops at the first fault.
TEST_F(HostRequests, RunsThatEndTwiceOrNeverAreReported) {
  struct Row {
    std::string script;
    std::string error;
  };
  for (const Row& row : std::vector<Row>{
           {"NOEND\nINFO", "line 1: NOEND: the run ended without CmdEnd"},
           {"\nTWOENDS\nINFO", "line 2: TWOENDS: CmdEnd was called 2 times in one run"},
           {"TWOASKS\n1\nINFO", "line 2: ReqData after the command ended"},
           {"FOO\nINFO", "line 1: unknown command \"FOO\" (HELP lists the commands)"},
       }) {
    host.clearTranscript();
    std::string err;
    EXPECT_FALSE(host.runScript(row.script, &err)) << "row " << row.script;
    EXPECT_EQ(err, row.error) << "row " << row.script;
    EXPECT_FALSE(Has(host.transcript(), "> INFO")) << "row " << row.script;
  }
  std::string err;
  // Run on the same host after the faults above, so it also shows that a failed run does not block
  // the next one.
  EXPECT_TRUE(host.runScript("ask\n4\nINFO", &err)) << "names are matched in any case: " << err;
  EXPECT_TRUE(Has(host.transcript(), "> INFO"));
  EXPECT_TRUE(Has(host.transcript(), "Give: "));
}

// A record that breaks the DataReq layout is refused: its continuation is
// never called.
TEST_F(HostRequests, RequestRecordsMustKeepTheLayout) {
  struct Row {
    const char* name;
    std::function<void(DataReq&)> spoil;
    std::string error;
  };
  // Each row spoils one field of the valid integer request from Reset, so the message can only
  // come from that field. The values may be good elsewhere: flags 0x1000 suit a text and kind 6 a
  // pick, but not sub-kind 8. Byte +0x33 is tail[22], as the tail begins at +0x1D.
  const std::vector<Row> rows = {
      {"head", [](DataReq& r) { r.head = 0x30; },
       "the request record breaks the DataReq layout: head 0x30, not 0x31"},
      {"mark", [](DataReq& r) { r.mark = 3; }, "the request record breaks the DataReq layout: mark 3 at +0x0C, not 2"},
      {"tail", [](DataReq& r) { r.tail[22] = 1; },
       "the request record breaks the DataReq layout: tail byte +0x33 is 0x1, not 0"},
      {"sub-kind", [](DataReq& r) { r.subKind = 5; }, "ReqData: sub-kind 5 is not one this host serves"},
      {"kind", [](DataReq& r) { r.kind = 2; }, "ReqData: kind 2 is not one this host knows (0, 1, 6, 7)"},
      {"pick kind", [](DataReq& r) { r.kind = 6; }, "ReqData: sub-kind 8 cannot be asked with kind 6"},
      {"flags", [](DataReq& r) { r.flags = 0x1000; }, "ReqData: flags 0x1000 are not known for sub-kind 8"},
      {"destination", [](DataReq& r) { r.dest = nullptr; }, "ReqData: no destination"},
      {"continuation", [](DataReq& r) { r.next = nullptr; }, "ReqData: no continuation"},
  };
  for (const Row& row : rows) {
    Reset();
    row.spoil(g_req);
    std::string err;
    EXPECT_FALSE(host.runScript("ASK\n1", &err)) << "row " << row.name;
    EXPECT_EQ(err, "line 1: " + row.error) << "row " << row.name;
    // A wrong answer cancels its request with code 1, but a refused record never became a request,
    // so there is nothing to cancel.
    EXPECT_EQ(g_aborts, std::vector<int32_t>{}) << "row " << row.name;
    EXPECT_EQ(g_slot[0], 0xAB) << "row " << row.name;
  }
}

TEST_F(HostRequests, ScriptEndingWithARequestPendingCancelsIt) {
  std::string err;
  ASSERT_TRUE(host.runScript("ASK", &err)) << err;
  EXPECT_EQ(g_aborts, std::vector<int32_t>{1});
  const std::vector<std::string> t = host.transcript();
  // Stops the test here if the transcript is too short, as the next check indexes the line before
  // the last.
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[t.size() - 2], "the session ended with a request pending: cancelled");
  EXPECT_EQ(t.back(), "nothing changed");
}

TEST_F(HostRequests, ContinuationForNoOutstandingRequestIsRefused) {
  std::string err;
  // The answer is given directly and not through a script, so the message has no line number in
  // front.
  EXPECT_FALSE(host.answer("5", &err));
  EXPECT_EQ(err, "a continuation for a request that is not outstanding");
  EXPECT_EQ(g_aborts, std::vector<int32_t>{});
}

// The colour dialog takes the next line: a number, or ESC for none.
TEST_F(HostRequests, ColourDialogTakesTheNextLine) {
  SetVar("c", "7");
  std::string err;
  ASSERT_TRUE(host.runScript("COLOR\n5\nCOLOR\nESC\nCOLOR\n$c\nCOLOR\n-2\nCOLOR", &err)) << err;
  // ESC and the end of the script both give -1. A typed -2 is passed on as it stands, so a
  // negative result alone does not mean that no colour was chosen.
  EXPECT_EQ(g_colors, (std::vector<int32_t>{5, -1, 7, -2, -1}));
  EXPECT_TRUE(Has(host.trace(), "GetColorNr -> 7"));
  EXPECT_TRUE(Has(host.transcript(), "the session ended in the colour dialog: no colour"));
  EXPECT_FALSE(host.runScript("COLOR\nred", &err));
  EXPECT_EQ(err, "line 2: the colour dialog takes a colour number or ESC, not \"red\"");
  // The length 9 covers COLOR, the line break, 5, the NUL and 1.
  EXPECT_FALSE(host.runScript(std::string("COLOR\n5\0" "1", 9), &err));
  EXPECT_EQ(err, "line 2: the answer holds a NUL (byte 0) at character 2: \"5\\x001\"");
}
