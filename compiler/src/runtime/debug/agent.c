// Debugger agent: connection to the debug adapter, line input and output,
// metadata lookup, checked access to the program's memory, and pausing.
//
// Invariants:
// - At most one thread owns the command loop (kvor_dbg_loop_tid); only the owner
//   reads from and writes to the connection, except the handshake, which the
//   handshake thread sends while it holds the ownership.
// - Every stop of every thread is reported on its own. A thread that pauses while
//   another owns the loop joins the queue of waiting stops (kvor_dbg_stop_cs guards
//   the queue and every change of the owner) and sleeps; an owner that is resumed
//   hands the loop to the oldest waiter, which then reports its stop. Resuming one
//   thread never releases another: a waiter leaves the queue only as the owner.
// - kvor_dbg_thread_cs guards the thread table; the two locks are never held together.
// - Reads and writes of program memory on behalf of the adapter go through a
//   checked path, so a bad address gives a failure reply instead of a crash.

#include "debugger.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

// The adapter interrupts a running program with this signal: the handler turns it
// into a pause request, so the first thread to reach a statement pauses.
#define DBG_PAUSE_SIGNAL SIGUSR1

#define DBG_MAX_THREADS 65536

// A thread waiting for the command loop, in the queue of stops still to report.
typedef struct kvor_dbg_waiter {
  uint32_t tid;
  int32_t owns; // handed the loop by the owner before it
  int32_t cv_ready;
  pthread_cond_t cv;
  struct kvor_dbg_waiter *next;
} kvor_dbg_waiter;

// The metadata root; a program built with debug instrumentation replaces it.
__attribute__((weak)) uint64_t kvor_dbg_meta[6];

static int kvor_dbg_pipe = -1;
static int32_t kvor_dbg_active;
int32_t kvor_dbg_handshook;
uint32_t kvor_dbg_loop_tid;
int32_t kvor_dbg_pause_req;
uint32_t kvor_dbg_pause_tid;
kvor_dbg_bp kvor_dbg_bps[DBG_MAX_BPS];
int32_t kvor_dbg_bp_count;
kvor_dbg_wp kvor_dbg_wps[DBG_MAX_WPS];
kvor_dbg_wpw kvor_dbg_wpws[DBG_MAX_WPWS];
int32_t kvor_dbg_wpw_count;
pthread_rwlock_t kvor_dbg_table_lock = PTHREAD_RWLOCK_INITIALIZER;
static kvor_dbg_waiter *kvor_dbg_queue_head, *kvor_dbg_queue_tail;
kvor_dbg_thread *kvor_dbg_threads;
int32_t kvor_dbg_thread_count;
static int32_t kvor_dbg_max_threads;
static pthread_mutex_t kvor_dbg_stop_cs = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t kvor_dbg_thread_cs = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t kvor_dbg_conn_cs = PTHREAD_MUTEX_INITIALIZER;

__thread kvor_dbg_frame *kvor_dbg_stack;
__thread int32_t kvor_dbg_depth;
__thread int32_t kvor_dbg_cap;
__thread int32_t kvor_dbg_step_mode;
__thread uint64_t kvor_dbg_step_line;
__thread int32_t kvor_dbg_step_depth;
__thread int32_t kvor_dbg_step_any;
__thread int32_t kvor_dbg_step_ends_here;
__thread int32_t kvor_dbg_wp_hit_tls = -1;
__thread int32_t kvor_dbg_stop_reason;
__thread int32_t kvor_dbg_exc_cod;
__thread char kvor_dbg_exc_msg[512];
static __thread int32_t kvor_dbg_pausing; // in kvor_dbg_do_pause: a nested pause is ignored
static __thread kvor_dbg_waiter kvor_dbg_self_waiter;
static __thread uint32_t kvor_dbg_tid_cache;

uint32_t dbg_tid(void) {
  if (!kvor_dbg_tid_cache) kvor_dbg_tid_cache = (uint32_t)syscall(SYS_gettid);
  return kvor_dbg_tid_cache;
}

