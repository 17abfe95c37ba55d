// The registry of live raw blocks: every block that kvor_mem_alloc gave and
// kvor_mem_free has not taken back, by its start address, with its size.
//
// Invariants:
// - The registry is split into MEM_SHARDS shards by a hash of the address; a
//   shard is an open-addressing table (linear probing, deletion by backward
//   shift, so no tombstones) guarded by its own mutex.
// - A block's entry is inserted before its address is handed out and removed
//   before its memory goes back to the C library, both under the shard's lock;
//   an operation that reads or writes a block holds that lock meanwhile, so a
//   concurrent free never pulls the memory from under it.
// - Addresses are never 0 in a table: 0 marks an empty entry.

#include "mem.h"
#include "../core/core.h"

#include <pthread.h>
#include <stdlib.h>

#define MEM_SHARDS 64
#define MEM_FIRST_CAPACITY 64 // entries of a shard's first table: a power of two

typedef struct mem_entry {
  uintptr_t address; // 0 while empty
  uint64_t size;
} mem_entry;

typedef struct mem_shard {
  pthread_mutex_t lock;
  mem_entry *entries;
  uint64_t mask; // capacity - 1; capacity 0 before the first insertion
  uint64_t used;
} mem_shard;

static mem_shard mem_shards[MEM_SHARDS];
static pthread_once_t mem_shards_once = PTHREAD_ONCE_INIT;

static void mem_shards_init(void) {
  for (int i = 0; i < MEM_SHARDS; i++) pthread_mutex_init(&mem_shards[i].lock, NULL);
}

static uint64_t mem_hash(uintptr_t address) {
  // Heap addresses are 16-byte aligned: the low bits say nothing.
  uint64_t h = (uint64_t)address * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

static mem_shard *mem_shard_of(uintptr_t address) {
  pthread_once(&mem_shards_once, mem_shards_init);
  return &mem_shards[mem_hash(address) >> 58];
}

// The entry of `address` in s, or the empty entry where it would go.
static mem_entry *mem_slot(mem_shard *s, uintptr_t address) {
  uint64_t i = mem_hash(address) & s->mask;
  while (s->entries[i].address != 0 && s->entries[i].address != address) i = (i + 1) & s->mask;
  return &s->entries[i];
}

// Doubles s's table (or makes its first one); 0 when memory is exhausted.
static int mem_grow(mem_shard *s) {
  uint64_t capacity = s->entries ? (s->mask + 1) * 2 : MEM_FIRST_CAPACITY;
  mem_entry *fresh = (mem_entry *)calloc((size_t)capacity, sizeof(mem_entry));
  if (!fresh) return 0;
  mem_entry *old = s->entries;
  uint64_t old_capacity = old ? s->mask + 1 : 0;
  s->entries = fresh;
  s->mask = capacity - 1;
  for (uint64_t i = 0; i < old_capacity; i++)
    if (old[i].address != 0) *mem_slot(s, old[i].address) = old[i];
  free(old);
  return 1;
}

int mem_blocks_add(void *block, uint64_t size) {
  uintptr_t address = (uintptr_t)block;
  mem_shard *s = mem_shard_of(address);
  pthread_mutex_lock(&s->lock);
  // At most half full: probes stay short.
  if ((s->used + 1) * 2 > (s->entries ? s->mask + 1 : 0) && !mem_grow(s)) {
    pthread_mutex_unlock(&s->lock);
    return 0;
  }
  mem_entry *e = mem_slot(s, address);
  e->address = address;
  e->size = size;
  s->used++;
  pthread_mutex_unlock(&s->lock);
  return 1;
}

mem_shard *mem_blocks_shard(const void *block) { return mem_shard_of((uintptr_t)block); }

void mem_blocks_lock(mem_shard *s) { pthread_mutex_lock(&s->lock); }

void mem_blocks_unlock(mem_shard *s) { pthread_mutex_unlock(&s->lock); }

int mem_blocks_size(mem_shard *s, const void *block, uint64_t *size) {
  uintptr_t address = (uintptr_t)block;
  if (address == 0 || !s->entries) return 0;
  mem_entry *e = mem_slot(s, address);
  if (e->address != address) return 0;
  *size = e->size;
  return 1;
}

void mem_blocks_remove(mem_shard *s, const void *block) {
  mem_entry *hole = mem_slot(s, (uintptr_t)block);
  uint64_t i = (uint64_t)(hole - s->entries);
  hole->address = 0;
  s->used--;
  // Backward shift: an entry after the hole moves into it unless its home lies
  // (cyclically) after the hole, so every probe sequence stays unbroken.
  for (uint64_t j = (i + 1) & s->mask; s->entries[j].address != 0; j = (j + 1) & s->mask) {
    uint64_t home = mem_hash(s->entries[j].address) & s->mask;
    if (((j - home) & s->mask) >= ((j - i) & s->mask)) {
      s->entries[i] = s->entries[j];
      s->entries[j].address = 0;
      i = j;
    }
  }
}
