// Assignment, object creation and array initializers.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

// Rows give a name, a program and the expected diagnostic, where an empty text stands for a
// program that must be accepted. Accepted rows sit beside refused ones, so a check that grows too
// strict shows up as well: a list takes {1, 2} where {"a"} is refused. For a list literal the
// message names the element type int rather than list<int>, and a fixed array needs exactly its
// declared count, so int[4] with three elements is refused.
TEST(AssignmentCheck, Assignments) {
  expectCases({
      {"bad target", "void Main() { 1 = 2; }", "alvo de atribuição deve ser variável, campo ou elemento de array"},
      {"incompatible", "void Main() { int x = 0; x = \"a\"; }",
       "atribuição de tipo incompatível: o destino é 'int', o valor é 'string'"},
      {"compound on string", "void Main() { string s = \"a\"; s += \"b\"; }", "atribuição composta exige números"},
      {"out assigned", "void f(out int r) { r = 1; }\nvoid Main() { }", ""},
      {"list from literal", "void Main() { list<int> xs; xs = {\"a\"}; }",
       "atribuição de tipo incompatível: o destino é 'int', o valor é 'string'"},
      {"list from int literal", "void Main() { list<int> xs; xs = {1, 2}; }", ""},
      {"array init count", "void Main() { int[4] a = {1, 2, 3}; }", "array espera 4 elemento(s), obteve 3"},
      {"array init element", "void Main() { int[2] a = {1, \"x\"}; }", "elemento de tipo incompatível no array"},
  });
}

// Class and interface names in these messages carry the module main although the sources declare
// none; the generic Box is named as written. In the arity row four arguments fit neither
// constructor: C(int a) takes 1 to 1 and the one with two defaults takes 1 to 3, and the message
// lists both ranges in declaration order.
TEST(AssignmentCheck, NewExpressions) {
  expectCases({
      {"list two args", "void Main() { list<int> xs = new list<int>(1, 2); }",
       "new list<T>(cap) aceita no máximo 1 argumento (a capacidade)"},
      {"channel capacity zero", "void Main() { channel<int> ch = new channel<int>(0); }",
       "capacidade do channel deve ser um literal inteiro > 0"},
      {"interface", "interface I { void m(); }\nvoid Main() { var i = new I(); }",
       "interface 'main.I' não pode ser instanciada com new"},
      {"no constructor with args", "class C { }\nvoid Main() { C c = new C(1); }", "'main.C' não possui construtor com argumentos"},
      {"arity list", "class C { C(int a) { } C(int a, int b = 1, int c = 2) { } }\nvoid Main() { C c = new C(1, 2, 3, 4); }",
       "construtor de 'main.C' não aceita 4 argumento(s) (aridades: 1 a 1, 1 a 3)"},
      {"named unknown", "class C { C(int a, int b) { } }\nvoid Main() { C c = new C(a: 1, z: 2); }",
       "parâmetro 'z' não existe no construtor de 'main.C'"},
      {"named mixed", "class C { C(int a, int b) { } }\nvoid Main() { C c = new C(a: 1, 2); }",
       "misturou argumentos nomeados e posicionais em 'main.C'"},
      {"generic template", "class Box<T> { T v; }\nvoid Main() { var b = new Box(); }",
       "'Box' é classe genérica: use 'new Box<Tipo>(...)' com os argumentos de tipo"},
  });
}

