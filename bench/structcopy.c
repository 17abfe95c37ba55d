/* C twin of structcopy.kvor: a struct of three longs and a name copied by assignment out
 * of an array (`list`, `fixed`), passed by value (`param`), returned (`ret`), updated by
 * a call returning its next value (`update`), returned as an argument (`arg`), by a call
 * through a pointer tested for null first (`opt`) and by a getter function (`getter`). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct Rule { long write; long move; long next; char *name; } Rule;

static long score(Rule r) { return r.write + r.move * 2 + r.next; }
static Rule pick(const Rule *rules, long i) { return rules[i]; }
typedef struct Book { const Rule *rules; long at; } Book;
static Rule take(const Book *b, long i) { return b->rules[i]; }
static Rule current(const Book *b) { return b->rules[b->at]; }
static Rule step(Rule acc, Rule r) {
    Rule n = acc;
    n.write = (acc.write + r.write) % 7;
    n.move = (acc.move + r.move) % 11;
    n.next = (acc.next + r.next) % 13;
    return n;
}

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "list";
    const long n = 10000000;
    Rule *rules = malloc(16 * sizeof *rules);
    Rule fixed[16];
    for (long i = 0; i < 16; i++) {
        Rule r;
        r.write = i % 2;
        r.move = i % 3;
        r.next = i % 5;
        r.name = malloc(8);
        snprintf(r.name, 8, "q%ld", i);
        rules[i] = r;
        fixed[i] = r;
    }
    Rule *volatile list = rules;
    Rule *volatile array = fixed;
    long total = 0;
    if (strcmp(mode, "list") == 0) {
        for (long i = 0; i < n; i++) { Rule r = list[i % 16]; total = total + r.write + r.move + r.next; }
    } else if (strcmp(mode, "fixed") == 0) {
        for (long i = 0; i < n; i++) { Rule r = array[i % 16]; total = total + r.write + r.move + r.next; }
    } else if (strcmp(mode, "param") == 0) {
        for (long i = 0; i < n; i++) total = total + score(list[i % 16]);
    } else if (strcmp(mode, "update") == 0) {
        Rule acc = list[0];
        for (long i = 0; i < n; i++) { acc = step(acc, list[i % 16]); total = total + acc.next; }
    } else if (strcmp(mode, "opt") == 0 || strcmp(mode, "getter") == 0) {
        Book book = {rules, 0};
        Book *volatile bp = &book;
        const Rule none = {0, 0, 0, NULL};
        if (strcmp(mode, "opt") == 0) {
            for (long i = 0; i < n; i++) { Rule r = bp != NULL ? take(bp, i % 16) : none; total = total + r.write + r.next; }
        } else {
            for (long i = 0; i < n; i++) { bp->at = i % 16; Rule r = current(bp); total = total + r.write + r.next; }
        }
    } else if (strcmp(mode, "arg") == 0) {
        for (long i = 0; i < n; i++) total = total + score(pick(list, i % 16));
    } else {
        for (long i = 0; i < n; i++) { Rule r = pick(list, i % 16); total = total + r.write + r.next; }
    }
    printf("%s %ld\n", mode, total);
    return 0;
}
