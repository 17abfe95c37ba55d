// The node pool: per thread, one free list for each size class (16 bytes apart, up to 504),
// in front of malloc. A block is always allocated at the full size of its class, so any block
// of a list serves any request of that class; a list keeps at most a bounded number of
// blocks and gives the rest back to malloc, so bulk releases (a whole syntax tree) still
// return memory that strings and other data can reuse.
#include "frontend/node_pool.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace kvor {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolEnabled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPoolEnabled = false;
#else
constexpr bool kPoolEnabled = true;
#endif
#else
constexpr bool kPoolEnabled = true;
#endif

// Class c holds c * 16 + 8 bytes: what malloc gives in a block of (c + 1) * 16 bytes with its
// header, so rounding a request up to its class costs no memory.
constexpr size_t kGranule = 16;
constexpr size_t kLargestPooled = 504;
constexpr size_t kClasses = (kLargestPooled + 7) / kGranule + 1;
// Blocks one list keeps for reuse; a block freed beyond it goes back to malloc. Enough for
// the nodes of a large function, so the next function's nodes reuse them.
constexpr uint32_t kListBlocks = 4096;

struct FreeBlock {
  FreeBlock* next;
};

namespace ThreadState {
enum Value : uint8_t { Fresh = 0, Armed = 1, Flushed = 2 };
}  // namespace ThreadState

// Plain data, so it stays readable while the thread's other objects are destroyed.
struct ThreadLists {
  FreeBlock* heads[kClasses];
  uint32_t counts[kClasses];
  uint8_t state;
};

thread_local ThreadLists tLists{};

// Gives the thread's blocks back to malloc when the thread ends; blocks freed on the thread
// after that go to malloc directly.
struct ThreadReaper {
  ~ThreadReaper() {
    ThreadLists& t = tLists;
    for (size_t c = 0; c < kClasses; ++c) {
      while (FreeBlock* block = t.heads[c]) {
        t.heads[c] = block->next;
        std::free(block);
      }
      t.counts[c] = 0;
    }
    t.state = ThreadState::Flushed;
  }
};

thread_local ThreadReaper tReaper;

size_t classOf(size_t bytes) { return (bytes + 7) / kGranule; }

void* mallocBlock(size_t c) {
  void* block = std::malloc(c * kGranule + 8);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Registers the thread's reaper on its first use of the pool. False when the thread has
// already given its blocks back (it is ending).
bool usable(ThreadLists& t) {
  if (t.state == ThreadState::Armed) return true;
  if (t.state == ThreadState::Flushed) return false;
  (void)&tReaper;  // odr-use: constructs it, so its destructor runs at the thread's end
  t.state = ThreadState::Armed;
  return true;
}

}  // namespace

void* allocateNodeBlock(size_t bytes) {
  if (!kPoolEnabled || bytes > kLargestPooled || bytes == 0) return ::operator new(bytes);
  const size_t c = classOf(bytes);
  ThreadLists& t = tLists;
  if (FreeBlock* head = t.heads[c]) {
    t.heads[c] = head->next;
    --t.counts[c];
    return head;
  }
  return mallocBlock(c);
}

void freeNodeBlock(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (!kPoolEnabled || bytes > kLargestPooled || bytes == 0) {
    ::operator delete(block);
    return;
  }
  const size_t c = classOf(bytes);
  ThreadLists& t = tLists;
  if (t.counts[c] >= kListBlocks || !usable(t)) {
    std::free(block);
    return;
  }
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = t.heads[c];
  t.heads[c] = freed;
  ++t.counts[c];
}

bool nodePoolEnabled() { return kPoolEnabled; }

size_t nodePoolThreadBlocks() {
  size_t total = 0;
  for (size_t c = 0; c < kClasses; ++c) total += tLists.counts[c];
  return total;
}

size_t nodePoolListLimit() { return kListBlocks; }

}  // namespace kvor
