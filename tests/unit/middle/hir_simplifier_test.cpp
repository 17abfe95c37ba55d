// The HIR simplifier: the fold table (with run-time semantics), constant control flow,
// the pass limit, and the removal of unread declarations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "middle/hir_build.h"
#include "middle/hir_dump.h"
#include "middle/hir_simplifier.h"
#include "sema/stdlib_table.h"

namespace kvor {
namespace {

// Drives the simplifier on hand-built HIR and compares the dumped text. Expression tests go
// through `fold`, which runs constant folding on a single tree; statement tests go through
// `simplified`, which wraps a body in a one-function program and runs the whole pass. Integer
// literals are 64-bit signed words throughout, with unsignedness kept as a flag, so the uint value
// 2^64-1 is written -1 and dumped as "-1u". The expected results depend on the type's width,
// signedness and overflow policy, and an operation whose outcome must be left to run time is
// expected to stay as it was.
Type intT(int32_t bits = 64, int32_t policy = OverflowPolicy::Default) {
  Type t(TypeKind::Int, bits);
  t.policy = policy;
  return t;
}
Type uintT(int32_t bits = 64, int32_t policy = OverflowPolicy::Default) {
  Type t(TypeKind::UInt, bits);
  t.policy = policy;
  return t;
}
Type floatT(int32_t policy = OverflowPolicy::Default) {
  Type t(TypeKind::Float, 64);
  t.policy = policy;
  return t;
}

HirExprPtr lit(int64_t v, const Type& t = intT()) {
  auto l = makeIntLit(v, t);
  // The flag has to agree with the type, since the dump takes its "u" suffix from the flag while
  // folding is also given the type.
  l->isUnsigned = t.kind == TypeKind::UInt;
  return l;
}
HirExprPtr flt(double v) { return makeFloatLit(v, floatT()); }

// The text of the expression after folding.
std::string fold(HirExprPtr e) {
  // Folding receives the owning pointer itself, so it can put a new literal in the node's place.
  // The text must therefore be read through `e` afterwards, not through a raw pointer saved
  // earlier.
  foldConstants(e);
  return hirExprToString(e.get());
}
std::string bin(int32_t op, HirExprPtr l, HirExprPtr r, const Type& t) {
  // One type serves as the result type only; the operands bring their own, which lets a test mix
  // signed and unsigned operands.
  return fold(makeBinary(op, std::move(l), std::move(r), t));
}

// Folding reaches the operands of every kind of expression that holds some.
TEST(SimplifierFold, ReachesEveryOperandSlot) {
  // Builds a fresh 1 + 2 at each call, because every node owns its operands and one tree cannot
  // sit in two slots.
  auto sum = [] { return makeBinary(BinaryOp::Add, lit(1), lit(2), intT()); };
  auto list = [&] {
    std::vector<HirExprPtr> v;
    v.push_back(sum());
    return v;
  };
  std::vector<std::pair<const char*, HirExprPtr>> cases;
  auto member = std::make_unique<HirMember>();
  member->object = sum();
  member->member = "x";
  cases.emplace_back("member", std::move(member));
  auto index = std::make_unique<HirIndex>();
  index->object = makeVar("a", intT());
  index->index = sum();
  cases.emplace_back("index", std::move(index));
  auto array = std::make_unique<HirArrayLit>();
  array->elements = list();
  cases.emplace_back("array", std::move(array));
  cases.emplace_back("call", makeRuntimeCall("f", list(), intT()));
  cases.emplace_back("assign", makeAssign(makeVar("v", intT()), sum(), intT()));
  auto tag = std::make_unique<HirCellTag>();
  tag->operand = sum();
  cases.emplace_back("cell tag", std::move(tag));
  auto load = std::make_unique<HirLoadAt>();
  load->base = sum();
  cases.emplace_back("load", std::move(load));
  auto await = std::make_unique<HirAwaitExpr>();
  await->operand = sum();
  cases.emplace_back("await", std::move(await));
  auto some = std::make_unique<HirOptCtor>();
  some->ctorName = "Some";
  some->value = sum();
  cases.emplace_back("optional", std::move(some));
  auto made = std::make_unique<HirNew>();
  made->className = "C";
  made->args = list();
  cases.emplace_back("new", std::move(made));
  for (auto& [name, e] : cases) {
    const std::string text = fold(std::move(e));
    EXPECT_EQ(text.find("1 + 2"), std::string::npos) << name << ": " << text;
    // The absence of "1 + 2" would also hold if the operand had vanished from the dump, so the
    // folded 3 has to be there as well.
    EXPECT_NE(text.find('3'), std::string::npos) << name << ": " << text;
  }
}

// The words `l` and `r` are read according to `type`: -1 with a uint<64> type stands for 2^64-1,
// which is why its remainder by 10 is 5.
struct IntCase {
  const char* name;
  int32_t op;
  int64_t l;
  int64_t r;
  Type type;
  const char* expected;  // the dump of the result; "unfolded" when it must stay a binary node
};

TEST(SimplifierFold, IntegerTable) {
  // The two ends of the signed range reach the cases where the exact result needs more than 64
  // bits, such as the smallest value divided by -1, whose quotient 2^63 is one above the largest.
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // The policy decides what happens to a result outside the type. For int<8>, 100 + 100 = 200
  // stays 200 by default, becomes 200 - 256 = -56 under Wrap, 127 under Saturate, and is left
  // unfolded under Checked. At the full 64 bits a default signed sum that overflows is left alone
  // too. Shift counts follow the same split: a default 64-bit shift by 64 is not folded, while a
  // wrapping int<16> shifted by 16 or more gives 0.
  const IntCase cases[] = {
      {"add", BinaryOp::Add, 2, 3, intT(), "5"},
      {"signed add overflows", BinaryOp::Add, kMax, 1, intT(), "unfolded"},
      {"unsigned add fits", BinaryOp::Add, kMax, 1, uintT(), "-9223372036854775808u"},
      {"unsigned add overflows", BinaryOp::Add, -1, 1, uintT(), "unfolded"},
      {"mul overflows", BinaryOp::Mul, kMax, 2, intT(), "unfolded"},
      {"div by zero", BinaryOp::Div, 7, 0, intT(), "unfolded"},
      {"min div -1 wraps", BinaryOp::Div, kMin, -1, intT(), "-9223372036854775808"},
      {"min rem -1", BinaryOp::Mod, kMin, -1, intT(), "0"},
      {"narrow min div -1 wraps", BinaryOp::Div, -128, -1, intT(8, OverflowPolicy::Wrap), "-128"},
      {"narrow min div -1 saturates", BinaryOp::Div, -128, -1, intT(8, OverflowPolicy::Saturate), "127"},
      {"narrow min div -1 checked", BinaryOp::Div, -128, -1, intT(8, OverflowPolicy::Checked), "unfolded"},
      {"64-bit min div -1 saturates", BinaryOp::Div, kMin, -1, intT(64, OverflowPolicy::Saturate),
       "9223372036854775807"},
      {"64-bit min div -1 checked", BinaryOp::Div, kMin, -1, intT(64, OverflowPolicy::Checked), "unfolded"},
      {"64-bit min rem -1 checked", BinaryOp::Mod, kMin, -1, intT(64, OverflowPolicy::Checked), "0"},
      {"64-bit min div -1 wraps", BinaryOp::Div, kMin, -1, intT(64, OverflowPolicy::Wrap), "-9223372036854775808"},
      {"div truncates", BinaryOp::Div, -7, 2, intT(), "-3"},
      {"rem sign of dividend", BinaryOp::Mod, -7, 2, intT(), "-1"},
      {"unsigned div", BinaryOp::Div, -2, 2, uintT(), "9223372036854775807u"},
      {"unsigned rem", BinaryOp::Mod, -1, 10, uintT(), "5u"},
      {"unsigned compare", BinaryOp::Lt, 1, -1, uintT(), "true"},
      {"signed compare", BinaryOp::Lt, 1, -1, intT(), "false"},
      {"shl 64", BinaryOp::Shl, 1, 64, intT(), "unfolded"},
      {"shl -1", BinaryOp::Shl, 1, -1, intT(), "unfolded"},
      {"narrow shl wraps", BinaryOp::Shl, 200, 1, uintT(8, OverflowPolicy::Wrap), "144u"},
      {"narrow shl by the width wraps to 0", BinaryOp::Shl, -3, 16, intT(16, OverflowPolicy::Wrap), "0"},
      {"narrow shl by a huge count wraps to 0", BinaryOp::Shl, 5, -1, intT(16, OverflowPolicy::Wrap), "0"},
      {"narrow shl saturates up", BinaryOp::Shl, 5000, 70, intT(16, OverflowPolicy::Saturate), "32767"},
      {"narrow shl saturates down", BinaryOp::Shl, -5000, 3, intT(16, OverflowPolicy::Saturate), "-32768"},
      {"narrow shl checked overflow", BinaryOp::Shl, 1, 31, intT(32, OverflowPolicy::Checked), "unfolded"},
      {"narrow shl checked in range", BinaryOp::Shl, 1, 30, intT(32, OverflowPolicy::Checked), "1073741824"},
      {"shl beyond 64 bits saturates up", BinaryOp::Shl, 100000, 47, intT(48, OverflowPolicy::Saturate),
       "140737488355327"},
      {"shl beyond 64 bits saturates down", BinaryOp::Shl, -100000, 47, intT(48, OverflowPolicy::Saturate),
       "-140737488355328"},
      {"uint 63 shl checked overflow", BinaryOp::Shl, 3, 62, uintT(63, OverflowPolicy::Checked), "unfolded"},
      {"narrow default shl keeps wide value", BinaryOp::Shl, 1, 40, intT(32), "1099511627776"},
      {"shr signed is arithmetic", BinaryOp::Shr, -8, 1, intT(), "-4"},
      {"shr unsigned is logical", BinaryOp::Shr, -8, 1, uintT(), "9223372036854775804u"},
      {"and", BinaryOp::BitAnd, 6, 3, intT(), "2"},
      {"logical and", BinaryOp::LogicalAnd, 2, 0, intT(), "false"},
      {"narrow default keeps wide value", BinaryOp::Add, 100, 100, intT(8), "200"},
      {"narrow wrap", BinaryOp::Add, 100, 100, intT(8, OverflowPolicy::Wrap), "-56"},
      {"narrow unsigned wrap", BinaryOp::Add, 200, 100, uintT(8, OverflowPolicy::Wrap), "44u"},
      {"narrow saturate", BinaryOp::Add, 100, 100, intT(8, OverflowPolicy::Saturate), "127"},
      {"narrow checked overflow", BinaryOp::Add, 100, 100, intT(8, OverflowPolicy::Checked), "unfolded"},
      {"narrow checked in range", BinaryOp::Add, 100, 27, intT(8, OverflowPolicy::Checked), "127"},
      // Check and Saturate see the exact result beyond 64 bits; wrap at 64 bits is the word's.
      {"64-bit saturate up", BinaryOp::Mul, kMax, 2, intT(64, OverflowPolicy::Saturate), "9223372036854775807"},
      {"64-bit saturate down", BinaryOp::Sub, kMin, 10, intT(64, OverflowPolicy::Saturate),
       "-9223372036854775808"},
      {"64-bit checked overflow", BinaryOp::Add, kMax, 1, intT(64, OverflowPolicy::Checked), "unfolded"},
      {"64-bit checked in range", BinaryOp::Add, kMax - 1, 1, intT(64, OverflowPolicy::Checked),
       "9223372036854775807"},
      {"uint 64 saturate below 0", BinaryOp::Sub, 0, 1, uintT(64, OverflowPolicy::Saturate), "0u"},
      {"uint 64 saturate product", BinaryOp::Mul, -1, 2, uintT(64, OverflowPolicy::Saturate), "-1u"},
      {"uint 64 checked below 0", BinaryOp::Sub, 0, 1, uintT(64, OverflowPolicy::Checked), "unfolded"},
      {"uint 64 checked sum above 2^63", BinaryOp::Add, kMax, 1, uintT(64, OverflowPolicy::Checked),
       "-9223372036854775808u"},
      {"uint 32 product past 2^63 saturates", BinaryOp::Mul, 4294967295, 4294967295,
       uintT(32, OverflowPolicy::Saturate), "4294967295u"},
      {"uint 32 product past 2^63 checked", BinaryOp::Mul, 4294967295, 4294967295,
       uintT(32, OverflowPolicy::Checked), "unfolded"},
      {"uint 63 sum past 2^63 saturates", BinaryOp::Add, kMax, kMax, uintT(63, OverflowPolicy::Saturate),
       "9223372036854775807u"},
      {"64-bit shl saturates up", BinaryOp::Shl, 3, 62, intT(64, OverflowPolicy::Saturate), "9223372036854775807"},
      {"64-bit shl saturates down", BinaryOp::Shl, -3, 62, intT(64, OverflowPolicy::Saturate),
       "-9223372036854775808"},
      {"uint 64 shl by 64 saturates", BinaryOp::Shl, 1, 64, uintT(64, OverflowPolicy::Saturate), "-1u"},
      {"uint 64 shl into the top bit fits", BinaryOp::Shl, 1, 63, uintT(64, OverflowPolicy::Checked),
       "-9223372036854775808u"},
      {"64-bit shl checked overflow", BinaryOp::Shl, 1, 63, intT(64, OverflowPolicy::Checked), "unfolded"},
      {"64-bit shl of 0 by 64", BinaryOp::Shl, 0, 64, intT(64, OverflowPolicy::Checked), "0"},
  };
  for (const auto& c : cases) {
    // Comparisons and logical operators yield a bool whatever their operands are. The range check
    // relies on those operators being numbered in one unbroken run from Eq to LogicalOr.
    const bool boolResult = c.op >= BinaryOp::Eq && c.op <= BinaryOp::LogicalOr;
    HirExprPtr out = makeBinary(c.op, lit(c.l, c.type), lit(c.r, c.type), boolResult ? boolType() : c.type);
    foldConstants(out);
    // A node that is still binary is reported by one fixed word, so the table need not spell out
    // how the untouched expression would print.
    const std::string got = out->kind == HirExprKind::Binary ? "unfolded" : hirExprToString(out.get());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// abs, min and max of literals fold into the word their runtime function returns, unless
// the overflow policy has to judge it (abs of the most negative int), it is no value of
// the call's type, or an argument is not a literal; other rows never fold.
TEST(SimplifierFold, BuiltinCallsOnLiterals) {
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // Width 0 stands for a type that sets no bounds of its own: the absolute value 5000000000,
  // beyond 32 bits, still folds under it.
  Type untyped(TypeKind::Int, 0);
  struct Case {
    const char* name;
    Builtin id;
    std::vector<int64_t> words;
    Type type;
    const char* expected;
  };
  // The result must be a value of the call's type. In int<8> the absolute value of -127 is 127 and
  // folds, but that of -128 would be 128 and stays a call. In the uint rows -1 is 2^64-1, so it
  // loses to 5 in a minimum and wins a maximum; with uint<32> as the call's type that winner does
  // not fit and the call stays.
  const Case cases[] = {
      {"abs", Builtin::AbsInt, {-5}, intT(), "5"},
      {"abs of an untyped literal", Builtin::AbsInt, {-5000000000}, untyped, "5000000000"},
      {"abs of the most negative int", Builtin::AbsInt, {kMin}, intT(64, OverflowPolicy::Wrap), "unfolded"},
      {"abs beyond a narrow type", Builtin::AbsInt, {-128}, intT(8), "unfolded"},
      {"abs inside a narrow type", Builtin::AbsInt, {-127}, intT(8), "127"},
      {"abs of a uint is itself", Builtin::AbsUint, {-1}, uintT(), "-1u"},
      {"min", Builtin::MinInt, {3, -9}, intT(), "-9"},
      {"max", Builtin::MaxInt, {3, -9}, intT(), "3"},
      {"uint min compares words unsigned", Builtin::MinUint, {-1, 5}, uintT(), "5u"},
      {"uint max compares words unsigned", Builtin::MaxUint, {-1, 5}, uintT(), "-1u"},
      {"uint max beyond a narrow type", Builtin::MaxUint, {-1, 5}, uintT(32), "unfolded"},
      {"narrow uint max", Builtin::MaxUint, {200, 100}, uintT(8), "200u"},
  };
  for (const Case& c : cases) {
    std::vector<HirExprPtr> args;
    // Arguments get the 64-bit type of the right signedness even in the narrow rows, so that only
    // the type of the call itself is narrow.
    for (int64_t w : c.words) args.push_back(lit(w, c.type.kind == TypeKind::UInt ? uintT() : intT()));
    HirExprPtr out = makeBuiltinCall(c.id, args, c.type);
    foldConstants(out);
    const std::string got = out->kind == HirExprKind::Call ? "unfolded" : hirExprToString(out.get());
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // A variable argument, a float row and a row that is not Foldable stay calls.
  std::vector<HirExprPtr> args;
  // One argument that is not a literal is enough to keep the call, although the other one is.
  args.push_back(makeVar("n", intT()));
  args.push_back(lit(1));
  HirExprPtr withVar = makeBuiltinCall(Builtin::MinInt, args, intT());
  foldConstants(withVar);
  EXPECT_EQ(withVar->kind, HirExprKind::Call);
  // The vector is filled again for the next call, which counts on makeBuiltinCall having taken the
  // earlier arguments out of it. The operand is a plain literal, so it is the float row that keeps
  // this call from folding.
  args.push_back(flt(-2.5));
  HirExprPtr floatAbs = makeBuiltinCall(Builtin::AbsFloat, args, floatT());
  foldConstants(floatAbs);
  EXPECT_EQ(floatAbs->kind, HirExprKind::Call);
  args.push_back(lit(7));
  HirExprPtr chr = makeBuiltinCall(Builtin::Chr, args, Type(TypeKind::String, 64));
  foldConstants(chr);
  EXPECT_EQ(chr->kind, HirExprKind::Call);
}

TEST(SimplifierFold, MixedSignednessAndNonLiteralsStayAlone) {
  // Both operands are literals, yet a sum of an int and a uint is not folded. Comparisons of such
  // a pair are, as the next test shows.
  EXPECT_EQ(bin(BinaryOp::Add, lit(1, intT()), lit(2, uintT()), intT()), "(1 + 2u)");
  EXPECT_EQ(bin(BinaryOp::Add, makeVar("x", intT()), lit(2), intT()), "(x + 2)");
  auto s = std::make_unique<HirStringLit>();
  s->value = "a";
  // A string literal against null stays as it is, even though both sides are constant.
  EXPECT_EQ(bin(BinaryOp::Eq, std::move(s), makeNullLit(Type(TypeKind::String)), Type(TypeKind::Bool, 8)),
            "(\"a\" == null)");
  // A class comparison through its derived function never folds.
  FunctionDecl eq;
  auto e = makeBinary(BinaryOp::Eq, lit(1), lit(1), Type(TypeKind::Bool, 8));
  // Two equal int literals would otherwise fold to true. The attached function is the only thing
  // that prevents it here, since the result then belongs to that function and not to a comparison
  // of words.
  e->setEqualsMethod(&eq);
  HirExprPtr x = std::move(e);
  foldConstants(x);
  EXPECT_EQ(x->kind, HirExprKind::Binary);
}

// Literals of different signedness compare by their mathematical values, whichever side
// each stands on (the model: both as 128-bit integers); a 64-bit uint literal from 2^63
// up meeting a float is that value.
TEST(SimplifierFold, MixedSignednessComparesValues) {
  // The values sit where reading a word with the wrong sign changes the answer: both ends of each
  // range, zero, a shared 5, and 2^63, whose bits are those of INT64_MIN.
  const int64_t signedValues[] = {INT64_MIN, -1, 0, 5};
  const uint64_t unsignedValues[] = {0, 5, uint64_t{1} << 63, UINT64_MAX};
  const int32_t ops[] = {BinaryOp::Eq, BinaryOp::Ne, BinaryOp::Lt, BinaryOp::Gt, BinaryOp::Le, BinaryOp::Ge};
  // A 128-bit integer holds both ranges exactly, so neither argument changes value on the way in
  // and the plain operators give the mathematical answer.
  auto model = [](int32_t op, __int128 a, __int128 b) {
    switch (op) {
      case BinaryOp::Eq: return a == b;
      case BinaryOp::Ne: return a != b;
      case BinaryOp::Lt: return a < b;
      case BinaryOp::Gt: return a > b;
      case BinaryOp::Le: return a <= b;
      default: return a >= b;
    }
  };
  const Type boolT(TypeKind::Bool, 8);
  for (const int64_t s : signedValues) {
    for (const uint64_t u : unsignedValues) {
      for (const int32_t op : ops) {
        SCOPED_TRACE(std::to_string(s) + " op " + std::to_string(op) + " " + std::to_string(u));
        // The literal stores the same 64 bits as a signed word. UINT64_MAX turns into -1 here, so
        // comparing bare words would call it equal to the signed -1, where the model says they
        // differ.
        const auto word = static_cast<int64_t>(u);
        EXPECT_EQ(bin(op, lit(s), lit(word, uintT()), boolT), model(op, s, u) ? "true" : "false");
        // The operands swap places in both the expression and the model. Less-than and
        // greater-than would otherwise be tried with the signed literal on the left only.
        EXPECT_EQ(bin(op, lit(word, uintT()), lit(s), boolT), model(op, u, s) ? "true" : "false");
      }
    }
  }
  // The word -1 is 2^64-1 as a uint, and half of that is about 9.22e18. Read as signed it would
  // have given -0.5.
  EXPECT_EQ(bin(BinaryOp::Mul, lit(-1, uintT()), flt(0.5), floatT()), "9.22337e+18");
}

TEST(SimplifierFold, FloatsBoolsUnariesAndCasts) {
  EXPECT_EQ(bin(BinaryOp::Add, flt(0.5), lit(1), floatT()), "1.5");
  // Division by a float zero is left alone for both signs of the zero, as is the float remainder
  // below.
  EXPECT_EQ(bin(BinaryOp::Div, flt(1.0), flt(0.0), floatT()), "(1 / 0)");
  EXPECT_EQ(bin(BinaryOp::Div, flt(1.0), flt(-0.0), floatT()), "(1 / -0)");
  EXPECT_EQ(bin(BinaryOp::Mod, flt(5.0), flt(2.0), floatT()), "(5 % 2)");
  // NaN differs from itself, so folding must follow floating-point comparison and not compare the
  // stored bits.
  EXPECT_EQ(bin(BinaryOp::Ne, flt(NAN), flt(NAN), Type(TypeKind::Bool, 8)), "true");
  // The product 1e309 is beyond the range of a double. Checked leaves it for run time, and
  // Saturate in the next line gives the largest finite double.
  EXPECT_EQ(bin(BinaryOp::Mul, flt(1e308), flt(10.0), floatT(OverflowPolicy::Checked)), "(1e+308 * 10)");
  EXPECT_EQ(bin(BinaryOp::Mul, flt(1e308), flt(10.0), floatT(OverflowPolicy::Saturate)), "1.79769e+308");
  EXPECT_EQ(bin(BinaryOp::LogicalOr, makeBoolLit(false, boolType()), makeBoolLit(true, boolType()), boolType()),
            "true");

  // Operand and result types are passed separately, so a case must give the literal the policy it
  // wants as well.
  auto un = [](int32_t op, HirExprPtr operand, const Type& t) {
    auto u = std::make_unique<HirUnary>();
    u->op = op;
    u->operand = std::move(operand);
    u->type = t;
    return fold(std::move(u));
  };
  EXPECT_EQ(un(UnaryOp::Negate, lit(5), intT()), "-5");
  // Negating a uint literal is not folded, whereas the signed 5 one line up is.
  EXPECT_EQ(un(UnaryOp::Negate, lit(5, uintT()), uintT()), "(-5u)");
  // The negation of -128 is 128, which an int<8> cannot hold, so Checked keeps the node. The
  // doubled minus is the operator followed by the literal's own sign.
  EXPECT_EQ(un(UnaryOp::Negate, lit(-128), intT(8, OverflowPolicy::Checked)), "(--128)");
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(un(UnaryOp::Negate, lit(kMin, intT(64, OverflowPolicy::Saturate)), intT(64, OverflowPolicy::Saturate)),
            "9223372036854775807");
  EXPECT_EQ(un(UnaryOp::Negate, lit(kMin, intT(64, OverflowPolicy::Checked)), intT(64, OverflowPolicy::Checked)),
            "(--9223372036854775808)");
  EXPECT_EQ(un(UnaryOp::Not, lit(0), boolType()), "true");
  EXPECT_EQ(un(UnaryOp::BitNot, lit(0), intT()), "-1");
  // The complement of a narrow uint under an explicit policy keeps the type's bits; a
  // signed complement never leaves its type.
  struct Complement {
    int64_t value;
    Type type;
    const char* expected;
  };
  // Under an explicit policy the complement is cut to the type's width: for 10 in uint<8> it is
  // 255 - 10 = 245. Cutting is not an overflow, so Checked folds 250 to 5 and Saturate folds 0 to
  // 255. The last row has the default policy and keeps the whole word, where the complement of 5
  // is -6.
  const Complement complements[] = {
      {0xddf2, uintT(16, OverflowPolicy::Wrap), "8717u"},
      {10, uintT(8, OverflowPolicy::Wrap), "245u"},
      {250, uintT(8, OverflowPolicy::Checked), "5u"},
      {0, uintT(8, OverflowPolicy::Saturate), "255u"},
      {1, uintT(32, OverflowPolicy::Wrap), "4294967294u"},
      {-128, intT(8, OverflowPolicy::Checked), "127"},
      {5, uintT(8), "-6u"},
  };
  for (const Complement& c : complements) {
    EXPECT_EQ(un(UnaryOp::BitNot, lit(c.value, c.type), c.type), c.expected) << c.value;
  }
  // An increment has to store its result, so it is not treated as arithmetic on the literal.
  EXPECT_EQ(un(UnaryOp::PreIncrement, lit(1), intT()), "++1");
  EXPECT_EQ(un(UnaryOp::Negate, flt(2.5), floatT()), "-2.5");

  auto cast = [](HirExprPtr operand, const Type& to) {
    // The target is recorded twice, as the cast's target and as the type of the expression, and
    // both must match.
    auto c = std::make_unique<HirCast>();
    c->targetType = to;
    c->type = to;
    c->operand = std::move(operand);
    return fold(std::move(c));
  };
  EXPECT_EQ(cast(lit(-1), uintT()), "-1u");
  EXPECT_EQ(cast(lit(3), floatT()), "3");
  // A 64-bit uint from 2^63 up converts as itself; narrower and signed words as signed.
  EXPECT_EQ(cast(lit(-1, uintT()), floatT()), "1.84467e+19");
  // The word -1 is no value of a uint<32>, and it converts by its signed reading. Only the 64-bit
  // uint in the line before it gets the unsigned one.
  EXPECT_EQ(cast(lit(-1, uintT(32)), floatT()), "-1");
  EXPECT_EQ(cast(lit(-1), floatT()), "-1");
  // Conversion cuts toward zero: -2.7 gives -2, not -3.
  EXPECT_EQ(cast(flt(-2.7), intT()), "-2");
  // NaN counts as true because it does not compare equal to zero.
  EXPECT_EQ(cast(flt(NAN), boolType()), "true");
  EXPECT_EQ(cast(makeBoolLit(true, boolType()), intT()), "1");
}

// A cast into an integer type folds to a value of that type, as the generated code
// computes it; a checked target that refuses the value is left to fail at run time.
TEST(SimplifierFold, CastsGiveValuesOfTheirType) {
  auto cast = [](HirExprPtr operand, const Type& to) {
    auto c = std::make_unique<HirCast>();
    c->targetType = to;
    c->type = to;
    c->operand = std::move(operand);
    return fold(std::move(c));
  };
  // The operand is an owning pointer, so a case can be used once; the loop below takes the cases
  // by plain reference to move it out.
  struct Case {
    HirExprPtr operand;
    Type to;
    const char* folded;
  };
  // Integers are cut to the low bits by default: 300 into uint<8> is 300 - 256 = 44, and 200 into
  // int<8> is 200 - 256 = -56. Floats stop at the nearest bound instead, so 1e30 into int<32>
  // gives 2147483647, and NaN gives 0. A float loses its fraction before the range is judged,
  // which is why -128.9 fits a checked int<8> as -128. Checked keeps the cast when the value does
  // not fit, and also for NaN.
  Case cases[] = {
      {lit(300), uintT(8), "44u"},
      {lit(-1), uintT(8), "255u"},
      {lit(200), intT(8), "-56"},
      {lit(4294967301), uintT(32), "5u"},
      {lit(5000000000), intT(8, OverflowPolicy::Wrap), "0"},
      {lit(5000000000), intT(16, OverflowPolicy::Saturate), "32767"},
      {lit(5000000000), intT(16, OverflowPolicy::Promote), "-3584"},
      {lit(-1, uintT()), intT(16, OverflowPolicy::Saturate), "32767"},
      {lit(5000000000), intT(16, OverflowPolicy::Checked), "((int<16>) 5000000000)"},
      {lit(-1), uintT(), "-1u"},
      {flt(1e30), intT(), "9223372036854775807"},
      {flt(1e30), intT(32), "2147483647"},
      {flt(-1e30), intT(32), "-2147483648"},
      {flt(NAN), intT(32), "0"},
      {flt(-0.9), uintT(8), "0u"},
      {flt(-1.0), uintT(8), "0u"},
      {flt(255.9), uintT(8), "255u"},
      {flt(-128.9), intT(8), "-128"},
      {flt(1.8446744073709550e19), uintT(), "-2048u"},
      {flt(1e20), uintT(), "-1u"},
      {flt(-9223372036854775808.0), intT(), "-9223372036854775808"},
      {flt(1e30), intT(32, OverflowPolicy::Checked), "((int<32>) 1e+30)"},
      {flt(NAN), intT(64, OverflowPolicy::Checked), "((int<64>) nan)"},
      {flt(-128.9), intT(8, OverflowPolicy::Checked), "-128"},
      // Between the 64-bit types a word that the target cannot hold saturates or fails.
      {lit(-1), uintT(64, OverflowPolicy::Saturate), "0u"},
      {lit(-1), uintT(64, OverflowPolicy::Checked), "((uint<64>) -1)"},
      {lit(-1, uintT()), intT(64, OverflowPolicy::Saturate), "9223372036854775807"},
      {lit(-1, uintT()), intT(64, OverflowPolicy::Wrap), "-1"},
      {lit(-1, uintT()), uintT(63, OverflowPolicy::Checked), "((uint<63>) -1u)"},
      {lit(-1, uintT()), uintT(63, OverflowPolicy::Saturate), "9223372036854775807u"},
  };
  for (Case& c : cases) {
    // The rows have no name of their own, so a failure is traced by the expected text.
    SCOPED_TRACE(c.folded);
    EXPECT_EQ(cast(std::move(c.operand), c.to), c.folded);
  }
}

// The body of a function "f" after the simplifier, as dumped.
std::string simplified(std::unique_ptr<HirBlock> body) {
  HirProgram p;
  HirFunction fn;
  fn.name = "f";
  fn.body = std::move(body);
  // The function is moved into the program here, so the result has to be read from the program's
  // list and no longer from `fn`.
  p.functions.push_back(std::move(fn));
  simplifyHir(p);
  return hirBlockToString(p.functions[0].body.get(), 0);
}

// Nested constant ifs: each pass unwraps one level, and at most four passes run.
TEST(Simplifier, ConstantIfsStopAtThePassLimit) {
  auto nest = [](int depth) {
    std::unique_ptr<HirBlock> inner = makeBlock(makeExprStmt(makeVar("leaf", intT())));
    // Wraps from the inside out: each round makes the block so far the body of a new if (true), so
    // `depth` is the number of levels a run has to unwrap.
    for (int i = 0; i < depth; ++i) {
      auto f = std::make_unique<HirIf>();
      f->cond = makeBoolLit(true, boolType());
      f->thenBlock = std::move(inner);
      inner = makeBlock(std::move(f));
    }
    return simplified(std::move(inner));
  };
  // Four levels need exactly the four passes that are allowed, so no if is left.
  EXPECT_EQ(nest(4).find("if ("), std::string::npos) << nest(4);
  const std::string five = nest(5);
  EXPECT_NE(five.find("if (true)"), std::string::npos) << five;
  // First and last occurrence coincide, so exactly one of the five levels survived: four passes
  // ran, neither fewer nor more.
  EXPECT_EQ(five.find("if (true)"), five.rfind("if (true)")) << five;
}

HirStmtPtr callStmt(const char* symbol) {
  // A call without arguments prints as its symbol and "()", which makes each of these statements
  // easy to find in the dump.
  std::vector<HirExprPtr> none;
  return makeExprStmt(makeRuntimeCall(symbol, none, voidType()));
}

TEST(Simplifier, ConstantLoops) {
  auto body = std::make_unique<HirBlock>();
  auto w = std::make_unique<HirWhile>();
  // An integer 0 has to count as a false condition just as a bool literal does. The loop never
  // runs, so it goes together with its body.
  w->cond = makeIntLit(0, intT());
  w->body = makeBlock(callStmt("never"));
  body->stmts.push_back(std::move(w));
  auto forever = std::make_unique<HirWhile>();
  // A loop that is always entered has no simpler form and must stay, body included.
  forever->cond = makeBoolLit(true, boolType());
  forever->body = makeBlock(callStmt("spin"));
  body->stmts.push_back(std::move(forever));
  auto once = std::make_unique<HirDoWhile>();
  // The body of a do-while runs once before the condition is looked at, so the loop may go but its
  // body may not. The body stays a block, which keeps its scope.
  once->cond = makeBoolLit(false, boolType());
  once->body = makeBlock(callStmt("once"));
  body->stmts.push_back(std::move(once));
  EXPECT_EQ(simplified(std::move(body)),
            "{\n  while (true) {\n    spin()\n  }\n  {\n    once()\n  }\n}\n");
}

// A do-while(false) that a break or continue leaves stays a loop: unwrapping it would
// send them to an outer loop. A dead for keeps its initializer in a scope of its own.
TEST(Simplifier, LoopFoldingKeepsJumpTargetsAndScopes) {
  auto body = std::make_unique<HirBlock>();
  auto once = std::make_unique<HirDoWhile>();
  once->cond = makeBoolLit(false, boolType());
  auto inner = std::make_unique<HirBlock>();
  auto test = std::make_unique<HirIf>();
  // A variable, so that the if and the break inside it cannot be folded away before the loop is
  // judged.
  test->cond = makeVar("c", boolType());
  test->thenBlock = makeBlock(std::make_unique<HirBreak>());
  inner->stmts.push_back(std::move(test));
  inner->stmts.push_back(callStmt("after"));
  once->body = std::move(inner);
  body->stmts.push_back(std::move(once));

  auto dead = std::make_unique<HirFor>();
  // The initializer of a for runs even if the condition is false from the start. The call in it
  // has to survive, and with it the declaration, although nothing reads `i`.
  dead->init = makeTempDecl("i", intT(), makeRuntimeCall("init", std::vector<HirExprPtr>{}, intT()));
  dead->cond = makeBoolLit(false, boolType());
  dead->body = makeBlock(callStmt("never"));
  body->stmts.push_back(std::move(dead));
  // A second `i` in the same outer block. If the initializer of the dead loop were lifted out
  // without a block around it, the two declarations would share one scope.
  body->stmts.push_back(makeTempDecl("i", intT(), makeRuntimeCall("init2", std::vector<HirExprPtr>{}, intT())));
  EXPECT_EQ(simplified(std::move(body)),
            "{\n"
            "  do {\n    if (c) {\n      break\n    }\n    after()\n  }\n  while (false)\n"
            "  {\n    var i: int<64> = init()\n  }\n"
            "  var i: int<64> = init2()\n"
            "}\n");
}

TEST(Simplifier, RemovesOnlyUnreadPureDeclarations) {
  auto body = std::make_unique<HirBlock>();
  // No initializer and no reader, yet this declaration and the mutex after it have to stay: being
  // unread is not enough for removal.
  body->stmts.push_back(makeTempDecl("list", Type::makeList(intT()), nullptr));
  body->stmts.push_back(makeTempDecl("mu", Type(TypeKind::Mutex), nullptr));
  auto atom = makeTempDecl("atom", intT(), makeIntLit(1, intT()));
  // The initializer is a plain literal and nothing reads the variable, so this mark is the only
  // thing that keeps it.
  atom->isAtomic = true;
  body->stmts.push_back(std::move(atom));
  // The variable is unread, but dropping it would drop the call, which may have effects of its
  // own.
  body->stmts.push_back(makeTempDecl("called", intT(), makeRuntimeCall("f", std::vector<HirExprPtr>{}, intT())));
  // The one declaration that must go: nobody reads it, and adding two variables has no effect
  // besides its value.
  body->stmts.push_back(makeTempDecl(
      "arith", intT(), makeBinary(BinaryOp::Add, makeVar("a", intT()), makeVar("b", intT()), intT())));
  body->stmts.push_back(makeTempDecl("inTuple", intT(), makeIntLit(1, intT())));
  body->stmts.push_back(makeTempDecl("captured", intT(), makeIntLit(2, intT())));
  auto tuple = std::make_unique<HirTupleLit>();
  // A use inside a tuple counts as a read, even though the tuple itself is discarded.
  tuple->elements.push_back(makeVar("inTuple", intT()));
  body->stmts.push_back(makeExprStmt(std::move(tuple)));
  auto lambda = std::make_unique<HirLambda>();
  // The capture list alone has to count as a read, because the body of this lambda is empty and
  // never mentions the name.
  lambda->captures.push_back({"captured", intT()});
  lambda->body = std::make_unique<HirBlock>();
  body->stmts.push_back(makeExprStmt(std::move(lambda)));
  const std::string text = simplified(std::move(body));
  for (const char* kept : {"var list", "var mu", "var atom", "var called", "var inTuple", "var captured"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
  EXPECT_EQ(text.find("var arith"), std::string::npos) << text;
}

// Reads are collected once, before anything is removed: a declaration read only by a removed
// one stays, and the removed one's names are still compared afterwards (an address sanitizer
// build catches a read of the removed nodes).
TEST(Simplifier, ReadsOfRemovedDeclarationsStillCount) {
  auto body = std::make_unique<HirBlock>();
  // The reader stands before the declaration it reads, so reads must be gathered from the whole
  // body before any declaration is judged.
  body->stmts.push_back(makeTempDecl("dead", intT(), makeVar("readByDead", intT())));
  body->stmts.push_back(makeTempDecl("readByDead", intT(), makeIntLit(1, intT())));
  // The same situation one block deeper: the removed declaration sits in a nested block while the
  // one it reads is outside.
  body->stmts.push_back(makeBlock(makeTempDecl("alsoDead", intT(), makeVar("readByDead", intT()))));
  const std::string text = simplified(std::move(body));
  EXPECT_EQ(text.find("var dead"), std::string::npos) << text;
  EXPECT_EQ(text.find("var alsoDead"), std::string::npos) << text;
  // No reader is left in the final text, and the declaration stays all the same. Judging it again
  // by a new collection of reads would remove it.
  EXPECT_NE(text.find("var readByDead"), std::string::npos) << text;
}

// Every statement kind's expressions count as reads, and unread declarations go from
// the bodies of every kind of compound statement.
TEST(Simplifier, ReadsAndRemovalReachEveryStatementKind) {
  auto body = std::make_unique<HirBlock>();
  // Each name is read at exactly one place below, the one it is named after. A kind of statement
  // whose expressions are skipped therefore loses its own declaration, and the failure names it.
  const char* readers[] = {"inInit", "inExpr", "inReturn", "inPanic", "inAssert", "inThrow", "inIf",
                           "inWhile", "inDoWhile", "inForInit", "inForCond", "inForStep", "inLock", "inForeach"};
  // A literal initializer has no effects, so only the single read keeps each of these
  // declarations.
  for (const char* name : readers) body->stmts.push_back(makeTempDecl(name, intT(), makeIntLit(1, intT())));
  auto read = [](const char* name) { return makeVar(name, intT()); };
  // A block whose only statement is an unread declaration, which must go.
  auto deadBlock = [](const std::string& where) {
    // The suffix tells the blocks apart in a failing dump, while the shared "dead" prefix lets one
    // search at the end cover them all.
    return makeBlock(makeTempDecl("dead" + where, intT(), makeIntLit(0, intT())));
  };
  // Reads `inInit` from an initializer. `user` needs a reader of its own, two statements down, or
  // it would be removed as unread.
  body->stmts.push_back(makeTempDecl("user", intT(), read("inInit")));
  body->stmts.push_back(makeExprStmt(read("inExpr")));
  body->stmts.push_back(makeExprStmt(read("user")));
  auto ret = std::make_unique<HirReturn>();
  ret->value = read("inReturn");
  // The statements after this return are still expected in the result, so the simplifier must not
  // cut what follows it.
  body->stmts.push_back(std::move(ret));
  auto panic = std::make_unique<HirPanic>();
  panic->message = read("inPanic");
  body->stmts.push_back(std::move(panic));
  auto check = std::make_unique<HirAssert>();
  check->cond = read("inAssert");
  body->stmts.push_back(std::move(check));
  auto raise = std::make_unique<HirThrow>();
  raise->value = read("inThrow");
  body->stmts.push_back(std::move(raise));
  auto branch = std::make_unique<HirIf>();
  branch->cond = read("inIf");
  branch->thenBlock = deadBlock("Then");
  branch->elseBlock = deadBlock("Else");
  body->stmts.push_back(std::move(branch));
  auto loop = std::make_unique<HirWhile>();
  loop->cond = read("inWhile");
  loop->body = deadBlock("While");
  body->stmts.push_back(std::move(loop));
  auto doLoop = std::make_unique<HirDoWhile>();
  doLoop->cond = read("inDoWhile");
  doLoop->body = deadBlock("DoWhile");
  body->stmts.push_back(std::move(doLoop));
  auto forLoop = std::make_unique<HirFor>();
  // The init slot holds a statement, here a block around an expression, so reads have to be found
  // through a nested statement and not only in the condition and step.
  forLoop->init = makeBlock(makeExprStmt(read("inForInit")));
  forLoop->cond = read("inForCond");
  forLoop->step = read("inForStep");
  forLoop->body = deadBlock("For");
  body->stmts.push_back(std::move(forLoop));
  auto tryStmt = std::make_unique<HirTry>();
  tryStmt->body = deadBlock("Try");
  // With a handler present there are two bodies to clean, the protected one and the handler, each
  // with its own dead declaration.
  tryStmt->hasCatch = true;
  tryStmt->catchType = intT();
  tryStmt->catchName = "e";
  tryStmt->handler = deadBlock("Handler");
  body->stmts.push_back(std::move(tryStmt));
  auto lock = std::make_unique<HirLock>();
  lock->lockExpr = read("inLock");
  lock->body = deadBlock("Lock");
  body->stmts.push_back(std::move(lock));
  auto spawn = std::make_unique<HirSpawn>();
  spawn->body = deadBlock("Spawn");
  body->stmts.push_back(std::move(spawn));
  auto parallel = std::make_unique<HirParallel>();
  // Branches are kept in a list and not in a single body, so removal has to walk the list.
  parallel->branches.push_back(deadBlock("Branch"));
  body->stmts.push_back(std::move(parallel));
  auto foreach = std::make_unique<HirParallelForeach>();
  foreach->varName = "x";
  foreach->varType = intT();
  // Evaluated outside the loop's body, so it has to be collected as a read separately from what
  // the body contains.
  foreach->iterable = read("inForeach");
  foreach->body = deadBlock("Foreach");
  body->stmts.push_back(std::move(foreach));

  const std::string text = simplified(std::move(body));
  for (const char* name : readers) {
    // The colon that follows the name in a dumped declaration ends the match, so a longer name
    // with the same beginning cannot satisfy it.
    EXPECT_NE(text.find(std::string("var ") + name + ":"), std::string::npos) << name << "\n" << text;
  }
  EXPECT_NE(text.find("var user:"), std::string::npos) << text;
  // One search speaks for all the blocks made by `deadBlock`: a single kind of compound statement
  // that is not entered leaves its declaration here.
  EXPECT_EQ(text.find("var dead"), std::string::npos) << text;
}

}  // namespace
}  // namespace kvor
