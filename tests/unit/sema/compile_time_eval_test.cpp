// Compile-time evaluation of integer code and its limits.
#include <limits>

#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::run;

// Returns the first function with this declared name, or null when there is none, so callers
// assert on the result before they use it. The name is compared without a module prefix, and an
// overloaded name would yield just its first entry.
const FunctionDecl* functionNamed(const Checker& s, const std::string& name) {
  for (const auto& entry : s.functions) {
    if (entry.decl->name == name) return entry.decl;
  }
  return nullptr;
}

// `evalConstCall` is used directly with a function, its argument values and a starting depth. The
// result says through `known` whether the body could be evaluated; `value` is meaningful when it
// could. `fact(n)` nests exactly n calls for n of at least 1, which makes it a direct measure of
// the depth limit.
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
  const Checker& s = *a.sema;
  struct Case {
    const char* fn;
    std::vector<int64_t> args;
    bool known;
    int64_t value;
  };
  const int64_t minValue = std::numeric_limits<int64_t>::min();
  // The `locals` row traces the compound assignments: 4 * 2 = 8, + 3 = 11, * 2 = 22, - 1 = 21, / 3
  // = 7. Division truncates toward zero, so -7 / 2 is -3 with remainder -1. `noReturn` runs off
  // its end and is unknown, whereas `early` ends in a bare `return` and is known. `chain` and
  // `braced` reach the final `return 0` when neither condition holds.
  const Case cases[] = {
      {"fact", {5}, true, 120},
      {"fact", {65}, true, 0},  // 65 nested calls: at the limit (the value wraps)
      {"fact", {70}, false, 0},                         // more than 65 nested calls
      {"loops", {3}, true, 0},
      {"chain", {1}, true, 1},
      {"chain", {0}, true, 0},
      {"chain", {-3}, true, 2},
      {"braced", {-1}, true, 2},
      {"braced", {0}, true, 0},
      {"div", {7, 2}, true, 3},
      {"div", {-7, 2}, true, -3},
      {"div", {1, 0}, false, 0},
      {"div", {minValue, -1}, true, minValue},  // the wrapped quotient, as the run time gives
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
    // The rows for `fact` test just whether the evaluation completes within the depth limit, and
    // their value column is not compared. The exact result is checked below with 20, the largest
    // factorial that fits a signed 64-bit integer.
    if (c.known && v.known && std::string(c.fn) != "fact") {
      EXPECT_EQ(v.value, c.value) << c.fn;
    }
  }
  EXPECT_EQ(s.evalConstCall(functionNamed(s, "fact"), {20}, 0).value, 2432902008176640000);
  // Depth counts from the caller: at depth 1 one call fewer fits.
  EXPECT_TRUE(s.evalConstCall(functionNamed(s, "fact"), {64}, 1).known);
  // The depths add up: 1 + 64 = 65 is still within the limit, and 1 + 65 = 66 is over it.
  EXPECT_FALSE(s.evalConstCall(functionNamed(s, "fact"), {65}, 1).known);
}

