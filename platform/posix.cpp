// Linux: the same services on POSIX.  The library entry point runs from
// the load-time constructor (attach) and the unload-time destructor
// (detach); the instance handle is the library's load address.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "frame/registry.h"
#include "platform/platform.h"

static void* Instance(void) {
  Dl_info info;
  if (dladdr((void*)&Instance, &info) == 0) return nullptr;
  return info.dli_fbase;
}

__attribute__((constructor)) static void LibAttach(void) { XPEntry(Instance(), XP_PROCESS_ATTACH); }
__attribute__((destructor)) static void LibDetach(void) { XPEntry(Instance(), XP_PROCESS_DETACH); }

uint32_t PlatStrLen(const char* s) { return (uint32_t)strlen(s); }
void PlatStrCopy(char* dst, const char* src) { strcpy(dst, src); }
int32_t PlatStrCmp(const char* a, const char* b) { return strcmp(a, b); }

int32_t PlatPrint(char* buf, uint32_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

void PlatUtcDate(PlatDate* date) {
  time_t now = time(nullptr);
#ifdef DORNA_TEST_CLOCK
  // Test builds only: DORNA_TEST_UTC, seconds since 1970 in UTC, stands in
  // for the clock when it is set.
  if (const char* fake = getenv("DORNA_TEST_UTC")) now = (time_t)strtoll(fake, nullptr, 10);
#endif
  struct tm tm;
  gmtime_r(&now, &tm);
  date->year = (uint16_t)(tm.tm_year + 1900);
  date->month = (uint16_t)(tm.tm_mon + 1);
  date->day = (uint16_t)tm.tm_mday;
}

// "_Name@N" names the plain symbol Name: ELF names carry no decoration.
void* PlatFindProc(void* module, const char* name) {
  char plain[64];
  const char* start = name[0] == '_' ? name + 1 : name;
  const char* at = strchr(start, '@');
  size_t len = at ? (size_t)(at - start) : strlen(start);
  if (len >= sizeof plain) return nullptr;
  memcpy(plain, start, len);
  plain[len] = '\0';
  return dlsym(module, plain);
}
