// The shipped plug-in as a file: what its headers promise a loader.
//
// Windows: a PE32 i386 DLL whose entry point is DllMain, with no exported
// function, importing the host entry points by name from the host module
// and nothing but system DLLs besides.  Linux: an ELF32 i386 shared object
// that defines no dynamic symbol and leaves the host entry points undefined.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error. The tests that load the
// plug-in therefore assert that the result is not empty before they parse it.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian reads that report a read past the end as a failure.
struct Reader {
  // Held by reference, so the bytes must outlive the Reader.
  const Bytes& b;
  // Once set it stays set. The parsers read many fields without checking each one, then look at
  // this flag in their loops and once more before they return.
  bool bad = false;
  uint32_t u(size_t off, size_t width) {
    // The second test catches a sum that wraps: with a 32-bit size_t, offset 0xFFFFFFFE plus width
    // 4 gives 2, which would pass the first test.
    if (off + width > b.size() || off + width < off) {
      bad = true;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < width; i++) v |= (uint32_t)b[off + i] << (8 * i);
    return v;
  }
  uint32_t u8(size_t off) { return u(off, 1); }
  uint32_t u16(size_t off) { return u(off, 2); }
  uint32_t u32(size_t off) { return u(off, 4); }
  // Reads up to a zero byte, which must lie inside the file. Running into the end sets bad, though
  // the characters gathered so far are still returned.
  std::string str(size_t off) {
    std::string s;
    while (off < b.size() && b[off]) s += (char)b[off++];
    if (off >= b.size()) bad = true;
    return s;
  }
};

std::string Lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 0x7F can be.
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// The host entry points as the host exports them, "_Name@N" with N the
// bytes of arguments.
const std::set<std::string> kHostEntryPoints = {
    "_XPRegCmd@4",     "_XPUnregCmd@4",    "_ReqData@4",     "_CmdEnd@0",       "_FormSt@8",
    "_SetVar@8",       "_DLScan@20",       "_EUndraw@4",     "_EDraw@4",        "_DLClone@4",
    "_DLSelect@4",     "_DLErase@4",       "_MarkUndo@0",    "_ClearSel@0",     "_GetHeaderAdr@0",
    "_UpdScreenTools@0", "_GetLayerNr@4",  "_GetIBlk@4",     "_SizeIBlk@8",     "_IBlkSVC@12",
    "_GetColorNr@0",   "_ErrorBox@4",
};
// Those the frame itself calls, so every build imports them.
const char* const kFrameEntryPoints[] = {"XPRegCmd", "XPUnregCmd", "ReqData", "CmdEnd", "FormSt"};

// Drops the leading underscore and everything from the '@': for "_FormSt@8" the '@' is at 7, so
// six characters from index 1 give "FormSt", the spelling kFrameEntryPoints uses.
std::string Plain(const std::string& decorated) {
  return decorated.substr(1, decorated.find('@') - 1);
}

// ---------------------------------------------------------------------------
// PE32

struct PeImport {
  std::string dll;
  std::string name;  // empty when imported by ordinal
};

// What ParsePe found. When error is set the other fields may be unfilled or hold zeros from failed
// reads, so PeFaults looks at error first.
struct Pe {
  std::string error;
  uint16_t machine = 0, characteristics = 0, magic = 0;
  uint32_t entry = 0;
  uint32_t exportRva = 0, exportSize = 0;
  uint32_t exportFunctions = 0, exportNames = 0;
  std::vector<PeImport> imports;
  std::string entrySymbol;  // the COFF symbol at the entry point
};

