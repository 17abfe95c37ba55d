// Generic instantiation, constraints, type-argument inference and cloning of generic
// bodies.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

// Source programs exercise generic code from the call inwards: type arguments are inferred or
// read, constraints are tested, and the template's body is cloned with the arguments put in and
// then checked. Tables of programs with their expected messages cover the language rules, while
// other tests read pendingInstances, functions, classes and the instance cache to see which
// instances were made and under what names. A few tests call the cloner or the instantiation
// directly on a Checker taken from a finished run; those that set its substitution must clear it
// again.
TEST(Generics, InferenceAndInstantiation) {
  // In pick(1, 2.0) both arguments are literals, so the first fixes T as int and the second
  // contradicts it. A variable of type double beside the 1 would decide T instead. The U row fails
  // because no parameter mentions U, and Some(1) fails because an untyped Some gives no type for T
  // to be read from.
  expectCases({
      {"inferred", "T id<T>(T x) { return x; }\nvoid Main() { int a = id(1); string s = id(\"a\"); }", ""},
      {"inconsistent", "T pick<T>(T a, T b) { return a; }\nvoid Main() { var x = pick(1, 2.0); }",
       "inferência inconsistente para 'T': argumento 2 é 'double', mas o argumento 1 fixou 'int'"},
      {"not inferable", "int f<T, U>(T x) { return 1; }\nvoid Main() { int a = f(1); }",
       "não foi possível inferir o tipo paramétrico 'U' — informe os argumentos de tipo explicitamente: "
       "'f<...>(...)'"},
      {"Some without type", "int f<T>(option<T> o) { return 1; }\nvoid Main() { int a = f(Some(1)); }",
       "não foi possível inferir os tipos de 'f' (Some/Ok sem tipo): informe-os explicitamente, ex.: 'f<int>(...)'"},
      {"through a generic class instance",
       "class Box<T> { T v; }\nT unbox<T>(Box<T> b) { return b.v; }\n"
       "void Main() { Box<int> b = new Box<int>(); int x = unbox(b); }",
       ""},
      {"explicit arity", "T id<T>(T x) { return x; }\nvoid Main() { int a = id<int, int>(1); }",
       "'id' espera 1 argumento(s) de tipo, veio 2"},
      {"constraint", "T big<T>(T a) where T: Comparable { return a; }\nclass C { }\nvoid Main() { C c = big(new C()); }",
       "constraint 'Comparable' violada pelo argumento de tipo 'T=C'"},
      {"constraint ok", "T big<T>(T a) where T: Comparable { return a; }\nvoid Main() { int c = big(3); }", ""},
      {"generic class methods", "class Box<T> { T v; T get() { return this.v; } void set(T x) { this.v = x; } }\n"
                                "void Main() { Box<string> b = new Box<string>(); b.set(\"a\"); string s = b.get(); }",
       ""},
      {"generic class wrong arg", "class Box<T> { T v; void set(T x) { this.v = x; } }\n"
                                  "void Main() { Box<string> b = new Box<string>(); b.set(1); }",
       "argumento 1 incompatível: esperado 'string'"},
  });
}

// A type parameter inside a parameter's class is read from the class the argument is or
// derives from or implements; a bare literal takes what the other arguments fix.
TEST(Generics, InferenceThroughAncestorsAndLiterals) {
  // The shapes are chosen so that T cannot be read straight off the argument. Tagged passes its
  // second parameter on to ISrc, so Tagged<string, int> must give int and not string. Deeper
  // reaches ISrc<int> in two steps, through its base IntSrc.
  const std::string src = "interface ISrc<T> { T Get(); }\n"
                          "class Tagged<A, B> : ISrc<B> { B v; B Get() { return v; } }\n"
                          "class IntSrc : ISrc<int> { int Get() { return 1; } }\nclass Deeper : IntSrc { }\n"
                          "T take<T>(ISrc<T> s) { return s.Get(); }\n"
                          "T pick<T>(T a, T b) { return a; }\n"
                          "T apply<T>(func<T, T> f, T x) { return f(x); }\n";
  // pick is called with the literal on either side of w to show that argument order does not
  // matter: both calls give int<64>. The literal yields only where it converts, so with a string s
  // the 1 keeps its own type int and the call is refused.
  expectCases({
      {"interface of a generic class", src + "void Main() { Tagged<string, int> t = new Tagged<string, int>(); int x = take(t); }",
       ""},
      {"interface of a base class", src + "void Main() { int x = take(new Deeper()); }", ""},
      {"literal after a wide int", src + "void Main() { int<64> w = 5; int<64> x = pick(w, 1); int<64> y = pick(2, w); }", ""},
      {"literal and double", src + "void Main() { double d = 0.5; double x = pick(1, d); }", ""},
      {"function argument fixes T", src + "void Main() { func<int<64>, int<64>> f = (v) => v; int<64> x = apply(f, 3); }",
       ""},
      {"two concrete types", src + "void Main() { int<64> w = 5; var x = pick(w, \"s\"); }",
       "inferência inconsistente para 'T': argumento 2 é 'string', mas o argumento 1 fixou 'int<64>'"},
      {"literal that does not convert", src + "void Main() { string s = \"a\"; var x = pick(s, 1); }",
       "inferência inconsistente para 'T': argumento 2 é 'int', mas o argumento 1 fixou 'string'"},
      {"class without the interface", src + "class Other { }\nvoid Main() { var x = take(new Other()); }",
       "não foi possível inferir o tipo paramétrico 'T' do argumento 1 ('Other' não corresponde a 'ISrc<T>') — "
       "informe os argumentos de tipo explicitamente: 'take<...>(...)'"},
  });
}

