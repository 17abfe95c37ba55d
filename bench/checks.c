/* Twin of checks.kvor: the same array work, with the index and overflow checks written out. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static int64_t checked(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) {
        fprintf(stderr, "overflow\n");
        exit(1);
    }
    return v;
}

int main(void) {
    int64_t table[1024];
    for (int i = 0; i < 1024; i++) table[i] = i;
    int64_t acc = 0;
    for (int64_t i = 0; i < 200000000; i++) {
        int64_t j = (i * 7) % 1024;
        if ((uint64_t)j >= 1024) abort();
        table[j] = (table[j] + 3) % 1000;
        acc = checked(checked(acc + table[j]) % 100000);
    }
    printf("%lld\n", (long long)acc);
    return 0;
}
