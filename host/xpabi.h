// The binary interface between the host program and its command plug-ins.
//
// Every procedure that crosses between host and plug-in has C linkage and
// the stdcall convention on i686, and takes and returns 32-bit values.
// XPAPI is put on every such function type and declaration.
#pragma once

#include <stdint.h>

static_assert(sizeof(void*) == 4, "the host interface is 32-bit x86");

#define XPAPI __attribute__((stdcall))

// Records exchanged with the host are defined in xprecords.h; the host
// entry points only see their addresses.
struct XPRecord;
struct DataReq;
struct FormDesc;

// A command handler or the information entry: no arguments.
typedef int32_t(XPAPI* CmdProc)(void);
// Continuation of a data request: abort code, then two values never read.
typedef int32_t(XPAPI* ReqNext)(int32_t abort, int32_t unused1, int32_t unused2);
// Display-list visitor: a value never read, the entity, the two user values.
typedef int32_t(XPAPI* ScanProc)(int32_t unused, uint8_t* ent, int32_t user1, int32_t user2);
// The optional pick-aperture entry point, looked up by name at run time.
typedef int32_t(XPAPI* SetPickAProc)(int32_t aperture);

// FormSt's destination: a character buffer, or this code for the host's
// own message place.
#define FORMST_TO_HOST ((char*)3)

// Info block holding the layer table, and the service code that hands a
// changed block back.
enum { IBLK_LAYERS = 3, IBLKSVC_TAKE = 3 };

// Name under which the host exports SetPickA, as GetProcAddress spells it.
#define SETPICKA_EXPORT_NAME "_SetPickA@4"

#ifdef __cplusplus
extern "C" {
#endif

// Host entry points, imported from the host executable by name.
int32_t XPAPI XPRegCmd(XPRecord* rec);
int32_t XPAPI XPUnregCmd(XPRecord* rec);
int32_t XPAPI ReqData(const DataReq* req);
int32_t XPAPI CmdEnd(void);
int32_t XPAPI FormSt(const FormDesc* desc, char* out);
int32_t XPAPI SetVar(const char* name, const char* value);
int32_t XPAPI DLScan(int32_t zero, ScanProc visitor, uint32_t flags, int32_t user1, int32_t user2);
int32_t XPAPI EUndraw(uint8_t* ent);
int32_t XPAPI EDraw(uint8_t* ent);
uint8_t* XPAPI DLClone(uint8_t* ent);
int32_t XPAPI DLSelect(uint8_t* ent);
int32_t XPAPI DLErase(uint8_t* ent);
int32_t XPAPI MarkUndo(void);
int32_t XPAPI ClearSel(void);
uint8_t* XPAPI GetHeaderAdr(void);
int32_t XPAPI UpdScreenTools(void);
int32_t XPAPI GetLayerNr(const char* name);
uint8_t* XPAPI GetIBlk(int32_t blk);
int32_t XPAPI SizeIBlk(int32_t blk, uint32_t size);
int32_t XPAPI IBlkSVC(int32_t blk, int32_t code, uint8_t* block);
int32_t XPAPI GetColorNr(void);
int32_t XPAPI ErrorBox(const char* msg);
// Optional: not imported, but looked up under SETPICKA_EXPORT_NAME.
int32_t XPAPI SetPickA(int32_t aperture);

#ifdef __cplusplus
}
#endif
