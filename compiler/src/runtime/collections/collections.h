/* Lists, maps and tuples (collections module); here what the collector calls
 * besides the exported functions. */
#ifndef KVOR_RUNTIME_COLLECTIONS_H
#define KVOR_RUNTIME_COLLECTIONS_H

#include "../gc/gc.h"

#include <stdint.h>

/* Releases what a container block owns outside the heap; called once, by
 * whoever frees the block. */
void gc_container_release(void *p, uint64_t hdr);

#endif /* KVOR_RUNTIME_COLLECTIONS_H */