// Copies src into a field of `size` bytes, cut to size - 1 characters.
void dbg_copy_cut(char *dst, size_t size, const char *src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

int dbg_connected(void) { return __atomic_load_n(&kvor_dbg_active, __ATOMIC_ACQUIRE) != 0; }

// ---- connection ----

// The adapter's interrupt: a pause request for whichever thread reaches a
// statement first. Atomic stores only, so it is safe wherever it lands.
static void dbg_pause_signal(int sig) {
  (void)sig;
  __atomic_store_n(&kvor_dbg_pause_tid, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&kvor_dbg_pause_req, 1, __ATOMIC_SEQ_CST);
}

// Connects to the adapter's socket named by KVOR_DBG_PIPE (9 to 511
// characters; a name without a leading "/" lives in /tmp). The peer must run as
// the same user. 1 when connected.
int kvor_dbg_try_init(void) {
  if (dbg_connected()) return 1;
  const char *v = getenv("KVOR_DBG_PIPE");
  if (!v) return 0;
  size_t len = strlen(v);
  if (len < 9 || len > 511) return 0;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  int n = snprintf(addr.sun_path, sizeof addr.sun_path, "%s%s", v[0] == '/' ? "" : "/tmp/", v);
  if (n < 0 || (size_t)n >= sizeof addr.sun_path) return 0;
  pthread_mutex_lock(&kvor_dbg_conn_cs);
  for (int attempt = 0; attempt < 200 && !dbg_connected(); attempt++) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0) {
      struct ucred cred;
      socklen_t cl = sizeof cred;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) == 0 && cred.uid == getuid()) {
        kvor_dbg_pipe = fd;
        // Interrupted system calls restart, so the program does not see the signal.
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = dbg_pause_signal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(DBG_PAUSE_SIGNAL, &sa, NULL);
        __atomic_store_n(&kvor_dbg_active, 1, __ATOMIC_RELEASE);
        break;
      }
    }
    if (fd >= 0) close(fd);
    struct timespec ts = {0, 10 * 1000000L};
    nanosleep(&ts, NULL);
  }
  pthread_mutex_unlock(&kvor_dbg_conn_cs);
  return dbg_connected();
}

void dbg_disconnect(void) {
  pthread_mutex_lock(&kvor_dbg_conn_cs);
  __atomic_store_n(&kvor_dbg_active, 0, __ATOMIC_RELEASE);
  if (kvor_dbg_pipe >= 0) close(kvor_dbg_pipe);
  kvor_dbg_pipe = -1;
  pthread_mutex_unlock(&kvor_dbg_conn_cs);
}

