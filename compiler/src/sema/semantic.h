// kvor::Semantic: what the semantic analysis of one program gives the lowering, the back
// ends, the language server and the debug adapter: its tables (classes, enums, functions,
// globals, the HIR program) and the queries over them. The checker that fills them
// (kvor::Checker, sema/checker.h) and its helpers are private to sema/: a client makes an
// analyser with makeSemantic and sees only this interface.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frontend/ast.h"
#include "frontend/compile_error.h"
#include "frontend/hir.h"
#include "frontend/type.h"

namespace kvor {

// One field of a class: resolved type and byte offset from the start of the object.
struct FieldInfo {
  Type type;
  int32_t offset = 0;
};

// One property of a class with its synthesised accessors (not owned).
struct PropertyInfo {
  Type type;
  FunctionDecl* getter = nullptr;
  FunctionDecl* setter = nullptr;
  int32_t visibility = 0;
};

// Everything the analyser knows of one class, struct, interface, actor or generic class
// instance. Records live in Semantic::classes (a std::map), so a reference to one stays
// valid while other records are inserted.
struct ClassInfo {
  ClassDecl* decl = nullptr;  // an instance points at its template's declaration
  int32_t size = 0;           // bytes, at least 8 once laid out
  bool hasHeader = false;     // a class: one vtable word at offset 0; a struct: none
  bool layoutDone = false;
  bool layoutInProgress = false;
  std::map<std::string, FieldInfo> fields;  // own fields, not those of the bases
  std::map<std::string, bool> atomicFields;
  std::map<std::string, int32_t> fieldVisibility;
  std::map<std::string, PropertyInfo> properties;
  std::vector<FunctionDecl*> methods;        // non-constructors, declaration order
  std::vector<FunctionDecl*> constructors;   // declaration order
  std::string base;                          // qualified base class name, empty for none
  std::vector<std::string> derives;
  FunctionDecl* equalityFunction = nullptr;
  FunctionDecl* comparisonFunction = nullptr;
  FunctionDecl* hashFunction = nullptr;
  FunctionDecl* cloneFunction = nullptr;
  bool isGenericTemplate = false;
  bool isInstance = false;
  // An instance over type parameters (ListStore<T> named inside another template): it
  // names a type while templates are checked; no object of it is ever made.
  bool isOpenInstance = false;
  // A template or an open instance: the back ends emit nothing of it (no vtable,
  // descriptor, name or method).
  bool isOpenGeneric() const { return isGenericTemplate || isOpenInstance; }
  std::vector<std::string> typeParams;
  std::vector<Type> typeArgs;
  std::string templateName;
  std::vector<std::vector<Type>> interfaceTypeArgs;  // parallel to the interface list
  // Stores the values written after the class's own fields into `this`; null when no
  // field has one. Not a method of the vtable: the back ends call it on each new object.
  FunctionDecl* fieldInitialiser = nullptr;
  std::map<std::string, std::string> nestedEnums;  // enums declared inside: short name -> enum key
  // A base class written with type arguments: the base template's qualified name with the
  // arguments as written (resolved again in each instance); no arguments otherwise.
  Type genericBase;
  // Progress of the registration checks of a declared class: 0 not started, 1 running,
  // 2 done. Instances are complete when made and keep 0.
  int8_t headerState = 0;
  int8_t membersState = 0;
  // Instances of this template made while its checks were running: they get their fields
  // and methods once the template's member checks are done.
  std::vector<std::string> unfinishedInstances;
};

// One entry of the function list. The declaration is owned by the Program or the analyser.
struct FunctionEntry {
  FunctionDecl* decl = nullptr;
  std::string module;  // empty for the root file
};

// One 8-byte word of a global's static data: its bits, or the address of the string
// constant `text` when `isString` is set.
struct GlobalDataWord {
  int64_t bits = 0;
  bool isString = false;
  std::string text;
};

// Symbol-safe form of a text: [.0-9A-Z_a-z] kept, every other byte as "_x%02x".
std::string sanitizeSymbol(const std::string& text);
// A type as the program writes it ("int", "int<64>", "double", "list<string>",
// "func<bool, int>", "Box<int>"), without module prefixes; "?" for the unknown type. A
// generic instance reached only by its symbol needs the analyser: Semantic::typeText.
std::string typeToText(const Type& type);

// The value of a `const` global of a scalar type, as its static data holds it: `bits` is
// the integer, the bool (0 or 1), the char's code or the double's bit pattern, by `type`;
// a string's value is `text`.
struct ConstantValue {
  Type type;
  int64_t bits = 0;
  std::string text;
};

class Semantic {
 public:
  virtual ~Semantic();
  Semantic(const Semantic&) = delete;
  Semantic& operator=(const Semantic&) = delete;

