// The command names, the handler table and the help text, as the host
// reads them from the registration record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/frame_support.h"

using namespace frametest;

namespace {

// The order is part of the test: the record's bytes and host.commandNames() are both compared with
// this list in sequence. The names hold 113 characters, so with 19 terminators and one closing
// zero the block is 113 + 19 + 1 = 133 bytes, the size the first test reads.
const std::vector<std::string> kNames = {
    "FS2FS",     "FSN2FSN",  "C2LW",    "C2LS", "FS2L",  "ADDLAYER", "FIXLAYER",
    "MPOLY2L",   "LS2LW",    "L2LW",    "FONTARIAL", "SETUNITS", "STRFACT", "GVD",
    "GDATE",     "DELNOTES", "SETPICKA", "GCOL", "GCOLE",
};

// Lines 1 to 26, as users of the host know them.
const std::vector<std::string> kHelpHead = {
    "Tarvon/Olvane XP from Halvik",
    "",
    "Dorna 2.07 commands:",
    "",
    "Requires Tarvon or Olvane version 6.03 or higher",
    "",
    "\tFS2FS - Change Fill Style to Fill Style",
    "\tFSN2FSN - Change Fill Style number to Fill Style number",
    "\tC2LW - Change line width for all entities with a certain color",
    "\tLS2LW - Change line width for all entities with a certain line style",
    "\tL2LW - Change line width for all entities on a layer",
    "\tC2LS - Change line style for all entities with a certain color",
    "\tFS2L - Change layer for all entities with a certain fill style",
    "\tADDLAYER - Add a new (empty) layer",
    "\tFIXLAYER - Rearange all layernumbers",
    "\tMPOLY2L - Move all multipolys to one layer",
    "\tFONTARIAL - Set all texts to the Arial font",
    "\tSETUNITS - Set drawing unit",
    "\tSTRFACT - Set stretch factor",
    "\tGVD - Get value with decimals",
    "\tGDATE - Get todays date",
    "\tDELNOTES - Delete all notes in the drawing",
    "\tSETPICKA - Set pick aperture value",
    "\tGCOL - Macro command to ask for color",
    "\tGCOLE - Macro command to get color for entity",
    "",
};

// Splits at newlines and keeps the empty piece after a final one, which std::getline drops: "a\n"
// gives "a" and "". An empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  if (!text.empty() && text.back() == '\n') lines.push_back("");
  return lines;
}

// Words: runs of letters and digits.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  // The added space ends a word that runs to the end of the text; without it the last word would
  // be lost.
  for (char c : text + " ") {
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // above 127 may have.
    if (std::isalnum((unsigned char)c)) {
      w += c;
    } else if (!w.empty()) {
      words.push_back(w);
      w.clear();
    }
  }
  return words;
}

// Loads the plug-in into a new host for each test. A failed assertion in SetUp skips the test
// body, so the tests can use rec without a null check.
class FrameTables : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(host.load(DORNA_TEST_PLUGIN, &err)) << err;
    ASSERT_NE(host.record(), nullptr);
    rec = host.record();
  }
  xphost::Host host;
  XPRecord* rec = nullptr;
};

}  // namespace

TEST_F(FrameTables, NamesAreNineteenThenAnEmptyName) {
  std::string expected;
  // Adding the character '\0' appends a real zero byte; the literal "\0" would append nothing,
  // because it reads as an empty C string.
  for (auto& n : kNames) expected += n + '\0';
  expected += '\0';
  ASSERT_EQ(expected.size(), 133u);
  // The explicit length is needed: a string built from the pointer alone would stop after FS2FS.
  EXPECT_EQ(std::string(rec->cmdNames, 133), expected);
  EXPECT_EQ(host.commandNames(), kNames);
  for (size_t i = 0; i < 133; i++) {
    char c = rec->cmdNames[i];
    EXPECT_TRUE(c == 0 || std::isupper((unsigned char)c) || std::isdigit((unsigned char)c)) << "byte " << i;
  }
}

// There is one more handler than there are names, so the table's length cannot be taken from
// kNames.
TEST_F(FrameTables, HandlerTableIsTwentyDistinctProceduresThenZero) {
  std::set<CmdProc> seen;
  for (int slot = 0; slot < 20; slot++) {
    EXPECT_NE(rec->cmdTable[slot], nullptr) << "slot " << slot;
    // insert() reports false in .second when the procedure was already in the set, that is, when
    // two slots share a handler.
    EXPECT_TRUE(seen.insert(rec->cmdTable[slot]).second) << "slot " << slot << " repeats an earlier one";
  }
  // The offset 20 * 4 = 80 counts four-byte pointers, so this check holds for a 32-bit build only.
  EXPECT_EQ(Word(rec->cmdTable, 20 * 4), 0u) << "the word after slot 19";
}

TEST_F(FrameTables, HelpTextIsByteExact) {
  // The record holds the address of the text as a 32-bit word at offset 0x54, and the text must
  // end with a zero byte for the string to be built from it.
  const std::string help = reinterpret_cast<const char*>(Word(rec, 0x54));
  auto lines = Lines(help);
  // Fatal, because the checks below index lines up to 27.
  ASSERT_EQ(lines.size(), 28u) << help;
  EXPECT_NE(help.back(), '\n');
  for (size_t i = 0; i < kHelpHead.size(); i++) EXPECT_EQ(lines[i], kHelpHead[i]) << "line " << i + 1;
  EXPECT_EQ(help.find('\r'), std::string::npos);
  EXPECT_EQ(help.find('!'), std::string::npos) << "no placeholder: the host shows it unchanged";
  EXPECT_EQ(std::count(help.begin(), help.end(), '\t'), 19) << "a tab on lines 7 to 25 only";

  // Lines 27 and 28: our own two notes, short, naming no command, and
  // line 27 quotes something between an inner pair of double quotes.
  for (int i : {26, 27}) {
    EXPECT_FALSE(lines[i].empty()) << "line " << i + 1;
    EXPECT_LE(lines[i].size(), 72u) << "line " << i + 1;
    EXPECT_NE(lines[i][0], '\t') << "line " << i + 1;
  }
  const std::string& l27 = lines[26];
  // If there is no quote, q1 is npos and q1 + 1 wraps to 0; the second search then finds nothing
  // either and the assertion below stops the test.
  size_t q1 = l27.find('"'), q2 = l27.find('"', q1 + 1);
  ASSERT_NE(q2, std::string::npos) << l27;
  // Text must stand before the first quote, after the second and between the two.
  EXPECT_GT(q1, 0u);
  EXPECT_LT(q2 + 1, l27.size());
  EXPECT_GT(q2, q1 + 1);
  EXPECT_EQ(std::count(l27.begin(), l27.end(), '"'), 2);

  // Each command is named once, on its own line; line 25 names GCOLE.
  auto words = Words(help);
  // Whole words are counted, not substrings, since some names contain others: GCOL would otherwise
  // be found again inside GCOLE.
  for (auto& n : kNames) EXPECT_EQ(std::count(words.begin(), words.end(), n), 1) << n;
  EXPECT_EQ(Words(lines[24])[0], "GCOLE");
}
