// Scoped save-and-restore: the saved value and the pushed entry come back on every way out
// of a scope, an exception included, and nested guards unwind innermost first.
#include "foundation/scoped_restore.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kvor {
namespace {

TEST(ScopedRestore, ValueAndStackComeBackOnNormalExitAndWhenAnExceptionUnwinds) {
  std::vector<int>* current = nullptr;
  std::vector<int> outer, inner;
  std::vector<std::string> stack{"base"};
  int depth = 3;
  {
    const ScopedRestore into(current, &outer);
    const ScopedPush entry(stack, "loop");
    EXPECT_EQ(current, &outer);
    {
      const ScopedRestore nested(current, &inner);
      const ScopedRestore deeper(depth, depth + 1);
      EXPECT_EQ(current, &inner);
      EXPECT_EQ(depth, 4);
    }
    EXPECT_EQ(current, &outer);
    EXPECT_EQ(depth, 3);
    EXPECT_EQ(stack, (std::vector<std::string>{"base", "loop"}));
  }
  EXPECT_EQ(current, nullptr);
  EXPECT_EQ(stack, std::vector<std::string>{"base"});

  EXPECT_THROW(
      {
        const ScopedRestore into(current, &outer);
        const ScopedRestore cleared(stack, {});
        const ScopedPush entry(stack, "inside");
        throw std::runtime_error("a compile error unwinding");
      },
      std::runtime_error);
  EXPECT_EQ(current, nullptr);
  EXPECT_EQ(stack, std::vector<std::string>{"base"});
}

}  // namespace
}  // namespace kvor
