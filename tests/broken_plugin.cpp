// A deliberately broken plug-in for the validator's tests.  It registers
// one command, BROKEN, that asks for a number and then scans the drawing;
// BROKEN_FAULT chooses the one thing it does wrong:
//
//   1  skips CmdEnd when its request is cancelled
//   2  calls CmdEnd twice when it finishes
//   3  hands ReqData a malformed request record (a non-zero tail byte)
//   4  writes to an unmapped address near null when it finishes
//   5  never returns when it finishes
//   6  writes a host byte of every entity it visits
//   7  writes past the end of the layer block
//   8  writes through the layer block's address from before a resize
//   9  writes past the end of the drawing header (this host's 128 bytes)
//  10  crashes on an entity of colour 13 and never returns on one of colour
//      14, and is correct on every other drawing (for batch runs)
//
// It is built like the product: no exports, host entry points imported from
// the host program, no C runtime.
#include "host/xprecords.h"

#ifndef BROKEN_FAULT
#error "BROKEN_FAULT must name the fault"
#endif

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int32_t Number = 0;
volatile uintptr_t Nowhere = 16;

extern "C" int32_t XPAPI BrokenVisit(int32_t, uint8_t* ent, int32_t, int32_t) {
  if (BROKEN_FAULT == 6) ent[0] ^= 0x5A;
  if (BROKEN_FAULT == 10 && ent[ENT_COLOR] == 13) *(volatile uint8_t*)Nowhere = 1;
  if (BROKEN_FAULT == 10 && ent[ENT_COLOR] == 14)
    for (;;) __asm__ __volatile__("");
  return 0;
}

extern "C" int32_t XPAPI BrokenDone(int32_t abort, int32_t, int32_t) {
  if (abort) {
    if (BROKEN_FAULT == 1) return 0;
    return CmdEnd();
  }
  DLScan(0, BrokenVisit, 0x2000, 0, 0);
  if (BROKEN_FAULT == 4) {
    *(volatile uint8_t*)Nowhere = 1;
  }
  if (BROKEN_FAULT == 5)
    for (;;) __asm__ __volatile__("");
  if (BROKEN_FAULT == 7) {
    uint8_t* blk = GetIBlk(IBLK_LAYERS);
    uint32_t size = get4(blk + LBLK_SIZE);
    blk[size + 3] ^= 0x5A;
    IBlkSVC(IBLK_LAYERS, IBLKSVC_TAKE, blk);
  }
  if (BROKEN_FAULT == 8) {
    uint8_t* blk = GetIBlk(IBLK_LAYERS);
    SizeIBlk(IBLK_LAYERS, get4(blk + LBLK_SIZE) + 16);
    put2(blk + LBLK_NEXTNR, 999);
    IBlkSVC(IBLK_LAYERS, IBLKSVC_TAKE, GetIBlk(IBLK_LAYERS));
  }
  if (BROKEN_FAULT == 9) GetHeaderAdr()[128 + 5] ^= 0x5A;
  if (BROKEN_FAULT == 2) CmdEnd();
  return CmdEnd();
}

const char Prompt[] = "Number: ";
constinit const FormDesc PromptDesc = {Prompt};

alignas(8) constinit const DataReq Request = {
    REQ_HEAD, REQ_INT, 0, REQ_MARK, &Number, &PromptDesc, KIND_TYPED, BrokenDone,
    {BROKEN_FAULT == 3 ? (uint8_t)1 : (uint8_t)0}};

extern "C" int32_t XPAPI BrokenCmd(void) { return ReqData(&Request); }

const char Help[] = "A broken plug-in, for tests";
extern "C" int32_t XPAPI BrokenInfo(void);

constinit const char Names[] = "BROKEN\0";
constinit const CmdProc Table[] = {BrokenInfo, BrokenCmd, nullptr};

constinit XPRecord Rec = {
    0, Names, Table, 0, 0, 0, 0xF000, nullptr, 500, 0, 0, 500, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, {Help},
};

extern "C" int32_t XPAPI BrokenInfo(void) { return FormSt(&Rec.help, FORMST_TO_HOST); }

}  // namespace

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    Rec.instance = instance;
    XPRegCmd(&Rec);
  } else if (reason == DLL_PROCESS_DETACH) {
    XPUnregCmd(&Rec);
  }
  return TRUE;
}
#else
__attribute__((constructor)) static void BrokenAttach(void) {
  Rec.instance = (void*)&Rec;
  XPRegCmd(&Rec);
}
__attribute__((destructor)) static void BrokenDetach(void) { XPUnregCmd(&Rec); }
#endif
