// Raw memory for programs: untyped zeroed heap blocks and loads and stores of
// 32-bit, 64-bit, float, double and pointer values at byte offsets. Every
// address must start a block that mem_alloc gave and mem_free has not taken
// back, and every access must lie inside that block; anything else (0, a freed,
// forged or interior address, an offset or count past the block) ends the
// program with a run-time error naming the operation and the line of the call.
// A count that is not positive copies, fills or zeroes nothing. Accesses need no
// alignment.

#include "mem.h"
#include "../core/core.h"

#include <stdlib.h>
#include <string.h>

static KVOR_NORETURN void mem_fail(const char *what, int64_t line) { rt_check_fail_at(KVOR_ERR_BOUNDS, what, line); }

static KVOR_NORETURN void mem_fail_address(const void *base, const char *op, int64_t line) {
  char what[128];
  snprintf(what, sizeof what, base ? "%s em endereço inválido ou liberado" : "%s em endereço nulo", op);
  mem_fail(what, line);
}

// 1 when `width` bytes at `off` lie inside a block of `size` bytes (no sum that
// could wrap is formed).
static int mem_inside(uint64_t off, uint64_t width, uint64_t size) { return off <= size && width <= size - off; }

static KVOR_NORETURN void mem_fail_range(const char *op, const char *which, uint64_t off, uint64_t width,
                                         uint64_t size, int64_t line) {
  char what[192];
  snprintf(what, sizeof what, "%s fora do bloco%s (deslocamento %lld, %llu bytes, tamanho %llu)", op, which,
           (long long)off, (unsigned long long)width, (unsigned long long)size);
  mem_fail(what, line);
}

// Locks the live block `base` and gives its size; a run-time error when `base`
// starts no live block.
static mem_shard *mem_open(const void *base, const char *op, int64_t line, uint64_t *size) {
  if (base) {
    mem_shard *s = mem_blocks_shard(base);
    mem_blocks_lock(s);
    if (mem_blocks_size(s, base, size)) return s;
    mem_blocks_unlock(s);
  }
  mem_fail_address(base, op, line);
}

// Locks the block `base` and checks that `width` bytes at `off` lie inside it.
static mem_shard *mem_open_range(const void *base, uint64_t off, uint64_t width, const char *op, int64_t line) {
  uint64_t size = 0;
  mem_shard *s = mem_open(base, op, line, &size);
  if (!mem_inside(off, width, size)) {
    mem_blocks_unlock(s);
    mem_fail_range(op, "", off, width, size, line);
  }
  return s;
}

KVOR_API void *kvor_mem_alloc(int64_t size) {
  if (size <= 0) return NULL;
  void *p = calloc(1, (size_t)size);
  if (p && !mem_blocks_add(p, (uint64_t)size)) {
    free(p);
    return NULL;
  }
  return p;
}

KVOR_API void kvor_mem_free(void *p, int64_t line) {
  uint64_t size = 0;
  mem_shard *s = mem_open(p, "mem_free", line, &size);
  mem_blocks_remove(s, p);
  mem_blocks_unlock(s);
  free(p);
}

#define MEM_AT(base, off) ((unsigned char *)(base) + (off))

/* One poke/peek pair per element type: the value is stored as `stored_t` (the
 * poke converts its argument to it) and read back widened to `ret_t`. */
#define MEM_ACCESSORS(name, stored_t, arg_t, ret_t)                                    \
  KVOR_API void kvor_mem_poke_##name(void *base, uint64_t off, arg_t v, int64_t line) { \
    stored_t s = (stored_t)v;                                                          \
    mem_shard *shard = mem_open_range(base, off, sizeof s, "mem_poke_" #name, line);   \
    memcpy(MEM_AT(base, off), &s, sizeof s);                                           \
    mem_blocks_unlock(shard);                                                          \
  }                                                                                    \
  KVOR_API ret_t kvor_mem_peek_##name(const void *base, uint64_t off, int64_t line) {   \
    stored_t s = 0;                                                                    \
    mem_shard *shard = mem_open_range(base, off, sizeof s, "mem_peek_" #name, line);   \
    memcpy(&s, MEM_AT(base, off), sizeof s);                                           \
    mem_blocks_unlock(shard);                                                          \
    return (ret_t)s;                                                                   \
  }

MEM_ACCESSORS(i32, int32_t, int32_t, int64_t)
MEM_ACCESSORS(u32, uint32_t, uint32_t, uint64_t)
MEM_ACCESSORS(i64, int64_t, int64_t, int64_t)
MEM_ACCESSORS(ptr, void *, void *, void *)
MEM_ACCESSORS(f32, float, double, double)
MEM_ACCESSORS(f64, double, double, double)

#undef MEM_ACCESSORS

// Copies n bytes from src + soff to dst + doff (the blocks may be one and the
// ranges may overlap); both ranges must lie inside their blocks. Both blocks stay
// locked during the copy, their shards taken in a fixed order.
static void mem_copy_checked(void *dst, uint64_t doff, const void *src, uint64_t soff, int64_t n, const char *op,
                             int64_t line) {
  mem_shard *ds = mem_blocks_shard(dst), *ss = mem_blocks_shard(src);
  mem_shard *first = ds < ss ? ds : ss, *second = ds < ss ? ss : ds;
  mem_blocks_lock(first);
  if (second != first) mem_blocks_lock(second);
  uint64_t dsize = 0, ssize = 0;
  int dlive = dst && mem_blocks_size(ds, dst, &dsize), slive = src && mem_blocks_size(ss, src, &ssize);
  // A count that is not positive touches nothing, wherever the offsets point.
  uint64_t width = n > 0 ? (uint64_t)n : 0;
  int din = width == 0 || mem_inside(doff, width, dsize), sin = width == 0 || mem_inside(soff, width, ssize);
  if (dlive && slive && din && sin) {
    if (width > 0) memmove(MEM_AT(dst, doff), (const unsigned char *)src + soff, (size_t)width);
    if (second != first) mem_blocks_unlock(second);
    mem_blocks_unlock(first);
    return;
  }
  if (second != first) mem_blocks_unlock(second);
  mem_blocks_unlock(first);
  if (!dlive) mem_fail_address(dst, op, line);
  if (!slive) mem_fail_address(src, op, line);
  if (!din) mem_fail_range(op, " de destino", doff, width, dsize, line);
  mem_fail_range(op, " de origem", soff, width, ssize, line);
}

KVOR_API void kvor_mem_copy(void *dst, const void *src, int64_t n, int64_t line) {
  mem_copy_checked(dst, 0, src, 0, n, "mem_copy", line);
}

KVOR_API void kvor_mem_copy_off(void *dst, int64_t doff, const void *src, int64_t soff, int64_t n, int64_t line) {
  mem_copy_checked(dst, (uint64_t)doff, src, (uint64_t)soff, n, "mem_copy_off", line);
}

// Sets n bytes of the block p to `byte`; n must not pass the block's end.
static void mem_set_checked(void *p, int byte, int64_t n, const char *op, int64_t line) {
  mem_shard *s = mem_open_range(p, 0, n > 0 ? (uint64_t)n : 0, op, line);
  if (n > 0) memset(p, byte, (size_t)n);
  mem_blocks_unlock(s);
}

KVOR_API void kvor_mem_fill(void *p, int32_t byte, int64_t n, int64_t line) {
  mem_set_checked(p, byte & 0xFF, n, "mem_fill", line);
}

KVOR_API void kvor_mem_zero(void *p, int64_t n, int64_t line) { mem_set_checked(p, 0, n, "mem_zero", line); }
