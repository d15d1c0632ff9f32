#include "drawing/layers.h"

#include "drawing/entity.h"
#include "platform/platform.h"

uint8_t* LayerEnd(uint8_t* blk) {
  uint8_t* ent = LayerFirst(blk);
  while (!LayerIsEnd(ent)) ent = LayerNext(ent);
  return ent;
}

void LayerHandBack(uint8_t* blk) { IBlkSVC(IBLK_LAYERS, IBLKSVC_TAKE, blk); }

int32_t AddLayer(const char* name) {
  int32_t nr = (int16_t)GetLayerNr(name);
  if (nr < 255) {
    uint32_t len = PlatStrLen(name);
    // The template's name field holds 255 characters and the NUL: a longer
    // name is refused rather than cut or written past the field.
    if (len >= LAYER_NAME_ROOM) return HdrCurLayer(GetHeaderAdr());

    // The new entry, laid out as it will stand in the table.
    uint8_t entry[LAYER_TEMPLATE_SIZE];
    PlatStrCopy((char*)entry + LENT_NAME, name);
    uint32_t size = len + LAYER_ENTRY_FIXED;
    put4(entry + LENT_SIZE, size);
    put2(entry + LENT_AUX, -1);
    put2(entry + LENT_FLAGS, 0);

    uint8_t* blk = GetIBlk(IBLK_LAYERS);
    if (!blk) return HdrCurLayer(GetHeaderAdr());
    uint32_t want = LayerBlkSize(blk) + size;
    // A resize the host cannot carry out (result 0) leaves the block as
    // small as it was: nothing may be appended to it, so the name is
    // refused like one that does not fit the template.
    if (want < size || SizeIBlk(IBLK_LAYERS, want) == 0) return HdrCurLayer(GetHeaderAdr());
    // The resize may have moved the block: only the new address from here.
    blk = GetIBlk(IBLK_LAYERS);
    if (!blk) return HdrCurLayer(GetHeaderAdr());
    SetLayerBlkSize(blk, LayerBlkSize(blk) + size);
    nr = LayerNextNr(blk);
    put2(entry + LENT_NR, nr);
    SetLayerNextNr(blk, nr + 1);

    uint8_t* end = LayerEnd(blk);
    memcpy(end, entry, size);
    put4(end + size, 0);
    LayerHandBack(blk);
  }
  SetHdrCurLayer(GetHeaderAdr(), nr);
  UpdScreenTools();
  return nr;
}