// An untyped lambda takes its parameter types from the type arguments the other arguments
// fix, a bare literal's own type among them when nothing else fixes one.
TEST(Generics, UntypedLambdaTakesTypesFromTheOtherArguments) {
  // The text ends inside an open Main, after words and halves are declared, so each row has to
  // supply the last statement and the closing brace. func lists its result type first, so func<R,
  // R, T> takes an R and a T.
  const std::string src = "R fold<T, R>(list<T> xs, R init, func<R, R, T> f) {\n"
                          "  R acc = init; foreach (T x in xs) { acc = f(acc, x); } return acc; }\n"
                          "list<R> mapAll<T, R>(list<T> xs, func<R, T> f) {\n"
                          "  list<R> ys = new list<R>(); foreach (T x in xs) { ys.Add(f(x)); } return ys; }\n"
                          "int countIf<T>(list<T> xs, func<bool, T> p) {\n"
                          "  int n = 0; foreach (T x in xs) { if (p(x)) { n++; } } return n; }\n"
                          "void Main() { list<string> words = new list<string>(); list<double> halves = new list<double>();\n";
  // For fold(words, 0, ...) the list fixes T as string and the literal fixes R as int, so n is an
  // int and w a string before the body is checked. In mapAll no other argument mentions R: x gets
  // its type from the list, and the body's type, double for x * 2.0, then gives R. In the refused
  // row a is int and b double, so a + b is a double where an int is wanted.
  expectCases({
      {"fold of strings from 0", src + "int n = fold(words, 0, (n, w) => n + str_len(w)); }", ""},
      {"fold of doubles from 0.0", src + "double d = fold(halves, 0.0, (a, b) => a + b); }", ""},
      {"fold of strings from a string", src + "string s = fold(words, \"\", (acc, w) => acc + w); }", ""},
      {"map over doubles", src + "list<double> ys = mapAll(halves, (x) => x * 2.0); }", ""},
      {"map over strings", src + "list<int> ns = mapAll(words, (w) => str_len(w)); }", ""},
      {"count over strings", src + "int c = countIf(words, (w) => str_len(w) > 2); }", ""},
      {"typed lambda with a literal", src + "double d = fold(halves, 0.0, (double a, double b) => a + b); }", ""},
      // The literal 0 makes R an int: a lambda that gives a double does not fit it.
      {"fold of doubles from 0", src + "var d = fold(halves, 0, (a, b) => a + b); }",
       "retorno da lambda ('double') incompatível com o contexto ('int')"},
  });
}

// Messages show generic instances as the program writes them, never as instance symbols.
TEST(Generics, MessagesNameInstancesAsWritten) {
  // Stack has no Pop, no size and no constructor and implements no interface, so each row below
  // can ask for something missing and make the message print the instance.
  const std::string src = "class Stack<T> { T top; void Push(T x) { top = x; } }\n"
                          "interface ISrc<T> { T Get(); }\n"
                          "void need(Stack<string> s) { }\nvoid needSrc(ISrc<int> s) { }\n";
  // Argument messages print the type without its module, as 'Stack<string>', while lookups of a
  // method, member or constructor print it qualified, as 'main.Stack<double>'. Both must use angle
  // brackets, also for nested arguments, and widths such as int<64> must stay visible.
  expectCases({
      {"parameter of an instance type", src + "void Main() { need(new Stack<int>()); }",
       "argumento 1 incompatível: esperado 'Stack<string>'"},
      {"interface instance", src + "void Main() { needSrc(new Stack<int>()); }",
       "argumento 1 incompatível: esperado 'ISrc<int>'"},
      {"wide argument", src + "void Main() { Stack<int<64>> s = new Stack<int<64>>(); s.Push(\"x\"); }",
       "argumento 1 incompatível: esperado 'int<64>'"},
      {"nested containers", src + "void m(map<string, list<int>> x) { }\nvoid Main() { m(1); }",
       "argumento 1 incompatível: esperado 'map<string, list<int>>'"},
      {"method of an instance", src + "void Main() { Stack<double> s = new Stack<double>(); s.Pop(); }",
       "método 'Pop' não encontrado em 'main.Stack<double>'"},
      {"member of an instance", src + "void Main() { Stack<Stack<int>> s = new Stack<Stack<int>>(); int n = s.size; }",
       "membro 'size' não existe em 'main.Stack<Stack<int>>'"},
      {"constructor of an instance", src + "void Main() { Stack<int> s = new Stack<int>(1); }",
       "'main.Stack<int>' não possui construtor com argumentos"},
  });
}

