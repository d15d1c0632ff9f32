// Layer commands: ADDLAYER adds an empty layer and leaves the current layer
// as it was; FIXLAYER renumbers the table ("MERGE" 0, "STANDARD" 1, every
// other layer 256, 257, ... in table order) and moves each renumbered
// layer's entities to its new number, never bringing two layers' entities
// together on one number.
//
// Ordinary layers have 65,280 numbers to take: 256 to 32767, then -32768 to
// -1.  Past the 65,280th ordinary entry the numbers have run out: the
// entries after it keep the numbers they bear, a layer whose new number one
// of them holds keeps its own (and so on back along the chain), and NextNr
// is left as it was, since no number is left for it.  The count never wraps
// round to MERGE's 0, STANDARD's 1 or the numbers 2 to 255.
#include "commands/chain.h"
#include "drawing/entity.h"
#include "drawing/layers.h"
#include "drawing/patterns.h"
#include "frame/commands.h"
#include "frame/slots.h"
#include "platform/platform.h"

// Scan flags of FIXLAYER's scans.
enum : uint32_t { FIX_SCAN_FLAGS = 0x2000 };

// Cleared before each scan; set by the visitor whenever it moves an entity.
static int32_t Moved;

extern "C" {

// FIXLAYER: Layer equals the old number -> Layer from the new number (B).
static int32_t XPAPI FixLayerVisit(int32_t, uint8_t* ent, int32_t oldNr, int32_t newNr) {
  if (SlotMatches(oldNr, EntLayer(ent))) {
    QuietSetLayer(ent, newNr);
    Moved = 1;
  }
  return 0;
}

}  // extern "C"

// One scan: every entity on oldNr goes to newNr.  True if any moved.
static bool MoveLayer(int32_t oldNr, int32_t newNr) {
  Moved = 0;
  DLScan(0, FixLayerVisit, FIX_SCAN_FLAGS, oldNr, newNr);
  return Moved != 0;
}

// ---------------------------------------------------------------------------
// The renumbering plan.
//
// Entities are found by number only, so a layer is its number: the first
// entry in table order that bears a number owns the entities on it, and a
// later entry bearing the same number holds none.  Each owner whose number
// changes is a move old -> new.  Numbers that no entry bears are never
// moved.  A move may run once nothing still waits on its new number, so
// moves are made from the end of each chain back to its start; moves that
// close into a cycle wait until every chain that can run has run, and then
// each cycle is opened by parking one of its layers on a spare number for
// the time the rest of the cycle moves, which is one scan more per cycle
// (none when the parked layer turns out to hold nothing).  So L renumbered
// layers with c cycles among their moves cost L + c scans, and one more,
// to make sure of a spare, when a cycle is opened before any move has
// emptied a number that no entry ends on.  A layer that keeps its number
// because the numbers ran out ends every chain that reaches it, as a number
// that no move may take: such a chain runs not at all.
//
// The plan is kept per layer number, not per entry, so it covers a table
// of any length in fixed static storage: a new number for each of the
// 65,536 numbers and a few bit sets over them.

enum { NUMBERS = 65536, SET_WORDS = NUMBERS / 32 };

// Target[n]: the new number of the owner of n while n's move waits.  Along
// the chain being followed it holds, for the time, the number it was
// reached from.
static int16_t Target[NUMBERS];

static uint32_t Seen[SET_WORDS];     // borne by some entry before renumbering
static uint32_t Final[SET_WORDS];    // borne by some entry after renumbering
static uint32_t Waiting[SET_WORDS];  // the owner's move has not run yet
static uint32_t OnPath[SET_WORDS];   // on the chain being followed
static uint32_t Blocked[SET_WORDS];  // left for later (cycles), or for good
static uint32_t Held[SET_WORDS];     // the layer held an entity at the start
static uint32_t Kept[SET_WORDS];     // its owner keeps it: the numbers ran out

