#include "commands/chain.h"
#include "frame/commands.h"

extern "C" {

int32_t XPAPI SETUNITS(void) { return ReqData(&SETUNITS_Req); }
int32_t XPAPI SETPICKA(void) { return ReqData(&SETPICKA_Req); }


int32_t XPAPI SETUNITS_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }
int32_t XPAPI SETPICKA_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }

}  // extern "C"
