// Which struct locals and parameters a function keeps in its frame: every use the rule
// names as a read in place or a copy keeps the value there; any other use keeps its heap
// block. One table of uses, each in a function of its own over the same declarations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "middle/frame_structs.h"
#include "middle_test_support.h"

namespace kvor {
namespace {

const char* const kPrelude = R"(
derive(Equatable) struct P { int x; string s; }
struct Mid { P p; int n; }
struct Arr { int[4] a; }
class Box { P p; }
list<P> items;
P kept;
void byValue(P q) { q.x = 1; }
void byIn(in P q) { println(q.x); }
void byRef(ref P q) { q.x = 2; }
void bump(ref int v) { v = v + 1; }
P give(P q) { return q; }
)";

struct UseCase {
  const char* body;   // the body of `void f(P arg)`, which uses the local `r` and `arg`
  bool rInFrame;
  bool argInFrame;
};

std::set<std::string> frameNamesOf(const test::Compiled& c, const std::string& function) {
  for (const auto& f : c.semantic->hir.functions) {
    if (f.name == function) return collectFrameStructs(*c.semantic, f.decl, f.body.get());
  }
  ADD_FAILURE() << "no function " << function;
  return {};
}

TEST(FrameStructs, EachUseKeepsTheValueInTheFrameOrInTheHeap) {
  const std::vector<UseCase> cases = {
      {"P r = items[0]; r.x = 3; println(r.x, r.s);", true, true},
      {"P r = arg; arg.x = 4; r.s = \"a\";", true, true},
      {"P r; r = arg; arg = r;", true, true},
      {"P r = arg; items.Add(r); kept = arg;", true, true},
      {"P r = arg; Box b = new Box(); b.p = r;", true, true},
      {"P r = arg; byValue(r); byIn(arg);", true, true},
      {"P r = give(arg); P t = r;", true, true},
      {"foreach (P r in items) { r.x = 5; byValue(r); }", true, true},
      {"P r = arg; byRef(ref r);", false, true},
      {"P r = arg; bump(ref arg.x); bump(ref r.x);", true, true},
      {"P r = arg; func<int, int> g = (k) => r.x + k; println(g(1));", false, true},
      {"P r = arg; if (r == arg) { println(1); }", false, false},
      {"P r = arg; P t = arg.x > 0 ? r : arg; println(t.x);", true, true},
  };
  for (const UseCase& c : cases) {
    const std::string source = std::string(kPrelude) + "void f(P arg) { " + c.body + " }\nvoid Main() { f(kept); }\n";
    auto compiled = test::compileSource(source);
    if (!compiled->error.empty()) {
      ADD_FAILURE() << c.body << ": " << compiled->error;
      continue;
    }
    const std::set<std::string> names = frameNamesOf(*compiled, "f");
    EXPECT_EQ(names.count("r") > 0, c.rInFrame) << c.body;
    EXPECT_EQ(names.count("arg") > 0, c.argInFrame) << c.body;
  }
}

TEST(FrameStructs, ALocalThatStartsAsNullKeepsItsHeapBlock) {
  // The lowering holds a conditional's value in a local of its own that starts as null.
  auto compiled = test::compileSource(std::string(kPrelude) +
                                      "void f(P arg, bool c) { P t = c ? arg : kept; println(t.x); }\n"
                                      "void Main() { f(kept, true); }\n");
  ASSERT_EQ(compiled->error, "");
  const std::set<std::string> names = frameNamesOf(*compiled, "f");
  EXPECT_EQ(names, (std::set<std::string>{"arg", "t"}));
}

TEST(FrameStructs, OnlyTypesOfFixedSizeWithoutArraysFitAFrame) {
  auto compiled = test::compileSource(std::string(kPrelude) + "void Main() { Mid m; Arr a; println(m.n, a.a[0]); }\n");
  ASSERT_EQ(compiled->error, "");
  const Semantic& s = *compiled->semantic;
  EXPECT_TRUE(fitsInFrame(s, Type::makeClass("main.Mid")));
  EXPECT_FALSE(fitsInFrame(s, Type::makeClass("main.Arr")));
  EXPECT_FALSE(fitsInFrame(s, Type::makeClass("main.Box")));
  // Mid's block holds a reference word for its P, whose own block follows with the string.
  const FrameStructLayout layout = frameStructLayout(s, Type::makeClass("main.Mid"));
  ASSERT_EQ(layout.blocks.size(), 2u);
  EXPECT_EQ(layout.blocks[0].nested.size(), 1u);
  EXPECT_EQ(layout.blocks[0].nested[0].second, 1u);
  EXPECT_EQ(layout.blocks[1].headerWord, 1 + layout.blocks[0].payloadWords);
  EXPECT_EQ(layout.blocks[1].referenceOffsets.size(), 1u);
  EXPECT_EQ(layout.words, 2 + layout.blocks[0].payloadWords + layout.blocks[1].payloadWords);
}

}  // namespace
}  // namespace kvor
