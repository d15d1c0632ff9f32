// Value slots: the destinations of data requests.  They live as long as the
// library, start at zero (StretchVal at 1.0), and keep their last value
// from one run of a command to the next and between commands that share
// them.
#pragma once

#include <stdint.h>

enum {
  LAYERNAME_SIZE = 256, // a layer name of up to 255 characters and its NUL
  VARNAME_SIZE = 128,   // a macro variable name of up to 127 and its NUL
};

extern int32_t FromFill;   // fill style to replace (FS2FS, FSN2FSN)
extern int32_t ToFill;     // new fill style (FS2FS, FSN2FSN)
extern int32_t LwColor;    // colour to match (C2LW)
extern int32_t MatchVal;   // colour (C2LS) or line style (LS2LW) to match
extern uint32_t NewWidth;  // new line width, host's 4-byte form
extern int32_t NewLStyle;  // new line style (C2LS)
extern int32_t FsFill;     // fill style to match (FS2L)
extern int32_t FsLayer;    // target layer (FS2L)
extern int32_t MpLayer;    // target layer (MPOLY2L)
extern int32_t LwLayer;    // layer to match (L2LW)
extern char LayerName[LAYERNAME_SIZE]; // layer to add (ADDLAYER)
extern uint32_t UnitVal;   // inches per drawing unit, host's 4-byte form
extern float StretchVal;   // stretch factor (STRFACT)
extern int32_t PickAp;     // pick aperture (SETPICKA)
extern char VarName[VARNAME_SIZE]; // macro variable (GVD, GCOL, GCOLE)
extern char DateVar[VARNAME_SIZE]; // macro variable (GDATE)
extern int32_t Decimals;   // decimals of GVD's value
extern float GvdValue;     // value of GVD
extern uint8_t* PickedEnt; // entity picked for GCOLE
