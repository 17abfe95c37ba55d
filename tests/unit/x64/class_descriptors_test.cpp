// Class descriptors and their registration, field initialisation and class destructors.
#include <map>
#include <set>

#include "asm_reading.h"
#include "runtime_calls.h"
#include "x64_test_support.h"

namespace kvor {
namespace {

using x64test::analyze;
using x64test::callOf;
using x64test::lines;
using x64test::symbolOf;

struct Descriptors {
  x64test::Analysis analysis;
  std::unique_ptr<Codegen> cg;
};

// Emits the descriptor of every class that program emission would describe.
Descriptors describe(const std::string& source) {
  Descriptors d{analyze(source + "\nvoid Main() { }\n"), nullptr};
  EXPECT_EQ(d.analysis.error, "") << source;
  if (!d.analysis.error.empty()) return d;
  d.cg = std::make_unique<Codegen>(d.analysis.sema.get(), "main.kvor", false);
  d.analysis.sema->hir.functions.clear();
  d.analysis.sema->functions.clear();
  d.cg->generate();
  return d;
}

// The lines of one class's descriptor in the read-only data.
std::vector<std::string> descriptorOf(const Codegen& cg, const std::string& key) {
  const auto all = lines(cg.rdataOut.str());
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : all) {
    if (line == Codegen::classDescSymbol(key) + ":") in = true;
    if (in) out.push_back(line);
    if (in && line == "  .align 8") break;
  }
  return out;
}

TEST(ClassDescriptors, Bitmaps) {
  struct Case {
    const char* what;
    std::string source;
    std::string key;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"int and string", "class C { int x; string s; }", "main.C",
       {"kvor_class_desc_main.C:", "  .quad 24  # size", "  .quad 1  # bitmap bytes", "  .byte 4", "  .align 8"}},
      {"subclass marks its base's reference", "class B { string s; }\nclass D : B { int n; list<int> xs; }", "main.D",
       {"kvor_class_desc_main.D:", "  .quad 32  # size", "  .quad 1  # bitmap bytes", "  .byte 10", "  .align 8"}},
      {"inline array of strings marks every element", "class A { string[3] names; }", "main.A",
       {"kvor_class_desc_main.A:", "  .quad 32  # size", "  .quad 1  # bitmap bytes", "  .byte 14", "  .align 8"}},
      {"inline array of ints marks its first word", "class A { int[3] v; }", "main.A",
       {"kvor_class_desc_main.A:", "  .quad 32  # size", "  .quad 1  # bitmap bytes", "  .byte 2", "  .align 8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Descriptors d = describe(c.source);
    if (!d.cg) continue;
    EXPECT_EQ(descriptorOf(*d.cg, c.key), c.expected) << d.cg->rdataOut.str();
  }
}

// An inline array whose elements are wider than a word marks every word of the array.
TEST(ClassDescriptors, WideInlineElementsMarkTheirWholeExtent) {
  auto a = analyze("void Main() { }\n");
  ASSERT_EQ(a.error, "");
  Type pair(TypeKind::Tuple);
  pair.elems = {Type(TypeKind::Int), Type(TypeKind::String)};
  Type pairs(TypeKind::Array);
  pairs.elem = makeSharedType(pair);
  pairs.count = 2;
  ClassInfo info;
  info.size = 40;
  info.hasHeader = true;
  info.fields["pairs"] = FieldInfo{pairs, 8};
  a.sema->classes["main.T"] = info;
  Codegen cg(a.sema.get(), "main.kvor", false);
  for (const ClassDescriptor& descriptor : classDescriptors(*a.sema)) {
    if (descriptor.key == "main.T") cg.emitClassDesc(descriptor);
  }
  EXPECT_EQ(descriptorOf(cg, "main.T"),
            (std::vector<std::string>{"kvor_class_desc_main.T:", "  .quad 40  # size", "  .quad 1  # bitmap bytes",
                                      "  .byte 30", "  .align 8"}));
}

TEST(ClassDescriptors, SizeSeventyTwoFromTheLayout) {
  // Header word and eight fields: 72 bytes, 9 words, the ninth word's bit in byte 2.
  Descriptors d = describe("class N { int a; int b; int c; int d; int e; int f; int g; string z; }");
  ASSERT_TRUE(d.cg);
  ASSERT_EQ(d.cg->classSize("main.N"), 72);
  EXPECT_EQ(descriptorOf(*d.cg, "main.N"),
            (std::vector<std::string>{"kvor_class_desc_main.N:", "  .quad 72  # size", "  .quad 2  # bitmap bytes",
                                      "  .byte 0, 1", "  .align 8"}));
}

TEST(ClassDescriptors, RegistrationOrderAndStartUpLines) {
  Descriptors d = describe(
      "class Zeta { int z; }\nclass Alpha { int a; }\ninterface I { void m(); }\nclass Box<T> { T v; }\n"
      "class Empty { }\nstruct P { int x; }");
  ASSERT_TRUE(d.cg);
  EXPECT_EQ(d.cg->classIds.at("main.Alpha"), 1);
  EXPECT_EQ(d.cg->classIds.at("main.P"), 2);
  EXPECT_EQ(d.cg->classIds.at("main.Zeta"), 3);
  EXPECT_EQ(d.cg->classIds.count("main.I"), 0u);
  EXPECT_EQ(d.cg->classIds.count("main.Box"), 0u);
  EXPECT_EQ(d.cg->classIds.count("main.Empty"), 0u);  // no field and no base
  EXPECT_EQ(d.cg->classIds.size(), 3u);
  // At start-up each described class is registered in the order of its id (the runtime
  // numbers them as they come), with its size, the length of its bitmap and the bitmap
  // itself, 16 bytes past the descriptor's start.
  const auto init = x64test::instructions(d.cg->classInitOut.str());
  std::vector<std::map<std::string, std::string>> registrations;
  for (size_t at = x64test::findCall(init, symbolOf(Builtin::SetClassDesc)); at < init.size();
       at = x64test::findCall(init, symbolOf(Builtin::SetClassDesc), at + 1)) {
    registrations.push_back(x64test::callArguments(init, at));
  }
  ASSERT_EQ(registrations.size(), 3u);
  const char* const order[] = {"main.Alpha", "main.P", "main.Zeta"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(registrations[i]["%rcx"], "$" + std::to_string(d.cg->classSize(order[i])));
    EXPECT_EQ(d.cg->classIds.at(order[i]), static_cast<int32_t>(i + 1));
    const auto words = x64test::quadWords(d.cg->rdataOut.str(), Codegen::classDescSymbol(order[i]));
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(registrations[i]["%rcx"], "$" + words[0]);
    EXPECT_EQ(registrations[i]["%rdx"], "$" + words[1]);
    EXPECT_EQ(registrations[i]["%r8"], Codegen::classDescSymbol(order[i]) + "+16(%rip)");
  }
}

// Fields of generic classes that name generic classes over their template's own type
// parameters (ListStore<T> in Wrapper<T>, Pair<T, Node<T>>, list<ListStore<T>>) make
// instances over those open parameters while the templates are checked; only the
// instances the program makes get an id, a descriptor, a vtable and a name.
TEST(ClassDescriptors, InstancesOverOpenParametersAreNeitherDescribedNorEmitted) {
  Descriptors d = describe(
      "class ListStore<T> { list<T> items; }\nclass Node<T> { T v; Node<T> next; }\n"
      "class Pair<A, B> { A a; B b; }\n"
      "class Wrapper<T> { ListStore<T> inner; Pair<T, Node<T>> pair; list<ListStore<T>> many; }\n"
      "Wrapper<int> w;");
  ASSERT_TRUE(d.cg);
  std::set<std::string> described;
  for (const auto& [key, id] : d.cg->classIds) described.insert(key);
  EXPECT_EQ(described, (std::set<std::string>{"main.ListStore_x5bi32_x5d", "main.Node_x5bi32_x5d",
                                              "main.Pair_x5bi32_x5d_x5bCmain.Node_x5bi32_x5d_x5d",
                                              "main.Wrapper_x5bi32_x5d"}));
  // Ids are 1, 2, ... with no gap where an open instance was left out.
  std::set<int32_t> ids;
  for (const auto& [key, id] : d.cg->classIds) ids.insert(id);
  EXPECT_EQ(ids, (std::set<int32_t>{1, 2, 3, 4}));
  // An open parameter's mangled text ("T:T") appears nowhere in the emitted program.
  const std::string emitted = d.cg->rdataOut.str() + d.cg->dataOut.str() + d.cg->classInitOut.str() +
                              d.cg->literalOut.str() + d.cg->textOut.str();
  EXPECT_EQ(emitted.find("_x3a"), std::string::npos) << emitted;
}

// The store of a fresh field value into the object held at `object`, then the write
// barrier: a collection in the allocation that made the value may have promoted the object.
std::vector<std::string> barrieredStore(int32_t offset, int barrier) {
  const std::string off = std::to_string(offset);
  const std::string skip = ".Lwb_skip_" + std::to_string(barrier);
  return {"movq -24(%rbp), %r10",
          "movq %rax, " + off + "(%r10)",
          "leaq " + off + "(%r10), %r11",
          "movq -24(%rbp), %rax",
          "testq %rax, %rax",
          "je " + skip,
          "movq -8(%rax), %rcx",
          "bt $32, %rcx",
          "jnc " + skip,
          "bt $36, %rcx",
          "jc " + skip,
          "movq -24(%rbp), %rcx",
          "movq %r11, %rdx",
          "subq $32, %rsp",
          callOf(Builtin::WriteBarrierSlow),
          "addq $32, %rsp",
          skip + ":"};
}

TEST(ClassDescriptors, FieldInitialisationAndDestructor) {
  auto a = analyze("class C { list<int> xs; map<string, int> m; int n; }\nclass E { int n; }\nvoid Main() { }\n");
  ASSERT_EQ(a.error, "");
  Codegen cg(a.sema.get(), "main.kvor", false);
  const int32_t m = cg.fieldOffset("main.C", "m");
  const int32_t xs = cg.fieldOffset("main.C", "xs");
  cg.nextSlot = 2;
  cg.genInitClassFields("main.C");
  // Fields in name order: m before xs, each stored through the write barrier.
  std::vector<std::string> expected = {"movq %r10, -24(%rbp)", "movq $1, %rcx", "subq $32, %rsp",
                                       callOf(Builtin::MapNew), "addq $32, %rsp"};
  for (const std::string& line : barrieredStore(m, 0)) expected.push_back(line);
  for (const std::string& line :
       {std::string("subq $32, %rsp"), callOf(Builtin::ListNew), std::string("addq $32, %rsp")}) {
    expected.push_back(line);
  }
  for (const std::string& line : barrieredStore(xs, 1)) expected.push_back(line);
  expected.push_back("movq -24(%rbp), %r10");
  EXPECT_EQ(lines(cg.textOut.str()), expected);
  cg.textOut.str("");
  cg.genClassDestructor("main.C");
  EXPECT_EQ(lines(cg.textOut.str()),
            (std::vector<std::string>{
                "movq " + std::to_string(m) + "(%r12), %rcx", "testq %rcx, %rcx", "je .Lclass_dtor_map_skip_0",
                "subq $32, %rsp", callOf(Builtin::MapFree), "addq $32, %rsp", ".Lclass_dtor_map_skip_0:",
                "movq " + std::to_string(xs) + "(%r12), %rcx", "testq %rcx, %rcx", "je .Lclass_dtor_list_skip_1",
                "subq $32, %rsp", callOf(Builtin::ListFree), "addq $32, %rsp", ".Lclass_dtor_list_skip_1:"}));
  cg.textOut.str("");
  cg.genInitClassFields("main.E");
  cg.genClassDestructor("main.E");
  EXPECT_EQ(lines(cg.textOut.str()), (std::vector<std::string>{"movq %r10, -32(%rbp)", "movq -32(%rbp), %r10"}));
  cg.textOut.str("");
  cg.genInitClassFields("main.Missing");
  cg.genClassDestructor("main.Missing");
  EXPECT_EQ(cg.textOut.str(), "");
}

TEST(ClassDescriptors, SubclassInitialisesBaseFieldsFirst) {
  auto a = analyze("class B { list<int> zs; }\nclass D : B { list<int> bs; }\nvoid Main() { }\n");
  ASSERT_EQ(a.error, "");
  Codegen cg(a.sema.get(), "main.kvor", false);
  cg.genInitClassFields("main.D");
  std::vector<std::string> stores;
  for (const std::string& line : lines(cg.textOut.str())) {
    if (line.rfind("movq %rax, ", 0) == 0 && line.find("(%r10)") != std::string::npos) stores.push_back(line);
  }
  EXPECT_EQ(stores, (std::vector<std::string>{
                        "movq %rax, " + std::to_string(cg.fieldOffset("main.D", "zs")) + "(%r10)",
                        "movq %rax, " + std::to_string(cg.fieldOffset("main.D", "bs")) + "(%r10)"}));
}

}  // namespace
}  // namespace kvor
