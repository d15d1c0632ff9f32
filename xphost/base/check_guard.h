// Guarded memory for the host's records, used when the validator asks for
// it: an allocation sits at the end of its own pages, followed by guard
// bytes that must stay as they were written, and a retired allocation is
// poisoned and made inaccessible, so that a plug-in that keeps an old
// address or writes past a record is caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xphost::guard {

enum : uint8_t { GUARD_BYTE = 0xA5, POISON_BYTE = 0xDD };
enum : size_t { GUARD_SIZE = 64 };

// size bytes, zeroed, followed by GUARD_SIZE guard bytes.  Never null.
uint8_t* allocate(size_t size);
// Whether the guard bytes behind an allocation are intact.
bool intact(const uint8_t* p, size_t size);
// Poisons the allocation and takes all access to it away.  Its pages stay
// reserved, so a later allocation never reuses the address.
void retire(uint8_t* p, size_t size);

}  // namespace xphost::guard
