/* Threads that allocate at once: 20,000 arrays of 100 small structs, each grown from
 * empty by doubling and read back, split between two threads (or as many as the first
 * argument says). */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct { long key, id; } rec;
typedef struct { long first, count, sum; } share;

static void *fill(void *arg) {
    share *s = arg;
    long sum = 0;
    for (long r = s->first; r < s->first + s->count; r++) {
        rec *recs = NULL;
        long len = 0, cap = 0;
        for (long i = 0; i < 100; i++) {
            if (len == cap) {
                cap = cap ? cap * 2 : 8;
                recs = realloc(recs, (size_t)cap * sizeof *recs);
                if (!recs) { perror("realloc"); exit(1); }
            }
            recs[len].key = (r * 7 + i * 13) % 1000;
            recs[len].id = i;
            len++;
        }
        for (long i = 0; i < 100; i++) sum += recs[i].key - recs[i].id;
        free(recs);
    }
    s->sum = sum;
    return NULL;
}

int main(int argc, char **argv) {
    long lists = 20000, threads = argc > 1 ? atol(argv[1]) : 2;
    if (threads < 1) threads = 1;
    pthread_t *ids = malloc(sizeof *ids * (size_t)threads);
    share *shares = malloc(sizeof *shares * (size_t)threads);
    long each = lists / threads;
    for (long t = 0; t < threads; t++) {
        shares[t].first = t * each;
        shares[t].count = t == threads - 1 ? lists - t * each : each;
        if (pthread_create(&ids[t], NULL, fill, &shares[t]) != 0) { perror("pthread_create"); return 1; }
    }
    long sum = 0;
    for (long t = 0; t < threads; t++) {
        pthread_join(ids[t], NULL);
        sum += shares[t].sum;
    }
    printf("%ld %ld\n", lists, sum);
    free(ids);
    free(shares);
    return 0;
}
