// Storage of syntax and HIR nodes: freed blocks are kept on per-thread free lists of a few
// sizes, so the nodes of one function, freed once its code is written, become the nodes of
// the next without a trip through malloc's free and allocation paths.
#pragma once

#include <cstddef>

namespace kvor {

// A block of at least `bytes` bytes, aligned like any node. Never null; throws
// std::bad_alloc when memory runs out.
void* allocateNodeBlock(size_t bytes);

// Gives back a block from allocateNodeBlock; `bytes` is the size it was asked for. Any
// thread may free a block that another thread allocated: it goes to the freeing thread's
// lists. A list keeps a bounded number of blocks and the rest go back to malloc, as do all
// of a thread's blocks when it ends, so a long-running process keeps no memory per parse.
void freeNodeBlock(void* block, size_t bytes) noexcept;

// False when nodes come straight from operator new (sanitizer builds, where every node
// must stay visible to the leak and use-after-free checks).
bool nodePoolEnabled();

// How many freed blocks the calling thread's lists hold, and the most one list keeps.
size_t nodePoolThreadBlocks();
size_t nodePoolListLimit();

// Gives a node class the pool's storage. Used inside the class body of a node base; the
// sized delete receives the size of the most derived class through the virtual destructor.
#define KVOR_POOLED_NODE_STORAGE                                                            \
  static void* operator new(size_t bytes) { return ::kvor::allocateNodeBlock(bytes); }     \
  static void operator delete(void* block, size_t bytes) noexcept {                        \
    ::kvor::freeNodeBlock(block, bytes);                                                   \
  }

}  // namespace kvor
