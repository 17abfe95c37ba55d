// The report and stop of a broken internal invariant (see check.h).
#include "foundation/check.h"

#include <cstdio>
#include <cstdlib>

namespace kvor {

void failInvariant(const char* file, int line, const char* condition, const char* what) {
  std::fprintf(stderr, "kvorc: internal error: %s:%d: %s\n", file, line, what ? what : "");
  if (condition) std::fprintf(stderr, "  failed condition: %s\n", condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kvor
