/* The allocators' interface (alloc module): managed blocks of every size (slots
 * of the managed heap or system blocks above the largest size class), the pool
 * of headerless blocks and arenas; here what other modules call besides the
 * exported functions. */
#ifndef KVOR_RUNTIME_ALLOC_H
#define KVOR_RUNTIME_ALLOC_H

#include "../gc/gc.h"

#include <stdint.h>

/* Free lists of the pool: blocks of 8 << i bytes. */
#define KVOR_POOL_CLASSES 13

/* A new text block for a string of `length` bytes; its payload is not cleared:
 * the caller writes every byte and the NUL. */
void *gc_text_alloc(uint64_t length);
/* The same for `length` bytes that hold a NUL: string functions read the text
 * before it, so the header does not give its length (GC_HDR_TEXT_UNSIZED). */
void *gc_text_alloc_unsized(uint64_t length);
/* The same, allocated old (see gc_alloc_tenured). */
void *gc_text_alloc_tenured(uint64_t length);
/* A new zeroed container block of class c (one of the GC_CLASS_ values). */
void *gc_container_alloc(uint64_t bytes, uint32_t c);

#endif /* KVOR_RUNTIME_ALLOC_H */
