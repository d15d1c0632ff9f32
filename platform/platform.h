// What the operating system gives the plug-in.  Windows builds use the
// Win32 calls; Linux builds an equivalent on POSIX.
#pragma once

#include <stdint.h>

// Length, copy and case-sensitive comparison of NUL-terminated strings.
uint32_t PlatStrLen(const char* s);
void PlatStrCopy(char* dst, const char* src);
int32_t PlatStrCmp(const char* a, const char* b);

// printf-style formatting of 32-bit integers into buf, which holds size
// bytes; the text is cut to fit and always NUL-terminated.
int32_t PlatPrint(char* buf, uint32_t size, const char* fmt, ...);

// Today's date by the system clock, in UTC.
struct PlatDate {
  uint16_t year;
  uint16_t month;
  uint16_t day;
};
void PlatUtcDate(PlatDate* date);

// Address of the function exported as `name` by `module`, or null.  The
// name is the Windows stdcall decoration, "_Name@N"; on Linux it resolves
// the plain symbol Name.
void* PlatFindProc(void* module, const char* name);