// The arguments are written as b, a and must stand in parameter order in the analysed tree, so
// that position alone ties each one to its parameter. The two parameters have different types,
// which lets the literal kinds reveal the order: the int first, then the string.
TEST(AssignmentCheck, NamedArgumentsAreReordered) {
  auto a = sematest::run("class C { C(int a, string b) { } }\nvoid Main() { C c = new C(b: \"x\", a: 1); }");
  ASSERT_EQ(sematest::errorText(a), "");
  // Class C is decls[0], so Main is decls[1]. The casts here and on the next line are unchecked: a
  // declaration or statement added to the source means changing these indexes too.
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[1]);
  auto& n = static_cast<NewExpr&>(*static_cast<StmtVarDecl&>(*main.body->stmts[0]).decls[0]->init);
  // Must be a fatal check, because args[0] and args[1] are indexed right after it.
  ASSERT_EQ(n.args.size(), 2u);
  EXPECT_EQ(n.args[0]->kind, ExprKind::IntLit);
  EXPECT_EQ(n.args[1]->kind, ExprKind::StringLit);
  EXPECT_NE(n.ctorDecl, nullptr);
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

// The compound row's property has both get and set, so its refusal comes from the compound form
// and not from a missing accessor. The out row does assign r, only after the read, so it is the
// order that counts. In the move row b = a hands over ownership, and the later read of a is what
// gets refused. The atomic rows are a pair on the same field: *= is refused, += accepted.
TEST(AssignmentCheck, PropertiesAtomicsOutAndMoves) {
  sematest::expectCases({
      {"read-only property", "class C { int P { get { return 1; } } }\nvoid Main() { C c = new C(); c.P = 2; }",
       "propriedade 'P' não possui 'set' (somente leitura)"},
      {"compound on property",
       "class C { int v; int P { get { return v; } set { v = value; } } }\nvoid Main() { C c = new C(); c.P += 2; }",
       "atribuição composta a propriedade não suportada; use 'P = P ...'"},
      {"write-only property read",
       "class C { int v; int P { set { v = value; } } }\nvoid Main() { C c = new C(); int x = c.P; }",
       "propriedade 'P' não possui 'get' (somente escrita)"},
      {"atomic multiply", "class C { atomic int n; }\nvoid Main() { C c = new C(); c.n *= 2; }",
       "atomic suporta apenas '=', '+=' e '-=' (para as demais, use 'lock')"},
      {"atomic add", "class C { atomic int n; }\nvoid Main() { C c = new C(); c.n += 2; }", ""},
      {"out read before assignment", "void f(out int r) { int x = r; r = 1; }\nvoid Main() { }",
       "leitura do parâmetro 'out' 'r' antes de atribuição definida (atribua 'r' antes de ler)"},
      {"use after move",
       "class C { }\nvoid Main() { heap C a = new C(); heap C b = new C(); b = a; C d = a; }",
       "USE AFTER MOVE: 'a' teve sua posse transferida e não pode mais ser usada"},
      {"channel payload not sendable", "class C { }\nvoid Main() { channel<C> ch = new channel<C>(); }",
       "CHANNEL SENDABLE: canal transporta 'main.C' entre threads — use um tipo escalar/string ou derive 'Sendable' "
       "na declaração da classe"},
  });
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

// Every place where a constant reaches a narrow integer checks it like a literal.
TEST(AssignmentCheck, FoldedConstantsAreCheckedWhereverTheyReachANarrowInteger) {
  // The u8 rows that share this text reach 300 by different routes (200 + 100, 150 * 2, 299 + 1,
  // 100 * 3 or the plain literal), since the message shows the folded result and not the
  // expression.
  const std::string refused = "constante 300 fora do intervalo de u8 [0, 255]";
  // The default parameter's function is not called and the field default's class is not created,
  // so those errors have to come from the declarations. The row that fits sits on the limits: 200
  // + 55 is 255, 0 - 128 is -128, and 65535 is the top of u16. In the quotient row the dividend is
  // -9223372036854775808, and dividing it by -1 gives 9223372036854775808, one more than the type
  // holds, so the message is only right if folding is exact beyond 64 bits.
  sematest::expectCases({
      {"local", "void Main() { u8 a = 200 + 100; }", refused},
      {"negative", "void Main() { u8 a = 0 - 1; }", "constante -1 fora do intervalo de u8 [0, 255]"},
      {"checked", "void Main() { int<8, checked> c = 127 + 1; }",
       "constante 128 fora do intervalo de int<8> [-128, 127]"},
      {"assignment", "void Main() { u8 a = 0; a = 150 * 2; }", refused},
      {"global", "u8 g = 200 + 100;\nvoid Main() { }", refused},
      {"return", "u8 f() { return 200 + 100; }\nvoid Main() { }", refused},
      {"argument", "void f(u8 x) { }\nvoid Main() { f(299 + 1); }", refused},
      {"lambda argument", "void Main() { func<void, u8> f = (u8 x) => { }; f(300); }", refused},
      {"constructor", "class C { C(u8 x) { } }\nvoid Main() { C c = new C(300); }", refused},
      {"named constructor", "class C { C(u8 x) { } }\nvoid Main() { C c = new C(x: 300); }", refused},
      {"list Add", "void Main() { list<u8> xs = new list<u8>(); xs.Add(300); }", refused},
      {"map Put", "void Main() { map<int, u8> m; m.Put(1, 300); }", refused},
      {"map key", "void Main() { map<u8, int> m; m.Put(300, 1); }", refused},
      {"channel Send", "void Main() { channel<u8> ch = new channel<u8>(2); ch.Send(300); }", refused},
      {"Some", "void Main() { option<u8> o = Some(300); }", refused},
      {"Ok", "void Main() { result<u8, string> r = Ok(300); }", refused},
      {"unwrap_or", "void Main() { option<u8> o = None; u8 v = o.unwrap_or(300); }", refused},
      {"fixed array", "void Main() { u8[2] a = {300, 1}; }", refused},
      {"list literal", "void Main() { list<u8> xs = {1, 300}; }", refused},
      {"conditional branch", "void Main() { bool c = true; u8 a = c ? 1 : 300; }", refused},
      {"default parameter", "void f(u8 x = 300) { }\nvoid Main() { }", refused},
      {"field default", "class C { u8 x = 100 * 3; }\nvoid Main() { }", refused},
      {"enum payload", "enum E { A(u8 v) }\nvoid Main() { E e = E.A(300); }", refused},
      {"fits", "void Main() { u8 a = 200 + 55; int<8> b = 0 - 128; u16 c = 65535; }", ""},
      {"lambda result", "void Main() { func<u8> h = () => 300; }", refused},
      {"lambda block body", "void Main() { func<u8> h = () => { return 299 + 1; }; }", refused},
      {"tuple slot of a return", "(u8, int) tf() { return (300, 1); }\nvoid Main() { }", refused},
      {"match arm", "void Main() { int k = 1; u8 m = match (k) { 1 => 300, _ => 1 }; }", refused},
      {"spawn body into task<u8>", "void Main() { task<u8> t = spawn { return 300; }; }", refused},
      {"64-bit checked sum", "void Main() { int<64, checked> c = 9223372036854775807 + 1; }",
       "constante 9223372036854775808 fora do intervalo de int<64> [-9223372036854775808, 9223372036854775807]"},
      {"u64 global below 0", "u64 g = 0 - 1;\nvoid Main() { }",
       "constante -1 fora do intervalo de u64 [0, 18446744073709551615]"},
      {"64-bit quotient of the smallest value", "void Main() { int<64, checked> c = (0 - 9223372036854775807 - 1) / -1; }",
       "constante 9223372036854775808 fora do intervalo de int<64> [-9223372036854775808, 9223372036854775807]"},
  });
}

// Decimal text of a 128-bit value, for which std::to_string has no overload. It writes both the
// literals of the generated sources and the numbers in the expected messages.
std::string text128(__int128 v) {
  // The digit loop produces nothing for zero, so it needs its own answer.
  if (v == 0) return "0";
  const bool negative = v < 0;
  // Negating in unsigned arithmetic is defined even for the smallest __int128, whose positive
  // counterpart does not fit the signed type. For -5 the subtraction wraps around to 5.
  unsigned __int128 m = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                                 : static_cast<unsigned __int128>(v);
  std::string digits;
  // Digits come out lowest first, so each goes to the front: 255 builds "5", "55", "255".
  for (; m > 0; m /= 10) digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
  return negative ? "-" + digits : digits;
}

// One table over widths (64 bits included), signedness and policies, against a model of
// the rule: under wrap a folded constant keeps its low bits, under saturate it is
// clamped, and under the default and checked policies one outside the range is refused.
// Each value is written as arithmetic on literals, so it is folded by its exact value.
TEST(AssignmentCheck, FoldedConstantsFollowTheTargetPolicyAtEveryWidth) {
  // A width of at most 64 bits leaves room in __int128 for the limits and for values well outside
  // them, which the model relies on to compute without overflow.
  struct Width {
    int bits;
    bool isSigned;
  };
  const Width widths[] = {{8, true}, {16, true}, {32, true}, {64, true}, {8, false}, {16, false}, {32, false}, {64, false}};
  const char* policies[] = {"", "checked", "wrap", "saturate"};
  for (const Width& w : widths) {
    const __int128 min = w.isSigned ? -(__int128{1} << (w.bits - 1)) : 0;
    // The 1 must already be 128 bits wide before the shift: for u64 it moves by 64 places, which a
    // 64-bit operand cannot do. For 8 bits this gives 127 when signed and 255 when unsigned.
    const __int128 max = w.isSigned ? (__int128{1} << (w.bits - 1)) - 1 : (__int128{1} << w.bits) - 1;
    const std::string base = (w.isSigned ? "int" : "u" + std::to_string(w.bits));
    for (const char* policy : policies) {
      const std::string policyText = *policy ? std::string(", ") + policy : std::string();
      // An unsigned type has its width in the name and again as an argument, as in u8<8, wrap>; a
      // signed one reads int<8, wrap>. The empty policy leaves out the comma as well.
      const std::string type = base + "<" + std::to_string(w.bits) + policyText + ">";
      // Messages write the type without its policy, int<32> as int and uN<N> as uN.
      const std::string shownType = !w.isSigned ? base : w.bits == 32 ? "int" : "int<" + std::to_string(w.bits) + ">";
      // One step outside each limit, the limits themselves, and two values far outside, where
      // wrapping discards more than a single carry. For u8 these are -1, 256, 0, 255, 776 and
      // -260.
      for (__int128 value : {min - 1, max + 1, min, max, 3 * max + 11, min - max - 5}) {
        const __int128 magnitude = value < 0 ? -value : value;
        // Splitting by 1000 keeps every literal in the source well within 64 bits even when the
        // whole value is not. 776 becomes 0 * 1000 + 776, and -129 becomes 0 - 0 * 1000 - 129,
        // which also avoids a negative literal.
        const std::string product = text128(magnitude / 1000) + " * 1000";
        const std::string rest = text128(magnitude % 1000);
        const std::string expr = value < 0 ? "0 - " + product + " - " + rest : product + " + " + rest;
        SCOPED_TRACE(type + " = " + expr);
        auto a = sematest::run("void Main() { " + type + " v = " + expr + "; }");
        const bool fits = value >= min && value <= max;
        const std::string p = policy;
        // A value in range must be accepted under all four policies; the folded tree is inspected
        // only for values that wrap or saturate has to change.
        if (fits) {
          EXPECT_EQ(sematest::errorText(a), "");
          continue;
        }
        if (p.empty() || p == "checked") {
          EXPECT_EQ(sematest::errorText(a), "constante " + text128(value) + " fora do intervalo de " + shownType + " [" +
                                                text128(min) + ", " + text128(max) + "]");
          continue;
        }
        ASSERT_EQ(sematest::errorText(a), "");
        // This is already the saturate answer, the nearer limit; wrap replaces it below.
        __int128 expected = value < min ? min : max;
        if (p == "wrap") {
          const unsigned __int128 mask = (static_cast<unsigned __int128>(1) << w.bits) - 1;
          // Converting a negative value to unsigned gives its two's complement, so the mask picks
          // the right low bits: -260 at 8 bits leaves 252.
          const unsigned __int128 low = static_cast<unsigned __int128>(value) & mask;
          // A signed result with its top bit set is extended by filling all bits above the width.
          // For int<8, wrap> and 392 the low bits are 136, bit 7 is set, and the result is -120;
          // for -129 they are 127, which stays as it is.
          expected = w.isSigned && (low >> (w.bits - 1)) ? static_cast<__int128>(low | ~mask) : static_cast<__int128>(low);
        }
        auto& main = static_cast<FunctionDecl&>(*a.program->decls[0]);
        auto& init = *static_cast<StmtVarDecl&>(*main.body->stmts[0]).decls[0]->init;
        // The initializer was written as a sum, so finding a literal here shows that folding
        // replaced the expression. It must be fatal because the cast that follows is unchecked.
        ASSERT_EQ(init.kind, ExprKind::IntLit);
        // The literal holds the value's word.
        EXPECT_EQ(static_cast<IntLitExpr&>(init).value,
                  static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(expected))));
      }
    }
  }
}

