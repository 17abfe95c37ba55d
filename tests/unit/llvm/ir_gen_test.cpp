// The IR emitter on small analysed programs: every module it writes is accepted by
// llvm-as-22 and by compileIrToObject; what no program's output shows (names LLVM
// accepts, exact constants, in-line checks, barriers, atomic accesses, the inlined copy)
// is read from the IR's definitions and calls.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontend/compile_error.h"
#include "frontend/import_loader.h"
#include "llvm/ir_gen.h"
#include "llvm/ir_object.h"
#include "middle/analysis.h"
#include "sema/stdlib_table.h"
#include "sema/semantic.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kvor {
namespace {

struct Emitted {
  std::unique_ptr<Program> program;
  std::unique_ptr<Semantic> sema;
  std::string ir;
  std::string error;
};

// Analyses `source` as main.kvor beside the given module files and emits its IR.
Emitted emitIr(const std::string& source, const std::map<std::string, std::string>& modules = {},
               bool debug = false) {
  Emitted result;
  result.program = std::make_unique<Program>();
  test::TempDir dir;
  for (const auto& [name, text] : modules) dir.write(name, text);
  const std::string root = dir.write("main.kvor", source);
  ImportLoader loader;
  loader.rootFile = root;
  testing::internal::CaptureStderr();
  try {
    loader.load(root, *result.program);
    result.sema = makeSemantic(*result.program, root);
    analyzeProgram(*result.sema);
    optimizeProgramHir(*result.sema);
    IrGen generator(*result.sema, "main.kvor", debug);
    result.ir = generator.generate();
  } catch (const CompileError& e) {
    result.error = e.message;
  }
  testing::internal::GetCapturedStderr();
  return result;
}

// llvm-as-22 on the text; its messages go to `log`.
int assemble(const std::string& ir, const test::TempDir& dir) {
  const std::string input = dir.write("m.ll", ir);
  const std::string output = dir / "m.bc";
  const std::string log = dir / "as.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv = {"llvm-as-22", input, "-o", output};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t occurrences(const std::string& text, const std::string& fragment) {
  size_t n = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

// Where the definition of `symbol` starts ("define ... @symbol(...) ... {"), or npos.
size_t definitionStart(const std::string& ir, const std::string& symbol) {
  for (size_t at = ir.find("define "); at != std::string::npos; at = ir.find("\ndefine ", at + 1)) {
    if (ir[at] == '\n') ++at;
    const size_t eol = ir.find('\n', at);
    if (ir.substr(at, eol - at).find(" @" + symbol + "(") != std::string::npos) return at;
  }
  return std::string::npos;
}

// The text of one function's definition, or "" when there is none.
std::string functionBody(const std::string& ir, const std::string& symbol) {
  const size_t start = definitionStart(ir, symbol);
  if (start == std::string::npos) return "";
  const size_t end = ir.find("\n}\n", start);
  return ir.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// One call in the IR: the callee's name (without `@` or quotes) and its arguments, each
// as written ("i64 %t4", "i64 3").
struct IrCall {
  std::string callee;
  std::vector<std::string> args;
};

// The calls in a stretch of IR, in order.
std::vector<IrCall> callsIn(const std::string& ir) {
  std::vector<IrCall> out;
  for (size_t at = ir.find("call "); at != std::string::npos; at = ir.find("call ", at + 1)) {
    const size_t name = ir.find('@', at);
    const size_t open = ir.find('(', name);
    const size_t eol = ir.find('\n', at);
    if (name == std::string::npos || open == std::string::npos || (eol != std::string::npos && open > eol)) continue;
    IrCall call;
    call.callee = ir.substr(name + 1, open - name - 1);
    if (!call.callee.empty() && call.callee.front() == '"') call.callee = call.callee.substr(1, call.callee.size() - 2);
    int depth = 0;
    std::string arg;
    for (size_t i = open + 1; i < ir.size(); ++i) {
      const char c = ir[i];
      if (depth == 0 && (c == ',' || c == ')')) {
        const size_t b = arg.find_first_not_of(' ');
        if (b != std::string::npos) call.args.push_back(arg.substr(b));
        arg.clear();
        if (c == ')') break;
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')') --depth;
      arg += c;
    }
    out.push_back(std::move(call));
  }
  return out;
}

std::vector<IrCall> callsTo(const std::string& ir, const std::string& callee) {
  std::vector<IrCall> out;
  for (IrCall& c : callsIn(ir)) {
    if (c.callee == callee) out.push_back(std::move(c));
  }
  return out;
}

// The header line of a function's definition ("define ... {"), or "".
std::string defineLine(const std::string& ir, const std::string& symbol) {
  const size_t start = definitionStart(ir, symbol);
  return start == std::string::npos ? "" : ir.substr(start, ir.find('\n', start) - start);
}

TEST(IrGen, ProgramsOfEveryConstructFamilyGiveValidIr) {
  const char* programs[] = {
      // arithmetic, narrow policies, floats, casts
      "void Main() { int<8, wrap> a = 120; a = a + 10; int<8, saturate> s = 100; s += 100;\n"
      "  double d = 2.5; d += 1; d %= 2.0; int i = 7; d += i; println(a, s, d, i / 2, i % 3, -i, (double)i); }",
      // strings, lists, maps, tuples, options, results
      "void Main() { list<int> xs; xs.Add(1); xs.Add(4); map<string, int> m; m.Put(\"a\", 1);\n"
      "  option<int> o; option<int> p = Some(3); println(xs[1], xs.Length, m.Get(\"a\"), o ?? 5, p == o);\n"
      "  string s = \"x\" + 1 + \"\\t\"; println(s, str_len(s) > 0); }",
      // classes, virtual methods, structs, properties
      "class A { int v; int Get() { return this.v; } }\nclass B : A { int Get() { return 2; } }\n"
      "struct P { int x; int y; }\n"
      "void Main() { A a = new B(); P p = new P(); p.x = 3; P q = p; q.x = 4; println(a.Get(), p.x, q.x); }",
      // control flow, exceptions, locks
      "int f(int n) { try { if (n > 2) { throw n; } return 1; } catch (int e) { return e; } }\n"
      "void Main() { for (int i = 0; i < 4; i++) { if (i == 1) { continue; } println(f(i)); }\n"
      "  int k = 0; while (true) { k++; if (k > 3) { break; } } do { k--; } while (k > 0); }",
      // enums with payloads, match, fixed arrays
      "enum Shape { Circle(double r), Square(double s), Empty }\n"
      "double area(Shape s) { return match (s) { Shape.Circle(r) => 3.0 * r * r, Shape.Square(x) => x * x,"
      " Shape.Empty => 0.0 }; }\n"
      "void Main() { int[3] a = {1, 2, 3}; a[2] = 9; println(area(Shape.Circle(1.0)), a[2], a.Length); }",
  };
  for (const char* source : programs) {
    Emitted e = emitIr(source);
    ASSERT_EQ(e.error, "") << source;
    test::TempDir dir;
    EXPECT_EQ(assemble(e.ir, dir), 0) << source << "\n" << test::readText(dir / "as.log");
    std::string error;
    EXPECT_TRUE(compileIrToObject(e.ir, dir / "m.o", 0, error)) << error;
    EXPECT_TRUE(std::filesystem::exists(dir / "m.o"));
  }
}

// The double a global starts with, read from its definition's constant (LLVM's hex form
// is the bits, a decimal form its value); NaN when the global or its constant is missing.
double globalDouble(const std::string& ir, const std::string& name) {
  const std::string head = "@g." + name + " = internal global double ";
  const size_t at = ir.find(head);
  if (at == std::string::npos) return std::nan("");
  const std::string constant = ir.substr(at + head.size(), ir.find_first_of(",\n", at + head.size()) - at - head.size());
  if (constant.rfind("0x", 0) == 0) {
    const uint64_t bits = std::stoull(constant.substr(2), nullptr, 16);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  return std::strtod(constant.c_str(), nullptr);
}

// Printing shows six digits: only the constant shows that a global double starts with
// exactly its value.
TEST(IrGen, HeaderNamesTheLinuxTargetAndFloatGlobalsAreExact) {
  Emitted e = emitIr("double tenth = 0.1;\ndouble tiny = 1e-7;\ndouble whole = 3;\ndouble third = 1.0 / 3.0;\n"
                     "void Main() { println(tenth); }");
  ASSERT_EQ(e.error, "");
  EXPECT_NE(e.ir.find("target triple = \"x86_64-pc-linux-gnu\""), std::string::npos);
  EXPECT_EQ(globalDouble(e.ir, "tenth"), 0.1);
  EXPECT_EQ(globalDouble(e.ir, "tiny"), 1e-7);
  EXPECT_EQ(globalDouble(e.ir, "whole"), 3.0);
  EXPECT_EQ(globalDouble(e.ir, "third"), 1.0 / 3.0);
}

TEST(IrGen, NonAsciiNamesAreQuotedAndModulesQualifyTheirFunctions) {
  Emitted e = emitIr(
      "import _a as A;\nimport _b as B;\nint função(int x) { return x; }\n"
      "void Main() { println(função(1), A.runA(), B.runB()); }",
      {{"_a.kvor", "module _a;\ninternal int helper() { return 1; }\npublic int runA() { return helper(); }\n"},
       {"_b.kvor", "module _b;\ninternal int helper() { return 2; }\npublic int runB() { return helper(); }\n"}});
  ASSERT_EQ(e.error, "");
  EXPECT_NE(e.ir.find("@\"fun\\C3\\A7\\C3\\A3o.1\"("), std::string::npos);
  EXPECT_NE(e.ir.find("@_a.helper.0("), std::string::npos);
  EXPECT_NE(e.ir.find("@_b.helper.0("), std::string::npos);
  test::TempDir dir;
  EXPECT_EQ(assemble(e.ir, dir), 0) << test::readText(dir / "as.log");
}

TEST(IrGen, ContainersAndOptionsStartMadeNotNull) {
  Emitted e = emitIr(
      "class Box { list<int> xs; map<string, int> m; option<int> o; }\nlist<int> g;\n"
      "void Main() { map<string, int> m; m = new map<string, int>(); list<int> xs = list<int>(3);\n"
      "  for (int i = 0; i < 2; i++) { option<int> o; println(o ?? 1); } Box b = new Box(); println(b.xs.Length); }");
  ASSERT_EQ(e.error, "");
  // `new map<string, int>()` makes a map of string keys, `list<int>(3)` a list with room
  // for three.
  const auto maps = callsTo(e.ir, "kvor_map_new");
  EXPECT_TRUE(std::any_of(maps.begin(), maps.end(), [](const IrCall& c) { return c.args == std::vector<std::string>{"i32 1"}; }));
  const auto sized = callsTo(e.ir, "kvor_list_with_cap");
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0].args, std::vector<std::string>{"i64 3"});
  // The global list and the field list are made, and a None cell per option made at run time.
  EXPECT_GE(callsTo(e.ir, "kvor_list_new").size(), 2u);
  const auto cells = callsTo(e.ir, "kvor_shared_alloc");
  EXPECT_TRUE(std::any_of(cells.begin(), cells.end(), [](const IrCall& c) { return c.args == std::vector<std::string>{"i64 16"}; }));
  test::TempDir dir;
  EXPECT_EQ(assemble(e.ir, dir), 0) << test::readText(dir / "as.log");
}

// A runtime function of the table is declared from its row: the parameters it takes as
// 32 bits, the call's line after the arguments, no result where it never returns; every
// call passes what the declaration lists.
TEST(IrGen, TableFunctionsAreDeclaredAsTheRuntimeDeclaresThem) {
  Emitted e = emitIr(
      "void Main() { var p = mem_alloc(16); mem_poke_i32(p, 0, 7); mem_poke_u32(p, 4, 9); mem_fill(p, 0, 8);\n"
      "  println(chr(65), sleep_ms(0)); mem_free(p); exit_prog(3); }");
  ASSERT_EQ(e.error, "");
  const std::pair<const char*, const char*> declarations[] = {
      {"kvor_mem_poke_i32", "declare void @kvor_mem_poke_i32(i64, i64, i32, i64)"},
      {"kvor_mem_poke_u32", "declare void @kvor_mem_poke_u32(i64, i64, i32, i64)"},
      {"kvor_mem_fill", "declare void @kvor_mem_fill(i64, i32, i64, i64)"},
      {"kvor_str_chr", "declare i64 @kvor_str_chr(i32)"},
      {"kvor_sleep_ms", "declare i64 @kvor_sleep_ms(i32)"},
      {"kvor_exit_prog", "declare void @kvor_exit_prog(i64)"},
  };
  for (const auto& [symbol, declaration] : declarations) {
    SCOPED_TRACE(symbol);
    EXPECT_NE(e.ir.find(std::string(declaration) + "\n"), std::string::npos);
    const std::string text = declaration;
    const size_t params = text.find("(i64") == std::string::npos && text.find("(i32") == std::string::npos
                              ? 0
                              : static_cast<size_t>(std::count(text.begin(), text.end(), ',')) + 1;
    const auto calls = callsTo(e.ir, symbol);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args.size(), params);
  }
  test::TempDir dir;
  EXPECT_EQ(assemble(e.ir, dir), 0) << test::readText(dir / "as.log");
}

// sqrt, by its plain name or through std, is the LLVM intrinsic: one row, in line.
TEST(IrGen, SqrtIsTheIntrinsicByEveryName) {
  Emitted e = emitIr("import std;\nvoid Main() { int n = 16; double x = 2.25; println(std.sqrt(x), sqrt(n), std.sqrt(n)); }");
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(callsTo(e.ir, "llvm.sqrt.f64").size(), 3u);
  EXPECT_TRUE(callsTo(e.ir, "kvor_sqrt").empty());
}

// Every runtime function generated IR declares is described by a row of the runtime
// function table (no back end writes a declaration by hand), with the row's argument count,
// and every call of it passes that many arguments: constructs of every family, with the
// debugger's hooks, tasks and exceptions.
TEST(IrGen, EveryRuntimeDeclarationIsATableRow) {
  const char* const program =
      "class A { list<int> xs; map<string, int> m; int v; }\nstruct P { int x; }\nthreadlocal list<int> tl;\n"
      "int f(int n) { try { if (n > 2) { throw n; } return 1; } catch (int e) { return e; } }\n"
      "void Main() { A a = new A(); a.xs.Add(1); a.m.Put(\"k\", 2); P p = new P(); P q = p; q.x = 3;\n"
      "  string s = \"x\" + 1 + \"y\"; option<int> o = Some(4); A b = new A(); lock (b) { b.v = 5; }\n"
      "  var w = spawn { return f(3); }; channel<int> c = new channel<int>(2); c.Send(1); tl.Add(6);\n"
      "  println(a.xs[0], a.m.Get(\"k\"), q.x, s, o ?? 1, w.Wait(), c.Receive(), f(1), tl.Length); }";
  for (const bool debug : {false, true}) {
    Emitted e = emitIr(program, {}, debug);
    ASSERT_EQ(e.error, "");
    size_t declared = 0;
    std::istringstream lines(e.ir);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("declare ", 0) != 0) continue;
      const size_t at = line.find('@');
      const size_t open = line.find('(', at);
      const std::string symbol = line.substr(at + 1, open - at - 1);
      if (symbol.rfind("llvm.", 0) == 0) continue;  // an intrinsic
      SCOPED_TRACE(symbol);
      const BuiltinSig* row = builtinRowOfSymbol(symbol);
      ASSERT_NE(row, nullptr) << line;
      const std::string params = line.substr(open + 1, line.find(')', open) - open - 1);
      const size_t count = params.empty() ? 0 : static_cast<size_t>(std::count(params.begin(), params.end(), ',')) + 1;
      EXPECT_EQ(count, runtimeArgumentCount(row->id)) << line;
      for (const IrCall& call : callsTo(e.ir, symbol)) EXPECT_EQ(call.args.size(), count) << line;
      ++declared;
    }
    EXPECT_GT(declared, 20u) << e.ir;
    test::TempDir dir;
    EXPECT_EQ(assemble(e.ir, dir), 0) << test::readText(dir / "as.log");
  }
}

