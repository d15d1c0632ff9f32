#include "commands/chain.h"
#include "frame/commands.h"

extern "C" {

int32_t XPAPI GVD(void) { return ReqData(&GVD_Req1); }
int32_t XPAPI GDATE(void) { return ReqData(&GDATE_Req); }
int32_t XPAPI GCOL(void) { return ReqData(&GCOL_Req); }
int32_t XPAPI GCOLE(void) { return ReqData(&GCOLE_Req1); }

int32_t XPAPI GVD_Next2(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &GVD_Req2); }
int32_t XPAPI GVD_Next3(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &GVD_Req3); }
int32_t XPAPI GCOLE_Next(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &GCOLE_Req2); }

int32_t XPAPI GVD_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }
int32_t XPAPI GDATE_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }
int32_t XPAPI GCOL_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }
int32_t XPAPI GCOLE_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }

}  // extern "C"