static void dbg_write_all(const char *p, size_t n) {
  while (n > 0 && kvor_dbg_pipe >= 0) {
    ssize_t w = send(kvor_dbg_pipe, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return; // write errors are ignored; the next read notices a dead peer
    p += w;
    n -= (size_t)w;
  }
}

// Sends one line followed by LF, in one write when it is short.
void kvor_dbg_send(const char *line) {
  if (kvor_dbg_pipe < 0) return;
  char buf[2048];
  size_t n = strlen(line);
  if (n < sizeof buf) {
    memcpy(buf, line, n);
    buf[n] = '\n';
    dbg_write_all(buf, n + 1);
    return;
  }
  dbg_write_all(line, n);
  dbg_write_all("\n", 1);
}

// The frame lines go out in large writes, so a deep stack is reported at once.
void dbg_send_frames(const kvor_dbg_frame *frames, int32_t count) {
  char block[16384];
  size_t used = 0;
  for (int32_t i = 0; i < count; i++) {
    if (used + 80 > sizeof block) {
      dbg_write_all(block, used);
      used = 0;
    }
    used += (size_t)snprintf(block + used, sizeof block - used, "frame %llu %llu %llx\n",
                             (unsigned long long)frames[i].fn, (unsigned long long)frames[i].line,
                             (unsigned long long)frames[i].base);
  }
  dbg_write_all(block, used);
}

void dbg_sendf(const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  kvor_dbg_send(buf);
}

// Reads one command line into `out` (at most 1023 characters, CR dropped).
// The rest of a longer line is discarded, never taken as a command of its own.
// 0 when the connection failed or closed.
int dbg_read_line(char *out) {
  size_t n = 0;
  int cut = 0;
  for (;;) {
    unsigned char c;
    ssize_t r = recv(kvor_dbg_pipe, &c, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    if (c == '\n') break;
    if (c == '\r' || cut) continue;
    if (n == DBG_LINE_MAX) {
      cut = 1;
      continue;
    }
    out[n++] = (char)c;
  }
  out[n] = '\0';
  return 1;
}

// Escapes `src` into a field of `size` bytes: backslash, LF, CR and TAB always,
// a blank too when flags bit 0 is set. The first character is always converted;
// each further one only while the output plus 4 stays below the field size.
void kvor_dbg_esc(char *dst, size_t size, const char *src, int flags) {
  size_t o = 0;
  if (!src) src = "";
  for (size_t i = 0; src[i]; i++) {
    if (i > 0 && o + 4 >= size) break;
    char c = src[i];
    const char *e = NULL;
    if (c == '\\') e = "\\\\";
    else if (c == '\n') e = "\\n";
    else if (c == '\r') e = "\\r";
    else if (c == '\t') e = "\\t";
    else if (c == ' ' && (flags & 1)) e = "\\s";
    if (e) {
      dst[o++] = e[0];
      dst[o++] = e[1];
    } else {
      dst[o++] = c;
    }
  }
  dst[o] = '\0';
}

// ---- checked access to program memory ----

static int kvor_dbg_probe_pipe[2] = {-1, -1};
static pthread_mutex_t kvor_dbg_probe_cs = PTHREAD_MUTEX_INITIALIZER;

// Copies n bytes between program memory and a local buffer through the kernel,
// which reports a bad address instead of faulting. `to_program` selects writes.
static int dbg_mem_xfer(uint64_t addr, void *buf, size_t n, int to_program) {
  if (addr == 0 || n == 0 || n > 65536) return n == 0;
  struct iovec local = {buf, n};
  struct iovec remote = {(void *)(uintptr_t)addr, n};
  ssize_t r = to_program ? process_vm_writev(getpid(), &local, 1, &remote, 1, 0)
                         : process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (r == (ssize_t)n) return 1;
  if (r >= 0 || (errno != ENOSYS && errno != EPERM)) return 0;
  // Where the calls are not allowed, a pipe does the same job: the kernel
  // checks the address on write (read) and fails with EFAULT.
  int ok = 0;
  pthread_mutex_lock(&kvor_dbg_probe_cs);
  if (kvor_dbg_probe_pipe[0] >= 0 || pipe2(kvor_dbg_probe_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    const void *src = to_program ? buf : (const void *)(uintptr_t)addr;
    void *dst = to_program ? (void *)(uintptr_t)addr : buf;
    ssize_t w = write(kvor_dbg_probe_pipe[1], src, n);
    if (w > 0) {
      ssize_t rd = read(kvor_dbg_probe_pipe[0], dst, (size_t)w);
      ok = w == (ssize_t)n && rd == w;
      if (rd != w) { // drain what a failed store left behind
        char sink[4096];
        while (read(kvor_dbg_probe_pipe[0], sink, sizeof sink) > 0) {
        }
      }
    }
  }
  pthread_mutex_unlock(&kvor_dbg_probe_cs);
  return ok;
}

int dbg_peek(uint64_t addr, void *out, size_t n) { return dbg_mem_xfer(addr, out, n, 0); }
int dbg_poke(uint64_t addr, const void *in, size_t n) { return dbg_mem_xfer(addr, (void *)in, n, 1); }

int dbg_peek64(uint64_t addr, uint64_t *out) { return dbg_peek(addr, out, 8); }

// Reads a NUL-terminated text of at most max-1 bytes without crossing into
// unreadable memory; 0 when not even the first byte is readable.
int dbg_peek_str(uint64_t addr, char *out, size_t max) {
  size_t n = 0;
  const uint64_t page = 4096;
  while (n + 1 < max) {
    uint64_t a = addr + n;
    size_t chunk = (size_t)(page - (a % page));
    if (chunk > max - 1 - n) chunk = max - 1 - n;
    if (!dbg_peek(a, out + n, chunk)) break;
    void *z = memchr(out + n, 0, chunk);
    if (z) return 1;
    n += chunk;
  }
  out[n] = '\0';
  return n > 0;
}

// ---- metadata ----

// Tables may be unaligned: every word is read with memcpy.
uint64_t dbg_w(const void *p, size_t i) {
  uint64_t v;
  memcpy(&v, (const unsigned char *)p + 8 * i, 8);
  return v;
}

const char *dbg_s(uint64_t p) { return p ? (const char *)(uintptr_t)p : ""; }

static const unsigned char *dbg_meta_root(void) { return (const unsigned char *)kvor_dbg_meta; }

const unsigned char *dbg_fn(uint64_t idx) {
  const unsigned char *m = dbg_meta_root();
  uint64_t table = dbg_w(m, 1);
  if (idx >= dbg_w(m, 0) || !table) return NULL;
  return (const unsigned char *)(uintptr_t)dbg_w((const void *)(uintptr_t)table, idx);
}

// The last local of function `fn` named `name`, or null.
const unsigned char *kvor_dbg_local_meta(uint64_t fn, const char *name) {
  const unsigned char *f = dbg_fn(fn);
  if (!f) return NULL;
  uint64_t n = dbg_w(f, 3), table = dbg_w(f, 4);
  const unsigned char *found = NULL;
  for (uint64_t i = 0; table && i < n; i++) {
    const unsigned char *l = (const unsigned char *)(uintptr_t)dbg_w((const void *)(uintptr_t)table, i);
    if (l && strcmp(dbg_s(dbg_w(l, 0)), name) == 0) found = l;
  }
  return found;
}

const unsigned char *dbg_global(const char *name) {
  const unsigned char *m = dbg_meta_root();
  uint64_t n = dbg_w(m, 2), table = dbg_w(m, 3);
  for (uint64_t i = 0; table && i < n; i++) {
    const unsigned char *g = (const unsigned char *)(uintptr_t)dbg_w((const void *)(uintptr_t)table, i);
    if (g && strcmp(dbg_s(dbg_w(g, 0)), name) == 0) return g;
  }
  return NULL;
}

// The variable's address in a frame: base - offset, or the pointer stored
// there when flag bit 0 is set. 0 when that pointer cannot be read.
uint64_t dbg_local_addr(uint64_t base, const unsigned char *l) {
  uint64_t a = base - dbg_w(l, 2);
  if (dbg_w(l, 3) & 1) {
    uint64_t p;
    if (!dbg_peek64(a, &p)) return 0;
    return p;
  }
  return a;
}

uint64_t dbg_global_addr(const unsigned char *g) {
  int64_t slot = (int64_t)dbg_w(g, 2);
  if (slot >= 0) {
    unsigned char *block = (unsigned char *)kvor_tls_block();
    return block ? (uint64_t)(uintptr_t)(block + 8 * slot) : 0;
  }
  return dbg_w(g, 3);
}

// The handshake: "ready", the metadata lines and "metaend".
void kvor_dbg_send_meta(void) {
  char a[DBG_FIELD], b[DBG_FIELD], c[DBG_FIELD], d[DBG_FIELD];
  const unsigned char *m = dbg_meta_root();
  uint64_t nfn = dbg_w(m, 0), ngl = dbg_w(m, 2), ncl = dbg_w(m, 4);
  kvor_dbg_send("ready");
  dbg_sendf("meta %llu %llu %llu", (unsigned long long)nfn, (unsigned long long)ngl, (unsigned long long)ncl);
  for (uint64_t i = 0; i < nfn; i++) {
    const unsigned char *f = dbg_fn(i);
    if (!f) continue;
    uint64_t nloc = dbg_w(f, 3), locs = dbg_w(f, 4), ntrp = dbg_w(f, 5), trps = dbg_w(f, 6);
    kvor_dbg_esc(a, sizeof a, dbg_s(dbg_w(f, 0)), 1);
    kvor_dbg_esc(b, sizeof b, dbg_s(dbg_w(f, 1)), 1);
    dbg_sendf("fn %llu %s %s %llu %llu", (unsigned long long)i, a, b, (unsigned long long)nloc,
              (unsigned long long)ntrp);
    for (uint64_t j = 0; locs && j < nloc; j++) {
      const unsigned char *l = (const unsigned char *)(uintptr_t)dbg_w((const void *)(uintptr_t)locs, j);
      if (!l) continue;
      kvor_dbg_esc(a, sizeof a, dbg_s(dbg_w(l, 0)), 1);
      kvor_dbg_esc(b, sizeof b, dbg_s(dbg_w(l, 1)), 1);
      kvor_dbg_esc(d, sizeof d, dbg_s(dbg_w(l, 4)), 1);
      dbg_sendf("loc %llu %s %s %llu %llu %s", (unsigned long long)i, a, b, (unsigned long long)dbg_w(l, 2),
                (unsigned long long)dbg_w(l, 3), d);
    }
    for (uint64_t j = 0; trps && j < ntrp; j++)
      dbg_sendf("trp %llu %llu", (unsigned long long)i,
                (unsigned long long)dbg_w((const void *)(uintptr_t)trps, j));
  }
  uint64_t gt = dbg_w(m, 3);
  for (uint64_t k = 0; gt && k < ngl; k++) {
    const unsigned char *g = (const unsigned char *)(uintptr_t)dbg_w((const void *)(uintptr_t)gt, k);
    if (!g) continue;
    kvor_dbg_esc(a, sizeof a, dbg_s(dbg_w(g, 0)), 1);
    kvor_dbg_esc(b, sizeof b, dbg_s(dbg_w(g, 1)), 1);
    kvor_dbg_esc(d, sizeof d, dbg_s(dbg_w(g, 5)), 1);
    dbg_sendf("gbl %s %s %llu %s", a, b, (unsigned long long)dbg_w(g, 2), d);
  }
  uint64_t ct = dbg_w(m, 5);
  for (uint64_t ci = 0; ct && ci < ncl; ci++) {
    const unsigned char *cl = (const unsigned char *)(uintptr_t)dbg_w((const void *)(uintptr_t)ct, ci);
    if (!cl) continue;
    uint64_t nf = dbg_w(cl, 1), ft = dbg_w(cl, 2);
    kvor_dbg_esc(a, sizeof a, dbg_s(dbg_w(cl, 0)), 1);
    dbg_sendf("cls %llu %s %llu", (unsigned long long)ci, a, (unsigned long long)nf);
    for (uint64_t k = 0; ft && k < nf; k++) {
      const unsigned char *fl = (const unsigned char *)(uintptr_t)dbg_w((const void *)(uintptr_t)ft, k);
      if (!fl) continue;
      kvor_dbg_esc(b, sizeof b, dbg_s(dbg_w(fl, 0)), 1);
      kvor_dbg_esc(c, sizeof c, dbg_s(dbg_w(fl, 1)), 1);
      kvor_dbg_esc(d, sizeof d, dbg_s(dbg_w(fl, 3)), 1);
      dbg_sendf("fld %llu %s %s %llu %s", (unsigned long long)ci, b, c, (unsigned long long)dbg_w(fl, 2), d);
    }
  }
  kvor_dbg_send("metaend");
}

// ---- threads ----

void kvor_dbg_reg_thread_id(uint32_t tid, const char *name) {
  if (!dbg_connected()) return;
  pthread_mutex_lock(&kvor_dbg_thread_cs);
  int present = 0;
  for (int32_t i = 0; i < kvor_dbg_thread_count; i++)
    if (kvor_dbg_threads[i].tid == tid) present = 1;
  if (!present) {
    if (kvor_dbg_max_threads == 0) {
      const char *v = getenv("KVOR_DBG_MAX_THREADS");
      char *end = NULL;
      long n = v ? strtol(v, &end, 10) : 0;
      kvor_dbg_max_threads = (v && end != v && *end == '\0' && n >= 1 && n <= DBG_MAX_THREADS) ? (int32_t)n : 256;
    }
    if (!kvor_dbg_threads)
      kvor_dbg_threads = (kvor_dbg_thread *)calloc((size_t)kvor_dbg_max_threads, sizeof(kvor_dbg_thread));
    if (kvor_dbg_threads && kvor_dbg_thread_count < kvor_dbg_max_threads) {
      kvor_dbg_thread *t = &kvor_dbg_threads[kvor_dbg_thread_count++];
      t->tid = tid;
      dbg_copy_cut(t->name, sizeof t->name, name ? name : "");
    }
  }
  pthread_mutex_unlock(&kvor_dbg_thread_cs);
}

// ---- frame stacks of every thread ----

typedef struct kvor_dbg_stack_ref {
  uint32_t tid;
  kvor_dbg_frame **stack;
  int32_t *depth;
} kvor_dbg_stack_ref;

#define DBG_MAX_STACKS 4096

// Under kvor_dbg_thread_cs. The addresses are those of the thread's own
// thread-local words; a thread that ended leaves its entry behind, so they are
// only ever read through the checked path, and a new thread whose words lie at
// the same addresses replaces the entry.
static kvor_dbg_stack_ref kvor_dbg_stack_refs[DBG_MAX_STACKS];
static int32_t kvor_dbg_stack_ref_count;

void dbg_reg_stack(void) {
  uint32_t self = dbg_tid();
  pthread_mutex_lock(&kvor_dbg_thread_cs);
  int32_t slot = -1;
  for (int32_t i = 0; i < kvor_dbg_stack_ref_count && slot < 0; i++)
    if (kvor_dbg_stack_refs[i].tid == self || kvor_dbg_stack_refs[i].depth == &kvor_dbg_depth) slot = i;
  if (slot < 0 && kvor_dbg_stack_ref_count < DBG_MAX_STACKS) slot = kvor_dbg_stack_ref_count++;
  if (slot >= 0) {
    kvor_dbg_stack_refs[slot].tid = self;
    kvor_dbg_stack_refs[slot].stack = &kvor_dbg_stack;
    kvor_dbg_stack_refs[slot].depth = &kvor_dbg_depth;
  }
  pthread_mutex_unlock(&kvor_dbg_thread_cs);
}

int dbg_find_stack(uint32_t tid, kvor_dbg_frame ***stack, int32_t **depth) {
  int found = 0;
  pthread_mutex_lock(&kvor_dbg_thread_cs);
  for (int32_t i = 0; i < kvor_dbg_stack_ref_count && !found; i++) {
    if (kvor_dbg_stack_refs[i].tid != tid) continue;
    *stack = kvor_dbg_stack_refs[i].stack;
    *depth = kvor_dbg_stack_refs[i].depth;
    found = 1;
  }
  pthread_mutex_unlock(&kvor_dbg_thread_cs);
  return found;
}

// ---- pausing ----

// The pause report of the calling thread (the loop owner), by the reason it paused for.
void kvor_dbg_send_paused(void) {
  static const char *const tags[] = {NULL, NULL, "step", "wp", "excp", "pause", "poll"};
  const char *tag = tags[kvor_dbg_stop_reason];
  if (tag)
    dbg_sendf("paused %lu %d %s", (unsigned long)dbg_tid(), kvor_dbg_depth, tag);
  else
    dbg_sendf("paused %lu %d", (unsigned long)dbg_tid(), kvor_dbg_depth);
  dbg_send_frames(kvor_dbg_stack, kvor_dbg_depth);
  if (kvor_dbg_stop_reason == DBG_STOP_EXCEPTION) {
    // The message goes unescaped to the end of the line.
    char buf[600];
    snprintf(buf, sizeof buf, "excp %d %s", kvor_dbg_exc_cod, kvor_dbg_exc_msg);
    kvor_dbg_send(buf);
  } else if (kvor_dbg_stop_reason == DBG_STOP_WATCH) {
    dbg_sendf("wp %d", kvor_dbg_wp_hit_tls);
  }
}

// Runs the command loop as its owner: reports the pause and obeys commands until one
// resumes this thread. A breakpoint stop whose breakpoint was removed while the thread
// waited for the loop is not reported, unless a step under way ends there too: then
// it reports the step's end.
static void dbg_own_loop(void) {
  if (kvor_dbg_stop_reason == DBG_STOP_BREAKPOINT && !dbg_bp_stops_here()) {
    if (!kvor_dbg_step_ends_here) return;
    kvor_dbg_stop_reason = DBG_STOP_STEP;
    kvor_dbg_step_ends_here = 0;
  }
  // Any report answers a pause request made while the program ran.
  __atomic_exchange_n(&kvor_dbg_pause_req, 0, __ATOMIC_SEQ_CST);
  kvor_dbg_send_paused();
  kvor_dbg_cmd_loop();
}

void dbg_release_loop(void) {
  pthread_mutex_lock(&kvor_dbg_stop_cs);
  kvor_dbg_waiter *next = kvor_dbg_queue_head;
  if (next) {
    kvor_dbg_queue_head = next->next;
    if (!kvor_dbg_queue_head) kvor_dbg_queue_tail = NULL;
    next->next = NULL;
    next->owns = 1;
    __atomic_store_n(&kvor_dbg_loop_tid, next->tid, __ATOMIC_SEQ_CST);
    pthread_cond_signal(&next->cv);
  } else {
    __atomic_store_n(&kvor_dbg_loop_tid, 0, __ATOMIC_SEQ_CST);
  }
  pthread_mutex_unlock(&kvor_dbg_stop_cs);
}

int dbg_take_loop(void) {
  uint32_t expected = 0;
  pthread_mutex_lock(&kvor_dbg_stop_cs);
  int took = __atomic_compare_exchange_n(&kvor_dbg_loop_tid, &expected, dbg_tid(), 0, __ATOMIC_SEQ_CST,
                                         __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(&kvor_dbg_stop_cs);
  return took;
}

void kvor_dbg_do_pause(int32_t reason) {
  if (!dbg_connected() || kvor_dbg_pausing) return;
  kvor_dbg_pausing = 1;
  kvor_dbg_waiter *me = &kvor_dbg_self_waiter;
  uint32_t expected = 0;
  pthread_mutex_lock(&kvor_dbg_stop_cs);
  if (!__atomic_compare_exchange_n(&kvor_dbg_loop_tid, &expected, dbg_tid(), 0, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST)) {
    if (!me->cv_ready) {
      pthread_cond_init(&me->cv, NULL);
      me->cv_ready = 1;
    }
    me->tid = dbg_tid();
    me->owns = 0;
    me->next = NULL;
    if (kvor_dbg_queue_tail)
      kvor_dbg_queue_tail->next = me;
    else
      kvor_dbg_queue_head = me;
    kvor_dbg_queue_tail = me;
    while (!me->owns) pthread_cond_wait(&me->cv, &kvor_dbg_stop_cs);
  }
  pthread_mutex_unlock(&kvor_dbg_stop_cs);
  kvor_dbg_stop_reason = reason;
  dbg_own_loop();
  kvor_dbg_stop_reason = DBG_STOP_NONE;
  dbg_release_loop();
  kvor_dbg_pausing = 0;
}
