// The debug hooks that instrumented code calls: function entry, every
// statement, function exit, and the run-time error report; and the assembly
// entries that give kvor_dbg_enter, kvor_dbg_trap and kvor_dbg_leave their
// register contracts. Without a connected adapter every hook returns at once.
//
// Each thread keeps its own shadow stack of frames {function index, frame base,
// current line}, outermost first.

#include "debugger.h"

#include <stdlib.h>
#include <string.h>

// ---- writes of watched globals, told by the statements that make them ----
// Several threads may write one global between two statements of any of them, so a
// change seen by "the next statement of any thread" loses writes. A watch whose
// writer statements are named instead compares per thread: a writer statement notes
// the value, and the same thread's next statement in that frame (or an outer one, or
// the return from its outermost frame) compares, so each write is reported by the
// thread that made it.

typedef struct dbg_pending_write {
  int32_t slot;
  uint32_t gen;
  int32_t depth;
  uint64_t value;
} dbg_pending_write;

#define DBG_MAX_PENDING 8
static __thread dbg_pending_write kvor_dbg_pending[DBG_MAX_PENDING];
static __thread int32_t kvor_dbg_pending_count;

void dbg_note_writes(uint64_t fn, uint64_t line, uint64_t base) {
  for (int32_t i = 0; i < kvor_dbg_wpw_count; i++) {
    const kvor_dbg_wpw *e = &kvor_dbg_wpws[i];
    const kvor_dbg_wp *w = &kvor_dbg_wps[e->slot];
    uint64_t v;
    if (e->fn != fn || e->line != line || !w->used || !dbg_wp_value(w, fn, base, &v)) continue;
    int32_t at = -1;
    for (int32_t k = 0; k < kvor_dbg_pending_count && at < 0; k++)
      if (kvor_dbg_pending[k].slot == e->slot && kvor_dbg_pending[k].depth == kvor_dbg_depth) at = k;
    if (at < 0 && kvor_dbg_pending_count < DBG_MAX_PENDING) at = kvor_dbg_pending_count++;
    if (at < 0) continue;
    kvor_dbg_pending[at].slot = e->slot;
    kvor_dbg_pending[at].gen = w->gen;
    kvor_dbg_pending[at].depth = kvor_dbg_depth;
    kvor_dbg_pending[at].value = v;
  }
}

void dbg_forget_writers(int32_t slot) {
  int32_t kept = 0;
  for (int32_t i = 0; i < kvor_dbg_wpw_count; i++)
    if (kvor_dbg_wpws[i].slot != slot) kvor_dbg_wpws[kept++] = kvor_dbg_wpws[i];
  kvor_dbg_wpw_count = kept;
}

// The first watch whose value changed since a statement of this thread at `depth` or
// deeper noted it, or -1; those notes are used up.
static int32_t dbg_check_writes(int32_t depth) {
  int32_t hit = -1, kept = 0;
  for (int32_t i = 0; i < kvor_dbg_pending_count; i++) {
    dbg_pending_write p = kvor_dbg_pending[i];
    if (p.depth < depth) {
      kvor_dbg_pending[kept++] = p;
      continue;
    }
    const kvor_dbg_wp *w = &kvor_dbg_wps[p.slot];
    uint64_t v;
    if (hit < 0 && w->used && w->gen == p.gen && dbg_wp_value(w, 0, 0, &v) && v != p.value) hit = p.slot;
  }
  kvor_dbg_pending_count = kept;
  return hit;
}

static void dbg_pause_for_watch(int32_t slot) {
  kvor_dbg_wp_hit_tls = slot;
  kvor_dbg_do_pause(DBG_STOP_WATCH);
  kvor_dbg_wp_hit_tls = -1;
}

// Pushes a shadow frame; a frame that cannot be stored is dropped.
static void dbg_push_frame(uint64_t fn, uint64_t base) {
  if (kvor_dbg_cap == 0) dbg_reg_stack();
  if (kvor_dbg_depth == kvor_dbg_cap) {
    int32_t ncap = kvor_dbg_cap ? kvor_dbg_cap * 2 : 64;
    kvor_dbg_frame *s = (kvor_dbg_frame *)realloc(kvor_dbg_stack, (size_t)ncap * sizeof(kvor_dbg_frame));
    if (!s) return;
    kvor_dbg_stack = s;
    kvor_dbg_cap = ncap;
  }
  kvor_dbg_frame *f = &kvor_dbg_stack[kvor_dbg_depth++];
  f->fn = fn;
  f->base = base;
  f->line = 0;
  f->fresh = 0;
}

