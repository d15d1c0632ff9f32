// The edit patterns: the one place where commands change entities.
#pragma once

#include "host/xprecords.h"

// A: redrawn edit in place.  Erase the image, write the field, draw again.
// No undo point, no copy, no change of the selection.
void RedrawSet16(uint8_t* ent, int field, int32_t value);
void RedrawSet32(uint8_t* ent, int field, uint32_t value);

// B: quiet edit in place of Layer: no undo point, no erase, no redraw.
void QuietSetLayer(uint8_t* ent, int32_t layer);

// C: undoable edit of a copy.  The caller has set the undo point.
// FONTARIAL's order: select, copy, erase the copy, write Font 0, draw it.
void CopySelectSetFont(uint8_t* ent, int32_t font);
// STRFACT's order: erase, copy, write Stretch's 4 bytes, draw the copy.
// The bytes travel as they are, never through a floating-point register.
void CopySetStretch(uint8_t* ent, uint32_t stretchBits);

// D: undoable erase, with no EUndraw before it.
void EraseEntity(uint8_t* ent);
