/* Threads that allocate at once, each doing the same work: rounds that fill an array of
 * 50 malloc'd structs from empty (grown by doubling) and read it back, and join two short
 * strings in malloc'd buffers, all freed at the end of the round. `alloctasks N` runs N
 * threads (2 by default); `alloctasks N compute` runs the same loop without allocating
 * (into two arrays on the thread's stack) for 16 times the rounds, as the Kvor program does. */
#include "task_twins.h"

typedef struct { long key, id; } rec;

static long build(long seed, long rounds) {
    long sum = 0;
    for (long r = 0; r < rounds; r++) {
        rec **recs = NULL;
        long len = 0, cap = 0;
        for (long i = 0; i < 50; i++) {
            if (len == cap) {
                cap = cap ? cap * 2 : 4;
                recs = need(realloc(recs, (size_t)cap * sizeof *recs));
            }
            rec *one = need(malloc(sizeof *one));
            one->key = (r * 7 + i * 13 + seed) % 1000;
            one->id = i;
            recs[len++] = one;
        }
        char *name = need(malloc(32));
        snprintf(name, 32, "round %ld", r);
        char *tag = need(malloc(strlen(name) + 24));
        sprintf(tag, "%s/%ld", name, seed);
        for (long i = 0; i < 50; i++) sum += recs[i]->key - recs[i]->id;
        sum += (long)strlen(tag);
        for (long i = 0; i < len; i++) free(recs[i]);
        free(recs);
        free(name);
        free(tag);
    }
    return sum;
}

static long compute(long seed, long rounds) {
    long keys[50], ids[50], sum = 0;
    for (long r = 0; r < rounds; r++) {
        for (long i = 0; i < 50; i++) {
            keys[i] = (r * 7 + i * 13 + seed) % 1000;
            ids[i] = i;
        }
        for (long i = 0; i < 50; i++) sum += keys[i] - ids[i];
        sum += 7 + digits(r) + digits(seed);
    }
    return sum;
}

int main(int argc, char **argv) { return twin_main(argc, argv, 200000, 16, build, compute); }
