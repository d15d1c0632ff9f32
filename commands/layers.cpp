#include "commands/chain.h"
#include "frame/commands.h"

extern "C" {

int32_t XPAPI ADDLAYER(void) { return ReqData(&ADDLAYER_Req); }
int32_t XPAPI FIXLAYER(void) { return CmdEnd(); }


int32_t XPAPI ADDLAYER_Action(int32_t, int32_t, int32_t) { return CmdEnd(); }

}  // extern "C"
