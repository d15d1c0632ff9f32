// Registration: the library entry point, the registration record, the
// information entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/frame_support.h"
#include "tests/support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace frametest;

namespace {

// The library's instance handle: the module that holds the record.
uint32_t ModuleOf(const void* p) {
#ifdef _WIN32
  HMODULE m = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCSTR>(p), &m);
  return Addr(m);
#else
  Dl_info info;
  if (dladdr(p, &info) == 0) return 0;
  return Addr(info.dli_fbase);
#endif
}

// The library entry point's reason handling, called with the library's own
// instance handle.  Windows: the image's entry point, found through its PE
// headers in memory.  Linux has no entry point that a caller outside the
// library can reach: the constructor and destructor take no reason.  The
// reason handling they share is found in the library file's symbol table
// and called at the load address.
using Entry = int32_t (*)(uint32_t instance, uint32_t reason);
#ifdef _WIN32
int32_t CallEntry(uint32_t instance, uint32_t reason) {
  auto* base = reinterpret_cast<const uint8_t*>(instance);
  uint32_t nt = Word(base, 0x3C);
  uint32_t rva = Word(base, nt + 4 + 20 + 16);
  auto entry = reinterpret_cast<BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>(instance + rva);
  return entry(reinterpret_cast<HINSTANCE>(instance), reason, nullptr);
}
#else
uint32_t SymbolValue(const std::string& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 52) return 0;
  auto w = [&](size_t off, int n) -> uint32_t {
    if (off + n > b.size()) return 0;
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v |= (uint32_t)b[off + i] << (8 * i);
    return v;
  };
  uint32_t shoff = w(32, 4), shentsize = w(46, 2), shnum = w(48, 2);
  for (uint32_t i = 0; i < shnum; i++) {
    size_t sh = shoff + (size_t)shentsize * i;
    if (w(sh + 4, 4) != 2 /* SHT_SYMTAB */) continue;
    uint32_t off = w(sh + 16, 4), size = w(sh + 20, 4), link = w(sh + 24, 4), ent = w(sh + 36, 4);
    uint32_t strtab = w(shoff + (size_t)shentsize * link + 16, 4);
    for (uint32_t s = off; ent && s + ent <= off + size; s += ent) {
      size_t n = strtab + w(s, 4);
      if (n < b.size() && std::strncmp(reinterpret_cast<const char*>(&b[n]), name.c_str(), b.size() - n) == 0)
        return w(s + 4, 4);
    }
  }
  return 0;
}
int32_t CallEntry(uint32_t instance, uint32_t reason) {
  static const uint32_t value = SymbolValue(DORNA_TEST_PLUGIN, "_Z7XPEntryPvj");
  if (value == 0) {
    ADD_FAILURE() << "no XPEntry in the symbol table of " << DORNA_TEST_PLUGIN;
    return -1;
  }
  auto entry = reinterpret_cast<int32_t (*)(void*, uint32_t)>(instance + value);
  return entry(reinterpret_cast<void*>(instance), reason);
}
#endif

