// The entry's set-up as the middle end describes it for every generator: which steps a
// program's globals call for, in which order, and the data each step carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "middle/entry_setup.h"
#include "middle_test_support.h"

namespace kvor {
namespace {

std::vector<EntryStepKind> kindsOf(const std::vector<EntryStep>& steps) {
  std::vector<EntryStepKind> kinds;
  for (const EntryStep& step : steps) kinds.push_back(step.kind);
  return kinds;
}

// Every combination of three kinds of global, against a small model of the rule: a
// thread-local global asks for the set-up unless its block is static, a global holding
// references is a root, and a global that starts with a made value (a list) asks for the
// start call; the steps come in the order set-up, roots, start.
TEST(EntrySetup, StepsFollowTheGlobalsInTheirOrder) {
  const char* const declarations[3] = {"threadlocal int t = 7;\n", "string s = \"x\";\n", "list<int> xs;\n"};
  for (int mask = 0; mask < 8; ++mask) {
    std::string source;
    for (int k = 0; k < 3; ++k) {
      if (mask & (1 << k)) source += declarations[k];
    }
    source += "void Main() { }\n";
    auto compiled = test::compileSource(source);
    ASSERT_EQ(compiled->error, "") << source;
    for (ThreadLocalBlock block : {ThreadLocalBlock::PerThread, ThreadLocalBlock::Static}) {
      std::vector<EntryStepKind> expected;
      if ((mask & 1) && block == ThreadLocalBlock::PerThread) expected.push_back(EntryStepKind::ThreadLocalSetup);
      if (mask & 6) expected.push_back(EntryStepKind::AddRoots);
      if (mask & 4) expected.push_back(EntryStepKind::StartGlobals);
      EXPECT_EQ(kindsOf(describeEntrySetup(*compiled->semantic, block)), expected)
          << source << (block == ThreadLocalBlock::Static ? "(static block)" : "");
    }
  }
}

TEST(EntrySetup, StepsCarryTheImageTheRootsAndTheStartFunctions) {
  auto compiled = test::compileSource(
      "string s = \"x\";\n"
      "string[3] names;\n"
      "int n = 4;\n"
      "threadlocal int t = 7;\n"
      "threadlocal string greeting = \"hi\";\n"
      "threadlocal int[2] pair;\n"
      "threadlocal list<int> seen;\n"
      "list<string> xs;\n"
      "map<string, int> counts;\n"
      "void Main() { }\n");
  ASSERT_EQ(compiled->error, "");
  const Semantic& semantic = *compiled->semantic;
  const std::vector<EntryStep> steps = describeEntrySetup(semantic, ThreadLocalBlock::PerThread);
  ASSERT_EQ(steps.size(), 3u);

  // The block: one word per thread-local global, a fixed array's elements each.
  const EntryStep& setup = steps[0];
  ASSERT_EQ(setup.kind, EntryStepKind::ThreadLocalSetup);
  EXPECT_EQ(setup.blockBytes, 40);
  ASSERT_EQ(setup.image.size(), 5u);
  EXPECT_EQ(setup.image[0].bits, 7);
  EXPECT_FALSE(setup.image[0].isString);
  EXPECT_TRUE(setup.image[1].isString);
  EXPECT_EQ(setup.image[1].text, "hi");
  for (size_t k = 2; k < 5; ++k) EXPECT_EQ(setup.image[k].bits, 0) << k;
  // The list in the block is made by the thread-local start function.
  ASSERT_NE(semantic.hir.threadLocalStart, nullptr);
  EXPECT_EQ(setup.function, semantic.hir.threadLocalStart);

  // The roots: the plain globals' reference words only, in declaration order.
  const EntryStep& roots = steps[1];
  ASSERT_EQ(roots.kind, EntryStepKind::AddRoots);
  std::vector<std::string> cells;
  for (const EntryRoot& root : roots.roots) cells.push_back(root.global->name + "+" + std::to_string(root.offset));
  EXPECT_EQ(cells, (std::vector<std::string>{"s+0", "names+0", "names+8", "names+16", "xs+0", "counts+0"}));
  EXPECT_EQ(roots.roots.size(), globalRoots(semantic).size());

  // The plain globals' start values (the list and the map) come after the roots.
  ASSERT_EQ(steps[2].kind, EntryStepKind::StartGlobals);
  ASSERT_NE(semantic.hir.globalsStart, nullptr);
  EXPECT_EQ(steps[2].function, semantic.hir.globalsStart);
}

// Thread-local globals whose image says everything need no start function: the set-up
// passes none.
TEST(EntrySetup, ThreadLocalBlockWithoutStartValues) {
  auto compiled = test::compileSource("threadlocal int t = 3;\nthreadlocal string u;\nvoid Main() { }\n");
  ASSERT_EQ(compiled->error, "");
  const std::vector<EntryStep> steps = describeEntrySetup(*compiled->semantic, ThreadLocalBlock::PerThread);
  ASSERT_EQ(kindsOf(steps), std::vector<EntryStepKind>{EntryStepKind::ThreadLocalSetup});
  EXPECT_EQ(steps[0].blockBytes, 16);
  EXPECT_EQ(steps[0].function, nullptr);
}

}  // namespace
}  // namespace kvor
