/*
 * Joins the numbers 0 to 99 into a 190-character string, a hundred thousand times. Each append
 * copies the whole text into a new block of exact size and frees the old one.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(void) {
    long total = 0;
    for (int i = 0; i < 100000; i++) {
        char *s = calloc(1, 1);
        for (int j = 0; j < 100; j++) {
            char num[24];
            snprintf(num, sizeof num, "%d", j);
            size_t a = strlen(s), b = strlen(num);
            char *t = malloc(a + b + 1);
            memcpy(t, s, a);
            memcpy(t + a, num, b + 1);
            free(s);
            s = t;
        }
        total += (long)strlen(s);
        free(s);
    }
    printf("%ld\n", total);
    return 0;
}
