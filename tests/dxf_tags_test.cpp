// The group-level DXF document: the sample files load and write back byte
// for byte in every line-end form, bad files are refused with the line (or
// byte offset) and a message, and edits write what a DXF reader reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fast_float/fast_float.h"
#include "xphost/dxf/tags/dxf_doc.h"
#include "xphost/base/workers.h"

using xphost::dxf::Doc;
using xphost::dxf::Error;
using xphost::dxf::Format;
using xphost::dxf::NewGroup;
using xphost::dxf::NONE;
using xphost::dxf::Range;
using xphost::dxf::Record;

namespace {

// The file is read in binary mode, because text mode on Windows would turn CRLF into LF and the
// byte-for-byte comparisons would no longer be against the file's own bytes. A file that cannot be
// opened gives an empty string and no error, so the caller has to notice.
std::string readData(const std::string& name) {
  std::ifstream f(std::string(DORNA_DXF_DATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every line end as `eol`; "mixed" alternates LF and CRLF.
std::string withLineEnds(const std::string& in, const std::string& eol) {
  // The input is first brought to plain LF in passing, by dropping a CR that stands right before
  // an LF, and each LF is then replaced. A CRLF file asked for as CRLF therefore does not end up
  // with CR CR LF. A CR without an LF after it is kept as data.
  std::string out;
  out.reserve(in.size() * 2);
  size_t line = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    if (in[i] == '\n') {
      // For "mixed" the counter starts at 0, so the first line ends in LF, the second in CRLF, the
      // third in LF and so on. EveryLineEndFormWritesBackAsItCame relies on the first line having
      // LF.
      out += eol == "mixed" ? (line++ % 2 ? "\r\n" : "\n") : eol;
      continue;
    }
    out += in[i];
  }
  return out;
}

// Gives a load's outcome as one string, so that tables of rows can compare it directly: "(loads)",
// or the position and the message as in "7: the file ends ...". The position is a line number
// counted from 1 for a text file and a byte offset counted from 0 for a binary one.
std::string loadError(const std::string& bytes) {
  Doc d;
  Error e;
  if (d.load(bytes, &e)) return "(loads)";
  return std::to_string(e.pos) + ": " + e.message;
}

// The trimmed text of a record's first `code` group, or "(none)".
std::string field(const Doc& d, const Record& r, int code) {
  // Only the first group with this code counts, and NONE has to be caught before text() is called,
  // since it is no group's number.
  uint32_t g = d.findInRecord(r, code);
  return g == NONE ? "(none)" : d.text(g);
}

// What a load of one sample is expected to report. An empty version stands for a file that names
// none, and an empty codePage for one that gives no code page. A sample without a LAYER table has
// 0 layers, the same as one whose table is empty.
struct Sample {
  const char* file;
  const char* version;
  Format format;
  const char* codePage;
  size_t layers;    // entries of the LAYER table
  size_t entities;  // records of the ENTITIES section
  bool crlf;
};

// The figures of tests/data/dxf/PROVENANCE.md.
const Sample kSamples[] = {
    {"ezdxf-ASCII_R12.dxf", "AC1009", Format::Ascii, "", 2, 3, false},
    {"ezdxf-Leica_Disto_S910.dxf", "AC1009", Format::Ascii, "", 3, 32, false},
    {"ezdxf-POLI-ALL210_12.DXF", "AC1009", Format::Ascii, "", 2, 162, false},
    {"ezdxf-cc_dxflib.dxf", "AC1009", Format::Ascii, "", 2, 7, false},
    {"ezdxf-bin_dxf_r12.dxf", "AC1009", Format::Binary, "ansi_1252", 1, 3, false},
    {"ezdxf-bin_dxf_r2000.dxf", "AC1015", Format::Binary, "ANSI_1252", 2, 1, false},
    {"ezdxf-small_r13.dxf", "AC1012", Format::Ascii, "dos932", 3, 75, false},
    {"ezdxf-empty_handles.dxf", "", Format::Ascii, "", 0, 8, false},
    {"ezdxf-dxf_unicode.dxf", "AC1027", Format::Ascii, "ANSI_1252", 3, 0, false},
    {"ezdxf-colors.dxf", "AC1032", Format::Ascii, "ANSI_1252", 3, 28, false},
    {"ezdxf-valid_lineweights.dxf", "AC1027", Format::Ascii, "ANSI_1252", 2, 50, false},
    {"ezdxf-hatches_1.dxf", "AC1032", Format::Ascii, "ANSI_1252", 1, 32, false},
    {"ezdxf-multi_insert_with_attribs.dxf", "AC1027", Format::Ascii, "ANSI_1252", 3, 5, false},
    {"ezdxf-text_alignments.dxf", "AC1018", Format::Ascii, "ANSI_1252", 2, 58, false},
    {"ezdxf-no_layouts.dxf", "AC1021", Format::Ascii, "ANSI_1256", 2, 2, false},
    {"dxfparser-extendeddata.dxf", "AC1027", Format::Ascii, "ANSI_1252", 1, 9, true},
    {"dxfparser-polylines.dxf", "", Format::Ascii, "", 0, 340, false},
    {"skymaker-issue53.dxf", "AC1014", Format::Ascii, "", 1, 121, true},
    {"trimesh-ae.r2013b.dxf", "AC1027", Format::Binary, "ANSI_1252", 1, 17, false},
    {"trimesh-LM2.dxf", "AC1021", Format::Ascii, "ANSI_1250", 4, 98, true},
    {"cadquery-spline.dxf", "AC1014", Format::Ascii, "ANSI_1252", 3, 3, false},
    // The versions before AC1009 (tests/data/dxf-old/README.md): no
    // handles, no subclass markers, some without TABLES or HEADER.
    {"../dxf-old/r10-AC1006.dxf", "AC1006", Format::Ascii, "", 3, 8, false},
    {"../dxf-old/r9-AC1004.dxf", "AC1004", Format::Ascii, "", 2, 3, false},
    {"../dxf-old/r26-AC1003.dxf", "AC1003", Format::Ascii, "", 0, 2, false},
    {"../dxf-old/r25-AC1002.dxf", "AC1002", Format::Ascii, "", 0, 2, false},
    {"../dxf-old/r22-AC1001.dxf", "AC1001", Format::Ascii, "", 0, 1, false},
    {"../dxf-old/no-header.dxf", "", Format::Ascii, "", 0, 2, false},
};

TEST(DxfTags, SamplesLoadAndWriteBackByteForByte) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.file);
    // The document's values point into the string it was loaded from, as the address comparisons
    // in the tests below show. The string therefore has to live, unchanged, as long as the
    // document is used.
    std::string bytes = readData(s.file);
    // readData gives an empty string for a file it cannot open, so a missing sample stops here
    // instead of showing up as a load error.
    ASSERT_FALSE(bytes.empty());
    Doc d;
    Error e;
    ASSERT_TRUE(d.load(bytes, &e)) << Doc::describe(s.file, e);
    EXPECT_EQ(d.version(), s.version);
    // The number is what follows the two letters "AC": "AC1015" gives 1015. A file without a
    // version is expected to count as 1009, so code that compares version numbers treats it like
    // an R12 file.
    EXPECT_EQ(d.versionNumber(), *s.version ? std::atoi(s.version + 2) : 1009);
    EXPECT_EQ(d.format(), s.format);
    EXPECT_EQ(d.codePage(), s.codePage);
    const xphost::dxf::Table* layers = d.table("LAYER");
    // table() gives a null pointer when the file has no such table, which the samples record as 0
    // layers.
    EXPECT_EQ(layers ? layers->entries.size() : 0u, s.layers);
    EXPECT_EQ(d.entities().size(), s.entities);
    if (s.format == Format::Ascii) {
      EXPECT_EQ(d.lineEnd(), s.crlf ? "\r\n" : "\n");
    }
    // The comparison is made inside EXPECT_TRUE, not with EXPECT_EQ, so a failure prints one
    // sentence and not two whole files.
    EXPECT_TRUE(d.toString() == bytes) << "the file written back differs";
  }
}

TEST(DxfTags, EveryLineEndFormWritesBackAsItCame) {
  for (const Sample& s : kSamples) {
    if (s.format != Format::Ascii) continue;
    std::string bytes = readData(s.file);
    Doc orig;
    Error e;
    ASSERT_TRUE(orig.load(bytes, &e));
    // The first character is enough to tell the three forms apart: '\n', '\r' or the 'm' of
    // "mixed". The trace text and the expected line end below both go by it.
    for (const char* eol : {"\n", "\r\n", "mixed"}) {
      SCOPED_TRACE(std::string(s.file) + (eol[0] == '\n' ? " LF" : eol[0] == '\r' ? " CRLF" : " mixed"));
      std::string variant = withLineEnds(bytes, eol);
      Doc d;
      ASSERT_TRUE(d.load(variant, &e)) << Doc::describe(s.file, e);
      ASSERT_EQ(d.groupCount(), orig.groupCount());
      EXPECT_TRUE(d.toString() == variant) << "the file written back differs";
      // Every 97th group is compared with the file as it came. The values have to be equal
      // although the line ends differ, because a line end, CR included, is no part of a value.
      for (uint32_t g = 0; g < d.groupCount(); g += 97)
        ASSERT_EQ(d.value(g), orig.value(g)) << "group " << g;
      // An added group gets the file's line end: that of its first line.
      uint32_t eof = d.groupCount() - 1;
      // The last group is 0 EOF, since a load refuses a file with anything after it. The new group
      // thus goes in at the last place where the file may still hold one.
      d.insertBefore(eof, 999, "added");
      std::string out = d.toString();
      // For "mixed" the new lines end in LF, because withLineEnds gives the first line LF. The
      // group code is expected without padding, although the small file pads its own codes to
      // three places.
      std::string want = std::string("999") + (eol[0] == 'm' ? "\n" : eol) + "added" + (eol[0] == 'm' ? "\n" : eol);
      EXPECT_NE(out.find(want), std::string::npos);
    }
  }
}