// Instances keep ref/out marks and default values of their template.
TEST(Generics, InstancesKeepParameterModes) {
  // dst = v writes through the parameter, so the instance must still know that dst is an out
  // parameter. With a the call is accepted. The literal 1 has nowhere to store the result and is
  // refused, also when T is written out.
  expectCases({
      {"out parameter", "void put<T>(out T dst, T v) { dst = v; }\nvoid Main() { int a = 0; int b = 5; put(a, b); }", ""},
      {"out needs lvalue", "void put<T>(out T dst, T v) { dst = v; }\nvoid Main() { put<int>(1, 5); }",
       "argumento 'out' precisa ser uma variável, campo ou elemento de array (lvalue)"},
  });
  auto a = sematest::run("T f<T>(ref T a, int b = 4) { return a; }\nvoid Main() { int x = 1; int y = f<int>(x, 2); }");
  ASSERT_EQ(sematest::errorText(a), "");
  // Only f<int> was asked for, and the list is indexed next, so its size has to be exactly one.
  ASSERT_EQ(a.sema->pendingInstances.size(), 1u);
  const FunctionDecl* inst = a.sema->pendingInstances[0];
  ASSERT_EQ(inst->params.size(), 2u);
  EXPECT_TRUE(inst->params[0]->isRef);
  // The call passes 2 for b, so the default 4 is not used here. It must still be cloned into the
  // instance, because another call to the same instance may leave the argument out.
  EXPECT_NE(inst->params[1]->defaultValue, nullptr);
  // T has been replaced in the cloned parameter, so its kind is already Int.
  EXPECT_EQ(inst->params[0]->type.kind, TypeKind::Int);
}

TEST(Generics, OneInstancePerArgumentList) {
  // id(1) and id(2) both give int and share an instance, and id("a") needs a second one, so three
  // calls leave two entries.
  auto a = sematest::run("T id<T>(T x) { return x; }\nvoid Main() { int a = id(1); int b = id(2); string s = id(\"a\"); }");
  ASSERT_EQ(sematest::errorText(a), "");
  ASSERT_EQ(a.sema->pendingInstances.size(), 2u);
  // rfind with start position 0 tests for a prefix. The instance name begins with the template's
  // name, followed by its encoded type arguments.
  EXPECT_EQ(a.sema->pendingInstances[0]->name.rfind("id_x5b", 0), 0u) << a.sema->pendingInstances[0]->name;
}

// Cloning substitutes the type parameter in foreach items, catch types and new T[n].
TEST(Generics, CloneSubstitutesStatementTypes) {
  // Each template uses T where the type belongs to a statement or a new expression and not to the
  // signature: the foreach item, the catch clause and the array element. count has no parameters
  // to infer from, so its type argument is written. A T left in a cloned body would make the check
  // of the instance fail.
  auto a = sematest::run(
      "int sum<T>(list<T> xs) { int n = 0; foreach (T x in xs) { n = n + 1; } return n; }\n"
      "string first<T>(T v) { try { throw v; } catch (T e) { } return \"\"; }\n"
      "int count<T>() { var unused = new T[4]; return unused.Length; }\n"
      "void Main() { list<int> xs; int n = sum(xs); string s = first(\"a\"); int c = count<int>(); }");
  EXPECT_EQ(sematest::errorText(a), "");
}

