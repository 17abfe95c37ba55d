/*
 * Builds 200,000 key strings and as many probe strings, then runs six rounds of updates, lookups
 * and deletions on a hash map. Keys and probes are separate allocations, so equal keys are matched
 * by content and not by pointer. put searches first, rehashes if needed and then inserts; both
 * find and insert rely on the free slots this leaves.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* An open-addressing map of string keys (not copied) and 64-bit values: FNV-1a
 * hash stored per slot and compared before the key, power-of-two capacity,
 * linear probing, tombstones, rehash at 3/4 load. */
enum { EMPTY, USED, DELETED };
/* The key is borrowed, so its string must outlive the entry. The stored hash spares most strcmp
   calls and lets the table be rebuilt without reading the strings. */
typedef struct { const char *key; long val; uint32_t hash; unsigned char state; } slot;
typedef struct { slot *s; size_t cap, len, tombs; } map;
static uint32_t hash(const char *k) {
    uint32_t h = 2166136261u;
    for (; *k; k++) h = (h ^ (unsigned char)*k) * 16777619u;
    return h;
}
/* h must be hash(k). An EMPTY slot ends the search, while a DELETED one does not, because later
   keys may have probed past it. */
static slot *find(const map *m, const char *k, uint32_t h) {
    for (size_t i = h & (m->cap - 1);; i = (i + 1) & (m->cap - 1)) {
        slot *s = &m->s[i];
        if (s->state == EMPTY) return NULL;
        if (s->state == USED && s->hash == h && strcmp(s->key, k) == 0) return s;
    }
}
/* Does not look for duplicates or check the load: k must be absent and a free slot must exist. It
   takes the first slot that is not USED, tombstones included. */
static void insert(map *m, const char *k, uint32_t h, long v) {
    size_t i = h & (m->cap - 1);
    while (m->s[i].state == USED) i = (i + 1) & (m->cap - 1);
    if (m->s[i].state == DELETED) m->tombs--;
    m->s[i] = (slot){k, v, h, USED};
    m->len++;
}
/* Calls insert directly, as the old keys are known to be distinct and the new table has room. */
static void rehash(map *m, size_t cap) {
    slot *old = m->s;
    size_t oldcap = m->cap;
    m->s = calloc(cap, sizeof(slot));
    m->cap = cap;
    m->len = m->tombs = 0;
    for (size_t i = 0; i < oldcap; i++)
        if (old[i].state == USED) insert(m, old[i].key, old[i].hash, old[i].val);
    free(old);
}
static void put(map *m, const char *k, long v) {
    uint32_t h = hash(k);
    slot *f = find(m, k, h);
    if (f) { f->val = v; return; }
    /* Tombstones count towards the load because they lengthen probes. If live entries would fill
       at most half the table, it is rebuilt at the same size just to clear them. */
    if (4 * (m->len + m->tombs + 1) > 3 * m->cap) rehash(m, 2 * (m->len + 1) > m->cap ? m->cap * 2 : m->cap);
    insert(m, k, h, v);
}
/* Returns 0 for an absent key, so contains is needed to tell that from a stored 0. */
static long get(const map *m, const char *k) { slot *f = find(m, k, hash(k)); return f ? f->val : 0; }
static int contains(const map *m, const char *k) { return find(m, k, hash(k)) != NULL; }
static void del(map *m, const char *k) {
    slot *f = find(m, k, hash(k));
    if (f) { f->state = DELETED; m->len--; m->tombs++; }
}
static char *text(long v) {
    char buf[32];
    int n = snprintf(buf, sizeof buf, "key:%ld", v);
    char *s = malloc((size_t)n + 1);
    /* The extra byte copies the terminator, which n leaves out. */
    memcpy(s, buf, (size_t)n + 1);
    return s;
}
int main(void) {
    long n = 200000;
    char **keys = malloc(n * sizeof *keys), **probes = malloc(n * sizeof *probes);
    for (long i = 0; i < n; i++) keys[i] = text(i * 7919);
    /* Probe 1 is "key:23757", the same text as keys[3]. Multipliers of 200000 and above match no
       key, so about a third of the lookups miss. */
    for (long i = 0; i < n; i++) probes[i] = text(i * 3 % (n * 2) * 7919);
    map m = {calloc(8, sizeof(slot)), 8, 0, 0};
    long found = 0, sum = 0;
    for (long r = 0; r < 6; r++) {
        for (long i = 0; i < n; i++) {
            /* 31 shares no factor with n, so each round updates every key once. */
            const char *k = keys[(i * 31 + r) % n];
            put(&m, k, get(&m, k) + i);
        }
        for (long i = 0; i < n; i++) {
            const char *k = probes[(i + r) % n];
            if (contains(&m, k)) { found++; sum += get(&m, k); }
        }
        for (long i = 0; i < n; i += 3) del(&m, probes[(i * 7 + r) % n]);
    }
    printf("%ld %ld %ld\n", (long)m.len, found, sum);
    return 0;
}
