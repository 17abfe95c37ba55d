// The debugger agent's command loop: reads the adapter's commands while a
// thread is paused and answers each command that has replies with exactly one
// reply line ("threads" with its group), in the order the commands arrive.

#include "debugger.h"

#include <stdlib.h>
#include <string.h>

// The arguments of `line` when it is `word` followed by a blank, else null.
static const char *dbg_args(const char *line, const char *word) {
  size_t n = strlen(word);
  if (strncmp(line, word, n) != 0 || line[n] != ' ') return NULL;
  return line + n + 1;
}

// "bpx fn line flag [log text]": the log text is everything after the third
// blank of the arguments.
static void dbg_cmd_bpx(const char *args) {
  unsigned long long fn, ln;
  int flag;
  if (sscanf(args, "%llu %llu %d", &fn, &ln, &flag) != 3) {
    kvor_dbg_send("fail bpx");
    return;
  }
  const char *text = args;
  for (int blanks = 0; *text && blanks < 3; text++)
    if (*text == ' ') blanks++;
  int idx = -1;
  for (int32_t i = 0; i < kvor_dbg_bp_count; i++)
    if (kvor_dbg_bps[i].fn == fn && kvor_dbg_bps[i].line == ln) {
      idx = i;
      break;
    }
  if (flag != 0) {
    if (idx < 0 && kvor_dbg_bp_count < DBG_MAX_BPS) {
      idx = kvor_dbg_bp_count;
      kvor_dbg_bps[idx].fn = fn;
      kvor_dbg_bps[idx].line = ln;
      kvor_dbg_bps[idx].log = 0;
      kvor_dbg_bps[idx].text[0] = '\0';
      kvor_dbg_bp_count++;
    }
    if (idx >= 0) {
      kvor_dbg_bp *b = &kvor_dbg_bps[idx];
      b->log = *text != '\0';
      dbg_copy_cut(b->text, sizeof b->text, text);
    }
  } else if (idx >= 0) {
    kvor_dbg_bps[idx] = kvor_dbg_bps[--kvor_dbg_bp_count];
  }
  kvor_dbg_send("ok");
}

// A new watch takes the value it has now, at the stop where it is set, so the
// first write after it (that of the statement the program stands on included)
// stops the program. A local is read in the innermost frame of its function on
// the stopped thread; a watch that cannot be read now takes its value at the
// next statement that can read it.
static void dbg_wp_baseline(kvor_dbg_wp *w) {
  uint64_t v, base = 0;
  if (w->kind == 0) {
    int32_t i = kvor_dbg_depth - 1;
    while (i >= 0 && kvor_dbg_stack[i].fn != w->fn) i--;
    if (i < 0) return;
    base = kvor_dbg_stack[i].base;
  }
  if (dbg_wp_value(w, w->fn, base, &v)) {
    w->last = v;
    w->seen = 1;
  }
}

static uint32_t kvor_dbg_wp_gen;

// Takes slot `w` for a new watch: its old writers go, and its notes of earlier
// watches no longer count.
static void dbg_wp_claim(kvor_dbg_wp *w) {
  dbg_forget_writers((int32_t)(w - kvor_dbg_wps));
  memset(w, 0, sizeof *w);
  w->gen = ++kvor_dbg_wp_gen;
}

static void dbg_wp_release(kvor_dbg_wp *w) {
  w->used = 0;
  dbg_forget_writers((int32_t)(w - kvor_dbg_wps));
}

// "wpw slot fn line": statement (fn, line) writes the global of watch `slot`. Standing
// on it, the stopped thread notes the value now, so its own write is seen.
static void dbg_cmd_wpw(const char *args) {
  int slot;
  unsigned long long fn, ln;
  if (sscanf(args, "%d %llu %llu", &slot, &fn, &ln) != 3 || slot < 0 || slot >= DBG_MAX_WPS ||
      !kvor_dbg_wps[slot].used || kvor_dbg_wps[slot].kind != 1 || kvor_dbg_wpw_count >= DBG_MAX_WPWS) {
    kvor_dbg_send("fail wpw");
    return;
  }
  kvor_dbg_wpw *e = &kvor_dbg_wpws[kvor_dbg_wpw_count++];
  e->fn = fn;
  e->line = ln;
  e->slot = slot;
  kvor_dbg_wps[slot].writers++;
  if (kvor_dbg_depth > 0) {
    const kvor_dbg_frame *top = &kvor_dbg_stack[kvor_dbg_depth - 1];
    if (top->fn == fn && top->line == ln) dbg_note_writes(fn, ln, top->base);
  }
  kvor_dbg_send("ok");
}

