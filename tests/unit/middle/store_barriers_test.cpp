// The barrier the lowering writes into each store: one per kind of target, so that every
// generator emits what the collector needs without deciding it again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "middle/hir_build.h"
#include "middle/hir_walk.h"
#include "middle/store_barriers.h"
#include "middle_test_support.h"

namespace kvor {
namespace {

// The barriers of the assignments of a function, in the order they appear.
void collectAssignBarriers(const HirExpr& e, std::vector<int>& out) {
  if (e.kind == HirExprKind::Assign) out.push_back(static_cast<const HirAssign&>(e).barrier);
  forEachChildExpr(e, [&](const HirExprPtr& child) {
    if (child) collectAssignBarriers(*child, out);
  });
}

void collectAssignBarriers(const HirStmt& s, std::vector<int>& out) {
  forEachStmtExpr(s, [&](const HirExprPtr& e) {
    if (e) collectAssignBarriers(*e, out);
  });
  forEachChildStmt(s, [&](const HirStmt& child) { collectAssignBarriers(child, out); });
}

std::vector<int> barriersOf(const test::Compiled& c, const std::string& function) {
  std::vector<int> out;
  for (const auto& f : c.semantic->hir.functions) {
    if (f.name == function && f.body) collectAssignBarriers(*f.body, out);
  }
  return out;
}

TEST(StoreBarriers, TheLoweringChoosesOneBarrierPerKindOfTarget) {
  const char* src = R"(
class Node { Node next; string name; int n; Pair p; }
struct Pair { string s; int k; }
string g = "";
void ItemStore(list<Node> l, Node v) { l[0] = v; }
void ItemInt(list<int> l) { l[0] = 3; }
void FieldStore(Node o, Node v) { o.next = v; }
void FieldInt(Node o) { o.n = 4; }
void StructInItem(list<Node> l) { l[2].p.s = "x"; }
void ItemField(list<Node> l) { l[1].name = "y"; }
void RefTarget(ref string s) { s = "z"; }
void OutTarget(out Node o) { o = new Node(); }
void RefInt(ref int i) { i = 5; }
void GlobalStore() { g = "w"; }
void LocalStore() { string t = ""; t = "v"; println(t); }
)";
  auto c = test::compileSource(src, false);
  ASSERT_EQ(c->error, "");
  const struct {
    const char* function;
    int barrier;
  } rows[] = {
      {"ItemStore", StoreBarrier::ItemCard},    {"ItemInt", StoreBarrier::None},
      {"FieldStore", StoreBarrier::ObjectField},
      {"FieldInt", StoreBarrier::None},         {"StructInItem", StoreBarrier::ObjectField},
      {"ItemField", StoreBarrier::ObjectField}, {"RefTarget", StoreBarrier::Address},
      {"OutTarget", StoreBarrier::Address},     {"RefInt", StoreBarrier::None},
      {"GlobalStore", StoreBarrier::None},      {"LocalStore", StoreBarrier::None},
  };
  for (const auto& row : rows) {
    const std::vector<int> found = barriersOf(*c, row.function);
    ASSERT_FALSE(found.empty()) << row.function;
    EXPECT_EQ(found.back(), row.barrier) << row.function;
  }
}

// A map's slots are written by the runtime's put (the program has no assignment to a
// slot), which sets the slot's card: the rule names that barrier for the runtime's side.
TEST(StoreBarriers, TheRuleByTargetAndValue) {
  const Type text(TypeKind::String);
  const Type number = int64Type();
  const struct {
    StoreTarget target;
    int forReference;
  } rows[] = {
      {StoreTarget::Local, StoreBarrier::None},          {StoreTarget::Global, StoreBarrier::None},
      {StoreTarget::RefParam, StoreBarrier::Address},    {StoreTarget::ListItem, StoreBarrier::ItemCard},
      {StoreTarget::MapSlot, StoreBarrier::SlotCard},    {StoreTarget::ObjectField, StoreBarrier::ObjectField},
      {StoreTarget::Other, StoreBarrier::Address},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(storeBarrierFor(row.target, text), row.forReference) << static_cast<int>(row.target);
    EXPECT_EQ(storeBarrierFor(row.target, number), StoreBarrier::None) << static_cast<int>(row.target);
  }
}

}  // namespace
}  // namespace kvor
