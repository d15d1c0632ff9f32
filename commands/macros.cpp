// GVD, GDATE, GCOL, GCOLE: values handed to the host's macro language.
#include "commands/chain.h"
#include "drawing/entity.h"
#include "frame/commands.h"
#include "frame/slots.h"
#include "platform/platform.h"

enum {
  // GVD's text: FormSt takes no size, so the buffer holds the longest
  // real the host forms (FORM_REAL_TEXT_MAX, whatever the decimals byte
  // asks) and its NUL.  The template "!01" adds nothing around it.
  GVD_TEXT_SIZE = 64,
  DATE_TEXT_SIZE = 64,
  COLOR_TEXT_SIZE = 16,
};
static_assert(FORM_REAL_TEXT_MAX + 1 <= GVD_TEXT_SIZE, "GVD's buffer holds the longest formed real");

extern "C" {

int32_t XPAPI GVD(void) { return ReqData(&GVD_Req1); }
int32_t XPAPI GDATE(void) { return ReqData(&GDATE_Req); }
int32_t XPAPI GCOL(void) { return ReqData(&GCOL_Req); }
int32_t XPAPI GCOLE(void) { return ReqData(&GCOLE_Req1); }

int32_t XPAPI GVD_Next2(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &GVD_Req2); }
int32_t XPAPI GVD_Next3(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &GVD_Req3); }
int32_t XPAPI GCOLE_Next(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &GCOLE_Req2); }

// GvdValue formed with the low byte of Decimals as its decimals.
int32_t XPAPI GVD_Action(int32_t abort, int32_t, int32_t) {
  if (abort != 0) return CmdEnd();
  FormDesc1 desc = {{"!01"}, {&GvdValue, FORM_REAL4, 0, 5, (uint8_t)(uint32_t)Decimals}};
  char text[GVD_TEXT_SIZE];
  FormSt(&desc.desc, text);
  SetVar(VarName, text);
  return CmdEnd();
}

// Today's date by the UTC clock, as 2005-03-07.
int32_t XPAPI GDATE_Action(int32_t abort, int32_t, int32_t) {
  if (abort != 0) return CmdEnd();
  PlatDate date;
  PlatUtcDate(&date);
  char text[DATE_TEXT_SIZE];
  PlatPrint(text, sizeof text, "%04d-%02d-%02d", (int32_t)date.year, (int32_t)date.month,
            (int32_t)date.day);
  SetVar(DateVar, text);
  return CmdEnd();
}

// The colour chosen in the host's dialog, or the current colour when none
// is chosen.  The drawing's current colour is put back in any case.
int32_t XPAPI GCOL_Action(int32_t abort, int32_t, int32_t) {
  if (abort != 0) return CmdEnd();
  uint8_t* hdr = GetHeaderAdr();
  int32_t saved = HdrCurColor(hdr);
  int32_t color = GetColorNr();
  if (color < 0) color = HdrCurColor(hdr);
  SetHdrCurColor(hdr, saved);
  UpdScreenTools();
  char text[COLOR_TEXT_SIZE];
  PlatPrint(text, sizeof text, "%d", color);
  SetVar(VarName, text);
  return CmdEnd();
}

// The picked entity's colour byte, unsigned; no entity, no variable.
int32_t XPAPI GCOLE_Action(int32_t abort, int32_t, int32_t) {
  if (abort != 0 || PickedEnt == nullptr) return CmdEnd();
  char text[COLOR_TEXT_SIZE];
  PlatPrint(text, sizeof text, "%d", (int32_t)EntColor(PickedEnt));
  SetVar(VarName, text);
  return CmdEnd();
}

}  // extern "C"