// Follows the file's own offsets from the MZ header to the PE headers, the section table, the
// imports and the symbols. Wrong signatures return at once; a read outside the file yields 0 and
// is reported at the end through r.bad.
Pe ParsePe(const Bytes& b) {
  Pe pe;
  Reader r{b};
  if (r.u16(0) != 0x5A4D) {
    pe.error = "no MZ header";
    return pe;
  }
  uint32_t nt = r.u32(0x3C);
  if (r.u32(nt) != 0x00004550) {
    pe.error = "no PE signature";
    return pe;
  }
  size_t fh = nt + 4;
  pe.machine = (uint16_t)r.u16(fh);
  uint32_t nsect = r.u16(fh + 2);
  uint32_t symtab = r.u32(fh + 8), nsyms = r.u32(fh + 12);
  uint32_t optSize = r.u16(fh + 16);
  pe.characteristics = (uint16_t)r.u16(fh + 18);
  size_t opt = fh + 20;
  pe.magic = (uint16_t)r.u16(opt);
  // The offsets 92 and 96 used below hold only for PE32. A PE32+ header places its directory count
  // and directories elsewhere.
  if (pe.magic != 0x10B) {
    pe.error = "not a PE32 optional header";
    return pe;
  }
  pe.entry = r.u32(opt + 16);
  uint32_t ndirs = r.u32(opt + 92);
  size_t dirs = opt + 96;
  // Each directory entry is 8 bytes, an RVA and a size, with exports first and imports second. The
  // count is checked because a header may declare fewer entries.
  if (ndirs > 0) pe.exportRva = r.u32(dirs), pe.exportSize = r.u32(dirs + 4);
  uint32_t importRva = ndirs > 1 ? r.u32(dirs + 8) : 0;

  struct Section {
    uint32_t va, vsize, raw, rawSize;
  };
  std::vector<Section> sections;
  // The section table follows the optional header, whose length is taken from the file header
  // because it varies with the number of directories.
  size_t sect = opt + optSize;
  for (uint32_t i = 0; i < nsect; i++) {
    size_t s = sect + 40 * i;
    sections.push_back({r.u32(s + 12), r.u32(s + 8), r.u32(s + 20), r.u32(s + 16)});
  }
  // Turns an RVA into a file offset through the section that holds it: with va 0x1000 and raw
  // 0x400, RVA 0x1234 becomes 0x634. An RVA in no section sets bad and returns the file's size, so
  // a read there fails too.
  auto off = [&](uint32_t rva) -> size_t {
    for (auto& s : sections)
      if (rva >= s.va && rva < s.va + std::max(s.vsize, s.rawSize)) return s.raw + (rva - s.va);
    r.bad = true;
    return b.size();
  };

  if (pe.exportRva && pe.exportSize) {
    size_t e = off(pe.exportRva);
    pe.exportFunctions = r.u32(e + 20);
    pe.exportNames = r.u32(e + 24);
  }
  if (importRva) {
    // Descriptors are 20 bytes each and end with an all-zero one. Testing r.bad as well stops the
    // walk when the table runs off the file without that terminator.
    for (size_t d = off(importRva);; d += 20) {
      uint32_t lookup = r.u32(d), nameRva = r.u32(d + 12), iat = r.u32(d + 16);
      if (r.bad || (lookup == 0 && nameRva == 0 && iat == 0)) break;
      std::string dll = r.str(off(nameRva));
      // The lookup table is preferred because the address table may already hold bound addresses
      // instead of names. Some linkers leave the lookup field zero, and then the address table is
      // read.
      for (size_t t = off(lookup ? lookup : iat);; t += 4) {
        uint32_t thunk = r.u32(t);
        if (r.bad || thunk == 0) break;
        // A set top bit means import by ordinal, recorded with an empty name. Otherwise the thunk
        // is the RVA of a two-byte hint followed by the name, hence the + 2.
        pe.imports.push_back({dll, (thunk & 0x80000000u) ? "" : r.str(off(thunk) + 2)});
      }
    }
  }
  // The COFF symbol table, when the file keeps one, names the entry point.
  if (symtab && nsyms) {
    size_t strtab = symtab + 18 * (size_t)nsyms;
    for (uint32_t i = 0; i < nsyms && !r.bad; i++) {
      size_t s = symtab + 18 * (size_t)i;
      std::string name;
      // Four zero bytes mark a long name, and the next four give its offset in the string table,
      // counted from that table's own size field. Shorter names sit in the record itself, without
      // a terminator when they fill all eight bytes.
      if (r.u32(s) == 0) {
        name = r.str(strtab + r.u32(s + 4));
      } else {
        for (size_t k = 0; k < 8 && b[s + k]; k++) name += (char)b[s + k];
      }
      uint32_t value = r.u32(s + 8), secnr = r.u16(s + 12), cls = r.u8(s + 16), aux = r.u8(s + 17);
      // Section numbers count from 1, so 0 (undefined) and the special high values are excluded
      // before indexing. The value is relative to the section: va 0x1000 plus value 0 matches an
      // entry point of 0x1000.
      if (cls == 2 /* external */ && secnr >= 1 && secnr <= sections.size() &&
          sections[secnr - 1].va + value == pe.entry)
        pe.entrySymbol = name;
      // Auxiliary records take up slots in the same table. Without this skip they would be read as
      // symbols.
      i += aux;
    }
  }
  if (r.bad) pe.error = "header fields point outside the file";
  return pe;
}

