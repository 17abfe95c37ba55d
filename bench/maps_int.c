/*
 * Runs eight rounds of updates, lookups and deletions on a hash map that grows from 8 slots, then
 * prints its size, the hits and their sum. put, get and del all go through find, which needs at
 * least one EMPTY slot to stop at. put preserves that by rehashing before the table gets too full,
 * counting tombstones as occupied.
 */
#include <stdio.h>
#include <stdlib.h>
/* An open-addressing map of 64-bit keys and values: power-of-two capacity,
 * Fibonacci hashing, linear probing, tombstones, rehash at 3/4 load. */
enum { EMPTY, USED, DELETED };
typedef struct { long key, val; unsigned char state; } slot;
/* len counts USED slots and tombs DELETED ones; the rest are EMPTY. */
typedef struct { slot *s; unsigned long cap, len, tombs; } map;
/* Uses the top bits of the product: for cap 8 the shift is 61, which leaves an index from 0 to 7.
   cap must be a power of two above 1. */
static unsigned long hash(long k, unsigned long cap) { return ((unsigned long)k * 11400714819323198485ul) >> (64 - __builtin_ctzl(cap)); }
static void put(map *m, long k, long v);
/* Reinserting only USED entries drops the tombstones. The put calls cannot trigger another rehash,
   because the chosen capacity holds the old entries below the load limit. */
static void rehash(map *m, unsigned long cap) {
    slot *old = m->s;
    unsigned long oldcap = m->cap;
    m->s = calloc(cap, sizeof(slot));
    m->cap = cap;
    m->len = m->tombs = 0;
    for (unsigned long i = 0; i < oldcap; i++)
        if (old[i].state == USED) put(m, old[i].key, old[i].val);
    free(old);
}
static slot *find(const map *m, long k) {
    for (unsigned long i = hash(k, m->cap);; i = (i + 1) & (m->cap - 1)) {
        if (m->s[i].state == EMPTY) return NULL;
        /* A DELETED slot is passed over, since the key may have been placed beyond it. */
        if (m->s[i].state == USED && m->s[i].key == k) return &m->s[i];
    }
}
static void put(map *m, long k, long v) {
    slot *f = find(m, k);
    if (f) { f->val = v; return; }
    /* In 8 slots, 6 entries and no tombstones give 28 > 24 and double the table. With 2 entries
       and 4 tombstones it is rebuilt at the same size, since 2 * 3 is not above 8. */
    if (4 * (m->len + m->tombs + 1) > 3 * m->cap) rehash(m, 2 * (m->len + 1) > m->cap ? m->cap * 2 : m->cap);
    /* Hashed only now, as the rehash may have changed cap. find has shown that k is absent, so the
       first tombstone can be reused. */
    unsigned long i = hash(k, m->cap);
    while (m->s[i].state == USED) i = (i + 1) & (m->cap - 1);
    if (m->s[i].state == DELETED) m->tombs--;
    m->s[i] = (slot){k, v, USED};
    m->len++;
}
static long get(const map *m, long k) { slot *f = find(m, k); return f ? f->val : 0; }
static void del(map *m, long k) {
    slot *f = find(m, k);
    if (f) { f->state = DELETED; m->len--; m->tombs++; }
}
int main(void) {
    long n = 400000;
    map m = {calloc(8, sizeof(slot)), 8, 0, 0};
    long found = 0, sum = 0;
    for (long r = 0; r < 8; r++) {
        for (long i = 0; i < n; i++) {
            long k = (i * 7919 + r) % (n * 3);
            put(&m, k, get(&m, k) + i);
        }
        for (long i = 0; i < n; i++) {
            long k = i * 5 + r;
            if (find(&m, k)) { found++; sum += get(&m, k); }
        }
        for (long i = 0; i < n; i += 3) del(&m, (i * 7919 + r) % (n * 3));
    }
    printf("%ld %ld %ld\n", m.len, found, sum);
    return 0;
}