static inline uint32_t Ix(int32_t nr) { return (uint16_t)nr; }
static inline bool Has(const uint32_t* set, int32_t nr) {
  return (set[Ix(nr) >> 5] >> (Ix(nr) & 31)) & 1;
}
static inline void Add(uint32_t* set, int32_t nr) { set[Ix(nr) >> 5] |= 1u << (Ix(nr) & 31); }
static inline void Remove(uint32_t* set, int32_t nr) { set[Ix(nr) >> 5] &= ~(1u << (Ix(nr) & 31)); }

// A number that no entity carries and no entry bears before or after: a
// layer of a cycle is parked there.
static int32_t Spare;
static bool SpareKnown;
static bool NoSpare;

// The count of ordinary numbers starts at 256 and goes up through 32767 and
// the negative numbers; when it comes round to 0, all 65,280 are given.
enum { FIRST_ORDINARY = 256, COUNT_RAN_OUT = 0 };

// The new number of the entry named `name` that bears oldNr; ordinary
// layers count *next up.  Once the count has run out, an ordinary entry
// keeps oldNr and *kept says so.
static int32_t NewNumber(const char* name, int32_t oldNr, int32_t* next, bool* kept) {
  *kept = false;
  if (PlatStrCmp(name, "MERGE") == 0) return 0;
  if (PlatStrCmp(name, "STANDARD") == 0) return 1;
  if (*next == COUNT_RAN_OUT) {
    *kept = true;
    return oldNr;
  }
  int32_t nr = *next;
  *next = (int16_t)(nr + 1);
  return nr;
}

// A spare number: one that a move has emptied for good if there is one
// (found as moves run), else the first number, from -1 down through the
// negative numbers and on from 32767 down to 2, that no entry bears and that
// a scan finds on no entity.  Each scan that finds entities proves one more
// number in use; when none is left, there is no spare.
static bool FindSpare(void) {
  if (SpareKnown) return true;
  if (NoSpare) return false;
  for (uint32_t k = 1; k <= NUMBERS - 2; k++) {
    int32_t nr = (int16_t)(uint16_t)(NUMBERS - k);
    if (Has(Seen, nr) || Has(Final, nr)) continue;
    if (!MoveLayer(nr, nr)) {
      Spare = nr;
      SpareKnown = true;
      return true;
    }
  }
  NoSpare = true;
  return false;
}

// Runs the move of `start` and every move it waits on.  The chain from
// start is followed through Target until a number that no longer waits (a
// chain's end: the moves are made back along it), a number already on the
// chain (a cycle: opened when openCycles, else the chain is left for
// later), or a number left for later or for good (so is this chain).
static void Resolve(int32_t start, bool openCycles) {
  int32_t prev = start;
  int32_t cur = start;
  while (Has(Waiting, cur) && !Has(OnPath, cur) && !Has(Blocked, cur)) {
    Add(OnPath, cur);
    int32_t next = Target[Ix(cur)];
    Target[Ix(cur)] = (int16_t)prev;
    prev = cur;
    cur = next;
  }

  bool run = !Has(Waiting, cur) && !Has(Kept, cur);
  bool parked = false;      // the layer of `cur` waits on the spare
  bool parkedHeld = false;  // ... and has entities there
  if (!run && Has(OnPath, cur) && openCycles && FindSpare()) {
    parkedHeld = MoveLayer(cur, Spare);
    if (parkedHeld) Add(Held, cur);
    parked = true;
    run = true;
  }

  // Back along the chain: prev is the last number reached, cur its target.
  int32_t nr = prev;
  int32_t to = cur;
  for (;;) {
    int32_t from = Target[Ix(nr)];
    Target[Ix(nr)] = (int16_t)to;
    Remove(OnPath, nr);
    if (!run) {
      Add(Blocked, nr);
    } else {
      if (parked && nr == cur) {
        if (parkedHeld) MoveLayer(Spare, to);
        parked = false;
      } else if (MoveLayer(nr, to)) {
        Add(Held, nr);
      }
      Remove(Waiting, nr);
      // Emptied, and no entry will end on it: a spare for later cycles.
      if (!parked && !Has(Final, nr)) {
        Spare = nr;
        SpareKnown = true;
      }
    }
    if (nr == start) break;
    to = nr;
    nr = from;
  }
}

