/*
 * Builds, counts and frees five complete binary trees in turn, all by recursion that ends at null
 * children. Depth 20 gives 2^21 - 1 = 2097151 nodes per tree.
 */
#include <stdio.h>
#include <stdlib.h>
typedef struct node { struct node *left, *right; } node;
static node *build(int d) {
    node *n = calloc(1, sizeof *n);
    if (d > 0) { n->left = build(d - 1); n->right = build(d - 1); }
    return n;
}
static long count(node *n) { return n ? 1 + count(n->left) + count(n->right) : 0; }
static void release(node *n) { if (n) { release(n->left); release(n->right); free(n); } }
int main(void) {
    long total = 0;
    for (int i = 0; i < 5; i++) { node *t = build(20); total += count(t); release(t); }
    printf("%ld\n", total);
    return 0;
}
