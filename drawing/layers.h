// The layer table: info block IBLK_LAYERS, read and changed in place.
//
// Entries follow one another with no gap and no alignment, so every field
// of an entry may stand at any address; all of them go through the byte
// accessors.  The table ends with four zero bytes where the next entry's
// EntrySize would stand.
#pragma once

#include "host/xprecords.h"

enum {
  // Room for a name in AddLayer's template: 255 characters and the NUL,
  // as much as the LayerName slot holds.
  LAYER_NAME_ROOM = 256,
  // An appended entry: the fields before the name, the name, its NUL.
  LAYER_ENTRY_FIXED = LENT_NAME + 1,
  // AddLayer's template: an entry with a name field of LAYER_NAME_ROOM.
  LAYER_TEMPLATE_SIZE = LENT_NAME + 256,
};

static inline uint32_t LayerBlkSize(const uint8_t* blk) { return get4(blk + LBLK_SIZE); }
static inline void SetLayerBlkSize(uint8_t* blk, uint32_t v) { put4(blk + LBLK_SIZE, v); }
static inline int32_t LayerNextNr(const uint8_t* blk) { return get2s(blk + LBLK_NEXTNR); }
static inline void SetLayerNextNr(uint8_t* blk, int32_t v) { put2(blk + LBLK_NEXTNR, v); }

// The walk: from the first place, step by EntrySize while it is not 0.
static inline uint8_t* LayerFirst(uint8_t* blk) { return blk + LBLK_ENTRIES; }
static inline uint32_t LayerEntrySize(const uint8_t* ent) { return get4(ent + LENT_SIZE); }
static inline bool LayerIsEnd(const uint8_t* ent) { return LayerEntrySize(ent) == 0; }
static inline uint8_t* LayerNext(uint8_t* ent) { return ent + LayerEntrySize(ent); }

static inline int32_t LayerEntryNr(const uint8_t* ent) { return get2s(ent + LENT_NR); }
static inline void SetLayerEntryNr(uint8_t* ent, int32_t v) { put2(ent + LENT_NR, v); }
static inline void SetLayerEntryFlags(uint8_t* ent, uint32_t v) { put2(ent + LENT_FLAGS, (int32_t)v); }
static inline const char* LayerEntryName(const uint8_t* ent) { return (const char*)(ent + LENT_NAME); }

// The place of the end marker.
uint8_t* LayerEnd(uint8_t* blk);

// Hands a changed block back to the host; called once, after the last
// write to the block.
void LayerHandBack(uint8_t* blk);

// Appends a layer of this name unless the host already numbers the name
// 255 or more, makes the layer current and returns its number.  A name of
// LAYER_NAME_ROOM characters or more does not fit the template: it is
// refused, nothing is appended or written, and the current layer is
// returned unchanged.  So is every name when the host cannot give the block
// the room for the entry: SizeIBlk gives 0 (or GetIBlk no block).
int32_t AddLayer(const char* name);
