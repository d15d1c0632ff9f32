// Sessions with the real plug-in: requests answered by script lines.
#include <gtest/gtest.h>

#include "tests/support.h"

using support::Has;

TEST(HostSession, AnswersRequestsInOrderAndTracesThem) {
  xphost::Host host;
  ASSERT_TRUE(support::LoadPlugin(host));
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  // Clearing the trace after both loads makes index 0 below the first call of FS2FS, whatever the
  // loads themselves recorded.
  host.clearTrace();
  std::string err;
  // The comment line and the blank line use up no request: FS2FS still gets 3 for its first prompt
  // and 4 for its second.
  ASSERT_TRUE(host.runScript("# a comment\n\nFS2FS\n3\n4\n", &err)) << err;
  EXPECT_TRUE(Has(host.transcript(), "> FS2FS"));
  EXPECT_TRUE(Has(host.transcript(), "From Fill Style [dialog]: 3"));
  EXPECT_TRUE(Has(host.transcript(), "to Fill Style [dialog]: 4"));
  // An assertion rather than an expectation, because the lines below index the trace and call
  // back() on it.
  ASSERT_GE(host.trace().size(), 3u);
  EXPECT_EQ(host.trace()[0], "ReqData sub=21 flags=0x0 kind=7 \"From Fill Style [dialog]: \"");
  EXPECT_EQ(host.trace()[1], "ReqData sub=21 flags=0x0 kind=7 \"to Fill Style [dialog]: \"");
  EXPECT_EQ(host.trace().back(), "CmdEnd");
}

namespace {

// Called by DLScan for each entity it visits, and picks a different kind of edit by id, so that
// one scan yields a changed, an undrawn, a cloned and an erased entity. Ids without a case, such
// as 4 and 6, stay as they are. It returns 0 every time, and the scan goes on to the later ids.
int32_t XPAPI EditVisitor(int32_t, uint8_t* e, int32_t, int32_t) {
  switch (get4(e + 8)) {  // the host keeps the id at 8
    case 1:
      e[ENT_COLOR] = 9;
      put4(e + ENT_LWIDTH, 0x3F800000);  // 1.0
      break;
    case 2: EUndraw(e); break;
    // The font is written through the pointer DLClone returns, not through e. The transcript still
    // reports it as a change of #3, not as a new entity.
    case 3: put2(DLClone(e) + TXT_FONT, 0); break;
    case 5: DLErase(e); break;
  }
  return 0;
}

extern "C" int32_t XPAPI EditCommand(void) {
  // Comes before the first edit, so that the one UNDO in the script takes back entities, layers
  // and header together.
  MarkUndo();
  DLScan(0, EditVisitor, 0x2000, 0, 0);
  uint8_t* h = GetHeaderAdr();
  put2(h + HDR_CURLAYER, 257);
  put4(h + HDR_INCHPERUNIT, 0x40000000);  // 2.0
  uint8_t* b = GetIBlk(3);
  // The block's first four bytes hold its whole size, and its last four are a zero that ends the
  // entries. Adding an entry of 14 bytes therefore means growing the block, writing over the old
  // end mark at size - 4, putting a new one at size + 10 and storing size + 14 at the front.
  uint32_t size = get4(b);
  SizeIBlk(3, size + 14);
  // Fetched again after the resize, so that nothing is written through the pointer taken before
  // it.
  b = GetIBlk(3);
  // Length 14 in four bytes, low byte first; number 2 + 1 * 256 = 258; flags 0; 0xFFFF, which is
  // -1; then the name with its NUL: 4 + 2 + 2 + 2 + 4 = 14. The length must match the bytes, since
  // a walk over the entries steps by it.
  const uint8_t entry[14] = {14, 0, 0, 0, 2, 1, 0, 0, 0xFF, 0xFF, 'N', 'E', 'W', 0};
  memcpy(b + size - 4, entry, sizeof entry);
  put4(b + size + 10, 0);
  put4(b, size + 14);
  // One past the new entry's 258, so that the next layer gets a number of its own.
  put2(b + LBLK_NEXTNR, 259);
  // Entries vary in length with their names, so this fixed sum fits just the layer table of
  // kSmallDrawing; a renamed or reordered layer there would move the target.
  put2(b + 16 + 16 + 16 + 19 + LENT_FLAGS, 0x80);  // WALLS, the fourth entry
  IBlkSVC(3, 3, b);
  return CmdEnd();
}
extern "C" int32_t XPAPI EditInfo(void) { return 0; }

// The script's EDIT runs the second entry, EditCommand.
const CmdProc kEditTable[] = {EditInfo, EditCommand, nullptr};
XPRecord g_editRec = {0, "EDIT\0", kEditTable, 0, 0, 0, 0xF000, nullptr, 500, 0, 0, 500, 0, 0,
                      nullptr, 0, 0, 0, 0, 0, 0, {"edit"}};

}  // namespace

