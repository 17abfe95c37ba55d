// Language built-ins, standard-library calls and the methods of built-in types.
#include "sema/stdlib_table.h"
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

// Several rows come in pairs that isolate one condition: arena_reset is refused until the function
// declares an arena local, and SizeOf is refused until the struct has a reflect declaration. A
// list capacity only has to be numeric, so 1.5 passes and a string does not. An empty expected
// text means the program must be accepted, as for min with an int and a float.
TEST(Builtins, Functions) {
  expectCases({
      {"list capacity", "void Main() { list<int> xs = list<int>(10); list<int> ys = list<int>(1.5); }", ""},
      {"list capacity string", "void Main() { list<int> xs = list<int>(\"x\"); }", "argumento de list<T>(n) deve ser numérico"},
      {"print class", "class C { }\nvoid Main() { C c = new C(); print(c); }", "print de classe não é suportado; imprima seus campos"},
      {"print payload enum", "enum E { A(int v), B }\nvoid Main() { E e = E.B; print(e); }",
       "print de enum com dados não suportado; use match"},
      {"toString of string", "void Main() { string s = toString(\"a\"); }",
       "toString() de string é redundante (é string)"},
      {"toString arity", "void Main() { string s = toString(1, 2); }", "toString() espera exatamente 1 argumento"},
      {"sqrt of string", "void Main() { float f = sqrt(\"4\"); }", "sqrt exige número"},
      {"arena_reset without arena", "void Main() { arena_reset(); }",
       "arena_reset(): nenhum local 'arena' declarado nesta função"},
      {"arena_reset with arena", "class C { }\nvoid Main() { arena C c = new C(); arena_reset(); }", ""},
      {"stdlib overload", "void Main() { var m = min(1, 2.5); string s = format(\"%d\", 3); }", ""},
      {"stdlib rejects kinds", "void Main() { int n = str_len(3.5); }",
       "biblioteca padrão: nenhum overload de 'str_len' aceita estes tipos de argumento"},
      {"std module", "import std;\nvoid Main() { var r = std.sqrt(4.0); }", ""},
      {"reflect needed", "struct P { int x; }\nvoid Main() { int n = SizeOf(P); }",
       "'P' não está refletido — use 'reflect P;' para habilitar metadados"},
      {"reflect ok", "struct P { int x; }\nreflect P;\nvoid Main() { int n = SizeOf(P); int h = HasField(P, \"x\"); }", ""},
  });
}

// Every list parameter of the signature table takes a list of its own element type only
// (the runtime reads the elements as that type): each row is called with a list of each
// element type, and the model says which calls are refused and with what message.
TEST(Builtins, ListParametersCheckTheirElementType) {
  // The int<64> entry checks that a second integer width is accepted beside int, and list<string>
  // that a nested list is not mistaken for its own element type.
  const char* elements[] = {"string", "int", "int<64>", "double", "bool", "list<string>"};
  int rowsWithLists = 0;
  for (const BuiltinSig& row : builtinTable()) {
    // The parameter count doubles as "no list found", since no valid index equals it; such rows
    // are skipped below. If a row had several list parameters, the last would be the one tested.
    size_t listAt = row.paramKinds.size();
    for (size_t i = 0; i < row.paramKinds.size(); ++i) {
      if (isBuiltinListParam(row.paramKinds[i])) listAt = i;
    }
    if (listAt == row.paramKinds.size()) continue;
    ++rowsWithLists;
    // The model knows two kinds of list parameter and treats whatever is not a string list as an
    // int list, so a further kind in the table needs a change here and in the expected message.
    const bool wantsStrings = row.paramKinds[listAt] == BuiltinParam::StringList;
    for (const char* element : elements) {
      std::string args;
      for (size_t i = 0; i < row.paramKinds.size(); ++i) {
        if (i) args += ", ";
        const BuiltinParam kind = row.paramKinds[i];
        // The other parameters get a literal that suits their kind, leaving the list as the
        // argument under test. Kinds other than String and Float are given the integer 1.
        args += i == listAt                        ? "xs"
                : kind == BuiltinParam::String ? "\"f.txt\""
                : kind == BuiltinParam::Float  ? "1.0"
                                               : "1";
      }
      const std::string type = std::string("list<") + element + ">";
      const std::string source =
          "void Main() { " + type + " xs = new " + type + "(); var r = " + row.name + "(" + args + "); }";
      const std::string e = element;
      // An int list parameter accepts int and int<64>, while double and bool are refused even
      // though they are scalars. For a list<double> the expected text is the function's name
      // followed by "espera list<int>, veio list<double>".
      const bool fits = wantsStrings ? e == "string" : e == "int" || e == "int<64>";
      const std::string expected =
          fits ? "" : std::string(row.name) + " espera list<" + (wantsStrings ? "string" : "int") + ">, veio " + type;
      EXPECT_EQ(sematest::errorText(sematest::run(source)), expected) << source;
    }
  }
  // Without this count the test would pass silently if no row were recognised as taking a list. It
  // has to be updated whenever such a row is added to or removed from the table.
  EXPECT_EQ(rowsWithLists, 8);
}

