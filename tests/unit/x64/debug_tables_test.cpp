// Debug hooks, debug records and the metadata tables rooted at kvor_dbg_meta.
#include <algorithm>
#include <functional>

#include "runtime_calls.h"
#include "x64_test_support.h"

namespace kvor {
namespace {

using x64test::analyze;
using x64test::callOf;
using x64test::lines;

// Matches on the bare name and returns the first hit, skipping entries without a declaration. The
// result is null when nothing matches, and the callers here use it unchecked, so the names they
// pass must exist in the sample source.
const FunctionDecl* findFunction(const Semantic& sema, const std::string& name) {
  for (const FunctionEntry& e : sema.functions) {
    if (e.decl != nullptr && e.decl->name == name) return e.decl;
  }
  return nullptr;
}

TEST(DebugTables, TypeNames) {
  auto arrayOf = [](Type elem, int32_t n) {
    Type t(TypeKind::Array);
    t.elem = makeSharedType(std::move(elem));
    t.count = n;
    return t;
  };
  auto mapOf = [](Type k, Type v) {
    Type t(TypeKind::Map);
    t.elem = makeSharedType(std::move(k));
    t.second = makeSharedType(std::move(v));
    return t;
  };
  Type color(TypeKind::Enum);
  color.name = "Color";
  Type bareArray(TypeKind::Array);
  bareArray.count = 3;
  // Bit widths are dropped from these names, so Int of 8 bits is still "int". Array dimensions
  // read from the outside in: two rows of three floats are "float[2][3]". A missing element type
  // gives "ptr" inside an array but leaves a list or map with its bare word, and kinds without a
  // name of their own, such as tuples, tasks and void, fall back to "ptr".
  const std::vector<std::pair<Type, std::string>> cases = {
      {Type(TypeKind::Int, 8), "int"},
      {Type(TypeKind::UInt, 16), "uint"},
      {Type(TypeKind::Float, 32), "float"},
      {Type(TypeKind::Bool), "bool"},
      {Type(TypeKind::Char), "char"},
      {Type(TypeKind::String), "string"},
      {Type::makeClass("main.Point"), "class:main.Point"},
      {color, "enum:Color"},
      {arrayOf(arrayOf(Type(TypeKind::Float), 3), 2), "float[2][3]"},
      {arrayOf(arrayOf(Type(TypeKind::Int), 4), 3), "int[3][4]"},
      {bareArray, "ptr[3]"},
      {Type::makeList(Type(TypeKind::Int)), "list:int"},
      {Type(TypeKind::List), "list"},
      {mapOf(Type(TypeKind::String), Type::makeList(Type(TypeKind::Int))), "map:string:list:int"},
      {Type::makeList(mapOf(Type(TypeKind::String), Type(TypeKind::Int))), "list:map:string:int"},
      {Type(TypeKind::Map), "map"},
      {Type::makeOption(Type(TypeKind::Int)), "option<int>"},
      {Type::makeOption(Type::makeList(Type(TypeKind::String))), "option<list:string>"},
      {Type(TypeKind::Option), "ptr"},
      {Type(TypeKind::Tuple), "ptr"},
      {Type::makeTask(Type(TypeKind::Int)), "ptr"},
      {Type(TypeKind::Void), "ptr"},
      {Type(TypeKind::Ptr), "ptr"},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(debugTypeName(type), text);
}

TEST(DebugTables, HooksAndTrapRecording) {
  x64test::EmptyProgram p;
  p.cg.emitDbgTrap(3);  // no record yet: instructions only
  EXPECT_TRUE(p.cg.debugFunctions.empty());
  FunctionDecl fn;
  fn.name = "f";
  fn.file = "lib.kvor";
  // Opens record 0 and makes it current; the traps that follow add their lines to it until
  // resetDebugFunction sets the index back to -1.
  p.cg.beginDebugFunction(&fn);
  EXPECT_EQ(p.cg.currentDebugFunction, 0);
  p.cg.emitDbgEnter();
  p.cg.emitDbgTrap(5);
  p.cg.emitDbgTrap(6);
  p.cg.emitDbgTrap(6);  // a statement on the line of the one before traps too
  p.cg.emitDbgTrap(5);
  p.cg.emitDbgBackEdge();  // nothing without --debug
  p.cg.emitDbgLeave();
  p.cg.resetDebugFunction();
  EXPECT_EQ(p.cg.currentDebugFunction, -1);
  // The last marked line is forgotten along with the record. Otherwise a next function whose first
  // statement has the same line number would lose that line from its table.
  EXPECT_EQ(p.cg.lastMarkedLine, -1);
  // The table lists each run of statements on one line once.
  EXPECT_EQ(p.cg.debugFunctions[0].trapLines, (std::vector<int32_t>{5, 6, 5}));
  EXPECT_EQ(p.cg.debugFunctions[0].file, "lib.kvor");
  const auto out = lines(p.cg.textOut.str());
  EXPECT_EQ(std::vector<std::string>(out.begin() + 4, out.begin() + 8),
            (std::vector<std::string>{"movq $0, %r10", "subq $32, %rsp", callOf(Builtin::DbgEnter), "addq $32, %rsp"}));
  EXPECT_EQ(out[0], "movq $3, %rcx");
  EXPECT_EQ(out.back(), "addq $32, %rsp");
  EXPECT_EQ(out[out.size() - 2], callOf(Builtin::DbgLeave));
  EXPECT_EQ(std::count(out.begin(), out.end(), callOf(Builtin::DbgTrap)), 5);
  EXPECT_EQ(std::count(out.begin(), out.end(), callOf(Builtin::DbgBackEdge)), 0);
  // Back-edge hooks depend on the debug flag given to the constructor, so a second generator with
  // the flag set is needed to see one.
  Codegen debugging{p.analysis.sema.get(), "main.kvor", true};
  debugging.emitDbgBackEdge();
  const auto edge = lines(debugging.textOut.str());
  EXPECT_EQ(std::count(edge.begin(), edge.end(), callOf(Builtin::DbgBackEdge)), 1);
}

TEST(DebugTables, ReceiverParametersAndCaptures) {
  struct Case {
    const char* what;
    std::function<void(FunctionDecl&)> shape;
    std::vector<std::string> expected;  // name:slot:flags per record
  };
  // Builds a parameter on the heap and hands its ownership to the declaration's list; the order of
  // calls is the parameter order from which slots are numbered.
  auto param = [](FunctionDecl& fn, const std::string& name, Type type, bool ref = false) {
    auto p = std::make_unique<Param>();
    p->name = name;
    p->type = std::move(type);
    p->isRef = ref;
    fn.params.push_back(std::move(p));
  };
  Type array(TypeKind::Array);
  array.elem = makeSharedType(TypeKind::Int);
  array.count = 3;
  // Slots start at 0, but a method's receiver takes slot 0 and moves k to 1, while a static method
  // has no receiver. A lambda's parameters start at slot 1, those of a task body or async function
  // at slot 2. Captures follow the parameters and carry no parameter flag. The array parameter has
  // flags 2, not 6: it is not marked as an inline array, unlike an array local stored in the
  // frame.
  const std::vector<Case> cases = {
      {"method", [&](FunctionDecl& fn) { fn.isMethod = true; fn.className = "main.Point"; param(fn, "k", Type(1)); },
       {"this:0:2:class:main.Point", "k:1:2:int"}},
      {"static method", [&](FunctionDecl& fn) { fn.isMethod = true; fn.isStatic = true; fn.className = "main.P"; param(fn, "k", Type(1)); },
       {"k:0:2:int"}},
      {"task body", [&](FunctionDecl& fn) { fn.isTask = true; param(fn, "k", Type(1)); }, {"k:2:2:int"}},
      {"async function", [&](FunctionDecl& fn) { fn.isAsync = true; param(fn, "k", Type(1)); }, {"k:2:2:int"}},
      {"lambda with a capture",
       [&](FunctionDecl& fn) { fn.isLambda = true; param(fn, "k", Type(1)); fn.captures.push_back({"c", Type(6)}); },
       {"k:1:2:int", "c:2:0:string"}},
      {"ref parameter and array parameter",
       [&](FunctionDecl& fn) { param(fn, "r", Type(1), true); param(fn, "a", array); },
       {"r:0:3:int", "a:1:2:int[3]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x64test::EmptyProgram p;
    FunctionDecl fn;
    fn.name = "f";
    // The shape must be complete before beginDebugFunction runs, because that call records the
    // receiver, parameters and captures it finds at that moment.
    c.shape(fn);
    p.cg.beginDebugFunction(&fn);
    std::vector<std::string> got;
    // Packs the three booleans into one number: 1 for by reference, 2 for parameter, 4 for inline
    // array. A ref parameter is therefore 1 + 2 = 3. The metadata rows show their flags with the
    // same values.
    for (const auto& l : p.cg.debugFunctions[0].locals) {
      got.push_back(l.name + ":" + std::to_string(l.slot) + ":" +
                    std::to_string((l.byRef ? 1 : 0) + (l.isParam ? 2 : 0) + (l.inlineArray ? 4 : 0)) + ":" +
                    debugTypeName(l.type));
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The globals, function names and parameters of this text reappear in the expected tables. The
// locals and trap lines do not come from it: sampleMeta adds them by hand, so a change to a body
// here does not change the tables.
const char* const kSample =
    "int GLOBAL = 7;\n"
    "string MSG = \"oi\";\n"
    "int Fator(int n) { int r = 1; int i = 1; return r; }\n"
    "float Calc(float a, float b) { float x = a; float y = b; return x + y; }\n"
    "void Main() { int num = 5; int fat = Fator(num); float d = Calc(1.0, 2.0); int[3] arr = {1, 2, 3}; }\n";

// The sample program's records as the function emitters would make them.
std::string sampleMeta(Codegen& cg, const Semantic& sema) {
  // With debug on, emitGlobal also makes the global's debug record, and it writes the .Lg_ data
  // label that the record's row refers to. Both must exist before emitDebugMeta output can be
  // assembled.
  for (const VarDecl* g : sema.globals) cg.emitGlobal(g);
  cg.beginDebugFunction(findFunction(sema, "Fator"));
  // beginDebugFunction has already recorded the parameter n in slot 0, so the hand-made locals go
  // on from slot 1. Calc has two parameters, hence its locals start at slot 2.
  cg.addDebugLocal("r", Type(TypeKind::Int), 1, false, false, false);
  cg.addDebugLocal("i", Type(TypeKind::Int), 2, false, false, false);
  cg.emitDbgTrap(3);
  cg.resetDebugFunction();
  cg.beginDebugFunction(findFunction(sema, "Calc"));
  cg.addDebugLocal("x", Type(TypeKind::Float), 2, false, false, false);
  cg.addDebugLocal("y", Type(TypeKind::Float), 3, false, false, false);
  cg.resetDebugFunction();
  cg.beginDebugFunction(findFunction(sema, "Main"));
  cg.addDebugLocal("num", Type(TypeKind::Int), 0, false, false, false);
  cg.addDebugLocal("fat", Type(TypeKind::Int), 1, false, false, false);
  cg.addDebugLocal("d", Type(TypeKind::Float), 2, false, false, false);
  Type arr(TypeKind::Array);
  arr.elem = makeSharedType(TypeKind::Int);
  arr.count = 3;
  // Slot 5 leaves slots 3 to 5 for the three elements and gives offset 48 in the table. The last
  // argument marks the array as stored inline, which becomes flag 4.
  cg.addDebugLocal("arr", arr, 5, false, false, true);
  cg.emitDbgTrap(5);
  cg.emitDbgTrap(5);  // listed once: statements that share a line
  cg.emitDbgTrap(6);
  return cg.emitDebugMeta();
}

TEST(DebugTables, SampleProgramText) {
  auto a = analyze(kSample);
  ASSERT_EQ(a.error, "");
  Codegen cg(a.sema.get(), "main.kvor", true);
  const std::string meta = sampleMeta(cg, *a.sema);
  // The declaration's own file name goes into the tables; the path given to the generator is used
  // when a declaration has none.
  const std::string file = findFunction(*a.sema, "Main")->file;
  // A local's offset is (slot + 1) * 8, so slot 0 gives 8 and slot 5 gives 48. Its last string is
  // a second, fuller spelling of the type: parameters read from the source say "int", while the
  // locals built from TypeKind::Int say "int<64>". Calc has no traps, so its list is a bare .quad
  // and the row carries the count 0. Globals have -1 in place of an offset and are found through
  // their label.
  const std::string expected =
      ".globl kvor_dbg_meta\n"
      "kvor_dbg_meta: .quad 3, .Ldbg_fns\n"
      "  .quad 2, .Ldbg_globals\n"
      "  .quad 0, .Ldbg_classes\n"
      ".Ldbg_fns: .quad .Ldbg_fn0, .Ldbg_fn1, .Ldbg_fn2\n"
      ".Ldbg_fn0_name: .asciz \"Fator\"\n"
      ".Ldbg_fn0_file: .asciz \"" + file + "\"\n"
      ".Ldbg_fn0_locs: .quad .Ldbg_fn0_loc0, .Ldbg_fn0_loc1, .Ldbg_fn0_loc2\n"
      ".Ldbg_fn0_loc0: .quad .Ldbg_fn0_loc0_n, .Ldbg_fn0_loc0_t, 8, 2, .Ldbg_fn0_loc0_s\n"
      ".Ldbg_fn0_loc0_n: .asciz \"n\"\n"
      ".Ldbg_fn0_loc0_t: .asciz \"int\"\n"
      ".Ldbg_fn0_loc0_s: .asciz \"int\"\n"
      ".Ldbg_fn0_loc1: .quad .Ldbg_fn0_loc1_n, .Ldbg_fn0_loc1_t, 16, 0, .Ldbg_fn0_loc1_s\n"
      ".Ldbg_fn0_loc1_n: .asciz \"r\"\n"
      ".Ldbg_fn0_loc1_t: .asciz \"int\"\n"
      ".Ldbg_fn0_loc1_s: .asciz \"int<64>\"\n"
      ".Ldbg_fn0_loc2: .quad .Ldbg_fn0_loc2_n, .Ldbg_fn0_loc2_t, 24, 0, .Ldbg_fn0_loc2_s\n"
      ".Ldbg_fn0_loc2_n: .asciz \"i\"\n"
      ".Ldbg_fn0_loc2_t: .asciz \"int\"\n"
      ".Ldbg_fn0_loc2_s: .asciz \"int<64>\"\n"
      ".Ldbg_fn0_traps: .quad 3\n"
      ".Ldbg_fn0: .quad .Ldbg_fn0_name, .Ldbg_fn0_file, 0, 3, .Ldbg_fn0_locs, 1, .Ldbg_fn0_traps\n"
      ".Ldbg_fn1_name: .asciz \"Calc\"\n"
      ".Ldbg_fn1_file: .asciz \"" + file + "\"\n"
      ".Ldbg_fn1_locs: .quad .Ldbg_fn1_loc0, .Ldbg_fn1_loc1, .Ldbg_fn1_loc2, .Ldbg_fn1_loc3\n"
      ".Ldbg_fn1_loc0: .quad .Ldbg_fn1_loc0_n, .Ldbg_fn1_loc0_t, 8, 2, .Ldbg_fn1_loc0_s\n"
      ".Ldbg_fn1_loc0_n: .asciz \"a\"\n"
      ".Ldbg_fn1_loc0_t: .asciz \"float\"\n"
      ".Ldbg_fn1_loc0_s: .asciz \"float\"\n"
      ".Ldbg_fn1_loc1: .quad .Ldbg_fn1_loc1_n, .Ldbg_fn1_loc1_t, 16, 2, .Ldbg_fn1_loc1_s\n"
      ".Ldbg_fn1_loc1_n: .asciz \"b\"\n"
      ".Ldbg_fn1_loc1_t: .asciz \"float\"\n"
      ".Ldbg_fn1_loc1_s: .asciz \"float\"\n"
      ".Ldbg_fn1_loc2: .quad .Ldbg_fn1_loc2_n, .Ldbg_fn1_loc2_t, 24, 0, .Ldbg_fn1_loc2_s\n"
      ".Ldbg_fn1_loc2_n: .asciz \"x\"\n"
      ".Ldbg_fn1_loc2_t: .asciz \"float\"\n"
      ".Ldbg_fn1_loc2_s: .asciz \"double\"\n"
      ".Ldbg_fn1_loc3: .quad .Ldbg_fn1_loc3_n, .Ldbg_fn1_loc3_t, 32, 0, .Ldbg_fn1_loc3_s\n"
      ".Ldbg_fn1_loc3_n: .asciz \"y\"\n"
      ".Ldbg_fn1_loc3_t: .asciz \"float\"\n"
      ".Ldbg_fn1_loc3_s: .asciz \"double\"\n"
      ".Ldbg_fn1_traps: .quad\n"
      ".Ldbg_fn1: .quad .Ldbg_fn1_name, .Ldbg_fn1_file, 0, 4, .Ldbg_fn1_locs, 0, .Ldbg_fn1_traps\n"
      ".Ldbg_fn2_name: .asciz \"Main\"\n"
      ".Ldbg_fn2_file: .asciz \"" + file + "\"\n"
      ".Ldbg_fn2_locs: .quad .Ldbg_fn2_loc0, .Ldbg_fn2_loc1, .Ldbg_fn2_loc2, .Ldbg_fn2_loc3\n"
      ".Ldbg_fn2_loc0: .quad .Ldbg_fn2_loc0_n, .Ldbg_fn2_loc0_t, 8, 0, .Ldbg_fn2_loc0_s\n"
      ".Ldbg_fn2_loc0_n: .asciz \"num\"\n"
      ".Ldbg_fn2_loc0_t: .asciz \"int\"\n"
      ".Ldbg_fn2_loc0_s: .asciz \"int<64>\"\n"
      ".Ldbg_fn2_loc1: .quad .Ldbg_fn2_loc1_n, .Ldbg_fn2_loc1_t, 16, 0, .Ldbg_fn2_loc1_s\n"
      ".Ldbg_fn2_loc1_n: .asciz \"fat\"\n"
      ".Ldbg_fn2_loc1_t: .asciz \"int\"\n"
      ".Ldbg_fn2_loc1_s: .asciz \"int<64>\"\n"
      ".Ldbg_fn2_loc2: .quad .Ldbg_fn2_loc2_n, .Ldbg_fn2_loc2_t, 24, 0, .Ldbg_fn2_loc2_s\n"
      ".Ldbg_fn2_loc2_n: .asciz \"d\"\n"
      ".Ldbg_fn2_loc2_t: .asciz \"float\"\n"
      ".Ldbg_fn2_loc2_s: .asciz \"double\"\n"
      ".Ldbg_fn2_loc3: .quad .Ldbg_fn2_loc3_n, .Ldbg_fn2_loc3_t, 48, 4, .Ldbg_fn2_loc3_s\n"
      ".Ldbg_fn2_loc3_n: .asciz \"arr\"\n"
      ".Ldbg_fn2_loc3_t: .asciz \"int[3]\"\n"
      ".Ldbg_fn2_loc3_s: .asciz \"int<64>[3]\"\n"
      ".Ldbg_fn2_traps: .quad 5, 6\n"
      ".Ldbg_fn2: .quad .Ldbg_fn2_name, .Ldbg_fn2_file, 0, 4, .Ldbg_fn2_locs, 2, .Ldbg_fn2_traps\n"
      ".Ldbg_globals: .quad .Ldbg_gbl0, .Ldbg_gbl1\n"
      ".Ldbg_gbl0_n: .asciz \"GLOBAL\"\n"
      ".Ldbg_gbl0_t: .asciz \"int\"\n"
      ".Ldbg_gbl0_s: .asciz \"int\"\n"
      ".Ldbg_gbl0: .quad .Ldbg_gbl0_n, .Ldbg_gbl0_t, -1, .Lg_GLOBAL, 0, .Ldbg_gbl0_s\n"
      ".Ldbg_gbl1_n: .asciz \"MSG\"\n"
      ".Ldbg_gbl1_t: .asciz \"string\"\n"
      ".Ldbg_gbl1_s: .asciz \"string\"\n"
      ".Ldbg_gbl1: .quad .Ldbg_gbl1_n, .Ldbg_gbl1_t, -1, .Lg_MSG, 0, .Ldbg_gbl1_s\n"
      ".Ldbg_classes: .quad 0\n";
  EXPECT_EQ(meta, expected);
}

// A C reader walks the assembled tables the way the runtime's agent does (unaligned
// words, NUL-terminated strings) and prints what it finds.
TEST(DebugTables, TablesReadBackAfterAssembly) {
  // The additions cover what the plain sample lacks: fields declared out of alphabetical order, a
  // class without fields, an array global and a thread-local one that must stay out of the table.
  auto a = analyze(std::string(kSample) +
                   "class Pt { int y; int x; string s; }\nthreadlocal int T;\nint[2] G2;\n"
                   "class Empty { }\n");
  ASSERT_EQ(a.error, "");
  Codegen cg(a.sema.get(), "C:\\dir\\\"q\".kvor", true);
  const std::string meta = sampleMeta(cg, *a.sema);
  // The sections are joined by hand because generate() is not called. The string literals have to
  // be included, since the data of MSG points into them, and the note section marks the stack as
  // not executable.
  std::string text = ".section .data\n" + cg.dataOut.str() + meta + "\n.section .rodata\n" + cg.rdataOut.str() +
                     cg.literalSection() + "\n.section .note.GNU-stack,\"\",@progbits\n";
  // The root holds three count and pointer pairs: words 0 and 1 for functions, 2 and 3 for
  // globals, 4 and 5 for classes. Each pointer leads to an array of row addresses, so the reader
  // follows two pointers to reach a row. It copies words with memcpy because strings of any length
  // stand between the rows and leave them unaligned.
  const std::string reader = R"(#include <stdio.h>
#include <stdint.h>
#include <string.h>
extern unsigned char kvor_dbg_meta[];
static uint64_t w(const void* p, int i) { uint64_t v; memcpy(&v, (const char*)p + 8 * i, 8); return v; }
static const char* s(uint64_t p) { return (const char*)(uintptr_t)p; }
static const void* ptr(uint64_t p) { return (const void*)(uintptr_t)p; }
int main(void) {
  const void* m = kvor_dbg_meta;
  printf("fns=%llu globals=%llu classes=%llu\n", (unsigned long long)w(m, 0), (unsigned long long)w(m, 2),
         (unsigned long long)w(m, 4));
  for (uint64_t i = 0; i < w(m, 0); ++i) {
    const void* f = ptr(w(ptr(w(m, 1)), (int)i));
    printf("fn %s res=%llu locals:", s(w(f, 0)), (unsigned long long)w(f, 2));
    for (uint64_t j = 0; j < w(f, 3); ++j) {
      const void* l = ptr(w(ptr(w(f, 4)), (int)j));
      printf(" %s/%s/%lld/%lld", s(w(l, 0)), s(w(l, 1)), (long long)w(l, 2), (long long)w(l, 3));
    }
    printf(" traps:");
    for (uint64_t t = 0; t < w(f, 5); ++t) printf(" %lld", (long long)w(ptr(w(f, 6)), (int)t));
    printf("\n");
  }
  for (uint64_t k = 0; k < w(m, 2); ++k) {
    const void* g = ptr(w(ptr(w(m, 3)), (int)k));
    const int64_t value = *(const int64_t*)ptr(w(g, 3));
    if (strcmp(s(w(g, 1)), "string") == 0) {
      printf("global %s/%s/%lld/\"%s\"/%lld\n", s(w(g, 0)), s(w(g, 1)), (long long)w(g, 2), s((uint64_t)value),
             (long long)w(g, 4));
    } else {
      printf("global %s/%s/%lld/%lld/%lld\n", s(w(g, 0)), s(w(g, 1)), (long long)w(g, 2), (long long)value,
             (long long)w(g, 4));
    }
  }
  for (uint64_t c = 0; c < w(m, 4); ++c) {
    const void* e = ptr(w(ptr(w(m, 5)), (int)c));
    printf("class %s:", s(w(e, 0)));
    for (uint64_t k = 0; k < w(e, 1); ++k) {
      const void* f = ptr(w(ptr(w(e, 2)), (int)k));
      printf(" %s/%s/%lld", s(w(f, 0)), s(w(f, 1)), (long long)w(f, 2));
    }
    printf("\n");
  }
  printf("file %s\n", s(w(ptr(w(ptr(w(m, 1)), 0)), 1)));
  return 0;
}
)";
  int status = 0;
  const std::string out = x64test::buildAndRun(reader, text, &status);
  ASSERT_EQ(status, 0) << out;
  // Field offsets are asked of the generator instead of being written as numbers, so the test
  // checks that the table agrees with the layout whatever that layout is.
  const int32_t xOff = cg.fieldOffset("main.Pt", "x");
  const int32_t yOff = cg.fieldOffset("main.Pt", "y");
  const int32_t sOff = cg.fieldOffset("main.Pt", "s");
  const std::string file = findFunction(*a.sema, "Fator")->file;
  // T is missing, which leaves three globals. Classes and fields come out in name order, not in
  // declaration order: Empty before Pt, and s, x, y although the source says y, x, s. G2 prints
  // its first element, 0, and its last word is 1 because it is an array.
  EXPECT_EQ(out, "fns=3 globals=3 classes=2\n"
                 "fn Fator res=0 locals: n/int/8/2 r/int/16/0 i/int/24/0 traps: 3\n"
                 "fn Calc res=0 locals: a/float/8/2 b/float/16/2 x/float/24/0 y/float/32/0 traps:\n"
                 "fn Main res=0 locals: num/int/8/0 fat/int/16/0 d/float/24/0 arr/int[3]/48/4 traps: 5 6\n"
                 "global GLOBAL/int/-1/7/0\n"
                 "global MSG/string/-1/\"oi\"/0\n"
                 "global G2/int[2]/-1/0/1\n"
                     "class main.Empty:\n"
                     "class main.Pt: s/string/" +
                     std::to_string(sOff) + " x/int/" + std::to_string(xOff) + " y/int/" + std::to_string(yOff) +
                     "\nfile " + file + "\n")
      << out;
}

// The class table names the classes a value can have: a closed generic instance, never
// a template nor an instance whose type arguments are still type parameters (the Box<T>
// a field of Pair<T> names), whose fields have no layout.
TEST(DebugTables, ClassTableListsClosedInstancesOnly) {
  auto a = analyze(
      "class Box<T> { T v; }\n"
      "class Pair<T> { Box<T> inner; T other; }\n"
      "Box<T> wrap<T>(T x) { Box<T> b = new Box<T>(); b.v = x; return b; }\n"
      "void Main() { Box<int> b = wrap<int>(3); Pair<string> p = new Pair<string>(); println(b.v); }\n");
  ASSERT_EQ(a.error, "");
  Codegen cg(a.sema.get(), "main.kvor", true);
  const std::string meta = cg.emitDebugMeta();
  size_t open = 0, closed = 0;
  for (const auto& [key, info] : a.sema->classes) {
    // The closing quote and line end are part of the search, so the template's key cannot match
    // the row of an instance whose name merely begins with it.
    const bool listed = meta.find("_n: .asciz \"" + key + "\"\n") != std::string::npos;
    EXPECT_EQ(listed, !info.isOpenGeneric()) << key << "\n" << meta;
    ++(info.isOpenGeneric() ? open : closed);
  }
  EXPECT_EQ(open, 3u);    // the templates Box and Pair, and Box<T>
  // Box<string> is named nowhere in the source; it arises from the inner field of Pair<string>.
  EXPECT_EQ(closed, 3u);  // Box<int>, Box<string> and Pair<string>
  // The count in the root must equal the number of closed classes, because a reader uses it to
  // bound its walk over the class rows.
  EXPECT_NE(meta.find("  .quad " + std::to_string(closed) + ", .Ldbg_classes\n"), std::string::npos) << meta;
}

TEST(DebugTables, FileFallsBackToTheSourcePathAndIsEscaped) {
  x64test::EmptyProgram p;
  Codegen cg(p.analysis.sema.get(), "C:\\src\\a\"b.kvor", true);
  FunctionDecl fn;
  fn.name = "f";
  // The declaration's file is left empty, which selects the generator's path C:\src\a"b.kvor. In
  // the .asciz string its backslashes are doubled and its quote is escaped, so the assembler reads
  // back the same path.
  cg.beginDebugFunction(&fn);
  const std::string meta = cg.emitDebugMeta();
  EXPECT_NE(meta.find(".Ldbg_fn0_file: .asciz \"C:\\\\src\\\\a\\\"b.kvor\"\n"), std::string::npos) << meta;
  // A function without locals still defines the label of its list, with no words after it, because
  // the function row refers to that label even when the count is 0.
  EXPECT_NE(meta.find(".Ldbg_fn0_locs: .quad\n"), std::string::npos);
  EXPECT_NE(meta.find(".Ldbg_fn0: .quad .Ldbg_fn0_name, .Ldbg_fn0_file, 0, 0, .Ldbg_fn0_locs, 0, .Ldbg_fn0_traps\n"),
            std::string::npos);
}

TEST(DebugTables, MultiDigitIndexes) {
  x64test::EmptyProgram p;
  Codegen cg(p.analysis.sema.get(), "main.kvor", true);
  // Holding the declarations through pointers keeps their addresses fixed while the vector grows,
  // so those already passed to beginDebugFunction stay valid.
  std::vector<std::unique_ptr<FunctionDecl>> fns;
  for (int i = 0; i < 13; ++i) {
    fns.push_back(std::make_unique<FunctionDecl>());
    fns.back()->name = "f" + std::to_string(i);
    cg.beginDebugFunction(fns.back().get());
  }
  // The loop above left f12 current, so the eleven locals all go to record 12. With no parameters
  // before them, v10 gets index 10 and offset (10 + 1) * 8 = 88.
  for (int j = 0; j < 11; ++j) cg.addDebugLocal("v" + std::to_string(j), Type(1), j, false, false, false);
  for (int k = 0; k < 11; ++k) cg.addDebugGlobal("g" + std::to_string(k), Type(1), ".Lg_g" + std::to_string(k));
  const std::string meta = cg.emitDebugMeta();
  EXPECT_NE(meta.find(".Ldbg_fn12_loc10: .quad .Ldbg_fn12_loc10_n, .Ldbg_fn12_loc10_t, 88, 0, .Ldbg_fn12_loc10_s\n"),
            std::string::npos);
  EXPECT_NE(meta.find(".Ldbg_gbl10: .quad .Ldbg_gbl10_n, .Ldbg_gbl10_t, -1, .Lg_g10, 0, .Ldbg_gbl10_s\n"), std::string::npos);
}

TEST(DebugTables, WithoutDebugTheZeroTableAndNoRecords) {
  auto a = analyze("int G = 1;\nthreadlocal int T;\nvoid Main() { }\n");
  ASSERT_EQ(a.error, "");
  // With both function lists empty, generate() emits program-level text alone, and the function
  // count in the root is 0 for that reason too.
  a.sema->hir.functions.clear();
  a.sema->functions.clear();
  Codegen cg(a.sema.get(), "main.kvor", false);
  const std::string text = cg.generate();
  EXPECT_TRUE(cg.debugGlobals.empty());
  // Without debug the pointers are zero as well as the counts; no .Ldbg_ list label is referred
  // to.
  EXPECT_NE(text.find(".globl kvor_dbg_meta\nkvor_dbg_meta: .quad 0, 0\n  .quad 0, 0\n  .quad 0, 0\n"),
            std::string::npos);
  Codegen dbg(a.sema.get(), "main.kvor", true);
  dbg.generate();
  ASSERT_EQ(dbg.debugGlobals.size(), 1u);  // the thread-local global has no record
  EXPECT_EQ(dbg.debugGlobals[0].name, "G");
}

}  // namespace
}  // namespace kvor
