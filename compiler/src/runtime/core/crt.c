/* Microsoft-convention trampolines for the C-library functions that generated
 * x64 code calls by name (only in the KVOR_MSABI flavour). Blocks handed out by
 * the allocation trampolines may hold managed references (closures, task
 * environments, enum cells, arrays), so they are managed container blocks whose
 * every word the collector traces: freed by kvor_crt_free, or by a collection
 * once nothing reaches them. */
#include "core.h"
#include "../alloc/alloc.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#if defined(KVOR_MSABI)
#define KVOR_CRT_TRAMPOLINE(ret, name, params, args) \
    KVOR_API ret kvor_crt_##name params { return (ret)name args; }
#include "crt_trampolines.def"
#undef KVOR_CRT_TRAMPOLINE

KVOR_API void *kvor_crt_malloc(uint64_t n) { return kvor_words_alloc(n); }

KVOR_API void *kvor_crt_calloc(uint64_t count, uint64_t size) {
    if (size && count > UINT64_MAX / size) return NULL;
    return kvor_words_alloc(count * size);
}

KVOR_API void *kvor_crt_realloc(void *p, uint64_t n) {
    if (!p) return kvor_crt_malloc(n);
    return gc_ext_realloc(p, n);
}

KVOR_API void kvor_crt_free(void *p) { gc_heap_free(p); }
#endif
