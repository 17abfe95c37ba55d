// Twin of logscan.kvor: the same log lines built with snprintf into one malloc'd text,
// read back by lines and split in place; counts in open-addressing tables of malloc'd keys
// (FNV-1a), each with its keys in the order first seen.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// A null key marks a free slot, and vals[i] belongs to keys[i]. keys and order point to the same
// strdup'd strings. cap is a power of two, at least twice len.
typedef struct {
    char **keys;   // slots
    int64_t *vals; // slots
    int64_t cap;
    char **order; // keys in the order first seen
    int64_t len;
} table;

// The cast keeps bytes above 127 from being sign-extended before the XOR.
static uint64_t hash(const char *s) {
    uint64_t h = 1469598103934665603ull;
    for (; *s; s++) h = (h ^ (unsigned char)*s) * 1099511628211ull;
    return h;
}

static void init(table *t) {
    t->cap = 16;
    t->keys = calloc((size_t)t->cap, sizeof *t->keys);
    t->vals = calloc((size_t)t->cap, sizeof *t->vals);
    t->order = malloc((size_t)t->cap * sizeof *t->order);
    t->len = 0;
}

// Returns the slot of key, or the free slot where it would go. Masking with cap - 1 replaces a
// remainder because cap is a power of two. The probe ends because add keeps at least half the
// slots free.
static int64_t slot(const table *t, const char *key) {
    int64_t i = (int64_t)(hash(key) & (uint64_t)(t->cap - 1));
    while (t->keys[i] && strcmp(t->keys[i], key) != 0) i = (i + 1) & (t->cap - 1);
    return i;
}

// Moves the string pointers to new slots without copying the strings. order is only enlarged, so
// the first-seen order and len carry over.
static void grow(table *t) {
    table g = {calloc((size_t)t->cap * 2, sizeof(char *)), calloc((size_t)t->cap * 2, sizeof(int64_t)),
               t->cap * 2, realloc(t->order, (size_t)t->cap * 2 * sizeof(char *)), t->len};
    for (int64_t i = 0; i < t->cap; i++) {
        if (!t->keys[i]) continue;
        int64_t j = slot(&g, t->keys[i]);
        g.keys[j] = t->keys[i];
        g.vals[j] = t->vals[i];
    }
    free(t->keys);
    free(t->vals);
    *t = g;
}

// An absent key leads to a free slot, whose value is still 0 from calloc.
static int64_t get(const table *t, const char *key) { return t->vals[slot(t, key)]; }

// The growth check must come before the slot lookup, since growing moves every key. It does not
// ask whether key is new: with 8 keys in 16 slots, 9 * 2 > 16 grows the table even for a key it
// already has.
static void add(table *t, const char *key, int64_t by) {
    if ((t->len + 1) * 2 > t->cap) grow(t);
    int64_t i = slot(t, key);
    if (!t->keys[i]) {
        t->keys[i] = strdup(key);
        t->order[t->len++] = t->keys[i];
    }
    t->vals[i] += by;
}

// Of the 20 remainders, one gives ERROR, two WARN, three DEBUG and the rest INFO. For i = 20, 140
// + 1 leaves 1, a WARN.
static const char *level_of(int64_t i) {
    int64_t r = (i * 7 + i / 13) % 20;
    return r == 0 ? "ERROR" : r < 3 ? "WARN" : r < 6 ? "DEBUG" : "INFO";
}

static const char *path_name(int64_t k) {
    return k == 0 ? "login" : k < 3 ? "orders" : k < 6 ? "items" : k < 8 ? "search" : "cart";
}

// The n keys with the highest counts, the first seen first among equal counts.
static int64_t top(const table *t, int64_t n, const char **best) {
    // The extra byte keeps the size above zero for an empty table.
    char *taken = calloc((size_t)t->len + 1, 1);
    int64_t k = 0;
    // Each pass picks the best key not yet taken. The strict comparison lets the earlier key win a
    // tie, and k < len guarantees that one is left, so at gets set.
    for (; k < n && k < t->len; k++) {
        int64_t at = -1;
        for (int64_t i = 0; i < t->len; i++)
            if (!taken[i] && (at < 0 || get(t, t->order[i]) > get(t, t->order[at]))) at = i;
        taken[at] = 1;
        best[k] = t->order[at];
    }
    free(taken);
    return k;
}

