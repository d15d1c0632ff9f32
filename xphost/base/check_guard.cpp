/*
 * Ends each block exactly GUARD_SIZE bytes before a page end and fills the space in front of it
 * with poison. No table of blocks is kept: intact and retire work from the pointer and the size,
 * so a caller passes the size it gave to allocate. Call intact before retire, which makes the
 * guard bytes unreadable.
 */
#include "xphost/base/check_guard.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace xphost::guard {

namespace {

size_t pageSize() {
#ifdef _WIN32
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwPageSize;
#else
  return (size_t)sysconf(_SC_PAGESIZE);
#endif
}

// With 4096-byte pages, a size of 4032 fits one page with its guard; 4033 takes two.
size_t spanFor(size_t size) {
  size_t page = pageSize();
  return (size + GUARD_SIZE + page - 1) / page * page;
}

}  // namespace

uint8_t* allocate(size_t size) {
  size_t span = spanFor(size);
#ifdef _WIN32
  void* base = VirtualAlloc(nullptr, span, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!base) std::abort();
#else
  void* base = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) std::abort();
#endif
  // The allocation ends GUARD_SIZE bytes before the end of its pages.
  uint8_t* p = static_cast<uint8_t*>(base) + (span - GUARD_SIZE - size);
  std::memset(static_cast<uint8_t*>(base), POISON_BYTE, span - GUARD_SIZE - size);
  std::memset(p, 0, size);
  std::memset(p + size, GUARD_BYTE, GUARD_SIZE);
  return p;
}

bool intact(const uint8_t* p, size_t size) {
  for (size_t i = 0; i < GUARD_SIZE; i++)
    if (p[size + i] != GUARD_BYTE) return false;
  return true;
}

void retire(uint8_t* p, size_t size) {
  size_t span = spanFor(size);
  // Undoes the placement in allocate: size 100 in one 4096-byte page puts p at base + 3932, and
  // 3932 + 100 + 64 - 4096 is 0.
  uint8_t* base = p + size + GUARD_SIZE - span;
  std::memset(base, POISON_BYTE, span);
#ifdef _WIN32
  DWORD old;
  VirtualProtect(base, span, PAGE_NOACCESS, &old);
#else
  mprotect(base, span, PROT_NONE);
#endif
}

}  // namespace xphost::guard
