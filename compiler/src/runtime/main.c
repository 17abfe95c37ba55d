/* The Kvor runtime library as one compilation unit: this root source includes
 * every module, so that the driver compiles the library into one object per
 * calling-convention flavour (KVOR_MSABI for the x64 back end, native otherwise). */
#define _GNU_SOURCE 1

#include "runtime.h"

/* core: start-up, output, checks, exceptions, crash report, C-library trampolines */
#include "core/core.c"
#include "core/checks.c"
#include "core/exceptions.c"
#include "core/crash.c"
#include "core/crt.c"

/* managed blocks and allocators */
#include "alloc/alloc.c"

/* collector: registry, roots and barriers; unmanaged roots; collections; safe points; heap verifier */
#include "gc/heap.c"
#include "gc/registry.c"
#include "gc/ext_roots.c"
#include "gc/collect.c"
#include "gc/safepoints.c"
#include "gc/verify.c"

/* strings, lists, maps and tuples */
#include "strings/strings.c"
#include "collections/collections.c"

/* system headers of the modules below */
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <math.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <setjmp.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

/* files, environment, clocks and dates, JSON text, random numbers, math */
#include "core/files.c"
#include "core/sys.c"
/* debugger agent: connection, metadata, pausing; commands; hooks */
#include "debug/agent.c"
#include "debug/commands.c"
#include "debug/hooks.c"
/* worker pool and tasks; synchronisation objects and handle tracking */
#include "concurrency/sync.c"
#include "concurrency/task_deque.c"
#include "concurrency/tasks.c"
/* sockets, images, raw memory */
#include "net/socket.c"
#include "img/image.c"
#include "mem/mem.c"