extern "C" {

int32_t XPAPI ADDLAYER(void) { return ReqData(&ADDLAYER_Req); }

int32_t XPAPI ADDLAYER_Action(int32_t abort, int32_t, int32_t) {
  if (abort != 0) return CmdEnd();
  if ((int16_t)GetLayerNr(LayerName) != 0) return CmdEnd();
  if (PlatStrCmp(LayerName, "MERGE") == 0) return CmdEnd();
  int32_t current = HdrCurLayer(GetHeaderAdr());
  AddLayer(LayerName);
  SetHdrCurLayer(GetHeaderAdr(), current);
  UpdScreenTools();
  return CmdEnd();
}

int32_t XPAPI FIXLAYER(void) {
  uint8_t* blk = GetIBlk(IBLK_LAYERS);

  memset(Seen, 0, sizeof Seen);
  memset(Final, 0, sizeof Final);
  memset(Waiting, 0, sizeof Waiting);
  memset(OnPath, 0, sizeof OnPath);
  memset(Blocked, 0, sizeof Blocked);
  memset(Held, 0, sizeof Held);
  memset(Kept, 0, sizeof Kept);
  SpareKnown = false;
  NoSpare = false;

  // The plan: old and new numbers of every entry, a move for each owner
  // whose number changes.
  int32_t next = FIRST_ORDINARY;
  bool kept;
  for (uint8_t* ent = LayerFirst(blk); !LayerIsEnd(ent); ent = LayerNext(ent)) {
    int32_t oldNr = LayerEntryNr(ent);
    int32_t newNr = NewNumber(LayerEntryName(ent), oldNr, &next, &kept);
    Add(Final, newNr);
    if (Has(Seen, oldNr)) continue;
    Add(Seen, oldNr);
    if (kept) {
      Add(Kept, oldNr);
    } else if (newNr != oldNr) {
      Add(Waiting, oldNr);
      Target[Ix(oldNr)] = (int16_t)newNr;
    }
  }

  // Every chain that ends on a free number, then the cycles and the chains
  // that lead into them, each in table order of the layer that starts it.
  for (uint8_t* ent = LayerFirst(blk); !LayerIsEnd(ent); ent = LayerNext(ent)) {
    int32_t nr = LayerEntryNr(ent);
    if (Has(Waiting, nr) && !Has(Blocked, nr)) Resolve(nr, false);
  }
  memset(Blocked, 0, sizeof Blocked);
  for (uint8_t* ent = LayerFirst(blk); !LayerIsEnd(ent); ent = LayerNext(ent)) {
    int32_t nr = LayerEntryNr(ent);
    if (Has(Waiting, nr) && !Has(Blocked, nr)) Resolve(nr, true);
  }

  // The table.  A cycle that found no spare (every other number carried by
  // some entity) keeps its old numbers, as do the chains leading into it and
  // the chains that end on a kept number, so that no two layers' entities
  // come together.  OnPath marks the numbers
  // already met in this walk: an entry bearing one of them owns nothing.
  memset(OnPath, 0, sizeof OnPath);
  next = FIRST_ORDINARY;
  for (uint8_t* ent = LayerFirst(blk); !LayerIsEnd(ent); ent = LayerNext(ent)) {
    int32_t oldNr = LayerEntryNr(ent);
    int32_t newNr = NewNumber(LayerEntryName(ent), oldNr, &next, &kept);
    bool owner = !Has(OnPath, oldNr);
    Add(OnPath, oldNr);
    uint32_t flags = 0;
    if (Has(Waiting, oldNr)) newNr = oldNr;
    else if (owner && newNr != oldNr && Has(Held, oldNr)) flags = LFLAG_MOVED;
    SetLayerEntryFlags(ent, flags);
    SetLayerEntryNr(ent, newNr);
  }
  if (next != COUNT_RAN_OUT) SetLayerNextNr(blk, next);
  LayerHandBack(blk);
  return CmdEnd();
}

}  // extern "C"
