// Program arguments, environment, clocks and dates, pseudo-random numbers
// and math for the standard library.
//
// Process-wide state: the generator's seed only, read and written atomically
// (concurrent calls may return the same number, never a torn one).
// The millisecond clock counts from 1 January 1601 UTC, as the language defines.

#include "core.h"
#include "../gc/gc.h"

#include <errno.h>
#include <math.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// Milliseconds between 1 January 1601 and the Unix epoch of 1970: 134774 days of 86400 seconds,
// times 1000.
#define SYS_EPOCH_1601_MS 11644473600000LL

KVOR_API kvor_list *kvor_args(void) {
  kvor_list *out = kvor_list_new();
  // Testing kvor_argv in the loop condition makes a null vector give an empty list.
  for (int32_t i = 0; i < kvor_argc && kvor_argv; i++)
    kvor_list_add_i(out, (int64_t)(intptr_t)sys_str(kvor_argv[i]));
  return out;
}

// NULL means the variable is not set, while a variable set to nothing gives "". The value is
// copied because a later setenv may change or invalidate what getenv returned.
KVOR_API char *kvor_env_var(const char *name) {
  const char *v = name ? getenv(name) : NULL;
  return v ? sys_str(v) : NULL;
}

KVOR_API int64_t kvor_set_env(const char *name, const char *value) {
  if (!name || !*name || strchr(name, '=')) return 0;
  // A NULL value removes the variable, and "" keeps it with empty text. Removing a name that was
  // not set still counts as success.
  int r = value ? setenv(name, value, 1) : unsetenv(name);
  return r == 0 ? 1 : 0;
}

static long sys_sleep(void *ctx) {
  struct timespec *ts = (struct timespec *)ctx;
  // nanosleep writes the time left back into the same struct, so a sleep cut short by a signal
  // resumes for the remainder only.
  while (nanosleep(ts, ts) != 0 && errno == EINTR) {
  }
  return 0;
}

// The sleep is a safe region: a collection runs beside it.
KVOR_API int64_t kvor_sleep_ms(int32_t ms) {
  if (ms <= 0) {
    sched_yield();
    return 0;
  }
  // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps the nanoseconds below one second, as
  // nanosleep requires.
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  gc_blocking(sys_sleep, &ts);
  return 0;
}

KVOR_API int64_t kvor_now(void) { return (int64_t)time(NULL); }

// Wall-clock time, which can jump when the system clock is set; measure intervals with kvor_now_us
// or kvor_clock_ns, whose monotonic start is unrelated to any date.
KVOR_API int64_t kvor_now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000 + SYS_EPOCH_1601_MS;
}

KVOR_API int64_t kvor_now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

KVOR_API int64_t kvor_clock_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// `t` is in Unix seconds, as kvor_now returns, not the 1601-based milliseconds of kvor_now_ms.
KVOR_API char *kvor_format_date(int64_t t, const char *format) {
  time_t tt = (time_t)t;
  struct tm tmv;
  char buf[256];
  // A time that has no local-time form gives "".
  if (!localtime_r(&tt, &tmv)) return sys_str("");
  // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the copy
  // goes by `n` and gives "" then.
  size_t n = strftime(buf, sizeof buf, format ? format : "%Y-%m-%d %H:%M:%S", &tmv);
  return sys_str_n(buf, n);
}

KVOR_API int64_t kvor_parse_date(const char *text, const char *second) {
  int y, m, d;
  if (!text || !second) return 0;
  if (sscanf(text, "%d-%d-%d", &y, &m, &d) < 3) return 0;
  struct tm tmv;
  memset(&tmv, 0, sizeof tmv);
  // struct tm counts years from 1900 and months from 0, so "2024-03-05" is stored as 124, 2, 5.
  // mktime reads it as local midnight and carries out-of-range days over: 30 February 2024 becomes
  // 1 March.
  tmv.tm_year = y - 1900;
  tmv.tm_mon = m - 1;
  tmv.tm_mday = d;
  tmv.tm_isdst = 0;
  return (int64_t)mktime(&tmv);
}

