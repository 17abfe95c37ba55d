// Table runner for analyser tests: each case is a whole program and the first error it
// must raise (the message after the "semantic error: " prefix), or "" for success.
#pragma once

#include <string>
#include <vector>

#include "sema_test_support.h"

namespace kvor::sematest {

struct ProgramCase {
  const char* what;
  std::string source;
  std::string expected;
};

inline void expectCases(const std::vector<ProgramCase>& cases) {
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.what);
    Analysis a = run(c.source);
    EXPECT_EQ(errorText(a), c.expected) << c.source;
  }
}

}  // namespace kvor::sematest
