// Internal invariants of the compiler: a broken one names its file and line and stops.
// `KVOR_ASSERT(cond, what)` checks a condition; `KVOR_UNREACHABLE(what)` ends a path no
// input may reach (the default arm of a switch over every kind, for instance). Both are
// always on, in every build. A failure writes "kvorc: internal error: <file>:<line>: <what>" and the
// failed condition to stderr, then calls std::abort(): never undefined behaviour, never a
// guessed value, and never exit(), so no destructor or atexit handler runs on a broken state.
#pragma once

namespace kvor {

// Writes the report of a broken invariant to stderr and aborts. `condition` may be null.
[[noreturn]] void failInvariant(const char* file, int line, const char* condition, const char* what);

}  // namespace kvor

#define KVOR_ASSERT(cond, what)                                 \
  do {                                                          \
    if (!(cond)) ::kvor::failInvariant(__FILE__, __LINE__, #cond, (what)); \
  } while (false)

#define KVOR_UNREACHABLE(what) ::kvor::failInvariant(__FILE__, __LINE__, nullptr, (what))