static void dbg_cmd_wploc(const char *args) {
  unsigned long long fn;
  long long off;
  int flag;
  if (sscanf(args, "%llu %lld %d", &fn, &off, &flag) != 3) {
    kvor_dbg_send("fail wploc");
    return;
  }
  if (flag != 0) {
    const unsigned char *f = dbg_fn(fn);
    const unsigned char *local = NULL;
    uint64_t n = f ? dbg_w(f, 3) : 0, table = f ? dbg_w(f, 4) : 0;
    for (uint64_t i = 0; table && i < n && !local; i++) {
      const unsigned char *l = (const unsigned char *)(uintptr_t)dbg_w((const void *)(uintptr_t)table, i);
      if (l && (int64_t)dbg_w(l, 2) == off) local = l;
    }
    for (int i = 0; local && i < DBG_MAX_WPS; i++) {
      kvor_dbg_wp *w = &kvor_dbg_wps[i];
      if (w->used) continue;
      dbg_wp_claim(w);
      w->kind = 0;
      w->fn = fn;
      w->local = local;
      w->used = 1;
      dbg_wp_baseline(w);
      dbg_sendf("ok %d", i);
      return;
    }
  } else {
    for (int i = 0; i < DBG_MAX_WPS; i++) {
      kvor_dbg_wp *w = &kvor_dbg_wps[i];
      if (w->used && w->kind == 0 && w->fn == fn && (int64_t)dbg_w(w->local, 2) == off) {
        dbg_wp_release(w);
        dbg_sendf("ok %d", i);
        return;
      }
    }
  }
  kvor_dbg_send("fail wploc");
}

static void dbg_cmd_wpg(const char *args) {
  char name[256];
  int flag;
  if (sscanf(args, "%255s %d", name, &flag) != 2) {
    kvor_dbg_send("fail wpg");
    return;
  }
  if (flag != 0) {
    for (int i = 0; dbg_global(name) && i < DBG_MAX_WPS; i++) {
      kvor_dbg_wp *w = &kvor_dbg_wps[i];
      if (w->used) continue;
      dbg_wp_claim(w);
      w->kind = 1;
      dbg_copy_cut(w->gname, sizeof w->gname, name);
      w->used = 1;
      dbg_wp_baseline(w);
      dbg_sendf("ok %d", i);
      return;
    }
  } else {
    char cut[64];
    dbg_copy_cut(cut, sizeof cut, name);
    for (int i = 0; i < DBG_MAX_WPS; i++) {
      kvor_dbg_wp *w = &kvor_dbg_wps[i];
      if (w->used && w->kind == 1 && strcmp(w->gname, cut) == 0) {
        dbg_wp_release(w);
        dbg_sendf("ok %d", i);
        return;
      }
    }
  }
  kvor_dbg_send("fail wpg");
}

// Replies "rvar <hex>" with the word at addr, or "fail <cmd>" when the address
// cannot be read.
static void dbg_reply_word(uint64_t addr, const char *cmd) {
  uint64_t v;
  if (addr && dbg_peek64(addr, &v))
    dbg_sendf("rvar %llx", (unsigned long long)v);
  else
    dbg_sendf("fail %s", cmd);
}

