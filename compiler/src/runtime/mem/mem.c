// Raw memory for programs: untyped zeroed heap blocks and loads and stores of
// 32-bit, 64-bit, float, double and pointer values at byte offsets. Nothing is
// bounds-checked; a null base makes a store do nothing and a load give 0, and
// the copy, fill and zero operations do nothing for null pointers, negative
// offsets or counts that are not positive. Accesses need no alignment.

KVOR_API void *kvor_mem_alloc(int64_t size) { return size <= 0 ? NULL : calloc(1, (size_t)size); }

KVOR_API void kvor_mem_free(void *p) { free(p); }

#define MEM_AT(base, off) ((unsigned char *)(base) + (off))

KVOR_API void kvor_mem_poke_i32(void *base, uint64_t off, int32_t v) {
  if (base) memcpy(MEM_AT(base, off), &v, 4);
}

KVOR_API int64_t kvor_mem_peek_i32(const void *base, uint64_t off) {
  int32_t v = 0;
  if (base) memcpy(&v, MEM_AT(base, off), 4);
  return v;
}

KVOR_API void kvor_mem_poke_u32(void *base, uint64_t off, uint32_t v) {
  if (base) memcpy(MEM_AT(base, off), &v, 4);
}

KVOR_API uint64_t kvor_mem_peek_u32(const void *base, uint64_t off) {
  uint32_t v = 0;
  if (base) memcpy(&v, MEM_AT(base, off), 4);
  return v;
}

KVOR_API void kvor_mem_poke_i64(void *base, uint64_t off, int64_t v) {
  if (base) memcpy(MEM_AT(base, off), &v, 8);
}

KVOR_API int64_t kvor_mem_peek_i64(const void *base, uint64_t off) {
  int64_t v = 0;
  if (base) memcpy(&v, MEM_AT(base, off), 8);
  return v;
}

KVOR_API void kvor_mem_poke_ptr(void *base, uint64_t off, void *v) {
  if (base) memcpy(MEM_AT(base, off), &v, sizeof v);
}

KVOR_API void *kvor_mem_peek_ptr(const void *base, uint64_t off) {
  void *v = NULL;
  if (base) memcpy(&v, MEM_AT(base, off), sizeof v);
  return v;
}

KVOR_API void kvor_mem_poke_f32(void *base, uint64_t off, double v) {
  float f = (float)v;
  if (base) memcpy(MEM_AT(base, off), &f, 4);
}

KVOR_API double kvor_mem_peek_f32(const void *base, uint64_t off) {
  float f = 0;
  if (base) memcpy(&f, MEM_AT(base, off), 4);
  return f;
}

KVOR_API void kvor_mem_poke_f64(void *base, uint64_t off, double v) {
  if (base) memcpy(MEM_AT(base, off), &v, 8);
}

KVOR_API double kvor_mem_peek_f64(const void *base, uint64_t off) {
  double v = 0.0;
  if (base) memcpy(&v, MEM_AT(base, off), 8);
  return v;
}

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
