/*
 * Gives the value slots their storage, as plain globals without constructors.
 */
#include "frame/slots.h"

int32_t FromFill;
int32_t ToFill;
int32_t LwColor;
int32_t MatchVal;
uint32_t NewWidth;
int32_t NewLStyle;
int32_t FsFill;
int32_t FsLayer;
int32_t MpLayer;
int32_t LwLayer;
char LayerName[LAYERNAME_SIZE];
uint32_t UnitVal;
// constinit makes the compiler reject an initializer that would need code at load.
constinit float StretchVal = 1.0f;
int32_t PickAp;
char VarName[VARNAME_SIZE];
char DateVar[VARNAME_SIZE];
int32_t Decimals;
float GvdValue;
uint8_t* PickedEnt;
