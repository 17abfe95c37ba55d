/* Microsoft-convention trampolines for the C-library functions that generated
 * x64 code calls by name (only in the KVOR_MSABI flavour). Blocks handed out by
 * the allocation trampolines may hold managed references (closures, task
 * environments, enum cells), so the collector scans them while they are live;
 * kvor_crt_free and gc_heap_free forget them again. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#if defined(KVOR_MSABI)
#define KVOR_CRT_TRAMPOLINE(ret, name, params, args) \
    KVOR_API ret kvor_crt_##name params { return (ret)name args; }
#include "crt_trampolines.def"
#undef KVOR_CRT_TRAMPOLINE

KVOR_API void *kvor_crt_malloc(uint64_t n) {
    void *p = malloc((size_t)n);
    if (p) gc_ext_add(p, n, GC_EXT_RANGE);
    return p;
}

KVOR_API void *kvor_crt_calloc(uint64_t count, uint64_t size) {
    void *p = calloc((size_t)count, (size_t)size);
    if (p) gc_ext_add(p, count * size, GC_EXT_RANGE);
    return p;
}

KVOR_API void *kvor_crt_realloc(void *p, uint64_t n) {
    if (!p) return kvor_crt_malloc(n);
    return gc_ext_realloc(p, n);
}

KVOR_API void kvor_crt_free(void *p) { gc_heap_free(p); }
#endif
