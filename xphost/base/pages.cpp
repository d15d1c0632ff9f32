#include "xphost/base/pages.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace xphost {

uintptr_t pageBytes() {
#ifdef _WIN32
  static const uintptr_t page = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return (uintptr_t)info.dwPageSize;
  }();
#else
  static const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
#endif
  return page;
}

void givePagesBack(const void* from, const void* to) {
  const uintptr_t page = pageBytes();
  const uintptr_t a = ((uintptr_t)from + page - 1) & ~(page - 1), b = (uintptr_t)to & ~(page - 1);
  if (a >= b) return;
#ifdef _WIN32
  // The pages are part of a block of the heap: they stay committed, their
  // contents are dropped (MEM_RESET ignores the protection given).
  VirtualAlloc((void*)a, b - a, MEM_RESET, PAGE_NOACCESS);
#else
  madvise((void*)a, b - a, MADV_DONTNEED);
#endif
}

void adviseLargePages(const void* from, const void* to) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t large = uintptr_t(2) << 20;
  const uintptr_t a = ((uintptr_t)from + large - 1) & ~(large - 1), b = (uintptr_t)to & ~(large - 1);
  if (a < b) madvise((void*)a, b - a, MADV_HUGEPAGE);
#else
  (void)from;
  (void)to;
#endif
}

}  // namespace xphost
