// Twin of btreelists.kvor: the same B+ tree, each node's keys, values and children in
// growable malloc'd arrays, new arrays at each split (the old ones freed).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// Items are 64-bit integers; in a node's kids they are node pointers cast to that width.
typedef struct {
    int64_t len, cap;
    int64_t *items;
} list;

// In a leaf, vals[i] belongs to keys[i] and kids stays empty. An inner node leaves vals empty and
// has one more kid than keys. A node may reach 33 keys during an insert, but is split before the
// insert returns.
typedef struct node {
    int leaf;
    list keys, vals, kids;
} node;

// Second result of a split: the key that the parent must put before the new right node. The caller
// has to read it before its own split overwrites it.
static int64_t sep_key = 0;

static void add(list *l, int64_t v) {
    if (l->len == l->cap) {
        l->cap = l->cap ? l->cap * 2 : 8;
        l->items = realloc(l->items, (size_t)l->cap * sizeof(int64_t));
    }
    l->items[l->len++] = v;
}

// The append only makes room; the shift then overwrites that last slot, unless pos is the end.
static void insert_at(list *l, int64_t pos, int64_t v) {
    add(l, v);
    for (int64_t j = l->len - 1; j > pos; j--) l->items[j] = l->items[j - 1];
    l->items[pos] = v;
}

// An inner search steps past an equal key, because a separator equals the smallest key of the
// subtree to its right. With keys 10 and 20, looking for 20 gives 1 in a leaf but 2 in an inner
// node.
static int64_t position(const node *n, int64_t key, int inner) {
    int64_t pos = 0;
    while (pos < n->keys.len && (n->keys.items[pos] < key || (inner && n->keys.items[pos] == key))) pos++;
    return pos;
}

static node *node_new(int leaf) {
    node *n = calloc(1, sizeof *n);
    n->leaf = leaf;
    return n;
}

// With 33 keys, 16 stay on the left and 17 go right. The separator is a copy: its key stays in the
// right leaf with its value.
static node *split_leaf(node *n) {
    node *right = node_new(1);
    int64_t half = n->keys.len / 2;
    list lk = {0, 0, NULL}, lv = {0, 0, NULL};
    for (int64_t i = 0; i < n->keys.len; i++) {
        if (i < half) { add(&lk, n->keys.items[i]); add(&lv, n->vals.items[i]); }
        else { add(&right->keys, n->keys.items[i]); add(&right->vals, n->vals.items[i]); }
    }
    free(n->keys.items);
    free(n->vals.items);
    n->keys = lk;
    n->vals = lv;
    sep_key = right->keys.items[0];
    return right;
}

// The middle key moves up and stays in neither half. From 33 keys and 34 kids, key 16 is taken
// out, and each side gets 16 keys and 17 kids.
static node *split_inner(node *n) {
    node *right = node_new(0);
    int64_t half = n->keys.len / 2;
    int64_t sep = n->keys.items[half];
    list lk = {0, 0, NULL}, lc = {0, 0, NULL};
    for (int64_t i = 0; i < n->keys.len; i++) {
        if (i < half) add(&lk, n->keys.items[i]);
        if (i > half) add(&right->keys, n->keys.items[i]);
    }
    for (int64_t i = 0; i < n->kids.len; i++) {
        if (i <= half) add(&lc, n->kids.items[i]);
        else add(&right->kids, n->kids.items[i]);
    }
    free(n->keys.items);
    free(n->kids.items);
    n->keys = lk;
    n->kids = lc;
    sep_key = sep;
    return right;
}

// Returns the new right sibling if n was split, with its separator in sep_key, or NULL if the
// parent has nothing to add. An existing key only has its value replaced.
static node *insert(node *n, int64_t key, int64_t val) {
    if (n->leaf) {
        int64_t pos = position(n, key, 0);
        if (pos < n->keys.len && n->keys.items[pos] == key) {
            n->vals.items[pos] = val;
            return NULL;
        }
        insert_at(&n->keys, pos, key);
        insert_at(&n->vals, pos, val);
        return n->keys.len > 32 ? split_leaf(n) : NULL;
    }
    int64_t child = position(n, key, 1);
    node *grown = insert((node *)(intptr_t)n->kids.items[child], key, val);
    if (!grown) return NULL;
    // The separator takes the child's old key position and the new node goes just after the child,
    // which keeps kids one longer than keys.
    insert_at(&n->keys, child, sep_key);
    insert_at(&n->kids, child + 1, (int64_t)(intptr_t)grown);
    return n->keys.len > 32 ? split_inner(n) : NULL;
}

static int64_t lookup(const node *n, int64_t key) {
    while (!n->leaf) n = (const node *)(intptr_t)n->kids.items[position(n, key, 1)];
    int64_t pos = position(n, key, 0);
    return pos < n->keys.len && n->keys.items[pos] == key ? n->vals.items[pos] : -1;
}

// Scatters the keys so that inserts land all over the tree: 1234 gives 234 * 7919 + 3163 =
// 1856209, and the remainder is 856206.
static int64_t key_of(int64_t i) { return ((i % 1000) * 7919 + (i / 1000) * 3163) % 1000003; }

int main(void) {
    const int64_t n = 400000;
    node *root = node_new(1);
    for (int64_t i = 0; i < n; i++) {
        node *grown = insert(root, key_of(i), i % 1000);
        // Only a split of the root makes the tree deeper, so all leaves stay at the same depth.
        if (grown) {
            node *top = node_new(0);
            add(&top->keys, sep_key);
            add(&top->kids, (int64_t)(intptr_t)root);
            add(&top->kids, (int64_t)(intptr_t)grown);
            root = top;
        }
    }
    int64_t found = 0, sum = 0;
    for (int64_t i = 0; i < n; i++) {
        // 3 and 400000 share no factor, so this visits each insert index once, in another order.
        int64_t v = lookup(root, key_of(i * 3 % n));
        if (v >= 0) {
            found++;
            sum = (sum + v) % 1000003;
        }
    }
    printf("%lld %lld\n", (long long)found, (long long)sum);
    return 0;
}