// The nodes are built by hand and given straight to the cloner, so the shape of a clone can be
// compared field by field. The empty program only supplies a working Checker.
TEST(Generics, CloneShapes) {
  auto a = sematest::run("void Main() { }");
  ASSERT_TRUE(a.sema);
  Checker& s = *a.sema;
  std::map<std::string, Type> map;
  // N stands for a value parameter: its substitute is a ConstInt type that carries the number 8 in
  // count. T gets an ordinary type.
  Type eight(TypeKind::ConstInt, 64);
  eight.count = 8;
  map["N"] = eight;
  map["T"] = Type(TypeKind::String, 64);
  // The Checker only holds a pointer to this map, so the map has to stay alive and unmoved while
  // clones are made.
  s.currentSubstitution = &map;
  auto ident = std::make_unique<IdentExpr>();
  ident->name = "N";
  ident->line = 3;
  ExprPtr lit = s.cloneExpr(ident.get());
  ASSERT_EQ(lit->kind, ExprKind::IntLit);
  EXPECT_EQ(static_cast<IntLitExpr&>(*lit).value, 8);
  EXPECT_EQ(lit->line, 3);
  auto newArray = std::make_unique<NewExpr>();
  // A new expression stores its class as text and not as a Type, so the cloner has to look T up by
  // name and write back the name of the substitute, "string". The array flag and the size 4 must
  // be carried over unchanged.
  newArray->className = "T";
  newArray->isArray = true;
  newArray->arraySize = 4;
  ExprPtr cloned = s.cloneExpr(newArray.get());
  auto& n = static_cast<NewExpr&>(*cloned);
  EXPECT_TRUE(n.isArray);
  EXPECT_EQ(n.arraySize, 4);
  EXPECT_EQ(n.className, "string");
  auto block = std::make_unique<BlockStmt>();
  // The if has no else branch. The clone must keep that pointer null instead of following it or
  // inventing an empty statement.
  auto ifs = std::make_unique<IfStmt>();
  ifs->cond = std::make_unique<BoolLitExpr>();
  ifs->thenStmt = std::make_unique<BlockStmt>();
  block->stmts.push_back(std::move(ifs));
  StmtPtr c = s.cloneStmt(block.get());
  auto& cb = static_cast<BlockStmt&>(*c);
  ASSERT_EQ(cb.stmts.size(), 1u);
  EXPECT_EQ(static_cast<IfStmt&>(*cb.stmts[0]).elseStmt, nullptr);
  // The map is destroyed before the Checker, so the pointer is cleared while both still exist.
  s.currentSubstitution = nullptr;
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

// Same-named generic functions of two modules are different functions: each call binds
// the instance of its own template (also when called through the module's name).
TEST(Generics, CacheKeyIncludesTheModule) {
  // The two templates agree in name, arity and body, so the module is all that tells them apart.
  // The calls ask for different types, which an accepted program already shows to be bound
  // correctly.
  auto a = sematest::run({{"main.kvor", "import a;\nimport b;\nvoid Main() { int x = a.wrap(1); string y = b.wrap(\"s\"); }"},
                          {"a.kvor", "module a;\npublic T wrap<T>(T v) { return v; }\n"},
                          {"b.kvor", "module b;\npublic T wrap<T>(T v) { return v; }\n"}});
  ASSERT_EQ(sematest::errorText(a), "");
  Checker& s = *a.sema;
  std::vector<FunctionDecl*> templates;
  // The lists are gathered across the whole table, so the test does not depend on whether the two
  // templates share a key.
  for (auto& [name, list] : s.genericFunctions) {
    for (FunctionDecl* f : list) templates.push_back(f);
  }
  ASSERT_EQ(templates.size(), 2u);
  // The same argument list is used for both templates. A cache keyed by name and arguments alone
  // would return the first instance for the second template.
  std::vector<Type> args{Type(TypeKind::Int, 32)};
  FunctionDecl* first = s.instantiateGenericFunction(templates[0], args, 1);
  FunctionDecl* second = s.instantiateGenericFunction(templates[1], args, 1);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->module, templates[0]->module);
  EXPECT_EQ(second->module, templates[1]->module);
  // Asking again with the same template and arguments must return the same declaration and not a
  // second clone.
  EXPECT_EQ(s.instantiateGenericFunction(templates[0], args, 1), first);
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

// A method with type parameters of its own in an ordinary class is a template like a
// generic function: one instance per list of type arguments (explicit or inferred),
// checked in the instance pass; the template itself is neither checked, listed nor
// given a method slot. Inside the class it is reached through an object, as every method.
TEST(Generics, MethodsOfOrdinaryClasses) {
  // Twice calls Pick<int> through this. Counter is an ordinary class and its methods are checked
  // whether or not they are called, so this instance is made even in programs that never call
  // Twice.
  const char* const kCounter =
      "class Counter {\n"
      "  int n;\n"
      "  U Pick<U>(U u) { return u; }\n"
      "  int Twice(int x) { return this.Pick<int>(x) * 2; }\n"
      "}\n";
  // Written and inferred arguments must lead to the same checks, so arity, constraint and
  // inference errors appear here as for free functions, apart from an arity message that also
  // names the parameter U. The unqualified rows show that a method is found but still refused, and
  // the hint adds <...> only where the method is generic. Echo called through base has to infer T
  // from 3.
  expectCases({
      {"explicit, inferred, through this",
       std::string(kCounter) +
           "void Main() { Counter c = new Counter(); string s = c.Pick<string>(\"a\"); double d = c.Pick(2.5); "
           "int t = c.Twice(1); }",
       ""},
      {"instance body is checked", std::string(kCounter) + "void Main() { Counter c = new Counter(); c.Pick<string>(1); }",
       "argumento 1 incompatível: esperado 'string'"},
      {"explicit arity", std::string(kCounter) + "void Main() { Counter c = new Counter(); c.Pick<int, int>(1); }",
       "método 'Pick' espera 1 argumento(s) de tipo (U), veio 2"},
      {"not inferable", "class C { int F<T>() { return 1; } }\nvoid Main() { C c = new C(); int x = c.F(); }",
       "não foi possível inferir o tipo paramétrico 'T' — informe os argumentos de tipo explicitamente: "
       "'F<...>(...)'"},
      {"constraint", "class C { T Big<T>(T a) where T: Comparable { return a; } }\nclass D { }\n"
                     "void Main() { C c = new C(); D d = c.Big(new D()); }",
       "constraint 'Comparable' violada pelo argumento de tipo 'T=D'"},
      {"non-generic method with type arguments", "class C { int m(int a) { return a; } }\n"
                                                 "void Main() { C c = new C(); c.m<int>(1); }",
       "'m' não é genérico (remova <...>)"},
      // Unqualified calls never reach methods, generic or not.
      {"unqualified generic method call",
       "class C { U Pick<U>(U u) { return u; } int Run() { return Pick<int>(5); } }\nvoid Main() { }",
       "'Pick' é método de 'main.C' e se chama por um objeto: escreva 'this.Pick<...>(...)'"},
      {"unqualified method call", "class C { int One() { return 1; } int Run() { return One(); } }\nvoid Main() { }",
       "'One' é método de 'main.C' e se chama por um objeto: escreva 'this.One()'"},
      {"base call infers", "class A { T Echo<T>(T v) { return v; } }\n"
                           "class B : A { int Run() { return base.Echo(3); } }\nvoid Main() { }",
       ""},
  });

  // Four calls ask for two kinds of argument: 1 and 2 share an instance, and the written
  // Pick<string> shares one with the inferred Pick("y").
  auto a = sematest::run(std::string(kCounter) +
                         "void Main() { Counter c = new Counter(); int a = c.Pick(1); int b = c.Pick(2); "
                         "string s = c.Pick<string>(\"x\"); string t = c.Pick(\"y\"); }");
  ASSERT_EQ(sematest::errorText(a), "");
  const Checker& s = *a.sema;
  std::vector<std::string> pickInstances;
  for (const FunctionEntry& entry : s.functions) {
    // Instances join the ordinary function list, but their template must not. An entry that still
    // has type parameters would be handled as a concrete function with open types.
    ASSERT_TRUE(entry.decl->typeParams.empty()) << entry.decl->name << " is a template in the function list";
    if (entry.decl->name.rfind("Pick", 0) == 0) pickInstances.push_back(entry.decl->name);
  }
  // One instance per argument list, whether the arguments were written or inferred:
  // Pick<int> of Twice, Pick of the untyped integer literal, and Pick<string>.
  EXPECT_EQ(pickInstances.size(), 3u);
  for (const std::string& name : pickInstances) EXPECT_EQ(name.rfind("Pick_x5b", 0), 0u) << name;
  // The list may hold instances of other templates, so names without the prefix are skipped. The
  // clone must remain a method of main.Counter, or this would have no type in its body.
  for (const FunctionDecl* inst : s.pendingInstances) {
    if (inst->name.rfind("Pick", 0) != 0) continue;
    EXPECT_TRUE(inst->isMethod);
    EXPECT_EQ(inst->className, "main.Counter");
  }
  // Slots are keyed by name and arity. Twice gets one, while the generic Pick has no single body
  // that could fill one.
  EXPECT_EQ(s.methodSlots.count("Pick/1"), 0u);
  EXPECT_EQ(s.methodSlots.count("Twice/1"), 1u);
}

// A generic function reached through its module takes written type arguments too.
TEST(Generics, ExplicitTypeArgumentsThroughAModule) {
  auto a = sematest::run({{"main.kvor", "import a;\nvoid Main() { string s = a.wrap<string>(\"s\"); int n = a.wrap<int>(1); }"},
                          {"a.kvor", "module a;\npublic T wrap<T>(T v) { return v; }\n"}});
  ASSERT_EQ(sematest::errorText(a), "");
  std::vector<std::string> names;
  for (const FunctionDecl* inst : a.sema->pendingInstances) names.push_back(inst->name);
  // The instances appear in the order of the calls in Main, string first. Width is part of the
  // name, with s64 for string and i32 for the default int.
  EXPECT_EQ(names, (std::vector<std::string>{"wrap_x5bs64_x5d", "wrap_x5bi32_x5d"}));
  // The written argument fixes T as string, so the literal 1 is measured against that and does not
  // bring inference back in.
  auto wrong = sematest::run({{"main.kvor", "import a;\nvoid Main() { string s = a.wrap<string>(1); }"},
                              {"a.kvor", "module a;\npublic T wrap<T>(T v) { return v; }\n"}});
  EXPECT_EQ(sematest::errorText(wrong), "argumento 1 incompatível: esperado 'string'");
}

// A field of a generic class whose Type names another generic class (or the class itself)
// holds the instance for the instance's arguments.
TEST(Generics, InstanceFieldsOfGenericClassTypes) {
  // In Holder<int> the field types Node<T> and list<Node<T>> have to become Node<int> and
  // list<Node<int>>, or h.head = n would compare two unrelated types. Node<T> refers to itself
  // with the same argument, so Node<int> leads back to an instance that already exists and the
  // building ends. Holder<int> given a Node<string> shows that the instances really are distinct
  // types.
  expectCases({
      {"field of another generic class",
       "class Node<T> { public T value; }\nclass Holder<T> { Node<T> head; list<Node<T>> all; }\n"
       "void Main() { Node<int> n = new Node<int>(); Holder<int> h = new Holder<int>(); h.head = n; "
       "int v = h.head.value; Node<int> m = h.all[0]; }",
       ""},
      {"self-referential", "class Node<T> { T value; Node<T> next; }\n"
                           "void Main() { Node<int> n = new Node<int>(); n.next = n; int v = n.next.next.value; }",
       ""},
      {"wrong instance", "class Node<T> { T value; }\nclass Holder<T> { Node<T> head; }\n"
                         "void Main() { Holder<int> h = new Holder<int>(); h.head = new Node<string>(); }",
       "atribuição de tipo incompatível: o destino é 'Node<int>', o valor é 'Node<string>'"},
      {"qualified through a module",
       "module g { public class Node<T> { public T value; } }\nclass Holder<T> { g.Node<T> head; }\n"
       "void Main() { Holder<int> h = new Holder<int>(); h.head = new g.Node<int>(); int v = h.head.value; }",
       ""},
  });
}

// A generic function, method or class that asks for itself over ever larger type
// arguments is refused at once, naming it; finite chains that revisit a template over a
// larger argument through another one still build.
TEST(Generics, EndlessInstantiationIsRefused) {
  // Each level asks for walk over a list of its own T. The test n > 0 would end the recursion at
  // run time, but instances are made while compiling, where n is unknown, so walk<int> leads to
  // walk<list<int>> and on without end.
  const std::string walkExplicit =
      "void walk<T>(T x, int n) { if (n > 0) { list<T> l = new list<T>(); l.Add(x); walk<list<T>>(l, n - 1); } }\n";
  const std::string walkInferred =
      "void walk<T>(T x, int n) { if (n > 0) { list<T> l = new list<T>(); l.Add(x); walk(l, n - 1); } }\n";
  const std::string endless = "instanciação genérica sem fim: ";
  // The message prints the instance at which building stops. For walk and Cell that is the
  // template over these eight lists, and for Box it is one list more.
  const std::string eightLists = "list<list<list<list<list<list<list<list<int>>>>>>>>";
  // The finite rows guard against refusing too much. f<int> needs g<int>, which needs
  // f<list<int>>, and that asks for g<int> again, which already exists, so the chain closes
  // although f came back with a larger argument. peel starts from deeply nested arguments but
  // passes smaller ones on, so depth alone is no reason to refuse.
  expectCases({
      {"explicit type arguments", walkExplicit + "void Main() { walk<int>(1, 3); }",
       endless + "'walk<" + eightLists + ">' ('walk' se instancia de novo com argumentos de tipo cada vez maiores)"},
      {"inferred type arguments", walkInferred + "void Main() { walk(1, 3); }",
       endless + "'walk<" + eightLists + ">' ('walk' se instancia de novo com argumentos de tipo cada vez maiores)"},
      {"method of a generic class",
       "class Box<T> { T item; Box<list<T>> Wrap() { return new Box<list<T>>(); } }\n"
       "void Main() { Box<int> b = new Box<int>(); Box<list<int>> c = b.Wrap(); }",
       endless + "'Box<list<" + eightLists + ">>' ('Box' se instancia de novo com argumentos de tipo cada vez maiores)"},
      {"through an interface method",
       "interface Grows<T> { Grows<list<T>> Next(); }\n"
       "class Cell<T> : Grows<T> { T item; Grows<list<T>> Next() { return new Cell<list<T>>(); } }\n"
       "void Main() { Grows<int> g = new Cell<int>(); Grows<list<int>> h = g.Next(); }",
       endless + "'Cell<" + eightLists + ">' ('Cell' se instancia de novo com argumentos de tipo cada vez maiores)"},
      {"finite: back to the template through another one",
       "void g<T>(T x) { f<list<int>>(new list<int>(), 0); }\n"
       "void f<T>(T x, int n) { if (n > 0) { g<int>(1); } }\n"
       "void Main() { f<int>(1, 1); }",
       ""},
      {"finite: deep arguments written out, smaller on each call",
       "int depth<T>(list<T> l) { return 1; }\n"
       "int peel<T>(list<list<T>> l) { return depth<T>(new list<T>()) + 1; }\n"
       "void Main() { int d = peel<list<list<list<list<list<list<list<list<list<int>>>>>>>>>>(\n"
       "    new list<list<list<list<list<list<list<list<list<list<list<int>>>>>>>>>>>()); }",
       ""},
  });
}

}  // namespace

