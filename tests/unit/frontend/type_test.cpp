// Equality, byte sizes, factories and copy/move behaviour of kvor::Type.
#include <gtest/gtest.h>

#include "frontend/type.h"

namespace kvor {
namespace {

// The default width here is 64, unlike a source-level `int`, which the parser makes 32 bits wide;
// tests that care pass the width.
Type intT(int32_t bits = 64, int32_t policy = OverflowPolicy::Default) {
  Type t(TypeKind::Int, bits);
  t.policy = policy;
  return t;
}
Type uintT(int32_t bits) { return Type(TypeKind::UInt, bits); }
Type stringT() { return Type(TypeKind::String); }

// A `count` of -1 together with a name builds a symbolic length, the form the parser gives `T[N]`.
Type arrayOf(const Type& elem, int32_t count, const std::string& countName = "") {
  Type t(TypeKind::Array);
  t.elem = makeSharedType(elem);
  t.count = count;
  t.countName = countName;
  return t;
}
// The key goes in `elem` and the value in `second`; swapping them would turn map<int, string> into
// map<string, int>.
Type mapOf(const Type& k, const Type& v) {
  Type t(TypeKind::Map);
  t.elem = makeSharedType(k);
  t.second = makeSharedType(v);
  return t;
}
// Takes pointers so that either side can be left out: null leaves `elem` or `second` empty, which
// the equality rows for incomplete results depend on.
Type resultOf(const Type* ok, const Type* err) {
  Type t(TypeKind::Result);
  if (ok) t.elem = makeSharedType(*ok);
  if (err) t.second = makeSharedType(*err);
  return t;
}
Type tupleOf(std::vector<Type> members) {
  Type t(TypeKind::Tuple);
  t.elems = std::move(members);
  return t;
}
// A null `ret` leaves `elem` empty, which is how a function returning nothing is represented.
Type funcOf(const Type* ret, std::vector<Type> params) {
  Type t(TypeKind::Function);
  if (ret) t.elem = makeSharedType(*ret);
  t.args = std::move(params);
  return t;
}
Type classOf(const std::string& name, std::vector<Type> args = {}) {
  Type t = Type::makeClass(name);
  t.args = std::move(args);
  return t;
}
// Sets the kind alone, for rows that need a type whose nested parts are missing, such as an option
// without an element.
Type bare(int32_t kind) { return Type(kind); }

// Other tests lean on these defaults: an unset LazyType must compare equal to Type(), and Type()
// as a return type marks a return still to be inferred.
TEST(TypeTest, DefaultIsUnknown) {
  Type t;
  EXPECT_EQ(t.kind, TypeKind::Unknown);
  EXPECT_EQ(t.bits, 64);
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.policy, 0);
  EXPECT_TRUE(t.name.empty());
  EXPECT_FALSE(t.elem);
  EXPECT_FALSE(t.second);
}

struct EqualityCase {
  const char* label;
  Type a;
  Type b;
  bool equal;
};

// Equality is structural but skips some fields: the policy of an int, the `countName` of an array,
// and the content of a type parameter's `args`, where only their number counts.
TEST(TypeTest, EqualityTable) {
  Type i64 = intT();
  Type str = stringT();
  // Missing parts are not treated alike. Two options without an element are equal, and so are two
  // results without an error type, but two results without a success type are unequal.
  const std::vector<EqualityCase> cases = {
      {"default vs default", Type(), Type(), true},
      {"default vs void", Type(), bare(TypeKind::Void), false},
      {"int32 vs int32 checked (policy ignored)", intT(32), intT(32, OverflowPolicy::Checked), true},
      {"int32 vs int64", intT(32), intT(64), false},
      {"int32 vs uint32", intT(32), uintT(32), false},
      {"class same name different args", classOf("Box", {intT()}), classOf("Box", {str}), false},
      {"class args length differs", classOf("Box", {intT()}), classOf("Box"), false},
      {"Box<int> vs Box<int>", classOf("Box", {intT()}), classOf("Box", {intT()}), true},
      {"class names differ", classOf("A"), classOf("B"), false},
      {"list<int> vs list<int>", Type::makeList(i64), Type::makeList(i64), true},
      {"option<int> vs option<string>", Type::makeOption(i64), Type::makeOption(str), false},
      {"option without elem vs same", bare(TypeKind::Option), bare(TypeKind::Option), true},
      {"option without elem vs option<int>", bare(TypeKind::Option), Type::makeOption(i64), false},
      {"map<string,int> vs map<string,string>", mapOf(str, i64), mapOf(str, str), false},
      {"map<int,string> vs map<string,string>", mapOf(i64, str), mapOf(str, str), false},
      {"map<string,int> vs map<string,int>", mapOf(str, i64), mapOf(str, i64), true},
      {"result<int,string> vs result<string,string>", resultOf(&i64, &str), resultOf(&str, &str), false},
      {"result<int,string> vs result<int,string>", resultOf(&i64, &str), resultOf(&i64, &str), true},
      {"result without Ok vs itself-like", resultOf(nullptr, &str), resultOf(nullptr, &str), false},
      {"result<int> no Err vs result<int> no Err", resultOf(&i64, nullptr), resultOf(&i64, nullptr), true},
      {"result<int> no Err vs result<int,string>", resultOf(&i64, nullptr), resultOf(&i64, &str), false},
      {"func different return", funcOf(&i64, {str}), funcOf(&str, {str}), false},
      {"func same", funcOf(&i64, {str, i64}), funcOf(&i64, {str, i64}), true},
      {"func without return vs same", funcOf(nullptr, {i64}), funcOf(nullptr, {i64}), true},
      {"func without return vs with", funcOf(nullptr, {i64}), funcOf(&i64, {i64}), false},
      {"func different params", funcOf(&i64, {i64}), funcOf(&i64, {str}), false},
      {"array same count", arrayOf(i64, 10), arrayOf(i64, 10), true},
      {"array different count", arrayOf(i64, 10), arrayOf(i64, 11), false},
      {"symbolic arrays, names differ", arrayOf(i64, -1, "N"), arrayOf(i64, -1, "M"), true},
      {"tuple same", tupleOf({i64, str}), tupleOf({i64, str}), true},
      {"tuple order", tupleOf({i64, str}), tupleOf({str, i64}), false},
      {"tuple length", tupleOf({i64}), tupleOf({i64, i64}), false},
      {"const int args", [] { Type t(TypeKind::ConstInt); t.count = 3; return t; }(),
       [] { Type t(TypeKind::ConstInt); t.count = 4; return t; }(), false},
      {"type params compare arg count only",
       [&] { Type t(TypeKind::TypeParam); t.name = "T"; t.args = {i64}; return t; }(),
       [&] { Type t(TypeKind::TypeParam); t.name = "T"; t.args = {str}; return t; }(), true},
      {"enum names", [] { Type t(TypeKind::Enum); t.name = "Color"; return t; }(),
       [] { Type t(TypeKind::Enum); t.name = "Shape"; return t; }(), false},
      {"nested list<option<int>> differs deep",
       Type::makeList(Type::makeOption(intT(32))), Type::makeList(Type::makeOption(intT(64))), false},
      {"task<void> vs task<void>", Type::makeTask(bare(TypeKind::Void)),
       Type::makeTask(bare(TypeKind::Void)), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.label;
    // Run in both orders to catch a comparison that checks only its left side for a missing part
    // or a shorter list.
    EXPECT_EQ(c.b == c.a, c.equal) << c.label << " (reversed)";
    // Inequality must stay the exact negation, also for the results without a success type, where
    // both operands look the same.
    EXPECT_EQ(c.a != c.b, !c.equal) << c.label;
  }
}

// Here both operands are the same object, so a shortcut in operator== that returns true for equal
// addresses would break this rule.
TEST(TypeTest, ResultWithoutOkIsNotEqualToItself) {
  Type str = stringT();
  Type r = resultOf(nullptr, &str);
  EXPECT_FALSE(r == r);
}

// With 200,000 nested lists, a comparison that recursed once per `elem` would need as many stack
// frames; single-element chains have to be walked in a loop.
TEST(TypeTest, LongSingleElementChainComparesWithoutDeepRecursion) {
  Type a = intT();
  Type b = intT();
  // The chains are built separately and share no nodes, so comparing `elem` pointers cannot settle
  // the answer early. Wrapping stays cheap because a copied Type shares its nested type.
  for (int i = 0; i < 200000; ++i) {
    a = Type::makeList(a);
    b = Type::makeList(b);
  }
  EXPECT_TRUE(a == b);
  // Tear down the chains one link at a time: shared_ptr destruction of a long chain is
  // recursive, and the test must not depend on the stack size.
  while (a.elem) a = Type(*a.elem);
  while (b.elem) b = Type(*b.elem);
}

struct SizeCase {
  const char* label;
  Type type;
  // Expected size in bytes, whereas widths in the types are in bits.
  int32_t size;
};

// Integers up to 64 bits take 8 bytes; wider numbers round up to whole bytes, so 65 bits take 9
// and 80 bits take 10. Tuples add their members (8 + 16 = 24) and arrays multiply (3 * 10 * 8 =
// 240). Strings, classes, lists and functions count as 8.
TEST(TypeTest, TypeSizeTable) {
  Type i64 = intT();
  // For the saturating rows, 2000000000 * 8 is 16000000000, far above INT32_MAX, and each half of
  // the huge tuple is already 2400000000. The widest int rounds up to 268435456 bytes; adding 7 to
  // its width in 32 bits would overflow.
  const std::vector<SizeCase> cases = {
      {"int<1>", intT(1), 8},
      {"int<8>", intT(8), 8},
      {"int<64>", intT(64), 8},
      {"bool", Type(TypeKind::Bool, 8), 8},
      {"int<65>", intT(65), 9},
      {"uint<128>", uintT(128), 16},
      {"float<80>", Type(TypeKind::Float, 80), 10},
      {"string", stringT(), 8},
      {"class", classOf("C"), 8},
      {"list", Type::makeList(i64), 8},
      {"function", funcOf(&i64, {}), 8},
      {"int[10]", arrayOf(i64, 10), 80},
      {"tuple of three", tupleOf({i64, i64, stringT()}), 24},
      {"(int, uint<128>)", tupleOf({i64, uintT(128)}), 24},
      {"int[10][3]", arrayOf(arrayOf(i64, 10), 3), 240},
      {"tuple array", arrayOf(tupleOf({i64, uintT(128)}), 2), 48},
      {"symbolic length", arrayOf(i64, -1, "N"), 0},
      {"empty tuple", tupleOf({}), 0},
      // Sizes beyond the 32-bit range saturate instead of wrapping to a negative size.
      {"int[2000000000]", arrayOf(i64, 2000000000), INT32_MAX},
      {"int[100000][100000]", arrayOf(arrayOf(i64, 100000), 100000), INT32_MAX},
      {"tuple of huge arrays", tupleOf({arrayOf(i64, 300000000), arrayOf(i64, 300000000)}), INT32_MAX},
      {"widest int", intT(INT32_MAX), 268435456},
  };
  for (const auto& c : cases) EXPECT_EQ(typeSize(c.type), c.size) << c.label;
  // Members are packed without padding: 8 + 16 + 9 = 33, not rounded up to a multiple of 8.
  EXPECT_EQ(structByteSize(tupleOf({i64, uintT(128), intT(65)})), 33);
}

TEST(TypeTest, Factories) {
  Type i64 = intT();
  // makeTask turns a Void result into a null `elem`, matching what the parser produces for
  // `task<void>`.
  Type task = Type::makeTask(bare(TypeKind::Void));
  EXPECT_EQ(task.kind, TypeKind::Task);
  EXPECT_FALSE(task.elem);
  Type intTask = Type::makeTask(i64);
  // Stops the test before the next line would dereference a null pointer.
  ASSERT_TRUE(intTask.elem);
  EXPECT_TRUE(*intTask.elem == i64);

  Type opt = Type::makeOption(i64);
  EXPECT_EQ(opt.kind, TypeKind::Option);
  EXPECT_EQ(opt.bits, 64);
  Type list = Type::makeList(stringT());
  EXPECT_EQ(list.kind, TypeKind::List);
  EXPECT_EQ(list.elem->kind, TypeKind::String);
  // The qualified name is stored whole; the factory does not split it at the dot.
  Type cls = Type::makeClass("main.Box");
  EXPECT_EQ(cls.kind, TypeKind::Class);
  EXPECT_EQ(cls.bits, 64);
  EXPECT_EQ(cls.name, "main.Box");
  EXPECT_TRUE(cls.args.empty());

  // Only a literal's own kinds at the literal's width are untyped literals.
  EXPECT_TRUE(Type::makeUntypedLiteral(TypeKind::Int).isUntypedLiteral());
  EXPECT_TRUE(Type::makeUntypedLiteral(TypeKind::Float).isUntypedLiteral());
  // Neither half of the condition is enough alone: Int and Float at a real width are refused, and
  // so are UInt and Char at width 0.
  for (const Type& fixed : {Type(TypeKind::Int, 32), Type(TypeKind::Float, 64), Type(TypeKind::UInt, 0),
                            Type(TypeKind::Char, 0), i64, cls})
    EXPECT_FALSE(fixed.isUntypedLiteral()) << fixed.kind << "/" << fixed.bits;
}

// A function type that returns nothing and one whose return is still to be inferred are
// different types: no elem against an unknown elem.
TEST(TypeTest, FunctionReturningNothingIsNotAPendingReturn) {
  // makeFunction drops a Void return, leaving `elem` null.
  const Type voidFn = Type::makeFunction({intT(32)}, bare(TypeKind::Void));
  // A default Type as the return is kept, so `elem` is present with kind Unknown. Code that tests
  // only whether `elem` is set would take this for a known return type.
  const Type pending = Type::makeFunction({intT(32)}, Type());
  const Type valued = Type::makeFunction({intT(32)}, intT(32));
  EXPECT_EQ(voidFn.kind, TypeKind::Function);
  EXPECT_FALSE(voidFn.elem);
  EXPECT_TRUE(voidFn == funcOf(nullptr, {intT(32)}));
  ASSERT_EQ(pending.args.size(), 1u);
  ASSERT_TRUE(pending.elem);
  EXPECT_EQ(pending.elem->kind, TypeKind::Unknown);
  // funcOf takes the return type by address, so it needs a named variable.
  const Type i32 = intT(32);
  EXPECT_TRUE(valued == funcOf(&i32, {intT(32)}));
  struct Row {
    const Type* type;
    bool returnsVoid;
    bool pending;
  };
  // Has a null `elem` just like voidFn, so returnsVoid() must look at the kind as well and answer
  // false for a plain int.
  const Type notFn = intT();
  for (const Row& r : {Row{&voidFn, true, false}, Row{&pending, false, true}, Row{&valued, false, false},
                       Row{&notFn, false, false}}) {
    EXPECT_EQ(r.type->returnsVoid(), r.returnsVoid) << r.type->kind;
    EXPECT_EQ(r.type->returnPending(), r.pending) << r.type->kind;
  }
  EXPECT_FALSE(voidFn == pending);
  // Unknown is no wildcard in a comparison: a pending return does not equal int<32>, so inference
  // has to fill it in before the types can match.
  EXPECT_FALSE(pending == valued);
}

TEST(TypeTest, CopySharesNestedTypesAndCopiesSequences) {
  // A map fills both `elem` and `second`, so one copy exercises both pointers.
  Type m = mapOf(stringT(), intT());
  m.args = {intT()};
  Type copy = m;
  // The copy points at the same nested object, so a write through either `elem` would show in both
  // types. To change a nested type, give it a new object instead.
  EXPECT_EQ(copy.elem.get(), m.elem.get());
  EXPECT_EQ(copy.second.get(), m.second.get());
  // Exactly two owners, the original and the copy; an extra reference held elsewhere would raise
  // the count.
  EXPECT_EQ(m.elem.use_count(), 2);
  // `args` is copied by value, so growing the copy's list leaves the original at one entry.
  copy.args.push_back(stringT());
  EXPECT_EQ(m.args.size(), 1u);
}

// Pins the state of a moved-from Type: kind, width, count and policy stay readable, while names,
// lists and the nested pointer are emptied.
TEST(TypeTest, MoveKeepsScalarsAndEmptiesTheRest) {
  Type src = classOf("main.Box", {intT()});
  // Each field gets a value other than its default, so a scalar that was reset by the move can be
  // told from one that was kept.
  src.bits = 32;
  src.count = 7;
  src.policy = OverflowPolicy::Wrap;
  src.countName = "N";
  src.elem = makeSharedType(intT());
  src.elems = {intT()};
  Type dst = std::move(src);
  EXPECT_EQ(dst.name, "main.Box");
  EXPECT_EQ(dst.args.size(), 1u);
  EXPECT_EQ(src.kind, TypeKind::Class);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(src.bits, 32);
  EXPECT_EQ(src.count, 7);
  EXPECT_EQ(src.policy, OverflowPolicy::Wrap);
  EXPECT_TRUE(src.name.empty());
  EXPECT_TRUE(src.countName.empty());
  EXPECT_TRUE(src.args.empty());
  EXPECT_TRUE(src.elems.empty());
  EXPECT_FALSE(src.elem);

  // The target already owns a string element, so move assignment must replace existing content and
  // not only fill an empty type.
  Type target = Type::makeList(stringT());
  target = std::move(dst);
  EXPECT_EQ(target.kind, TypeKind::Class);
  // The element came from `src` through `dst`, which shows that both the move constructor and move
  // assignment carry it along.
  EXPECT_FALSE(target.elem == nullptr);
  EXPECT_TRUE(dst.name.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(dst.elem);
}

// elems, args and countName take no storage until set; copies must still be deep and an
// emptied member must read as empty through every accessor.
TEST(TypeTest, RarelySetMembersCopyDeepAndReadEmptyWhenUnset) {
  Type t;
  EXPECT_TRUE(t.args.empty());
  EXPECT_EQ(t.elems.size(), 0u);
  // Iterating over an unset list must work and visit nothing, even with no storage behind it.
  EXPECT_EQ(t.args.begin(), t.args.end());
  EXPECT_TRUE(t.countName.empty());
  // The cast asks for a real string reference, so an unset name still has to refer to an empty
  // string that exists.
  EXPECT_EQ(static_cast<const std::string&>(t.countName), "");

  Type tuple = tupleOf({intT(32), stringT()});
  tuple.countName = "N";
  Type copy = tuple;
  // Writes into the copy must not reach the original, which the checks below expect to keep width
  // 32 and the name "N".
  copy.elems[0].bits = 8;
  copy.countName = "M";
  EXPECT_EQ(tuple.elems[0].bits, 32);
  EXPECT_EQ(tuple.countName, "N");
  EXPECT_EQ(copy.elems.size(), 2u);

  // Assigning an empty vector must read as empty again, the same as a list that was never set.
  copy.elems = std::vector<Type>{};
  EXPECT_TRUE(copy.elems.empty());
  EXPECT_FALSE(copy == tuple);
  // Copying over a cleared member has to bring both elements back, not leave the emptied state in
  // place.
  copy = tuple;
  EXPECT_TRUE(copy == tuple);
  // Binds the member as a plain vector, the way a function taking `const std::vector<Type>&` would
  // receive it.
  const std::vector<Type>& asVector = copy.elems;
  EXPECT_EQ(asVector.size(), 2u);
}

// The field type of an identifier or the callee type of a call: unknown until written, and
// a copy is a value of its own.
TEST(TypeTest, LazyTypeReadsUnknownUntilWrittenAndCopiesByValue) {
  LazyType lazy;
  EXPECT_FALSE(lazy.isSet());
  // Reading through `->` before any write must reach a usable Type, so callers may look at the
  // kind without testing isSet() first.
  EXPECT_EQ(lazy->kind, TypeKind::Unknown);
  EXPECT_TRUE(lazy.get() == Type());
  lazy = intT(32);
  LazyType copy = lazy;
  // Overwriting the copy must leave `lazy` at int<32>; shared storage would turn both into
  // strings.
  copy = stringT();
  EXPECT_EQ(lazy->kind, TypeKind::Int);
  EXPECT_EQ(lazy->bits, 32);
  EXPECT_EQ(copy->kind, TypeKind::String);
  // Converts implicitly to `const Type&`, so a LazyType can be passed where a Type is read.
  const Type& asType = lazy;
  EXPECT_TRUE(asType == intT(32));
}

// A range exists only for integers of 1 to 63 bits. Signed n bits span -2^(n-1) to 2^(n-1)-1, so 8
// bits give -128 to 127 and 1 bit gives -1 to 0; unsigned spans 0 to 2^n-1.
TEST(TypeTest, NarrowIntegerRangesAndPoliciesThatKeepResults) {
  struct Case {
    Type type;
    bool narrow;
    // Not read when `narrow` is false; the zeros in those rows are fillers.
    int64_t min, max;
  };
  // 63 bits is the last narrow width for both signs: unsigned 63 bits ends exactly at INT64_MAX. A
  // signed 64-bit int is left out although its limits would fit in int64_t.
  const Case cases[] = {
      {intT(8), true, -128, 127},
      {uintT(8), true, 0, 255},
      {intT(1), true, -1, 0},
      {uintT(63), true, 0, INT64_MAX},
      {intT(63), true, -(int64_t{1} << 62), (int64_t{1} << 62) - 1},
      {intT(64), false, 0, 0},
      {intT(0), false, 0, 0},
      {intT(128), false, 0, 0},
      {Type(TypeKind::Float, 32), false, 0, 0},
      {stringT(), false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<IntRange> range = narrowIntRange(c.type);
    // Must be an ASSERT: a row expected to have no range but given one, or the reverse, would make
    // the checks below meaningless.
    ASSERT_EQ(range.has_value(), c.narrow) << c.type.kind << " " << c.type.bits;
    if (!range) continue;
    EXPECT_EQ(range->min, c.min) << c.type.bits;
    EXPECT_EQ(range->max, c.max) << c.type.bits;
  }
  for (int32_t policy : {OverflowPolicy::Default, OverflowPolicy::Unassigned, OverflowPolicy::Promote})
    EXPECT_TRUE(overflowPolicyKeepsResult(policy)) << policy;
  // Checked is grouped with Wrap and Saturate, so code that relies on this predicate must not
  // treat a checked type like one with the default policy.
  for (int32_t policy : {OverflowPolicy::Checked, OverflowPolicy::Wrap, OverflowPolicy::Saturate})
    EXPECT_FALSE(overflowPolicyKeepsResult(policy)) << policy;
}

}  // namespace
}  // namespace kvor