// A small R2000 file with a layer, a line, a polyline and an insert with an
// attribute, the line owning an extension dictionary.
const char* kSmall =
    "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n  9\n$HANDSEED\n  5\n50\n  0\nENDSEC\n"
    "  0\nSECTION\n  2\nTABLES\n"
    "  0\nTABLE\n  2\nLAYER\n  5\n2\n330\n0\n100\nAcDbSymbolTable\n 70\n     1\n"
    "  0\nLAYER\n  5\n10\n330\n2\n100\nAcDbSymbolTableRecord\n100\nAcDbLayerTableRecord\n  2\n0\n 70\n     0\n"
    " 62\n     7\n  6\nCONTINUOUS\n"
    "  0\nENDTAB\n  0\nENDSEC\n"
    "  0\nSECTION\n  2\nENTITIES\n"
    "  0\nLINE\n  5\n20\n102\n{ACAD_XDICTIONARY\n360\n40\n102\n}\n330\n1F\n100\nAcDbEntity\n  8\n0\n"
    "100\nAcDbLine\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 11\n10.0\n 21\n5.000\n 31\n0.0\n"
    "  0\nPOLYLINE\n  5\n21\n330\n1F\n100\nAcDbEntity\n  8\n0\n100\nAcDb2dPolyline\n 66\n     1\n"
    "  0\nVERTEX\n  5\n22\n330\n21\n100\nAcDbEntity\n  8\n0\n100\nAcDbVertex\n 10\n1.0\n 20\n1.0\n"
    "  0\nSEQEND\n  5\n23\n330\n21\n100\nAcDbEntity\n  8\n0\n"
    "  0\nINSERT\n  5\n24\n330\n1F\n100\nAcDbEntity\n  8\n0\n 62\n     3\n100\nAcDbBlockReference\n 66\n     1\n  2\nB\n"
    "  0\nATTRIB\n  5\n25\n330\n24\n100\nAcDbEntity\n  8\n0\n100\nAcDbText\n  1\nv\n"
    "  0\nSEQEND\n  5\n26\n330\n24\n100\nAcDbEntity\n  8\n0\n"
    "  0\nENDSEC\n"
    "  0\nSECTION\n  2\nOBJECTS\n"
    "  0\nDICTIONARY\n  5\n40\n330\n20\n100\nAcDbDictionary\n  3\nX\n360\n41\n"
    "  0\nXRECORD\n  5\n41\n330\n40\n100\nAcDbXrecord\n  1\nkept by the dictionary\n"
    "  0\nDICTIONARY\n  5\n42\n330\n0\n100\nAcDbDictionary\n"
    "  0\nENDSEC\n  0\nEOF\n";

// The 1-based line where `needle` (a whole line) first is.
uint32_t lineOf(const std::string& text, const std::string& needle, int nth = 0) {
  // The needle is looked for with a line end on both sides, so part of a line does not match, and
  // neither does the text's first line. `nth` counts from 0: lineOf(ok, "LAYER", 1) passes over
  // the table's name and finds the entry. When there is no such line the result is 0, which is no
  // line's number.
  size_t at = 0;
  for (;;) {
    at = text.find("\n" + needle + "\n", at);
    if (at == std::string::npos) return 0;
    if (nth-- == 0) break;
    // Only one character is skipped, because the line end that closes one match may also open the
    // next, as with two equal lines in a row.
    at += 1;
  }
  uint32_t line = 2;
  for (size_t i = 0; i < at; ++i) line += text[i] == '\n';
  return line;
}

