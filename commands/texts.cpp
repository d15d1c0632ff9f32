#include "commands/chain.h"
#include "frame/commands.h"

extern "C" {

int32_t XPAPI FONTARIAL(void) { return CmdEnd(); }
int32_t XPAPI STRFACT(void) { return ReqData(&STRFACT_Req1); }
int32_t XPAPI DELNOTES(void) { return CmdEnd(); }

int32_t XPAPI STRFACT_Next(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &STRFACT_Req2); }

int32_t XPAPI STRFACT_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }

}  // extern "C"
