/*
 * Accumulates 50 million small floating-point increments; step is volatile, so each pass reads it
 * twice.
 */
#include <stdio.h>
int main(void) {
    volatile double step = 0.000001;
    double x = 0.0;
    for (long i = 0; i < 50000000; i++) x = x + step * 1.000001 - step * 0.5;
    printf("%g\n", x);
    return 0;
}