// "read", "readarr" and "base": a local of a function in a given frame.
static void dbg_cmd_local(const char *args, const char *cmd) {
  unsigned long long fn, base, index = 0;
  char name[256];
  int want = strcmp(cmd, "readarr") == 0 ? 4 : 3;
  int got = want == 4 ? sscanf(args, "%llu %llx %255s %llu", &fn, &base, name, &index)
                      : sscanf(args, "%llu %llx %255s", &fn, &base, name);
  if (got != want) {
    dbg_sendf("fail %s", cmd);
    return;
  }
  const unsigned char *l = kvor_dbg_local_meta(fn, name);
  if (!l) {
    kvor_dbg_send("rvar none");
    return;
  }
  if (strcmp(cmd, "base") == 0) {
    uint64_t a = base - dbg_w(l, 2);
    if (dbg_w(l, 3) & 4)
      dbg_sendf("rvar %llx", (unsigned long long)a);
    else
      dbg_reply_word(a, cmd);
    return;
  }
  uint64_t a = dbg_local_addr(base, l);
  dbg_reply_word(a ? a + 8 * index : 0, cmd);
}

// "readgbl", "readgblarr" and "basegbl": a global by name.
static void dbg_cmd_global(const char *args, const char *cmd) {
  char name[256];
  unsigned long long index = 0;
  if (strcmp(cmd, "readgblarr") == 0) {
    if (sscanf(args, "%255s %llu", name, &index) != 2) {
      kvor_dbg_send("fail readgblarr");
      return;
    }
  } else {
    dbg_copy_cut(name, sizeof name, args);
  }
  const unsigned char *g = dbg_global(name);
  if (!g) {
    kvor_dbg_send("rvar none");
    return;
  }
  uint64_t a = dbg_global_addr(g);
  if (strcmp(cmd, "basegbl") == 0 && (dbg_w(g, 4) & 1) && a) {
    dbg_sendf("rvar %llx", (unsigned long long)a);
    return;
  }
  dbg_reply_word(a ? a + 8 * index : 0, cmd);
}

// Stores the 8-byte `value` at `addr` (0 when the target was not found) and answers
// "ok", or `failure` when nothing could be written.
static void dbg_reply_poke(uint64_t addr, uint64_t value, const char *failure) {
  if (addr && dbg_poke(addr, &value, 8))
    kvor_dbg_send("ok");
  else
    kvor_dbg_send(failure);
}

static void dbg_cmd_write(const char *args) {
  unsigned long long fn, base, value;
  char name[256];
  const unsigned char *l = NULL;
  if (sscanf(args, "%llu %llx %255s %llx", &fn, &base, name, &value) == 4) l = kvor_dbg_local_meta(fn, name);
  dbg_reply_poke(l ? dbg_local_addr(base, l) : 0, value, "fail write");
}

static void dbg_cmd_writegbl(const char *args) {
  char name[256];
  unsigned long long value;
  const unsigned char *g = NULL;
  if (sscanf(args, "%255s %llx", name, &value) == 2) g = dbg_global(name);
  dbg_reply_poke(g ? dbg_global_addr(g) : 0, value, "fail writegbl");
}

// "poke addr value": the word at a program address (a field, an element), both hex.
static void dbg_cmd_poke(const char *args) {
  unsigned long long addr, value;
  if (sscanf(args, "%llx %llx", &addr, &value) != 2) addr = 0;
  dbg_reply_poke(addr, value, "fail poke");
}

static void dbg_cmd_readstr(const char *args) {
  unsigned long long addr;
  if (sscanf(args, "%llx", &addr) != 1) {
    kvor_dbg_send("fail readstr");
    return;
  }
  if (addr == 0) {
    kvor_dbg_send("rstr ");
    return;
  }
  char raw[DBG_FIELD], esc[DBG_FIELD], line[DBG_FIELD + 8];
  if (!dbg_peek_str(addr, raw, sizeof raw)) {
    kvor_dbg_send("fail readstr");
    return;
  }
  kvor_dbg_esc(esc, sizeof esc, raw, 0);
  snprintf(line, sizeof line, "rstr %s", esc);
  kvor_dbg_send(line);
}

static void dbg_cmd_mem(const char *args) {
  unsigned long long addr, count;
  if (sscanf(args, "%llx %llu", &addr, &count) != 2) {
    kvor_dbg_send("fail mem");
    return;
  }
  size_t n = count > 256 ? 256 : (size_t)count;
  uint64_t words[256];
  if (n > 0 && !dbg_peek(addr, words, n * 8)) {
    kvor_dbg_send("fail mem");
    return;
  }
  char line[8 + 256 * 17 + 1];
  size_t o = (size_t)snprintf(line, sizeof line, "memok");
  for (size_t i = 0; i < n; i++)
    o += (size_t)snprintf(line + o, sizeof line - o, " %llx", (unsigned long long)words[i]);
  kvor_dbg_send(line);
}

