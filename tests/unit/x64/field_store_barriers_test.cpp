// Stores into an object's fields on both generators: only a stored reference takes the
// remembered-set test. A number stored into an old object must not put it in the
// remembered set, where every minor collection would read it again.
#include "unit/x64/hir_run_support.h"
#include "unit/x64/runtime_calls.h"

namespace kvor::x64test {
namespace {

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
  return n;
}

TEST(FieldStoreBarriers, OnlyAStoredReferenceTakesTheRememberedSetTest) {
  struct Case {
    const char* store;
    bool remembered;
  };
  const Case cases[] = {
      {"o.n = o.n - 1;", false},
      {"o.n = 7;", false},
      {"o.n -= 1;", false},
      {"o.n *= 3;", false},
      {"o.n++;", false},
      {"o.d = o.d * 2.0;", false},
      {"o.d += 0.5;", false},
      {"o.n += 1.5;", false},
      {"o.s = s;", true},
      {"o.xs = xs;", true},
      {"o.next = o;", true},
  };
  const std::string head = "class O { int n; double d; string s; list<int> xs; O next; }\n"
                           "void Touch(O o, string s, list<int> xs) { ";
  const std::string tail = " }\nvoid Main() { Touch(new O(), \"a\", new list<int>()); }\n";
  const std::string barrier = callOf(Builtin::WriteBarrierSlow);
  std::map<bool, size_t> before;
  forEachGenerator(head + tail, [&](const std::string& text, bool ast) { before[ast] = countOf(text, barrier); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    forEachGenerator(head + c.store + tail, [&](const std::string& text, bool ast) {
      EXPECT_EQ(countOf(text, barrier) - before[ast], c.remembered ? 1u : 0u);
    });
  }
}

}  // namespace
}  // namespace kvor::x64test
