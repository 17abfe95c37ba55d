/* Threads blocked all at once: 10,000 threads (or the count given as the first argument)
 * each wait on a condition until every one has arrived, then as many each hand a value
 * to main through a one-slot queue and wait for one back. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t all_here = PTHREAD_COND_INITIALIZER;
/* The arrivals slot and the go slot, each with a condition for its two states. */
static pthread_cond_t slot_empty = PTHREAD_COND_INITIALIZER, slot_taken = PTHREAD_COND_INITIALIZER;
static pthread_cond_t go_empty = PTHREAD_COND_INITIALIZER, go_taken = PTHREAD_COND_INITIALIZER;
static long n, arrived, slot, slot_full, go_full;
static void *gate(void *arg) {
    pthread_mutex_lock(&mu);
    if (++arrived == n) pthread_cond_broadcast(&all_here);
    while (arrived < n) pthread_cond_wait(&all_here, &mu);
    pthread_mutex_unlock(&mu);
    return arg;
}
static void *relay(void *arg) {
    long id = (long)arg;
    pthread_mutex_lock(&mu);
    while (slot_full) pthread_cond_wait(&slot_empty, &mu);
    slot = id;
    slot_full = 1;
    pthread_cond_signal(&slot_taken);
    while (!go_full) pthread_cond_wait(&go_taken, &mu);
    go_full = 0;
    pthread_cond_signal(&go_empty);
    pthread_mutex_unlock(&mu);
    return (void *)(id + 1);
}
static long run(void *(*body)(void *), pthread_t *threads, long *announced) {
    for (long i = 1; i <= n; i++)
        if (pthread_create(&threads[i - 1], NULL, body, (void *)i) != 0) { perror("pthread_create"); exit(1); }
    if (announced) {
        pthread_mutex_lock(&mu);
        for (long i = 0; i < n; i++) {
            while (!slot_full) pthread_cond_wait(&slot_taken, &mu);
            *announced += slot;
            slot_full = 0;
            pthread_cond_signal(&slot_empty);
        }
        for (long i = 0; i < n; i++) {
            while (go_full) pthread_cond_wait(&go_empty, &mu);
            go_full = 1;
            pthread_cond_signal(&go_taken);
        }
        pthread_mutex_unlock(&mu);
    }
    long sum = 0;
    for (long i = 0; i < n; i++) {
        void *r;
        pthread_join(threads[i], &r);
        sum += (long)r;
    }
    return sum;
}
int main(int argc, char **argv) {
    n = argc > 1 ? atol(argv[1]) : 10000;
    pthread_t *threads = malloc(sizeof(pthread_t) * (size_t)n);
    long sum = run(gate, threads, NULL);
    long announced = 0;
    long rest = run(relay, threads, &announced);
    printf("%ld %ld %ld %ld\n", arrived, sum, announced, rest);
    free(threads);
    return 0;
}