static void dbg_cmd_threads(void) {
  char name[65];
  pthread_mutex_lock(&kvor_dbg_thread_cs);
  dbg_sendf("threads %d", kvor_dbg_thread_count);
  for (int32_t i = 0; i < kvor_dbg_thread_count; i++) {
    kvor_dbg_esc(name, sizeof name, kvor_dbg_threads[i].name, 1);
    dbg_sendf("thread %lu %s", (unsigned long)kvor_dbg_threads[i].tid, name);
  }
  kvor_dbg_send("threadsend");
  pthread_mutex_unlock(&kvor_dbg_thread_cs);
}

// "stack tid": the frames of thread `tid`, outermost first, as "stack N", N
// "frame fn line base" lines and "stackend". Another thread's frames are read
// through the checked path: it stands in a hook, a wait or a blocking call
// while the program is stopped.
static void dbg_cmd_stack(const char *args) {
  unsigned long long id;
  kvor_dbg_frame **stack_at = NULL;
  int32_t *depth_at = NULL;
  if (sscanf(args, "%llu", &id) != 1 || id > UINT32_MAX || !dbg_find_stack((uint32_t)id, &stack_at, &depth_at)) {
    kvor_dbg_send("fail stack");
    return;
  }
  int32_t depth = 0;
  uint64_t stack = 0;
  if (!dbg_peek((uint64_t)(uintptr_t)depth_at, &depth, sizeof depth) || depth < 0 ||
      !dbg_peek64((uint64_t)(uintptr_t)stack_at, &stack) || (depth > 0 && !stack)) {
    kvor_dbg_send("fail stack");
    return;
  }
  if (depth > 4096) depth = 4096;
  kvor_dbg_frame *frames = depth > 0 ? (kvor_dbg_frame *)malloc((size_t)depth * sizeof(kvor_dbg_frame)) : NULL;
  // Frames that cannot be read end the list early; the count says how many follow.
  int32_t readable = 0;
  while (frames && readable < depth &&
         dbg_peek(stack + (uint64_t)readable * sizeof(kvor_dbg_frame), &frames[readable], sizeof(kvor_dbg_frame)))
    readable++;
  dbg_sendf("stack %d", readable);
  dbg_send_frames(frames, readable);
  free(frames);
  kvor_dbg_send("stackend");
}

// Sets the owner's step mode for "next" (1), "stepin" (2) or "stepout" (3).
static void dbg_set_step(int mode) {
  kvor_dbg_step_mode = mode;
  kvor_dbg_step_line = kvor_dbg_depth > 0 ? kvor_dbg_stack[kvor_dbg_depth - 1].line : 0;
  kvor_dbg_step_depth = kvor_dbg_depth;
  kvor_dbg_step_any = 0;
}

