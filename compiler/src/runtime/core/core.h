/* The core's interface (core module): start-up and exit, output, run-time checks,
 * exceptions, the crash report, the C-library trampolines, files and the system
 * functions of the standard library; here what other modules and the core's own
 * files share: fatal errors, error codes and process-wide state. */
#ifndef KVOR_RUNTIME_CORE_H
#define KVOR_RUNTIME_CORE_H

#include "../runtime_api.h"

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* ---- fatal errors ---- */

/* Writes `line` (already ending in "\n") to standard error and exits with 1. */
KVOR_NORETURN void rt_fatal_line(const char *line);
/* "kvor: out of memory em <what>\n", exit 1. */
KVOR_NORETURN void rt_oom(const char *what);

/* Run-time error codes reported to an attached debugger. */
enum {
    KVOR_ERR_BOUNDS = 1,
    KVOR_ERR_LIST_BOUNDS = 2,
    KVOR_ERR_INT_OVERFLOW = 3,
    KVOR_ERR_FLOAT_OVERFLOW = 4,
    KVOR_ERR_DIV_ZERO = 5,
    KVOR_ERR_MATCH = 6,
    KVOR_ERR_PANIC = 7,
    KVOR_ERR_ASSERT = 8,
    KVOR_ERR_EXIT_STATUS = 9,
    KVOR_ERR_SYNC = 10,
    KVOR_ERR_CLASS_CAST = 11,
    KVOR_ERR_NULL = 12,
    KVOR_ERR_STACK_OVERFLOW = 13,
};

/* A failed run-time check (checks.c): writes "kvor: <text>" on standard error,
 * reports `code` to an attached debugger and exits with 1. */
KVOR_NORETURN void rt_check_fail(int32_t code, const char *text);
/* The same for `what` at source line `line` ("<what> (linha N)"; no line when 0). */
KVOR_NORETURN void rt_check_fail_at(int32_t code, const char *what, int64_t line);

/* Implemented by the debugger agent (debug module): reports a run-time error
 * to an attached debugger and pauses the thread until it resumes; without a
 * debugger it does nothing. Declared weak so that the core links without it. */
void kvor_dbg_exc_report(int32_t code, const char *msg) __attribute__((weak));
/* The debug metadata's name of the calling thread's innermost function, as the
 * debugger agent follows it (only while an adapter is connected); null otherwise. */
const char *kvor_dbg_innermost_function(void) __attribute__((weak));

/* 1 while the calling thread runs a task (concurrency module). */
int32_t kvor_task_running(void);

/* The crash filter: a SIGSEGV/SIGBUS/SIGFPE/SIGILL handler on an alternate stack. */
void kvor_crash_handler(int sig, siginfo_t *info, void *uctx);
/* The name of the program function a faulting thread stood in (crash_symbols.c),
 * from its registers at the fault; 0 when none can be named. Async-signal-safe. */
int kvor_crash_function_name(uintptr_t rip, uintptr_t rsp, char *out, size_t size);
/* Turns a back end's symbol of a program function into the program's name of it,
 * in place ("_kvor_down_1", "down.1" -> "down"); 0 for any other symbol. */
int kvor_crash_program_name(char *symbol);

/* Program arguments stored by kvor_init_args. */
extern int32_t kvor_argc;
extern char **kvor_argv;

/* Thread-local globals. */
extern int32_t kvor_tls_index;
extern int32_t kvor_tls_bytes;
/* A task that a thread runs while it waits gets a block of its own: the waiter's
 * block is set aside (rt_tls_swap(NULL)) and put back after the task, and the
 * task's block, if it made one, goes through gc_heap_free. */
void *rt_tls_swap(void *block);

/* ---- exception state (exceptions.c), also saved by the task runtime ---- */

/* The calling thread's innermost handler record kept in the runtime, and the head
 * word of its handler records kept in generated frames (the x64 back end's chain,
 * see kvor_exc_hdl_addr); a task starts with both cleared. */
extern __thread kvor_exc_frame *kvor_exc_current;
extern __thread void *exc_hdl_head;

/* ---- strings of the system functions (files.c, sys.c) ---- */

/* A new managed string holding `n` bytes of `p` and a NUL. */
char *sys_str_n(const char *p, size_t n);
/* A new managed copy of p; null reads as "". */
char *sys_str(const char *p);

/* ---- whole files (files.c) ---- */

/* The whole regular file at `path` into a new malloc'd buffer (*buf, *len), read as a
 * safe region so that a collection runs beside a slow read: 1 when read, 0 when `path`
 * names no regular file (a directory, a device or a pipe reads as a missing file does,
 * without waiting for a pipe's writer) or one of more than `max` bytes, -1 when memory
 * ran out. */
int sys_read_regular(const char *path, size_t max, char **buf, size_t *len);

/* Writes `len` bytes to the file at `path` opened with `mode` ("wb", "ab"), as a safe
 * region: opening a named pipe waits for its reader, and a write may wait for room.
 * `bytes` is malloc'd, on the stack or a managed block that the caller keeps. 1 when
 * every byte was written and the file closed cleanly. */
int sys_write_bytes(const char *path, const char *mode, const void *bytes, size_t len);

#endif /* KVOR_RUNTIME_CORE_H */
