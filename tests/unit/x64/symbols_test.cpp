// Function symbols and data labels, unique across modules.
#include "x64_test_support.h"

namespace kvor {
namespace {

using x64test::analyze;

// Builds bare declarations, asks the code generator for their assembler names and compares these
// with literals. A function's symbol depends on its name, the number of its parameters, its module
// or class and the entry flag, so this helper fills in just the first three and the tests set the
// rest. The last test puts such names into one assembly text and lets the assembler judge whether
// they clash.
std::unique_ptr<FunctionDecl> function(const std::string& name, size_t params, const std::string& module = "") {
  auto fn = std::make_unique<FunctionDecl>();
  fn->name = name;
  fn->module = module;
  for (size_t i = 0; i < params; ++i) fn->params.push_back(std::make_unique<Param>());
  return fn;
}

TEST(Symbols, FunctionSymbols) {
  x64test::EmptyProgram p;
  auto fator = function("Fator", 1);
  auto calc = function("Calc", 2);
  auto calc3 = function("Calc", 3);
  auto entry = function("Main", 1);
  // The entry flag overrides the usual scheme: the symbol is plain main, without prefix or
  // parameter count, although the function has one parameter.
  entry->isEntry = true;
  auto method = function("Len", 0);
  method->isMethod = true;
  // The class name is used as it stands, with its leading "main." kept, whereas a free function of
  // module main gets no module part.
  method->className = "main.Point";
  auto inRoot = function("Helper", 0, "main");
  auto inModule = function("Helper", 0, "util");
  auto inOther = function("Helper", 0, "other.sub");
  // Characters outside the plain symbol set are written as _x and their hexadecimal code: [ is 5b
  // and ] is 5d, giving Max_x5bint_x5d, followed by the parameter count 2.
  auto generic = function("Max[int]", 2);
  EXPECT_EQ(p.cg.functionSymbol(fator.get()), "_kvor_Fator_1");
  EXPECT_EQ(p.cg.functionSymbol(calc.get()), "_kvor_Calc_2");
  EXPECT_EQ(p.cg.functionSymbol(calc3.get()), "_kvor_Calc_3");
  EXPECT_EQ(p.cg.functionSymbol(entry.get()), "main");
  EXPECT_EQ(p.cg.functionSymbol(method.get()), "_kvor_main.Point_Len_0");
  EXPECT_EQ(p.cg.functionSymbol(inRoot.get()), "_kvor_Helper_0");
  // Two functions of one name in different modules get different symbols.
  EXPECT_EQ(p.cg.functionSymbol(inModule.get()), "_kvor_util.Helper_0");
  EXPECT_EQ(p.cg.functionSymbol(inOther.get()), "_kvor_other.sub.Helper_0");
  EXPECT_EQ(p.cg.functionSymbol(generic.get()), "_kvor_Max_x5bint_x5d_2");
  // The cache answers the same declaration with the identical string.
  fator->name = "Renamed";
  EXPECT_EQ(p.cg.functionSymbol(fator.get()), "_kvor_Fator_1");
}

TEST(Symbols, GlobalLabelsCarryTheirModule) {
  x64test::EmptyProgram p;
  VarDecl root;
  root.name = "count";
  root.module = "main";
  VarDecl mod;
  mod.name = "count";
  mod.module = "util";
  // Globals follow the same module rule as functions: main adds nothing, and any other module is
  // put before the name with a dot.
  EXPECT_EQ(p.cg.globalLabel(&root), ".Lg_count");
  EXPECT_EQ(p.cg.globalLabel(&mod), ".Lg_util.count");
  EXPECT_EQ(Codegen::vtableLabel("main.Point"), ".Lvt_main.Point");
  EXPECT_EQ(Codegen::vtableLabel("main.Box<int>"), ".Lvt_main.Box_x3cint_x3e");
  EXPECT_EQ(Codegen::classDescSymbol("main.Point"), "kvor_class_desc_main.Point");
}

// Internal functions and globals of the same name in two modules must assemble together.
TEST(Symbols, SameNamesInTwoModulesAssemble) {
  x64test::EmptyProgram p;
  // Name and parameter count are equal in both functions, so only the module can keep the symbols
  // apart.
  auto a = function("helper", 0, "alpha");
  a->visibility = Visibility::Internal;
  auto b = function("helper", 0, "beta");
  b->visibility = Visibility::Internal;
  VarDecl ga;
  ga.name = "state";
  ga.module = "alpha";
  VarDecl gb;
  gb.name = "state";
  gb.module = "beta";
  std::string text = ".text\n";
  // Each symbol is defined as a label in the same text, and the assembler rejects a label defined
  // twice, so a clash would make the final check fail.
  for (const FunctionDecl* fn : {a.get(), b.get()}) text += p.cg.functionSymbol(fn) + ":\nret\n";
  text += ".data\n";
  for (const VarDecl* g : {&ga, &gb}) text += p.cg.globalLabel(g) + ": .quad 0\n";
  EXPECT_EQ(x64test::assemble(text), "");
}

}  // namespace
}  // namespace kvor
