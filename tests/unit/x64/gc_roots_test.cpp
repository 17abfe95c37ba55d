// Managed values that generated code holds only in parameters, argument areas or scratch
// slots survive collections: the program runs under a collection after every few
// allocations and must print what it prints without them.
#include <stdlib.h>

#include "unit/x64/hir_run_support.h"

namespace kvor::x64test {
namespace {

// Collections after every 16 young blocks while the guard lives. Blocks stay young, so
// every collection decides from the roots alone what generated code keeps alive.
class FrequentCollections {
 public:
  FrequentCollections() {
    setenv("KVOR_GC_ALLOC_THRESHOLD", "16", 1);
    setenv("KVOR_GC_PROMO_AGE", "100", 1);
  }
  ~FrequentCollections() {
    unsetenv("KVOR_GC_ALLOC_THRESHOLD");
    unsetenv("KVOR_GC_PROMO_AGE");
  }
  FrequentCollections(const FrequentCollections&) = delete;
  FrequentCollections& operator=(const FrequentCollections&) = delete;
};

TEST(GcRoots, TemporariesSurviveCollections) {
  const ProgramCase cases[] = {
      // `prefix` arrives as a fresh concatenation that only the callee's parameter holds.
      {"string parameters of recursive calls",
       "class Node { string name; list<Node> kids; }\n"
       "Node tree(int depth, string prefix) { Node n = new Node(); n.name = prefix + depth;\n"
       "if (depth > 0) { for (int i = 0; i < 3; i++) { n.kids.Add(tree(depth - 1, prefix + i)); } } return n; }\n"
       "void Main() { Node root = tree(6, \"n\"); println(root.kids[2].kids[1].name, \" \", root.kids[0].kids[2].kids[1].name); }\n",
       "n214 n0213\n"},
      {"several fresh arguments of one call",
       "string join3(string a, string b, string c) { return a + \"|\" + b + \"|\" + c; }\n"
       "void Main() { string last = \"\"; for (int i = 0; i < 2000; i++) { last = join3(\"a\" + i, \"b\" + (i * 2), \"c\" + (i * 3)); }\n"
       "println(last); }\n",
       "a1999|b3998|c5997\n"},
      {"constructor arguments and map keys",
       "class Pair { string k; string v; Pair(string k, string v) { this.k = k; this.v = v; } }\n"
       "void Main() { map<string, string> m; list<Pair> ps; for (int i = 0; i < 3000; i++) { ps.Add(new Pair(\"k\" + i, \"v\" + (i + 1)));\n"
       "m.Put(\"key\" + i, \"val\" + i); } println(ps[2999].k, ps[2999].v, \" \", m.Get(\"key2999\"), \" \", m.Length); }\n",
       "k2999v3000 val2999 3000\n"},
      {"chained concatenations", "void Main() { string s = \"\"; for (int i = 0; i < 500; i++) { s = \"<\" + i + \":\" + (i % 7) + \">\"; } println(s); }\n",
       "<499:2>\n"},
  };
  FrequentCollections guard;
  expectProgramCases(cases);
}

}  // namespace
}  // namespace kvor::x64test
