/*
 * Edits entity records: a changed field goes into the record itself or into a fresh clone, with
 * erase and draw calls around the write where the pattern redraws.
 */
#include "drawing/patterns.h"

void RedrawSet16(uint8_t* ent, int field, int32_t value) {
  EUndraw(ent);
  put2(ent + field, value);
  EDraw(ent);
}

void RedrawSet32(uint8_t* ent, int field, uint32_t value) {
  EUndraw(ent);
  put4(ent + field, value);
  EDraw(ent);
}

void QuietSetLayer(uint8_t* ent, int32_t layer) { put2(ent + ENT_LAYER, layer); }

void CopySelectSetFont(uint8_t* ent, int32_t font) {
  DLSelect(ent);
  uint8_t* copy = DLClone(ent);
  EUndraw(copy);
  put2(copy + TXT_FONT, font);
  EDraw(copy);
}

void CopySetStretch(uint8_t* ent, uint32_t stretchBits) {
  EUndraw(ent);
  // ent keeps its old stretch; only the clone is written.
  uint8_t* copy = DLClone(ent);
  put4(copy + TXT_STRETCH, stretchBits);
  EDraw(copy);
}

void EraseEntity(uint8_t* ent) { DLErase(ent); }
