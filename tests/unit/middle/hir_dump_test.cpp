// The --dump-hir text: type texts, literal spellings, heads, else-if chains and call names.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "middle/hir_build.h"
#include "middle/hir_dump.h"

namespace kvor {
namespace {

// Pins the exact text of the HIR dump for types, literals, function heads, if chains and calls.
// Nodes are built by hand and not compiled from source, so each field that shapes the text is set
// in plain view right before the comparison. The call test also holds the table of call names
// against the .def file that lists the call kinds, and then checks the kinds whose name comes from
// fields of the call itself.
TEST(HirDump, TypeTexts) {
  // Neither arguments nor a result are set, and the text still reads as a full signature: the
  // absent result shows as void.
  Type fn(TypeKind::Function);
  Type arr(TypeKind::Array);
  arr.elem = makeSharedType(TypeKind::Char, 8);
  arr.count = 3;
  Type res(TypeKind::Result);
  res.elem = makeSharedType(TypeKind::Int, 32);
  res.second = makeSharedType(TypeKind::String);
  Type fn2(TypeKind::Function);
  // Widths show for int, uint and float only; the 8 bits of a bool or char are left out of the
  // text.
  fn2.args = {Type(TypeKind::Bool, 8), Type(TypeKind::UInt, 16)};
  fn2.elem = makeSharedType(TypeKind::Float, 32);
  Type cls = Type::makeClass("geo.Shape");
  const std::pair<Type, const char*> cases[] = {
      {Type::makeList(Type(TypeKind::Int, 64)), "list<int<64>>"},
      {fn, "func<() -> void>"},
      {fn2, "func<(bool, uint<16>) -> float<32>>"},
      {Type(TypeKind::Map), "?"},
      {Type(TypeKind::Tuple), "?"},
      {Type(TypeKind::Ptr), "?"},
      {Type(), "?"},
      {arr, "[char x 3]"},
      {res, "result<int<32>, string>"},
      {Type::makeTask(Type(TypeKind::Void)), "task<void>"},
      {Type::makeOption(Type(TypeKind::Bool, 8)), "option<bool>"},
      {cls, "class geo.Shape"},
      {Type(TypeKind::Barrier), "barrier"},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(hirTypeToString(type), text);
}

TEST(HirDump, LiteralSpellings) {
  auto s = std::make_unique<HirStringLit>();
  // The explicit length counts bytes after escapes: a, tab, 0x01, quote, backslash and 0xff make
  // six. Tab, quote and backslash have short escapes, the other two come out as two hex digits.
  s->value = std::string("a\t\x01\"\\\xff", 6);
  EXPECT_EQ(hirExprToString(s.get()), "\"a\\t\\x01\\\"\\\\\\xff\"");
  auto u = makeIntLit(5, Type(TypeKind::UInt, 64));
  u->isUnsigned = true;
  EXPECT_EQ(hirExprToString(u.get()), "5u");
  EXPECT_EQ(hirExprToString(makeFloatLit(-2.5, Type(TypeKind::Float)).get()), "-2.5");
  auto c = std::make_unique<HirCharLit>();
  c->value = 'x';
  EXPECT_EQ(hirExprToString(c.get()), "'x'");
  // Only the low byte is printed: 0x10A becomes 0x0A. Unlike the tab in the string above, it shows
  // in hex form.
  c->value = 0x10A;
  EXPECT_EQ(hirExprToString(c.get()), "'\\x0a'");
  auto g = makeVar("count", Type(TypeKind::Int));
  g->isGlobal = true;
  g->symbol = ".Lg_count";
  EXPECT_EQ(hirExprToString(g.get()), "@.Lg_count");
  // Without a symbol the dump falls back to the variable's name; the @ stays because it marks the
  // global, not the symbol.
  g->symbol.clear();
  EXPECT_EQ(hirExprToString(g.get()), "@count");
}

TEST(HirDump, FunctionHeadsAndSeparators) {
  HirProgram p;
  HirFunction main;
  main.name = "Main";
  main.body = std::make_unique<HirBlock>();
  p.functions.push_back(std::move(main));
  HirFunction area;
  area.name = "Area";
  area.isMethod = true;
  area.className = "Shape";
  // The arrow and type appear only with this flag; the other two functions leave it unset and
  // their heads stop after the parameters.
  area.hasReturnType = true;
  area.returnType = Type(TypeKind::Int, 32);
  area.module = "geo";
  area.params.push_back({"k", Type(TypeKind::Bool, 8)});
  p.functions.push_back(std::move(area));
  HirFunction ext;
  ext.name = "abs";
  ext.module = "main";
  p.functions.push_back(std::move(ext));
  // Module "geo" is named but "main" is not. The blank line after Main comes from the newline that
  // ends its body plus the one between functions; Area and abs have no body, so a single newline
  // parts them and none follows the last.
  EXPECT_EQ(dumpHir(p), "fn Main() {\n}\n\nfn Area(k: bool) -> int<32> [method of Shape] [module geo]\nfn abs()");
}

TEST(HirDump, ElseIfChainAndSourceElseBlock) {
  auto inner = std::make_unique<HirIf>();
  inner->cond = makeVar("b", boolType());
  inner->thenBlock = std::make_unique<HirBlock>();
  inner->elseBlock = makeBlock(makeExprStmt(makeVar("z", boolType())));
  auto outer = std::make_unique<HirIf>();
  outer->cond = makeVar("a", boolType());
  outer->thenBlock = std::make_unique<HirBlock>();
  // The inner if is the else branch itself, with no block around it, and this is what makes the
  // dump write "else if" on one line.
  outer->elseBlock = std::move(inner);
  EXPECT_EQ(hirStmtToString(outer.get(), 1), "  if (a) {\n  }\n  else if (b) {\n  }\n  else {\n    z\n  }\n");
  // A source else holding an if is a block around the if.
  auto nested = std::make_unique<HirIf>();
  nested->cond = makeVar("b", boolType());
  nested->thenBlock = std::make_unique<HirBlock>();
  auto top = std::make_unique<HirIf>();
  top->cond = makeVar("a", boolType());
  top->thenBlock = std::make_unique<HirBlock>();
  top->elseBlock = makeBlock(std::move(nested));
  EXPECT_EQ(hirStmtToString(top.get(), 0), "if (a) {\n}\nelse {\n  if (b) {\n  }\n}\n");
}

TEST(HirDump, CallNamesByKind) {
  struct DefRow {
    const char* name;
    int32_t number;
    HirCallNameForm form;
    const char* text;
  };
  // Each line of the .def file expands to one row here. The macro must accept the two mir columns
  // as well, though this table drops them.
  const DefRow defRows[] = {
#define KVOR_HIR_CALL(name, number, form, text, mirForm, mirText) {#name, number, HirCallNameForm::form, text},
#include "frontend/hir_call_kinds.def"
#undef KVOR_HIR_CALL
  };
  size_t count = 0;
  const HirCallNameRow* rows = hirCallNameRows(count);
  // Fatal on a mismatch, because the loop below indexes both tables with the same counter.
  ASSERT_EQ(count, std::size(defRows));
  for (size_t i = 0; i < count; ++i) {
    const DefRow& def = defRows[i];
    SCOPED_TRACE(def.name);
    // This order is what lets the checks after the loop index the rows by call kind.
    EXPECT_EQ(def.number, static_cast<int32_t>(i));  // the table is in number order
    EXPECT_EQ(rows[i].kind, def.number);
    EXPECT_EQ(rows[i].form, def.form);
    EXPECT_STREQ(rows[i].text, def.text);
    // A kind named by fixed text shows that name in front of its arguments.
    if (def.form != HirCallNameForm::Fixed) continue;
    EXPECT_STRNE(def.text, "");
    auto fixed = std::make_unique<HirCall>();
    fixed->callKind = def.number;
    fixed->args.push_back(makeVar("x", Type()));
    EXPECT_EQ(hirExprToString(fixed.get()), std::string(def.text) + "(x)");
  }
  // Literal expectations, so that a change in the .def file cannot move both sides of these
  // comparisons together.
  EXPECT_STREQ(rows[HirCallKind::ListAdd].text, "list_add");
  EXPECT_EQ(rows[HirCallKind::Runtime].form, HirCallNameForm::Symbol);
  EXPECT_EQ(rows[HirCallKind::Closure].form, HirCallNameForm::Empty);

  auto call = [](int32_t kind) {
    auto c = std::make_unique<HirCall>();
    c->callKind = kind;
    c->args.push_back(makeVar("x", Type()));
    return c;
  };
  auto sync = call(HirCallKind::Sync);
  // The kind alone does not name a sync call; the text is chosen by this operation number.
  sync->syncOp = 8;
  EXPECT_EQ(hirExprToString(sync.get()), "barrier_wait(x)");
  auto variant = call(HirCallKind::VariantCtor);
  variant->qualName = "Color";
  variant->variantIndex = 2;
  EXPECT_EQ(hirExprToString(variant.get()), "Color.2(x)");
  // Once a name is set it takes the place of the index, so "Color.2" turns into "Color.Rgb".
  variant->variantName = "Rgb";
  EXPECT_EQ(hirExprToString(variant.get()), "Color.Rgb(x)");
  auto fromInt = call(HirCallKind::FromInt);
  fromInt->qualName = "Color";
  EXPECT_EQ(hirExprToString(fromInt.get()), "from_int<Color>(x)");
  EXPECT_EQ(hirExprToString(call(HirCallKind::OptionUnwrap).get()), "(x)");
  EXPECT_EQ(hirExprToString(call(HirCallKind::StructCopy).get()), "struct_copy(x)");
  // With no target to name, a user call shows "?" and an async one puts its prefix in front of the
  // same mark.
  EXPECT_EQ(hirExprToString(call(HirCallKind::User).get()), "?(x)");
  EXPECT_EQ(hirExprToString(call(HirCallKind::Async).get()), "async ?(x)");
  FunctionDecl m;
  m.name = "Area";
  m.className = "Shape";
  m.isMethod = true;
  auto user = call(HirCallKind::User);
  // The call points at the declaration on the stack, so `m` has to outlive `user`. As a method it
  // is shown behind its class name.
  user->target = &m;
  EXPECT_EQ(hirExprToString(user.get()), "Shape.Area(x)");
}

}  // namespace
}  // namespace kvor