// Loops run at compile time with break and continue, and a global takes their value;
// where the evaluation stops, the global's message says why.
TEST(CompileTimeEval, LoopsAndTheReasonsAGlobalIsRefused) {
  // The first part evaluates calls directly and looks at `known` and `value`; the second puts such
  // calls in a global's initializer, where a refusal becomes an error message with its reason.
  auto a = run(R"(
compiletime int tenPow(int k) { int r = 1; for (int i = 0; i < k; i++) { r = r * 10; } return r; }
compiletime int odds(int n) { int s = 0; int i = 0; while (true) { i++; if (i > n) { break; } if (i % 2 == 0) { continue; } s += i; } return s; }
compiletime int digits(int n) { int d = 0; do { d++; n /= 10; } while (n > 0); return d; }
compiletime int spin(int n) { while (n > 0) { n = n + 0; } return n; }
)");
  ASSERT_EQ(a.error, "");
  const Checker& s = *a.sema;
  EXPECT_EQ(s.evalConstCall(functionNamed(s, "tenPow"), {3}, 0).value, 1000);
  // `i` runs from 1 to 11, where `break` ends the loop. `continue` skips the even numbers, so the
  // sum is 1 + 3 + 5 + 7 + 9 = 25. If `continue` also skipped the `i++` at the top, the loop would
  // not end.
  EXPECT_EQ(s.evalConstCall(functionNamed(s, "odds"), {10}, 0).value, 25);
  EXPECT_EQ(s.evalConstCall(functionNamed(s, "digits"), {12345}, 0).value, 5);
  // The body of a `do` loop runs once before its condition is tested, so 0 counts as one digit.
  EXPECT_EQ(s.evalConstCall(functionNamed(s, "digits"), {0}, 0).value, 1);
  // `n` never changes, so the loop would run for ever; the evaluation gives up and returns an
  // unknown value. With 0 the loop is not entered and the same function is evaluable, so the
  // answer depends on the arguments and not on the body alone.
  EXPECT_FALSE(s.evalConstCall(functionNamed(s, "spin"), {1}, 0).known);
  EXPECT_EQ(s.evalConstCall(functionNamed(s, "spin"), {0}, 0).value, 0);

  const std::string prefix = "o inicializador da global 'p' não é uma constante";
  sematest::expectCases({
      {"loop", "compiletime int tenPow(int k) { int r = 1; for (int i = 0; i < k; i++) { r = r * 10; } return r; }\n"
               "int p = tenPow(3);\nvoid Main() { }",
       ""},
      {"plain call", "int plain(int k) { return k; }\ncompiletime int f(int k) { return plain(k); }\n"
                     "int p = f(3);\nvoid Main() { }",
       prefix + " (a chamada de 'plain' na linha 2 não é de uma função 'compiletime'); atribua o valor em Main"},
      {"endless loop", "compiletime int f(int k) { while (k > 0) { k = k + 0; } return k; }\nint p = f(3);\nvoid Main() { }",
       prefix + " (mais de 1000000 passos (um laço que não termina?)); atribua o valor em Main"},
      {"nesting", "compiletime int f(int k) { if (k == 0) { return 0; } return f(k - 1); }\nint p = f(100);\nvoid Main() { }",
       prefix + " (mais de 64 chamadas aninhadas); atribua o valor em Main"},
      {"statement", "compiletime int f(int k) { println(k); return k; }\nint p = f(1);\nvoid Main() { }",
       prefix + " (a instrução na linha 1 não é avaliada em tempo de compilação); atribua o valor em Main"},
      {"zero divisor", "compiletime int f(int k) { return k / (k - 3); }\nint p = f(3);\nvoid Main() { }",
       prefix + " (a operação na linha 1 falharia em tempo de execução: divisor zero ou overflow 'checked'); "
                "atribua o valor em Main"},
  });
}

// Casts between numbers, doubles and fixed-array locals evaluate; what does not is
// refused with the construct named, and a cast or an index that would fail at run time
// is no constant.
TEST(CompileTimeEval, NumbersArraysAndTheConstructsRefused) {
  // Both ends of the message are fixed and the reason between them changes, so each row spells out
  // just its reason.
  const std::string prefix = "o inicializador da global 'p' não é uma constante";
  const std::string tail = "; atribua o valor em Main";
  // In the accepted rows, `f(3.0)` gives 3.0 / 2.0 + 1 = 2.5, and the array function sets `t[3]`
  // to 7 and returns 10 + 7 = 17. The failing values are just as concrete: 300 exceeds the 255 of
  // `u8`, 200 exceeds the 127 of `int<8>`, and index 2 is past the end of a two-element array. The
  // `string` local is refused although it is never read, since the declaration itself cannot be
  // evaluated.
  sematest::expectCases({
      {"integer casts", "const u64 p = (u64) 1 << 63;\nconst int q = (int) 5;\nvoid Main() { }", ""},
      {"double", "compiletime double f(double x) { double r = x; r = r / 2.0; return r + 1; }\n"
                 "double p = f(3.0);\nvoid Main() { }",
       ""},
      {"array", "compiletime int f(int k) { int[4] t = {10, 20, 30, 0}; t[k] = 7; t[0] += t[k]; return t[0]; }\n"
                "int p = f(3);\nvoid Main() { }",
       ""},
      {"built-in call", "compiletime int f(int k) { return abs(k); }\nint p = f(-3);\nvoid Main() { }",
       prefix + " (a chamada de 'abs' na linha 1 não é de uma função 'compiletime')" + tail},
      {"string local", "compiletime int f(int k) { string s = \"x\"; return k; }\nint p = f(1);\nvoid Main() { }",
       prefix + " (a variável local 's' do tipo 'string' na linha 1 não é avaliada em tempo de compilação)" + tail},
      {"checked cast", "const u8<8, checked> p = (u8<8, checked>) 300;\nvoid Main() { }",
       prefix + " (o cast 'checked' para 'u8' na linha 1 falharia em tempo de execução: valor fora do intervalo)" +
           tail},
      {"checked cast in a body", "compiletime int<8, checked> f(int k) { return (int<8, checked>) k; }\n"
                                 "int<8, checked> p = f(200);\nvoid Main() { }",
       prefix + " (o cast 'checked' para 'int<8>' na linha 1 falharia em tempo de execução: valor fora do intervalo)" +
           tail},
      {"index outside", "compiletime int f(int k) { int[2] t = {1, 2}; return t[k]; }\nint p = f(2);\nvoid Main() { }",
       prefix + " (o índice na linha 1 falharia em tempo de execução: fora do array)" + tail},
      {"float into integer", "compiletime int f(int k) { int c = k; c *= 2.5; return c; }\nint p = f(3);\nvoid Main() { }",
       prefix + " (a atribuição composta na linha 1 mistura inteiro e 'double' e não é avaliada em tempo de "
                "compilação)" + tail},
  });
}

