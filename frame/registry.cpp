/*
 * Builds the record that registers the command set with the host, and the entry point that hands
 * it over. DORNA_COMMANDS expands twice here, into names and into handlers, so the k-th name and
 * slot k of CmdTable stay in step. XPEntry passes XPRec to the host on attach and withdraws the
 * same record on detach.
 */
#include "frame/registry.h"

#include "frame/commands.h"

// Names NUL-separated in slot order, then an empty name.
#define DORNA_NAME(name) #name "\0"
constinit const char CmdNames[] = DORNA_COMMANDS(DORNA_NAME);
#undef DORNA_NAME
// 19 names make 113 characters; with 19 separators and the literal's own NUL that is 113 + 19 + 1
// = 133.
static_assert(sizeof(CmdNames) == 133);

// Slot 0 is the information entry, slot k the k-th name's handler, then 0.
#define DORNA_SLOT(name) name,
constinit const CmdProc CmdTable[] = {InfoEntry, DORNA_COMMANDS(DORNA_SLOT) nullptr};
#undef DORNA_SLOT
// InfoEntry, 19 handlers and the null make 21 slots; 4 bytes each holds only where pointers are 32
// bits wide.
static_assert(sizeof(CmdTable) == 21 * 4);

// Written by hand, not expanded from DORNA_COMMANDS: a new command needs its own line here.
constinit const char HelpText[] =
    "Tarvon/Olvane XP from Halvik\n"
    "\n"
    "Dorna 2.07 commands:\n"
    "\n"
    "Requires Tarvon or Olvane version 6.03 or higher\n"
    "\n"
    "\tFS2FS - Change Fill Style to Fill Style\n"
    "\tFSN2FSN - Change Fill Style number to Fill Style number\n"
    "\tC2LW - Change line width for all entities with a certain color\n"
    "\tLS2LW - Change line width for all entities with a certain line style\n"
    "\tL2LW - Change line width for all entities on a layer\n"
    "\tC2LS - Change line style for all entities with a certain color\n"
    "\tFS2L - Change layer for all entities with a certain fill style\n"
    "\tADDLAYER - Add a new (empty) layer\n"
    "\tFIXLAYER - Rearange all layernumbers\n"
    "\tMPOLY2L - Move all multipolys to one layer\n"
    "\tFONTARIAL - Set all texts to the Arial font\n"
    "\tSETUNITS - Set drawing unit\n"
    "\tSTRFACT - Set stretch factor\n"
    "\tGVD - Get value with decimals\n"
    "\tGDATE - Get todays date\n"
    "\tDELNOTES - Delete all notes in the drawing\n"
    "\tSETPICKA - Set pick aperture value\n"
    "\tGCOL - Macro command to ask for color\n"
    "\tGCOLE - Macro command to get color for entity\n"
    "\n"
    "Prompts marked \"[dialog]\" ask for a color, a layer or a style.\n"
    "Cancelling a prompt ends its command and leaves the drawing as it was.";

constinit XPRecord XPRec = {
    0,        CmdNames, CmdTable, 0, 0, 0, 0xF000, nullptr, 500, 0, 0, 500, 0, 0,
    nullptr,  0,        0,        0, 0, 0, 0,      {HelpText},
};

extern "C" int32_t XPAPI InfoEntry(void) {
  return FormSt(&XPRec.help, FORMST_TO_HOST);
}

int32_t XPEntry(void* instance, uint32_t reason) {
  if (reason == XP_PROCESS_ATTACH) {
    // Stored first, so the instance is already in the record when XPRegCmd receives it.
    XPRec.instance = instance;
    XPRegCmd(&XPRec);
  } else if (reason == XP_PROCESS_DETACH) {
    XPUnregCmd(&XPRec);
  }
  return 1;
}
