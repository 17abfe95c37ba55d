/* String functions. A runtime string is a pointer to NUL-terminated UTF-8 bytes;
 * every function works on bytes. Every string returned here is a new managed
 * block (kvor_gas_str: a plain heap block), which the caller may release with
 * kvor_str_free and the collector reclaims when unreachable; most are text
 * blocks, whose header holds their length, so that the functions here read the
 * length of their operands without scanning for the NUL. Most functions read a
 * null string as "". No function keeps state. Work on long strings goes in
 * pieces with a safe point between them (gc_pace); the pacer of each such
 * function names its operands and its result. */
#include "strings.h"
#include "../alloc/alloc.h"
#include "../core/core.h"
#include "../gc/gc.h"

#include <stdlib.h>
#include <string.h>

static const char *str_or_empty(const char *s) { return s ? s : ""; }

/* A new managed string of n bytes copied from src (none of them NUL), NUL-terminated. */
static char *str_new_n(const char *src, size_t n) {
    char *r = (char *)gc_text_alloc((uint64_t)n);
    memcpy(r, src, n);
    r[n] = 0;
    return r;
}

/* The bytes of s before its NUL: from the header of a text block in use or of a
 * literal, else counted in pieces (s is named by the caller's pacer). */
static size_t str_length_paced(gc_pacer *p, const char *s) {
    size_t n;
    return gc_text_length(s, &n) ? n : gc_paced_strlen(p, s);
}

static size_t str_length(const char *s) {
    size_t n;
    if (gc_text_length(s, &n)) return n;
    gc_pacer pace = {0, {s, NULL, NULL, NULL}};
    return gc_paced_strlen(&pace, s);
}

/* Work on texts shorter than a piece reaches no safe point of its own: their
 * bytes are copied at once, as before the collector asked for pieces. */
static int str_within_piece(size_t n) { return n < GC_PIECE_BYTES; }

/* A new managed string of the n bytes at base + at (none of them NUL), copied
 * in pieces; allocated old when `tenured` is set (gc_alloc_tenured). */
static char *str_copy_made(const char *base, size_t at, size_t n, int tenured) {
    char *r = (char *)(tenured ? gc_text_alloc_tenured((uint64_t)n) : gc_text_alloc((uint64_t)n));
    /* base itself, not base + at, stays in a register or on the stack across
     * the allocation, where a collection finds it. */
    __asm__ volatile("" : : "g"(base) : "memory");
    if (str_within_piece(n)) {
        memcpy(r, base + at, n);
    } else {
        gc_pacer pace = {0, {base, r, NULL, NULL}};
        gc_paced_copy(&pace, r, base + at, n);
    }
    r[n] = 0;
    return r;
}

static char *str_copy_of(const char *base, size_t at, size_t n) { return str_copy_made(base, at, n, 0); }

/* ---- comparison, length and byte access ---- */

/* strcmp in pieces: a piece in which `a` ends ends the comparison. */
static int str_compare(const char *a, const char *b) {
    gc_pacer pace = {0, {a, b, NULL}};
    for (size_t at = 0;; at += GC_PIECE_BYTES) {
        int c = strncmp(a + at, b + at, GC_PIECE_BYTES);
        if (c != 0 || strnlen(a + at, GC_PIECE_BYTES) < GC_PIECE_BYTES) return c;
        gc_pace(&pace, GC_PIECE_BYTES);
    }
}

KVOR_API int64_t kvor_str_eq(const char *a, const char *b) {
    if (a == b) return 1;
    return str_compare(str_or_empty(a), str_or_empty(b)) == 0;
}

