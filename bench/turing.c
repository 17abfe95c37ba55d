// Twin of turing.kvor: the same busy beaver, its rules parsed into an array of structs,
// on a realloc'd array of cells grown at either end (to the left by a new array of twice
// the length).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct { int64_t write, move, next; } rule;

// A letter's position is its state number, so A is 0 and H, the halting state, is 5.
static const char *names = "ABCDEH";

// Reads six characters per rule: "A0:1RB" gives write 1, move 1, next 1. The "A0" prefix is
// skipped, so the rules must be listed in order of state, then symbol.
static int64_t parse_rules(const char *text, rule *rules) {
    int64_t n = 0;
    for (const char *p = text; *p;) {
        rules[n].write = p[3] - '0';
        rules[n].move = p[4] == 'L' ? -1 : 1;
        rules[n].next = strchr(names, p[5]) - names;
        n++;
        p += 6;
        if (*p == ' ') p++;
    }
    return n;
}

int main(int argc, char **argv) {
    int64_t times = argc > 1 ? atoll(argv[1]) : 1;
    int64_t limit = 10000000 * times;
    rule rules[16];
    int64_t nrules = parse_rules("A0:1RB A1:1LC B0:1RC B1:1RB C0:1RD C1:0LE D0:1LA D1:1LD E0:1RH E1:0LA", rules);
    int64_t halt = strchr(names, 'H') - names;
    // `len` counts the cells in use and `cap` those allocated; they differ only after growth to
    // the right.
    int64_t len = 16, cap = 16;
    int64_t *tape = calloc((size_t)cap, sizeof *tape);
    int64_t origin = 8, head = origin, state = 0, steps = 0, leftmost = 0, rightmost = 0;
    int64_t used[16] = {0};
    while (steps < limit && state != halt) {
        // Two rules per state: state C (2) reading 1 selects index 5, the rule "C1:0LE".
        int64_t at = state * 2 + tape[head];
        rule r = rules[at];
        used[at]++;
        tape[head] = r.write;
        head += r.move;
        state = r.next;
        steps++;
        if (head < 0) {
            int64_t *wider = calloc((size_t)len * 2, sizeof *wider);
            // The old cells become the upper half. With 16 cells, a head at -1 moves to 15 and the
            // origin from 8 to 24, so their distance is unchanged.
            memcpy(wider + len, tape, (size_t)len * sizeof *tape);
            free(tape);
            head += len;
            origin += len;
            tape = wider;
            len *= 2;
            cap = len;
        } else if (head == len) {
            if (len == cap) tape = realloc(tape, (size_t)(cap *= 2) * sizeof *tape);
            // realloc leaves the added cells undefined, so each is zeroed as the head first
            // reaches it.
            tape[len++] = 0;
        }
        // Positions are measured from the starting cell, which keeps them valid when the tape is
        // moved.
        if (head - origin < leftmost) leftmost = head - origin;
        if (head - origin > rightmost) rightmost = head - origin;
    }
    int64_t ones = 0;
    for (int64_t i = 0; i < len; i++) ones += tape[i];
    printf("%lld steps, state %c, %lld ones, cells %lld to %lld, head at %lld\n", (long long)steps, names[state],
           (long long)ones, (long long)leftmost, (long long)rightmost, (long long)(head - origin));
    printf("rules:");
    // Undoes the index calculation of the main loop: 5 prints as C1.
    for (int64_t i = 0; i < nrules; i++) printf(" %c%lld=%lld", names[i / 2], (long long)(i % 2), (long long)used[i]);
    printf("\n");
    free(tape);
    return 0;
}