// ---------------------------------------------------------------------------
// ELF32

struct ElfSym {
  std::string name;
  bool defined;
  uint8_t type;
};

struct Elf {
  std::string error;
  uint8_t cls = 0, data = 0;
  uint16_t type = 0, machine = 0;
  std::vector<ElfSym> dynsyms;
  std::vector<std::string> needed;
};

// Files of another class or byte order return early with error empty; ElfFaults reports those from
// cls and data. The field offsets below are those of ELF32.
[[maybe_unused]] Elf ParseElf(const Bytes& b) {
  Elf elf;
  Reader r{b};
  // 52 is the size of an ELF32 header. Checking it first keeps the memcmp and the direct reads of
  // b[4] and b[5] in range.
  if (b.size() < 52 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0) {
    elf.error = "no ELF header";
    return elf;
  }
  elf.cls = b[4];
  elf.data = b[5];
  if (elf.cls != 1 || elf.data != 1) return elf;
  elf.type = (uint16_t)r.u16(16);
  elf.machine = (uint16_t)r.u16(18);
  uint32_t shoff = r.u32(32), shentsize = r.u16(46), shnum = r.u16(48);
  struct Shdr {
    uint32_t type, offset, size, link, entsize;
  };
  std::vector<Shdr> sh;
  for (uint32_t i = 0; i < shnum; i++) {
    size_t s = shoff + (size_t)shentsize * i;
    sh.push_back({r.u32(s + 4), r.u32(s + 16), r.u32(s + 20), r.u32(s + 24), r.u32(s + 36)});
  }
  for (auto& s : sh) {
    // For this section, link is the index of the string table with its names. A zero entsize is
    // refused because the loop divides by it.
    if (s.type == 11 /* SHT_DYNSYM */ && s.link < sh.size() && s.entsize) {
      uint32_t strtab = sh[s.link].offset;
      // Entry 0 is the reserved null symbol. Reading it would add an undefined symbol with no
      // name.
      for (uint32_t i = 1; i < s.size / s.entsize; i++) {
        size_t e = s.offset + (size_t)s.entsize * i;
        elf.dynsyms.push_back({r.str(strtab + r.u32(e)), r.u16(e + 14) != 0 /* SHN_UNDEF */,
                               (uint8_t)(r.u8(e + 12) & 0xF)});
      }
    }
    if (s.type == 6 /* SHT_DYNAMIC */ && s.link < sh.size()) {
      uint32_t strtab = sh[s.link].offset;
      for (uint32_t e = s.offset; e + 8 <= s.offset + s.size; e += 8) {
        uint32_t tag = r.u32(e);
        // A null tag ends the list, which may come before the end of the section.
        if (tag == 0) break;
        if (tag == 1 /* DT_NEEDED */) elf.needed.push_back(r.str(strtab + r.u32(e + 4)));
      }
    }
  }
  if (r.bad) elf.error = "header fields point outside the file";
  return elf;
}

// ---------------------------------------------------------------------------

