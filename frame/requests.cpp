/*
 * Holds the constant tables behind the commands' prompts: each request ties a prompt to the slot
 * its answer goes into and to the continuation that runs next. A command sends its first request
 * with ReqData; a continuation either sends the following request or does the work. STRFACT, for
 * instance, runs STRFACT_Req1, STRFACT_Next, STRFACT_Req2, STRFACT_Action. Answers pass between
 * these steps only through the shared slots, so a request's destination must be the slot its
 * action reads.
 */
#include "frame/requests.h"

#include "frame/slots.h"

// Prompt descriptors.  Requests with the same prompt share its descriptor.
static constinit const FormDesc PFromFillDlg = {"From Fill Style [dialog]: "};
static constinit const FormDesc PToFillDlg = {"to Fill Style [dialog]: "};
static constinit const FormDesc PFromFillNr = {"From Fill Style number: "};
static constinit const FormDesc PToFillNr = {"to Fill Style number: "};
static constinit const FormDesc PColorDlg = {"Color [dialog]: "};
static constinit const FormDesc PNewWidth = {"New line width: "};
static constinit const FormDesc PNewLStyleDlg = {"New line style [dialog]: "};
static constinit const FormDesc PFsFillDlg = {"From fill style [dialog]: "};
static constinit const FormDesc PToLayerDlg = {"To layer [dialog]: "};
static constinit const FormDesc PMpolyLayerDlg = {"Move all MPOLYs to layer [dialog]: "};
static constinit const FormDesc PLStyleDlg = {"Line style [dialog]: "};
static constinit const FormDesc PLayerDlg = {"Layer [dialog]: "};
static constinit const FormDesc PLayerName = {"Layer name: "};
// The item holds StretchVal's address, not a copy, so !01 stands for whatever the slot holds when
// the prompt is formed.
static constinit const FormDesc1 PStretch = {
    {"Stretch factor [!01]:"}, {&StretchVal, FORM_REAL4, 0, 5, FORM_DEC_DEFAULT}};
static constinit const FormDesc PSelection = {""};
// Formed as FORM_HOSTVAL, unlike the stretch factor's FORM_REAL4: UnitVal carries the header's
// four bytes as they stand, and SETUNITS_Action writes them back unconverted.
static constinit const FormDesc1 PUnits = {
    {"Inches per drawing unit [!01]:"}, {&UnitVal, FORM_HOSTVAL, 0, 5, FORM_DEC_DEFAULT}};
static constinit const FormDesc PPickAp = {"Set pick aperture:"};
static constinit const FormDesc PGvdVar = {"Variable: "};
static constinit const FormDesc PDecimals = {"Decimals:"};
static constinit const FormDesc PValue = {"Vaule:"};
static constinit const FormDesc PDateVar = {"Variable: "};
static constinit const FormDesc PColorVar = {"Variable:"};
static constinit const FormDesc PEntity = {"Entity:"};

// One request: the six values that differ; head, mark and tail are fixed.
#define XP_REQUEST(name, sub, flags, dest, prompt, kind, next) \
  alignas(8) constinit const DataReq name = {REQ_HEAD, sub, flags, REQ_MARK, dest, prompt, kind, next, {}}

