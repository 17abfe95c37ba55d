// Parser: precedence and associativity, postfix and primary forms, generic calls, named
// construction, new, base calls, casts, lambdas, match arms, and expression errors.
#include <gtest/gtest.h>

#include <string>

#include "unit/frontend/parser_test_util.h"

namespace kvor {
namespace {

using test::as;
using test::parseError;
using test::parseExpr;

// Renders an expression tree as a compact prefix form, enough to check shape.
std::string show(const Expr* e) {
  // A missing child renders as the word null instead of being dereferenced, so the recursive calls
  // below need no checks of their own. The callee of a base call is one such case, since its
  // object is null.
  if (!e) return "null";
  switch (e->kind) {
    // Literals and names print bare and grouping parentheses add nothing, so the source (x)
    // renders as x. Each parenthesis in a shape therefore stands for a node.
    case ExprKind::IntLit: return std::to_string(static_cast<const IntLitExpr*>(e)->value);
    case ExprKind::Ident: return static_cast<const IdentExpr*>(e)->name;
    case ExprKind::Binary: {
      auto* b = static_cast<const BinaryExpr*>(e);
      // The operator prints as its numeric enum value, so the expected shapes depend on the order
      // of the enumerators. For example a - b renders as (b1 a b), and inserting an enumerator
      // before the one for '-' would break rows whose parse has not changed.
      return "(b" + std::to_string(b->op) + " " + show(b->lhs.get()) + " " + show(b->rhs.get()) + ")";
    }
    case ExprKind::Unary: {
      auto* u = static_cast<const UnaryExpr*>(e);
      // Prefix and postfix operators share this form and differ in the number alone: ++a gives (u3
      // a) while a++ gives (u5 a).
      return "(u" + std::to_string(u->op) + " " + show(u->operand.get()) + ")";
    }
    case ExprKind::Assign: {
      auto* a = static_cast<const AssignExpr*>(e);
      // Plain and compound assignment are one node kind told apart by the number: '=' prints 0,
      // '+=' prints 1 and '%=' prints 5.
      return "(=" + std::to_string(a->op) + " " + show(a->target.get()) + " " + show(a->value.get()) + ")";
    }
    case ExprKind::Ternary: {
      auto* t = static_cast<const TernaryExpr*>(e);
      return "(? " + show(t->cond.get()) + " " + show(t->thenExpr.get()) + " " + show(t->elseExpr.get()) + ")";
    }
    case ExprKind::Coalesce: {
      auto* c = static_cast<const CoalesceExpr*>(e);
      return "(?? " + show(c->lhs.get()) + " " + show(c->rhs.get()) + ")";
    }
    case ExprKind::Member: {
      auto* m = static_cast<const MemberExpr*>(e);
      return "(. " + show(m->object.get()) + " " + m->member + ")";
    }
    case ExprKind::OptMember: {
      auto* m = static_cast<const OptMemberExpr*>(e);
      return "(?. " + show(m->object.get()) + " " + m->member + ")";
    }
    case ExprKind::Index: {
      auto* i = static_cast<const IndexExpr*>(e);
      return "([] " + show(i->object.get()) + " " + show(i->index.get()) + ")";
    }
    case ExprKind::OptIndex: {
      auto* i = static_cast<const OptIndexExpr*>(e);
      return "(?[] " + show(i->object.get()) + " " + show(i->index.get()) + ")";
    }
    case ExprKind::Call: {
      auto* c = static_cast<const CallExpr*>(e);
      std::string out = "(call " + show(c->callee.get());
      // Type arguments show as a count, not as types. f<list<int>>(x) prints <1> because the
      // nested list is a single argument, and a call without angles prints no count at all.
      if (!c->typeArgs.empty()) out += " <" + std::to_string(c->typeArgs.size()) + ">";
      // Arguments print as plain expressions, so the ref and out marks of g(ref a, out b) leave no
      // trace in the shape (call g a b).
      for (const auto& a : c->args) out += " " + show(a.get());
      return out + ")";
    }
    // This is the node for a postfix '?' that propagates, as opposed to one that opens a
    // conditional. The tables below tell the two apart by "(try" against "(? ".
    case ExprKind::Try: return "(try " + show(static_cast<const TryExpr*>(e)->operand.get()) + ")";
    case ExprKind::Await: return "(await " + show(static_cast<const AwaitExpr*>(e)->operand.get()) + ")";
    // The target type is left out, so (int) y and (Stack<int>) y render the same. These rows prove
    // that a cast was recognised, not which type it names.
    case ExprKind::Cast: return "(cast " + show(static_cast<const CastExpr*>(e)->operand.get()) + ")";
    // Kinds without a rendering of their own print as '#' and their number. A wrong parse then
    // shows up as a readable mismatch rather than a crash.
    default: return "#" + std::to_string(e->kind);
  }
}

TEST(ParserExpressions, PrecedenceAndAssociativity) {
  struct Case {
    const char* source;
    const char* shape;
  };
  const Case cases[] = {
      {"a = b = c", "(=0 a (=0 b c))"},
      {"a += 1", "(=1 a 1)"},
      {"a %= 2", "(=5 a 2)"},
      {"a - b - c", "(b1 (b1 a b) c)"},
      {"a ?? b ?? c", "(?? a (?? b c))"},
      {"x ? y = 1 : z", "(? x (=0 y 1) z)"},
      {"c ? a : d ? e : f", "(? c a (? d e f))"},
      {"a || b && c", "(b12 a (b11 b c))"},
      {"a | b ^ c & d", "(b14 a (b15 b (b13 c d)))"},
      {"a == b < c", "(b5 a (b7 b c))"},
      {"a != b >= c", "(b6 a (b10 b c))"},
      {"a << 1 + 2", "(b16 a (b0 1 2))"},
      {"a >> b", "(b17 a b)"},
      {"a + b * c % d", "(b0 a (b4 (b2 b c) d))"},
      // A tighter operand followed by looser operators of several levels.
      {"a * b + c", "(b0 (b2 a b) c)"},
      {"a == b + c * d - e", "(b5 a (b1 (b0 b (b2 c d)) e))"},
      {"a && b == c || d", "(b12 (b11 a (b5 b c)) d)"},
      {"a < b | c", "(b14 (b7 a b) c)"},
      {"-x.y", "(u0 (. x y))"},
      {"!f(x)", "(u1 (call f x))"},
      {"++a[0]", "(u3 ([] a 0))"},
      {"--a", "(u4 a)"},
      {"~a", "(u2 a)"},
      {"a++", "(u5 a)"},
      {"a--", "(u6 a)"},
      {"-5", "(u0 5)"},
      {"await t", "(await t)"},
      {"f()? 1 : 2", "(? (call f) 1 2)"},
      {"f()? + 1", "(b0 (try (call f)) 1)"},
      {"a?.b?[0]", "(?[] (?. a b) 0)"},
      {"o.match", "(. o match)"},
      {"max<int>(a, b)", "(call max <1> a b)"},
      {"f<list<int>>(x)", "(call f <1> x)"},
      {"g(ref a, out b)", "(call g a b)"},
      {"g(1,)", "(call g 1)"},
      {"(int) y", "(cast y)"},
      {"(Stack<int>) y", "(cast y)"},
      {"(x)", "x"},
      // A name and '<' in parentheses that do not make a whole type and ')' are an expression.
      {"(a < b)", "(b7 a b)"},
      {"(f < 10 ? a : b)", "(? (b7 f 10) a b)"},
      {"(f < 10 && g > 2)", "(b11 (b7 f 10) (b8 g 2))"},
      {"(a < b >> 1)", "(b7 a (b17 b 1))"},
      {"(a < b > c)", "(b8 (b7 a b) c)"},
      {"(a + b) * c", "(b2 (b0 a b) c)"},
      // A '<' whose angles close before '(' but do not hold types is a comparison.
      {"i < n && (w >> (i)) == 1", "(b11 (b7 i n) (b5 (b17 w i) 1))"},
      {"(i < n) && (w >> (i)) == 1", "(b11 (b7 i n) (b5 (b17 w i) 1))"},
      {"a < b && c > (d)", "(b11 (b7 a b) (b8 c d))"},
      {"a < f(b) > (c)", "(b8 (b7 a (call f b)) c)"},
      {"f<T>(x) < g<int, string>(y)", "(b7 (call f <1> x) (call g <2> y))"},
  };
  for (const Case& c : cases) {
    // The result is kept in a named local because show() walks raw pointers into the parsed tree,
    // which has to stay alive until the string is built.
    auto parsed = parseExpr(c.source);
    // The source text is added to the failure output because all rows share this one check, and
    // the shape alone would not say which row broke.
    EXPECT_EQ(show(parsed.expr), c.shape) << c.source;
  }
}

// After a postfix '?', a token that may both start an operand and go on with the one
// before it ('-', '(', '++', '--') makes a conditional only when a ':' is left for it at
// its bracket level; otherwise the '?' propagates and the token continues the expression.
TEST(ParserExpressions, QuestionBeforeOperandToken) {
  struct Case {
    const char* source;
    const char* shape;
  };
  // In "c ? x? - 1 : 0" the first '?' is followed by a name, so it can only be a conditional and
  // claims the sole ':'. None is left for the second '?', which therefore propagates. In "x? - (c
  // ? 1 : 2)" the ':' sits one bracket level deeper than the first '?' and does not count for it,
  // so x? propagates there too.
  const Case cases[] = {
      {"x? - 1", "(b1 (try x) 1)"},
      {"x? -1", "(b1 (try x) 1)"},
      {"f(3)? - 1", "(b1 (try (call f 3)) 1)"},
      {"x? - y?", "(b1 (try x) (try y))"},
      {"x? * 2", "(b2 (try x) 2)"},
      {"x? - (c ? 1 : 2)", "(b1 (try x) (? c 1 2))"},
      {"(x? - 1)", "(b1 (try x) 1)"},
      {"f(x? - 1, c ? -1 : 2)", "(call f (b1 (try x) 1) (? c (u0 1) 2))"},
      {"m[c ? -1 : 2] - m[x? - 1]", "(b1 ([] m (? c (u0 1) 2)) ([] m (b1 (try x) 1)))"},
      {"c ? -1 : 2", "(? c (u0 1) 2)"},
      {"c ? -x? : 0", "(? c (u0 (try x)) 0)"},
      {"c ? x? - 1 : 0", "(? c (b1 (try x) 1) 0)"},
      {"c ? (x? - 1) : 0", "(? c (b1 (try x) 1) 0)"},
      {"c ? a : x? - 1", "(? c a (b1 (try x) 1))"},
      {"a ? b ? -1 : 2 : 3", "(? a (? b (u0 1) 2) 3)"},
      {"a ? b? - 1 : c ? -2 : 3", "(? a (b1 (try b) 1) (? c (u0 2) 3))"},
      {"c ? -1 : d ? -2 : 3", "(? c (u0 1) (? d (u0 2) 3))"},
      {"x? - y ? a : b", "(? (b1 (try x) y) a b)"},
      {"x? - 1 ? -2 : 3", "(? (b1 (try x) 1) (u0 2) 3)"},
      // A ':' goes to the nearest '?' before it that may open a conditional.
      {"x? - y? - 1 : 0", "(? (b1 (try x) y) (u0 1) 0)"},
      {"f()?(2)", "(call (try (call f)) 2)"},
      {"c ? (a) : b", "(? c a b)"},
      {"c ? (int) y : b", "(? c (cast y) b)"},
      {"x?++", "(u5 (try x))"},
      {"c ? ++i : --i", "(? c (u3 i) (u4 i))"},
      {"c ? await t : u", "(? c (await t) u)"},
      {"x?.y - 1", "(b1 (?. x y) 1)"},
      {"x?[0] - 1", "(b1 (?[] x 0) 1)"},
      {"x ?? -1", "(?? x (u0 1))"},
  };
  for (const Case& c : cases) {
    auto parsed = parseExpr(c.source);
    EXPECT_EQ(show(parsed.expr), c.shape) << c.source;
  }
}

TEST(ParserExpressions, PrimaryForms) {
  // The parse result is a temporary that lives until the end of the full expression, which is long
  // enough to read one field. Where several checks look at the same tree, the result goes into a
  // named local first.
  auto lit = [](const char* s) { return parseExpr(s); };
  EXPECT_EQ(as<IntLitExpr>(lit("42").expr).value, 42);
  EXPECT_DOUBLE_EQ(as<FloatLitExpr>(lit("1.5").expr).value, 1.5);
  // The source handed to the parser holds a backslash followed by n. The expected value holds one
  // real newline, so this checks that the escape has been decoded in the literal's value.
  EXPECT_EQ(as<StringLitExpr>(lit("\"a\\n\"").expr).value, "a\n");
  // A character literal carries its numeric code, here 97 for 'a', not the character text. Match
  // patterns rely on the same numbers for character ranges.
  EXPECT_EQ(as<CharLitExpr>(lit("'a'").expr).value, 97);
  EXPECT_TRUE(as<BoolLitExpr>(lit("true").expr).value);
  EXPECT_FALSE(as<BoolLitExpr>(lit("false").expr).value);
  EXPECT_EQ(lit("null").expr->kind, ExprKind::NullLit);
  EXPECT_EQ(lit("this").expr->kind, ExprKind::This);
  // The words base and pool have special roles elsewhere, in base calls and as a memory policy,
  // yet on their own they have to come out as ordinary names.
  EXPECT_EQ(as<IdentExpr>(lit("base").expr).name, "base");
  EXPECT_EQ(as<IdentExpr>(lit("pool").expr).name, "pool");

  auto some = lit("Some(1)");
  EXPECT_EQ(as<OptCtorExpr>(some.expr).ctorName, "Some");
  EXPECT_NE(as<OptCtorExpr>(some.expr).value, nullptr);
  // Ok with empty parentheses and Err with none both leave value null. Code that reads this node
  // cannot tell the two spellings apart by value, and must test it for null before following it.
  EXPECT_EQ(as<OptCtorExpr>(lit("Ok()").expr).value, nullptr);
  EXPECT_EQ(as<OptCtorExpr>(lit("Err").expr).value, nullptr);
  EXPECT_EQ(as<OptCtorExpr>(lit("None").expr).ctorName, "None");
  // None does not take an argument list itself: the call applies to it.
  EXPECT_EQ(lit("None(1)").expr->kind, ExprKind::Call);

  auto array = lit("{1, 2, 3,}");
  // The comma after the last element is accepted and adds no element, so the count is 3 and not 4.
  EXPECT_EQ(as<ArrayLitExpr>(array.expr).elements.size(), 3u);
  EXPECT_TRUE(as<ArrayLitExpr>(lit("{}").expr).elements.empty());

  auto spawn = lit("spawn task { work(); }");
  EXPECT_EQ(as<SpawnExpr>(spawn.expr).body->stmts.size(), 1u);
}

TEST(ParserExpressions, ConstructionNewAndBaseCalls) {
  // A name before the first ':' turns what looks like a call into a construction node, without the
  // word new.
  auto named = parseExpr("Point(x: 1, 2)");
  auto& point = as<NewExpr>(named.expr);
  EXPECT_EQ(point.className, "Point");
  // The names run parallel to the arguments, with an empty string for a positional one. Here x
  // belongs to argument 0 and the unnamed 2 is argument 1, so an index into one list is valid for
  // the other.
  EXPECT_EQ(point.argNames, (std::vector<std::string>{"x", ""}));

  auto generic = parseExpr("Box<int>(value: 3)");
  auto& box = as<NewExpr>(generic.expr);
  EXPECT_EQ(box.typeArgs.size(), 1u);
  EXPECT_EQ(box.argNames, (std::vector<std::string>{"value"}));

  auto sized = parseExpr("new int[n]");
  auto& array = as<NewExpr>(sized.expr);
  EXPECT_TRUE(array.isArray);
  // The size of an array is stored in one of two places: a name goes to arraySizeExpr and a
  // literal to arraySize. An expression such as n + 1 is neither and is rejected in the Errors
  // test. The check is an ASSERT because the next one dereferences the pointer.
  ASSERT_NE(array.arraySizeExpr, nullptr);
  EXPECT_EQ(array.arraySizeExpr->name, "n");
  EXPECT_EQ(as<NewExpr>(parseExpr("new u8[1000]").expr).arraySize, 1000);

  auto dotted = parseExpr("new a.b.C()");
  // The dotted path is kept as a single string with its dots, not as a chain of member nodes.
  EXPECT_EQ(as<NewExpr>(dotted.expr).className, "a.b.C");
  auto channel = parseExpr("new channel<int>(8)");
  auto& ch = as<NewExpr>(channel.expr);
  // A channel uses the same node as a class: the built-in word becomes the class name, int the
  // type argument and the capacity 8 an ordinary argument.
  EXPECT_EQ(ch.className, "channel");
  EXPECT_EQ(ch.typeArgs.size(), 1u);
  EXPECT_EQ(ch.args.size(), 1u);
  // The two closing angles stand side by side, so the parser has to let '>>' close both the inner
  // list and the outer map. Read as a shift operator, it would leave the map without its end.
  auto map = parseExpr("new map<string, list<int>>()");
  EXPECT_EQ(as<NewExpr>(map.expr).typeArgs.size(), 2u);

  auto base = parseExpr("base.init(1, 2)");
  auto& call = as<CallExpr>(base.expr);
  auto& member = as<MemberExpr>(call.callee.get());
  EXPECT_TRUE(member.isBase);
  // A base call has no object node, and isBase is what marks it. Code that follows object on a
  // member has to allow for null here.
  EXPECT_EQ(member.object, nullptr);
  EXPECT_EQ(member.member, "init");
  EXPECT_EQ(call.args.size(), 2u);
}

// A member followed by '<' is a method call with explicit type arguments only when the
// angles hold nothing but type tokens and '(' follows the closing '>'; otherwise '<' stays
// a comparison.
TEST(ParserExpressions, MemberCallsWithTypeArguments) {
  struct Case {
    const char* expr;
    size_t typeArgs;  // of the outermost call; 0 for a comparison
    size_t args;
  };
  // The counts take top-level type arguments alone: <string, list<int>> is 2, since list<int> is
  // one argument. The number in int[2] is part of a type, so it does not turn the angles into a
  // comparison. geo.Box<int>(3) has the same shape as a method call, because nothing in its syntax
  // marks it as a construction.
  const Case calls[] = {
      {"obj.get<int>(1)", 1, 1},
      {"a.b.m<string, list<int>>(x, y)", 2, 2},
      {"this.m<double, int[2]>()", 2, 0},
      {"geo.Box<int>(3)", 1, 1},
      {"o.m<a.B<int>>(1)", 1, 1},
  };
  for (const Case& c : calls) {
    auto parsed = parseExpr(c.expr);
    auto& call = as<CallExpr>(parsed.expr);
    // The type arguments belong to the call node and the callee stays a plain member access, so
    // the two checks below read them from the call.
    EXPECT_EQ(call.callee->kind, ExprKind::Member) << c.expr;
    EXPECT_EQ(call.typeArgs.size(), c.typeArgs) << c.expr;
    EXPECT_EQ(call.args.size(), c.args) << c.expr;
  }
  auto typed = parseExpr("o.m<string>(1)");
  EXPECT_EQ(as<CallExpr>(typed.expr).typeArgs.at(0).kind, TypeKind::String);

  // Each text breaks the rule in its own way. In "a.b < c && d > (e)" a '(' does follow the '>',
  // but '&&' is no type token. In "a.b<c>d" the angles could hold a type, but no '(' follows. "a.b
  // < (c)" never reaches a closing angle.
  const char* comparisons[] = {
      "a.b < c && d > (e)", "a.b < c + 1 > (d)", "a.b < c", "a.b < (c)", "a.b<c>d",
  };
  for (const char* text : comparisons) {
    // Checking the root kind is enough, because a call taken by mistake would put a Call node at
    // the top instead of a Binary one.
    auto parsed = parseExpr(text);
    EXPECT_EQ(parsed.expr->kind, ExprKind::Binary) << text;
  }
}

TEST(ParserExpressions, Lambdas) {
  auto single = parseExpr("(x) => x + 1");
  auto& lambda = as<LambdaExpr>(single.expr);
  ASSERT_EQ(lambda.params.size(), 1u);
  EXPECT_FALSE(lambda.params[0].hasType);
  ASSERT_EQ(lambda.body->stmts.size(), 1u);
  // An expression body is stored as a block holding a single return statement. Both lambda forms
  // thus share one body type, and later code needs no second path for the short form.
  EXPECT_EQ(lambda.body->stmts[0]->kind, StmtKind::Return);

  auto typed = parseExpr("(int a, Foo b, list<int> c) => { return a; }");
  auto& t = as<LambdaExpr>(typed.expr);
  ASSERT_EQ(t.params.size(), 3u);
  EXPECT_EQ(t.params[0].type.kind, TypeKind::Int);
  // A class type is recognised by its name, while built-in types are checked by their kind.
  EXPECT_EQ(t.params[1].type.name, "Foo");
  EXPECT_EQ(t.params[2].type.kind, TypeKind::List);
  EXPECT_TRUE(t.params[2].hasType);

  // A parameter takes any type a declaration takes.
  struct TypedCase {
    const char* source;
    int32_t kind;
    const char* name;
  };
  // A name is expected in the class rows alone, where the full dotted path is kept without its
  // type arguments: a.b.Box<int> gives a.b.Box. The suffix form int? has the same kind as
  // option<...>, and the width in int<64> leaves the kind at Int.
  const TypedCase typedCases[] = {
      {"(geo.Pt p) => p.x + p.y", TypeKind::Class, "geo.Pt"},
      {"(a.b.Box<int> p) => 1", TypeKind::Class, "a.b.Box"},
      {"(int? p) => 1", TypeKind::Option, ""},
      {"(option<geo.Pt> p) => 1", TypeKind::Option, ""},
      {"(list<list<int>> p) => 1", TypeKind::List, ""},
      {"(int<64> p) => 1", TypeKind::Int, ""},
  };
  for (const TypedCase& c : typedCases) {
    auto parsed = parseExpr(c.source);
    auto& l = as<LambdaExpr>(parsed.expr);
    // This is an ASSERT because the checks below index params[0], which would be undefined on an
    // empty list.
    ASSERT_EQ(l.params.size(), 1u) << c.source;
    EXPECT_TRUE(l.params[0].hasType) << c.source;
    EXPECT_EQ(l.params[0].type.kind, c.kind) << c.source;
    EXPECT_EQ(l.params[0].type.name, c.name) << c.source;
    EXPECT_EQ(l.params[0].name, "p") << c.source;
  }
  // Typed and untyped parameters may be mixed in one list, so the form is decided for each
  // parameter and not once for the whole head.
  EXPECT_EQ(as<LambdaExpr>(parseExpr("(geo.Pt p, q) => q").expr).params.size(), 2u);

  auto none = parseExpr("() => { }");
  EXPECT_TRUE(as<LambdaExpr>(none.expr).body->stmts.empty());
  // `ptr p` is not a lambda head: the parenthesis is a cast of the keyword ptr.
  EXPECT_NE(parseError("void f() { g((ptr p) => 1); }"), "");
}

TEST(ParserExpressions, MatchArms) {
  // The arms end in turn with ',', with ';', with nothing, with a block's brace and with a block
  // plus ',', so the separator is shown to be optional. The newlines matter as well, because the
  // source line of the first arm is checked below.
  auto program = test::parse(
      "void f() { match (v) {\n"
      "  1..5 => \"small\",\n"
      "  -3 => \"neg\";\n"
      "  all @ _ when all > 100 => \"big\"\n"
      "  'a'..'z' { letter(); }\n"
      "  Some(x) => { use(x); },\n"
      "} }");
  // A match used as a statement is an expression statement wrapping the match node, hence the two
  // steps down.
  auto& m = as<MatchExpr>(as<ExprStmt>(test::bodyOf(*program)[0].get()).expr.get());
  ASSERT_EQ(m.arms.size(), 5u);
  EXPECT_EQ(m.arms[0].pattern->kind, PatternKind::Range);
  EXPECT_EQ(m.arms[0].pattern->rangeLo, 1);
  EXPECT_EQ(m.arms[0].pattern->rangeHi, 5);
  EXPECT_EQ(m.arms[0].line, 2);
  // The minus sign is folded into the constant, so no unary node has to be evaluated when the
  // pattern is read.
  EXPECT_EQ(m.arms[1].pattern->intValue, -3);
  EXPECT_TRUE(m.arms[2].hasBinding);
  // The name before '@' belongs to the arm, not to the pattern. The pattern itself remains the
  // wildcard, so both parts have to be read to know what the arm binds.
  EXPECT_EQ(m.arms[2].bindingName, "all");
  EXPECT_EQ(m.arms[2].pattern->kind, PatternKind::Wildcard);
  EXPECT_NE(m.arms[2].guard, nullptr);
  EXPECT_EQ(m.arms[3].pattern->rangeHi, 'z');
  EXPECT_EQ(m.arms[3].body.size(), 1u);
  // An arm fills either result or body. A block leaves result null, with or without '=>' before
  // it, so a brace after the arrow opens a block there and not an array literal.
  EXPECT_EQ(m.arms[3].result, nullptr);
  EXPECT_EQ(m.arms[4].body.size(), 1u);
}

TEST(ParserExpressions, Errors) {
  struct Case {
    const char* expr;
    const char* message;
  };
  // The texts are compared as substrings, so a row may give just the start of a message: "expected
  // ')'" also accepts longer texts that begin that way. The accented letters must match byte for
  // byte, which ties these literals to the encoding of the parser's own messages.
  const Case cases[] = {
      {"f()? 1", "expected ':' no operador ternário"},
      {"obj.get<int, >(1)", "tipo esperado"},
      {"a[1", "expected ']' após índice"},
      {"a.", "expected nome do membro"},
      {"a?.", "expected nome do membro após '?.'"},
      {"a?[1", "expected ']' esperado após índice em '?['"},
      {"f(1, x: 2)", "expected ')'"},
      {"Some(1", "expected ')'"},
      {"new int[n + 1]", "expected ']'"},
      {"new int[]", "tamanho do array esperado (ex.: new int[1000])"},
      {"new Box<int(1)", "'>' esperado para fechar 'new Nome<'"},
      {"new Box", "expected '('"},
      {"new 3", "expected nome da classe"},
      {"base.()", "expected nome do método da base"},
      {"base.f", "expected '(' após o método da base"},
      {"base.f(1", "expected ')' para fechar os argumentos"},
      {"{1, 2", "expected '}' para fechar literal de array"},
      {"(Stack<int) y", "expressão esperada (found 'int')"},
      {"match x { }", "expected '(' após 'match'"},
      {"match (x) _ => 1", "expected '{' para abrir match"},
      {"match (x) { 9..1 => 0 }", "faixa invertida no padrão do match"},
      {"match (x) { 1..n => 0 }", "'..' exige um literal inteiro"},
      {"f<int x>(1)", "'>' esperado para fechar 'F<'"},
      {"f<int>> (1)", "'(' esperado após argumentos de tipo"},
      {")", "expressão esperada"},
  };
  for (const Case& c : cases) {
    // The wrapper decides which token follows the broken expression: "a." is followed by ';', so
    // that is where a member name is missed. In "f()? 1" the 1 can only start an operand, so the
    // '?' opens a conditional and the ';' stands where ':' is needed.
    const std::string message = parseError(std::string("void f() { var v = ") + c.expr + "; }");
    EXPECT_NE(message.find(c.message), std::string::npos) << c.expr << " -> " << message;
  }
  // This case cannot use the wrapper, whose "; }" would end the arm and close the match. The input
  // stops instead right after the arm, and the end of input is reported as an empty token.
  EXPECT_NE(parseError("void f() { match (x) { _ => 0").find("expected '}' para fechar match (found '')"),
            std::string::npos);
}

// A left-nested chain of binary operators is built by a loop, not by recursion, and no
// nesting limit applies to it: a million operators parse into a million-node spine, and
// the tree is released without recursion per level.
// The compound operators the language lacks are named with the form to write; an '='
// apart from the operator is the plain missing expression.
TEST(ParserExpressions, MissingCompoundOperatorsAreNamed) {
  for (const char* op : {"|", "&", "^", "<<", ">>"}) {
    const std::string message = parseError(std::string("void f() { int x = 1; x ") + op + "= 3; }");
    // The suggested form always uses the names x and y, whatever the operands are. For '<<' the
    // message ends in 'x = x << y', although the source has the constant 3 on the right.
    const std::string expected = std::string("o operador '") + op +
                                 "=' não existe (só '+=', '-=', '*=', '/=' e '%='); escreva 'x = x " + op + " y'";
    EXPECT_NE(message.find(expected), std::string::npos) << op << " -> " << message;
  }
  const std::string apart = parseError("void f() { int x = 1; x | = 3; }");
  EXPECT_NE(apart.find("expressão esperada (found '=')"), std::string::npos) << apart;
}

TEST(ParserExpressions, MillionOperatorChainParsesAndIsReleased) {
  constexpr int kOperators = 1000000;
  std::string source = "a";
  // Each step appends four characters, such as " + a", after the initial "a", which makes 4000001
  // in all. Reserving them avoids repeated growth of the string.
  source.reserve(4 * kOperators + 1);
  // '+' and '-' share one precedence level, so alternating them still gives a single chain nested
  // to the left. An operator from a tighter level would open subtrees on the right and shorten the
  // spine counted below.
  for (int i = 0; i < kOperators; ++i) source += (i % 2 ? " - a" : " + a");
  auto parsed = parseExpr(source);
  int spine = 0;
  const Expr* node = parsed.expr;
  // The walk is a loop because show() recurses once per level and could exhaust the stack on a
  // tree this deep.
  while (node->kind == ExprKind::Binary) {
    node = static_cast<const BinaryExpr*>(node)->lhs.get();
    ++spine;
  }
  // The count checks the nesting direction too: a chain nested to the right would leave the loop
  // after a single step.
  EXPECT_EQ(spine, kOperators);
  EXPECT_EQ(node->kind, ExprKind::Ident);
  // Releasing the tree here makes its destruction an explicit part of the test. After this, node
  // and parsed.expr no longer point to live nodes.
  parsed.program.reset();
}

}  // namespace
}  // namespace kvor
