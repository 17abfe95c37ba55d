/* Raw memory for programs (mem module): untyped heap blocks and loads and stores
 * at byte offsets, every function exported (runtime_api.h); the registry of live
 * blocks (blocks.c) that every operation checks its addresses against. */
#ifndef KVOR_RUNTIME_MEM_H
#define KVOR_RUNTIME_MEM_H

#include "../runtime_api.h"

#include <stdint.h>

/* One lock-guarded part of the registry. */
typedef struct mem_shard mem_shard;

/* Records a new block of `size` bytes; 0 when memory is exhausted. */
int mem_blocks_add(void *block, uint64_t size);
/* The part of the registry where `block` is recorded if it is live. */
mem_shard *mem_blocks_shard(const void *block);
void mem_blocks_lock(mem_shard *s);
void mem_blocks_unlock(mem_shard *s);
/* With s locked: 1 and the block's size when `block` starts a live block. */
int mem_blocks_size(mem_shard *s, const void *block, uint64_t *size);
/* With s locked: forgets the live block `block`. */
void mem_blocks_remove(mem_shard *s, const void *block);

#endif /* KVOR_RUNTIME_MEM_H */