  // Runs every pass; throws CompileError at the first error. The warnings the passes
  // record stay in `warnings`; unless `writesWarnings` is cleared they are also written
  // to standard error as it returns or throws (writeWarnings). The
  // HIR lowering that ends an analysis belongs to the middle end, which sits above this
  // library: clients call kvor::analyzeProgram (middle/analysis.h), which runs analyze
  // and then fills `hir`. The HIR simplifier likewise runs through the middle end
  // (kvor::optimizeProgramHir).
  virtual void analyze() = 0;

  // The error at `line` of the declaration `origin` (its module's file, or the root's),
  // "<path>:<line>: semantic error: <message>"; for stages after analysis that refuse a
  // construct.
  CompileError errorIn(const Decl& origin, int32_t line, const std::string& message) const;
  // Writes the recorded warnings not written yet, "<path>:<line>: warning: <message>"
  // and a newline each, in line order within each file (files in the order their first
  // warning was found), whatever order the passes found them in.
  void writeWarnings(std::ostream& out);

  // ---- queries that answer without asserting: usable on the tables of an analysis that
  // stopped at an error too (the language server's case) ----
  // The global the program writes as `name`: "LIMIT" for one of the root file, "geo.LIMIT"
  // for one of module `geo`; null when there is none.
  const VarDecl* findGlobal(const std::string& name) const;
  // The type of the declaration the program writes as `name`: a global's resolved type,
  // or the function type of the one non-generic free function of that name; nothing for
  // any other name (unknown, overloaded or generic).
  std::optional<Type> declarationType(const std::string& name) const;
  // The static data computed for a global (globalDataWords); null for a global the
  // analysis did not reach.
  const std::vector<GlobalDataWord>* findGlobalData(const VarDecl& global) const;
  // The value of a `const` global of type int, uint, float, bool, char or string; nothing
  // for a global that is not such a constant or whose value the analysis did not compute.
  std::optional<ConstantValue> constantValue(const VarDecl& global) const;
  std::optional<ConstantValue> constantValue(const std::string& name) const;
  ClassInfo* findClass(const std::string& qualifiedName);
  const ClassInfo* findClass(const std::string& qualifiedName) const;

  // ---- type texts ----
  // The text every diagnostic shows for a type: typeToText, with a generic instance shown
  // as its template over its type arguments ("Stack<int>", not its symbol).
  std::string typeText(const Type& type) const;
  // A qualified class name as messages show it: a generic instance's symbol becomes its
  // template over its type arguments ("main.Stack<int>"); any other name is unchanged.
  std::string classText(const std::string& name) const;
  // The type as the program's root file writes it, for the debugger and hover texts:
  // typeText, but a class or enum of an imported module keeps its module wherever it
  // stands, type arguments included ("inv.Bag<inv.Item>", "list<inv.Item>").
  std::string qualifiedTypeText(const Type& type) const;
  // A qualified class name the same way: "inv.Bag<inv.Item>", "Stack<int>" for a class
  // of the root file.
  std::string qualifiedClassText(const std::string& name) const;

  // ---- type names and relations ----
  // The symbol-safe text of a type, and of a list of types, as instance names use them.
  std::string mangleType(const Type& type) const;
  std::string mangleTypeList(const std::vector<Type>& types) const;
  // The key of the instance of the generic class `base` over `args`.
  std::string genericInstanceName(const std::string& base, const std::vector<Type>& args) const;
  bool isAssignable(const Type& target, const Type& source) const;
  bool isSubclassOf(const std::string& derived, const std::string& base) const;
  bool implementsInterface(const std::string& className, const std::string& interfaceName) const;
  // The keys of the classes with objects (classes with a vtable, in key order) that a
  // value of the class or interface `typeKey` may refer to: the class and its
  // subclasses, or the classes implementing the interface.
  std::vector<std::string> classesHeldBy(const std::string& typeKey) const;