// One table over where a variable is declared, its modifier, its type and every way of
// writing it, against the rule: a variable declared `const` or `readonly` is never
// written after its declaration; one without either is; a read is always accepted.
TEST(AssignmentCheck, ConstAndReadonlyVariablesAreNeverWritten) {
  struct Form {
    const char* name;
    const char* statement;  // X is the variable
    // Strings skip these forms, since += on a string is refused for its type and would hide
    // whether the modifier was checked.
    bool numericOnly;       // needs an integer variable
  };
  const Form forms[] = {
      {"assign", "X = V;", false},       {"compound", "X += 1;", true},  {"compound -=", "X -= 1;", true},
      {"prefix ++", "++X;", true},       {"postfix --", "X--;", true},   {"ref argument", "takeRef(X);", false},
      {"out argument", "takeOut(X);", false}, {"read", "T y = X;", false},
  };
  struct Kind {
    const char* type;
    const char* value;
  };
  const Kind kinds[] = {{"int", "3"}, {"string", "\"s\""}, {"u8", "7"}};
  const char* modifiers[] = {"", "const", "readonly"};
  // Fills in T with the type and V with the value. Each search restarts at the beginning, so a
  // type or value containing a capital T or V would loop forever. Statements must not use those
  // letters for anything else either.
  auto substitute = [](std::string text, const Kind& k) {
    for (size_t at; (at = text.find('T')) != std::string::npos;) text.replace(at, 1, k.type);
    for (size_t at; (at = text.find('V')) != std::string::npos;) text.replace(at, 1, k.value);
    return text;
  };
  // The loops make 120 programs: two places, three modifiers, and for each of them eight forms for
  // int, eight for u8 and four for string.
  for (bool global : {true, false}) {
    for (const char* modifier : modifiers) {
      for (const Kind& k : kinds) {
        for (const Form& f : forms) {
          if (f.numericOnly && std::string(k.type) == "string") continue;
          const std::string decl = std::string(modifier) + (*modifier ? " " : "") + k.type + " X = " + k.value + ";";
          // A global goes ahead of the helper functions, a local becomes the first statement of
          // Main; the rest of the program is the same for both.
          std::string source = global ? decl + "\n" : "";
          source += substitute("void takeRef(ref T x) { }\nvoid takeOut(out T x) { x = V; }\n", k);
          source += "void Main() {\n";
          if (!global) source += "  " + decl + "\n";
          source += "  " + substitute(f.statement, k) + "\n  println(X);\n}\n";
          // "read" is recognised by its name, so renaming that form, or adding another that only
          // reads, means changing this test. The println after every form is one more read that
          // must be accepted.
          const bool written = std::string(f.name) != "read";
          const std::string expected =
              *modifier && written ? std::string("'X' foi declarada '") + modifier + "' e não pode ser alterada" : "";
          SCOPED_TRACE(source);
          EXPECT_EQ(sematest::errorText(sematest::run(source)), expected);
        }
      }
    }
  }
}

