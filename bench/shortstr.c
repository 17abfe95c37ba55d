/* Twin of shortstr.kvor: malloc'd names made by snprintf. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    long total = 0;
    char last[32] = "";
    for (long i = 0; i < 1500000; i++) {
        char *name = malloc(48);
        snprintf(name, 48, "item-%ld/%ld", i % 1000, i);
        size_t n = strlen(name), m = strlen(last);
        char *key = malloc(n + m + 1);
        memcpy(key, name, n);
        /* Copying m + 1 bytes brings the terminator of `last`, which ends `key`; the name was
           copied without its own. */
        memcpy(key + n, last, m + 1);
        total += (long)n + (unsigned char)name[i % 5] + (long)(strlen(key) % 3);
        /* `last` changes after `key` is built, so the "100" written at i = 100 first appears in
           the key of i = 101. */
        if (i % 100 == 0) snprintf(last, sizeof last, "%ld", i);
        free(key);
        free(name);
    }
    printf("%ld\n", total);
    return 0;
}
