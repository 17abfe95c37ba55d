// Twin of heldgc.kvor: a one-item list and a string made and freed per iteration on the
// main thread beside a thread that computes or naps (`heldgc sleep`; `heldgc alone`: none).
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int done = 0;

static void *compute(void *arg) {
    (void)arg;
    long x = 1;
    while (!__atomic_load_n(&done, __ATOMIC_RELAXED)) x = (x * 31 + 7) % 1000003;
    return (void *)(intptr_t)(x & 0);
}

static void *doze(void *arg) {
    (void)arg;
    struct timespec ts = {0, 1000000L};
    while (!__atomic_load_n(&done, __ATOMIC_RELAXED)) nanosleep(&ts, NULL);
    return NULL;
}

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "compute";
    pthread_t t;
    int started = 0;
    if (strcmp(mode, "compute") == 0) started = pthread_create(&t, NULL, compute, NULL) == 0;
    if (strcmp(mode, "sleep") == 0) started = pthread_create(&t, NULL, doze, NULL) == 0;
    long total = 0;
    for (int i = 0; i < 4000000; i++) {
        int64_t *items = malloc(4 * sizeof *items);
        long len = 0;
        items[len++] = i;
        char *s = malloc(16);
        int n = snprintf(s, 16, "n%d", i);
        total += len + n % 3;
        free(s);
        free(items);
    }
    __atomic_store_n(&done, 1, __ATOMIC_RELAXED);
    if (started) pthread_join(t, NULL);
    printf("%ld\n", total);
    return 0;
}