// What makes a PE plug-in loadable on a user's machine; empty when it is.
std::vector<std::string> PeFaults(const Pe& pe, const std::string& hostModule) {
  std::vector<std::string> faults;
  // A file that did not parse gives this one entry, since checks on unfilled fields would only add
  // noise.
  if (!pe.error.empty()) return {pe.error};
  if (pe.machine != 0x14C) faults.push_back("machine is not i386");
  if (!(pe.characteristics & 0x2000)) faults.push_back("not a DLL");
  // The name comes from the COFF symbol table, so a DLL stripped of its symbols is reported here
  // too, with an empty name.
  if (pe.entrySymbol != "_DllMain@12") faults.push_back("entry point is '" + pe.entrySymbol + "', not DllMain");
  if (pe.exportFunctions || pe.exportNames)
    faults.push_back("exports " + std::to_string(pe.exportFunctions) + " functions");
  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "shlwapi.dll", "msvcrt.dll"};
  std::set<std::string> fromHost;
  for (auto& imp : pe.imports) {
    std::string dll = Lower(imp.dll);
    if (dll == Lower(hostModule)) {
      if (imp.name.empty())
        faults.push_back("imports from " + imp.dll + " by ordinal");
      else if (!kHostEntryPoints.count(imp.name))
        faults.push_back("imports " + imp.name + " from " + imp.dll + ", not a host entry point");
      // For an ordinal import, "_?@" becomes "?", which matches no frame entry point. Such an
      // import therefore does not count as importing one by name.
      fromHost.insert(Plain(imp.name.empty() ? "_?@" : imp.name));
    } else if (!system.count(dll)) {
      faults.push_back("imports " + (imp.name.empty() ? "an ordinal" : imp.name) + " from " + imp.dll);
    }
  }
  for (const char* ep : kFrameEntryPoints)
    if (!fromHost.count(ep)) faults.push_back(std::string("does not import ") + ep + " from " + hostModule);
  return faults;
}

[[maybe_unused]] std::vector<std::string> ElfFaults(const Elf& elf) {
  std::vector<std::string> faults;
  if (!elf.error.empty()) return {elf.error};
  if (elf.cls != 1 || elf.data != 1) return {"not ELF32 little-endian"};
  if (elf.type != 3) faults.push_back("not a shared object");
  if (elf.machine != 3) faults.push_back("machine is not i386");
  std::set<std::string> undefined;
  for (auto& s : elf.dynsyms) {
    if (s.defined && s.type != 3 /* STT_SECTION */) faults.push_back("defines dynamic symbol " + s.name);
    if (!s.defined) undefined.insert(s.name.substr(0, s.name.find('@')));
    // Mangled names and the __cxa_ helpers come from the C++ runtime. __cxa_finalize is let
    // through because libc itself provides it.
    if (!s.defined && (s.name.rfind("_Z", 0) == 0 ||
        (s.name.rfind("__cxa_", 0) == 0 && s.name.rfind("__cxa_finalize", 0) != 0)))
      faults.push_back("refers to C++ runtime symbol " + s.name);
  }
  for (const char* ep : kFrameEntryPoints)
    if (!undefined.count(ep)) faults.push_back(std::string("host entry point ") + ep + " is not an undefined symbol");
  for (auto& n : elf.needed)
    if (n != "libc.so.6" && n != "libdl.so.2") faults.push_back("needs " + n);
  return faults;
}

// Puts each entry on a line of its own. An empty list gives an empty string, so a test can compare
// with "" and show every entry when it fails.
std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += "\n  " + x;
  return s;
}

// A PE image built from parts, for checking that the checks catch faults.
struct PeImage {
  std::vector<std::pair<std::string, std::string>> imports;  // dll, name ("" = ordinal)
  // Written as both the function count and the name count. The tables behind those counts stay
  // empty, because ParsePe reads only the counts.
  uint32_t exports = 0;
  std::string entrySymbol = "_DllMain@12";
  uint16_t characteristics = 0x2102;

