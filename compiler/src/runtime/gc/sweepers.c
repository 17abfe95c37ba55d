/* Helper threads, and the mutators that a stopped world parks, that share a
 * collection's sweep with the collecting thread, so that the pause in which
 * every mutator waits for the sweep shrinks with the processors at hand instead
 * of growing with the threads that allocate.
 *
 * Invariants:
 * - Helpers are started on first use, one fewer than the processors the
 *   process may run on (gc_processors; at most
 *   GC_SWEEPERS_MAX), and sleep between jobs, woken only for jobs that its
 *   caller deems worth their waking; they never run generated code,
 *   allocate managed blocks or take gc_lock, so they are no mutators and a
 *   world stop never waits for them.
 * - A job runs only under gc_lock, on the collecting thread and on each helper
 *   that wakes before the collecting thread has finished its own part (a job
 *   hands its work out piece by piece, so whatever is left then is being done
 *   already); gc_sweepers_run returns once every helper that started has
 *   finished, so a helper the system does not run in time delays nothing, and
 *   whatever a helper wrote is visible to the collector afterwards (the pool's
 *   mutex).
 * - A mutator parked by a stopped world is woken for each job (the request
 *   word changes) and joins it as a helper does: it is safe throughout, its
 *   stack was scanned before the job started, and the job touches no block
 *   that the mutator's frames may be using. Parked mutators run on the
 *   processors that their threads were running on, which a busy machine may
 *   not grant the helpers in time; so while the world is stopped only as many
 *   helpers are woken as there are processors that the parked mutators leave
 *   idle.
 * - Worker numbers are given out under the pool's mutex, each at most once a
 *   round; a worker that finds them all taken does not join.
 * - A child made by fork has none of its parent's helpers: it starts its own
 *   on first use. */
#include "gc.h"

#include <signal.h>
#include <unistd.h>

static pthread_mutex_t gc_sweepers_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gc_sweepers_go = PTHREAD_COND_INITIALIZER;
static pthread_cond_t gc_sweepers_done = PTHREAD_COND_INITIALIZER;
static int gc_sweepers_count = -1; /* helpers started; -1 before the first use */
static int gc_sweepers_cpus = 1;    /* processors online when they were started */
static uint64_t gc_sweepers_round = 0;
static int gc_sweepers_open = 0;     /* helpers that wake may still join the round */
static int gc_sweepers_started = 0;  /* helpers that joined the round */
static int gc_sweepers_finished = 0; /* helpers that joined and returned */
static int gc_sweepers_next = 1;     /* the next worker number of the round */
static void (*gc_sweepers_job)(int worker, void *ctx);
int64_t gc_sweepers_woken = 0;
static void *gc_sweepers_ctx;

/* Runs the open job, if any, as the next worker of the round (entered and left
 * with the pool's mutex held). */
static void gc_sweepers_join_locked(void) {
    if (!gc_sweepers_open || gc_sweepers_next >= GC_SWEEP_WORKERS) return;
    int worker = gc_sweepers_next++;
    gc_sweepers_started++;
    void (*job)(int, void *) = gc_sweepers_job;
    void *ctx = gc_sweepers_ctx;
    pthread_mutex_unlock(&gc_sweepers_mutex);
    job(worker, ctx);
    pthread_mutex_lock(&gc_sweepers_mutex);
    if (++gc_sweepers_finished == gc_sweepers_started && !gc_sweepers_open) pthread_cond_signal(&gc_sweepers_done);
}

static void *gc_sweeper_main(void *arg) {
    (void)arg;
    uint64_t seen = 0;
    pthread_mutex_lock(&gc_sweepers_mutex);
    for (;;) {
        while (gc_sweepers_round == seen) pthread_cond_wait(&gc_sweepers_go, &gc_sweepers_mutex);
        seen = gc_sweepers_round;
        gc_sweepers_join_locked();
    }
    return NULL;
}

void gc_sweepers_help(uint64_t *joined) {
    pthread_mutex_lock(&gc_sweepers_mutex);
    if (*joined != gc_sweepers_round) {
        *joined = gc_sweepers_round;
        gc_sweepers_join_locked();
    }
    pthread_mutex_unlock(&gc_sweepers_mutex);
}

static void gc_sweepers_forget(void) {
    pthread_mutex_t fresh_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t fresh_go = PTHREAD_COND_INITIALIZER, fresh_done = PTHREAD_COND_INITIALIZER;
    gc_sweepers_mutex = fresh_mutex;
    gc_sweepers_go = fresh_go;
    gc_sweepers_done = fresh_done;
    gc_sweepers_count = -1;
    gc_sweepers_open = gc_sweepers_started = gc_sweepers_finished = 0;
    gc_sweepers_next = 1;
}

/* Starts the helpers (under gc_lock); those that fail to start are done without. */
static void gc_sweepers_start(void) {
    static int fork_handled = 0;
    if (!fork_handled) {
        pthread_atfork(NULL, NULL, gc_sweepers_forget);
        fork_handled = 1;
    }
    gc_sweepers_count = 0;
    int cpus = gc_processors();
    gc_sweepers_cpus = cpus;
    int want = cpus > 1 ? (int)(cpus - 1) : 0;
    if (want > GC_SWEEPERS_MAX) want = GC_SWEEPERS_MAX;
    pthread_attr_t attr;
    if (want == 0 || pthread_attr_init(&attr) != 0) return;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 256 << 10);
    /* Signals meant for the program go to its own threads. */
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (int i = 1; i <= want; i++) {
        pthread_t t;
        if (pthread_create(&t, &attr, gc_sweeper_main, (void *)(intptr_t)i) != 0) break;
        gc_sweepers_count = i;
    }
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    pthread_attr_destroy(&attr);
}

int gc_sweepers_run(void (*job)(int worker, void *ctx), void *ctx, int helpers) {
    if (gc_sweepers_count < 0) gc_sweepers_start();
    pthread_mutex_lock(&gc_sweepers_mutex);
    gc_sweepers_job = job;
    gc_sweepers_ctx = ctx;
    gc_sweepers_open = 1;
    gc_sweepers_started = gc_sweepers_finished = 0;
    gc_sweepers_next = 1;
    gc_sweepers_round++;
    /* The mutators parked by a stopped world join too, each on the processor
     * it was running on: helpers are woken only for the processors they leave
     * idle, since more threads than processors only delay those that came. */
    int wake = helpers < gc_sweepers_count ? helpers : gc_sweepers_count;
    if (gc_world_stopped) {
        int idle = gc_sweepers_cpus - 1 - gc_world_parked();
        if (wake > idle) wake = idle > 0 ? idle : 0;
    }
    gc_sweepers_woken += wake;
    if (wake == gc_sweepers_count) {
        if (wake > 0) pthread_cond_broadcast(&gc_sweepers_go);
    } else {
        for (int i = 0; i < wake; i++) pthread_cond_signal(&gc_sweepers_go);
    }
    pthread_mutex_unlock(&gc_sweepers_mutex);
    if (gc_world_stopped) gc_world_call_parked();
    job(0, ctx);
    pthread_mutex_lock(&gc_sweepers_mutex);
    gc_sweepers_open = 0;
    while (gc_sweepers_finished < gc_sweepers_started) pthread_cond_wait(&gc_sweepers_done, &gc_sweepers_mutex);
    int workers = gc_sweepers_next;
    pthread_mutex_unlock(&gc_sweepers_mutex);
    return workers;
}