// A node kind the cloner or the statement check does not know is a broken invariant: it
// stops the compiler with the file and line instead of cloning an empty block, a null
// literal, or checking nothing.
// A generic class over a constrained generic base: its own parameters satisfy the
// constraints they declare (written before or after the base list), and only those.
TEST(Generics, ConstrainedBaseOverTheClassParameters) {
  // The base constrains its first parameter only, so each derived class has to account for K while
  // V stays free.
  const std::string base = "class Lru<K, V> where K: Hashable { map<K, V> items; }\n";
  // Inside Log the argument for the base is Log's own open K, so it satisfies Hashable only if Log
  // declares the same constraint; Comparable does not stand in for it. The message 'K=K' reads as
  // the base's K given Log's K. With both positions used, the constraints add up. In the last row
  // the class itself is accepted and the concrete argument C fails, hence 'K=C'.
  sematest::expectCases({
      {"where after the base", base + "class Log<K, V> : Lru<K, V> where K: Hashable { int n; }\nvoid Main() { }", ""},
      {"where before the base", base + "class Log<K, V> where K: Hashable : Lru<K, V> { int n; }\nvoid Main() { }", ""},
      {"both positions", base + "class Log<K, V> where V: class : Lru<K, V> where K: Hashable { int n; }\nvoid Main() { }",
       ""},
      {"unconstrained parameter", base + "class Log<K, V> : Lru<K, V> { int n; }\nvoid Main() { }",
       "constraint 'Hashable' violada pelo argumento de tipo 'K=K'"},
      {"another constraint", base + "class Log<K, V> : Lru<K, V> where K: Comparable { int n; }\nvoid Main() { }",
       "constraint 'Hashable' violada pelo argumento de tipo 'K=K'"},
      {"instance over a bad argument",
       base + "class Log<K, V> : Lru<K, V> where K: Hashable { int n; }\nclass C { }\n"
              "void Main() { Log<C, int> l = new Log<C, int>(); }",
       "constraint 'Hashable' violada pelo argumento de tipo 'K=C'"},
  });
}

