// Program emission: thread-local offsets, vtables, the choice of function path, the
// program-level tables and the joining of the sections.
#include <algorithm>

#include "asm_reading.h"
#include "hir_run_support.h"
#include "middle/runtime_abi.h"
#include "x64_test_support.h"

namespace kvor {
namespace {

using x64test::analyze;
using x64test::lines;

// Generates the program-level text of a source with its functions left out (the HIR
// generator is tested on its own).
struct Program {
  x64test::Analysis analysis;
  std::unique_ptr<Codegen> cg;
  std::string text;
};

Program emitData(const std::string& source, bool debug = false) {
  Program p{analyze(source), nullptr, ""};
  EXPECT_EQ(p.analysis.error, "") << source;
  if (!p.analysis.error.empty()) return p;
  p.analysis.sema->hir.functions.clear();
  p.analysis.sema->functions.clear();
  p.cg = std::make_unique<Codegen>(p.analysis.sema.get(), "main.kvor", debug);
  p.text = p.cg->generate();
  return p;
}

std::vector<std::string> vtable(const std::string& text, const std::string& key) {
  const auto all = lines(text);
  std::vector<std::string> out;
  auto it = std::find(all.begin(), all.end(), Codegen::vtableLabel(key) + ":");
  if (it == all.end()) return out;
  for (++it; it != all.end() && it->rfind("  .quad", 0) == 0; ++it) out.push_back(*it);
  return out;
}

TEST(Codegen, ThreadLocalOffsets) {
  Program none = emitData("void Main() { }\n");
  ASSERT_TRUE(none.cg);
  EXPECT_EQ(none.cg->tlsSize, 0);
  EXPECT_EQ(none.text.find(".Lg_"), std::string::npos);
  Program two = emitData("threadlocal int a;\nint b;\nthreadlocal int c;\nvoid Main() { }\n");
  ASSERT_TRUE(two.cg);
  EXPECT_EQ(two.cg->tlsOffsets, (std::map<std::string, int32_t>{{"a", 0}, {"c", 8}}));
  EXPECT_EQ(two.cg->tlsSize, 16);
  // Only the shared global has a data word.
  EXPECT_TRUE(x64test::quadWords(two.text, ".Lg_a").empty());
  EXPECT_EQ(x64test::quadWords(two.text, ".Lg_b"), (std::vector<std::string>{"0"}));
}

TEST(Codegen, Vtables) {
  Program p = emitData(
      "class A { void f() { } }\nclass B : A { void g() { } }\nstruct S { int v; void h() { } }\n"
      "interface I { void f(); }\nclass Box<T> { T v; void f() { } }\nvoid Main() { }\n");
  ASSERT_TRUE(p.cg);
  const Semantic& sema = *p.analysis.sema;
  const int32_t f = sema.methodSlot("f", 0);
  const int32_t g = sema.methodSlot("g", 0);
  ASSERT_GE(f, 0);
  ASSERT_GE(g, 0);
  const size_t slots = sema.methodSlots.size();
  std::vector<std::string> rowsA(slots, "  .quad 0");
  rowsA[static_cast<size_t>(f)] = "  .quad _kvor_main.A_f_0";
  std::vector<std::string> rowsB = rowsA;
  rowsB[static_cast<size_t>(g)] = "  .quad _kvor_main.B_g_0";
  EXPECT_EQ(vtable(p.text, "main.A"), rowsA);
  EXPECT_EQ(vtable(p.text, "main.B"), rowsB);  // inherits f from A
  EXPECT_EQ(p.text.find(".Lvt_main.S:"), std::string::npos);
  EXPECT_EQ(p.text.find(".Lvt_main.I:"), std::string::npos);
  EXPECT_EQ(p.text.find(".Lvt_main.Box:"), std::string::npos);
}

// A vtable's address names its class for the catch clauses a thrown object meets and for
// the panic of an uncaught throw: with no method slot in the program each vtable still
// takes a word of its own.
TEST(Codegen, ClassesWithoutMethodSlotsStayApartWhenThrown) {
  x64test::RunResult r = x64test::compileAndRun(
      "class A { int v; }\nclass B { int w; }\n"
      "void raise(int k) { if (k == 1) { throw new B(); } throw new A(); }\n"
      "void Main() {\n"
      "  try { try { raise(1); } catch (A a) { println(\"A\"); } } catch (B b) { println(\"B\"); }\n"
      "  try { try { raise(0); } catch (B b) { println(\"B\"); } } catch (A a) { println(\"A\"); }\n"
      "  raise(1); }\n");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out, "B\nA\n");
  EXPECT_EQ(r.err, "kvor: panic: throw sem 'catch' ativo: B\n");
  EXPECT_EQ(r.status, 1);
}

// The program-level tables the runtime reads are there, global and empty for a program
// without classes, functions or debug records; the text assembles with a stack that is
// not executable.
TEST(Codegen, ProgramTablesOfAnEmptyProgram) {
  Program p = emitData("void Main() { }\n");
  ASSERT_TRUE(p.cg);
  const auto all = lines(p.text);
  auto has = [&](const std::string& line) { return std::find(all.begin(), all.end(), line) != all.end(); };
  for (const char* symbol : {"kvor_exc_class_names", "kvor_dbg_meta"}) {
    EXPECT_TRUE(has(std::string(".globl ") + symbol)) << symbol;
  }
  EXPECT_EQ(x64test::quadWords(p.text, "kvor_exc_class_names"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(x64test::quadWords(p.text, "kvor_dbg_meta"), std::vector<std::string>(6, "0"));
  EXPECT_NE(p.text.find("Kvor runtime ABI mismatch (compilado com " + std::to_string(kRuntimeAbiVersion) +
                        ", esperado pelo runtime)"),
            std::string::npos);
  EXPECT_TRUE(has(".section .note.GNU-stack,\"\",@progbits"));
  EXPECT_EQ(x64test::assemble(p.text), "");
}

// The exception-chain head is per thread (the runtime's accessor): no data word, even
// when the program uses exceptions.
TEST(Codegen, NoSharedExceptionWord) {
  auto a = analyze("void Main() { }\n");
  ASSERT_EQ(a.error, "");
  a.sema->hir.functions.clear();
  a.sema->functions.clear();
  Codegen cg(a.sema.get(), "main.kvor", false);
  cg.usesExceptions = true;
  EXPECT_EQ(cg.generate().find("kvor_exc_hdl"), std::string::npos);
}

TEST(Codegen, TextSectionGoesThroughThePassesAndTheTrampolineMap) {
  auto a = analyze("void Main() { }\n");
  ASSERT_EQ(a.error, "");
  a.sema->hir.functions.clear();
  a.sema->functions.clear();
  Codegen cg(a.sema.get(), "main.kvor", false);
  cg.textOut << "f:\nmovq %rax,%rbx\ncmpq %rcx, %rax\nsetl %al\nmovzbl %al, %eax\ntestq %rax, %rax\nje .L1\n"
                "subq $32, %rsp\ncall calloc\naddq $32, %rsp\n";
  const std::string text = cg.generate();
  EXPECT_EQ(text.rfind(".section .text\nf:\n  movq %rax, %rbx\ncmpq %rcx, %rax\njge .L1\nsubq $32, %rsp\n"
                       "call kvor_crt_calloc\naddq $32, %rsp\n",
                       0),
            0u)
      << text;
}

TEST(Codegen, FunctionsWithoutHirBody) {
  // With an empty HIR table every listed function takes the syntax-tree path: body-less,
  // extern and generic declarations generate nothing; any other function is generated
  // from its syntax tree.
  auto a = analyze("class Box<T> { T v; }\nvoid Main() { }\n");
  ASSERT_EQ(a.error, "");
  ASSERT_TRUE(a.sema->classes.at("main.Box").isGenericTemplate);
  a.sema->hir.functions.clear();
  FunctionDecl* mainDecl = nullptr;
  for (const FunctionEntry& e : a.sema->functions) {
    if (e.decl != nullptr && e.decl->isEntry) mainDecl = e.decl;
  }
  ASSERT_NE(mainDecl, nullptr);
  FunctionDecl generic;
  generic.name = "Id";
  generic.typeParams.push_back(TypeParam{"T", {}, false, 0});
  generic.body = std::make_unique<BlockStmt>();
  FunctionDecl genericMethod;
  genericMethod.name = "Get";
  genericMethod.isMethod = true;
  genericMethod.className = "main.Box";
  genericMethod.body = std::make_unique<BlockStmt>();
  std::vector<FunctionEntry> kept = {{&generic, ""}, {&genericMethod, ""}};
  FunctionDecl ext;
  ext.name = "puts";
  ext.isExtern = true;
  FunctionDecl noBody;
  noBody.name = "decl";
  kept.push_back({&ext, ""});
  kept.push_back({&noBody, ""});
  a.sema->functions = kept;
  {
    Codegen cg(a.sema.get(), "main.kvor", false);
    const std::string text = cg.generate();
    EXPECT_EQ(text.find("# ===== função"), std::string::npos) << text;
  }
  a.sema->functions.push_back({mainDecl, ""});
  Codegen cg(a.sema.get(), "main.kvor", false);
  const std::string text = cg.generate();
  EXPECT_EQ(x64test::functionSymbolOf(text, "Main"), "main") << text;
  const auto all = lines(text);
  EXPECT_NE(std::find(all.begin(), all.end(), ".globl main"), all.end());
  EXPECT_FALSE(x64test::functionCode(text, "main").empty());
  EXPECT_EQ(text.find("Id"), std::string::npos);
}

// Everything program emission writes assembles without a warning, with and without the
// debug tables.
TEST(Codegen, ProgramTextAssembles) {
  const std::string source =
      "int G = -5;\nfloat F = 2.5;\nstring S = \"tab\\there \\\"q\\\" \\\\ end\";\nbool B = true;\n"
      "threadlocal int T;\nint[3] A = {1, 2, 3};\nstring[2] N;\nlist<int> L;\nmap<string, int> M;\n"
      "enum Color { Red, Green }\nColor C = Color.Green;\n"
      "class Base { string name; list<int> xs; void Hello() { } }\n"
      "class Derived : Base { map<string, int> m; int[4] v; void Hello() { } int Size(int k) { return k; } }\n"
      "struct P { int x; int y; }\ninterface Shape { int Size(int k); }\nclass Box<T> { T v; }\n"
      "void Main() { }\n";
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug" : "plain");
    Program p = emitData(source, debug);
    ASSERT_TRUE(p.cg);
    EXPECT_EQ(x64test::assemble(p.text), "");
  }
}

}  // namespace
}  // namespace kvor
