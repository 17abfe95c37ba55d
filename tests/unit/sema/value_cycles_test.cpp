// Structs that hold themselves by value are refused, naming the cycle; references end a
// chain of fields.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

// Each refused case expects the whole path of the cycle in the message; an empty expectation means
// the program is accepted.
TEST(ValueCycles, StructsHoldingThemselvesAreRefused) {
  // The quote around the path is split: each case supplies the opening one and advice begins with
  // the closing one.
  const std::string cycle = "struct contém a si mesma por valor: ";
  const std::string advice = "' (tamanho infinito; use uma classe, 'option<...>' ou 'list<...>' num dos campos)";
  // The path starts at the first struct inside the loop: Top reaches C -> D -> E -> C but is not
  // part of it, so it is left out. A one-element array still holds its element by value. In the
  // accepted case, Outer holds Inner three times, which is repetition and not a cycle.
  expectCases({
      {"direct", "struct Node { int v; Node next; }\nvoid Main() { Node n; }", cycle + "'Node -> Node" + advice},
      {"through another struct", "struct A { int x; B b; }\nstruct B { int y; A a; }\nvoid Main() { A a; }",
       cycle + "'A -> B -> A" + advice},
      {"longer, found from outside it",
       "struct Top { C c; }\nstruct C { D d; }\nstruct D { E e; }\nstruct E { int[3] n; C[1] back; }\nvoid Main() { }",
       cycle + "'C -> D -> E -> C" + advice},
      {"fixed array of itself", "struct Node { int v; Node[2] kids; }\nvoid Main() { }", cycle + "'Node -> Node" + advice},
      {"tuple holding itself", "struct Node { int v; (int, Node) pair; }\nvoid Main() { }",
       cycle + "'Node -> Node" + advice},
      {"through a generic struct instance", "struct Wrap<T> { T item; }\nstruct Node { int v; Wrap<Node> w; }\nvoid Main() { }",
       cycle + "'Node -> Wrap<Node> -> Node" + advice},
      {"generic struct holding itself", "struct Pair<T> { T a; Pair<T> again; }\nvoid Main() { Pair<int> p; }",
       cycle + "'Pair<int> -> Pair<int>" + advice},
      {"references end the chain",
       "class Tree { int v; Tree left; Tree right; }\n"
       "struct Node { int v; list<Node> kids; option<Node> next; map<string, Node> byName; Tree t; }\n"
       "struct Wrap<T> { T item; }\nstruct Holder { Wrap<list<Holder>> more; Wrap<Tree> tree; }\n"
       "struct Inner { int x; }\nstruct Outer { Inner a; Inner[2] b; Wrap<Inner> w; }\nvoid Main() { }",
       ""},
  });
}

}  // namespace
}  // namespace kvor
