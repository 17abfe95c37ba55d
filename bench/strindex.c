/* Twin of strindex.kvor: the length kept beside the text, one-byte copies malloc'd. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Returns a new one-character string that the caller must free. */
static char *byte_copy(const char *s, long at) {
    char *r = malloc(2);
    r[0] = s[at];
    r[1] = 0;
    return r;
}

int main(int argc, char **argv) {
    long n = argc > 1 ? atol(argv[1]) : 2000000;
    /* Rounds down to whole thousands: 2500 becomes 2000, while the default 2000000 stays as it is. */
    long len = n / 1000 * 1000;
    char *text = malloc((size_t)len + 1);
    /* The alphabet restarts at every thousand, so position 999 holds 'l' and position 1000 holds
       'a' again. */
    for (long p = 0; p < len; p++) text[p] = (char)('a' + (p % 1000) % 26);
    text[len] = 0;
    long total = 0, at = 0;
    for (long k = 0; k < 1000000; k++) {
        at = (at + 7919) % n;
        char *a = byte_copy(text, at), *b = byte_copy(text, at);
        total += len % 7 + (unsigned char)text[at] + (long)strlen(a) + (long)strlen(b);
        free(a);
        free(b);
    }
    printf("%ld\n", total);
    free(text);
    return 0;
}
