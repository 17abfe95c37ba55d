/*
 * Sums the results of sixteen threads that each iterate a modular recurrence. Seed and result
 * travel inside the pointer values themselves, so the threads share no data.
 */
#include <pthread.h>
#include <stdio.h>
static void *work(void *arg) {
    long acc = (long)arg;
    for (long i = 0; i < 2000000; i++) acc = (acc * 31 + i) % 1000003;
    return (void *)acc;
}
int main(void) {
    pthread_t t[16];
    for (long i = 0; i < 16; i++) pthread_create(&t[i], NULL, work, (void *)i);
    long total = 0;
    for (int i = 0; i < 16; i++) { void *r; pthread_join(t[i], &r); total += (long)r; }
    printf("%ld\n", total);
    return 0;
}
