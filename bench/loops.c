/*
 * Sums shift, XOR and remainder results over 200 million passes; the volatile bound is reread each
 * time.
 */
#include <stdio.h>
int main(void) {
    volatile long n = 200000000;
    long acc = 0;
    for (long i = 0; i < n; i++) acc += (i ^ (i >> 3)) % 7;
    printf("%ld\n", acc);
    return 0;
}
