// Twin of entities.kvor: entities with malloc'd arrays of components and of note strings.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Holds component numbers directly, or note strings as pointers cast to 64 bits.
typedef struct {
    int64_t len, cap;
    int64_t *items;
} list;

// Owns both arrays and the strings behind notes. comps has four items from spawning onwards; notes
// starts empty.
typedef struct {
    int64_t id, hp;
    list comps, notes;
} entity;

static void add(list *l, int64_t v) {
    if (l->len == l->cap) {
        l->cap = l->cap ? l->cap * 2 : 8;
        l->items = realloc(l->items, (size_t)l->cap * sizeof(int64_t));
    }
    l->items[l->len++] = v;
}

// hp starts between 20 and 59. calloc leaves both lists with zero capacity and a null array, which
// add takes as empty.
static entity *spawn_entity(int64_t id) {
    entity *e = calloc(1, sizeof *e);
    e->id = id;
    e->hp = 20 + id % 40;
    for (int k = 0; k < 4; k++) add(&e->comps, id % 7 + k);
    return e;
}

// The strings go first, since their pointers are in the notes array that is freed next.
static void free_entity(entity *e) {
    for (int64_t i = 0; i < e->notes.len; i++) free((char *)(intptr_t)e->notes.items[i]);
    free(e->notes.items);
    free(e->comps.items);
    free(e);
}

int main(void) {
    const int64_t n = 50000;
    entity **world = malloc(n * sizeof *world);
    for (int64_t i = 0; i < n; i++) world[i] = spawn_entity(i);
    int64_t next = n, replaced = 0, noted = 0;
    for (int64_t f = 0; f < 100; f++) {
        for (int64_t i = 0; i < n; i++) {
            entity *e = world[i];
            e->hp = e->hp - 1 - (e->id + f) % 3;
            // Each frame changes one of the four components in turn. hp can already be as low as
            // -2 here, because the check for death comes later in the pass.
            e->comps.items[f % 4] = (e->comps.items[f % 4] + e->hp) % 1000;
            // Adding the id staggers the notes: an entity gets one every 16 frames, and in any
            // frame only about a sixteenth of them do.
            if ((e->id + f) % 16 == 0) {
                char *s = malloc(8);
                snprintf(s, 8, "f%d", (int)(f % 10));
                add(&e->notes, (int64_t)(intptr_t)s);
                noted++;
                if (e->notes.len > 4) {
                    int64_t last = e->notes.items[e->notes.len - 1];
                    for (int64_t k = 0; k < e->notes.len - 1; k++) free((char *)(intptr_t)e->notes.items[k]);
                    free(e->notes.items);
                    e->notes = (list){0, 0, NULL};
                    add(&e->notes, last);
                }
            }
            // A dead entity is replaced in the same slot under a fresh id, so the world stays at
            // n. The newcomer is first updated in the next frame. A note just added is freed with
            // its owner but remains counted in noted.
            if (e->hp <= 0) {
                free_entity(e);
                world[i] = spawn_entity(next++);
                replaced++;
            }
        }
    }
    int64_t sum = 0;
    for (int64_t i = 0; i < n; i++) {
        entity *e = world[i];
        // Every entity left has positive hp, as the dead were replaced within their frame.
        sum = (sum + e->hp + e->comps.items[0] + e->comps.items[3] + e->notes.len) % 1000003;
        if (e->notes.len > 0) sum = (sum + (int64_t)strlen((const char *)(intptr_t)e->notes.items[0])) % 1000003;
    }
    printf("%lld %lld %lld\n", (long long)replaced, (long long)noted, (long long)sum);
    return 0;
}
