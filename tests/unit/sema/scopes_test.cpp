// The scope stack: declarations, shadowing, lookup and policy names.
#include "sema_test_support.h"

namespace kvor {
namespace {

// The inner `x` differs from the outer in type, policy and constness, so a lookup that returns the
// wrong scope shows up.
TEST(Scopes, DeclareAndLookUp) {
  Program program;
  Checker s(program, "t.kvor");
  s.pushScope();
  s.declareVariable("x", Type(TypeKind::Int, 64), MemoryPolicy::Heap, true, 1, BindingKind::Local, true, false);
  s.pushScope();
  s.declareVariable("x", Type(TypeKind::String, 64), MemoryPolicy::Auto, false, 2, BindingKind::Local, false, false);
  VarInfo info;
  Type type;
  // These starting values differ from the expected results, so a lookup that leaves them unwritten
  // fails.
  int32_t policy = -1;
  bool isConst = true;
  size_t index = 99;
  ASSERT_TRUE(s.lookupVar("x", &info, &type, &policy, &isConst, &index));
  EXPECT_EQ(type.kind, TypeKind::String);
  // Scopes are numbered from the outermost, which is 0.
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(isConst);
  s.popScope();
  ASSERT_TRUE(s.lookupVar("x", &info, &type, &policy, &isConst, &index));
  EXPECT_EQ(policy, MemoryPolicy::Heap);
  EXPECT_TRUE(isConst);
  EXPECT_TRUE(info.isAtomic);
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(s.lookupVar("y"));
  try {
    // After popScope the outer `x` is in the current scope again, so this is a duplicate, not
    // shadowing.
    s.declareVariable("x", Type(), 1, false, 9, BindingKind::Local, false, false);
    ADD_FAILURE();
  } catch (const CompileError& e) {
    EXPECT_EQ(e.message, "t.kvor:9: semantic error: variável 'x' já declarada neste escopo");
  }
  // A scope reference stays valid while many inner scopes are pushed.
  Checker::Scope& outer = s.scopes.front();
  for (int i = 0; i < 200; ++i) s.pushScope();
  EXPECT_TRUE(outer.variables.count("x"));
  const char* names[] = {"auto", "stack", "heap", "arena", "pool", "shared", "threadlocal", "?"};
  // Value 7 lies past the last policy and must give "?".
  for (int32_t p = 0; p <= 7; ++p) EXPECT_STREQ(storageKindName(p), names[p]);
}

}  // namespace
}  // namespace kvor
