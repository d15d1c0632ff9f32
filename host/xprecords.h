// Record layouts shared with the host.
//
// Records the plug-in owns (XPRecord, DataReq, FormDesc, FormItem) are
// packed structs, filled in by constant initialisation, with their layout
// checked at compile time.  Records the host owns (entities, the drawing
// header, the layer block) are bytes at an address: their fields are read
// and written one at a time through the accessors below, never through a
// struct.  All multi-byte values are little-endian and none is aligned.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "xpabi.h"

// ---------------------------------------------------------------------------
// FormItem: one value formatted into a template.
//
//   OFFSET  SIZE  MEANING
//   0x00    4     address of the value
//   0x04    1     item type: FORM_REAL4 or FORM_HOSTVAL
//   0x05    1     always 0
//   0x06    1     always 5
//   0x07    1     decimals; FORM_DEC_DEFAULT lets the host choose
struct __attribute__((packed)) FormItem {
  const void* value;
  uint8_t type;
  uint8_t zero;
  uint8_t five;
  uint8_t decimals;
};
static_assert(sizeof(FormItem) == 8);
static_assert(offsetof(FormItem, value) == 0);
static_assert(offsetof(FormItem, type) == 4);
static_assert(offsetof(FormItem, zero) == 5);
static_assert(offsetof(FormItem, five) == 6);
static_assert(offsetof(FormItem, decimals) == 7);

enum : uint8_t {
  FORM_REAL4 = 9,    // 4-byte single-precision real
  FORM_HOSTVAL = 15, // 4-byte value of request sub-kind 9
  FORM_DEC_DEFAULT = 0xFF,
};

// What the host promises of FormSt for items of type FORM_REAL4 and
// FORM_HOSTVAL: at most FORM_MAX_DECIMALS decimals are formed, whatever the
// decimals byte asks, and the formed value is at most FORM_REAL_TEXT_MAX
// characters ("-" 39 digits "." 15 digits for the largest real).  A buffer
// for a template of just "!01" needs FORM_REAL_TEXT_MAX + 1 bytes.
enum {
  FORM_MAX_DECIMALS = 15,
  FORM_REAL_TEXT_MAX = 1 + 39 + 1 + FORM_MAX_DECIMALS,
};

// ---------------------------------------------------------------------------
// FormDesc: a template, then as many FormItems as it refers to ("!01" is
// item 1).  A template without placeholders is the pointer alone.
//
//   OFFSET  SIZE  MEANING
//   0x00    4     address of the NUL-terminated template
//   0x04    8     FormItem 1
//   0x0C    8     FormItem 2, and so on
struct __attribute__((packed)) FormDesc {
  const char* templ;
};
static_assert(sizeof(FormDesc) == 4);
static_assert(offsetof(FormDesc, templ) == 0);

// A descriptor with one item.
struct __attribute__((packed)) FormDesc1 {
  FormDesc desc;
  FormItem item1;
};
static_assert(sizeof(FormDesc1) == 12);
static_assert(offsetof(FormDesc1, desc) == 0);
static_assert(offsetof(FormDesc1, item1) == 4);

// ---------------------------------------------------------------------------
// DataReq: one data request, 52 bytes, fields packed without gaps.
//
//   OFFSET  SIZE  MEANING
//   0x00    4     head, always REQ_HEAD
//   0x04    4     sub-kind: what is asked for and stored (REQ_*)
//   0x08    4     flags: REQF_VARNAME, REQF_LAYERNAME or 0
//   0x0C    1     mark, always REQ_MARK
//   0x0D    4     destination slot; null for REQ_SELECT
//   0x11    4     the prompt's FormDesc
//   0x15    4     kind: KIND_* below
//   0x19    4     continuation, called once when the request is over
//   0x1D    23    zero
struct __attribute__((packed)) DataReq {
  uint32_t head;
  uint32_t subKind;
  uint32_t flags;
  uint8_t mark;
  void* dest;
  const FormDesc* prompt;
  uint32_t kind;
  ReqNext next;
  uint8_t tail[23];
};
static_assert(sizeof(DataReq) == 52);
static_assert(offsetof(DataReq, head) == 0x00);
static_assert(offsetof(DataReq, subKind) == 0x04);
static_assert(offsetof(DataReq, flags) == 0x08);
static_assert(offsetof(DataReq, mark) == 0x0C);
static_assert(offsetof(DataReq, dest) == 0x0D);
static_assert(offsetof(DataReq, prompt) == 0x11);
static_assert(offsetof(DataReq, kind) == 0x15);
static_assert(offsetof(DataReq, next) == 0x19);
static_assert(offsetof(DataReq, tail) == 0x1D);

