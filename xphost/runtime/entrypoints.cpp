// The host entry points the plug-in calls, each handed to the current host.
#include <cstdio>
#include <cstdlib>

#include "host/xpabi.h"
#include "xphost/runtime/host.h"

using xphost::Host;

// Looks up the current host afresh on every use, so an entry point keeps no host of its own and
// follows a change of current host.
static Host& H() {
  Host* h = Host::current();
  if (!h) {
    std::fprintf(stderr, "xphost: a host entry point was called with no host\n");
    // There is no host to log the call or answer it, so the process stops here instead of going
    // through a null pointer.
    std::abort();
  }
  return *h;
}

// Reduces an argument to the 32-bit word kept in the log. A pointer keeps its low 32 bits, so the
// logged word is the whole address only below 4 GB.
static uint32_t w(const void* p) { return (uint32_t)(uintptr_t)p; }
// Negative values wrap: -1 is logged as 0xFFFFFFFF.
static uint32_t w(int32_t v) { return (uint32_t)v; }
static uint32_t w(uint32_t v) { return v; }

// Each call is kept with its raw arguments, then handed to the host.
#define XP_CALL(name, ...) \
  if (H().keepsLogs()) H().calls.push_back({#name, {__VA_ARGS__}})

extern "C" {
int32_t XPAPI XPRegCmd(XPRecord* rec) { XP_CALL(XPRegCmd, w(rec)); return H().XPRegCmd(rec); }
int32_t XPAPI XPUnregCmd(XPRecord* rec) { XP_CALL(XPUnregCmd, w(rec)); return H().XPUnregCmd(rec); }
int32_t XPAPI ReqData(const DataReq* req) { XP_CALL(ReqData, w(req)); return H().ReqData(req); }
// With no arguments the macro's braces stay empty, so the entry has a name and an empty argument
// list.
int32_t XPAPI CmdEnd(void) { XP_CALL(CmdEnd); return H().CmdEnd(); }
// The log gets the two addresses, not the template or the formed text.
int32_t XPAPI FormSt(const FormDesc* desc, char* out) { XP_CALL(FormSt, w(desc), w(out)); return H().FormSt(desc, out); }
int32_t XPAPI SetVar(const char* name, const char* value) { XP_CALL(SetVar, w(name), w(value)); return H().SetVar(name, value); }
int32_t XPAPI DLScan(int32_t zero, ScanProc visitor, uint32_t flags, int32_t u1, int32_t u2) {
  // Logged before the scan starts, so entry points the visitor calls during it come later in the
  // log. The visitor needs the cast because a function pointer does not convert to const void* by
  // itself.
  XP_CALL(DLScan, w(zero), w((const void*)visitor), w(flags), w(u1), w(u2));
  return H().DLScan(zero, visitor, flags, u1, u2);
}
int32_t XPAPI EUndraw(uint8_t* e) { XP_CALL(EUndraw, w(e)); return H().EUndraw(e); }
int32_t XPAPI EDraw(uint8_t* e) { XP_CALL(EDraw, w(e)); return H().EDraw(e); }
// The returned pointer is not logged; entries hold arguments only.
uint8_t* XPAPI DLClone(uint8_t* e) { XP_CALL(DLClone, w(e)); return H().DLClone(e); }
int32_t XPAPI DLSelect(uint8_t* e) { XP_CALL(DLSelect, w(e)); return H().DLSelect(e); }
int32_t XPAPI DLErase(uint8_t* e) { XP_CALL(DLErase, w(e)); return H().DLErase(e); }
int32_t XPAPI MarkUndo(void) { XP_CALL(MarkUndo); return H().MarkUndo(); }
int32_t XPAPI ClearSel(void) { XP_CALL(ClearSel); return H().ClearSel(); }
uint8_t* XPAPI GetHeaderAdr(void) { XP_CALL(GetHeaderAdr); return H().GetHeaderAdr(); }
int32_t XPAPI UpdScreenTools(void) { XP_CALL(UpdScreenTools); return H().UpdScreenTools(); }
int32_t XPAPI GetLayerNr(const char* name) { XP_CALL(GetLayerNr, w(name)); return H().GetLayerNr(name); }
uint8_t* XPAPI GetIBlk(int32_t blk) { XP_CALL(GetIBlk, w(blk)); return H().GetIBlk(blk); }
int32_t XPAPI SizeIBlk(int32_t blk, uint32_t size) { XP_CALL(SizeIBlk, w(blk), w(size)); return H().SizeIBlk(blk, size); }
int32_t XPAPI IBlkSVC(int32_t blk, int32_t code, uint8_t* b) {
  XP_CALL(IBlkSVC, w(blk), w(code), w(b));
  return H().IBlkSVC(blk, code, b);
}
int32_t XPAPI GetColorNr(void) { XP_CALL(GetColorNr); return H().GetColorNr(); }
int32_t XPAPI ErrorBox(const char* msg) { XP_CALL(ErrorBox, w(msg)); return H().ErrorBox(msg); }
int32_t XPAPI SetPickA(int32_t a) { XP_CALL(SetPickA, w(a)); return H().SetPickA(a); }
}