// A body evaluated at compile time gives what the same body gives at run time: the
// overflow policy of each operation's type, 64 bits included; where the program would
// fail (a checked overflow) the call is not evaluable and runs.
TEST(CompileTimeEval, OperationsTakeTheirTypesPolicies) {
  // The functions that need the smallest 64-bit value build it from the argument: for the maximum
  // M, `0 - a` is -M and the following `lo -= 1` reaches the minimum. Both steps stay in range, so
  // neither the saturating nor the checked policy acts before the operation under test.
  auto a = run(R"(
compiletime int<64, saturate> satMul(int<64, saturate> a) { return a * 2; }
compiletime int<64, saturate> satAdd(int<64, saturate> a) { return a + 1; }
compiletime int<64, saturate> satShl(int<64, saturate> a, int<64, saturate> n) { return a << n; }
compiletime int<64, saturate> satNeg(int<64, saturate> a) { int<64, saturate> lo = 0 - a; lo -= 1; return -lo; }
compiletime int<64, saturate> satDiv(int<64, saturate> a) { int<64, saturate> lo = 0 - a; lo -= 1; lo /= -1; return lo; }
compiletime int<64, checked> chkAdd(int<64, checked> a) { return a + 1; }
compiletime int<64, checked> chkDiv(int<64, checked> a) { int<64, checked> lo = 0 - a; lo -= 1; return lo / -1; }
compiletime int<64, checked> chkRem(int<64, checked> a) { int<64, checked> lo = 0 - a; lo -= 1; return lo % -1; }
compiletime int<64> plainMul(int<64> a) { return a * 2; }
compiletime int<64> plainShl(int<64> a, int<64> n) { return a << n; }
compiletime u64<64, saturate> uSub(u64<64, saturate> a, u64<64, saturate> b) { return a - b; }
compiletime u32<32, saturate> u32Mul(u32<32, saturate> a) { return a * a; }
compiletime int<8, wrap> wrap8(int<8, wrap> a) { a *= 2; return a; }
)");
  ASSERT_EQ(a.error, "");
  const Checker& s = *a.sema;
  const int64_t maxValue = std::numeric_limits<int64_t>::max();
  const int64_t minValue = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* fn;
    std::vector<int64_t> args;
    bool known;
    int64_t value;
  };
  // One operation gives different results by policy. Minimum / -1 saturates to the maximum in
  // `satDiv` and is unknown in `chkDiv`, while the remainder in `chkRem` is simply 0. Shifting 1
  // left by 64 saturates in `satShl`, but in `plainShl` the count is taken modulo 64 and gives 1.
  // Values of `u64` travel as signed words, so in `uSub` the argument -1 is 2^64-1 and the result
  // -2 is 2^64-2. `wrap8` computes 200, and 200 - 256 = -56.
  const Case cases[] = {
      {"satMul", {maxValue}, true, maxValue},
      {"satMul", {minValue}, true, minValue},
      {"satAdd", {maxValue}, true, maxValue},
      {"satShl", {1, 64}, true, maxValue},
      {"satShl", {-1, 64}, true, minValue},
      {"satShl", {1, 62}, true, int64_t{1} << 62},
      {"satNeg", {maxValue}, true, maxValue},
      {"satDiv", {maxValue}, true, maxValue},
      {"chkAdd", {maxValue}, false, 0},
      {"chkAdd", {1}, true, 2},
      {"chkDiv", {maxValue}, false, 0},
      {"chkRem", {maxValue}, true, 0},
      {"plainMul", {maxValue}, true, -2},
      {"plainShl", {1, 64}, true, 1},
      {"uSub", {0, 5}, true, 0},
      {"uSub", {-1, 1}, true, -2},
      {"u32Mul", {4294967295}, true, 4294967295},
      {"wrap8", {100}, true, -56},
  };
  for (const Case& c : cases) {
    const FunctionDecl* fn = functionNamed(s, c.fn);
    ASSERT_NE(fn, nullptr) << c.fn;
    const ConstValue v = s.evalConstCall(fn, c.args, 0);
    EXPECT_EQ(v.known, c.known) << c.fn << "(" << c.args[0] << ")";
    // The value is compared when the evaluation was both expected and obtained, so a mismatch in
    // `known` is reported once and not followed by a meaningless value error.
    if (c.known && v.known) {
      EXPECT_EQ(v.value, c.value) << c.fn << "(" << c.args[0] << ")";
    }
  }
}

