// Windows: the real Win32 calls.
#include <windows.h>
#include <shlwapi.h>

#include <stdarg.h>

#include "frame/registry.h"
#include "platform/platform.h"

// Hands each loader notification to XPEntry and returns its result, so a zero at process attach
// makes the DLL load fail. The Plat functions below are stateless wrappers over Win32 calls and
// can be called in any order.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  return XPEntry(instance, reason);
}

uint32_t PlatStrLen(const char* s) { return (uint32_t)lstrlenA(s); }
void PlatStrCopy(char* dst, const char* src) { lstrcpyA(dst, src); }
int32_t PlatStrCmp(const char* a, const char* b) { return lstrcmpA(a, b); }

int32_t PlatPrint(char* buf, uint32_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = wvnsprintfA(buf, (int)size, fmt, ap);
  va_end(ap);
  return n;
}

#ifdef DORNA_TEST_CLOCK
// Test builds only: DORNA_TEST_UTC, seconds since 1970 in UTC, stands in
// for the clock when it is set.
static bool TestClock(SYSTEMTIME* st) {
  char text[32];
  DWORD n = GetEnvironmentVariableA("DORNA_TEST_UTC", text, sizeof text);
  // Zero means unset or empty; a value of 32 or more is the size needed, with text not filled in.
  if (n == 0 || n >= sizeof text) return false;
  uint64_t secs = 0;
  for (DWORD i = 0; i < n; i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    secs = secs * 10 + (uint64_t)(text[i] - '0');
  }
  // FILETIME counts 100-nanosecond ticks from 1601, so 0 seconds becomes 116444736000000000, the
  // start of 1970.
  uint64_t ticks = (secs + 11644473600ull) * 10000000ull;
  FILETIME ft;
  ft.dwLowDateTime = (DWORD)ticks;
  ft.dwHighDateTime = (DWORD)(ticks >> 32);
  return FileTimeToSystemTime(&ft, st) != 0;
}
#endif

void PlatUtcDate(PlatDate* date) {
  SYSTEMTIME st;
#ifdef DORNA_TEST_CLOCK
  // Guards the GetSystemTime call below, which is unconditional in ordinary builds.
  if (!TestClock(&st))
#endif
    GetSystemTime(&st);
  date->year = st.wYear;
  date->month = st.wMonth;
  date->day = st.wDay;
}

void* PlatFindProc(void* module, const char* name) {
  // The decorated name is looked up unchanged.
  return (void*)GetProcAddress((HMODULE)module, name);
}
