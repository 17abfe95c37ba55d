/* Ten million messages between two threads through a pair of one-slot mutex/condvar channels. */
#include <pthread.h>
#include <stdio.h>
/* `value` holds a message only while `full` is 1, and both are read and written under `mu`. A
   sender waiting for empty and a receiver waiting for full share the one `cv`. */
typedef struct { pthread_mutex_t mu; pthread_cond_t cv; long value; int full; } chan;
static chan ping = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0};
static chan pong = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0};
static void send(chan *c, long v) {
    pthread_mutex_lock(&c->mu);
    while (c->full) pthread_cond_wait(&c->cv, &c->mu);
    c->value = v;
    c->full = 1;
    pthread_cond_broadcast(&c->cv);
    pthread_mutex_unlock(&c->mu);
}
static long receive(chan *c) {
    pthread_mutex_lock(&c->mu);
    while (!c->full) pthread_cond_wait(&c->cv, &c->mu);
    long v = c->value;
    c->full = 0;
    pthread_cond_broadcast(&c->cv);
    pthread_mutex_unlock(&c->mu);
    return v;
}
static void *echo(void *arg) {
    long sum = 0;
    /* Each reply is the received number plus one, so `back` in main ends exactly 5000000 above
       `sum`. */
    for (long i = 0; i < 5000000; i++) { long v = receive(&ping); sum += v; send(&pong, v + 1); }
    *(long *)arg = sum;
    return NULL;
}
int main(void) {
    long sum = 0, back = 0;
    pthread_t t;
    pthread_create(&t, NULL, echo, &sum);
    for (long i = 0; i < 5000000; i++) { send(&ping, i); back += receive(&pong); }
    /* The echo thread stores its sum through `arg` just before returning, so `sum` can be read
       only after the join. */
    pthread_join(t, NULL);
    printf("%ld %ld\n", sum, back);
    return 0;
}
