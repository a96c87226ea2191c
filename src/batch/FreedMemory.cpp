#include "FreedMemory.h"

#include <malloc.h>

#include <cstdlib>

namespace fb {

namespace {

// glibc's own limits when it adjusts them itself: blocks up to 32 MB come
// from the thread's arena (larger ones are mapped on their own), and an
// arena is trimmed once 64 MB lie free at its top, which the heap of a
// thread's arena, at most 64 MB, never has.
constexpr int kLargestKeptBlock = 32 << 20;
constexpr int kKeptAtTop = 64 << 20;

// A free of a block of at least this size makes glibc look at the top of
// the arena it came from (glibc's FASTBIN_CONSOLIDATION_THRESHOLD).
constexpr std::size_t kTrimmingFree = 256 << 10;

}  // namespace

void keepFreedMemory() {
    ::mallopt(M_MMAP_THRESHOLD, kLargestKeptBlock);
    ::mallopt(M_TRIM_THRESHOLD, kKeptAtTop);
}

void releaseFreedMemory() {
    // From now on an arena is trimmed to its last page in use whenever a
    // large block is freed back to it; the free here does that for this
    // thread's arena at once (malloc_trim leaves the top of a thread's
    // arena alone). malloc_trim then gives back the free blocks below the
    // blocks still in use, in every arena: the first worker to get here
    // does most of it, the others what was freed since.
    ::mallopt(M_TRIM_THRESHOLD, 0);
    ::free(::malloc(kTrimmingFree));
    ::malloc_trim(0);
}

}  // namespace fb