class FrameRegistration : public ::testing::Test {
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

// Every word of the record as the library is loaded: +0x1C the instance
// handle, +0x38 what the host wrote, the rest build-time constants.
TEST_F(FrameRegistration, RecordWordsAsLoaded) {
  const uint32_t instance = ModuleOf(rec);
  ASSERT_NE(instance, 0u);
  struct Row {
    uint32_t offset, value;
  };
  std::vector<Row> rows = {
      {0x00, 0},   {0x04, Addr(rec->cmdNames)}, {0x08, Addr(rec->cmdTable)}, {0x0C, 0}, {0x10, 0},
      {0x14, 0},   {0x18, 0xF000},              {0x1C, instance},            {0x20, 500}, {0x24, 0},
      {0x28, 0},   {0x2C, 500},                 {0x30, 0},                   {0x34, 0},
      {0x38, Addr(rec->hostModule)},
      {0x3C, 0},   {0x40, 0}, {0x44, 0}, {0x48, 0}, {0x4C, 0}, {0x50, 0},
  };
  for (auto& row : rows)
    EXPECT_EQ(Word(rec, row.offset), row.value) << "word +0x" << std::hex << row.offset;
  // The pointers lead where they should; the module handle is the host's.
  EXPECT_EQ(std::string(rec->cmdNames, 5), "FS2FS");
  EXPECT_NE(rec->cmdTable[0], nullptr);
  EXPECT_EQ(ModuleOf(rec->cmdNames), instance);
  EXPECT_EQ(ModuleOf(reinterpret_cast<const void*>(rec->cmdTable[0])), instance);
  EXPECT_NE(Word(rec, 0x38), 0u);
  // +0x54 is the help text's address, inside the library.
  const char* help = reinterpret_cast<const char*>(Word(rec, 0x54));
  EXPECT_EQ(ModuleOf(help), instance);
  EXPECT_EQ(std::string(help).rfind("Tarvon/Olvane XP from Halvik\n", 0), 0u);
  // The record itself lives in the library's writable data.
  EXPECT_EQ(ModuleOf(rec), instance);
}

// The host reads +0x1C while XPRegCmd runs: the instance handle is there
// by then.  The host's trace line of the call is made inside XPRegCmd, so
// the record is read at that moment.
TEST(FrameAttach, InstanceHandleIsInTheRecordWhenXPRegCmdIsCalled) {
  xphost::Host host;
  std::vector<uint32_t> atRegistration;
  host.onLine = [&](char kind, const std::string& line) {
    if (kind == 'r' && line.rfind("XPRegCmd", 0) == 0 && !host.calls.empty())
      atRegistration.push_back(Word(reinterpret_cast<const void*>(host.calls.back().args.at(0)), 0x1C));
  };
  std::string err;
  ASSERT_TRUE(host.load(DORNA_TEST_PLUGIN, &err)) << err;
  host.onLine = nullptr;
  ASSERT_NE(host.record(), nullptr);
  EXPECT_EQ(CallNames(host), (std::vector<std::string>{"XPRegCmd"}));
  ASSERT_EQ(atRegistration.size(), 1u);
  EXPECT_NE(atRegistration[0], 0u);
  EXPECT_EQ(atRegistration[0], ModuleOf(host.record()));
}

// A host that refuses the registration: the library loads all the same,
// its entry point reports success, and it still withdraws at detach.
TEST(FrameAttach, FailingXPRegCmdStillLoads) {
  xphost::Options options;
  options.refuseRegistration = true;
  xphost::Host host(options);
  std::string err;
  ASSERT_TRUE(host.load(DORNA_TEST_PLUGIN, &err)) << err;
  EXPECT_EQ(host.record(), nullptr);
  ASSERT_EQ(CallNames(host), (std::vector<std::string>{"XPRegCmd"}));
  const uint32_t rec = FirstArgs(host, "XPRegCmd")[0];
  const uint32_t instance = ModuleOf(reinterpret_cast<const void*>(rec));
  ASSERT_NE(instance, 0u) << "the library is not loaded";
  EXPECT_EQ(Word(reinterpret_cast<const void*>(rec), 0x1C), instance);
  // Attach once more, straight through the entry point: it succeeds.
  EXPECT_EQ(CallEntry(instance, 1), 1);
  EXPECT_EQ(CallNames(host), (std::vector<std::string>{"XPRegCmd", "XPRegCmd"}));
  ClearCalls(host);
  host.unload();
  EXPECT_EQ(FirstArgs(host, "XPUnregCmd"), (std::vector<uint32_t>{rec}));
}

TEST_F(FrameRegistration, AttachRegistersOnceAndDetachWithdrawsTheSameRecord) {
  EXPECT_EQ(CallNames(host), (std::vector<std::string>{"XPRegCmd"}));
  EXPECT_EQ(FirstArgs(host, "XPRegCmd"), (std::vector<uint32_t>{Addr(rec)}));
  ClearCalls(host);
  host.unload();
  EXPECT_EQ(CallNames(host), (std::vector<std::string>{"XPUnregCmd"}));
  EXPECT_EQ(FirstArgs(host, "XPUnregCmd"), (std::vector<uint32_t>{Addr(rec)}));
}

TEST_F(FrameRegistration, ThreadNotificationsCallNothingAndSucceed) {
  const uint32_t instance = ModuleOf(rec);
  ClearCalls(host);
  for (uint32_t reason : {2u, 3u}) {
    EXPECT_EQ(CallEntry(instance, reason), 1) << "reason " << reason;
    EXPECT_EQ(CallNames(host), std::vector<std::string>{}) << "reason " << reason;
  }
#ifdef _WIN32
  // A real thread: the loader notifies the library of its start and end.
  std::thread([] {}).join();
  EXPECT_EQ(CallNames(host), std::vector<std::string>{});
#endif
  EXPECT_EQ(Word(rec, 0x1C), instance);
  EXPECT_EQ(host.record(), rec);
}

TEST_F(FrameRegistration, InfoEntryFormsTheHelpTextOnce) {
  ClearCalls(host);
  host.clearTranscript();
  int32_t result = rec->cmdTable[0]();
  EXPECT_EQ(CallNames(host), (std::vector<std::string>{"FormSt"}));
  ASSERT_EQ(host.calls.size(), 1u);
  ASSERT_EQ(host.calls[0].args.size(), 2u);
  EXPECT_EQ(host.calls[0].args[0], Addr(rec) + 0x54);
  EXPECT_EQ(host.calls[0].args[1], 3u);
  EXPECT_EQ(result, 1) << "the result of FormSt";
  ASSERT_EQ(host.transcript().size(), 1u);
  EXPECT_EQ(host.transcript()[0], reinterpret_cast<const char*>(Word(rec, 0x54)));
}

// The plug-in never writes the host's word at +0x38, whatever it holds:
// not at the information entry, not in any command (the three without
// requests run to their end, the others stop at their first request).
TEST_F(FrameRegistration, HostModuleWordIsLeftAlone) {
  std::string err;
  ASSERT_TRUE(host.loadDrawing(support::kSmallDrawing, &err)) << err;
  const uint32_t mark = 0x5A5AA5A5u;
  void* saved = rec->hostModule;
  std::memcpy(reinterpret_cast<uint8_t*>(rec) + 0x38, &mark, 4);
  rec->cmdTable[0]();
  for (auto& name : host.commandNames()) {
    host.answers.clear();
    EXPECT_TRUE(host.runCommand(name, &err)) << name << ": " << err;
  }
  EXPECT_EQ(Word(rec, 0x38), mark);
  rec->hostModule = saved;
}