// A next or step out whose frame is gone (returned, or left by a throw) ends at the
// next statement of the frame the thread is back in, whatever its line.
static void dbg_step_left_frame(void) {
  if ((kvor_dbg_step_mode == 1 || kvor_dbg_step_mode == 3) && kvor_dbg_depth < kvor_dbg_step_depth) {
    kvor_dbg_step_mode = 1;
    kvor_dbg_step_depth = kvor_dbg_depth;
    kvor_dbg_step_line = 0;
    kvor_dbg_step_any = 1;
  }
}

KVOR_API void kvor_dbg_enter_frame(uint64_t fn, void *base) {
  if (!kvor_dbg_try_init()) return;
  dbg_push_frame(fn, (uint64_t)(uintptr_t)base);
}

__attribute__((used, visibility("hidden"))) KVOR_API void kvor_dbg_enter_impl(uint64_t fn, void *base) {
  kvor_dbg_enter_frame(fn, base);
}

__attribute__((used, visibility("hidden"))) KVOR_API void kvor_dbg_leave_impl(void) {
  if (!dbg_connected() || kvor_dbg_depth <= 0) return;
  // No statement of this thread may follow its outermost frame: a write noted there is
  // compared now.
  if (kvor_dbg_depth == 1 && kvor_dbg_pending_count > 0) {
    pthread_rwlock_rdlock(&kvor_dbg_table_lock);
    int32_t written = dbg_check_writes(1);
    pthread_rwlock_unlock(&kvor_dbg_table_lock);
    if (written >= 0) dbg_pause_for_watch(written);
  }
  kvor_dbg_depth--;
  dbg_step_left_frame();
}

// A throw leaves the functions between it and its handler without their leave
// hooks: the handler drops their shadow frames, down to the frame of its own
// function, so stops, steps and stack reports follow the unwinding. A base that
// no frame of this thread has changes nothing.
KVOR_API void kvor_dbg_catch_frame(void *base) {
  if (!dbg_connected()) return;
  for (int32_t i = kvor_dbg_depth; i > 0; i--) {
    if (kvor_dbg_stack[i - 1].base == (uint64_t)(uintptr_t)base) {
      kvor_dbg_depth = i;
      dbg_step_left_frame();
      return;
    }
  }
}

// The value text of a log-point local (at most 191 characters).
static void dbg_log_value(char *out, size_t size, const unsigned char *l, uint64_t base) {
  const char *type = dbg_s(dbg_w(l, 1));
  uint64_t a = dbg_local_addr(base, l), w = 0;
  if (!a || !dbg_peek64(a, &w)) {
    snprintf(out, size, "?");
    return;
  }
  // The machine form names the type exactly; a list, option or map of strings is not one.
  if (strcmp(type, "string") == 0) {
    if (!w || !dbg_peek_str(w, out, size)) snprintf(out, size, "%s", w ? "?" : "null");
  } else if (strcmp(type, "float") == 0) {
    double d;
    memcpy(&d, &w, 8);
    snprintf(out, size, "%g", d);
  } else if (strcmp(type, "bool") == 0) {
    snprintf(out, size, "%s", w ? "true" : "false");
  } else if (strcmp(type, "char") == 0) {
    snprintf(out, size, "%c", (char)(w & 0xFF));
  } else {
    snprintf(out, size, "%lld", (long long)w);
  }
}

// Prints a log point's text with each {name} of a local replaced by its value.
static void kvor_dbg_log_bp(const kvor_dbg_bp *b) {
  uint64_t fn = 0, base = 0;
  if (kvor_dbg_depth > 0) {
    fn = kvor_dbg_stack[kvor_dbg_depth - 1].fn;
    base = kvor_dbg_stack[kvor_dbg_depth - 1].base;
  }
  char out[512];
  size_t o = 0;
  const char *t = b->text;
  while (*t && o < 511) {
    if (*t == '{') {
      const char *close = strchr(t + 1, '}');
      size_t len = close ? (size_t)(close - t - 1) : 0;
      if (close && len >= 1 && len <= 127) {
        char name[128];
        memcpy(name, t + 1, len);
        name[len] = '\0';
        const unsigned char *l = kvor_dbg_local_meta(fn, name);
        if (l) {
          char val[192];
          dbg_log_value(val, sizeof val, l, base);
          size_t vl = strlen(val);
          if (vl > 511 - o) vl = 511 - o;
          memcpy(out + o, val, vl);
          o += vl;
          t = close + 1;
          continue;
        }
      }
    }
    out[o++] = *t++;
  }
  out[o] = '\0';
  puts(out);
  fflush(stdout);
}