enum : uint32_t {
  REQ_HEAD = 0x31,
  REQ_MARK = 2,

  // Sub-kinds, by what the host stores in the destination.
  REQ_REAL = 1,       // 4-byte single-precision real
  REQ_STRING = 2,     // NUL-terminated string
  REQ_SELECT = 3,     // a selection; nothing stored
  REQ_PICK = 4,       // address of an entity record, or null
  REQ_INT = 8,        // 32-bit signed integer
  REQ_HOSTVAL = 9,    // 4-byte value in the host's representation
  REQ_COLOR = 14,     // colour number
  REQ_LAYER = 15,     // layer number
  REQ_LSTYLE = 16,    // line style number
  REQ_FSTYLE = 21,    // fill style number

  REQF_VARNAME = 0x1000,    // a macro variable name
  REQF_LAYERNAME = 0x80000, // a new layer's name

  KIND_LIST = 0,   // typed entry with a list to choose from
  KIND_TYPED = 1,  // typed entry
  KIND_PICK = 6,   // selection or pick in the drawing
  KIND_DIALOG = 7, // the host's dialog for the value
};

// ---------------------------------------------------------------------------
// XPRecord: the registration record, 22 little-endian 32-bit words.
//
//   OFFSET  SIZE  MEANING
//   0x00    4     0
//   0x04    4     address of the command names (NUL-separated, "" ends)
//   0x08    4     address of the handler table (slot 0 info entry, 0 ends)
//   0x0C    12    0, 0, 0
//   0x18    4     0xF000
//   0x1C    4     the plug-in's instance handle, written at attach
//   0x20    4     500
//   0x24    8     0, 0
//   0x2C    4     500
//   0x30    8     0, 0
//   0x38    4     the host's module handle, written by the host
//   0x3C    24    0 each
//   0x54    4     address of the help text; this word is also the help
//                 descriptor, a FormDesc without items
struct __attribute__((packed)) XPRecord {
  uint32_t word00;
  const char* cmdNames;
  const CmdProc* cmdTable;
  uint32_t word0C, word10, word14;
  uint32_t word18;
  void* instance;
  uint32_t word20;
  uint32_t word24, word28;
  uint32_t word2C;
  uint32_t word30, word34;
  void* hostModule;
  uint32_t word3C, word40, word44, word48, word4C, word50;
  FormDesc help;
};
static_assert(sizeof(XPRecord) == 88);
static_assert(offsetof(XPRecord, word00) == 0x00);
static_assert(offsetof(XPRecord, cmdNames) == 0x04);
static_assert(offsetof(XPRecord, cmdTable) == 0x08);
static_assert(offsetof(XPRecord, word0C) == 0x0C);
static_assert(offsetof(XPRecord, word10) == 0x10);
static_assert(offsetof(XPRecord, word14) == 0x14);
static_assert(offsetof(XPRecord, word18) == 0x18);
static_assert(offsetof(XPRecord, instance) == 0x1C);
static_assert(offsetof(XPRecord, word20) == 0x20);
static_assert(offsetof(XPRecord, word24) == 0x24);
static_assert(offsetof(XPRecord, word28) == 0x28);
static_assert(offsetof(XPRecord, word2C) == 0x2C);
static_assert(offsetof(XPRecord, word30) == 0x30);
static_assert(offsetof(XPRecord, word34) == 0x34);
static_assert(offsetof(XPRecord, hostModule) == 0x38);
static_assert(offsetof(XPRecord, word3C) == 0x3C);
static_assert(offsetof(XPRecord, word40) == 0x40);
static_assert(offsetof(XPRecord, word44) == 0x44);
static_assert(offsetof(XPRecord, word48) == 0x48);
static_assert(offsetof(XPRecord, word4C) == 0x4C);
static_assert(offsetof(XPRecord, word50) == 0x50);
static_assert(offsetof(XPRecord, help) == 0x54);
#define XPRECORD_HELP_OFFSET 0x54