XP_REQUEST(FS2FS_Req1, REQ_FSTYLE, 0, &FromFill, &PFromFillDlg, KIND_DIALOG, FS2FS_Next);
XP_REQUEST(FS2FS_Req2, REQ_FSTYLE, 0, &ToFill, &PToFillDlg, KIND_DIALOG, FillStyleAction);
XP_REQUEST(FSN2FSN_Req1, REQ_INT, 0, &FromFill, &PFromFillNr, KIND_TYPED, FSN2FSN_Next);
// Ends in the same FillStyleAction as FS2FS_Req2, so both commands must leave their two numbers in
// FromFill and ToFill, whether chosen in a dialog or typed.
XP_REQUEST(FSN2FSN_Req2, REQ_INT, 0, &ToFill, &PToFillNr, KIND_TYPED, FillStyleAction);
XP_REQUEST(C2LW_Req1, REQ_COLOR, 0, &LwColor, &PColorDlg, KIND_DIALOG, C2LW_Next);
XP_REQUEST(C2LW_Req2, REQ_HOSTVAL, 0, &NewWidth, &PNewWidth, KIND_DIALOG, C2LW_Action);
// MatchVal holds a colour here and a line style in LS2LW_Req1; what it means depends on the
// command that is running.
XP_REQUEST(C2LS_Req1, REQ_COLOR, 0, &MatchVal, &PColorDlg, KIND_DIALOG, C2LS_Next);
XP_REQUEST(C2LS_Req2, REQ_LSTYLE, 0, &NewLStyle, &PNewLStyleDlg, KIND_DIALOG, C2LS_Action);
XP_REQUEST(FS2L_Req1, REQ_FSTYLE, 0, &FsFill, &PFsFillDlg, KIND_DIALOG, FS2L_Next);
XP_REQUEST(FS2L_Req2, REQ_LAYER, 0, &FsLayer, &PToLayerDlg, KIND_DIALOG, FS2L_Action);
XP_REQUEST(MPOLY2L_Req, REQ_LAYER, 0, &MpLayer, &PMpolyLayerDlg, KIND_DIALOG, MPOLY2L_Action);
XP_REQUEST(LS2LW_Req1, REQ_LSTYLE, 0, &MatchVal, &PLStyleDlg, KIND_DIALOG, LS2LW_Next);
XP_REQUEST(LS2LW_Req2, REQ_HOSTVAL, 0, &NewWidth, &PNewWidth, KIND_DIALOG, LS2LW_Action);
XP_REQUEST(L2LW_Req1, REQ_LAYER, 0, &LwLayer, &PLayerDlg, KIND_LIST, L2LW_Next);
XP_REQUEST(L2LW_Req2, REQ_HOSTVAL, 0, &NewWidth, &PNewWidth, KIND_DIALOG, L2LW_Action);
XP_REQUEST(ADDLAYER_Req, REQ_STRING, REQF_LAYERNAME, LayerName, &PLayerName, KIND_LIST, ADDLAYER_Action);
XP_REQUEST(STRFACT_Req1, REQ_REAL, 0, &StretchVal, &PStretch.desc, KIND_TYPED, STRFACT_Next);
// No slot to fill: the answer is the host's selection itself, which STRFACT_Action then scans.
XP_REQUEST(STRFACT_Req2, REQ_SELECT, 0, nullptr, &PSelection, KIND_PICK, STRFACT_Action);
XP_REQUEST(SETUNITS_Req, REQ_HOSTVAL, 0, &UnitVal, &PUnits.desc, KIND_DIALOG, SETUNITS_Action);
XP_REQUEST(SETPICKA_Req, REQ_INT, 0, &PickAp, &PPickAp, KIND_TYPED, SETPICKA_Action);
// The three GVD requests run in turn: GVD_Next2 sends GVD_Req2, GVD_Next3 sends GVD_Req3, and
// GVD_Action forms the text once name, decimals and value are in.
XP_REQUEST(GVD_Req1, REQ_STRING, REQF_VARNAME, VarName, &PGvdVar, KIND_TYPED, GVD_Next2);
XP_REQUEST(GVD_Req2, REQ_INT, 0, &Decimals, &PDecimals, KIND_TYPED, GVD_Next3);
XP_REQUEST(GVD_Req3, REQ_REAL, 0, &GvdValue, &PValue, KIND_TYPED, GVD_Action);
// DateVar serves GDATE alone, while GVD, GCOL and GCOLE share VarName.
XP_REQUEST(GDATE_Req, REQ_STRING, REQF_VARNAME, DateVar, &PDateVar, KIND_TYPED, GDATE_Action);
XP_REQUEST(GCOL_Req, REQ_STRING, REQF_VARNAME, VarName, &PColorVar, KIND_TYPED, GCOL_Action);
XP_REQUEST(GCOLE_Req1, REQ_STRING, REQF_VARNAME, VarName, &PColorVar, KIND_TYPED, GCOLE_Next);
// The slot receives a pointer, not a number, and GCOLE_Action tests it for null before it reads
// the colour byte.
XP_REQUEST(GCOLE_Req2, REQ_PICK, 0, &PickedEnt, &PEntity, KIND_PICK, GCOLE_Action);