// The number of lines of `text` (the last one ends with a line end).
uint32_t lines(const std::string& text) { return static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n')); }

// Only the first place is changed. When `from` is not found the text comes back as it was, so a
// row whose pattern no longer fits the small file shows up as "(loads)" where a refusal is
// expected.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The file with its ENTITIES section moved after OBJECTS.
std::string entitiesLast(const std::string& text) {
  // The 11 is the length of "  0\nENDSEC\n", so the piece cut out includes the section's own end.
  // The search for ENDSEC starts at the section, as earlier sections have one too.
  size_t a = text.find("  0\nSECTION\n  2\nENTITIES\n"), e = text.find("  0\nENDSEC\n", a) + 11;
  std::string sec = text.substr(a, e - a), rest = text.substr(0, a) + text.substr(e);
  // The section goes in right before the last 0 EOF, which puts it after OBJECTS and still inside
  // the file.
  return rest.insert(rest.rfind("  0\nEOF\n"), sec);
}

TEST(DxfTags, BadFilesAreRefusedWithLineAndMessage) {
  const std::string ok = kSmall;
  // The small file itself has to load, so that each refusal below comes from the one change its
  // row makes.
  ASSERT_EQ(loadError(ok), "(loads)");
  std::string noEof = ok.substr(0, ok.size() - std::string("  0\nEOF\n").size());
  struct Row {
    std::string what;
    std::string bytes;
    std::string want;
  };
  // Each group takes two lines, so in the small file codes are on odd lines and values on even
  // ones. A bad code is reported at its own line and a bad value at the value's line, one further.
  // A missing or misplaced record is reported at the line of a group 0. That explains the offsets:
  // in "  0", SECTION, "  2", ENTITIES the name is three lines below the section's start, hence
  // lineOf(...) - 3, while a table's first line is one above the word TABLE, hence - 1.
  std::vector<Row> rows = {
      {"empty", "", "1: an empty file"},
      {"odd number of lines", ok.substr(0, ok.find("AC1015")), "7: the file ends after group code 1 without its value"},
      {"cut inside the file", ok.substr(0, ok.find("  0\nPOLYLINE")), std::to_string(lines(ok.substr(0, ok.find("  0\nPOLYLINE")))) + ": the file ends without 0 EOF"},
      {"no EOF", noEof, std::to_string(lines(noEof)) + ": the file ends without 0 EOF"},
      {"a group code that is not a number", replaced(ok, " 62\n     7", " 6x\n     7"), std::to_string(lineOf(ok, " 62")) + ": \" 6x\" is not a group code"},
      {"a group code out of range", replaced(ok, " 62\n     7", "2000\n     7"), std::to_string(lineOf(ok, " 62")) + ": group code 2000 is out of range (0 to 1071)"},
      {"a real that does not parse", replaced(ok, "5.000", "5.0.0"), std::to_string(lineOf(ok, "5.000")) + ": group 21 holds \"5.0.0\", not a number"},
      {"an integer that does not parse", replaced(ok, " 62\n     7", " 62\n   7.5"), std::to_string(lineOf(ok, "     7")) + ": group 62 holds \"   7.5\", not an integer"},
      {"a real no double holds", replaced(ok, "5.000", "1e400"), std::to_string(lineOf(ok, "5.000")) + ": group 21 holds \"1e400\", not a finite number"},
      {"a real of 400 digits", replaced(ok, "5.000", std::string(400, '9')), std::to_string(lineOf(ok, "5.000")) + ": group 21 holds \"" + std::string(40, '9') + "...\", not a finite number"},
      {"cut inside the binary sentinel", "AutoCAD Binary D", "0: the file ends inside its binary sentinel"},
      {"cut inside the first line", "  0", "1: the file ends inside its first line"},
      {"an empty integer", replaced(ok, " 62\n     7", " 62\n"), std::to_string(lineOf(ok, "     7")) + ": group 62 holds \"\", not an integer"},
      {"a binary chunk with an odd digit", replaced(ok, "  1\nv\n", "310\nABC\n"), std::to_string(lineOf(ok, "v")) + ": group 310 holds \"ABC\", not hexadecimal bytes"},
      {"binary data in a text value", replaced(ok, "  1\nv\n", std::string("  1\nv\0w\n", 8)), std::to_string(lineOf(ok, "v")) + ": binary data in a text DXF file"},
      {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "1: \"\\x89PNG\" is not a group code"},
      {"no ENDSEC", replaced(ok, "  0\nENDSEC\n  0\nSECTION\n  2\nOBJECTS", "  0\nSECTION\n  2\nOBJECTS"),
       std::to_string(lineOf(ok, "OBJECTS") - 5) + ": section ENTITIES (line " + std::to_string(lineOf(ok, "ENTITIES") - 3) + ") has no ENDSEC"},
      {"no ENDTAB", replaced(ok, "  0\nENDTAB\n", ""), std::to_string(lineOf(ok, "ENDTAB") - 1) + ": table LAYER (line " + std::to_string(lineOf(ok, "TABLE") - 1) + ") has no ENDTAB"},
      {"a table holding another kind of record", replaced(ok, "  0\nLAYER\n  5\n10", "  0\nLTYPE\n  5\n10"), std::to_string(lineOf(ok, "LAYER", 1) - 1) + ": table LAYER holds a LTYPE entry"},
      {"a table entry without a name", replaced(ok, "  2\n0\n 70\n     0\n", " 70\n     0\n"), std::to_string(lineOf(ok, "LAYER", 1) - 1) + ": a LAYER entry without its name (group 2)"},
      {"a table declaring fewer than no entries", replaced(ok, " 70\n     1", " 70\n    -1"), std::to_string(lineOf(ok, "     1")) + ": table LAYER declares -1 entries"},
      {"a handle that is not hexadecimal", replaced(ok, "  5\n21\n", "  5\nX1\n"), std::to_string(lineOf(ok, "21") ) + ": handle \"X1\" is not hexadecimal"},
      {"a group outside any section", replaced(ok, "  0\nSECTION\n  2\nTABLES", "  8\nX\n  0\nSECTION\n  2\nTABLES"), std::to_string(lineOf(ok, "TABLES") - 3) + ": expected 0 SECTION or 0 EOF, found group 8 \"X\""},
      {"a section without a name", replaced(ok, "  0\nSECTION\n  2\nTABLES", "  0\nSECTION\n  8\nTABLES"), std::to_string(lineOf(ok, "TABLES") - 3) + ": a SECTION without its name (group 2)"},
      {"data after EOF", ok + "  0\nLINE\n", std::to_string(lineOf(ok, "EOF") + 1) + ": data after 0 EOF"},
      {"an unsupported version", replaced(ok, "AC1015", "AC1007"), "8: DXF version \"AC1007\" is not supported (AC1001 to AC1006, AC1009 to AC1032)"},
      {"sections out of order", entitiesLast(ok), std::to_string(lineOf(entitiesLast(ok), "ENTITIES") - 3) + ": section ENTITIES comes after OBJECTS (line " + std::to_string(lineOf(entitiesLast(ok), "OBJECTS") - 3) + ")"},
      {"a layer name that is not UTF-8 from AC1021", replaced(replaced(ok, "AC1015", "AC1021"), "  2\n0\n 70", "  2\nW\xe4nde\n 70"), std::to_string(lineOf(ok, "     0") - 2) + ": a LAYER name that is not UTF-8"},
  };
  // Hexadecimal bytes in place of the attribute's text: whole words of
  // digits, a few left over, line ends, blanks, and the file's end.
  const std::string hexAt = std::to_string(lineOf(ok, "v"));
  // The text group 1 becomes a group 310 in the same two lines, so the value's line stays hexAt in
  // every row. `line` has to bring its own line end.
  auto hex = [&](const std::string& line) { return replaced(ok, "  1\nv\n", "310\n" + line); };
  // The message shows the value as printable text, so callers pass a CR as \x0d. Blanks at the
  // ends are shown as well, although they do not count as digits.
  auto notHex = [&](const std::string& shown) { return hexAt + ": group 310 holds \"" + shown + "\", not hexadecimal bytes"; };
  // The file up to and including the line with code 310. What is added to it is the file's last
  // line, without a line end, so a check that reads on past the value would run out of the file
  // here.
  const std::string toValue = ok.substr(0, ok.find("  1\nv\n")) + "310\n";
  // Digits have to come in pairs, with blanks allowed before and after them but not between. A CR
  // counts as part of the line end only when an LF follows. So "ABCD\r" is refused at the file's
  // end, while "ABCD \r\n" loads. "ABCDEF" at the file's end passes this check and is refused for
  // the missing EOF.
  const Row hexRows[] = {
      {"hexadecimal bytes", hex("0123456789abcdefABCDEF\n"), "(loads)"},
      {"no hexadecimal bytes", hex("\n"), "(loads)"},
      {"hexadecimal bytes, CRLF", hex("ABCDEF\r\n"), "(loads)"},
      {"hexadecimal bytes, blanks after", hex("ABCD \t\n"), "(loads)"},
      {"hexadecimal bytes, blanks before", hex(" \tABCD\n"), "(loads)"},
      {"hexadecimal bytes, a blank and CRLF", hex("ABCD \r\n"), "(loads)"},
      {"an odd digit after whole words", hex("0123456789A\n"), notHex("0123456789A")},
      {"an odd digit, CRLF", hex("ABCDE\r\n"), notHex("ABCDE")},
      {"an odd digit before a blank", hex("ABC \n"), notHex("ABC ")},
      {"a CR inside hexadecimal bytes", hex("AB\rCD\n"), notHex("AB\\x0dCD")},
      {"hexadecimal bytes at the file's end", toValue + "ABCDEF", hexAt + ": the file ends without 0 EOF"},
      {"an odd digit at the file's end", toValue + "ABCDE", notHex("ABCDE")},
      {"a CR at the file's end", toValue + "ABCD\r", notHex("ABCD\\x0d")},
  };
  rows.insert(rows.end(), std::begin(hexRows), std::end(hexRows));
  // Every byte but a line feed in each place of two words and two bytes
  // more: only a digit or a letter a-f or A-F is one, and a zero byte is
  // binary data.
  for (size_t at = 0; at < 10; ++at)
    for (int c = 0; c < 256; ++c) {
      // A line feed would split the value into two lines and so shift the codes and values after
      // it, which is a different fault from the one tested here.
      if (c == '\n') continue;
      std::string v = "0123abcd89";
      v[at] = char(c);
      // With a CR in the last place the line ends in CRLF, and the value is the nine digits
      // "0123abcd8". It is still refused, now for the odd count, and the message shows it without
      // the CR.
      const std::string shown = at == 9 && c == '\r' ? v.substr(0, 9) : v;  // a CR before the LF ends the line
      // A blank in the first or last place is expected to be refused too: blanks are allowed
      // there, but they leave nine digits. The zero byte has its own message, because it marks the
      // data as binary before the digits are looked at.
      rows.push_back({"byte " + std::to_string(c) + " at " + std::to_string(at) + " of hexadecimal bytes", hex(v + "\n"),
                      std::isxdigit(c) ? "(loads)"
                      : c == 0         ? hexAt + ": binary data in a text DXF file"
                                       : notHex(xphost::dxf::printable(shown))});
    }
  // Also when the file is scanned in parts side by side (of 16 bytes).
  const unsigned threads = xphost::workerThreads();
  // The number of worker threads and the part size hold for the whole process, so they are put
  // back below; the tests that follow would otherwise run with them.
  xphost::setWorkerThreads(4);
  // With parts of 1 GiB each row is scanned in one piece, and with 16 bytes even the small file is
  // cut many times, often inside a line. Both have to give the same message and the same line.
  for (size_t part : {size_t(1) << 30, size_t(16)}) {
    xphost::dxf::setScanPartBytes(part);
    // EXPECT and not ASSERT: a failed row must not leave the function before the two settings are
    // put back.
    for (const Row& r : rows) EXPECT_EQ(loadError(r.bytes), r.want) << r.what << ", parts of " << part;
  }
  xphost::dxf::setScanPartBytes(size_t(1) << 20);
  xphost::setWorkerThreads(threads);
}

// A damaged file is refused with a message naming --recover, and recover()
// mends it into the file expected, each repair at its line; what no repair
// mends stays refused.
TEST(DxfTags, DamagedFilesAreRecovered) {
  const std::string ok = kSmall;
  // The small file up to the first place where `at` is found, so the result ends just before it.
  auto cut = [&](const std::string& at) { return ok.substr(0, ok.find(at)); };
  // What recovery adds to a file that ends inside a section: the section's end first and then the
  // file's, in the form and padding of the small file's own groups.
  const std::string tail = "  0\nENDSEC\n  0\nEOF\n";
  struct Row {
    const char* what;
    std::string bytes, want;
    std::vector<std::string> repairs;
  };
  // The 8 is the length of "  0\nEOF\n".
  const std::string noEof = ok.substr(0, ok.size() - 8);
  const Row rows[] = {
      {"no EOF", noEof, ok, {std::to_string(lines(noEof) - 1) + ": recovered: the file ends without 0 EOF: one is added"}},
      {"no EOF, no line end at the end", noEof.substr(0, noEof.size() - 1), ok,
       {std::to_string(lines(noEof) - 1) + ": recovered: the file ends without 0 EOF: one is added"}},
      {"EOF cut after its CR", ok.substr(0, ok.size() - 1) + "\r", ok.substr(0, ok.size() - 1) + "\r\n",
       {std::to_string(lines(ok)) + ": recovered: the file ends in a CR without its LF: the LF is added"}},
      // The record the file ends in may be cut short: it goes.
      {"cut between records", cut("  0\nPOLYLINE"), cut("  0\nLINE\n  5\n20") + tail,
       {std::to_string(lineOf(ok, "LINE") - 1) + ": recovered: the file ends inside this LINE record, which may be cut short: it is dropped",
        std::to_string(lines(cut("  0\nPOLYLINE")) - 1) + ": recovered: the file ends inside section ENTITIES (line " +
            std::to_string(lineOf(ok, "ENTITIES") - 3) + "): 0 ENDSEC is added",
        std::to_string(lines(cut("  0\nPOLYLINE")) - 1) + ": recovered: the file ends without 0 EOF: one is added"}},
      {"cut after a group code", cut("AC1015"), cut("  1\nAC1015") + tail,
       {"5: recovered: the file ends inside section HEADER (line 1): 0 ENDSEC is added",
        "5: recovered: the file ends without 0 EOF: one is added",
        "7: recovered: the file ends after group code 1 without its value: the group is dropped"}},
      {"no ENDSEC", replaced(ok, "  0\nENDSEC\n  0\nSECTION\n  2\nOBJECTS", "  0\nSECTION\n  2\nOBJECTS"), ok,
       {std::to_string(lineOf(ok, "OBJECTS") - 5) + ": recovered: section ENTITIES (line " +
        std::to_string(lineOf(ok, "ENTITIES") - 3) + ") has no ENDSEC: one is added"}},
      {"cut inside a table entry", cut("  6\nCONTINUOUS"), cut("  0\nLAYER\n  5\n10") + "  0\nENDTAB\n" + tail,
       {std::to_string(lineOf(ok, "LAYER", 1) - 1) + ": recovered: the file ends inside this LAYER record, which may be cut short: it is dropped",
        std::to_string(lineOf(ok, "     7") - 1) + ": recovered: a table without 0 ENDTAB: one is added",
        std::to_string(lineOf(ok, "     7") - 1) + ": recovered: the file ends inside section TABLES (line 15): 0 ENDSEC is added",
        std::to_string(lineOf(ok, "     7") - 1) + ": recovered: the file ends without 0 EOF: one is added"}},
      {"no ENDTAB", replaced(ok, "  0\nENDTAB\n", ""), ok,
       {std::to_string(lineOf(ok, "ENDTAB") - 1) + ": recovered: a table without 0 ENDTAB: one is added"}},
      {"a real that does not parse", replaced(ok, "5.000", "5.0.0"), replaced(ok, " 21\n5.000\n", ""),
       {std::to_string(lineOf(ok, "5.000")) + ": recovered: group 21 holds \"5.0.0\", not a number: the group is dropped"}},
      {"an integer that does not parse", replaced(ok, " 62\n     3", " 62\nred"), replaced(ok, " 62\n     3\n", ""),
       {std::to_string(lineOf(ok, "     3")) + ": recovered: group 62 holds \"red\", not an integer: the group is dropped"}},
      {"data after EOF", ok + "  0\nLINE\n", ok, {std::to_string(lines(ok) + 1) + ": recovered: data after 0 EOF is dropped"}},
      {"sections out of order", entitiesLast(ok), ok,
       {std::to_string(lineOf(entitiesLast(ok), "ENTITIES") - 3) + ": recovered: section ENTITIES comes after OBJECTS (line " +
        std::to_string(lineOf(entitiesLast(ok), "OBJECTS") - 3) + "): written before it"}},
      {"groups outside any section", replaced(ok, "  0\nSECTION\n  2\nTABLES", "  8\nX\n 62\n1\n  0\nSECTION\n  2\nTABLES"), ok,
       {std::to_string(lineOf(ok, "TABLES") - 3) + ": recovered: 2 groups outside any section dropped"}},
      {"CRLF line ends", withLineEnds(noEof, "\r\n"), withLineEnds(ok, "\r\n"),
       {std::to_string(lines(noEof) - 1) + ": recovered: the file ends without 0 EOF: one is added"}},
      {"CRLF line ends, cut after the last CR", withLineEnds(noEof, "\r\n").substr(0, withLineEnds(noEof, "\r\n").size() - 1),
       withLineEnds(ok, "\r\n"), {std::to_string(lines(noEof) - 1) + ": recovered: the file ends without 0 EOF: one is added"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Doc d;
    Error e;
    // An ordinary load has to refuse the file first: repairs are made only when they are asked
    // for, and the error says that they are possible.
    ASSERT_FALSE(d.load(r.bytes, &e));
    EXPECT_TRUE(e.recoverable) << Doc::describe("f.dxf", e);
    EXPECT_NE(Doc::describe("f.dxf", e).find("; --recover reads it"), std::string::npos);
    std::string repaired;
    std::vector<Error> repairs;
    ASSERT_TRUE(xphost::dxf::loadRecovering(&d, r.bytes, &repaired, &repairs, &e)) << Doc::describe("f.dxf", e);
    // The mended text is compared as a whole, so a repair may change nothing but the place it
    // names.
    EXPECT_TRUE(repaired == r.want) << "expected:\n" << r.want << "came:\n" << repaired;
    // The repairs are put into the same "position: message" form as loadError gives, so their
    // number, order, lines and wording are checked in one comparison.
    std::vector<std::string> said;
    for (const Error& x : repairs) said.push_back(std::to_string(x.pos) + ": " + x.message);
    EXPECT_EQ(said, r.repairs);
  }
  // What no repair mends: refused, at its line of the damaged file, without
  // naming --recover.
  const struct {
    // Both files also lack 0 EOF, which could be mended alone. The second has a bad real as well.
    // Recovery must still fail as a whole on the part it cannot mend, and report that part's line,
    // not one of the mendable ones.
    const char* what;
    std::string bytes, want;
  } refused[] = {
      {"a group code that is not a number", replaced(noEof, " 62\n     7", " 6x\n     7"), std::to_string(lineOf(ok, " 62")) + ": \" 6x\" is not a group code"},
      {"a table entry without a name, past a repair", replaced(replaced(noEof, "5.000", "x"), "  2\n0\n 70", " 70"),
       std::to_string(lineOf(ok, "LAYER", 1) - 1) + ": a LAYER entry without its name (group 2)"},
  };
  for (const auto& r : refused) {
    Doc d;
    Error e;
    std::string repaired;
    std::vector<Error> repairs;
    EXPECT_FALSE(xphost::dxf::loadRecovering(&d, r.bytes, &repaired, &repairs, &e)) << r.what;
    EXPECT_EQ(std::to_string(e.pos) + ": " + e.message, r.want) << r.what;
    // The flag has to be false here, as it is what makes describe() advise --recover, which would
    // be no help for these files.
    EXPECT_FALSE(e.recoverable) << r.what;
  }
  // A good file loads as it is, nothing repaired.
  Doc d;
  Error e;
  std::string repaired;
  std::vector<Error> repairs;
  ASSERT_TRUE(xphost::dxf::loadRecovering(&d, ok, &repaired, &repairs, &e));
  // The document still points at the caller's own bytes, and `repaired` stays empty. An empty
  // `repaired` thus goes with a document that reads straight from the string passed in, so that
  // string has to outlive it.
  EXPECT_TRUE(repairs.empty() && repaired.empty() && d.bytes().data() == ok.data());
}

// A file scanned in parts side by side gives the groups that one scan
// gives, whatever the parts' size and line ends.
TEST(DxfTags, FilesScannedInPartsGiveTheGroupsOfOneScan) {
  const unsigned threads = xphost::workerThreads();
  xphost::setWorkerThreads(8);
  std::vector<std::pair<std::string, std::string>> files{{"small", kSmall}};
  for (const Sample& s : kSamples)
    if (s.format == Format::Ascii) files.push_back({s.file, readData(s.file)});
  for (const auto& [name, bytes] : files)
    for (const char* eol : {"\n", "\r\n", "mixed"}) {
      const std::string variant = withLineEnds(bytes, eol);
      // The parts are larger than any sample, so this document comes from a single scan and serves
      // as the measure for the others.
      xphost::dxf::setScanPartBytes(size_t(1) << 30);
      Doc one;
      Error e;
      ASSERT_TRUE(one.load(variant, &e)) << name;
      // Parts of 7 bytes are shorter than a group such as "  0\nSECTION\n", which has 12, so cuts
      // fall inside codes, inside values and between a CR and its LF. The larger sizes leave whole
      // groups within a part.
      for (size_t part : {7, 100, 4000}) {
        SCOPED_TRACE(name + (eol[0] == '\n' ? " LF" : eol[0] == '\r' ? " CRLF" : " mixed") + ", parts of " +
                     std::to_string(part));
        xphost::dxf::setScanPartBytes(part);
        Doc d;
        ASSERT_TRUE(d.load(variant, &e)) << Doc::describe(name, e);
        ASSERT_EQ(d.groupCount(), one.groupCount());
        for (uint32_t g = 0; g < d.groupCount(); ++g) {
          ASSERT_EQ(d.code(g), one.code(g)) << "group " << g;
          // The addresses are compared, not just the text. Both documents were loaded from
          // `variant`, so equal addresses and sizes mean the same stretch of the file, while equal
          // text could come from another place, as many groups hold the same value.
          ASSERT_EQ(d.value(g).data(), one.value(g).data()) << "group " << g;
          ASSERT_EQ(d.value(g).size(), one.value(g).size()) << "group " << g;
          ASSERT_EQ(d.opensList(g), one.opensList(g)) << "group " << g;
        }
        EXPECT_EQ(d.lineEnd(), one.lineEnd());
        // And the records their groups make, also made in parts.
        auto sameRecords = [](const char* what, const std::vector<xphost::dxf::Record>& a,
                              const std::vector<xphost::dxf::Record>& b) {
          // The sizes have to agree before b[k] is read. Being in a lambda, the ASSERT leaves only
          // this comparison, and the other lists are still compared.
          ASSERT_EQ(a.size(), b.size()) << what;
          for (size_t k = 0; k < a.size(); ++k) {
            // A record holds group numbers and not text, so its range, handle and owner can be
            // compared as numbers between two documents of the same file.
            EXPECT_EQ(a[k].groups.first, b[k].groups.first) << what << " record " << k;
            EXPECT_EQ(a[k].groups.end, b[k].groups.end) << what << " record " << k;
            EXPECT_EQ(a[k].handle, b[k].handle) << what << " record " << k;
            EXPECT_EQ(a[k].owner, b[k].owner) << what << " record " << k;
            EXPECT_EQ(a[k].start, b[k].start) << what << " record " << k;
          }
        };
        sameRecords("entity", d.entities(), one.entities());
        sameRecords("object", d.objects(), one.objects());
        sameRecords("class", d.classes(), one.classes());
        EXPECT_TRUE(d.toString() == variant) << "the file written back differs";
      }
    }
  xphost::dxf::setScanPartBytes(size_t(1) << 20);
  xphost::setWorkerThreads(threads);
}

// The entities' groups, once their index is given back and read again from
// the file when asked for, are those the scan found: in any order, from several threads at once, with another
// document read in between.
TEST(DxfTags, EntityGroupsReadAgainAreThoseOfTheScan) {
  // Two ENTITIES sections: the groups between them are no entity's.
  const std::string twice =
      "  0\nSECTION\n  2\nENTITIES\n  0\nLINE\n  8\n0\n 10\n1\n  0\nENDSEC\n"
      "999\nbetween\n  0\nSECTION\n  2\nENTITIES\n  0\nPOINT\n  8\nA\n 10\n2\n  0\nENDSEC\n  0\nEOF\n";
  // A binary file of one-byte codes whose entities' group 0 is written as
  // 255 and the code in two bytes.
  using namespace std::string_literals;
  // The value of the LINE's group 10 below, written as the eight bytes of a double, the way a
  // binary DXF file holds a real.
  const double one = 1;
  // The `s` literals keep the zero bytes that a plain C string would end at. After \x02 and \x08
  // the literal is split, because the E of ENTITIES and the digit 0 would otherwise be read as
  // part of the hexadecimal escape. In "\xff\0\0LINE\0" the 255 says that the code follows in two
  // bytes, here 0. Such a group is two bytes longer than the same one with a one-byte code, so a
  // reader that assumes one length for a group 0 loses its place.
  const std::string escaped = "AutoCAD Binary DXF\r\n\x1a\0"s + "\0SECTION\0\x02" "ENTITIES\0"s + "\xff\0\0LINE\0\x08" "0\0"s +
                              "\x0a"s + std::string(reinterpret_cast<const char*>(&one), 8) +
                              "\xff\0\0POINT\0\0ENDSEC\0\0EOF\0"s;
  std::vector<std::pair<std::string, std::string>> files{{"small", kSmall},
                                                         {"small CRLF", withLineEnds(kSmall, "\r\n")},
                                                         {"two ENTITIES sections", twice},
                                                         {"binary, a group 0 in three bytes", escaped}};
  for (const Sample& s : kSamples) files.push_back({s.file, readData(s.file)});
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    Error e;
    // `kept` holds the groups as the scan found them, `d` gives back its entities' index and has
    // to read them again, and `other` is a second document whose groups are asked for in between.
    Doc kept, d, other;
    ASSERT_TRUE(kept.load(bytes, &e)) << Doc::describe(name, e);
    ASSERT_TRUE(d.load(bytes, &e));
    // From here on, asking `d` for an entity's group reads the file's bytes again. Group numbers,
    // records and addresses have to stay as they were, which is what makes the comparison with
    // `kept` possible.
    d.dropEntityGroups();
    ASSERT_TRUE(other.load(kSmall, &e));
    ASSERT_EQ(d.groupCount(), kept.groupCount());
    auto describe = [&](const Doc& x, uint32_t g) {
      // The value's place is given as an offset into `bytes`, which works because both documents
      // point into that one string.
      return "code " + std::to_string(x.code(g)) + ", value at byte " + std::to_string(x.value(g).data() - bytes.data()) +
             " of " + std::to_string(x.value(g).size()) + " bytes" + (x.opensList(g) ? ", a list" : "") + ", at " +
             std::to_string(x.position(g));
    };
    // Which group differs, and how; "" when none does.
    auto compare = [&](uint32_t g) -> std::string {
      // Any difference comes back as text, so the threads need not report failures themselves. The
      // main thread does that after they have ended.
      if (d.code(g) != kept.code(g) || d.value(g).data() != kept.value(g).data() ||
          d.value(g).size() != kept.value(g).size() || d.opensList(g) != kept.opensList(g) ||
          d.position(g) != kept.position(g))
        return "group " + std::to_string(g) + ": " + describe(d, g) + ", expected " + describe(kept, g);
      return "";
    };
    const uint32_t n = d.groupCount();
    // One slot for each thread: no two threads write the same string, so no lock is needed, and
    // the slots are read only after the join.
    std::vector<std::string> found(4);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // forwards
      for (uint32_t g = 0; g < n && found[0].empty(); ++g) found[0] = compare(g);
    });
    threads.emplace_back([&] {  // backwards
      // The test comes before the decrement, so the body sees n - 1 down to 0. A loop with g >= 0
      // as its condition would not end, as g is unsigned.
      for (uint32_t g = n; g-- > 0 && found[1].empty();) found[1] = compare(g);
    });
    threads.emplace_back([&] {  // striding, with another document's groups in between
      // Steps of 7 jump ahead in the file, and each is followed by a read from `other`. Anything
      // remembered for one document must not be used for the other, even on the same thread. The
      // remainder keeps the group number within the other document, which may be shorter.
      for (uint32_t g = 0; g < n && found[2].empty(); g += 7) {
        found[2] = compare(g);
        if (other.code(g % other.groupCount()) < 0) found[2] = "a negative group code";
      }
    });
    threads.emplace_back([&] {  // the records as the layers above read them
      // A record of `d` can be used with `kept` because it holds only group numbers, and those are
      // the same in both. Here the groups are reached through type() and findInRecord() and not by
      // number.
      for (const Record& r : d.entities())
        if (d.type(r) != kept.type(r) || d.findInRecord(r, 8) != kept.findInRecord(r, 8)) found[3] = "entity at " + std::to_string(r.groups.first);
      for (const xphost::dxf::Block& b : d.blocks())
        for (const Record& r : b.entities)
          if (d.type(r) != kept.type(r)) found[3] = "block entity at " + std::to_string(r.groups.first);
    });
    for (std::thread& t : threads) t.join();
    for (const std::string& f : found) EXPECT_EQ(f, "");
    EXPECT_TRUE(d.toString() == bytes) << "the file written back differs";
  }
}