// ---- pseudo-random numbers: a 64-bit linear congruential generator ----

static uint64_t sys_seed;

static double sys_random_next(void) {
  uint64_t s = __atomic_load_n(&sys_seed, __ATOMIC_RELAXED);
  // Zero marks a generator not yet seeded; the low bit is forced on so that the clock can never
  // supply zero.
  if (s == 0) s = (uint64_t)kvor_clock_ns() | 1u;
  s = s * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
  __atomic_store_n(&sys_seed, s, __ATOMIC_RELAXED);
  // The top 53 bits, which a double holds exactly, are divided by 2^53, so the result is at least
  // 0 and below 1.
  return (double)(s >> 11) * (1.0 / 9007199254740992.0);
}

KVOR_API double kvor_random(void) { return sys_random_next(); }

// Both ends are included: for -3 to 3 the width is 7, and a draw of 0.5 gives offset 3, hence 0.
// An empty or single-value range returns `low` without advancing the generator.
KVOR_API int64_t kvor_random_int(int64_t low, int64_t high) {
  if (low >= high) return low;
  double r = sys_random_next();
  uint64_t width = (uint64_t)high - (uint64_t)low + 1u; // 0 means the whole 64-bit range
  double w = width == 0 ? 18446744073709551616.0 : (double)width;
  uint64_t off = (uint64_t)(w * r);
  if (width != 0 && off >= width) off = width - 1; // rounding of wide ranges
  return (int64_t)((uint64_t)low + off);
}

// ---- math ----

KVOR_API double kvor_sin(double x) { return sin(x); }
KVOR_API double kvor_cos(double x) { return cos(x); }
KVOR_API double kvor_tan(double x) { return tan(x); }
KVOR_API double kvor_asin(double x) { return asin(x); }
KVOR_API double kvor_acos(double x) { return acos(x); }
KVOR_API double kvor_atan(double x) { return atan(x); }
KVOR_API double kvor_atan2(double y, double x) { return atan2(y, x); }
KVOR_API double kvor_log(double x) { return log(x); }
KVOR_API double kvor_log2(double x) { return log2(x); }
KVOR_API double kvor_exp(double x) { return exp(x); }
KVOR_API double kvor_exp2(double x) { return exp2(x); }
KVOR_API double kvor_pow(double b, double e) { return pow(b, e); }
KVOR_API double kvor_sqrt(double x) { return sqrt(x); }
KVOR_API double kvor_fmod(double a, double b) { return fmod(a, b); }
KVOR_API double kvor_trunc(double x) { return trunc(x); }
KVOR_API double kvor_floor(double x) { return floor(x); }
KVOR_API double kvor_ceil(double x) { return ceil(x); }
KVOR_API double kvor_round(double x) { return round(x); }
KVOR_API double kvor_abs_f64(double x) { return x < 0 ? -x : x; }
// Negating as unsigned avoids signed overflow: the smallest int64_t comes back unchanged, still
// negative.
KVOR_API int64_t kvor_abs_i64(int64_t a) { return a < 0 ? (int64_t)(0u - (uint64_t)a) : a; }
KVOR_API int64_t kvor_min_i64(int64_t a, int64_t b) { return a < b ? a : b; }
KVOR_API int64_t kvor_max_i64(int64_t a, int64_t b) { return a > b ? a : b; }
KVOR_API uint64_t kvor_abs_u64(uint64_t a) { return a; }
KVOR_API uint64_t kvor_min_u64(uint64_t a, uint64_t b) { return a < b ? a : b; }
KVOR_API uint64_t kvor_max_u64(uint64_t a, uint64_t b) { return a > b ? a : b; }
KVOR_API double kvor_pi(void) { return 3.141592653589793; }
KVOR_API double kvor_e(void) { return 2.718281828459045; }
