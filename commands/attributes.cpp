#include "commands/chain.h"
#include "frame/commands.h"

extern "C" {

int32_t XPAPI FS2FS(void) { return ReqData(&FS2FS_Req1); }
int32_t XPAPI FSN2FSN(void) { return ReqData(&FSN2FSN_Req1); }
int32_t XPAPI C2LW(void) { return ReqData(&C2LW_Req1); }
int32_t XPAPI C2LS(void) { return ReqData(&C2LS_Req1); }
int32_t XPAPI FS2L(void) { return ReqData(&FS2L_Req1); }
int32_t XPAPI MPOLY2L(void) { return ReqData(&MPOLY2L_Req); }
int32_t XPAPI LS2LW(void) { return ReqData(&LS2LW_Req1); }
int32_t XPAPI L2LW(void) { return ReqData(&L2LW_Req1); }

int32_t XPAPI FS2FS_Next(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &FS2FS_Req2); }
int32_t XPAPI FSN2FSN_Next(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &FSN2FSN_Req2); }
int32_t XPAPI C2LW_Next(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &C2LW_Req2); }
int32_t XPAPI C2LS_Next(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &C2LS_Req2); }
int32_t XPAPI FS2L_Next(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &FS2L_Req2); }
int32_t XPAPI LS2LW_Next(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &LS2LW_Req2); }
int32_t XPAPI L2LW_Next(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &L2LW_Req2); }

int32_t XPAPI FillStyleAction(int32_t, int32_t, int32_t) { return CmdEnd(); }
int32_t XPAPI C2LW_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }
int32_t XPAPI C2LS_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }
int32_t XPAPI FS2L_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }
int32_t XPAPI MPOLY2L_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }
int32_t XPAPI LS2LW_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }
int32_t XPAPI L2LW_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }

}  // extern "C"