TEST(IrGen, AtomicVariablesAndFieldsAreAccessedAtomically) {
  // A global, a module's variable, a field named through its object and bare in a
  // method, and a local of a function with a try (whose slot accesses are volatile too).
  Emitted e = emitIr(
      "import _m as M;\natomic int turn = 0;\n"
      "derive(Sendable) class Gate { atomic int open; int Peek() { return open; } }\n"
      "int tried(Gate g) { atomic int local = 3; try { local += g.open; local = 5; if (local > 9) { throw 1; } }\n"
      "  catch (int e) { return e; } return local + turn; }\n"
      "void Main() { Gate g = new Gate(); g.open = 2; turn += 4; turn++; while (turn == 0) { }\n"
      "  M.ticks = 3; M.ticks -= 1; println(turn, g.open, g.Peek(), tried(g), M.ticks); }",
      {{"_m.kvor", "module _m;\npublic atomic int ticks = 0;\n"}});
  ASSERT_EQ(e.error, "");
  const struct {
    const char* fragment;
    size_t count;
  } cases[] = {
      // Reads: the global twice in Main and once in tried, the field through g.open (twice)
      // and bare in Peek, the module's variable once; the local twice, volatile.
      {"load atomic i64, ptr @g.turn seq_cst, align 8", 3},
      {"load i64, ptr @g.turn", 0},
      {"load atomic volatile i64, ptr %.l", 2},
      {"store atomic volatile i64 3, ptr %.l", 1},
      {"load atomic i64, ptr %t", 4},
      // Writes: `=` exchanges (the module's variable is stored), `+=`, `-=` and `++` add.
      {"atomicrmw xchg ptr", 2},
      {"store atomic i64 3, ptr %t", 1},
      {"atomicrmw add ptr", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(occurrences(e.ir, c.fragment), c.count) << c.fragment << "\n" << e.ir;
  test::TempDir dir;
  EXPECT_EQ(assemble(e.ir, dir), 0) << test::readText(dir / "as.log");
  std::string error;
  EXPECT_TRUE(compileIrToObject(e.ir, dir / "m.o", 2, error)) << error;
}

TEST(IrGen, ClassObjectsAreTypedAndReferenceStoresTestTheBarrierInline) {
  Emitted e = emitIr(
      "class Node { Node next; int v; string name; void Link(Node o) { next = o; } }\nclass Plain { }\n"
      "void link(Node a, Node b, u64 u) { a.next = b; a.v = 3; a.name = \"n\" + u; }\n"
      "void Main() { Node a = new Node(); Node b = new Node(); link(a, b, 2); Plain p = new Plain();\n"
      "  println(a.name + 7 + toString(8)); }");
  ASSERT_EQ(e.error, "");
  // The bitmap marks the words of `next` and `name`, not that of `v`.
  const ClassInfo& node = e.sema->classes.at("main.Node");
  const int bitmap = (1 << (node.fields.at("next").offset / 8)) | (1 << (node.fields.at("name").offset / 8));
  ASSERT_EQ(node.fields.at("v").offset % 8, 0);
  EXPECT_EQ(bitmap & (1 << (node.fields.at("v").offset / 8)), 0);
  const std::string size = std::to_string(node.size);
  const std::string main = functionBody(e.ir, "main");
  const std::string link = functionBody(e.ir, "link.3");
  const std::string method = functionBody(e.ir, "method.main.Node.Link.1");
  ASSERT_NE(method, "") << e.ir;
  ASSERT_NE(link, "") << e.ir;
  const struct {
    const std::string& text;
    std::string fragment;
    size_t count;
  } cases[] = {
      {e.ir, "@cd.main.Node = private unnamed_addr constant [1 x i8] [i8 " + std::to_string(bitmap) + "]", 1},
      {main, "call i64 @kvor_set_class_desc(i32 " + size + ", i32 1, i64 %t", 1},
      {main, "call i64 @kvor_shared_alloc_typed(i64 " + size + ", i32 1)", 2},
      {main, "call i64 @kvor_shared_alloc(i64 8)", 1},  // Plain: no descriptor
      // Two reference stores take the inline test (the int store none), and only its
      // unlikely side calls the runtime.
      // The header's fifth byte (bits 32 to 39), at the object's address - 4.
      {link, ", -4\n", 2},
      {link, "load atomic i8, ptr %t", 2},
      {link, "monotonic, align 1", 2},
      {link, "and i8 %t", 2},
      {link, ", 17\n", 2},  // bits 32 (old) and 36 (remembered)
      {link, "icmp eq i8 %t", 2},
      {link, ", 1\n", 2},   // old and not yet remembered
      // The unlikely sides: two barriers and the null tests of `a` before its three stores.
      {link, ", !prof !0", 5},
      {link, "call void @kvor_null_fail(i64 %t", 3},
      {link, "call void @kvor_write_barrier_slow(i64 %t", 2},
      {link, "@kvor_write_barrier(", 0},
      // A field of `this` named alone: `this` is the object tested.
      {method, "call void @kvor_write_barrier_slow(i64 %t", 1},
      {method, "@kvor_write_barrier(", 0},
      {e.ir, "!0 = !{!\"branch_weights\", i32 1, i32 2000}", 1},
      // Integers are appended without a text of their own.
      {link, "call i64 @kvor_str_concat_uint(i64 %t", 1},
      {main, "call i64 @kvor_str_concat_int(i64 %t", 2},
      {e.ir, "@kvor_str_from_int(", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(occurrences(c.text, c.fragment), c.count) << c.fragment << "\n" << c.text;
  // Descriptors are registered before the first allocation.
  EXPECT_LT(main.find("@kvor_set_class_desc("), main.find("@kvor_shared_alloc"));
  test::TempDir dir;
  EXPECT_EQ(assemble(e.ir, dir), 0) << test::readText(dir / "as.log");
  std::string error;
  EXPECT_TRUE(compileIrToObject(e.ir, dir / "m.o", 2, error)) << error;
}

// A generic class whose fields name generic classes over its own type parameters
// (ListStore<T> in Wrapper<T>, Cage<T> in a class derived from an ordinary one) gives the
// module descriptors, vtables, class names and cast tables of the instances the program
// makes only: none over an open parameter, whose mangled text ("T:T") appears nowhere.
TEST(IrGen, InstancesOverOpenParametersAreNotEmitted) {
  Emitted e = emitIr(
      "class ListStore<T> { list<T> items; }\nclass Animal { int legs; }\n"
      "class Cage<T> : Animal { T held; Cage<T> spare; }\n"
      "class Wrapper<T> { ListStore<T> inner; list<ListStore<T>> many; Cage<T> cage; }\n"
      "void Main() { Wrapper<int> w = new Wrapper<int>(); Animal a = new Cage<int>(); Cage<int> c = (Cage<int>) a;\n"
      "  println(w.inner == null, c.held); }");
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(occurrences(e.ir, "T:T"), 0u) << e.ir;
  EXPECT_EQ(occurrences(e.ir, "T_x3a"), 0u) << e.ir;
  // Four classes are registered: Animal, Cage<int>, ListStore<int> and Wrapper<int>.
  EXPECT_EQ(occurrences(functionBody(e.ir, "main"), "call i64 @kvor_set_class_desc("), 4u) << e.ir;
  test::TempDir dir;
  EXPECT_EQ(assemble(e.ir, dir), 0) << test::readText(dir / "as.log");
}

// The index and the range are tested in line: no check is a call on the path; only the
// unlikely side calls the runtime, with the operands and the statement's line (what
// the message then says is the goldens' error_* programs' output).
TEST(IrGen, FailedChecksNameTheirLineOnTheColdSideOnly) {
  Emitted e = emitIr("void Main() {\n  int[3] a; int k = 5;\n  a[k] = 1;\n  int<8, checked> b = 100;\n"
                     "  b = b + b;\n  list<int> xs;\n  println(a[0], b, xs[k]);\n}");
  ASSERT_EQ(e.error, "");
  const std::string main = functionBody(e.ir, "main");
  EXPECT_TRUE(callsTo(main, "kvor_bounds_check").empty());
  EXPECT_TRUE(callsTo(main, "kvor_overflow_check").empty());
  const struct {
    const char* callee;
    std::vector<std::string> lastArgs;  // the call's last arguments: the bounds, then the line
  } cases[] = {
      {"kvor_bounds_fail", {"i64 3", "i64 3"}},                    // length 3, line 3
      {"kvor_overflow_fail", {"i64 -128", "i64 127", "i64 5"}},   // the type's range, line 5
      {"kvor_list_check", {"i64 7"}},                             // line 7
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callee);
    const std::vector<IrCall> calls = callsTo(main, c.callee);
    ASSERT_EQ(calls.size(), 1u) << main;
    const std::vector<std::string>& args = calls[0].args;
    ASSERT_GE(args.size(), c.lastArgs.size());
    EXPECT_EQ(std::vector<std::string>(args.end() - static_cast<std::ptrdiff_t>(c.lastArgs.size()), args.end()),
              c.lastArgs);
  }
}

TEST(IrGen, ListElementsAndLengthAreReadInLine) {
  Emitted e = emitIr("void Main() { list<int> xs; xs.Add(4); int s = 0;\n"
                     "  for (int i = 0; i < xs.Length; i++) { s += xs[i]; } println(s); }");
  ASSERT_EQ(e.error, "");
  const std::string main = functionBody(e.ir, "main");
  const struct {
    std::string fragment;
    size_t count;
  } cases[] = {
      {"@kvor_list_len(", 0},
      {"@kvor_list_data(", 0},
      // `xs` is tested for null before Add, Length and the index (the unlikely side ends
      // the program); the length still reads the zero word of a null list, the index is
      // compared unsigned (a negative one is out too) and only the unlikely side calls the
      // runtime, which reports it.
      {"select i1 %t", 2},
      {"ptr @kvor.zero.word, ptr %t", 2},
      {"icmp uge i64 %t", 1},
      {", !prof !0", 4},
      {"call void @kvor_null_fail(i64 %t", 3},
      {"call i64 @kvor_list_check(", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(occurrences(main, c.fragment), c.count) << c.fragment << "\n" << main;
  EXPECT_EQ(occurrences(e.ir, "@kvor.zero.word = private unnamed_addr constant i64 0"), 1u);
  test::TempDir dir;
  EXPECT_EQ(assemble(e.ir, dir), 0) << test::readText(dir / "as.log");
}

TEST(IrGen, TasksAndClosuresAreWrittenAndVerifyAtEveryLevel) {
  test::TempDir dir;
  const char* programs[] = {
      "int f() { return 1; }\nvoid Main() { var t = spawn { return f(); }; println(await t); }",
      "void Main() { func<int, int> g = (x) => x + 1; println(g(1)); }",
  };
  for (const char* source : programs) {
    Emitted e = emitIr(source);
    ASSERT_EQ(e.error, "") << source;
    for (int level : {0, 2}) {
      std::string error;
      EXPECT_TRUE(compileIrToObject(e.ir, dir / "p.o", level, error)) << source << error;
    }
  }
}

// A small function that calls itself calls its always-inlined copy, which calls the
// function: the optimiser sees two levels of the recursion at once.
TEST(IrGen, ASmallFunctionThatCallsItselfCallsAnInlinedCopy) {
  const char* fib = "int<64> fib(int<64> n) { if (n < 2) { return n; } return fib(n - 1) + fib(n - 2); }\n";
  const struct {
    std::string source;
    bool debug;
    bool copied;
  } cases[] = {
      {std::string(fib) + "void Main() { println(fib(20)); }", false, true},
      // Not for a debug build: nothing inlines it, and each frame stands for one call.
      {std::string(fib) + "void Main() { println(fib(20)); }", true, false},
      // Not when a try makes the function return twice: such functions are never inlined.
      {"int f(int n) { if (n < 1) { return 0; } try { return f(n - 1) + 1; } catch (int x) { return x; } }\n"
       "void Main() { println(f(3)); }",
       false, false},
      // Not without a call to itself.
      {"int g(int n) { return n + 1; }\nvoid Main() { println(g(1)); }", false, false},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    Emitted e = emitIr(c.source, {}, c.debug);
    ASSERT_EQ(e.error, "") << c.source;
    bool anyCopy = false;
    for (size_t at = e.ir.find("define "); at != std::string::npos; at = e.ir.find("define ", at + 1)) {
      anyCopy = anyCopy || e.ir.substr(at, e.ir.find('\n', at) - at).find(" alwaysinline") != std::string::npos;
    }
    EXPECT_EQ(anyCopy, c.copied) << c.source;
    EXPECT_EQ(assemble(e.ir, dir), 0) << e.ir;
    if (!c.copied) continue;
    EXPECT_NE(defineLine(e.ir, "fib.1.inl").find(" alwaysinline"), std::string::npos) << e.ir;
    // The copy calls the function, the function calls the copy and not itself.
    EXPECT_FALSE(callsTo(functionBody(e.ir, "fib.1.inl"), "fib.1").empty()) << e.ir;
    const std::string original = functionBody(e.ir, "fib.1");
    ASSERT_NE(original, "") << e.ir;
    EXPECT_TRUE(callsTo(original, "fib.1").empty()) << e.ir;
    EXPECT_FALSE(callsTo(original, "fib.1.inl").empty()) << e.ir;
  }
}

// The entry-poll rule on LLVM: a function made only of a bounded start (no loop, no call)
// carries the emitter's mark and gets no entry poll, even when its address is taken (a
// closure); one that may call after its start, or at once, polls at entry. The pass
// removes the marks.
TEST(IrGen, EntryPollsFollowTheEntryPollRule) {
  Emitted e = emitIr(
      "int twice(int x) { return x * 2; }\n"
      "int count(int n) { if (n < 1) { return 0; } return count(n - 1) + 1; }\n"
      "int apply(func<int, int> f, int v) { return f(v); }\n"
      "void Main() { func<int, int> g = (x) => x + 1; println(apply(g, 1) + twice(2) + count(3)); }");
  ASSERT_EQ(e.error, "");
  std::vector<std::string> lambdas;
  for (size_t at = e.ir.find("define "); at != std::string::npos; at = e.ir.find("define ", at + 1)) {
    const std::string line = e.ir.substr(at, e.ir.find('\n', at) - at);
    if (line.find("lambda") != std::string::npos) lambdas.push_back(line);
  }
  ASSERT_EQ(lambdas.size(), 1u) << e.ir;
  EXPECT_NE(lambdas[0].find("\"kvor-no-entry-poll\""), std::string::npos) << lambdas[0];
  EXPECT_NE(defineLine(e.ir, "twice.1").find("\"kvor-no-entry-poll\""), std::string::npos) << e.ir;
  for (const char* polled : {"count.1", "apply.2"}) {
    EXPECT_EQ(defineLine(e.ir, polled).find("\"kvor-no-entry-poll\""), std::string::npos) << polled;
  }

  std::string polled = e.ir;
  std::string error;
  ASSERT_TRUE(addSafepointPollsToIr(polled, error)) << error;
  EXPECT_EQ(polled.find("kvor-no-entry-poll"), std::string::npos);
  const std::string lambdaName = lambdas[0].substr(lambdas[0].find('@') + 1,
                                                   lambdas[0].find('(') - lambdas[0].find('@') - 1);
  auto polls = [&](const std::string& symbol) {
    return functionBody(polled, symbol).find("kvor_gc_stop_requested") != std::string::npos;
  };
  EXPECT_FALSE(polls(lambdaName)) << functionBody(polled, lambdaName);
  EXPECT_FALSE(polls("twice.1"));
  EXPECT_TRUE(polls("count.1"));
  EXPECT_TRUE(polls("apply.2"));
}

// `main` sets up the globals as the entry's description says: the thread-local block,
// then every root word of the plain globals in one batch call over a constant table,
// then the start function of the made values.
TEST(IrGen, MainRegistersTheGlobalRootsInOneBatchBeforeTheStartValues) {
  Emitted e = emitIr(
      "string s = \"x\";\nstring[3] names;\nlist<int> xs;\nint n = 2;\nthreadlocal int t = 7;\n"
      "void Main() { names[1] = \"b\"; xs.Add(n); println(s + names[1] + xs.Length + t); }");
  ASSERT_EQ(e.error, "");
  const std::vector<IrCall> calls = callsIn(functionBody(e.ir, "main"));
  std::vector<std::string> setup;
  for (const IrCall& call : calls) {
    if (call.callee == "kvor_tls_setup" || call.callee.rfind("kvor_gc_add_root", 0) == 0 ||
        call.callee.rfind("__kvor_globals_start", 0) == 0) {
      setup.push_back(call.callee);
    }
  }
  ASSERT_EQ(setup.size(), 3u) << functionBody(e.ir, "main");
  EXPECT_EQ(setup[0], "kvor_tls_setup");
  EXPECT_EQ(setup[1], "kvor_gc_add_roots_batch");
  EXPECT_EQ(setup[2].rfind("__kvor_globals_start", 0), 0u) << setup[2];
  const std::vector<IrCall> batch = callsTo(e.ir, "kvor_gc_add_roots_batch");
  ASSERT_EQ(batch.size(), 1u);
  ASSERT_EQ(batch[0].args.size(), 2u);
  EXPECT_EQ(batch[0].args[1], "i32 5");
  // The table names the string, the three words of the array and the list, in order.
  const size_t table = e.ir.find("@kvor.gc.roots = ");
  ASSERT_NE(table, std::string::npos);
  const std::string line = e.ir.substr(table, e.ir.find('\n', table) - table);
  size_t at = 0;
  for (const std::string cell : {"ptr @g.s", "ptr @g.names", "i64 8)", "i64 16)", "ptr @g.xs"}) {
    at = line.find(cell, at);
    ASSERT_NE(at, std::string::npos) << cell << " in " << line;
  }
  test::TempDir dir;
  EXPECT_EQ(assemble(e.ir, dir), 0) << test::readText(dir / "as.log");
}

// Each failing step returns LLVM's own message and leaves no object behind (the
// sanitizer build's leak check sees every path give back what LLVM handed out).
TEST(IrObject, FailuresGiveLlvmsMessageAndWriteNothing) {
  test::TempDir dir;
  const struct {
    const char* what;
    std::string ir;
    std::string object;
    const char* message;
  } cases[] = {
      {"mistyped return", "define i64 @f() {\n  ret i32 0\n}\n", dir / "a.o",
       "value doesn't match function result type 'i64'"},
      {"not IR", "this is not IR", dir / "b.o", "expected top-level entity"},
      {"use before definition",
       "define i64 @f() {\nentry:\n  br label %next\nnext:\n  %b = add i64 %a, 1\n  br label %exit\n"
       "exit:\n  %a = add i64 1, 1\n  ret i64 %b\n}\n",
       dir / "c.o", "Instruction does not dominate all uses!"},
      {"object in a missing directory", "define i64 @f() {\n  ret i64 0\n}\n", dir / "missing/d.o",
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(compileIrToObject(c.ir, c.object, 0, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(std::filesystem::exists(c.object)) << c.what;
  }
}

TEST(IrObject, ABadTripleFailsWithLlvmsMessage) {
  test::TempDir dir;
  std::string error;
  const std::string ir = "define i64 @f() {\n  ret i64 0\n}\n";
  EXPECT_FALSE(compileIrToObject(ir, dir / "t.o", 0, error, "garbage"));
  EXPECT_EQ(error, "No available targets are compatible with triple \"garbage\" ('garbage')");
}

// The alignment of the .text section of an x86-64 ELF object; 0 when there is none.
uint64_t textAlignment(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header{};
  if (bytes.size() < sizeof header) return 0;
  std::memcpy(&header, bytes.data(), sizeof header);
  auto section = [&](size_t index) {
    Elf64_Shdr s{};
    const size_t at = header.e_shoff + index * sizeof s;
    if (at + sizeof s <= bytes.size()) std::memcpy(&s, bytes.data() + at, sizeof s);
    return s;
  };
  const Elf64_Shdr names = section(header.e_shstrndx);
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr s = section(i);
    const size_t name = names.sh_offset + s.sh_name;
    if (name < bytes.size() && std::strcmp(bytes.c_str() + name, ".text") == 0) return s.sh_addralign;
  }
  return 0;
}

// An optimised innermost x86 loop starts on a 32-byte boundary (LLVM's own default is 16),
// so where it lands in the program no longer decides how many fetch windows it spans.
TEST(IrObject, OptimisedX86InnermostLoopsAre32ByteAligned) {
  const std::string ir =
      "define double @sum(i64 %n) {\n"
      "entry:\n  br label %loop\n"
      "loop:\n"
      "  %i = phi i64 [ 0, %entry ], [ %next, %loop ]\n"
      "  %x = phi double [ 0.0, %entry ], [ %y, %loop ]\n"
      "  %f = sitofp i64 %i to double\n  %y = fadd double %x, %f\n"
      "  %next = add i64 %i, 1\n  %more = icmp slt i64 %next, %n\n"
      "  br i1 %more, label %loop, label %done\n"
      "done:\n  ret double %y\n}\n";
  test::TempDir dir;
  for (int level : {0, 2}) {
    std::string error;
    const std::string path = dir / ("loop" + std::to_string(level) + ".o");
    ASSERT_TRUE(compileIrToObject(ir, path, level, error, "x86_64-pc-linux-gnu")) << error;
    EXPECT_EQ(textAlignment(path), level == 0 ? 16u : 32u) << level;
  }
}

// The machine an object file is for, from its header: "x86-64", "aarch64", "wasm" or "?".
std::string objectMachine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[20] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (in.gcount() >= 4 && std::memcmp(header, "\0asm", 4) == 0) return "wasm";
  if (in.gcount() < 20 || std::memcmp(header, "\x7f" "ELF", 4) != 0) return "?";
  const int machine = header[18] | header[19] << 8;  // e_machine, little-endian
  return machine == 62 ? "x86-64" : machine == 183 ? "aarch64" : "?";
}

// Project builds compile their sources on worker threads: every call owns its LLVM
// objects, and what LLVM keeps per process is set up once. Every round runs each pairing
// of target and level at once; at -O2 the loop becomes i128 arithmetic, which the
// WebAssembly back end lowers to a library call through a table it builds on first use.
TEST(IrObject, ManyThreadsCompileMixedTargetsAtOnce) {
  test::TempDir dir;
  Emitted e = emitIr("int f(int n) { int s = 0; for (int i = 0; i < n; i++) { s += i * i; } return s; }\n"
                     "void Main() { try { println(f(10)); } catch (int x) { println(x); } }");
  ASSERT_EQ(e.error, "");
  const struct {
    const char* triple;
    const char* machine;
  } targets[] = {
      {"", "x86-64"},
      {"x86_64-pc-linux-gnu", "x86-64"},
      {"aarch64-linux-gnu", "aarch64"},
      {"wasm32-unknown-unknown", "wasm"},
  };
  constexpr int kLevels[] = {0, 2};
  constexpr int kThreads = 8;  // one per pairing of target and level
  constexpr int kRounds = 8;  // each thread takes every pairing once
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const int pairing = (t + round) % kThreads;
        const auto& target = targets[pairing / 2];
        const int level = kLevels[pairing % 2];
        const std::string path = dir / ("o" + std::to_string(t) + "_" + std::to_string(round) + ".o");
        const std::string what = path + " (" + target.machine + " -O" + std::to_string(level) + "): ";
        std::string error;
        if (!compileIrToObject(e.ir, path, level, error, target.triple)) {
          failures[t] += what + error + "\n";
        } else if (!std::filesystem::exists(path) || std::filesystem::file_size(path) == 0) {
          failures[t] += what + "no object written\n";
        } else if (objectMachine(path) != target.machine) {
          failures[t] += what + "object is for " + objectMachine(path) + "\n";
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

}  // namespace
}  // namespace kvor
