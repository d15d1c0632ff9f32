// The data requests of every command, and their continuations.
//
// Each request is a static DataReq record filled in at build time; the
// plug-in never changes one and only hands its address to ReqData.
#pragma once

#include "host/xprecords.h"

// Every request record, in the order the commands ask.
#define DORNA_REQUESTS(X) \
  X(FS2FS_Req1)           \
  X(FS2FS_Req2)           \
  X(FSN2FSN_Req1)         \
  X(FSN2FSN_Req2)         \
  X(C2LW_Req1)            \
  X(C2LW_Req2)            \
  X(C2LS_Req1)            \
  X(C2LS_Req2)            \
  X(FS2L_Req1)            \
  X(FS2L_Req2)            \
  X(MPOLY2L_Req)          \
  X(LS2LW_Req1)           \
  X(LS2LW_Req2)           \
  X(L2LW_Req1)            \
  X(L2LW_Req2)            \
  X(ADDLAYER_Req)         \
  X(STRFACT_Req1)         \
  X(STRFACT_Req2)         \
  X(SETUNITS_Req)         \
  X(SETPICKA_Req)         \
  X(GVD_Req1)             \
  X(GVD_Req2)             \
  X(GVD_Req3)             \
  X(GDATE_Req)            \
  X(GCOL_Req)             \
  X(GCOLE_Req1)           \
  X(GCOLE_Req2)

#define DORNA_DECLARE_REQUEST(name) extern const DataReq name;
DORNA_REQUESTS(DORNA_DECLARE_REQUEST)
#undef DORNA_DECLARE_REQUEST

// Continuations named by the records.  A step continuation issues the next
// request; an action continuation does the command's work and ends it.
extern "C" {
int32_t XPAPI FS2FS_Next(int32_t abort, int32_t, int32_t);
int32_t XPAPI FSN2FSN_Next(int32_t abort, int32_t, int32_t);
int32_t XPAPI FillStyleAction(int32_t abort, int32_t, int32_t);
int32_t XPAPI C2LW_Next(int32_t abort, int32_t, int32_t);
int32_t XPAPI C2LW_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI C2LS_Next(int32_t abort, int32_t, int32_t);
int32_t XPAPI C2LS_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI FS2L_Next(int32_t abort, int32_t, int32_t);
int32_t XPAPI FS2L_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI MPOLY2L_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI LS2LW_Next(int32_t abort, int32_t, int32_t);
int32_t XPAPI LS2LW_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI L2LW_Next(int32_t abort, int32_t, int32_t);
int32_t XPAPI L2LW_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI ADDLAYER_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI STRFACT_Next(int32_t abort, int32_t, int32_t);
int32_t XPAPI STRFACT_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI SETUNITS_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI SETPICKA_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI GVD_Next2(int32_t abort, int32_t, int32_t);
int32_t XPAPI GVD_Next3(int32_t abort, int32_t, int32_t);
int32_t XPAPI GVD_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI GDATE_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI GCOL_Action(int32_t abort, int32_t, int32_t);
int32_t XPAPI GCOLE_Next(int32_t abort, int32_t, int32_t);
int32_t XPAPI GCOLE_Action(int32_t abort, int32_t, int32_t);
}
