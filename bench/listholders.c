// Twin of listholders.kvor: 5M short strings made and freed beside 1M records that each
// hold a malloc'd array of four ints (`listholders lists`) or four int fields (`ints`);
// `setup` after the mode: the records alone.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    int64_t len, cap;
    int64_t *items;
} list;
typedef struct {
    list *xs;
} holder;
typedef struct {
    int64_t a, b, c, d;
} fields;

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "lists";
    int lists = strcmp(mode, "lists") == 0;
    int strings = argc > 2 && strcmp(argv[2], "setup") == 0 ? 0 : 5;
    const int n = 1000000;
    holder **holders = malloc(n * sizeof *holders);
    fields **fs = malloc(n * sizeof *fs);
    for (int i = 0; i < n; i++) {
        if (lists) {
            holder *h = malloc(sizeof *h);
            h->xs = malloc(sizeof *h->xs);
            h->xs->len = 0;
            h->xs->cap = 8;
            h->xs->items = malloc(8 * sizeof(int64_t));
            for (int k = 0; k < 4; k++) h->xs->items[h->xs->len++] = i % 1000 + k;
            holders[i] = h;
        } else {
            fields *f = malloc(sizeof *f);
            f->a = i % 1000; f->b = f->a + 1; f->c = f->a + 2; f->d = f->a + 3;
            fs[i] = f;
        }
    }
    int64_t churn = 0;
    for (int i = 0; i < strings * n; i++) {
        char *s = malloc(16);
        snprintf(s, 16, "s%d", i % 1000);
        churn = (churn + (int64_t)strlen(s)) % 1000003;
        free(s);
    }
    int64_t sum = 0;
    for (int i = 0; i < n; i++) {
        if (lists) sum = (sum + holders[i]->xs->items[0] + holders[i]->xs->items[3]) % 1000003;
        else sum = (sum + fs[i]->a + fs[i]->d) % 1000003;
    }
    printf("%lld %lld\n", (long long)churn, (long long)sum);
    return 0;
}
