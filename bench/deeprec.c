/* Allocation at any recursion depth: 5000 descents of 10,000 frames, one object per frame. */
#include <stdio.h>
#include <stdlib.h>
typedef struct cell { long v; struct cell *next; } cell;
static long down(int depth, cell *up) {
    cell *c = calloc(1, sizeof *c);
    c->v = depth;
    c->next = up;
    long r = depth == 0 ? c->v + up->v : down(depth - 1, c) + 1;
    free(c);
    return r;
}
int main(void) {
    long total = 0;
    cell *top = calloc(1, sizeof *top);
    for (int i = 0; i < 5000; i++) total += down(10000, top);
    free(top);
    printf("%ld\n", total);
    return 0;
}
