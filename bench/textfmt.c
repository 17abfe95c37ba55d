#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* Each line formatted once with snprintf into a new heap string. */
int main(void) {
    long total = 0;
    for (long i = 0; i < 1000000; i++) {
        double x = i * 0.25;
        char buf[96];
        int n = snprintf(buf, sizeof buf, "row %ld: x=%g, y=%ld;", i, x, i % 7);
        char *s = malloc((size_t)n + 1);
        memcpy(s, buf, (size_t)n + 1);
        total += (long)strlen(s);
        free(s);
    }
    printf("%ld\n", total);
    return 0;
}
