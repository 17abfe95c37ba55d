// Raw memory for programs: untyped zeroed heap blocks and loads and stores of
// 32-bit, 64-bit, float, double and pointer values at byte offsets. Nothing is
// bounds-checked; a null base makes a store do nothing and a load give 0, and
// the copy, fill and zero operations do nothing for null pointers, negative
// offsets or counts that are not positive. Accesses need no alignment.

#include "mem.h"

#include <stdlib.h>
#include <string.h>

KVOR_API void *kvor_mem_alloc(int64_t size) { return size <= 0 ? NULL : calloc(1, (size_t)size); }

KVOR_API void kvor_mem_free(void *p) { free(p); }

#define MEM_AT(base, off) ((unsigned char *)(base) + (off))

/* One poke/peek pair per element type: the value is stored as `stored_t` (the
 * poke converts its argument to it) and read back widened to `ret_t`. */
#define MEM_ACCESSORS(name, stored_t, arg_t, ret_t)                   \
  KVOR_API void kvor_mem_poke_##name(void *base, uint64_t off, arg_t v) { \
    stored_t s = (stored_t)v;                                         \
    if (base) memcpy(MEM_AT(base, off), &s, sizeof s);                \
  }                                                                   \
  KVOR_API ret_t kvor_mem_peek_##name(const void *base, uint64_t off) {  \
    stored_t s = 0;                                                   \
    if (base) memcpy(&s, MEM_AT(base, off), sizeof s);                \
    return (ret_t)s;                                                  \
  }

MEM_ACCESSORS(i32, int32_t, int32_t, int64_t)
MEM_ACCESSORS(u32, uint32_t, uint32_t, uint64_t)
MEM_ACCESSORS(i64, int64_t, int64_t, int64_t)
MEM_ACCESSORS(ptr, void *, void *, void *)
MEM_ACCESSORS(f32, float, double, double)
MEM_ACCESSORS(f64, double, double, double)

#undef MEM_ACCESSORS

KVOR_API void kvor_mem_copy(void *dst, const void *src, int64_t n) {
  if (dst && src && n > 0) memmove(dst, src, (size_t)n);
}

KVOR_API void kvor_mem_copy_off(void *dst, int64_t doff, const void *src, int64_t soff, int64_t n) {
  if (dst && src && doff >= 0 && soff >= 0 && n > 0) memmove(MEM_AT(dst, doff), (const unsigned char *)src + soff, (size_t)n);
}

KVOR_API void kvor_mem_fill(void *p, int32_t byte, int64_t n) {
  if (p && n > 0) memset(p, byte & 0xFF, (size_t)n);
}

KVOR_API void kvor_mem_zero(void *p, int64_t n) {
  if (p && n > 0) memset(p, 0, (size_t)n);
}
