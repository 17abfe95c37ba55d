/* Memory that must be reclaimed: lists returned by calls, struct copies and closures, each made a million times. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
typedef struct { char **items; long len; } strlist;
/* The caller owns the array and each string in it. The array has room for 8 parts, so the text may
   hold at most 7 separators. */
static strlist split(const char *s, char sep) {
    strlist l = {malloc(8 * sizeof(char *)), 0};
    const char *start = s;
    for (const char *p = s;; p++) {
        /* The terminator closes a part just as a separator does: "a,bb,ccc" gives three parts, and
           an empty text gives one empty part. */
        if (*p == sep || !*p) {
            char *part = malloc((size_t)(p - start) + 1);
            memcpy(part, start, (size_t)(p - start));
            part[p - start] = 0;
            l.items[l.len++] = part;
            if (!*p) break;
            start = p + 1;
        }
    }
    return l;
}
typedef struct { int x, y; } vec;
/* `v` is the callee's own copy, so `a` in main stays at zero and `b.x` equals `i`. */
static vec moved(vec v, int dx) { v.x += dx; return v; }
typedef struct { int base; } env;
static int add(const env *e, int x) { return x + e->base; }
int main(void) {
    long total = 0;
    for (int i = 0; i < 600000; i++) {
        strlist parts = split("a,bb,ccc", ',');
        total += parts.len;
        /* The strings go first, because their addresses are stored in the array. */
        for (long k = 0; k < parts.len; k++) free(parts.items[k]);
        free(parts.items);
    }
    vec a = {0, 0};
    for (int i = 0; i < 2000000; i++) { vec b = moved(a, i); total += b.x % 7; }
    for (int i = 0; i < 2000000; i++) {
        env *e = malloc(sizeof *e);
        e->base = i % 5;
        total += add(e, 1);
        free(e);
    }
    printf("%ld\n", total);
    return 0;
}
