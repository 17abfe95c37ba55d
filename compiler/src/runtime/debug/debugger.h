/* The debugger agent's internal interface (debug module): the connection, the
 * breakpoint and watchpoint tables and the per-thread frame stacks that the
 * agent (agent.c), its command loop (commands.c) and the hooks instrumented
 * code calls (hooks.c) share. The command loop and the tables belong to the
 * thread that owns the loop; see agent.c for the locking rules. */
#ifndef KVOR_RUNTIME_DEBUGGER_H
#define KVOR_RUNTIME_DEBUGGER_H

#include "../core/core.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#define DBG_MAX_BPS 512
#define DBG_MAX_WPS 64
#define DBG_MAX_WPWS 1024
#define DBG_LINE_MAX 1023
#define DBG_FIELD 512

/* Why a thread pauses. */
#define DBG_STOP_NONE 0
#define DBG_STOP_BREAKPOINT 1
#define DBG_STOP_STEP 2
#define DBG_STOP_WATCH 3
#define DBG_STOP_EXCEPTION 4
#define DBG_STOP_PAUSE 5
/* A pause request taken where no line begins: at a loop's back edge, or at a
 * statement on the line its frame already stands on. */
#define DBG_STOP_POLL 6

/* `line` is that of the frame's last statement. `fresh` is set when the frame went
 * round a loop since: its next statement begins its line anew, whatever line it is on. */
typedef struct kvor_dbg_frame {
  uint64_t fn;
  uint64_t base;
  uint64_t line;
  uint64_t fresh;
} kvor_dbg_frame;

typedef struct kvor_dbg_bp {
  uint64_t fn;
  uint64_t line;
  int32_t log;
  char text[256];
} kvor_dbg_bp;

typedef struct kvor_dbg_wp {
  int32_t used;
  int32_t kind; // 0 local, 1 global
  uint64_t fn;
  const unsigned char *local;
  char gname[64];
  int32_t seen;
  uint64_t last;
  uint32_t gen;     // changes whenever the slot is set
  int32_t writers;  // statements named as its writers ("wpw"); 0: any thread sees any change
} kvor_dbg_wp;

/* A statement that writes the watched global of `slot`: with writers named, a write
 * is reported by the thread whose statement made it. */
typedef struct kvor_dbg_wpw {
  uint64_t fn;
  uint64_t line;
  int32_t slot;
} kvor_dbg_wpw;

typedef struct kvor_dbg_thread {
  uint32_t tid;
  char name[32];
} kvor_dbg_thread;

/* ---- connection and pausing (agent.c) ---- */

extern int32_t kvor_dbg_handshook;
extern uint32_t kvor_dbg_loop_tid;
extern int32_t kvor_dbg_pause_req;
extern uint32_t kvor_dbg_pause_tid;
extern kvor_dbg_bp kvor_dbg_bps[DBG_MAX_BPS];
extern int32_t kvor_dbg_bp_count;
extern kvor_dbg_wp kvor_dbg_wps[DBG_MAX_WPS];
extern kvor_dbg_wpw kvor_dbg_wpws[DBG_MAX_WPWS];
extern int32_t kvor_dbg_wpw_count;
/* Running threads read the breakpoint, watch and writer tables under the read side;
 * the loop owner changes them under the write side. */
extern pthread_rwlock_t kvor_dbg_table_lock;
/* The thread table, under kvor_dbg_thread_cs. */
extern kvor_dbg_thread *kvor_dbg_threads;
extern int32_t kvor_dbg_thread_count;
extern pthread_mutex_t kvor_dbg_thread_cs;

/* Each thread's shadow stack of frames, outermost first, and its stepping state: a
 * step in (2) ends at the next line begun at any depth; a next (1) at the next line
 * begun at a depth of at most the step depth other than the step line (0: any line);
 * a step out (3) at the next line begun below the step depth. Once the step's frame
 * returns, a next or step out ends at the caller's next statement (step_any). */
extern __thread kvor_dbg_frame *kvor_dbg_stack;
extern __thread int32_t kvor_dbg_depth;
extern __thread int32_t kvor_dbg_cap;
extern __thread int32_t kvor_dbg_step_mode;
extern __thread uint64_t kvor_dbg_step_line;
extern __thread int32_t kvor_dbg_step_depth;
extern __thread int32_t kvor_dbg_step_any;
/* Whether the step under way would also have ended at the statement where the
 * thread stopped for another reason: resuming the step then ends it at once. */
extern __thread int32_t kvor_dbg_step_ends_here;
extern __thread int32_t kvor_dbg_wp_hit_tls;
/* Why the calling thread pauses (a DBG_STOP_ value), and the run-time error it
 * reports with an exception stop. */
