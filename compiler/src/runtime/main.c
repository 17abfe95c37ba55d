/* The Kvor runtime library as one compilation unit: this root source includes
 * every module, so that the driver compiles the library into one object per
 * calling-convention flavour (KVOR_MSABI for the x64 back end, native otherwise).
 * Each module includes the headers it uses (its group's internal header, those
 * of the groups it calls, and system headers); the order below does not matter
 * for declarations. */
#define _GNU_SOURCE 1

/* core: start-up, output, checks, exceptions, crash report and the function it names, C-library trampolines */
#include "core/core.c"
#include "core/checks.c"
#include "core/exceptions.c"
#include "core/crash.c"
#include "core/crash_symbols.c"
#include "core/crt.c"

/* managed blocks and allocators */
#include "alloc/alloc.c"

/* collector: registry, roots and barriers; unmanaged roots; collections and their sweep helpers; safe points; stacks read with the parked threads; long work in pieces; lengths of strings; cards of list items; heap verifier */
#include "gc/heap.c"
#include "gc/registry.c"
#include "gc/ext_roots.c"
#include "gc/collect.c"
#include "gc/sweepers.c"
#include "gc/safepoints.c"
#include "gc/stack_scan.c"
#include "gc/pieces.c"
#include "gc/texts.c"
#include "gc/list_cards.c"
#include "gc/verify.c"

/* strings, lists, maps and tuples */
#include "strings/strings.c"
#include "collections/collections.c"

/* files, environment, clocks and dates, JSON text, random numbers, math */
#include "core/files.c"
#include "core/sys.c"
#include "core/json.c"
/* debugger agent: connection, metadata, pausing; commands; hooks */
#include "debug/agent.c"
#include "debug/commands.c"
#include "debug/hooks.c"
/* worker pool and tasks; synchronisation objects and handle tracking; mutexes and condition variables; lock blocks */
#include "concurrency/sync.c"
#include "concurrency/mutexes.c"
#include "concurrency/locks.c"
#include "concurrency/task_deque.c"
#include "concurrency/tasks.c"
/* sockets, images, raw memory */
#include "net/socket.c"
#include "img/image.c"
#include "mem/blocks.c"
#include "mem/mem.c"