// A standard-library function without a result has type void.
TEST(Builtins, VoidStdlibCallHasTypeVoid) {
  // The call stands alone as a statement, as nothing can be assigned from it. It is the second
  // statement of Main, hence stmts[1] below, and the error check comes first because the casts
  // assume the expected tree.
  auto a = sematest::run("void Main() { var m = mutex_new(); mutex_lock(m); }");
  ASSERT_EQ(sematest::errorText(a), "");
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[0]);
  auto& call = static_cast<CallExpr&>(*static_cast<ExprStmt&>(*main.body->stmts[1]).expr);
  EXPECT_EQ(call.builtin, Builtin::MutexLock);
  EXPECT_EQ(call.type.kind, TypeKind::Void);
}

// Each built-in type refuses an unknown method with its own message, so the rows go through them
// one by one. Length called with parentheses on a map is refused as a method. A result<void,
// string> has no value that unwrap_or could replace, so the call fails whatever its argument. For
// enums the payload decides: Circle(int r) is built by a call, whereas Red has no data and must be
// written without parentheses.
TEST(Builtins, MethodsOfBuiltinTypes) {
  expectCases({
      {"list add", "void Main() { list<int> xs; xs.Add(1); }", ""},
      {"list add mismatch", "void Main() { list<int> xs; xs.Add(\"a\"); }",
       "tipo do argumento de Add incompatível com o elemento do list"},
      {"list other method", "void Main() { list<int> xs; xs.Remove(1); }", "list possui apenas 'Add(x)' como método"},
      {"map methods", "void Main() { map<string, int> m; m.Put(\"a\", 1); int v = m.Get(\"a\"); bool c = m.Contains(\"a\"); }", ""},
      {"map Length call", "void Main() { map<string, int> m; var n = m.Length(); }",
       "map não possui método 'Length' (use Put, Get, Contains, Remove, Clear, Length)"},
      {"result unwrap_or void", "result<void, string> f() { return Ok; }\nvoid Main() { f().unwrap_or(1); }",
       "unwrap_or não é suportado para Result<void, E>"},
      {"option unwrap_or", "void Main() { option<int> o = None; int v = o.unwrap_or(2); }", ""},
      {"mutex lock arg", "void Main() { mutex m; m.Lock(1); }", "método de mutex não aceita argumentos"},
      {"mutex unknown", "void Main() { mutex m; m.Acquire(); }", "mutex possui apenas 'Lock()' e 'Unlock()' como métodos"},
      {"channel send", "void Main() { channel<int> ch = new channel<int>(4); ch.Send(1); int v = ch.Receive(); }", ""},
      {"enum FromInt", "enum Color { Red, Green }\nvoid Main() { option<Color> c = Color.FromInt(1); }", ""},
      {"enum variant without payload", "enum Color { Red, Green }\nvoid Main() { var c = Color.Red(1); }",
       "variante 'Red' não tem dados; use main.Color.Red sem parênteses"},
      {"enum payload ctor", "enum S { Circle(int r), Dot }\nvoid Main() { S s = S.Circle(2); }", ""},
  });
}

}  // namespace
}  // namespace kvor
