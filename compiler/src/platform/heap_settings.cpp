#include "platform/heap_settings.h"

#include <malloc.h>

namespace kvor {

void tuneHeapForOneShotProcess() {
  // A thread's own arena grows a few pages at a time, one mprotect call each; the main
  // heap grows by brk with the padding below.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, 32 << 20);
  // Large blocks (token vectors, text buffers) come from the heap too, so the memory a
  // finished stage frees serves the next stage without new page faults.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace kvor
