/* One million jobs submitted to an 8-worker pthread pool and awaited, in batches of a thousand. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
/* Jobs are linked through `next` inside the batch array itself, so the queue allocates nothing.
   `result` and `done` are written under `mu`. */
typedef struct job { long seed, result; int done; struct job *next; } job;
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t have_work = PTHREAD_COND_INITIALIZER, have_done = PTHREAD_COND_INITIALIZER;
static job *head, *tail;
static int stopping;
static long step(long x) { return x * 3 + 1; }
static void *worker(void *arg) {
    (void)arg;
    pthread_mutex_lock(&mu);
    for (;;) {
        while (!head && !stopping) pthread_cond_wait(&have_work, &mu);
        /* An empty queue gets here only when `stopping` is set, so jobs still queued are run
           before a worker leaves. */
        if (!head) break;
        job *j = head;
        head = j->next;
        /* A stale `tail` would make main link the next job behind a finished one, leaving `head`
           null and the job unseen. */
        if (!head) tail = NULL;
        /* The job is already unlinked, so no other worker can take it while `step` runs without
           the lock. */
        pthread_mutex_unlock(&mu);
        long r = step(j->seed);
        pthread_mutex_lock(&mu);
        j->result = r;
        j->done = 1;
        pthread_cond_broadcast(&have_done);
    }
    pthread_mutex_unlock(&mu);
    return NULL;
}
int main(void) {
    pthread_t t[8];
    for (int i = 0; i < 8; i++) pthread_create(&t[i], NULL, worker, NULL);
    long total = 0;
    job *batch = malloc(1000 * sizeof *batch);
    for (int b = 0; b < 1000; b++) {
        pthread_mutex_lock(&mu);
        for (long i = 0; i < 1000; i++) {
            batch[i] = (job){i, 0, 0, NULL};
            if (tail) tail->next = &batch[i]; else head = &batch[i];
            tail = &batch[i];
            pthread_cond_signal(&have_work);
        }
        /* Jobs may finish in any order; one that is already done is added without waiting. The
           batch is refilled only after all its jobs are done. */
        for (int i = 0; i < 1000; i++) {
            while (!batch[i].done) pthread_cond_wait(&have_done, &mu);
            total += batch[i].result;
        }
        pthread_mutex_unlock(&mu);
    }
    pthread_mutex_lock(&mu);
    stopping = 1;
    pthread_cond_broadcast(&have_work);
    pthread_mutex_unlock(&mu);
    for (int i = 0; i < 8; i++) pthread_join(t[i], NULL);
    free(batch);
    printf("%ld\n", total);
    return 0;
}