  // The areas are fixed and unchecked: strings from 0x1100 must end before the descriptors at
  // 0x1800, those before the thunks at 0x1A00, and those before the symbols at 0x2800. Larger
  // import lists need these moved.
  Bytes build() const {
    // Headers at 0, one section at file offset and RVA 0x1000 holding
    // everything else.
    Bytes b(0x3000, 0);
    auto put = [&](size_t off, uint32_t v, int w) {
      for (int i = 0; i < w; i++) b[off + i] = (uint8_t)(v >> (8 * i));
    };
    put(0, 0x5A4D, 2);
    put(0x3C, 0x80, 4);
    put(0x80, 0x4550, 4);
    size_t fh = 0x84, opt = fh + 20;
    put(fh, 0x14C, 2);
    put(fh + 2, 1, 2);
    put(fh + 16, 96 + 16 * 8, 2);
    put(fh + 18, characteristics, 2);
    put(opt, 0x10B, 2);
    put(opt + 16, 0x1000, 4);  // entry point
    put(opt + 92, 16, 4);
    size_t sect = opt + 96 + 16 * 8;
    put(sect + 8, 0x2000, 4);
    put(sect + 12, 0x1000, 4);
    put(sect + 16, 0x2000, 4);
    put(sect + 20, 0x1000, 4);
    size_t cur = 0x1100;  // RVA == file offset inside the section
    // Appends a string and returns its RVA. The terminating zero is not written: the buffer starts
    // zeroed and cur steps one past the text.
    auto str = [&](const std::string& s) {
      size_t at = cur;
      std::memcpy(&b[cur], s.data(), s.size());
      cur += s.size() + 1;
      return (uint32_t)at;
    };
    if (exports) {
      put(opt + 96, 0x1080, 4);
      put(opt + 100, 40, 4);
      put(0x1080 + 20, exports, 4);
      put(0x1080 + 24, exports, 4);
    }
    // Import descriptors at 0x1800, one per DLL, then the thunks.
    std::vector<std::string> dlls;
    for (auto& [dll, name] : imports)
      if (std::find(dlls.begin(), dlls.end(), dll) == dlls.end()) dlls.push_back(dll);
    put(opt + 104, 0x1800, 4);
    put(opt + 108, 20 * (uint32_t)(dlls.size() + 1), 4);
    size_t thunks = 0x1A00;
    for (size_t i = 0; i < dlls.size(); i++) {
      size_t d = 0x1800 + 20 * i;
      put(d, (uint32_t)thunks, 4);
      put(d + 12, str(dlls[i]), 4);
      put(d + 16, (uint32_t)thunks, 4);
      for (auto& [dll, name] : imports) {
        if (dll != dlls[i]) continue;
        if (name.empty()) {
          put(thunks, 0x80000001u, 4);
        } else {
          // The thunk points at the hint, left as two zero bytes, and the name follows it. This
          // matches the + 2 in ParsePe.
          uint32_t hint = (uint32_t)cur;
          cur += 2;
          str(name);
          put(thunks, hint, 4);
        }
        thunks += 4;
      }
      // Leaves a zero thunk to end this DLL's list; without it the next DLL's imports would be
      // read as part of this one.
      thunks += 4;
    }
    // The COFF symbol table: one external symbol at the entry point.
    size_t sym = 0x2800;
    put(fh + 8, (uint32_t)sym, 4);
    put(fh + 12, 1, 4);
    put(sym, 0, 4);
    // The name is at offset 4, just past the string table's size field. One 18-byte symbol
    // precedes the table, so the text lands at sym + 22.
    put(sym + 4, 4, 4);
    put(sym + 8, 0, 4);
    put(sym + 12, 1, 2);
    b[sym + 16] = 2;
    // The size counts its own four bytes, the name and its terminator: 4 + 11 + 1 = 16 for
    // "_DllMain@12".
    put(sym + 18, (uint32_t)(4 + entrySymbol.size() + 1), 4);
    std::memcpy(&b[sym + 22], entrySymbol.data(), entrySymbol.size());
    return b;
  }
};

const std::vector<std::pair<std::string, std::string>> kGoodImports = {
    {"xphost.exe", "_XPRegCmd@4"}, {"xphost.exe", "_XPUnregCmd@4"}, {"xphost.exe", "_ReqData@4"},
    {"xphost.exe", "_CmdEnd@0"},   {"xphost.exe", "_FormSt@8"},     {"KERNEL32.dll", "lstrlenA"},
    {"SHLWAPI.dll", "wvnsprintfA"},
};

}  // namespace

