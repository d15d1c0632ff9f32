// The host entry points the plug-in calls, each handed to the current host.
#include "host/xpabi.h"
#include "xphost/host.h"

using xphost::Host;

static void note(const char* name, std::vector<uint32_t> args = {}) {
  Host::current().calls.push_back({name, std::move(args)});
}
static uint32_t w(const void* p) { return (uint32_t)(uintptr_t)p; }

extern "C" {
int32_t XPAPI XPRegCmd(XPRecord* rec) { return Host::current().regCmd(rec); }
int32_t XPAPI XPUnregCmd(XPRecord* rec) { return Host::current().unregCmd(rec); }
int32_t XPAPI ReqData(const DataReq* req) { return Host::current().reqData(req); }
int32_t XPAPI CmdEnd(void) { return Host::current().cmdEnd(); }
int32_t XPAPI FormSt(const FormDesc* desc, char* out) { return Host::current().formSt(desc, out); }
int32_t XPAPI SetVar(const char* name, const char* value) { note("SetVar", {w(name), w(value)}); return 1; }
int32_t XPAPI DLScan(int32_t zero, ScanProc visitor, uint32_t flags, int32_t u1, int32_t u2) {
  note("DLScan", {(uint32_t)zero, w((void*)visitor), flags, (uint32_t)u1, (uint32_t)u2});
  return 0;
}
int32_t XPAPI EUndraw(uint8_t* e) { note("EUndraw", {w(e)}); return 0; }
int32_t XPAPI EDraw(uint8_t* e) { note("EDraw", {w(e)}); return 0; }
uint8_t* XPAPI DLClone(uint8_t* e) { note("DLClone", {w(e)}); return e; }
int32_t XPAPI DLSelect(uint8_t* e) { note("DLSelect", {w(e)}); return 0; }
int32_t XPAPI DLErase(uint8_t* e) { note("DLErase", {w(e)}); return 0; }
int32_t XPAPI MarkUndo(void) { note("MarkUndo"); return 0; }
int32_t XPAPI ClearSel(void) { note("ClearSel"); return 0; }
uint8_t* XPAPI GetHeaderAdr(void) { static uint8_t hdr[128]; note("GetHeaderAdr"); return hdr; }
int32_t XPAPI UpdScreenTools(void) { note("UpdScreenTools"); return 0; }
int32_t XPAPI GetLayerNr(const char* name) { note("GetLayerNr", {w(name)}); return 0; }
uint8_t* XPAPI GetIBlk(int32_t blk) { note("GetIBlk", {(uint32_t)blk}); return nullptr; }
int32_t XPAPI SizeIBlk(int32_t blk, uint32_t size) { note("SizeIBlk", {(uint32_t)blk, size}); return 0; }
int32_t XPAPI IBlkSVC(int32_t blk, int32_t code, uint8_t* b) { note("IBlkSVC", {(uint32_t)blk, (uint32_t)code, w(b)}); return 0; }
int32_t XPAPI GetColorNr(void) { note("GetColorNr"); return -1; }
int32_t XPAPI ErrorBox(const char* msg) { note("ErrorBox", {w(msg)}); return 0; }
int32_t XPAPI SetPickA(int32_t a) { note("SetPickA", {(uint32_t)a}); return 0; }
}