KVOR_API int64_t kvor_str_cmp(const char *a, const char *b) {
    if (a == b) return 0;
    int c = str_compare(str_or_empty(a), str_or_empty(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

KVOR_API uint64_t kvor_str_len(const char *s) { return s ? (uint64_t)str_length(s) : 0; }

KVOR_API int64_t kvor_str_char_index(const char *s, int64_t index) {
    if (!s || index < 0) return 0;
    size_t n = str_length(s);
    if ((uint64_t)index >= n) return 0;
    return (unsigned char)s[index];
}

KVOR_API int64_t kvor_str_ord_at(const char *s, int64_t index) { return kvor_str_char_index(s, index); }

KVOR_API int64_t kvor_str_ord(const char *s) { return s ? (unsigned char)s[0] : 0; }

/* The first occurrence of pattern in s (strstr), searched in pieces. */
static const char *str_search(const char *s, const char *pattern) {
    gc_pacer pace = {0, {s, pattern, NULL}};
    size_t n = str_length_paced(&pace, s), m = str_length_paced(&pace, pattern);
    return m > n ? NULL : gc_paced_find(&pace, s, n, pattern, m);
}

/* memcmp of two n-byte ranges in pieces. */
static int str_same_bytes(gc_pacer *pace, const char *a, const char *b, size_t n) {
    for (size_t at = 0; at < n; at += GC_PIECE_BYTES) {
        size_t step = n - at < GC_PIECE_BYTES ? n - at : GC_PIECE_BYTES;
        if (memcmp(a + at, b + at, step) != 0) return 0;
        gc_pace(pace, step);
    }
    return 1;
}

KVOR_API int64_t kvor_str_index_of(const char *s, const char *pattern) {
    if (!s || !pattern) return -1;
    const char *hit = str_search(s, pattern);
    return hit ? (int64_t)(hit - s) : -1;
}

KVOR_API int64_t kvor_str_last_index_of(const char *s, const char *pattern) {
    if (!s || !pattern) return -1;
    gc_pacer pace = {0, {s, pattern, NULL}};
    size_t n = str_length_paced(&pace, s), m = str_length_paced(&pace, pattern);
    if (m == 0 || m > n) return -1;
    for (size_t i = n - m + 1; i-- > 0;) {
        if (s[i] == pattern[0] && str_same_bytes(&pace, s + i, pattern, m)) return (int64_t)i;
        gc_pace(&pace, 1);
    }
    return -1;
}

KVOR_API int64_t kvor_str_contains(const char *s, const char *pattern) {
    if (!s || !pattern) return 0;
    return str_search(s, pattern) != NULL;
}

KVOR_API int64_t kvor_str_starts(const char *s, const char *prefix) {
    if (!s || !prefix) return 0;
    gc_pacer pace = {0, {s, prefix, NULL}};
    size_t n = str_length_paced(&pace, s), m = str_length_paced(&pace, prefix);
    return n >= m && str_same_bytes(&pace, s, prefix, m);
}

KVOR_API int64_t kvor_str_ends(const char *s, const char *suffix) {
    if (!s || !suffix) return 0;
    gc_pacer pace = {0, {s, suffix, NULL}};
    size_t n = str_length_paced(&pace, s), m = str_length_paced(&pace, suffix);
    return n >= m && str_same_bytes(&pace, s + n - m, suffix, m);
}

/* ---- numbers from text ---- */

KVOR_API int64_t kvor_parse_int(const char *s) {
    if (!s) return 0;
    while (*s == ' ' || *s == '\t') s++;
    int neg = 0;
    if (*s == '-' || *s == '+') neg = *s++ == '-';
    if (*s < '0' || *s > '9') return 0;
    uint64_t v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + (uint64_t)(*s++ - '0');
    return (int64_t)(neg ? 0 - v : v);
}

KVOR_API double kvor_parse_f64(const char *s) { return s ? strtod(s, NULL) : 0.0; }

KVOR_API int64_t kvor_is_numeric(const char *s) {
    if (!s) return 0;
    while (*s == ' ' || *s == '\t') s++;
    char *end = NULL;
    strtod(s, &end);
    if (end == s) return 0;
    while (*end == ' ' || *end == '\t') end++;
    return *end == 0;
}

/* ---- new strings ---- */

/* The decimal digits of v, with a leading '-' when `negative`, written to end
 * at `end` (at most 21 bytes before it): the text "%lld" and "%llu" print, two
 * digits per step. Returns the first byte. */
static char *str_decimal(char *end, uint64_t v, int negative) {
    static const char pairs[201] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                   "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                   "8081828384858687888990919293949596979899";
    char *p = end;
    while (v >= 100) {
        unsigned d = (unsigned)(v % 100) * 2;
        v /= 100;
        *--p = pairs[d + 1];
        *--p = pairs[d];
    }
    if (v >= 10) {
        *--p = pairs[v * 2 + 1];
        *--p = pairs[v * 2];
    } else {
        *--p = (char)('0' + v);
    }
    if (negative) *--p = '-';
    return p;
}

/* The "%g" text of v in buf (at least 32 bytes); returns its length. Values
 * whose text has no exponent (magnitudes from 1e-4 up to what rounds below 1e6)
 * are converted here, exactly as the C library does: six significant digits
 * taken from the exact binary value, a tie rounded to an even last digit,
 * trailing zeros and a bare point dropped. Zero, subnormals, infinities, NaN
 * and the exponent forms go to snprintf. */
static size_t str_format_g(char *buf, double v) {
    static const uint64_t pow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    double a = v < 0 ? -v : v;
    int e10 = a >= 1e5 ? 5 : a >= 1e4 ? 4 : a >= 1e3 ? 3 : a >= 1e2 ? 2 : a >= 1e1 ? 1 : a >= 1 ? 0 : a >= 1e-1 ? -1
              : a >= 1e-2 ? -2 : a >= 1e-3 ? -3 : -4;
    int biased = (int)((bits >> 52) & 0x7FF);
    if (!(a >= 0.5e-4 && a < 1e6) || biased == 0) {
        int n = snprintf(buf, 32, "%g", v);
        return n > 0 ? (size_t)n : 0;
    }
    /* v = ±mant * 2^-shift, shift from 33 to 67 in this range. */
    uint64_t mant = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    int shift = 1075 - biased;
    unsigned __int128 scaled;
    uint64_t q;
    for (;;) { /* e10 such that 10^e10 <= a < 10^(e10 + 1), checked on the exact value */
        if (e10 < -4 || e10 > 5) {
            int n = snprintf(buf, 32, "%g", v);
            return n > 0 ? (size_t)n : 0;
        }
        scaled = (unsigned __int128)mant * pow10[5 - e10];
        q = (uint64_t)(scaled >> shift);
        if (q < 100000) e10--;
        else if (q >= 1000000) e10++;
        else break;
    }
    unsigned __int128 rest = scaled & (((unsigned __int128)1 << shift) - 1), half = (unsigned __int128)1 << (shift - 1);
    if (rest > half || (rest == half && (q & 1))) q++;
    if (q == 1000000) { /* rounded up to the next power of ten */
        if (e10 == 5) {
            int n = snprintf(buf, 32, "%g", v);
            return n > 0 ? (size_t)n : 0;
        }
        q = 100000;
        e10++;
    }
    char digits[6];
    for (int i = 5; i >= 0; i--, q /= 10) digits[i] = (char)('0' + q % 10);
    int last = 5; /* the last significant digit after trailing zeros are dropped */
    while (last > 0 && last > e10 && digits[last] == '0') last--;
    size_t n = 0;
    if (bits >> 63) buf[n++] = '-';
    if (e10 >= 0) {
        for (int i = 0; i <= e10; i++) buf[n++] = digits[i];
        if (last > e10) buf[n++] = '.';
        for (int i = e10 + 1; i <= last; i++) buf[n++] = digits[i];
    } else {
        buf[n++] = '0';
        buf[n++] = '.';
        for (int i = -1; i > e10; i--) buf[n++] = '0';
        for (int i = 0; i <= last; i++) buf[n++] = digits[i];
    }
    buf[n] = 0;
    return n;
}

/* a (null reads as "") followed by the m bytes of tail (a string or a buffer
 * on the stack), in a new string. */
static char *str_concat_n(const char *a, const char *tail, size_t m) {
    a = str_or_empty(a);
    size_t n = str_length(a);
    char *r = (char *)gc_text_alloc((uint64_t)n + m);
    if (str_within_piece(n + m)) {
        memcpy(r, a, n);
        memcpy(r + n, tail, m);
    } else {
        gc_pacer pace = {0, {a, tail, r, NULL}};
        gc_paced_copy(&pace, r, a, n);
        gc_paced_copy(&pace, r + n, tail, m);
    }
    r[n + m] = 0;
    return r;
}

KVOR_API char *kvor_str_from_int(int64_t v) {
    char buf[24], *p = str_decimal(buf + sizeof buf, v < 0 ? 0 - (uint64_t)v : (uint64_t)v, v < 0);
    return str_new_n(p, (size_t)(buf + sizeof buf - p));
}

KVOR_API char *kvor_str_from_uint(uint64_t v) {
    char buf[24], *p = str_decimal(buf + sizeof buf, v, 0);
    return str_new_n(p, (size_t)(buf + sizeof buf - p));
}

KVOR_API char *kvor_str_concat_int(const char *a, int64_t v) {
    char buf[24], *p = str_decimal(buf + sizeof buf, v < 0 ? 0 - (uint64_t)v : (uint64_t)v, v < 0);
    return str_concat_n(a, p, (size_t)(buf + sizeof buf - p));
}

KVOR_API char *kvor_str_concat_uint(const char *a, uint64_t v) {
    char buf[24], *p = str_decimal(buf + sizeof buf, v, 0);
    return str_concat_n(a, p, (size_t)(buf + sizeof buf - p));
}

KVOR_API char *kvor_str_from_float(double v) {
    char buf[32];
    return str_new_n(buf, str_format_g(buf, v));
}

KVOR_API char *kvor_str_from_bool(int32_t v) { return v ? str_new_n("true", 4) : str_new_n("false", 5); }

KVOR_API char *kvor_str_from_char(int32_t c) {
    char ch = (char)(c & 0xFF);
    return str_new_n(&ch, ch ? 1 : 0);
}

KVOR_API char *kvor_str_chr(int32_t c) { return kvor_str_from_char(c); }

KVOR_API char *kvor_str_concat(const char *a, const char *b) {
    b = str_or_empty(b);
    return str_concat_n(a, b, str_length(b));
}

KVOR_API char *kvor_str_sub(const char *s, int64_t start, int64_t count) {
    s = str_or_empty(s);
    int64_t n = (int64_t)str_length(s);
    if (start < 0) start = 0;
    if (start > n) start = n;
    if (count < 0 || count > n - start) count = n - start;
    return str_copy_of(s, (size_t)start, (size_t)count);
}

KVOR_API char *kvor_str_char_at(const char *s, int64_t index) {
    if (s && index >= 0 && (uint64_t)index < str_length(s)) return str_new_n(s + index, 1);
    return str_new_n("", 0);
}

/* A copy of `s` with the ASCII letters from..from+25 moved to to..to+25; other
 * bytes (UTF-8 sequences included) stay as they are. */
static char *str_shift_case(const char *s, char from, char to) {
    s = str_or_empty(s);
    gc_pacer pace = {0, {s, NULL, NULL}};
    size_t n = str_length_paced(&pace, s);
    char *r = (char *)gc_text_alloc((uint64_t)n);
    pace.keep[1] = r;
    for (size_t at = 0; at < n; at += GC_PIECE_BYTES) {
        size_t end = n - at < GC_PIECE_BYTES ? n : at + GC_PIECE_BYTES;
        for (size_t i = at; i < end; i++) {
            char c = s[i];
            r[i] = c >= from && c <= from + 25 ? (char)(c - from + to) : c;
        }
        gc_pace(&pace, end - at);
    }
    r[n] = 0;
    return r;
}

KVOR_API char *kvor_str_up(const char *s) { return str_shift_case(s, 'a', 'A'); }

KVOR_API char *kvor_str_down(const char *s) { return str_shift_case(s, 'A', 'a'); }

static int str_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

KVOR_API char *kvor_str_trim(const char *s) {
    s = str_or_empty(s);
    gc_pacer pace = {0, {s, NULL, NULL}};
    size_t n = str_length_paced(&pace, s), b = 0;
    for (; b < n && str_trim_byte(s[b]); b++) gc_pace(&pace, 1);
    for (; n > b && str_trim_byte(s[n - 1]); n--) gc_pace(&pace, 1);
    return str_copy_of(s, b, n - b);
}

static char *str_pad(const char *s, int64_t width, const char *fill, int left) {
    s = str_or_empty(s);
    char f = (fill && fill[0]) ? fill[0] : ' ';
    gc_pacer pace = {0, {s, NULL, NULL}};
    size_t n = str_length_paced(&pace, s);
    if (width < 0 || (uint64_t)width <= n) return str_copy_of(s, 0, n);
    size_t w = (size_t)width, pad = w - n;
    char *r = (char *)gc_text_alloc((uint64_t)w);
    pace.keep[1] = r;
    if (left) {
        gc_paced_fill(&pace, r, f, pad);
        gc_paced_copy(&pace, r + pad, s, n);
    } else {
        gc_paced_copy(&pace, r, s, n);
        gc_paced_fill(&pace, r + n, f, pad);
    }
    r[w] = 0;
    return r;
}

KVOR_API char *kvor_str_pad_left(const char *s, int64_t width, const char *fill) { return str_pad(s, width, fill, 1); }

KVOR_API char *kvor_str_pad_right(const char *s, int64_t width, const char *fill) {
    return str_pad(s, width, fill, 0);
}

/* Non-overlapping occurrences of the m bytes of pattern (m > 0) in the n bytes
 * of s, left to right. */
static size_t str_count(gc_pacer *pace, const char *s, size_t n, const char *pattern, size_t m) {
    size_t count = 0, at = 0;
    for (const char *p; (p = gc_paced_find(pace, s + at, n - at, pattern, m)) != NULL; at = (size_t)(p - s) + m) count++;
    return count;
}

/* The n bytes of s with each non-overlapping occurrence of the m bytes of
 * pattern (m > 0) replaced by the k bytes of replacement, into the block r
 * from its start (r holds the result's size); returns the bytes written. */
static size_t str_substitute(gc_pacer *pace, char *r, const char *s, size_t n, const char *pattern, size_t m,
                             const char *replacement, size_t k) {
    size_t o = 0, i = 0;
    for (;;) {
        const char *hit = gc_paced_find(pace, s + i, n - i, pattern, m);
        size_t end = hit ? (size_t)(hit - s) : n;
        gc_paced_copy(pace, r + o, s + i, end - i);
        o += end - i;
        if (!hit) return o;
        gc_paced_copy(pace, r + o, replacement, k);
        o += k;
        i = end + m;
    }
}

KVOR_API char *kvor_str_replace(const char *s, const char *pattern, const char *replacement) {
    s = str_or_empty(s);
    pattern = str_or_empty(pattern);
    replacement = str_or_empty(replacement);
    gc_pacer pace = {0, {s, pattern, replacement}};
    size_t n = str_length_paced(&pace, s), m = str_length_paced(&pace, pattern);
    size_t k = str_length_paced(&pace, replacement);
    if (m == 0) return str_copy_of(s, 0, n);
    size_t occ = str_count(&pace, s, n, pattern, m);
    char *r = (char *)gc_text_alloc((uint64_t)(n - occ * m + occ * k));
    pace.keep[3] = r;
    size_t o = str_substitute(&pace, r, s, n, pattern, m, replacement, k);
    r[o] = 0;
    return r;
}

KVOR_API char *kvor_str_format(const char *format, const char *arg) {
    if (!format) return str_new_n("", 0);
    arg = str_or_empty(arg);
    gc_pacer pace = {0, {format, arg, NULL}};
    size_t n = str_length_paced(&pace, format), a = str_length_paced(&pace, arg);
    size_t occ = str_count(&pace, format, n, "%s", 2);
    /* A text block: no collection reads its bytes for references. */
    char *r = (char *)gc_text_alloc((uint64_t)(n - occ * 2 + occ * a));
    pace.keep[2] = r;
    size_t o = str_substitute(&pace, r, format, n, "%s", 2, arg, a);
    r[o] = 0;
    return r;
}

KVOR_API char *kvor_str_format_int(const char *format, int64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%lld", (long long)v);
    return kvor_str_format(format, buf);
}

KVOR_API char *kvor_str_format_float(const char *format, double v) {
    char buf[32];
    str_format_g(buf, v);
    return kvor_str_format(format, buf);
}

/* ---- split and join ---- */

/* The parts of a split live as long as its list: past the first
 * SPLIT_YOUNG_PARTS (a short split's parts die young, with their list), they
 * are allocated old, so that the minor collections during a long split
 * neither trace nor promote them, and they count towards the next major
 * collection once the split returns. */
#define SPLIT_YOUNG_PARTS GC_LIST_CARDS_MIN_CAP

KVOR_API kvor_list *kvor_split(const char *s, const char *sep) {
    kvor_list *list = kvor_list_new();
    if (!s) return list;
    sep = str_or_empty(sep);
    gc_pacer pace = {0, {s, sep, list}};
    size_t n = str_length_paced(&pace, s), m = str_length_paced(&pace, sep);
    if (m == 0) {
        for (size_t i = 0; i < n; i++) {
            kvor_list_add_i(list, (int64_t)(uintptr_t)str_copy_made(s, i, 1, i >= SPLIT_YOUNG_PARTS));
            gc_pace(&pace, GC_ITEM_WORK);
        }
        gc_tenured_flush();
        return list;
    }
    size_t start = 0;
    for (const char *hit; (hit = gc_paced_find(&pace, s + start, n - start, sep, m)) != NULL;) {
        size_t end = (size_t)(hit - s);
        kvor_list_add_i(list, (int64_t)(uintptr_t)str_copy_made(s, start, end - start, list->len >= SPLIT_YOUNG_PARTS));
        gc_pace(&pace, GC_ITEM_WORK);
        start = end + m;
    }
    kvor_list_add_i(list, (int64_t)(uintptr_t)str_copy_of(s, start, n - start));
    gc_tenured_flush();
    return list;
}

/* A null item reads as "". */
static const char *str_item(const kvor_list *list, int64_t i) {
    return str_or_empty((const char *)(uintptr_t)list->items[i]);
}

KVOR_API char *kvor_join(const kvor_list *list, const char *sep) {
    if (!list || list->len <= 0) return str_new_n("", 0);
    sep = str_or_empty(sep);
    gc_pacer pace = {0, {list, sep, NULL}};
    size_t m = str_length_paced(&pace, sep), total = 0;
    for (int64_t i = 0; i < list->len; i++) {
        total += str_length_paced(&pace, str_item(list, i));
        gc_pace(&pace, GC_ITEM_WORK);
    }
    total += (size_t)(list->len - 1) * m;
    char *r = (char *)gc_text_alloc((uint64_t)total);
    pace.keep[2] = r;
    /* The list may change while this thread is parked (another task may add
     * to it): the result takes what fits of its items as they are then. */
    size_t o = 0;
    for (int64_t i = 0; i < list->len; i++) {
        const char *item = str_item(list, i);
        pace.keep[3] = item;
        size_t k = str_length_paced(&pace, item);
        size_t need = (i > 0 ? m : 0) + k;
        if (need > total - o) break;
        if (i > 0) {
            gc_paced_copy(&pace, r + o, sep, m);
            o += m;
        }
        gc_paced_copy(&pace, r + o, item, k);
        o += k;
        gc_pace(&pace, GC_ITEM_WORK);
    }
    r[o] = 0;
    return r;
}

/* ---- assembler escaping ---- */

KVOR_API char *kvor_gas_str(const char *s) {
    s = str_or_empty(s);
    size_t n = strlen(s);
    char *r = (char *)malloc(4 * n + 8);
    if (!r) rt_oom("kvor_gas_str");
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == '"') {
            r[o++] = '\\';
            r[o++] = c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '"';
        } else if (c == '\\') {
            if (i + 1 == n) {
                r[o++] = '\\';
                r[o++] = '\\';
                continue;
            }
            char d = s[++i];
            if (d == '\t' || d == 't') r[o++] = '\\', r[o++] = 't';
            else if (d == '\n' || d == 'n') r[o++] = '\\', r[o++] = 'n';
            else if (d == '\r' || d == 'r') r[o++] = '\\', r[o++] = 'r';
            else if (d == '"') r[o++] = '\\', r[o++] = '"';
            else if (d == '\\') r[o++] = '\\', r[o++] = '\\';
            else r[o++] = d;
        } else {
            r[o++] = c;
        }
    }
    r[o] = 0;
    return r;
}