// ---------------------------------------------------------------------------
// Byte access to host-owned records: little-endian, any alignment.

static inline uint32_t get1(const uint8_t* p) { return p[0]; }
static inline int32_t get2s(const uint8_t* p) {
  int16_t v;
  memcpy(&v, p, 2);
  return v;
}
static inline uint32_t get2u(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
static inline uint32_t get4(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
static inline float get4f(const uint8_t* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}
static inline void put2(uint8_t* p, int32_t v) {
  uint16_t w = (uint16_t)(uint32_t)v;
  memcpy(p, &w, 2);
}
static inline void put4(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// ---------------------------------------------------------------------------
// EntHdr: the leading bytes of every entity record.
//
//   OFFSET  SIZE  MEANING
//   0       4     host's
//   4       1     EType, entity type code, unsigned
//   5       2     host's
//   7       1     Color, colour number, unsigned
//   8       4     host's
//   12      2     Layer, layer number, signed
//   14      2     LStyle, line style number, signed
//   16      2     host's
//   18      2     FStyle, fill style number, signed
//   20      4     LWidth, line width in the host's 4-byte form
//   24      4     host's
// A text (EType ET_TEXT) goes on:
//   28      2     Font, font number
//   30      12    host's
//   42      4     Stretch, stretch factor, single-precision real
// Everything else, and the record's length, is the host's.
enum {
  ENT_ETYPE = 4,
  ENT_COLOR = 7,
  ENT_LAYER = 12,
  ENT_LSTYLE = 14,
  ENT_FSTYLE = 18,
  ENT_LWIDTH = 20,
  ENT_HDR_SIZE = 28,
  TXT_FONT = 28,
  TXT_STRETCH = 42,
  TXT_HDR_SIZE = 46,
};

enum : uint32_t {
  ET_TEXT = 5,
  ET_MPOLY = 0x11,
  ET_NOTE = 0x81,
};

// ---------------------------------------------------------------------------
// DwgHeader: the drawing header (only the fields the plug-in uses).
//
//   OFFSET  SIZE  MEANING
//   18      2     CurColor, current colour, signed
//   20      2     CurLayer, current layer number, signed
//   60      4     InchPerUnit, in the host's 4-byte form (as sub-kind 9)
enum {
  HDR_CURCOLOR = 18,
  HDR_CURLAYER = 20,
  HDR_INCHPERUNIT = 60,
  HDR_MIN_SIZE = 64,
};

// ---------------------------------------------------------------------------
// LayerBlk: info block IBLK_LAYERS, the layer table.
//
//   OFFSET  SIZE  MEANING
//   0       4     BlkSize, size of the block in bytes, unsigned
//   4       10    host's
//   14      2     NextNr, number of the next appended layer, signed
//   16      ...   LayerEntry records back to back, then 4 zero bytes
//
// LayerEntry: one layer, at any byte offset.
//
//   OFFSET  SIZE  MEANING
//   0       4     EntrySize, this entry's size in bytes; 0 ends the table
//   4       2     EntryNr, the layer's number, signed
//   6       2     EntryFlags, unsigned
//   8       2     EntryAux, signed; -1 in entries the plug-in appends
//   10      ...   EntryName, NUL-terminated
enum {
  LBLK_SIZE = 0,
  LBLK_NEXTNR = 14,
  LBLK_ENTRIES = 16,
  LENT_SIZE = 0,
  LENT_NR = 4,
  LENT_FLAGS = 6,
  LENT_AUX = 8,
  LENT_NAME = 10,
  LENT_END_MARKER = 4,
};

enum : uint32_t {
  LFLAG_MOVED = 0x80, // set by renumbering on a layer whose entities moved
};