// The checks themselves, on images that break one rule each.
TEST(Binary, PeChecksCatchEachFault) {
  // The unchanged image must give no entries at all, so whatever a row reports comes from that
  // row's change.
  PeImage good;
  good.imports = kGoodImports;
  EXPECT_EQ(Join(PeFaults(ParsePe(good.build()), "xphost.exe")), "");

  struct Row {
    const char* name;
    PeImage image;
    const char* fault;
  };
  auto with = [&](auto change) {
    PeImage p = good;
    change(p);
    return p;
  };
  std::vector<Row> rows = {
      {"exports", with([](PeImage& p) { p.exports = 1; }), "exports 1 functions"},
      {"runtime DLL", with([](PeImage& p) { p.imports.push_back({"libgcc_s_dw2-1.dll", "__udivdi3"}); }),
       "imports __udivdi3 from libgcc_s_dw2-1.dll"},
      {"C++ runtime", with([](PeImage& p) { p.imports.push_back({"libstdc++-6.dll", "_Znwj"}); }),
       "imports _Znwj from libstdc++-6.dll"},
      {"ordinal", with([](PeImage& p) { p.imports.push_back({"xphost.exe", ""}); }),
       "imports from xphost.exe by ordinal"},
      {"not an entry point", with([](PeImage& p) { p.imports.push_back({"xphost.exe", "_SetPickA@4"}); }),
       "imports _SetPickA@4 from xphost.exe, not a host entry point"},
      {"wrong host", with([](PeImage& p) {
         for (auto& i : p.imports)
           if (i.first == "xphost.exe") i.first = "dorna_tests.exe";
       }),
       "imports _XPRegCmd@4 from dorna_tests.exe"},
      {"entry", with([](PeImage& p) { p.entrySymbol = "_DllMainCRTStartup@12"; }),
       "entry point is '_DllMainCRTStartup@12', not DllMain"},
      {"not a DLL", with([](PeImage& p) { p.characteristics = 0x0102; }), "not a DLL"},
  };
  for (auto& row : rows) {
    auto faults = PeFaults(ParsePe(row.image.build()), "xphost.exe");
    // Looks for the expected text among the results instead of comparing the whole list, since one
    // change can cause several: renaming the host also makes every frame entry point count as not
    // imported.
    EXPECT_NE(std::find(faults.begin(), faults.end(), row.fault), faults.end())
        << "row " << row.name << ": expected \"" << row.fault << "\", got:" << Join(faults);
  }
}

#ifdef _WIN32
TEST(Binary, ShippedDllLoadsOnAUsersMachine) {
  Bytes file = ReadFile(DORNA_PRODUCT_PLUGIN);
  ASSERT_FALSE(file.empty()) << DORNA_PRODUCT_PLUGIN;
  Pe pe = ParsePe(file);
  EXPECT_EQ(Join(PeFaults(pe, DORNA_HOST_MODULE)), "") << DORNA_PRODUCT_PLUGIN;
  EXPECT_FALSE(pe.imports.empty());
}

// The PE checks on the test program itself, an executable that exports the
// host entry points: both must be reported.
TEST(Binary, PeChecksCatchExportsOfARealFile) {
  char self[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  auto faults = PeFaults(ParsePe(ReadFile(self)), DORNA_HOST_MODULE);
  // Matches by prefix because the number of exported functions depends on how the test program was
  // built.
  auto has = [&](const std::string& prefix) {
    return std::any_of(faults.begin(), faults.end(), [&](auto& f) { return f.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has("not a DLL")) << Join(faults);
  EXPECT_TRUE(has("exports ")) << Join(faults);
}
#else
TEST(Binary, ShippedSharedObjectDefinesNoSymbol) {
  Bytes file = ReadFile(DORNA_PRODUCT_PLUGIN);
  ASSERT_FALSE(file.empty()) << DORNA_PRODUCT_PLUGIN;
  Elf elf = ParseElf(file);
  EXPECT_EQ(Join(ElfFaults(elf)), "") << DORNA_PRODUCT_PLUGIN;
  EXPECT_FALSE(elf.dynsyms.empty());
}

// The ELF checks on the test program itself, which defines and exports
// symbols of its own: they must be reported.
TEST(Binary, ElfChecksCatchDefinedSymbols) {
  Elf self = ParseElf(ReadFile("/proc/self/exe"));
  // Must hold before the search below: with a parse error, ElfFaults returns that error alone and
  // no symbol is examined.
  ASSERT_EQ(self.error, "");
  auto faults = ElfFaults(self);
  EXPECT_NE(std::find(faults.begin(), faults.end(), "defines dynamic symbol XPRegCmd"), faults.end())
      << Join(faults);
}
#endif