// What counts as a write depends on how the variable holds its data. Array elements and struct
// fields are part of the variable, so changing them is refused, also through ref; a class or list
// is held by reference, so only replacing the reference is refused. The modifier belongs to one
// declaration, not to a name: a plain local may shadow a const, and after an inner const goes out
// of scope the outer variable can be written again.
TEST(AssignmentCheck, ConstAndReadonlyValuesAndTheirNeighbours) {
  expectCases({
      {"from another function", "const string NAME = \"a\";\nvoid rename() { NAME = \"b\"; }\nvoid Main() { }",
       "'NAME' foi declarada 'const' e não pode ser alterada"},
      {"from a lambda", "void Main() { const int L = 1; func<void> f = () => { L = 2; }; }",
       "'L' foi declarada 'const' e não pode ser alterada"},
      {"from a task", "readonly int G = 1;\nvoid Main() { spawn { G += 1; } }",
       "'G' foi declarada 'readonly' e não pode ser alterada"},
      {"element of a fixed array", "const int[3] T = {1, 2, 3};\nvoid Main() { T[0]++; }",
       "'T' foi declarada 'const' e não pode ser alterada"},
      {"element of a nested array", "void Main() { readonly int[2][2] g; g[1][0] = 4; }",
       "'g' foi declarada 'readonly' e não pode ser alterada"},
      {"field of a struct", "struct P { int x; }\nreadonly P p;\nvoid Main() { p.x = 5; }",
       "'p' foi declarada 'readonly' e não pode ser alterada"},
      {"struct field by ref", "struct P { int x; }\nvoid bump(ref int x) { x++; }\nvoid Main() { const P p; bump(p.x); }",
       "'p' foi declarada 'const' e não pode ser alterada"},
      {"the reference itself", "class C { int x; }\nvoid Main() { readonly C c = new C(); c = new C(); }",
       "'c' foi declarada 'readonly' e não pode ser alterada"},
      {"object behind a reference", "class C { int x; }\nvoid Main() { readonly C c = new C(); c.x = 5; c.x++; }", ""},
      {"list behind a reference", "void Main() { const list<int> xs = list<int>(2); xs.Add(1); xs[0] = 2; }", ""},
      {"shadowed by a local", "const int N = 1;\nvoid Main() { int N = 2; N = 3; N++; }", ""},
      {"shadowing a variable", "void Main() { int n = 1; if (n > 0) { const int n = 2; println(n); } n = 5; }", ""},
      {"read", "const int N = 4;\nvoid Main() { const int M = N * 2; int m = M + N; println(m, M); }", ""},
  });
  // LIMIT and plain differ in the modifier, so the two programs below show that a write through
  // the module name is refused because of const and not because the variable is imported.
  const std::string module = "module cfg;\npublic const int LIMIT = 3;\npublic int plain = 1;\n";
  EXPECT_EQ(sematest::errorText(sematest::run(
                {{"main.kvor", "import cfg;\nvoid Main() { cfg.LIMIT = 4; }\n"}, {"cfg.kvor", module}})),
            "'LIMIT' foi declarada 'const' e não pode ser alterada");
  // The counterpart to the refused write: plain can be assigned from outside its module, and LIMIT
  // can still be read there.
  EXPECT_EQ(sematest::errorText(sematest::run(
                {{"main.kvor", "import cfg;\nvoid Main() { cfg.plain = 4; println(cfg.LIMIT); }\n"}, {"cfg.kvor", module}})),
            "");
}

}  // namespace
}  // namespace kvor
