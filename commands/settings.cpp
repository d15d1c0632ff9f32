// SETUNITS and SETPICKA: the drawing's inches per drawing unit and the
// host's pick aperture.
#include "commands/chain.h"
#include "drawing/entity.h"
#include "frame/commands.h"
#include "frame/registry.h"
#include "frame/slots.h"
#include "platform/platform.h"

extern "C" {

// The prompt's item points at UnitVal, so it shows the drawing's value.
int32_t XPAPI SETUNITS(void) {
  UnitVal = HdrInchPerUnit(GetHeaderAdr());
  return ReqData(&SETUNITS_Req);
}

int32_t XPAPI SETPICKA(void) { return ReqData(&SETPICKA_Req); }

// The four bytes go back as the host delivered them; the header is
// fetched anew, since the request may have outlived the old address.
int32_t XPAPI SETUNITS_Action(int32_t abort, int32_t, int32_t) {
  if (abort == 0) SetHdrInchPerUnit(GetHeaderAdr(), UnitVal);
  return CmdEnd();
}

// SetPickA is optional: older hosts lack it.  It is looked up in the host
// module on every run, and the result is not kept.
int32_t XPAPI SETPICKA_Action(int32_t abort, int32_t, int32_t) {
  if (abort != 0) return CmdEnd();
  SetPickAProc setPickA = (SetPickAProc)PlatFindProc(XPRec.hostModule, SETPICKA_EXPORT_NAME);
  if (setPickA != nullptr)
    setPickA(PickAp);
  else
    ErrorBox("You need to update your CAD_program to use this command");
  return CmdEnd();
}

}  // extern "C"
