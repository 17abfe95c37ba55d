// Twin of deadlists.kvor: a ring of 4,096 records, each holding a malloc'd array of four
// ints and a name, each freed when a new one takes its place.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    int64_t len, cap;
    int64_t *items;
    char *name;
} holder;

static holder *holder_new(void) {
    holder *h = calloc(1, sizeof *h);
    return h;
}

static void holder_free(holder *h) {
    free(h->items);
    free(h->name);
    free(h);
}

int main(int argc, char **argv) {
    int times = argc > 1 ? atoi(argv[1]) : 1;
    const int ring = 4096;
    holder **live = malloc(ring * sizeof *live);
    for (int i = 0; i < ring; i++) live[i] = holder_new();
    int64_t total = 0;
    for (int i = 0; i < times * 500000; i++) {
        holder *h = holder_new();
        h->cap = 8;
        h->items = malloc(8 * sizeof(int64_t));
        for (int k = 0; k < 4; k++) h->items[h->len++] = i + k;
        h->name = malloc(16);
        snprintf(h->name, 16, "h%d", i % 100);
        holder *gone = live[i % ring];
        total = (total + gone->len + (int64_t)(gone->name ? strlen(gone->name) : 0)) % 1000003;
        holder_free(gone);
        live[i % ring] = h;
    }
    printf("%lld\n", (long long)total);
    return 0;
}
