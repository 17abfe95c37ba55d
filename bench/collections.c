/*
 * Appends two million numbers to a growable array, then counts how often each occurs in a hash map
 * with linear probing. The map's capacity is fixed at 4096, enough for the 1000 distinct values,
 * and the program prints 1000 and 2000.
 */
#include <stdio.h>
#include <stdlib.h>
/* A growable array and an open-addressing map, as the runtime's containers. */
typedef struct { long *data; long len, cap; } list;
static void add(list *l, long v) {
    if (l->len == l->cap) { l->cap = l->cap ? l->cap * 2 : 8; l->data = realloc(l->data, l->cap * sizeof(long)); }
    l->data[l->len++] = v;
}
typedef struct { long *keys, *vals; char *used; long cap, len; } map;
/* Finds k or inserts it with value 0, so the caller can increment through the pointer. The probe
   for a new key ends only if a slot is free. */
static long *slot(map *m, long k) {
    unsigned long h = (unsigned long)k * 11400714819323198485ul;
    for (long i = h % m->cap;; i = (i + 1) % m->cap) {
        if (!m->used[i]) { m->used[i] = 1; m->keys[i] = k; m->vals[i] = 0; m->len++; return &m->vals[i]; }
        if (m->keys[i] == k) return &m->vals[i];
    }
}
int main(void) {
    list xs = {0};
    for (long i = 0; i < 2000000; i++) add(&xs, i % 1000);
    map m = {calloc(4096, 8), calloc(4096, 8), calloc(4096, 1), 4096, 0};
    for (long i = 0; i < xs.len; i++) (*slot(&m, xs.data[i]))++;
    printf("%ld %ld\n", m.len, *slot(&m, 7));
    return 0;
}
