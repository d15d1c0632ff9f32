// The host entry points the plug-in calls, each handed to the current host.
#include <cstdio>
#include <cstdlib>

#include "host/xpabi.h"
#include "xphost/host.h"

using xphost::Host;

// Looks up the current host anew on each call and keeps no copy, so an entry point acts on
// whichever host is current at that moment. It either returns a usable reference or does not
// return at all.
static Host& H() {
  Host* h = Host::current();
  // The forwarders below call a member on the result without any check, so a null host has to stop
  // here; going on would dereference a null pointer.
  if (!h) {
    std::fprintf(stderr, "xphost: a host entry point was called with no host\n");
    std::abort();
  }
  return *h;
}

extern "C" {
// C linkage leaves no room for overloads, so each name can stand for one signature only. The
// member call through H() keeps the equal names from recursing.
int32_t XPAPI XPRegCmd(XPRecord* rec) { return H().XPRegCmd(rec); }
int32_t XPAPI XPUnregCmd(XPRecord* rec) { return H().XPUnregCmd(rec); }
int32_t XPAPI ReqData(const DataReq* req) { return H().ReqData(req); }
int32_t XPAPI CmdEnd(void) { return H().CmdEnd(); }
int32_t XPAPI FormSt(const FormDesc* desc, char* out) { return H().FormSt(desc, out); }
int32_t XPAPI SetVar(const char* name, const char* value) { return H().SetVar(name, value); }
// All five arguments, `zero` included, go on unchanged and unchecked.
int32_t XPAPI DLScan(int32_t zero, ScanProc visitor, uint32_t flags, int32_t u1, int32_t u2) {
  return H().DLScan(zero, visitor, flags, u1, u2);
}
int32_t XPAPI EUndraw(uint8_t* e) { return H().EUndraw(e); }
int32_t XPAPI EDraw(uint8_t* e) { return H().EDraw(e); }
uint8_t* XPAPI DLClone(uint8_t* e) { return H().DLClone(e); }
int32_t XPAPI DLSelect(uint8_t* e) { return H().DLSelect(e); }
int32_t XPAPI DLErase(uint8_t* e) { return H().DLErase(e); }
int32_t XPAPI MarkUndo(void) { return H().MarkUndo(); }
int32_t XPAPI ClearSel(void) { return H().ClearSel(); }
uint8_t* XPAPI GetHeaderAdr(void) { return H().GetHeaderAdr(); }
int32_t XPAPI UpdScreenTools(void) { return H().UpdScreenTools(); }
int32_t XPAPI GetLayerNr(const char* name) { return H().GetLayerNr(name); }
// The pointer comes back exactly as the host returned it, with no null check here.
uint8_t* XPAPI GetIBlk(int32_t blk) { return H().GetIBlk(blk); }
int32_t XPAPI SizeIBlk(int32_t blk, uint32_t size) { return H().SizeIBlk(blk, size); }
int32_t XPAPI IBlkSVC(int32_t blk, int32_t code, uint8_t* b) { return H().IBlkSVC(blk, code, b); }
int32_t XPAPI GetColorNr(void) { return H().GetColorNr(); }
int32_t XPAPI ErrorBox(const char* msg) { return H().ErrorBox(msg); }
int32_t XPAPI SetPickA(int32_t a) { return H().SetPickA(a); }
}
