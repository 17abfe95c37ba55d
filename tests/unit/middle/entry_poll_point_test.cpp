// The entry-poll rule over HIR bodies: where each kind of function start puts the poll.
#include <gtest/gtest.h>

#include "middle/entry_poll_point.h"
#include "middle_test_support.h"

namespace kvor {
namespace {

TEST(EntryPollRule, BoundedStartsDelayThePollAndBoundedBodiesNeedNone) {
  using Place = EntryPoll::Place;
  const struct {
    const char* function;
    Place place;
    size_t statement;
  } cases[] = {
      // a base case that returns, then the recursion
      {"int down(int n) { if (n < 1) { return 0; } return down(n - 1); }", Place::BeforeStatement, 1},
      // locals and arithmetic before the first call
      {"int two(int n) { int a = n + 1; a = a * 2; if (a > 9) { return a; } return down(a); }",
       Place::BeforeStatement, 3},
      {"int leaf(int n) { int a = n * 2; if (a > 3) { return a; } return a - 1; }", Place::None, 0},
      {"void calls() { println(1); }", Place::AtEntry, 0},
      {"void loops(int n) { while (n > 0) { n = n - 1; } }", Place::AtEntry, 0},
      {"void empty() { }", Place::AtEntry, 0},
  };
  std::string source;
  for (const auto& c : cases) source += std::string(c.function) + "\n";
  source += "void Main() { println(down(3) + two(1) + leaf(2)); calls(); loops(2); empty(); }\n";
  auto compiled = test::compileSource(source);
  ASSERT_EQ(compiled->error, "");
  for (const auto& c : cases) {
    const std::string text(c.function);
    const std::string name = text.substr(text.find(' ') + 1, text.find('(') - text.find(' ') - 1);
    const HirFunction* function = nullptr;
    for (const HirFunction& f : compiled->semantic->hir.functions) {
      if (f.name == name) function = &f;
    }
    ASSERT_NE(function, nullptr) << name;
    const EntryPoll poll = entryPoll(function->body.get());
    EXPECT_EQ(poll.place, c.place) << name;
    if (c.place == Place::BeforeStatement) {
      EXPECT_EQ(poll.statement, c.statement) << name;
    }
  }
  // A function without a HIR body (the syntax-tree generator's) polls at entry.
  EXPECT_EQ(entryPoll(nullptr).place, Place::AtEntry);
}

}  // namespace
}  // namespace kvor