TEST(GenericsDeathTest, UnknownNodeKindsStopTheCloneAndTheCheck) {
  // This style starts the child process by running the test program anew, which avoids forking a
  // process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto a = sematest::run("void Main() { }");
  ASSERT_TRUE(a.sema);
  Checker& s = *a.sema;
  BreakStmt stmt;
  // The node classes set their own kind, so it is overwritten afterwards with a number that none
  // of the switches handle. The class of the node does not matter, because the dispatch goes by
  // kind.
  stmt.kind = 99;
  NullLitExpr expr;
  expr.kind = 99;
  // The pattern leaves the line number open, so moving code inside the source file does not break
  // the test, but it does fix which file and function report the failure.
  EXPECT_DEATH(s.cloneStmt(&stmt), "internal error: .*ast_clone\\.cpp:[0-9]+: cloneStmt: unknown statement kind");
  EXPECT_DEATH(s.cloneExpr(&expr), "internal error: .*ast_clone\\.cpp:[0-9]+: cloneExpr: unknown expression kind");
  EXPECT_DEATH(s.checkStmt(&stmt, Type()), "internal error: .*stmt_check\\.cpp:[0-9]+: checkStmt: unknown statement kind");
}

}  // namespace kvor

namespace kvor {
namespace {

// Searches a type and its component types for an open parameter. list<Node<T>> is not a parameter
// itself, so the search has to go down through elem, second, args and elems until it meets T. The
// two pointers may be null and are then skipped, and a plain int has nothing below it and gives
// false.
bool namesTypeParameter(const Type& type) {
  if (type.kind == TypeKind::TypeParam) return true;
  if (type.elem && namesTypeParameter(*type.elem)) return true;
  if (type.second && namesTypeParameter(*type.second)) return true;
  for (const Type& arg : type.args) {
    if (namesTypeParameter(arg)) return true;
  }
  for (const Type& member : type.elems) {
    if (namesTypeParameter(member)) return true;
  }
  return false;
}

// Generic code is checked once on its own with its type parameters open; nothing that
// check makes is the program's: no class, function or method instance over the open
// parameters (nor over closed ones that only a template never instantiated asks for),
// no derive, slot or warning. The instances the program uses are made as before.
TEST(Generics, TemplateCheckLeavesNothingBehind) {
  // The program mixes templates that Main reaches with one that it does not. Wrapper<float> pulls
  // in ListStore, IStore and Cell over float. Add also calls twice<int> with a closed argument,
  // and never asks for Box<int>, which must stay out although nothing in it is open.
  const std::string source =
      "interface IStore<T> { void Put(T x); int Count(); }\n"
      "class ListStore<T> : IStore<T> { list<T> xs; void Put(T x) { this.xs.Add(x); } "
      "int Count() { return this.xs.Length; } }\n"
      "derive(Equatable) class Cell<T> { T v; }\n"
      "class Box<T> { T v; T Get() { return this.v; } }\n"
      "class Pair<A, B> { A a; B b; Pair(A x, B y) { this.a = x; this.b = y; }\n"
      "  Pair<B, A> Swap() { return new Pair<B, A>(this.b, this.a); }\n"
      "  U Map<U>(func<U, A> f) { return f(this.a); }\n"
      "  Pair<A, U> With<U>(U u) { return new Pair<A, U>(this.a, u); } }\n"
      "class Wrapper<T> { list<T> items; Wrapper() { ListStore<T> st = new ListStore<T>(); }\n"
      "  void Add(T x) { ListStore<T> st = new ListStore<T>(); IStore<T> s = st; s.Put(x); "
      "Cell<T> c = new Cell<T>(); int n = twice<int>(1); } }\n"
      "T id<T>(T x) { return x; }\n"
      "int twice<T>(T x) { T y = id<T>(x); list<T> l = new list<T>(); l.Add(y); "
      "func<int, T> f = (v) => l.Length; return f(y); }\n"
      "void never<T>(T x) { Box<int> b = new Box<int>(); int v = b.Get(); Box<T> o = new Box<T>(); "
      "Pair<T, string> p = new Pair<T, string>(x, \"s\"); string s = p.Map<string>((q) => \"q\"); }\n"
      "void Main() {\n"
      "  Wrapper<float> w = new Wrapper<float>(); w.Add(2.5);\n"
      "  Pair<int, string> p = new Pair<int, string>(1, \"one\"); Pair<string, int> q = p.Swap();\n"
      "  Pair<int, bool> r = p.With<bool>(true); int t = twice<string>(\"a\");\n"
      "}\n";
  auto a = sematest::run(source);
  ASSERT_EQ(sematest::errorText(a), "");
  const Checker& s = *a.sema;
  // A set makes the comparison exact and free of table order: a surplus instance fails as surely
  // as a missing one. Pair<int, string> leads through Swap to Pair<string, int>, whose own Swap
  // leads back to the first, so the two close the circle.
  std::set<std::string> instances;
  for (const auto& [name, info] : s.classes) {
    // Ordinary classes and the templates themselves are in the same table and are passed over.
    if (!info.isInstance) continue;
    instances.insert(name);
    EXPECT_EQ(name.find("T_x3a"), std::string::npos) << name;
    // The arguments are searched as types as well as by name, so an open parameter is found even
    // if the symbol does not show it.
    for (const Type& arg : info.typeArgs) EXPECT_FALSE(namesTypeParameter(arg)) << name;
  }
  // What Main uses, and no more: `never` is not called, so Box<int> is not made. Every
  // method of a class instance is made, so Pair<int, bool>.Swap makes Pair<bool, int>.
  EXPECT_EQ(instances, (std::set<std::string>{"main.Cell_x5bf32_x5d", "main.IStore_x5bf32_x5d",
                                              "main.ListStore_x5bf32_x5d", "main.Pair_x5bb_x5d_x5bi32_x5d",
                                              "main.Pair_x5bi32_x5d_x5bb_x5d", "main.Pair_x5bi32_x5d_x5bs64_x5d",
                                              "main.Pair_x5bs64_x5d_x5bi32_x5d", "main.Wrapper_x5bf32_x5d"}));
  // Looks for open parameters in the name, the parameter types and the result type. Bodies are not
  // searched.
  auto expectClosed = [](const FunctionDecl* fn) {
    EXPECT_EQ(fn->name.find("T_x3a"), std::string::npos) << fn->name;
    for (const auto& param : fn->params) EXPECT_FALSE(namesTypeParameter(param->type)) << fn->name;
    EXPECT_FALSE(namesTypeParameter(fn->returnType)) << fn->name;
  };
  for (const FunctionEntry& entry : s.functions) expectClosed(entry.decl);
  for (const FunctionDecl* fn : s.pendingInstances) expectClosed(fn);
  // The cache is checked by key as well as by function, because an entry left by the template
  // check could be handed out to a later request. Keys spell the marker as T: where symbols have
  // T_x3a.
  for (const auto& [key, fn] : s.instances) {
    EXPECT_EQ(key.find("T:"), std::string::npos) << key;
    expectClosed(fn);
  }
  // Derived functions, generic slots and the origins of those slots are filled apart from the
  // instance lists, so each table needs its own pass.
  for (const auto& [name, fn] : s.derivedFunctions) expectClosed(fn);
  for (const auto& [slot, fn] : s.genericMethodSlots) expectClosed(fn);
  for (const auto& origin : s.genericSlotOrigins) expectClosed(origin.instance);
  // Template bodies are checked on their own and again as instances, so a warning kept from the
  // first check would show up here.
  EXPECT_EQ(a.warnings, "");
}

}  // namespace
}  // namespace kvor