// A comparison evaluated at compile time compares the operands' values whichever side
// each signedness stands on, as the generated code does.
TEST(CompileTimeEval, MixedSignednessComparisonsCompareValues) {
  // The functions cover signed on the left and on the right, equal and different widths, and the
  // operators `<`, `>`, `==` and `>=`, because a conversion to one common type would go wrong in
  // different ways for each.
  auto a = run(R"(
compiletime int lessIntU32(int a, u32 b) { if (a < b) { return 1; } return 0; }
compiletime int greaterU32Int(u32 z, int a) { if (z > a) { return 1; } return 0; }
compiletime int lessIntU64(int a, u64 b) { if (a < b) { return 1; } return 0; }
compiletime int equalWide(int<64> a, u64 b) { if (a == b) { return 1; } return 0; }
compiletime int atLeastU64Int(u64 b, int<64> a) { if (b >= a) { return 1; } return 0; }
)");
  ASSERT_EQ(a.error, "");
  const Checker& s = *a.sema;
  struct Case {
    const char* fn;
    int64_t lhs;
    int64_t rhs;
    int64_t value;
  };
  const int64_t allOnes = -1;  // the word of u64 2^64-1 where the operand is a u64
  // -1 < 0 must hold although the right side is a `u32`; converted to unsigned, -1 would be the
  // largest value and the result false. In `equalWide` both operands have the same 64 bits, yet -1
  // and 2^64-1 are different numbers, so the result is 0. The last row fails if the `u64` is read
  // as signed, since -1 >= 5 is false.
  const Case cases[] = {
      {"lessIntU32", -1, 0, 1},      {"greaterU32Int", 0, -1, 1},     {"lessIntU64", 0, allOnes, 1},
      {"lessIntU64", -5, 3, 1},      {"lessIntU64", 7, 3, 0},         {"equalWide", -1, allOnes, 0},
      {"equalWide", 42, 42, 1},      {"atLeastU64Int", 0, -1, 1},     {"atLeastU64Int", allOnes, 5, 1},
  };
  for (const Case& c : cases) {
    const FunctionDecl* fn = functionNamed(s, c.fn);
    ASSERT_NE(fn, nullptr) << c.fn;
    const ConstValue v = s.evalConstCall(fn, {c.lhs, c.rhs}, 0);
    // Evaluation must succeed before the value is read, because 0 is also a legitimate result of
    // these functions.
    ASSERT_TRUE(v.known) << c.fn << "(" << c.lhs << ", " << c.rhs << ")";
    EXPECT_EQ(v.value, c.value) << c.fn << "(" << c.lhs << ", " << c.rhs << ")";
  }
}

// No source is parsed here: the checker is made over an empty program and expression nodes are
// built by hand. They carry an operator and operands but no type is set on them, and the results
// show what applies in that case, namely 64-bit signed arithmetic that wraps.
TEST(CompileTimeEval, ExpressionOperators) {
  Program program;
  Checker s(program, "t.kvor");
  auto lit = [](int64_t v) {
    auto e = std::make_unique<IntLitExpr>();
    e->value = v;
    return e;
  };
  // Builds a binary node over two literals and evaluates it with no names bound, at depth 0. The
  // node is destroyed when the lambda returns, so the result has to be used as a value and not as
  // a link into the tree.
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
  // A shift count of 65 is 65 modulo 64 = 1, so 1 becomes 2. The logical operators return 0 or 1
  // and not an operand: 0 or 5 gives 1. The minimum divided by -1 wraps back to itself and its
  // remainder is 0, while division by zero and the unknown operator 99 give no value.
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
      {BinaryOp::Mod, minValue, -1, true, 0},
      {BinaryOp::Div, minValue, -1, true, minValue},
      {BinaryOp::Div, 1, 0, false, 0},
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
  // The positive counterpart of the minimum does not fit in 64 signed bits, so negation wraps to
  // the same value.
  EXPECT_EQ(s.evalConstExpr(neg.get(), {}, 0).value, minValue);
  auto ident = newIdentExpr();
  ident->name = "n";
  // A name has a value just when the map passed in supplies one: without an entry for `n` the
  // expression is unknown, and with 42 bound to it the result is 42.
  EXPECT_FALSE(s.evalConstExpr(ident.get(), {}, 0).known);
  EXPECT_EQ(s.evalConstExpr(ident.get(), {{"n", 42}}, 0).value, 42);
  auto cond = std::make_unique<TernaryExpr>();
  cond->cond = lit(0);
  cond->thenExpr = lit(1);
  cond->elseExpr = lit(2);
  // The condition 0 counts as false, so the result is the 2 of the else branch.
  EXPECT_EQ(s.evalConstExpr(cond.get(), {}, 0).value, 2);
}

}  // namespace
}  // namespace kvor