// After each command the transcript says what changed in the drawing.
TEST(HostSession, TranscriptShowsWhatEachCommandChanged) {
  xphost::Host host;
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  XPRegCmd(&g_editRec);
  std::string err;
  ASSERT_TRUE(host.runScript("EDIT\nUNDO", &err)) << err;
  XPUnregCmd(&g_editRec);
  // The whole transcript is compared, so the order counts too: undrawn entities, then entities by
  // id, layers, and the header last. UNDO reports the same differences with old and new swapped,
  // and has no line for #2, whose data never changed.
  const std::vector<std::string> expected = {
      "> EDIT",
      "#2 is left undrawn",
      "changed #1: color 1 -> 9, lwidth 0.25 -> 1",
      "changed #3: font 2 -> 0",
      "erased #5 (note)",
      "layer changed: 256 \"WALLS\" -> 256 \"WALLS\" flags 0x80",
      "layer added: 258 \"NEW\"",
      "layers next_nr 258 -> 259",
      "header cur_layer 1 -> 257",
      "header inch_per_unit 0.5 -> 2",
      "> UNDO",
      "changed #1: color 9 -> 1, lwidth 1 -> 0.25",
      "changed #3: font 0 -> 2",
      "added #5 (note)",
      "layer changed: 256 \"WALLS\" flags 0x80 -> 256 \"WALLS\"",
      "layer removed: 258 \"NEW\"",
      "layers next_nr 259 -> 258",
      "header cur_layer 257 -> 1",
      "header inch_per_unit 2 -> 0.5",
  };
  EXPECT_EQ(host.transcript(), expected);
  EXPECT_TRUE(support::Has(host.trace(), "IBlkSVC 3 3 block"));
  // The erased #5 is back in its old place between 4 and 6, not at the end.
  EXPECT_EQ(host.entityIds(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

namespace {

// A person: asked again after a wrong answer.
class Person : public xphost::LineSource {
 public:
  explicit Person(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  // Hands out the lines in order and returns false once they are used up, which ends the session.
  // The prompt is recorded before that check, so a last prompt that gets no line is counted too.
  // Line numbers start at 1, because at_ is raised before it is copied.
  bool next(const std::string& prompt, std::string* line, int* lineNo) override {
    prompts.push_back(prompt);
    if (at_ >= lines_.size()) return false;
    *line = lines_[at_++];
    *lineNo = (int)at_;
    return true;
  }
  bool interactive() const override { return true; }
  std::vector<std::string> prompts;

 private:
  std::vector<std::string> lines_;
  size_t at_ = 0;
};

}  // namespace

TEST(HostSession, PersonIsAskedAgainAndSessionGoesOn) {
  xphost::Host host;
  ASSERT_TRUE(support::LoadPlugin(host));
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  // "three" is refused and the same prompt comes again, 3 and 9 then complete the command, and
  // NOSUCH is reported without ending the session. Six lines thus give seven prompts, the seventh
  // finding no line left.
  Person p({"FSN2FSN", "three", "3", "9", "NOSUCH", "INFO"});
  std::string err;
  EXPECT_TRUE(host.runSession(p, &err)) << err;
  EXPECT_EQ(p.prompts, (std::vector<std::string>{"xphost> ", "From Fill Style number: ", "From Fill Style number: ",
                                                 "to Fill Style number: ", "xphost> ", "xphost> ", "xphost> "}));
  EXPECT_TRUE(Has(host.transcript(), "the answer must be an integer, not \"three\""));
  EXPECT_TRUE(Has(host.transcript(), "changed #2: fstyle 3 -> 9"));
  EXPECT_TRUE(Has(host.transcript(), "error: unknown command \"NOSUCH\" (HELP lists the commands)"));
  EXPECT_TRUE(Has(host.transcript(), "> INFO"));
}

// Names, texts and variables from a drawing or an answer are shown with the
// trace's escapes: a control character can neither start a line of its own
// in the transcript nor reach the terminal.
TEST(HostSession, TranscriptEscapesControlCharacters) {
  xphost::Host host;
  ASSERT_TRUE(support::LoadPlugin(host));
  // The raw string leaves the backslashes to the JSON reader, which turns them into the real
  // control characters. The layer name then holds a line break followed by "> FAKE", which printed
  // as it is would look like a command line.
  ASSERT_TRUE(support::LoadDrawing(host, R"({
    "header": {"cur_color": 1, "cur_layer": 1, "inch_per_unit": 1},
    "layers": {"next_nr": 257, "entries": [{"nr": 0, "name": "MERGE"},
      {"nr": 256, "name": "W\u001b[31m\n> FAKE \"x\" \\"}]},
    "entities": [{"id": 1, "type": "text", "color": 1, "layer": 256, "lstyle": 0, "fstyle": 0, "lwidth": 0,
      "font": 0, "stretch": 1, "at": [0, 0], "height": 1, "text": "a\rb\u0007\t"}],
    "vars": {"v\u001b": "x\ny"}
  })"));
  std::string err;
  ASSERT_TRUE(host.runScript("LAYERS\nLIST\nVARS\nADDLAYER\nN\x1b[0m\"q\x7f\n", &err)) << err;
  // Newline and tab have short escapes, other control characters appear as \x and two hex digits.
  // Quotes and backslashes are escaped inside quoted values, while the echoed answer after "Layer
  // name: " stands unquoted and keeps its quote bare.
  const std::vector<std::string> want = {
      "> LAYERS",
      "0 \"MERGE\" flags 0x0 aux -1",
      "256 \"W\\x1b[31m\\n> FAKE \\\"x\\\" \\\\\" flags 0x0 aux -1",
      "next_nr 257",
      "> LIST",
      "#1 text color 1 layer 256 lstyle 0 fstyle 0 lwidth 0 font 0 stretch 1 \"a\\x0db\\x07\\t\"",
      "> VARS",
      "$v\\x1b = \"x\\ny\"",
      "> ADDLAYER",
      "Layer name: N\\x1b[0m\"q\\x7f",
      "layer added: 257 \"N\\x1b[0m\\\"q\\x7f\"",
      "layers next_nr 257 -> 258",
  };
  EXPECT_EQ(host.transcript(), want);
  for (const std::string& line : host.transcript())
    for (char c : line)
      EXPECT_TRUE((unsigned char)c >= 0x20 && (unsigned char)c != 0x7f) << "a control character in: " << line;
}

// A person ends the session with QUIT, written in any case and with blanks
// around it, as commands are; while a request is pending QUIT is an answer.
TEST(HostSession, PersonEndsTheSessionWithQuit) {
  for (std::string quit : {"QUIT", "quit", "  Quit \t", "QUIT  "}) {
    SCOPED_TRACE("\"" + quit + "\"");
    xphost::Host host;
    ASSERT_TRUE(support::LoadPlugin(host));
    ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
    Person p({"LAYERS", quit, "INFO"});
    std::string err;
    EXPECT_TRUE(host.runSession(p, &err)) << err;
    // Two prompts, one for LAYERS and one for the quit line, show that INFO was never read.
    EXPECT_EQ(p.prompts, (std::vector<std::string>{"xphost> ", "xphost> "}));
    EXPECT_FALSE(Has(host.transcript(), "> INFO"));
    // QUIT must not pass through as an unknown command, which would also leave INFO unrun but
    // record an error.
    EXPECT_TRUE(host.errors().empty());
  }
  // As an answer, QUIT is the text it is.
  xphost::Host host;
  ASSERT_TRUE(support::LoadPlugin(host));
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  // The first QUIT answers the layer name request and becomes a name; the session goes on to
  // LAYERS, and the last line, given at the command prompt, ends it.
  Person p({"ADDLAYER", "QUIT", "LAYERS", "quit"});
  std::string err;
  EXPECT_TRUE(host.runSession(p, &err)) << err;
  EXPECT_TRUE(Has(host.transcript(), "layer added: 258 \"QUIT\""));
  // A script has no QUIT: it ends at its end.
  EXPECT_FALSE(host.runScript("QUIT\nINFO", &err));
  // The script stops at its first unknown command and names the line, where the person's session
  // above went on after NOSUCH.
  EXPECT_EQ(err, "line 1: unknown command \"QUIT\" (HELP lists the commands)");
}
