/* C twin of refstores.kvor: an array of 1000 pointers to nodes written 20M times
 * (`list`), or one struct field written as often (`field`). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct Node { struct Node *next; long v; } Node;

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "list";
    const long n = 20000000;
    Node **pool = malloc(1000 * sizeof *pool);
    for (long i = 0; i < 1000; i++) { pool[i] = calloc(1, sizeof(Node)); pool[i]->v = i; }
    Node **xs = malloc(1000 * sizeof *xs);
    for (long i = 0; i < 1000; i++) xs[i] = pool[0];
    Node *holder = calloc(1, sizeof(Node));
    long total = 0;
    if (strcmp(mode, "list") == 0) {
        for (long i = 0; i < n; i++) { *(Node *volatile *)&xs[i % 1000] = pool[(i * 7) % 1000]; }
        for (long i = 0; i < 1000; i++) total += xs[i]->v;
    } else {
        for (long i = 0; i < n; i++) {
            *(Node *volatile *)&holder->next = pool[(i * 7) % 1000];
            total += holder->next->v % 2;
        }
    }
    printf("%s %ld\n", mode, total);
    return 0;
}
