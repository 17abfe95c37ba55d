/* What the C twins of the task-scaling programs (alloctasks, taskrecs, taskpeople) share:
 * `NAME N [compute]` runs N threads (2 by default), each calling the program's allocating
 * work or, with `compute`, its control for `scale` times the rounds, and prints the
 * thread count and the sum of their results, as the Kvor programs do. */
#ifndef BENCH_TASK_TWINS_H
#define BENCH_TASK_TWINS_H

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef long (*twin_work)(long seed, long rounds);
typedef struct { long seed, rounds, sum; twin_work work; } twin_share;

static void *need(void *p) {
    if (!p) { perror("malloc"); exit(1); }
    return p;
}

/* The decimal digits of n >= 0. */
static long digits(long n) {
    long d = 1;
    while (n >= 10) { n /= 10; d++; }
    return d;
}

static void *twin_run(void *arg) {
    twin_share *s = arg;
    s->sum = s->work(s->seed, s->rounds);
    return NULL;
}

static int twin_main(int argc, char **argv, long rounds, long scale, twin_work alloc, twin_work compute) {
    long threads = argc > 1 ? atol(argv[1]) : 2;
    twin_work work = argc > 2 && strcmp(argv[2], "compute") == 0 ? compute : alloc;
    if (work == compute) rounds *= scale;
    if (threads < 1) threads = 1;
    pthread_t *ids = need(malloc(sizeof *ids * (size_t)threads));
    twin_share *shares = need(malloc(sizeof *shares * (size_t)threads));
    for (long t = 0; t < threads; t++) {
        shares[t] = (twin_share){t, rounds, 0, work};
        if (pthread_create(&ids[t], NULL, twin_run, &shares[t]) != 0) { perror("pthread_create"); return 1; }
    }
    long sum = 0;
    for (long t = 0; t < threads; t++) {
        pthread_join(ids[t], NULL);
        sum += shares[t].sum;
    }
    printf("%ld %ld\n", threads, sum);
    free(ids);
    free(shares);
    return 0;
}

#endif
