/* Threads that keep records at once, each doing the same work: rounds that fill an array
 * of 40 malloc'd structs, each with a malloc'd name, total them by category in an
 * open-addressing table keyed by malloc'd strings (FNV-1a), and write a one-line summary
 * with snprintf, all freed at the end of the round. `taskrecs N` runs N threads (2 by
 * default); `taskrecs N compute` runs the same loops without allocating (into arrays on
 * the thread's stack) for 8 times the rounds, as the Kvor program does. */
#include <stdint.h>
#include "task_twins.h"

typedef struct { char *name; long cat, qty; } item;
typedef struct { char *key; long value; } slot;

static char *text(const char *fmt, long a) {
    char buf[48];
    int n = snprintf(buf, sizeof buf, fmt, a);
    char *s = need(malloc((size_t)n + 1));
    memcpy(s, buf, (size_t)n + 1);
    return s;
}

static uint64_t fnv(const char *s) {
    uint64_t h = 14695981039346656037ull;
    for (; *s; s++) h = (h ^ (unsigned char)*s) * 1099511628211ull;
    return h;
}

/* The slot of `key` in a table of 16 slots (never full here). */
static slot *find(slot *table, const char *key) {
    for (uint64_t i = fnv(key) & 15;; i = (i + 1) & 15)
        if (!table[i].key || strcmp(table[i].key, key) == 0) return &table[i];
}

static long keep(long seed, long rounds) {
    long sum = 0;
    for (long r = 0; r < rounds; r++) {
        item **items = NULL;
        long len = 0, cap = 0;
        for (long i = 0; i < 40; i++) {
            if (len == cap) {
                cap = cap ? cap * 2 : 4;
                items = need(realloc(items, (size_t)cap * sizeof *items));
            }
            item *it = need(malloc(sizeof *it));
            it->name = text("item-%ld", (r * 31 + i * 17 + seed) % 10000);
            it->cat = (i * 7 + r) % 6;
            it->qty = (r + i * 3) % 50;
            items[len++] = it;
        }
        slot *totals = need(calloc(16, sizeof *totals));
        long used = 0;
        for (long i = 0; i < len; i++) {
            char *key = text("cat%ld", items[i]->cat);
            slot *s = find(totals, key);
            if (s->key) free(key);
            else { s->key = key; used++; }
            s->value += items[i]->qty + (long)strlen(items[i]->name);
        }
        char line[256];
        int at = snprintf(line, sizeof line, "round %ld:", r);
        for (long c = 0; c < 6; c++) {
            char *key = text("cat%ld", c);
            slot *s = find(totals, key);
            at += snprintf(line + at, sizeof line - (size_t)at, " %ld", s->key ? s->value : 0);
            free(key);
        }
        sum += (long)strlen(line) + used;
        for (int i = 0; i < 16; i++) free(totals[i].key);
        free(totals);
        for (long i = 0; i < len; i++) {
            free(items[i]->name);
            free(items[i]);
        }
        free(items);
    }
    return sum;
}

static long compute(long seed, long rounds) {
    long cats[40], lens[40], totals[6], sum = 0;
    for (long r = 0; r < rounds; r++) {
        for (int c = 0; c < 6; c++) totals[c] = 0;
        for (long i = 0; i < 40; i++) {
            cats[i] = (i * 7 + r) % 6;
            lens[i] = 5 + digits((r * 31 + i * 17 + seed) % 10000) + (r + i * 3) % 50;
        }
        for (long i = 0; i < 40; i++) totals[cats[i]] += lens[i];
        long line = 7 + digits(r), used = 0;
        for (int c = 0; c < 6; c++) {
            if (totals[c] > 0) used++;
            line += 1 + digits(totals[c]);
        }
        sum += line + used;
    }
    return sum;
}

int main(int argc, char **argv) { return twin_main(argc, argv, 60000, 8, keep, compute); }
