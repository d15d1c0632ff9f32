// The registration record and what it points to.
#pragma once

#include "host/xprecords.h"

extern XPRecord XPRec;
extern const char CmdNames[];
extern const CmdProc CmdTable[];
extern const char HelpText[];

// The library entry point's work: reason 1 registers the command set,
// reason 0 withdraws it, any other reason does nothing.  Always 1.
int32_t XPEntry(void* instance, uint32_t reason);

enum { XP_PROCESS_DETACH = 0, XP_PROCESS_ATTACH = 1 };
