#include "platform/heap_settings.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kvor {

namespace {

constexpr size_t kLargePage = size_t{2} << 20;
// Address space set aside at the start of the heap for large pages. Only the pages a
// compilation touches become resident.
constexpr size_t kLargePageHeap = size_t{1} << 30;
// The allocator's heaps for threads other than the main one: mappings of this size,
// aligned to it, grown inside by changing the protection of their pages.
constexpr size_t kThreadHeap = size_t{64} << 20;

// Grows the heap by `bytes` at once (by brk, not by a separate mapping), gives the space
// back to the heap's free top and asks for large pages over it. Nothing happens when the
// address space is not available.
void reserveLargePageHeap(size_t bytes) {
  mallopt(M_MMAP_MAX, 0);
  void* block = std::malloc(bytes);
  mallopt(M_MMAP_MAX, 65536);
  if (block == nullptr) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  std::free(block);  // stays mapped: the trim threshold is above its size
  const uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t last = (start + bytes) & ~(kLargePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void tuneHeapForOneShotProcess(unsigned concurrentCompiles) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator ignores these settings and would poison the whole
  // reservation on its release.
  (void)concurrentCompiles;
  return;
#endif
  // Blocks up to the largest threshold allowed (token vectors, text buffers) come from
  // the heap too, so the memory a finished stage frees serves the next one.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  if (concurrentCompiles > 1) {
    // The main thread, the one that runs kvorc and schedules, the one that asks gcc for
    // its tool lines during a project build, one per compilation. A heap that a thread
    // leaves on its end goes to the next thread that starts.
    mallopt(M_ARENA_MAX, static_cast<int>(concurrentCompiles + 3));
    // A new thread heap becomes writable whole at once, instead of a page per call (each
    // of which would also stop the page faults of every other thread for its duration).
    mallopt(M_TOP_PAD, static_cast<int>(kThreadHeap));
    return;
  }
  // A thread's own arena grows a few pages at a time, one mprotect call each; the main
  // heap grows by brk with the padding below.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, 32 << 20);
  reserveLargePageHeap(kLargePageHeap);
  // Blocks beyond the largest mapping threshold (the token vector, the assembly text as it
  // grows) come from the heap as well: a separate mapping would fault in fresh pages while
  // the heap holds the memory that the syntax tree and the HIR gave back.
  mallopt(M_MMAP_MAX, 0);
}

void adviseLargePagesForThreadHeap() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return;
#endif
  void* probe = std::malloc(1);
  if (probe == nullptr) return;
  const auto address = reinterpret_cast<uintptr_t>(probe);
  std::free(probe);
  // The main heap lies below the program break and has its own advice.
  if (address < reinterpret_cast<uintptr_t>(sbrk(0))) return;
  madvise(reinterpret_cast<void*>(address & ~(kThreadHeap - 1)), kThreadHeap, MADV_HUGEPAGE);
}

}  // namespace kvor