static void print_counts(const table *t, const char **keys, int64_t n) {
    for (int64_t i = 0; i < n; i++) printf(" %s=%lld", keys[i], (long long)get(t, keys[i]));
    printf("\n");
}

int main(int argc, char **argv) {
    int64_t times = argc > 1 ? atoll(argv[1]) : 1;
    int64_t n = 100000 * times;
    size_t cap = 1 << 20, len = 0;
    char *text = malloc(cap);
    for (int64_t i = 0; i < n; i++) {
        // Keeps 256 bytes free, the same limit snprintf gets below, so a line is never cut short.
        if (len + 256 > cap) text = realloc(text, cap *= 2);
        int64_t sec = i % 86400;
        // The newline goes before each line except the first. The text therefore ends without one,
        // and the reading loop stops after the last line instead of meeting an empty one.
        len += (size_t)snprintf(text + len, 256, "%s2026-12-18T%02lld:%02lld:%02lld %s svc%lld user=u%lld ms=%lld path=/api/%s/%lld",
                                i ? "\n" : "", (long long)(sec / 3600), (long long)(sec / 60 % 60), (long long)(sec % 60),
                                level_of(i), (long long)(i * 31 % 17), (long long)(i % 5003 * 7919 % 5003),
                                (long long)(i * 37 % 997 + i % 13 * 50), path_name(i * 13 % 11), (long long)(i * 3 % 40));
    }
    table levels, services, users, paths, path_ms, hours;
    init(&levels); init(&services); init(&users); init(&paths); init(&path_ms); init(&hours);
    int64_t bytes = 0, slow = 0;
    char *line = text;
    for (;;) {
        char *end = strchr(line, '\n');
        if (end) *end = 0;
        // Must run before the split, which writes terminators over the spaces and would shorten
        // the line. The extra 1 stands for the newline.
        bytes += (int64_t)strlen(line) + 1;
        char *f[8];
        int nf = 0;
        // The five spaces in a line give six fields: time, level, service, user, duration and
        // path.
        for (char *p = line; nf < 8;) {
            f[nf++] = p;
            p = strchr(p, ' ');
            if (!p) break;
            *p++ = 0;
        }
        add(&levels, f[1], 1);
        add(&services, f[2], 1);
        // The offsets skip the labels: 5 for "user=" and "path=", 3 for "ms=".
        add(&users, f[3] + 5, 1);
        int64_t ms = atoll(f[4] + 3);
        add(&paths, f[5] + 5, 1);
        add(&path_ms, f[5] + 5, ms);
        if (ms >= 900) slow++;
        if (strcmp(f[1], "ERROR") == 0) {
            // The date and the T take 11 characters, so the hour digits are at 11 and 12. The
            // buffer is local, but add stores its own copy.
            char hour[3] = {f[0][11], f[0][12], 0};
            add(&hours, hour, 1);
        }
        if (!end) break;
        line = end + 1;
    }
    printf("%lld lines, %lld bytes, %lld slow\n", (long long)n, (long long)bytes, (long long)slow);
    printf("levels:");
    print_counts(&levels, (const char **)levels.order, levels.len);
    printf("%lld services, %lld users, %lld paths\n", (long long)services.len, (long long)users.len,
           (long long)paths.len);
    // Borrows strings owned by the tables and is reused for each ranking, so each must be printed
    // before the next call of top.
    const char *best[5];
    int64_t k = top(&paths, 5, best);
    // paths and path_ms received the same keys, so every hit count divided by here is at least 1.
    for (int64_t i = 0; i < k; i++)
        printf("  %s %lld hits, %lld ms\n", best[i], (long long)get(&paths, best[i]),
               (long long)(get(&path_ms, best[i]) / get(&paths, best[i])));
    printf("users:");
    // top fills best while the arguments are evaluated, before print_counts starts to read it.
    print_counts(&users, best, top(&users, 3, best));
    printf("errors by hour:");
    print_counts(&hours, best, top(&hours, 2, best));
    free(text);
    return 0;
}
