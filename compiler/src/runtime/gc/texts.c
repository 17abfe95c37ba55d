/* The length of a string without counting its bytes: a text block of the heap
 * holds its length in its header, and so does a literal of the program, laid
 * out behind a tag in a section of its own (runtime_api.h). Any other string
 * (made by C code, an address inside a text, a text holding a NUL) has no known
 * length, and its bytes are counted up to the NUL.
 *
 * Invariants:
 * - A length comes from a header only after the address is known to start a
 *   live text block (a slot of a span with GC_HDR_LIVE, an entry of the large
 *   table) or a literal (inside the literal section, with its tag).
 * - A large block is found under gc_lock; each thread remembers the lengths of
 *   the last large texts it looked up, each with the count of large blocks
 *   dropped at the lookup (gc_large_drops): while that count stands, the block
 *   is still the one looked up. */
#include "gc.h"

/* Defined by the linker when the program holds a literal; null otherwise (the
 * runtime's own tests, programs built for other targets). */
extern const char __start_kvor_strlit[] __attribute__((weak));
extern const char __stop_kvor_strlit[] __attribute__((weak));

static int gc_text_header_length(uint64_t hdr, size_t *len) {
    if ((hdr & (GC_HDR_TEXT | GC_HDR_TEXT_UNSIZED)) != GC_HDR_TEXT || (hdr & KVOR_HDR_SIZE_MASK) == 0) return 0;
    *len = (size_t)(hdr & KVOR_HDR_SIZE_MASK) - 1;
    return 1;
}

static int gc_literal_length(const char *s, size_t *len) {
    uintptr_t a = (uintptr_t)s, lo = (uintptr_t)__start_kvor_strlit, hi = (uintptr_t)__stop_kvor_strlit;
    if (a < lo + 16 || a >= hi || (a & 7)) return 0;
    const uint64_t *tag = (const uint64_t *)(a - 16);
    if ((uintptr_t)tag + tag[0] != lo) return 0;
    return gc_text_header_length(tag[1], len);
}

#define GC_TEXT_MEMOS 8
typedef struct gc_text_memo {
    const char *s;
    size_t len;
    uint64_t drops;
} gc_text_memo;
static __thread gc_text_memo gc_text_memos[GC_TEXT_MEMOS];

static int gc_large_text_length(const char *s, size_t *len) {
    gc_text_memo *m = &gc_text_memos[((uintptr_t)s >> 4) & (GC_TEXT_MEMOS - 1)];
    if (m->s == s && m->drops == __atomic_load_n(&gc_large_drops, __ATOMIC_ACQUIRE)) {
        *len = m->len;
        return 1;
    }
    uint64_t drops = 0;
    if (!gc_text_header_length(gc_large_header(s, &drops), len)) return 0;
    m->s = s;
    m->len = *len;
    m->drops = drops;
    return 1;
}

int gc_text_length(const char *s, size_t *len) {
    gc_span *span = gc_span_of(s);
    if (span) {
        if (!gc_is_slot_start(span, s)) return 0;
        uint64_t hdr = __atomic_load_n(&KVOR_BLOCK_HDR(s), __ATOMIC_RELAXED);
        return (hdr & GC_HDR_LIVE) && gc_text_header_length(hdr, len);
    }
    return gc_literal_length(s, len) || gc_large_text_length(s, len);
}
