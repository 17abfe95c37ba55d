#include "platform/heap_settings.h"

#include <malloc.h>
#include <sys/mman.h>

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

void tuneHeapForOneShotProcess() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator ignores these settings and would poison the whole
  // reservation on its release.
  return;
#endif
  // A thread's own arena grows a few pages at a time, one mprotect call each; the main
  // heap grows by brk with the padding below.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, 32 << 20);
  // Blocks up to the largest threshold allowed (token vectors, text buffers) come from
  // the heap too, so the memory a finished stage frees serves the next one.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  reserveLargePageHeap(kLargePageHeap);
}

}  // namespace kvor
