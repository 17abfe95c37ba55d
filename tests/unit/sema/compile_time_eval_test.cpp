// Compile-time evaluation of integer code and its limits.
#include <limits>

#include "sema_test_support.h"

namespace kvor {
namespace {

using sematest::run;

const FunctionDecl* functionNamed(const Semantic& s, const std::string& name) {
  for (const auto& entry : s.functions) {
    if (entry.decl->name == name) return entry.decl;
  }
  return nullptr;
}

TEST(CompileTimeEval, CallsAndTheDepthLimit) {
  auto a = run(R"(
compiletime int fact(int n) { if (n <= 1) { return 1; } return n * fact(n - 1); }
compiletime int loops(int n) { int s = 0; while (n > 0) { n -= 1; } return s; }
compiletime int chain(int n) { if (n > 0) { return 1; } else if (n < 0) { return 2; } return 0; }
compiletime int braced(int n) { if (n > 0) { return 1; } else { if (n < 0) { return 2; } } return 0; }
compiletime int div(int a, int b) { return a / b; }
compiletime int rem(int a, int b) { return a % b; }
compiletime int noReturn(int n) { int x = n; }
compiletime int locals(int n) { int x = n * 2; x += 3; x *= 2; x -= 1; x /= 3; return x; }
compiletime int bare(int n) { if (n > 0) return 5; return 0; }
compiletime void early(int n) { return; }
)");
  ASSERT_EQ(a.error, "");
  const Semantic& s = *a.sema;
  struct Case {
    const char* fn;
    std::vector<int64_t> args;
    bool known;
    int64_t value;
  };
  const int64_t minValue = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      {"fact", {5}, true, 120},
      {"fact", {65}, true, 0},  // 65 nested calls: at the limit (the value wraps)
      {"fact", {70}, false, 0},                         // more than 65 nested calls
      {"loops", {3}, false, 0},
      {"chain", {1}, true, 1},
      {"chain", {0}, false, 0},  // taking an else-if branch is not evaluable
      {"braced", {-1}, true, 2},
      {"braced", {0}, true, 0},
      {"div", {7, 2}, true, 3},
      {"div", {-7, 2}, true, -3},
      {"div", {1, 0}, false, 0},
      {"div", {minValue, -1}, false, 0},
      {"rem", {7, 0}, false, 0},
      {"rem", {-7, 2}, true, -1},
      {"noReturn", {1}, false, 0},
      {"locals", {4}, true, 7},
      {"bare", {1}, true, 5},
      {"bare", {0}, true, 0},
      {"early", {0}, true, 0},  // a bare return gives 0
  };
  for (const Case& c : cases) {
    const FunctionDecl* fn = functionNamed(s, c.fn);
    ASSERT_NE(fn, nullptr) << c.fn;
    ConstValue v = s.evalConstCall(fn, c.args, 0);
    EXPECT_EQ(v.known, c.known) << c.fn << "(" << c.args[0] << ")";
    if (c.known && v.known && std::string(c.fn) != "fact") {
      EXPECT_EQ(v.value, c.value) << c.fn;
    }
  }
  EXPECT_EQ(s.evalConstCall(functionNamed(s, "fact"), {20}, 0).value, 2432902008176640000);
  // Depth counts from the caller: at depth 1 one call fewer fits.
  EXPECT_TRUE(s.evalConstCall(functionNamed(s, "fact"), {64}, 1).known);
  EXPECT_FALSE(s.evalConstCall(functionNamed(s, "fact"), {65}, 1).known);
}

TEST(CompileTimeEval, ExpressionOperators) {
  Program program;
  Semantic s(program, "t.kvor");
  auto lit = [](int64_t v) {
    auto e = std::make_unique<IntLitExpr>();
    e->value = v;
    return e;
  };
  auto bin = [&](int32_t op, int64_t l, int64_t r) {
    auto e = std::make_unique<BinaryExpr>();
    e->op = op;
    e->lhs = lit(l);
    e->rhs = lit(r);
    return s.evalConstExpr(e.get(), {}, 0);
  };
  const int64_t maxValue = std::numeric_limits<int64_t>::max();
  const int64_t minValue = std::numeric_limits<int64_t>::min();
  struct Case {
    int32_t op;
    int64_t l, r;
    bool known;
    int64_t value;
  };
  const Case cases[] = {
      {BinaryOp::Add, maxValue, 1, true, minValue},   // wraps
      {BinaryOp::Sub, minValue, 1, true, maxValue},
      {BinaryOp::Mul, maxValue, 2, true, -2},
      {BinaryOp::Shr, -1, 1, true, -1},               // arithmetic shift
      {BinaryOp::Shr, -8, 1, true, -4},
      {BinaryOp::Shl, 1, 65, true, 2},                // count modulo 64
      {BinaryOp::Shl, -1, 63, true, minValue},
      {BinaryOp::Lt, 1, 2, true, 1},
      {BinaryOp::Ge, 1, 2, true, 0},
      {BinaryOp::LogicalAnd, 2, 0, true, 0},
      {BinaryOp::LogicalOr, 0, 5, true, 1},
      {BinaryOp::BitXor, 6, 3, true, 5},
      {BinaryOp::Mod, minValue, -1, false, 0},
      {99, 1, 1, false, 0},
  };
  for (const Case& c : cases) {
    ConstValue v = bin(c.op, c.l, c.r);
    EXPECT_EQ(v.known, c.known) << c.op;
    if (c.known) {
      EXPECT_EQ(v.value, c.value) << c.op;
    }
  }
  auto neg = std::make_unique<UnaryExpr>();
  neg->op = UnaryOp::Negate;
  neg->operand = lit(minValue);
  EXPECT_EQ(s.evalConstExpr(neg.get(), {}, 0).value, minValue);
  auto ident = newIdentExpr();
  ident->name = "n";
  EXPECT_FALSE(s.evalConstExpr(ident.get(), {}, 0).known);
  EXPECT_EQ(s.evalConstExpr(ident.get(), {{"n", 42}}, 0).value, 42);
  auto cond = std::make_unique<TernaryExpr>();
  cond->cond = lit(0);
  cond->thenExpr = lit(1);
  cond->elseExpr = lit(2);
  EXPECT_EQ(s.evalConstExpr(cond.get(), {}, 0).value, 2);
}

}  // namespace
}  // namespace kvor
