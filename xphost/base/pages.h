// Memory a reader is done with, given back to the system while the block
// it lies in stays allocated: the pages of a file's text already read, of
// an index already used.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xphost {

// The size of a page of memory.
uintptr_t pageBytes();

// Gives back the whole pages within [from, to): the bytes of the partial
// pages at either end, and all outside, stay as they are.  What the pages
// held is gone (they read as zeros on Linux; on Windows what they read is
// not to be counted on): nothing may read them again before writing them.
// They stay part of their block, which can be written, grown and freed as
// ever; written again, they come back.
void givePagesBack(const void* from, const void* to);

// Asks for the memory of [from, to), not yet written, to come in large
// pages where the system has them for a program that asks (on Linux,
// transparent huge pages: 2 MiB aligned stretches wholly inside the range;
// elsewhere nothing).  A large block so backed takes far fewer faults to
// fill and is given back at once when freed.
void adviseLargePages(const void* from, const void* to);

// Room for n elements in `v`, its block so advised before it is written.
template <class Vector>
void reserveInLargePages(Vector& v, size_t n) {
  v.reserve(n);
  adviseLargePages(v.data(), v.data() + n);
}

}  // namespace xphost
