// Fields of host entity records and of the drawing header.
//
// Tests widen a field to 32 bits (EType and Color with zeros, 16-bit
// numbers with their sign) and compare it with a whole 32-bit slot.  A
// write stores the low 16 bits of a slot into a 16-bit field, or all four
// bytes, unchanged, into a 4-byte field.
#pragma once

#include "host/xprecords.h"

static inline uint32_t EntType(const uint8_t* ent) { return get1(ent + ENT_ETYPE); }
static inline uint32_t EntColor(const uint8_t* ent) { return get1(ent + ENT_COLOR); }
static inline int32_t EntLayer(const uint8_t* ent) { return get2s(ent + ENT_LAYER); }
static inline int32_t EntLStyle(const uint8_t* ent) { return get2s(ent + ENT_LSTYLE); }
static inline int32_t EntFStyle(const uint8_t* ent) { return get2s(ent + ENT_FSTYLE); }
static inline float TextStretch(const uint8_t* ent) { return get4f(ent + TXT_STRETCH); }

// A 32-bit slot compared with a widened field: colours and types are
// unsigned, so a slot of -56 never matches the colour byte 200.
static inline bool SlotMatches(int32_t slot, uint32_t unsignedField) {
  return (uint32_t)slot == unsignedField;
}
static inline bool SlotMatches(int32_t slot, int32_t signedField) { return slot == signedField; }

static inline int32_t HdrCurColor(const uint8_t* hdr) { return get2s(hdr + HDR_CURCOLOR); }
static inline void SetHdrCurColor(uint8_t* hdr, int32_t v) { put2(hdr + HDR_CURCOLOR, v); }
static inline int32_t HdrCurLayer(const uint8_t* hdr) { return get2s(hdr + HDR_CURLAYER); }
static inline void SetHdrCurLayer(uint8_t* hdr, int32_t v) { put2(hdr + HDR_CURLAYER, v); }
static inline uint32_t HdrInchPerUnit(const uint8_t* hdr) { return get4(hdr + HDR_INCHPERUNIT); }
static inline void SetHdrInchPerUnit(uint8_t* hdr, uint32_t v) { put4(hdr + HDR_INCHPERUNIT, v); }
