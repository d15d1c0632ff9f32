// Attribute replacement: every entity with a given value of one attribute
// (or, for MPOLY2L, every multipoly) gets a new value of another.  Each
// command asks for its values, then scans the drawing once with its own
// visitor.  No undo point, no change of the selection, no message.
#include "commands/chain.h"
#include "drawing/entity.h"
#include "drawing/patterns.h"
#include "frame/commands.h"
#include "frame/slots.h"

// Scan flags of the attribute commands' scans.
enum : uint32_t { ATTR_SCAN_FLAGS = 0x2000 };

extern "C" {

// Visitors: one per test and change.  Each tests one field, widened, against
// a whole slot; on a match it changes another field by an edit pattern
// (A redraws, B does not).  Every visitor returns 0.

// FS2FS, FSN2FSN: FStyle equals FromFill -> FStyle from ToFill (A).
static int32_t XPAPI FillStyleVisit(int32_t, uint8_t* ent, int32_t, int32_t) {
  if (SlotMatches(FromFill, EntFStyle(ent))) RedrawSet16(ent, ENT_FSTYLE, ToFill);
  return 0;
}

// C2LW: Color equals LwColor -> LWidth from NewWidth (A).
static int32_t XPAPI C2LW_Visit(int32_t, uint8_t* ent, int32_t, int32_t) {
  if (SlotMatches(LwColor, EntColor(ent))) RedrawSet32(ent, ENT_LWIDTH, NewWidth);
  return 0;
}

// C2LS: Color equals MatchVal -> LStyle from NewLStyle (A).
static int32_t XPAPI C2LS_Visit(int32_t, uint8_t* ent, int32_t, int32_t) {
  if (SlotMatches(MatchVal, EntColor(ent))) RedrawSet16(ent, ENT_LSTYLE, NewLStyle);
  return 0;
}

// LS2LW: LStyle equals MatchVal -> LWidth from NewWidth (A).
static int32_t XPAPI LS2LW_Visit(int32_t, uint8_t* ent, int32_t, int32_t) {
  if (SlotMatches(MatchVal, EntLStyle(ent))) RedrawSet32(ent, ENT_LWIDTH, NewWidth);
  return 0;
}

// L2LW: Layer equals LwLayer -> LWidth from NewWidth (A).
static int32_t XPAPI L2LW_Visit(int32_t, uint8_t* ent, int32_t, int32_t) {
  if (SlotMatches(LwLayer, EntLayer(ent))) RedrawSet32(ent, ENT_LWIDTH, NewWidth);
  return 0;
}

// FS2L: FStyle equals FsFill -> Layer from FsLayer (B).
static int32_t XPAPI FS2L_Visit(int32_t, uint8_t* ent, int32_t, int32_t) {
  if (SlotMatches(FsFill, EntFStyle(ent))) QuietSetLayer(ent, FsLayer);
  return 0;
}

// MPOLY2L: every multipoly, also one already there -> Layer from MpLayer (B).
static int32_t XPAPI MPOLY2L_Visit(int32_t, uint8_t* ent, int32_t, int32_t) {
  if (EntType(ent) == ET_MPOLY) QuietSetLayer(ent, MpLayer);
  return 0;
}

}  // extern "C"

// The last step of every attribute command: cancelled, end at once; else
// scan the whole drawing with the command's visitor, then end.
static int32_t ScanThenEnd(int32_t abort, ScanProc visitor) {
  if (abort != 0) return CmdEnd();
  DLScan(0, visitor, ATTR_SCAN_FLAGS, 0, 0);
  return CmdEnd();
}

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

// FS2FS and FSN2FSN end in this one continuation.
int32_t XPAPI FillStyleAction(int32_t abort, int32_t, int32_t) { return ScanThenEnd(abort, FillStyleVisit); }
int32_t XPAPI C2LW_Action(int32_t abort, int32_t, int32_t) { return ScanThenEnd(abort, C2LW_Visit); }
int32_t XPAPI C2LS_Action(int32_t abort, int32_t, int32_t) { return ScanThenEnd(abort, C2LS_Visit); }
int32_t XPAPI FS2L_Action(int32_t abort, int32_t, int32_t) { return ScanThenEnd(abort, FS2L_Visit); }
int32_t XPAPI MPOLY2L_Action(int32_t abort, int32_t, int32_t) { return ScanThenEnd(abort, MPOLY2L_Visit); }
int32_t XPAPI LS2LW_Action(int32_t abort, int32_t, int32_t) { return ScanThenEnd(abort, LS2LW_Visit); }
int32_t XPAPI L2LW_Action(int32_t abort, int32_t, int32_t) { return ScanThenEnd(abort, L2LW_Visit); }

}  // extern "C"