extern __thread int32_t kvor_dbg_stop_reason;
extern __thread int32_t kvor_dbg_exc_cod;
extern __thread char kvor_dbg_exc_msg[512];

uint32_t dbg_tid(void);
/* Copies src into a field of `size` bytes, cut to size - 1 characters. */
void dbg_copy_cut(char *dst, size_t size, const char *src);
int dbg_connected(void);
/* Connects to the adapter's socket named by KVOR_DBG_PIPE (the peer must run as
 * the same user); 1 when connected. */
int kvor_dbg_try_init(void);
void dbg_disconnect(void);
/* Sends one line followed by LF. */
void kvor_dbg_send(const char *line);
void dbg_sendf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Sends "frame <fn> <line> <base>" for each of `count` frames, in order. */
void dbg_send_frames(const kvor_dbg_frame *frames, int32_t count);
/* 0 when the connection failed or closed. */
int dbg_read_line(char *out);
/* Escapes `src` into a field of `size` bytes: backslash, LF, CR and TAB always, a
 * blank too when flags bit 0 is set. */
void kvor_dbg_esc(char *dst, size_t size, const char *src, int flags);
/* The handshake: "ready", the metadata lines and "metaend". */
void kvor_dbg_send_meta(void);
/* Pauses the calling thread for `reason` (a DBG_STOP_ value): it takes the command
 * loop when no thread owns it, else waits in the queue of stops until the owners
 * before it have been resumed; then it reports the stop and obeys commands until
 * the adapter resumes it, and hands the loop on. */
void kvor_dbg_do_pause(int32_t reason);
/* Takes the free command loop for the calling thread (the handshake); 0 when another
 * thread owns it. */
int dbg_take_loop(void);
/* The pause report of the calling thread (the loop owner), by kvor_dbg_stop_reason. */
void kvor_dbg_send_paused(void);
/* Gives the loop up: to the oldest waiting stop, else free. */
void dbg_release_loop(void);

/* Records where the calling thread keeps its frame stack, for "stack" requests
 * that name it while another thread owns the command loop. */
void dbg_reg_stack(void);
/* Where thread `tid` keeps its frame stack; 0 when it never pushed a frame. */
int dbg_find_stack(uint32_t tid, kvor_dbg_frame ***stack, int32_t **depth);

/* ---- checked access to program memory and the metadata tables (agent.c) ---- */

/* Each returns 0 when the memory cannot be read or written. */
int dbg_peek(uint64_t addr, void *out, size_t n);
int dbg_poke(uint64_t addr, const void *in, size_t n);
int dbg_peek64(uint64_t addr, uint64_t *out);
int dbg_peek_str(uint64_t addr, char *out, size_t max);
/* Word i of a metadata table (tables may be unaligned). */
uint64_t dbg_w(const void *p, size_t i);
const char *dbg_s(uint64_t p);
const unsigned char *dbg_fn(uint64_t idx);
/* The last local of function `fn` named `name`, or null. */
const unsigned char *kvor_dbg_local_meta(uint64_t fn, const char *name);
const unsigned char *dbg_global(const char *name);
/* The variable's address in a frame: base - offset, or the pointer stored there
 * when flag bit 0 is set; 0 when that pointer cannot be read. */
uint64_t dbg_local_addr(uint64_t base, const unsigned char *l);
uint64_t dbg_global_addr(const unsigned char *g);

/* ---- hooks (hooks.c) ---- */

/* The watch's current value in the frame {fn, base} (a global's in any frame);
 * 0 when it cannot be read there. */
int dbg_wp_value(const kvor_dbg_wp *w, uint64_t fn, uint64_t base, uint64_t *v);

/* Watches the calling thread's statement (fn, line) may write: each takes the value
 * it has now, and the thread's next statement in this frame or an outer one compares. */
void dbg_note_writes(uint64_t fn, uint64_t line, uint64_t base);
/* Drops the writer statements of watch `slot`. */
void dbg_forget_writers(int32_t slot);

/* Whether a breakpoint (not a log point) stands on the calling thread's statement. */
int dbg_bp_stops_here(void);

/* ---- command loop (commands.c) ---- */

/* Reads and answers the adapter's commands until one resumes the program. */
void kvor_dbg_cmd_loop(void);

/* ---- for other modules ---- */

/* Registers a thread for the debugger's "threads" reply (only while an adapter
 * is connected); the worker pool names its threads "worker.<n>". */
void kvor_dbg_reg_thread_id(uint32_t tid, const char *name);

#endif /* KVOR_RUNTIME_DEBUGGER_H */
