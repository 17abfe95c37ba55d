/* Runtime core: start-up hook, program arguments, ABI version, print functions,
 * boxes and struct copies, the per-thread block of thread-local globals, process
 * exit, and the fatal-error helpers every module uses. */
#include "core.h"
#include "../alloc/alloc.h"
#include "../gc/gc.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int32_t kvor_argc = 0;
char **kvor_argv = NULL;

int32_t kvor_tls_index = -1;
int32_t kvor_tls_bytes = 0;
static pthread_key_t core_tls_key;
static const void *core_tls_image;
static kvor_tls_start_fn core_tls_start;

void rt_fatal_line(const char *line) {
    fputs(line, stderr);
    fflush(stderr);
    exit(1);
}

void rt_oom(const char *what) {
    fprintf(stderr, "kvor: out of memory em %s\n", what);
    fflush(stderr);
    exit(1);
}

/* ---- start-up ---- */

KVOR_API void kvor_crash_handler_init(void) {
    kvor_install_crash_handler();
    /* Set to any value, also empty, the switch makes standard output unbuffered. */
    if (getenv("KVOR_UNBUFFERED") != NULL)
        setvbuf(stdout, NULL, _IONBF, 0);
}

/* The exported init speaks the flavour's convention; constructors are called
 * with the native one, so a native wrapper runs it. */
__attribute__((constructor)) static void core_startup(void) { kvor_crash_handler_init(); }

KVOR_API void kvor_init_args(int32_t argc, char **argv) {
    kvor_argc = argc;
    kvor_argv = argv;
}

#if !defined(KVOR_MSABI)
/* Programs of the native flavour keep `main` without parameters; glibc hands the
 * process arguments to constructors, so args() sees them without a call from
 * generated code. kvor_init_args, when called, still wins. */
__attribute__((constructor)) static void core_native_args(int argc, char **argv, char **envp) {
    (void)envp;
    if (kvor_argv == NULL) {
        kvor_argc = argc;
        kvor_argv = argv;
    }
}
#endif

KVOR_API int64_t kvor_runtime_abi_version(void) { return KVOR_RUNTIME_ABI_VERSION; }

/* ---- output: one formatted write, then a flush ----
 * Standard output may be a pipe whose reader lags, and a flush then waits for it to
 * drain: the write runs as a safe region, so that the waiting thread holds no
 * collection off. The text is formatted before it, on the stack. */

typedef struct core_output {
    const char *bytes;
    size_t len;
} core_output;

static long core_output_write(void *ctx) {
    const core_output *out = (const core_output *)ctx;
    if (out->len) fwrite(out->bytes, 1, out->len, stdout);
    fflush(stdout);
    return 0;
}

static void core_output_emit(const char *bytes, size_t len) {
    core_output out = {bytes, len};
    gc_blocking(core_output_write, &out);
}

KVOR_API void kvor_print_int(int64_t v) {
    char buf[24];
    int n = snprintf(buf, sizeof buf, "%lld", (long long)v);
    core_output_emit(buf, (size_t)n);
}

KVOR_API void kvor_print_uint(uint64_t v) {
    char buf[24];
    int n = snprintf(buf, sizeof buf, "%llu", (unsigned long long)v);
    core_output_emit(buf, (size_t)n);
}

KVOR_API void kvor_print_float(double v) {
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%g", v);
    core_output_emit(buf, (size_t)n);
}

KVOR_API void kvor_print_bool(int32_t v) { core_output_emit(v ? "true" : "false", v ? 4 : 5); }

KVOR_API void kvor_print_char(int32_t v) {
    char c = (char)(unsigned char)(v & 0xFF);
    core_output_emit(&c, 1);
}

KVOR_API void kvor_print_string(const char *s) {
    if (!s) s = "(null)";
    gc_pacer pace = {0, {s, NULL, NULL, NULL}};
    core_output_emit(s, gc_paced_strlen(&pace, s));
}

