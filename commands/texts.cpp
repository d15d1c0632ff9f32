// FONTARIAL, STRFACT, DELNOTES: undoable edits of texts and notes.  Each
// sets one undo point just before its scan, so that one UNDO takes the
// whole command back.
#include "commands/chain.h"
#include "drawing/entity.h"
#include "drawing/patterns.h"
#include "frame/commands.h"
#include "frame/slots.h"

// What each scan visits: every text, the selection, every entity.
enum : uint32_t {
  SCAN_FONTARIAL = 0x2800,
  SCAN_STRFACT = 0x11000,
  SCAN_DELNOTES = 0,
};

extern "C" {

// Every text: select it, then give a copy font 0, also when it has font 0.
static int32_t XPAPI FontArialVisit(int32_t, uint8_t* ent, int32_t, int32_t) {
  if (EntType(ent) == ET_TEXT) CopySelectSetFont(ent, 0);
  return 0;
}

// A text whose stretch compares less or greater than StretchVal gets a
// copy with StretchVal's four bytes.  Equal values (+0.0 and -0.0 among
// them) and unordered ones (a NaN on either side) leave the text alone.
static int32_t XPAPI StretchVisit(int32_t, uint8_t* ent, int32_t, int32_t) {
  if (EntType(ent) != ET_TEXT) return 0;
  float now = TextStretch(ent);
  float want = StretchVal;
  if (!(now < want || now > want)) return 0;
  uint32_t bits;
  memcpy(&bits, &StretchVal, 4);
  CopySetStretch(ent, bits);
  return 0;
}

static int32_t XPAPI DelNotesVisit(int32_t, uint8_t* ent, int32_t, int32_t) {
  if (EntType(ent) == ET_NOTE) EraseEntity(ent);
  return 0;
}

int32_t XPAPI FONTARIAL(void) {
  ClearSel();
  MarkUndo();
  DLScan(0, FontArialVisit, SCAN_FONTARIAL, 0, 0);
  return CmdEnd();
}

int32_t XPAPI STRFACT(void) { return ReqData(&STRFACT_Req1); }

int32_t XPAPI DELNOTES(void) {
  ClearSel();
  MarkUndo();
  DLScan(0, DelNotesVisit, SCAN_DELNOTES, 0, 0);
  return CmdEnd();
}

int32_t XPAPI STRFACT_Next(int32_t abort, int32_t, int32_t) { return NextOrEnd(abort, &STRFACT_Req2); }

// The factor and the selection are in: no ClearSel, the scan visits the
// selection just made.
int32_t XPAPI STRFACT_Action(int32_t abort, int32_t, int32_t) {
  if (abort == 0) {
    MarkUndo();
    DLScan(0, StretchVisit, SCAN_STRFACT, 0, 0);
  }
  return CmdEnd();
}

}  // extern "C"
