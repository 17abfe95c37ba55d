/* Byte work of long runtime calls in pieces, with a safe point between two
 * pieces (see the invariants of gc/safepoints.c): each takes at most
 * GC_PIECE_BYTES of work before the pacer is consulted, so a collection waits
 * for such a call about as long as for a piece. The blocks the bytes lie in
 * must be named by the caller's pacer. */
#include "gc.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static size_t gc_piece_left(const gc_pacer *p) { return p->done < GC_PIECE_BYTES ? GC_PIECE_BYTES - p->done : 1; }

void gc_paced_copy(gc_pacer *p, void *dst, const void *src, size_t n) {
    char *d = (char *)dst;
    const char *s = (const char *)src;
    while (n) {
        size_t step = gc_piece_left(p);
        if (step > n) step = n;
        memcpy(d, s, step);
        d += step;
        s += step;
        n -= step;
        gc_pace(p, step);
    }
}

void gc_paced_fill(gc_pacer *p, void *dst, int byte, size_t n) {
    char *d = (char *)dst;
    while (n) {
        size_t step = gc_piece_left(p);
        if (step > n) step = n;
        memset(d, byte, step);
        d += step;
        n -= step;
        gc_pace(p, step);
    }
}

void *gc_paced_calloc(gc_pacer *p, size_t n, size_t size) {
    if (size && n > SIZE_MAX / size) return NULL;
    size_t bytes = n * size;
    if (bytes < GC_PIECE_BYTES) return calloc(n, size);
    void *mem = malloc(bytes);
    if (mem) gc_paced_fill(p, mem, 0, bytes);
    return mem;
}

/* Windows of a piece each, overlapping by m - 1 bytes so that no occurrence
 * across two of them is missed. */
const char *gc_paced_find(gc_pacer *p, const char *hay, size_t n, const char *pat, size_t m) {
    if (m == 0) return hay;
    size_t at = 0;
    while (at + m <= n) {
        size_t step = gc_piece_left(p);
        size_t window = n - at < step + m - 1 ? n - at : step + m - 1;
        const char *hit = (const char *)memmem(hay + at, window, pat, m);
        if (hit) {
            gc_pace(p, (size_t)(hit - (hay + at)) + m);
            return hit;
        }
        at += window - (m - 1);
        gc_pace(p, window);
    }
    return NULL;
}

size_t gc_paced_strlen(gc_pacer *p, const char *s) {
    size_t n = 0;
    for (;;) {
        size_t step = gc_piece_left(p);
        size_t k = strnlen(s + n, step);
        n += k;
        gc_pace(p, k);
        if (k < step) return n;
    }
}
