/* Twin of biglists.kvor: split of a 32 MB string into a malloc'd array of malloc'd
 * parts, or 16M strings appended to a growing array. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every string in items is malloc'd and belongs to the list; main frees the strings before the
   array. */
typedef struct { char **items; long len, cap; } strlist;

static void add(strlist *l, char *s) {
    if (l->len == l->cap) {
        l->cap = l->cap ? l->cap * 2 : 8;
        l->items = realloc(l->items, (size_t)l->cap * sizeof(char *));
        if (!l->items) abort();
    }
    l->items[l->len++] = s;
}

static char *copy_n(const char *s, size_t n) {
    char *r = malloc(n + 1);
    if (!r) abort();
    memcpy(r, s, n);
    r[n] = 0;
    return r;
}

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "split";
    long n = 16777216, count = 0, total = 0;
    strlist xs = {0, 0, 0};
    if (strcmp(mode, "split") == 0) {
        /* Both double 24 times: parts from 1 to 16777216, len from 2 to 33554432, which leaves two
           bytes, "x,", for each part. */
        long parts = 1;
        size_t len = 2;
        while (parts < n) { parts *= 2; len *= 2; }
        char *s = malloc(len + 1);
        for (size_t i = 0; i < len; i += 2) { s[i] = 'x'; s[i + 1] = ','; }
        s[len] = 0;
        const char *start = s;
        /* Each comma ends a part and the search resumes one past it. Because the text ends in a
           comma, the copy after the loop adds an empty part, so the output is 16777217 parts with
           16777216 characters in total. */
        for (const char *hit; (hit = strchr(start, ',')) != NULL; start = hit + 1) add(&xs, copy_n(start, (size_t)(hit - start)));
        add(&xs, copy_n(start, strlen(start)));
        free(s);
    } else {
        char buf[32];
        for (long i = 0; i < n; i++) {
            /* snprintf returns the length without the terminator, which is what copy_n expects. */
            int k = snprintf(buf, sizeof buf, "s%ld", i);
            add(&xs, copy_n(buf, (size_t)k));
        }
    }
    count = xs.len;
    for (long i = 0; i < xs.len; i++) total += (long)strlen(xs.items[i]);
    printf("%ld %ld\n", count, total);
    for (long i = 0; i < xs.len; i++) free(xs.items[i]);
    free(xs.items);
    return 0;
}