void kvor_dbg_cmd_loop(void) {
  static const char *const steps[3] = {"next", "stepin", "stepout"};
  uint32_t self = dbg_tid();
  char line[DBG_LINE_MAX + 1];
  const char *a;
  while (dbg_read_line(line)) {
    // "continue" and "continue <tid>" resume the owner alone: a stop another thread
    // waits to report is reported once the loop is handed on, never released unseen.
    if (strcmp(line, "continue") == 0 || dbg_args(line, "continue") != NULL) {
      kvor_dbg_step_mode = 0;
      return;
    }
    // "resume" lets the owner go on with the step under way (if any), as if it had not
    // stopped: the adapter's answer to a stop the client does not see, such as a
    // breakpoint whose condition is false. A step that ends at this very statement
    // ends now, with its own report.
    if (strcmp(line, "resume") == 0) {
      if (!kvor_dbg_step_ends_here) return;
      kvor_dbg_step_ends_here = 0;
      kvor_dbg_stop_reason = DBG_STOP_STEP;
      __atomic_exchange_n(&kvor_dbg_pause_req, 0, __ATOMIC_SEQ_CST);
      kvor_dbg_send_paused();
      continue;
    }
    int stepped = 0, handled = 0;
    for (int s = 0; s < 3 && !handled; s++) {
      if (strcmp(line, steps[s]) == 0) {
        dbg_set_step(s + 1);
        handled = stepped = 1;
      } else if ((a = dbg_args(line, steps[s])) != NULL) {
        unsigned long long id;
        handled = 1;
        if (sscanf(a, "%llu", &id) != 1)
          kvor_dbg_send("fail step");
        else if (id != self && id > 1)
          kvor_dbg_send("fail thread");
        else {
          dbg_set_step(s + 1);
          stepped = 1;
        }
      }
    }
    if (stepped) return;
    if (handled) continue;
    if (strcmp(line, "pause") == 0) continue;
    if ((a = dbg_args(line, "pause")) != NULL) {
      unsigned long long id;
      if (sscanf(a, "%llu", &id) != 1) {
        kvor_dbg_send("fail pause");
      } else if (id != self) {
        __atomic_exchange_n(&kvor_dbg_pause_tid, (uint32_t)id, __ATOMIC_SEQ_CST);
        __atomic_exchange_n(&kvor_dbg_pause_req, 1, __ATOMIC_SEQ_CST);
      }
      continue;
    }
    if (strcmp(line, "threads") == 0) {
      dbg_cmd_threads();
    } else if ((a = dbg_args(line, "stack")) != NULL) {
      dbg_cmd_stack(a);
    } else if (strcmp(line, "quit") == 0) {
      fflush(stdout);
      fflush(stderr);
      _exit(0);
    } else if ((a = dbg_args(line, "bpx")) != NULL) {
      pthread_rwlock_wrlock(&kvor_dbg_table_lock);
      dbg_cmd_bpx(a);
      pthread_rwlock_unlock(&kvor_dbg_table_lock);
    } else if ((a = dbg_args(line, "wploc")) != NULL) {
      pthread_rwlock_wrlock(&kvor_dbg_table_lock);
      dbg_cmd_wploc(a);
      pthread_rwlock_unlock(&kvor_dbg_table_lock);
    } else if ((a = dbg_args(line, "wpw")) != NULL) {
      pthread_rwlock_wrlock(&kvor_dbg_table_lock);
      dbg_cmd_wpw(a);
      pthread_rwlock_unlock(&kvor_dbg_table_lock);
    } else if ((a = dbg_args(line, "wpg")) != NULL) {
      pthread_rwlock_wrlock(&kvor_dbg_table_lock);
      dbg_cmd_wpg(a);
      pthread_rwlock_unlock(&kvor_dbg_table_lock);
    } else if ((a = dbg_args(line, "read")) != NULL) {
      dbg_cmd_local(a, "read");
    } else if ((a = dbg_args(line, "readarr")) != NULL) {
      dbg_cmd_local(a, "readarr");
    } else if ((a = dbg_args(line, "base")) != NULL) {
      dbg_cmd_local(a, "base");
    } else if ((a = dbg_args(line, "readgbl")) != NULL) {
      dbg_cmd_global(a, "readgbl");
    } else if ((a = dbg_args(line, "readgblarr")) != NULL) {
      dbg_cmd_global(a, "readgblarr");
    } else if ((a = dbg_args(line, "basegbl")) != NULL) {
      dbg_cmd_global(a, "basegbl");
    } else if ((a = dbg_args(line, "write")) != NULL) {
      dbg_cmd_write(a);
    } else if ((a = dbg_args(line, "writegbl")) != NULL) {
      dbg_cmd_writegbl(a);
    } else if ((a = dbg_args(line, "poke")) != NULL) {
      dbg_cmd_poke(a);
    } else if ((a = dbg_args(line, "readstr")) != NULL) {
      dbg_cmd_readstr(a);
    } else if ((a = dbg_args(line, "mem")) != NULL) {
      dbg_cmd_mem(a);
    } else {
      kvor_dbg_send("fail unknown");
    }
  }
  dbg_disconnect();
}
