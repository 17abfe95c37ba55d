/* Threads that build text at once, each doing the same work: rounds that fill an array of
 * 30 malloc'd structs with two strings each (a malloc'd name, a city from a table), keep
 * the names of the older ones joined with their city in a second array, join that into
 * one malloc'd line, all freed at the end of the round. `taskpeople N` runs N threads (2
 * by default); `taskpeople N compute` runs the same loops without allocating (into
 * arrays on the thread's stack) for 16 times the rounds, as the Kvor program does. */
#include "task_twins.h"

typedef struct { char *name; const char *city; long age; } person;

static const char *cities[5] = {"Lisboa", "Porto", "Braga", "Faro", "Coimbra"};

static long gather(long seed, long rounds) {
    long sum = 0;
    for (long r = 0; r < rounds; r++) {
        person **people = NULL;
        long len = 0, cap = 0;
        for (long i = 0; i < 30; i++) {
            if (len == cap) {
                cap = cap ? cap * 2 : 4;
                people = need(realloc(people, (size_t)cap * sizeof *people));
            }
            person *p = need(malloc(sizeof *p));
            char buf[48];
            int n = snprintf(buf, sizeof buf, "p%ld-%ld", (seed * 131 + r * 7 + i) % 100000, i);
            p->name = need(malloc((size_t)n + 1));
            memcpy(p->name, buf, (size_t)n + 1);
            p->city = cities[(r + i * 3) % 5];
            p->age = (i * 7 + r) % 90;
            people[len++] = p;
        }
        char **older = NULL;
        long count = 0, room = 0;
        size_t total = 0;
        for (long i = 0; i < len; i++) {
            if (people[i]->age <= 30) continue;
            if (count == room) {
                room = room ? room * 2 : 4;
                older = need(realloc(older, (size_t)room * sizeof *older));
            }
            size_t a = strlen(people[i]->name), b = strlen(people[i]->city);
            char *s = need(malloc(a + b + 2));
            memcpy(s, people[i]->name, a);
            s[a] = '@';
            memcpy(s + a + 1, people[i]->city, b + 1);
            older[count++] = s;
            total += a + b + 1;
        }
        char *line = need(malloc(total + (size_t)count + 1));
        size_t at = 0;
        for (long i = 0; i < count; i++) {
            if (i > 0) line[at++] = ',';
            size_t n = strlen(older[i]);
            memcpy(line + at, older[i], n);
            at += n;
        }
        line[at] = 0;
        sum += (long)strlen(line) + count;
        free(line);
        for (long i = 0; i < count; i++) free(older[i]);
        free(older);
        for (long i = 0; i < len; i++) {
            free(people[i]->name);
            free(people[i]);
        }
        free(people);
    }
    return sum;
}

static long measure(long seed, long rounds) {
    long nameLens[30], picked[30], ages[30], cityLens[5], sum = 0;
    for (int c = 0; c < 5; c++) cityLens[c] = (long)strlen(cities[c]);
    for (long r = 0; r < rounds; r++) {
        for (long i = 0; i < 30; i++) {
            nameLens[i] = 2 + digits((seed * 131 + r * 7 + i) % 100000) + digits(i);
            picked[i] = cityLens[(r + i * 3) % 5];
            ages[i] = (i * 7 + r) % 90;
        }
        long count = 0, line = 0;
        for (long i = 0; i < 30; i++) {
            if (ages[i] > 30) {
                if (count > 0) line++;
                line += nameLens[i] + 1 + picked[i];
                count++;
            }
        }
        sum += line + count;
    }
    return sum;
}

int main(int argc, char **argv) { return twin_main(argc, argv, 40000, 16, gather, measure); }