/* ---- boxes and struct copies ----
 * A box may hold a managed reference: it is a container block whose word the
 * collector traces, freed by its owner through gc_heap_free (the free
 * trampoline of generated x64 code) or by a collection once nothing reaches
 * it. A struct copy is a managed block. */

KVOR_API int64_t *kvor_box_i64(int64_t v) {
    int64_t *cell = (int64_t *)gc_container_alloc(sizeof(int64_t), GC_CLASS_WORDS);
    *cell = v;
    return cell;
}

KVOR_API int64_t kvor_unbox_i64(const int64_t *cell) { return *cell; }

/* A copy is a managed block like the value it copies (same class index, so the
 * collector reads it through the same descriptor): code that stores a reference into
 * it reads its header word for the write barrier. */
KVOR_API void *kvor_struct_copy(const void *src, uint64_t size) {
    /* A copy of memory outside the heap (a fixed array of a frame) may hold
     * references in any word. */
    int32_t class_index = (int32_t)GC_CLASS_WORDS;
    if (src && gc_heap_contains(src))
        class_index = (int32_t)((KVOR_BLOCK_HDR(src) & KVOR_HDR_CLASS_MASK) >> KVOR_HDR_CLASS_SHIFT);
    void *dst = kvor_shared_alloc_typed(size ? size : 8, class_index);
    if (size && src) memcpy(dst, src, (size_t)size);
    return dst;
}

/* A copy of a struct value of a known class: the value may lie outside the heap (a
 * frame of generated code holds some struct locals, header word and all). */
KVOR_API void *kvor_struct_copy_typed(const void *src, uint64_t size, int32_t class_index) {
    void *dst = kvor_shared_alloc_typed(size ? size : 8, class_index);
    if (size && src) memcpy(dst, src, (size_t)size);
    return dst;
}

/* ---- thread-local globals: slot k of the calling thread's block at 8 * k ---- */

/* Every thread's block starts as a copy of `image` (the initial values of the
 * thread-local globals, `bytes` long), or zeroed when there is none; then `start`
 * (when not null), with the block installed, makes the values that are made for
 * each thread (lists, maps, structs). */
KVOR_API void kvor_tls_setup(int32_t bytes, const void *image, kvor_tls_start_fn start) {
    if (kvor_tls_index < 0) {
        if (pthread_key_create(&core_tls_key, NULL) == 0) kvor_tls_index = 0;
    }
    kvor_tls_bytes = bytes;
    core_tls_image = image;
    core_tls_start = start;
}

KVOR_API void *kvor_tls_block(void) {
    if (kvor_tls_index < 0) return NULL;
    void *block = pthread_getspecific(core_tls_key);
    if (!block) {
        size_t n = kvor_tls_bytes > 0 ? (size_t)kvor_tls_bytes : 8;
        block = calloc(1, n);
        if (!block || pthread_setspecific(core_tls_key, block) != 0)
            rt_fatal_line("kvor: out of memory em bloco threadlocal\n");
        if (core_tls_image && kvor_tls_bytes > 0) memcpy(block, core_tls_image, (size_t)kvor_tls_bytes);
        /* Thread-local globals may hold strings, lists and objects; the block
         * lives as long as the process. */
        gc_ext_add(block, n, GC_EXT_RANGE);
        if (core_tls_start) core_tls_start();
    }
    return block;
}

/* Sets the calling thread's block aside and gives the thread `block` (null: a
 * fresh one at its next use); returns the block set aside (null when the thread
 * had none). */
void *rt_tls_swap(void *block) {
    if (kvor_tls_index < 0) return NULL;
    void *old = pthread_getspecific(core_tls_key);
    if (pthread_setspecific(core_tls_key, block) != 0) rt_fatal_line("kvor: out of memory em bloco threadlocal\n");
    return old;
}

/* ---- process exit ---- */

KVOR_API void kvor_abort(void) { _exit(3); }
