/*
 * Runs 20 rounds that fill a growable array with a million numbers, update it in scattered order
 * and add up the remainders. Each round starts from an empty list, so the growth by doubling is
 * repeated every time.
 */
#include <stdio.h>
#include <stdlib.h>
/* A growable array of 64-bit items: capacity 8, then doubling. */
typedef struct { long *data; long len, cap; } list;
static void add(list *l, long v) {
    if (l->len == l->cap) {
        l->cap = l->cap ? l->cap * 2 : 8;
        l->data = realloc(l->data, (size_t)l->cap * sizeof(long));
        if (!l->data) abort();
    }
    l->data[l->len++] = v;
}
int main(void) {
    long n = 1000000, sum = 0;
    for (long r = 0; r < 20; r++) {
        list xs = {0};
        for (long i = 0; i < n; i++) add(&xs, i ^ r);
        for (long i = 0; i < n; i++) {
            /* 7919 shares no factor with n, so j hits every index once per round. */
            long j = (i * 7919) % n;
            xs.data[j] = xs.data[j] * 3 + xs.data[i];
        }
        for (long i = 0; i < xs.len; i++) sum += xs.data[i] % 1000;
        free(xs.data);
    }
    printf("%ld\n", sum);
    return 0;
}