  // ---- classes, slots and static data, for a program the analysis accepted ----
  Type lookupFieldType(const ClassInfo& info, const std::string& name, int32_t* offsetOut = nullptr) const;
  int32_t methodSlot(const std::string& name, uint64_t paramCount) const;
  bool isVirtualSlot(int32_t slot) const;
  FunctionDecl* methodForSlot(const std::string& className, int32_t slot) const;
  // The field initialisers a new object of the class runs, base class first.
  std::vector<const FunctionDecl*> fieldInitialisers(const std::string& classKey) const;
  // The static data a global starts with, every back end alike: the words of a constant
  // initialiser (a fixed array's elements flattened, nested arrays padded to their size;
  // the back end pads the rest with zeros), none without an initialiser or for a list or
  // map the entry function creates. The analysis computed them (checkGlobalInitialisers),
  // before the lowering may release the bodies of compiletime functions. Asserts that the
  // analysis reached the global: findGlobalData is the query that does not.
  const std::vector<GlobalDataWord>& globalDataWords(const VarDecl& global) const;
  // The initial words of a thread's block of thread-local globals, in the order of their
  // offsets (threadLocalBytes each): every thread starts with the values of their
  // initialisers.
  std::vector<GlobalDataWord> threadLocalImage() const;

  // ---- state (read by the back ends, the language server, the debug adapter and tests) ----
  Program& program;
  HirProgram hir;
  std::string sourcePath;
  std::map<std::string, ClassInfo> classes;     // qualified name -> record (stable nodes)
  std::map<std::string, int32_t> methodSlots;   // "name/paramCount" -> slot
  std::map<int32_t, int32_t> slotClassCounts;   // slot -> classes declaring it
  // The instances of generic methods that take vtable slots: (class or interface key,
  // slot) -> the instance of the method that class declares, for those type arguments.
  std::map<std::pair<std::string, int32_t>, FunctionDecl*> genericMethodSlots;
  std::map<std::string, EnumDecl*> enums;       // qualified name -> declaration
  std::vector<FunctionEntry> functions;         // the function list
  std::vector<VarDecl*> globals;
  // The static data of each global (globalDataWords).
  std::unordered_map<const VarDecl*, std::vector<GlobalDataWord>> globalData;
  std::vector<std::string> linkLibraries;       // extern libraries, first-seen order
  struct Warning {
    std::string path;  // the file it concerns: an imported module's or the root's
    int32_t line = 0;
    std::string message;
    // The construct it is about on `line`, as an error marks one: the column of its first
    // byte and the column just past its last one, counted from 1 (`column` 0 when
    // unknown, `endColumn` 0 when it ends on a later line). With `encloses` they are the
    // columns of the expression or statement the warning arose in, and a name the
    // message quotes is looked for inside them first.
    int32_t column = 0;
    int32_t endColumn = 0;
    bool encloses = false;
  };
  std::vector<Warning> warnings;                // in the order found
  size_t warningsWritten = 0;                   // how many of them writeWarnings wrote
  // Whether analyze writes the warnings to standard error as it ends; the language
  // server clears it and publishes `warnings` itself.
  bool writesWarnings = true;
  // Generic instances made by the analysis, in the order made.
  std::vector<FunctionDecl*> pendingInstances;
  // The option and result types that `==` or `!=` compares (both operands of the one
  // type), each with its operator once, where the first such comparison stands; a
  // comparison names its entry (OperatorMethods::comparedCell). The middle end builds
  // their equality functions (middle/cell_equality.h).
  struct ComparedCell {
    Type cell;
    int32_t op = 0;  // BinaryOp::Eq or BinaryOp::Ne
    std::string module;
    std::string file;
    int32_t line = 0;
  };
  std::vector<ComparedCell> comparedCells;

 protected:
  // Only the checker makes one (makeSemantic). The program must outlive the analyser.
  Semantic(Program& program, const std::string& sourcePath);
};

// An analyser of `program` (kvor::Checker): registers modules, aliases and declarations by
// module, and checks the module dependencies. Throws CompileError on an alias conflict,
// an undeclared dependency or a dependency cycle. The program must outlive the analyser.
std::unique_ptr<Semantic> makeSemantic(Program& program, const std::string& sourcePath);

// The bytes a thread-local global of this type takes in a thread's block, a whole number of
// words: a fixed array holds its elements there, any other value one word.
int32_t threadLocalBytes(const Type& type);

}  // namespace kvor