// The first breakpoint entry of a statement, or null.
static const kvor_dbg_bp *dbg_bp_at(uint64_t fn, uint64_t line) {
  for (int32_t i = 0; i < kvor_dbg_bp_count; i++)
    if (kvor_dbg_bps[i].fn == fn && kvor_dbg_bps[i].line == line) return &kvor_dbg_bps[i];
  return NULL;
}

int dbg_bp_stops_here(void) {
  if (kvor_dbg_depth <= 0) return 0;
  const kvor_dbg_frame *top = &kvor_dbg_stack[kvor_dbg_depth - 1];
  const kvor_dbg_bp *b = dbg_bp_at(top->fn, top->line);
  return b && !b->log;
}

// The watch slot's current value; 0 when it cannot be read at this statement.
int dbg_wp_value(const kvor_dbg_wp *w, uint64_t fn, uint64_t base, uint64_t *v) {
  uint64_t a;
  if (w->kind == 0) {
    if (w->fn != fn) return 0;
    a = dbg_local_addr(base, w->local);
  } else {
    const unsigned char *g = dbg_global(w->gname);
    if (!g) return 0;
    a = dbg_global_addr(g);
  }
  return a && dbg_peek64(a, v);
}

// Sends the handshake once: the first thread to get here owns the command loop
// until the adapter resumes it; the others wait for it. 0 when the connection
// is gone afterwards.
static int dbg_handshake(void) {
  uint32_t self = dbg_tid();
  while (!__atomic_load_n(&kvor_dbg_handshook, __ATOMIC_ACQUIRE)) {
    if (dbg_take_loop()) {
      kvor_dbg_send_meta();
      kvor_dbg_reg_thread_id(self, "main");
      __atomic_exchange_n(&kvor_dbg_handshook, 1, __ATOMIC_SEQ_CST);
      kvor_dbg_cmd_loop();
      dbg_release_loop();
    } else {
      struct timespec ts = {0, 1000000L};
      nanosleep(&ts, NULL);
    }
    if (!dbg_connected()) return 0;
  }
  return dbg_connected();
}

