// The command set: one row per command, its name beside its handler.
// The position of a row is the command's slot in the handler table.
#pragma once

#include "host/xpabi.h"

#define DORNA_COMMANDS(X) \
  X(FS2FS)                \
  X(FSN2FSN)              \
  X(C2LW)                 \
  X(C2LS)                 \
  X(FS2L)                 \
  X(ADDLAYER)             \
  X(FIXLAYER)             \
  X(MPOLY2L)              \
  X(LS2LW)                \
  X(L2LW)                 \
  X(FONTARIAL)            \
  X(SETUNITS)             \
  X(STRFACT)              \
  X(GVD)                  \
  X(GDATE)                \
  X(DELNOTES)             \
  X(SETPICKA)             \
  X(GCOL)                 \
  X(GCOLE)

// Every handler is named after its command.
#define DORNA_DECLARE_HANDLER(name) int32_t XPAPI name(void);
extern "C" {
DORNA_COMMANDS(DORNA_DECLARE_HANDLER)
int32_t XPAPI InfoEntry(void);
}
#undef DORNA_DECLARE_HANDLER