TEST(DxfTags, BadBinaryFilesAreRefusedWithByteOffset) {
  std::string bin = readData("ezdxf-bin_dxf_r2000.dxf");
  ASSERT_EQ(loadError(bin), "(loads)");
  std::string r12 = readData("ezdxf-bin_dxf_r12.dxf");
  // The pattern is given with its length of 6, since it begins with two zero bytes: this R2000
  // file writes a group code in two bytes, and the text ends with a zero byte. Searching from the
  // end finds the file's own EOF.
  size_t eofAt = bin.rfind(std::string("\0\0EOF\0", 6));
  ASSERT_NE(eofAt, std::string::npos);
  struct Row {
    const char* what;
    std::string bytes;
    std::string want;
  };
  std::string badCode = bin;
  // A code is stored with its low byte first, so 10 27 is 0x2710, which is 10000, the number the
  // message is expected to show.
  badCode[eofAt] = '\x10';  // code 10000 + ...: out of range
  badCode[eofAt + 1] = '\x27';
  // The sentinel has 22 bytes, so the first group starts at offset 22. A group cut short is
  // reported where it starts, not where the bytes run out: with 30 bytes the text SECTION, which
  // begins at 24, is cut, and the error is at 22. In the R12 row the codes take one byte: the
  // first group covers 22 to 30, and the 255 at 31 asks for two more bytes where only one is left.
  const Row rows[] = {
      {"only the sentinel", bin.substr(0, 22), "22: the binary DXF file ends after its sentinel"},
      {"cut inside a string", bin.substr(0, 30), "22: the file ends inside the text of group 0"},
      {"cut inside a number", bin.substr(0, bin.find("$ACADVER") + 11), "22: "},
      {"no EOF", bin.substr(0, eofAt), std::to_string(eofAt) + ": the file ends without 0 EOF"},
      {"a group code out of range", badCode, std::to_string(eofAt) + ": group code 10000 is out of range (0 to 1071)"},
      {"garbage after the sentinel", bin.substr(0, 22) + "\x42\x42\x42\x42", "22: the binary DXF file does not start with a group 0"},
      {"data after EOF", bin + "x", std::to_string(bin.size()) + ": data after 0 EOF"},
      {"R12 cut inside a group code", r12.substr(0, 22) + std::string("\0SECTION\0\xff\x01", 11), "31: the file ends inside a group code"},
  };
  for (const Row& r : rows) {
    std::string got = loadError(r.bytes);
    // For this one row the expected text serves only as a mark: neither the offset nor the whole
    // message is compared, just the words that say the file was cut.
    if (r.want == "22: ")  // a number cut: somewhere after the sentinel, never a load
      EXPECT_NE(got.find("the file ends inside"), std::string::npos) << r.what << ": " << got;
    else
      EXPECT_EQ(got, r.want) << r.what;
  }
}