// Claims a pending pause request for the calling thread; one thread claims each
// request, the others go on.
static int dbg_claim_pause(uint32_t self) {
  if (!__atomic_load_n(&kvor_dbg_pause_req, __ATOMIC_ACQUIRE)) return 0;
  uint32_t want = __atomic_load_n(&kvor_dbg_pause_tid, __ATOMIC_ACQUIRE);
  int32_t one = 1;
  return (want == 0 || want == self) &&
         __atomic_compare_exchange_n(&kvor_dbg_pause_req, &one, 0, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Whether the step under way ends at a statement on line `cur` of the top frame;
// `begun` says whether that statement begins its line.
static int dbg_step_ends(uint64_t cur, int begun) {
  switch (kvor_dbg_step_mode) {
    case 1:
      return kvor_dbg_depth <= kvor_dbg_step_depth && (kvor_dbg_step_any || (begun && cur != kvor_dbg_step_line));
    case 2:
      return begun;
    case 3:
      return begun && kvor_dbg_depth < kvor_dbg_step_depth;
    default:
      return 0;
  }
}

// Why the calling thread stops at statement (fn, line), or DBG_STOP_NONE; a watch's
// slot goes to *slot. `begun` says whether the statement begins its line in this
// frame (the frame stood on another line, or went round a loop): breakpoints, log
// points and the ends of steps count only such statements, a pause request every
// one. Runs under the table lock's read side (log points print here), so the pause
// itself comes after.
static int32_t dbg_trap_reason(uint32_t self, uint64_t fn, uint64_t cur, uint64_t base, int begun, int32_t *slot) {
  if (kvor_dbg_depth > 0) {
    int32_t written = kvor_dbg_pending_count > 0 ? dbg_check_writes(kvor_dbg_depth) : -1;
    dbg_note_writes(fn, cur, base);
    if (written >= 0) {
      *slot = written;
      return DBG_STOP_WATCH;
    }
  }

  kvor_dbg_step_ends_here = dbg_step_ends(cur, begun);
  // The statement is not checked again after a stop: its log point prints now, so
  // every pass prints once.
  const kvor_dbg_bp *b = begun ? dbg_bp_at(fn, cur) : NULL;
  if (b && b->log) {
    kvor_dbg_log_bp(b);
    b = NULL;
  }
  if (dbg_claim_pause(self)) return begun ? DBG_STOP_PAUSE : DBG_STOP_POLL;

  // Watches without named writers are checked at every statement of every thread,
  // steps included: each compares the value the previous statement left with the one
  // it had before, so a write is seen once, however the program got past it. Threads
  // check side by side, so the last value seen changes atomically.
  if (kvor_dbg_depth > 0) {
    for (int i = 0; i < DBG_MAX_WPS; i++) {
      kvor_dbg_wp *w = &kvor_dbg_wps[i];
      uint64_t v;
      if (!w->used || w->writers > 0 || !dbg_wp_value(w, fn, base, &v)) continue;
      uint64_t last = __atomic_load_n(&w->last, __ATOMIC_SEQ_CST);
      if (!__atomic_load_n(&w->seen, __ATOMIC_SEQ_CST)) {
        __atomic_store_n(&w->last, v, __ATOMIC_SEQ_CST);
        __atomic_store_n(&w->seen, 1, __ATOMIC_SEQ_CST);
      } else if (v != last &&
                 __atomic_compare_exchange_n(&w->last, &last, v, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        *slot = i;
        return DBG_STOP_WATCH;
      }
    }
  }

  // A breakpoint that a step runs into stops as a breakpoint, at any depth.
  if (b) return DBG_STOP_BREAKPOINT;
  return kvor_dbg_step_ends_here ? DBG_STOP_STEP : DBG_STOP_NONE;
}

// Pauses the calling thread for `reason` (a DBG_STOP_ value), a watch's with its slot.
static void dbg_stop_for(int32_t reason, int32_t slot) {
  if (reason == DBG_STOP_WATCH)
    dbg_pause_for_watch(slot);
  else if (reason != DBG_STOP_NONE)
    kvor_dbg_do_pause(reason);
  kvor_dbg_step_ends_here = 0;
}

__attribute__((used, visibility("hidden"))) KVOR_API void kvor_dbg_trap_impl(uint64_t line, void *fp) {
  (void)fp;
  if (!kvor_dbg_try_init()) return;
  uint32_t self = dbg_tid();
  int begun = 1;
  if (kvor_dbg_depth > 0) {
    kvor_dbg_frame *top = &kvor_dbg_stack[kvor_dbg_depth - 1];
    begun = top->line != line || top->fresh;
    top->line = line;
    top->fresh = 0;
  }

  if (!dbg_handshake()) return;

  uint64_t cur = kvor_dbg_depth > 0 ? kvor_dbg_stack[kvor_dbg_depth - 1].line : 0;
  uint64_t fn = 0, base = 0;
  if (kvor_dbg_depth > 0) {
    fn = kvor_dbg_stack[kvor_dbg_depth - 1].fn;
    base = kvor_dbg_stack[kvor_dbg_depth - 1].base;
  }

  int32_t slot = -1;
  pthread_rwlock_rdlock(&kvor_dbg_table_lock);
  int32_t reason = dbg_trap_reason(self, fn, cur, base, begun, &slot);
  pthread_rwlock_unlock(&kvor_dbg_table_lock);
  dbg_stop_for(reason, slot);
}

// A loop's back edge: the frame's next statement begins its line anew (a next that
// started in this frame then ends there, on any line), and a pause request is taken
// here, so that a loop without statements, or one whose statements share a line,
// still pauses.
__attribute__((used, visibility("hidden"))) KVOR_API void kvor_dbg_back_edge_impl(void) {
  if (!dbg_connected() || kvor_dbg_depth <= 0 || !__atomic_load_n(&kvor_dbg_handshook, __ATOMIC_ACQUIRE)) return;
  kvor_dbg_stack[kvor_dbg_depth - 1].fresh = 1;
  if (kvor_dbg_step_mode == 1 && kvor_dbg_depth == kvor_dbg_step_depth) kvor_dbg_step_line = 0;
  if (dbg_claim_pause(dbg_tid())) dbg_stop_for(DBG_STOP_POLL, -1);
}

void kvor_dbg_exc_report(int32_t code, const char *msg) {
  if (!kvor_dbg_try_init()) return;
  // An error before the first statement still reaches the adapter after the
  // handshake, never before it.
  if (!dbg_handshake()) return;
  kvor_dbg_exc_cod = code;
  dbg_copy_cut(kvor_dbg_exc_msg, sizeof kvor_dbg_exc_msg, msg ? msg : "(sem mensagem)");
  kvor_dbg_do_pause(DBG_STOP_EXCEPTION);
}

const char *kvor_dbg_innermost_function(void) {
  if (kvor_dbg_depth <= 0 || !kvor_dbg_stack) return NULL;
  const unsigned char *f = dbg_fn(kvor_dbg_stack[kvor_dbg_depth - 1].fn);
  return f ? dbg_s(dbg_w(f, 0)) : NULL;
}

// ---- register-contract entries ----
// kvor_dbg_enter: function index in %r10, frame base = the caller's %rbp; keeps
// the argument registers of both conventions and %xmm0-%xmm5.
// kvor_dbg_trap: line in the first argument register; the caller's %rbp goes
// along as the frame pointer. kvor_dbg_leave and kvor_dbg_back_edge: no arguments.
// All four keep every integer argument and result register, %r10, %r11 and
// %xmm0-%xmm5, so they can be called at any point of a function. The frame is
// 16-byte aligned with a 32-byte home area for the Microsoft convention.
#if defined(KVOR_MSABI)
#define DBG_ARG0 "%rcx"
#define DBG_ARG1 "%rdx"
#else
#define DBG_ARG0 "%rdi"
#define DBG_ARG1 "%rsi"
#endif

#define DBG_SAVE                                                                                            \
  "pushq %rbp\n movq %rsp, %rbp\n subq $208, %rsp\n"                                                      \
  "movq %rax, 32(%rsp)\n movq %rcx, 40(%rsp)\n movq %rdx, 48(%rsp)\n movq %rsi, 56(%rsp)\n"               \
  "movq %rdi, 64(%rsp)\n movq %r8, 72(%rsp)\n movq %r9, 80(%rsp)\n movq %r10, 88(%rsp)\n"                 \
  "movq %r11, 96(%rsp)\n movdqu %xmm0, 112(%rsp)\n movdqu %xmm1, 128(%rsp)\n movdqu %xmm2, 144(%rsp)\n"   \
  "movdqu %xmm3, 160(%rsp)\n movdqu %xmm4, 176(%rsp)\n movdqu %xmm5, 192(%rsp)\n"
#define DBG_RESTORE                                                                                         \
  "movq 32(%rsp), %rax\n movq 40(%rsp), %rcx\n movq 48(%rsp), %rdx\n movq 56(%rsp), %rsi\n"               \
  "movq 64(%rsp), %rdi\n movq 72(%rsp), %r8\n movq 80(%rsp), %r9\n movq 88(%rsp), %r10\n"                 \
  "movq 96(%rsp), %r11\n movdqu 112(%rsp), %xmm0\n movdqu 128(%rsp), %xmm1\n movdqu 144(%rsp), %xmm2\n"   \
  "movdqu 160(%rsp), %xmm3\n movdqu 176(%rsp), %xmm4\n movdqu 192(%rsp), %xmm5\n"                         \
  "leave\n ret\n"

__asm__(".pushsection .text\n"
        ".globl kvor_dbg_enter\n .type kvor_dbg_enter, @function\n .p2align 4\n"
        "kvor_dbg_enter:\n" DBG_SAVE "movq %r10, " DBG_ARG0 "\n movq 0(%rbp), " DBG_ARG1 "\n"
        "call kvor_dbg_enter_impl\n" DBG_RESTORE ".size kvor_dbg_enter, .-kvor_dbg_enter\n"
        ".globl kvor_dbg_trap\n .type kvor_dbg_trap, @function\n .p2align 4\n"
        "kvor_dbg_trap:\n" DBG_SAVE "movq 0(%rbp), " DBG_ARG1 "\n"
        "call kvor_dbg_trap_impl\n" DBG_RESTORE ".size kvor_dbg_trap, .-kvor_dbg_trap\n"
        ".globl kvor_dbg_leave\n .type kvor_dbg_leave, @function\n .p2align 4\n"
        "kvor_dbg_leave:\n" DBG_SAVE "call kvor_dbg_leave_impl\n" DBG_RESTORE
        ".size kvor_dbg_leave, .-kvor_dbg_leave\n"
        ".globl kvor_dbg_back_edge\n .type kvor_dbg_back_edge, @function\n .p2align 4\n"
        "kvor_dbg_back_edge:\n" DBG_SAVE "call kvor_dbg_back_edge_impl\n" DBG_RESTORE
        ".size kvor_dbg_back_edge, .-kvor_dbg_back_edge\n"
        ".popsection\n");