TEST(DxfTags, ValuesAndNumbersAreReadOnRequest) {
  Doc d;
  Error e;
  ASSERT_TRUE(d.load(kSmall, &e)) << e.message;
  // The small file's entities are, from 0: LINE, POLYLINE, VERTEX, SEQEND, INSERT, ATTRIB, SEQEND.
  // The numbers used in this test and the following ones go by that list.
  const Record& line = d.entities()[0];
  EXPECT_EQ(d.type(line), "LINE");
  // A record's handle and owner are numbers of groups, and text() gives what is written there.
  EXPECT_EQ(d.text(line.handle), "20");
  EXPECT_EQ(d.text(line.owner), "1F");  // the owner, not the dictionary in the list before it
  double x = 0;
  ASSERT_TRUE(d.real(d.findInRecord(line, 21), &x));
  EXPECT_EQ(x, 5.0);
  int64_t c = 0;
  // A table's count is the number of its group 70, not the value, so it is read like any other
  // group.
  ASSERT_TRUE(d.integer(d.table("LAYER")->count, &c));
  EXPECT_EQ(c, 1);
  EXPECT_EQ(d.span(d.entities(), 1), 3u);  // POLYLINE, VERTEX, SEQEND
  EXPECT_EQ(d.span(d.entities(), 4), 3u);  // INSERT, ATTRIB, SEQEND
  EXPECT_EQ(d.span(d.entities(), 0), 1u);
  EXPECT_EQ(d.text(d.headerValue("$HANDSEED")), "50");
  // A $HANDSEED at or below a handle of the file gives handles above them.
  Doc low;
  // The highest handle in the small file is 42, and the seed is now 30. A handle taken from the
  // seed alone could be one that is in use, such as 40, so the next one has to be 43.
  const std::string lowSeed = replaced(kSmall, "$HANDSEED\n  5\n50\n", "$HANDSEED\n  5\n30\n");
  ASSERT_TRUE(low.load(lowSeed, &e)) << e.message;
  EXPECT_EQ(low.newHandle(), "43");
  // No handle past the last: the seed would wrap to 0.
  for (const char* top : {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFE"}) {
    const std::string text = replaced(kSmall, "  5\n21\n", std::string("  5\n") + top + "\n");
    Doc full;
    ASSERT_TRUE(full.load(text, &e)) << e.message;
    EXPECT_FALSE(full.handleLeft()) << top;
    EXPECT_EQ(full.newHandle(), "") << top;
    // Without a handle nothing is added at all: the empty result is how a caller learns of it, and
    // the text written is still the one loaded, with its count and its seed.
    EXPECT_EQ(full.addTableEntry(*full.table("LAYER"), {{0, "LAYER"}, {5, ""}, {2, "N"}}), "") << top;
    EXPECT_EQ(full.toString(), text) << top << ": nothing added";
  }
  const std::string nearlyFull = replaced(kSmall, "  5\n21\n", "  5\nFFFFFFFFFFFFFFFD\n");
  Doc last;
  ASSERT_TRUE(last.load(nearlyFull, &e)) << e.message;
  EXPECT_EQ(last.newHandle(), "FFFFFFFFFFFFFFFE");
  EXPECT_FALSE(last.handleLeft());
  // In a text file a group's position is the line of its code, one above its value.
  EXPECT_EQ(d.position(line.groups.first), static_cast<uint32_t>(lineOf(kSmall, "LINE") - 1));
  // Hexadecimal bytes are the line without its line end.
  const struct {
    const char* line;
    const char* value;
  } hexRows[] = {{"0123456789abcdefABCDEF\n", "0123456789abcdefABCDEF"}, {"ABCDEF\r\n", "ABCDEF"},
                 {"ABCD \r\n", "ABCD "}, {" AB\n", " AB"}, {"\n", ""}};
  for (const auto& r : hexRows) {
    const std::string text = replaced(kSmall, "  1\nv\n", std::string("310\n") + r.line);
    Doc h;
    ASSERT_TRUE(h.load(text, &e)) << r.line << ": " << e.message;
    // Entity 5 is the ATTRIB, whose text group was replaced.
    const Record& attrib = h.entities()[5];
    EXPECT_EQ(h.value(h.findInRecord(attrib, 310)), r.value) << "expected \"" << r.value << "\"";
  }
}

// What Doc::real gave before its fast path: fast_float reading the whole
// value, spaces and a leading '+' taken off.
bool realAsBefore(std::string_view s, double* v) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // from_chars takes a leading '-' but not a '+', so one '+' is taken off first, and "+1.5" reads
  // as 1.5.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = fast_float::from_chars(s.data(), s.data() + s.size(), *v);
  // The whole value has to be used up: "12a" stops at the 'a' and is refused, as is "1.2.3" at its
  // second point. "1e400" comes back with a range error and is refused too.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Each group of `d` read as a real the way it was before; "" when all
// agree, else the first that does not.
std::string realsDiffer(const Doc& d) {
  // Every group is tried, whatever its code, so words such as SECTION are read as reals as well
  // and both ways have to refuse them.
  for (uint32_t g = 0; g < d.groupCount(); ++g) {
    double got = 0, want = 0;
    bool ok = d.real(g, &got), okBefore = realAsBefore(d.value(g), &want);
    // The bytes are compared and not the numbers, since 0.0 == -0.0 would hide a lost sign. The
    // results are looked at only when both ways accept the text.
    if (ok != okBefore || (ok && std::memcmp(&got, &want, sizeof got) != 0)) {
      char text[96];
      std::snprintf(text, sizeof text, "%s -> %.17g, expected %s%.17g", ok ? "read" : "refused", got,
                    okBefore ? "" : "a refusal, ", want);
      return "\"" + std::string(d.value(g)) + "\": " + text;
    }
  }
  return "";
}

// Reals are read to the same bit as before, whatever the text: the
// samples' values, the edges of the double range, long digit strings, and
// many made at random in the forms files write and in broken ones.
TEST(DxfTags, RealsAreReadAsBefore) {
  for (const Sample& s : kSamples) {
    // Binary files hold their reals as eight bytes and not as text, so there is no text for the
    // two ways to read.
    if (s.format != Format::Ascii) continue;
    const std::string bytes = readData(s.file);
    Doc d;
    Error e;
    ASSERT_TRUE(d.load(bytes, &e)) << Doc::describe(s.file, e);
    EXPECT_EQ(realsDiffer(d), "") << s.file;
  }
  // The list goes for the places where rounding or overflow changes the result. 9007199254740993
  // is 2^53 + 1 and lies halfway between two doubles. 18446744073709551615 is the largest 64-bit
  // integer, and the next value no longer fits one. 2.4703282292062327e-324 and ...328e-324 lie on
  // either side of half the smallest double. 1.7976931348623159e308 is just too large for a
  // double. No results are listed, because realAsBefore supplies them.
  std::vector<std::string> values = {
      "0", "-0", "0.0", "-0.0", "+1.5", " 2.5\t", ".5", "-.5", "5.", "-5.", ".", "-", "+", "--1", "1..2", "1.2.3",
      "1e", "1e+", "1E5", "1e-5", "inf", "-inf", "nan", "infinity", "0x10", "1,5", "12a", "9007199254740992",
      "9007199254740993", "9007199254740993.0", "9007199254740994", "-9007199254740993", "18446744073709551615",
      "18446744073709551616", "9999999999999999999", "99999999999999999999", "1234567890123456789",
      "123456789.0123456789", "0.1234567890123456789", "0.00000000000000000001", "00000000000000000001.5",
      "0.0000000000000000000000000000001", "406.88231107412963", "0.30000000000000004", "2.2250738585072011e-308",
      "2.2250738585072014e-308", "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
      "1.7976931348623157e308", "1.7976931348623159e308", "1e400", "1e-400", "5444748976755424e22",
      "5142458236370005000000", "7.2057594037927933e16", "72057594037927933", "1.00000000000000011102230246251565"};
  // The seed is fixed, so one build makes the same values on each run and a failure can be seen
  // again.
  std::mt19937 rng(20261219);
  // Gives 0 to n - 1. `n` has to be above 0, because of the remainder.
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  auto digits = [&](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += char('0' + pick(10));
    return t;
  };
  // Large enough for both formats: the fixed decimals below are less than 2^29, so they have at
  // most 9 digits, a point and 17 more.
  char text[64];
  for (int i = 0; i < 100000; ++i) {
    // Doubles of every magnitude, written shortest-round-trip long and as
    // fixed decimals.
    uint64_t bits = (uint64_t(rng()) << 32) | rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // Infinity and NaN are passed over: subtracted from themselves they give NaN, which is unequal
    // to 0, while any finite number gives 0. The `continue` also skips the two other values of
    // this round.
    if (x - x != 0) continue;
    std::snprintf(text, sizeof text, "%.17g", x);
    values.push_back(text);
    // The number is below 1 before scaling, and the exponent runs from -10 to 29, which gives the
    // sizes of ordinary coordinates with 0 to 17 decimals.
    std::snprintf(text, sizeof text, "%.*f", pick(18), std::ldexp(double(rng()) / 4294967296.0, pick(40) - 10));
    values.push_back(text);
    // Digits, a point, digits, now and then an exponent, a sign, a space,
    // a stray character.
    std::string v = std::string(pick(4) == 0 ? "-" : "") + (pick(8) == 0 ? "000" : "") + digits(pick(21));
    if (pick(5) != 0) v += "." + digits(pick(21));
    if (pick(8) == 0) v += std::string(pick(2) ? "e" : "E") + (pick(2) ? "-" : "") + digits(1 + pick(3));
    // The check for an empty text comes first, as pick(0) would divide by zero. The character
    // replaces one that is there, so it can land in the middle of the digits or take the place of
    // the point.
    if (pick(20) == 0 && !v.empty()) v[size_t(pick(int(v.size())))] = "x.-+e "[pick(6)];
    if (pick(20) == 0) v = " " + v + " ";
    values.push_back(v);
  }
  // The values are written as group 1, which is text. In a group that holds a real, such as 21,
  // the load itself would refuse the broken ones, and real() would never be asked about them.
  std::string file = "0\nSECTION\n2\nENTITIES\n0\nTEXT\n";
  for (const std::string& v : values) file += "1\n" + v + "\n";
  file += "0\nENDSEC\n0\nEOF\n";
  Doc d;
  Error e;
  ASSERT_TRUE(d.load(file, &e)) << e.message;
  EXPECT_EQ(realsDiffer(d), "");
}

TEST(DxfTags, ValuesAreWrittenTheWayTheFileWritesThem) {
  struct Row {
    const char* group;  // "code\nvalue" as in kSmall
    bool isReal;
    double v;
    const char* want;
  };
  // A new number keeps the look of the old one. An integer is filled up to the old width, so 2 in
  // place of "     1" gets five blanks, and -1234567, being wider, is written whole. A real keeps
  // at least the old number of decimals: 2.25 over "5.000" gives "2.250" and 3 over "10.0" gives
  // "3.0". Decimals are not cut to fit, so 1e-7 over "5.000" is written as 1e-07 and not as 0.000.
  const Row rows[] = {
      {" 70\n     1", false, 2, " 70\n     2"},
      {" 70\n     1", false, -1234567, " 70\n-1234567"},
      {" 11\n10.0", true, 2.5, " 11\n2.5"},
      {" 11\n10.0", true, 0.1, " 11\n0.1"},
      {" 11\n10.0", true, 3, " 11\n3.0"},
      {" 21\n5.000", true, 2.25, " 21\n2.250"},
      {" 21\n5.000", true, 1e-7, " 21\n1e-07"},
  };
  for (const Row& r : rows) {
    Doc d;
    Error e;
    ASSERT_TRUE(d.load(kSmall, &e));
    std::string small = kSmall;
    // The group's text is searched for with the line end before it and the one after it, so it
    // matches whole lines only. The replacement at the end uses the same pattern and so changes
    // the same first place.
    size_t at = small.find(std::string("\n") + r.group + "\n");
    ASSERT_NE(at, std::string::npos) << r.group;
    uint32_t line = 2;
    for (size_t i = 0; i < at; ++i) line += small[i] == '\n';
    uint32_t g = (line - 1) / 2;
    if (r.isReal) d.setReal(g, r.v);
    else d.setInteger(g, static_cast<int64_t>(r.v));
    std::string out = d.toString();
    EXPECT_EQ(out, replaced(small, std::string("\n") + r.group + "\n", std::string("\n") + r.want + "\n")) << r.group << " := " << r.v;
  }
}

TEST(DxfTags, EditsAreWrittenAsPatches) {
  Doc d;
  Error e;
  ASSERT_TRUE(d.load(kSmall, &e));
  const Record line = d.entities()[0];
  // A colour where the line has none: in AcDbEntity after its layer.
  uint32_t at = d.placeFor(line, "AcDbEntity", {8, 6});
  // placeFor gives the group to insert before: here the one after the layer, inside the part that
  // AcDbEntity opens. It can also give NONE, which must not be passed on to insertBefore.
  ASSERT_NE(at, NONE);
  // Both groups are inserted before the same group and come out in the order of the calls, 62 and
  // then 370. `at` stays valid after the first call, because group numbers remain those of the
  // loaded file.
  d.insertBefore(at, 62, "     1");
  d.insertBefore(at, 370, "    25");
  // A replaced value, twice: the last one is written.
  const Record insert = d.entities()[4];
  d.setValue(d.findInRecord(insert, 62), "     4");
  d.setValue(d.findInRecord(insert, 62), "     5");
  // A new layer, copied from layer 0, with a new handle.
  const xphost::dxf::Table& layers = *d.table("LAYER");
  // The copy brings the old entry's handle and owner along. Clearing them asks addTableEntry to
  // fill them in: the handle with a new one, the owner with the table's handle, which is 2 here.
  // Left as they are, two entries would share handle 10.
  std::vector<NewGroup> rec = d.copyOf(layers.entries[0]);
  for (NewGroup& g : rec) {
    if (g.code == 5 || g.code == 330) g.value.clear();
    if (g.code == 2) g.value = "WALLS";
  }
  // The seed of the file is 50, so the layer gets 50 and the next call gives 51. The seed written
  // in the end has to be 52, above both.
  EXPECT_EQ(d.addTableEntry(layers, rec), "50");
  EXPECT_EQ(d.newHandle(), "51");
  // The polyline goes with its vertices and SEQEND.
  d.removeEntity(1);
  std::string out = d.toString();
  // Through two sinks, as a file is written: the stretches of the loaded
  // bytes to one, what the edits make to the other, in the file's order.
  struct TwoSinks {
    std::string all, made;
    std::vector<std::string> kept;
  } two;
  // The lambdas capture nothing, and `two` reaches them through the pointer that is passed along
  // with them.
  d.writeTo([](void* o, std::string_view s) {
              auto* t = static_cast<TwoSinks*>(o);
              t->all.append(s);
              t->made.append(s);
            },
            &two,
            [](void* o, std::string_view s) {
              auto* t = static_cast<TwoSinks*>(o);
              t->all.append(s);
              t->kept.emplace_back(s);
            });
  EXPECT_TRUE(two.all == out) << "expected the two sinks to give the file written at once, got\n" << two.all;
  for (const std::string& k : two.kept)
    EXPECT_NE(std::string_view(kSmall).find(k), std::string_view::npos) << "a kept piece not from the file: " << k;
  // What is not in `made` came from the loaded file. A few edits must not lead to most of the file
  // being made anew, so the kept bytes have to be the larger part.
  EXPECT_GT(out.size() - two.made.size(), two.made.size())
      << "expected the file's stretches kept, got " << out.size() - two.made.size() << " bytes of " << out.size();
  EXPECT_NE(two.made.find("WALLS"), std::string::npos) << "expected the new layer among what the edits made, got "
                                                        << two.made;

  Doc o;
  ASSERT_TRUE(o.load(out, &e)) << e.message << "\n" << out;
  // Seven entities less the three of the polyline: LINE, INSERT, ATTRIB and SEQEND are left.
  ASSERT_EQ(o.entities().size(), 4u);
  EXPECT_EQ(o.type(o.entities()[1]), "INSERT");
  EXPECT_EQ(field(o, o.entities()[0], 62), "     1");
  EXPECT_EQ(field(o, o.entities()[0], 370), "    25");
  // Counted from the AcDbEntity marker, the groups are 100, 8, 62 and 370, so the place after all
  // of them is 4 further on. This also shows that the two new groups stand inside that part and in
  // that order.
  EXPECT_EQ(o.placeFor(o.entities()[0], "AcDbEntity", {8, 62, 370}), o.find(o.entities()[0].groups, 100) + 4);
  EXPECT_EQ(field(o, o.entities()[1], 62), "     5");
  const xphost::dxf::Table& l2 = *o.table("LAYER");
  ASSERT_EQ(l2.entries.size(), 2u);
  EXPECT_EQ(field(o, l2.entries[1], 2), "WALLS");
  EXPECT_EQ(o.text(l2.entries[1].handle), "50");
  EXPECT_EQ(o.text(l2.entries[1].owner), "2");
  // The table's count goes up with the entry and keeps the width of the old value.
  EXPECT_EQ(o.text(l2.count), "     2");
  EXPECT_EQ(o.text(o.headerValue("$HANDSEED")), "52");
  // Nothing else changed: the rest is the same bytes.
  std::string small = kSmall;
  // The removed stretch runs from the POLYLINE to just before the INSERT, so it covers the VERTEX
  // and the SEQEND that belong to it. The stretch looked for next, from the ATTRIB to the
  // section's end, is one no edit touched.
  size_t polyFrom = small.find("  0\nPOLYLINE"), polyTo = small.find("  0\nINSERT");
  EXPECT_EQ(out.find(small.substr(polyFrom, polyTo - polyFrom)), std::string::npos);
  EXPECT_NE(out.find(small.substr(small.find("  0\nATTRIB"), small.find("  0\nENDSEC\n  0\nSECTION\n  2\nOBJECTS") - small.find("  0\nATTRIB"))),
            std::string::npos);
}

TEST(DxfTags, RemovingAnEntityRemovesWhatItOwns) {
  struct Row {
    uint32_t entity;
    std::vector<std::string> gone;  // handles no longer in the file
    std::vector<std::string> kept;
  };
  const Row rows[] = {
      {0, {"20", "40", "41"}, {"21", "24", "42"}},  // the line with its dictionary and what that owns
      {1, {"21", "22", "23"}, {"20", "24", "40"}},  // the polyline with its vertex and SEQEND
      {4, {"24", "25", "26"}, {"20", "21", "40"}},  // the insert with its attribute and SEQEND
  };
  for (const Row& r : rows) {
    Doc d;
    Error e;
    ASSERT_TRUE(d.load(kSmall, &e));
    // Each row starts from a fresh document, and the number is the entity's place in the loaded
    // list.
    d.removeEntity(r.entity);
    std::string out = d.toString();
    Doc o;
    ASSERT_TRUE(o.load(out, &e)) << e.message;
    std::vector<std::string> handles;
    // The result is loaded again and the handles are taken from both ENTITIES and OBJECTS. The
    // dictionary 40 and the record 41 it owns are objects, and they have to go with the line.
    // Dictionary 42, owned by 0, has to stay.
    for (const auto* list : {&o.entities(), &o.objects()})
      for (const Record& rec : *list) handles.push_back(o.text(rec.handle));
    auto has = [&](const std::string& h) { return std::find(handles.begin(), handles.end(), h) != handles.end(); };
    for (const std::string& h : r.gone) EXPECT_FALSE(has(h)) << "entity " << r.entity << ": " << h << " kept";
    for (const std::string& h : r.kept) EXPECT_TRUE(has(h)) << "entity " << r.entity << ": " << h << " removed";
  }
}

TEST(DxfTags, RemovedGroupsStayRemovedAndInsertionsKeepTheirOrder) {
  Doc d;
  Error e;
  ASSERT_TRUE(d.load(kSmall, &e));
  const Record line = d.entities()[0];
  uint32_t x2 = d.findInRecord(line, 11);
  // The order is deliberate: a value is set first and its group removed afterwards. The removal
  // wins, and the 99 is not written.
  d.setReal(x2, 99);                       // inside a range removed later: not written
  // Insertions belong to the place before a group and not to the group itself, so both are still
  // written when x2 is removed below, in the order they were made.
  d.insertBefore(x2, 999, "first");
  d.insertBefore(x2, 999, "second");
  // A range takes in its first group and stops before its end, so {x2, x2 + 2} is two groups.
  // Together with the next range, which shares one group with it, exactly three are gone: 11, 21
  // and 31.
  d.remove({x2, x2 + 2});                  // 11 and 21
  d.remove({x2 + 1, x2 + 3});              // overlapping: 21 and 31
  std::string out = d.toString();
  std::string small = kSmall;
  EXPECT_EQ(out, replaced(small, " 11\n10.0\n 21\n5.000\n 31\n0.0\n", "999\nfirst\n999\nsecond\n"));

  // Groups added at the end of a record go with it; a record added before
  // the next one stays.
  Doc a, b;
  ASSERT_TRUE(a.load(kSmall, &e));
  ASSERT_TRUE(b.load(kSmall, &e));
  // Group 31 is the line's last, so the place after it is also the place before the next record.
  // Insertions there may belong to either record, and the group code decides: the 62 continues the
  // line, while a list that starts with code 0 is a record of its own.
  uint32_t end = a.placeFor(a.entities()[0], "AcDbLine", {31});
  ASSERT_EQ(end, a.entities()[1].groups.first);
  a.insertBefore(end, 62, "     2");
  a.insertBefore(end, {{0, "POINT"}, {8, "0"}});
  // Here the entity is removed after the insertions, and in `b` before them. Both have to write
  // the same file, with the POINT and without the 62.
  a.removeEntity(0);
  b.removeEntity(0);
  b.insertBefore(end, {{0, "POINT"}, {8, "0"}});
  EXPECT_EQ(a.toString(), b.toString());
  EXPECT_EQ(b.toString().find(" 62\n     2\n"), std::string::npos);

  // The end of a record replaced: removed groups, new ones put before the
  // next record, are written.
  Doc c;
  ASSERT_TRUE(c.load(kSmall, &e));
  uint32_t y2 = c.findInRecord(c.entities()[0], 21);
  // Here only groups are removed and not the entity, so what is inserted at the same place still
  // belongs to the line and has to be written. This is the difference from removeEntity above.
  c.remove({y2, end});
  c.insertBefore(end, {{21, "7.5"}, {31, "0.0"}});
  EXPECT_EQ(c.toString(), replaced(small, " 21\n5.000\n 31\n0.0\n", " 21\n7.5\n 31\n0.0\n"));
}

TEST(DxfTags, BinaryFilesAreEditedInBinaryForm) {
  for (const char* file : {"ezdxf-bin_dxf_r2000.dxf", "ezdxf-bin_dxf_r12.dxf", "trimesh-ae.r2013b.dxf"}) {
    SCOPED_TRACE(file);
    std::string bytes = readData(file);
    Doc d;
    Error e;
    ASSERT_TRUE(d.load(bytes, &e)) << Doc::describe(file, e);
    ASSERT_FALSE(d.entities().empty());
    const Record first = d.entities()[0];
    // An entity without a colour gets a new group, and one that has a colour gets its value
    // changed. The samples may take either way, and the check at the end is the same for both.
    uint32_t colour = d.findInRecord(first, 62);
    if (colour == NONE) d.insertBefore(d.placeFor(first, "AcDbEntity", {8, 6}), 62, "5");
    else d.setInteger(colour, 5);
    uint32_t x = d.findInRecord(first, 10);
    ASSERT_NE(x, NONE);
    d.setReal(x, 12.375);
    const xphost::dxf::Table& layers = *d.table("LAYER");
    std::vector<NewGroup> rec = d.copyOf(layers.entries[0]);
    for (NewGroup& g : rec) {
      if (g.code == 5 || g.code == 330) g.value.clear();
      if (g.code == 2) g.value = "NEW";
    }
    d.addTableEntry(layers, rec);
    uint32_t last = static_cast<uint32_t>(d.entities().size() - 1);
    while (last > 0 && Doc::isFollower(d.type(d.entities()[last]))) --last;
    // The number of records that go is taken from the loaded list before the removal. When the
    // only entity that others follow is the first one, nothing is removed, as its colour and
    // position are checked below.
    uint32_t removed = last > 0 ? d.span(d.entities(), last) : 0;
    if (last > 0) d.removeEntity(last);
    std::string out = d.toString();
    Doc o;
    ASSERT_TRUE(o.load(out, &e)) << Doc::describe(file, e);
    EXPECT_EQ(o.format(), Format::Binary);
    // The lists of `d` stay as they were loaded, whatever the edits, so the expected number is
    // worked out from them. The same holds for `layers` below, which still lacks the added entry.
    EXPECT_EQ(o.entities().size(), d.entities().size() - removed);
    int64_t c = 0;
    ASSERT_TRUE(o.integer(o.findInRecord(o.entities()[0], 62), &c));
    EXPECT_EQ(c, 5);
    double v = 0;
    ASSERT_TRUE(o.real(o.findInRecord(o.entities()[0], 10), &v));
    EXPECT_EQ(v, 12.375);
    const xphost::dxf::Table& l2 = *o.table("LAYER");
    ASSERT_EQ(l2.entries.size(), layers.entries.size() + 1);
    EXPECT_EQ(field(o, l2.entries.back(), 2), "NEW");
    // Writing an edited file, loading it and writing it again must change nothing more.
    EXPECT_TRUE(o.toString() == out);
  }
}

TEST(DxfTags, NamesAreCheckedAgainstTheFilesCodePage) {
  // Makes the smallest file with a version. A null code page leaves $DWGCODEPAGE out altogether,
  // which is not the same as giving it an empty value.
  auto docOf = [](const char* version, const char* codePage) {
    return std::string("  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\n") + version + "\n" +
           (codePage ? std::string("  9\n$DWGCODEPAGE\n  3\n") + codePage + "\n" : "") + "  0\nENDSEC\n  0\nEOF\n";
  };
  struct Row {
    const char* version;
    const char* codePage;
    const char* name;
    const char* want;  // the bytes written, or the message
  };
  // Before AC1021 a name is written in the code page: "\xc3\xa4" becomes the single byte \xe4, and
  // the euro sign becomes \x80. A file of AC1015 that gives no code page is expected to be treated
  // like ANSI_1252. From AC1021 on names stay UTF-8 whatever the code page says, so a lone \xe4 is
  // refused there. Some literals are split because the "e" or "d" that follows would be read as
  // part of the hexadecimal escape.
  const Row rows[] = {
      {"AC1015", "ANSI_1252", "W\xc3\xa4nde", "W\xe4nde"},
      {"AC1015", "ansi_1252", "\xe2\x82\xac-Preis", "\x80-Preis"},
      {"AC1015", nullptr, "Stra\xc3\x9f" "e", "Stra\xdf" "e"},
      {"AC1015", "ANSI_1252", "\xce\x9b", "the character U+039B cannot be written in this file's code page (ANSI_1252)"},
      {"AC1015", "ANSI_1252", "\\U+039B", "\\U+039B"},
      {"AC1015", "ANSI_1250", "WALLS-2", "WALLS-2"},
      {"AC1015", "ANSI_1250", "\xc5\x81\xc3\xb3" "d\xc5\xba", "the character U+0141 cannot be written in this file's code page (ANSI_1250)"},
      {"AC1021", "ANSI_1252", "\xce\x9b\xce\x91", "\xce\x9b\xce\x91"},
      {"AC1032", "ANSI_1252", "W\xe4nde", "the name is not UTF-8 text"},
      {"AC1032", "ANSI_1252", "a\nb", "the name holds a control character"},
  };
  for (const Row& r : rows) {
    Doc d;
    Error e;
    std::string text = docOf(r.version, r.codePage);
    ASSERT_TRUE(d.load(text, &e)) << e.message;
    std::string enc, err;
    // The encoded bytes on success and the message on failure go into one string, so a row needs
    // only one expected text.
    std::string got = d.encodeName(r.name, &enc, &err) ? enc : err;
    EXPECT_EQ(got, r.want) << r.version << " " << (r.codePage ? r.codePage : "-") << " " << r.name;
    // Only a name that was encoded has bytes to turn back, and decoding them has to give the name
    // that was asked for.
    if (got == enc) {
      EXPECT_EQ(d.decodeName(enc), r.name);
    }
  }
}

#ifndef _WIN32
// What ezdxf (Debian's python3-ezdxf) reads in edited files: the added layer,
// the colour set, the entity removed, and no more audit errors than before.
TEST(DxfTags, EzdxfReadsTheEditedFiles) {
  // Without the module the test is skipped and does not fail. The same interpreter path is used
  // for the check and for the run below, so both see the same modules.
  if (std::system("/usr/bin/python3 -c 'import ezdxf' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3-ezdxf";
  const char* files[] = {"ezdxf-POLI-ALL210_12.DXF", "trimesh-ae.r2013b.dxf", "ezdxf-bin_dxf_r12.dxf",
                         "ezdxf-multi_insert_with_attribs.dxf", "ezdxf-colors.dxf", "trimesh-LM2.dxf",
                         "skymaker-issue53.dxf", "ezdxf-small_r13.dxf"};
  std::string dir = ::testing::TempDir();
  std::string script = dir + "dxf_tags_check.py";
  {
    // The stream is closed at the end of this block, so the script is complete on disk before
    // Python is started.
    std::ofstream py(script);
    // The arguments come in threes: the file before, the file after and a handle. A "-" means that
    // no colour was set. "first" stands for an entity without a handle, which is then looked up as
    // the first in the model space. Each three gives one line of output, and the audit only has to
    // find no more errors than in the file before, as a sample may have some of its own.
    py << "import sys, ezdxf\n"
          "def load(p):\n"
          "    return ezdxf.readfile(p)\n"
          "for before, after, handle in zip(sys.argv[1::3], sys.argv[2::3], sys.argv[3::3]):\n"
          "    a, b = load(before), load(after)\n"
          "    if handle == '-': colour = '-'\n"
          "    elif handle == 'first': colour = list(b.modelspace())[0].dxf.color\n"
          "    else: colour = b.entitydb.get(handle).dxf.color\n"
          "    ea, eb = len(a.audit().errors), len(b.audit().errors)\n"
          "    print(after.split('/')[-1], 'NEWLAYER' in b.layers, colour,\n"
          "          len(list(a.modelspace())) - len(list(b.modelspace())), eb <= ea)\n";
  }
  // The command's arguments and the expected output are built up side by side, one piece per file,
  // so their order agrees.
  std::string args, want;
  for (const char* f : files) {
    std::string bytes = readData(f);
    Doc d;
    Error e;
    ASSERT_TRUE(d.load(bytes, &e)) << Doc::describe(f, e);
    // The last top-level entity goes (with what belongs to it); the first
    // one, when it is another, gets colour 3.
    uint32_t last = static_cast<uint32_t>(d.entities().size() - 1);
    while (last > 0 && Doc::isFollower(d.type(d.entities()[last]))) --last;
    const Record first = d.entities()[0];
    // When the last entity that stands by itself is also the first, it is the one removed, and
    // there is none left to colour.
    bool coloured = last > 0;
    if (coloured) {
      uint32_t colour = d.findInRecord(first, 62);
      if (colour == NONE) d.insertBefore(d.placeFor(first, "AcDbEntity", {8, 6}), 62, "     3");
      else d.setInteger(colour, 3);
    }
    // The removal comes after the colour was set on another entity, and `last` still fits because
    // edits do not renumber the loaded list.
    d.removeEntity(last);
    const xphost::dxf::Table& layers = *d.table("LAYER");
    std::vector<NewGroup> rec = d.copyOf(layers.entries[0]);
    for (NewGroup& g : rec) {
      if (g.code == 5 || g.code == 330) g.value.clear();
      if (g.code == 2) g.value = "NEWLAYER";
    }
    d.addTableEntry(layers, rec);
    std::string out = dir + "edited-" + f;
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // Python reads them. Binary mode matters for the binary samples and for those with CRLF.
    std::ofstream(out, std::ios::binary) << d.toString();
    std::string handle = !coloured ? "-" : first.handle != NONE ? d.text(first.handle) : "first";
    args += std::string(" ") + DORNA_DXF_DATA + "/" + f + " " + out + " " + handle;
    // The parts are the file's name, True for the added layer, the colour, the difference in the
    // number of model space entities and the audit's result. The difference is 1 even when
    // vertices or attributes went too, as ezdxf counts those with the entity they belong to.
    want += std::string("edited-") + f + " True " + (coloured ? "3" : "-") + " 1 True\n";
  }
  // Error output is joined to the normal output, so if the script fails, its Python message
  // appears in `got` and with it in the failure text.
  std::string cmd = "/usr/bin/python3 " + script + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) got += buf;
  pclose(p);
  // One comparison covers all files, and the first line that differs names the file it is about.
  EXPECT_EQ(got, want);
}
#endif

}  // namespace
