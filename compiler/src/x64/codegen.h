// kvor::Codegen: the x64 code generator. One object per compilation turns the analysed
// program (after the HIR simplifier) into one AT&T assembly text for the GNU assembler,
// following the Microsoft x64 calling convention inside the program.
//
// The class in four parts, each section named after the file that defines it:
//   core                   the program's order of output (codegen.cpp), emission
//                          primitives, symbols, frame slots, the string pool, the data
//                          section, checks, class descriptors, debug tables, the peephole
//                          passes and the target (emit_primitives.cpp ... target_linux.cpp)
//   HIR generator          functions from their HIR bodies (hir_*.cpp, local_variables.cpp)
//   syntax-tree generator  functions without a HIR body, or all under the test switch
//                          (ast_*.cpp)
//   shared emitters        what both generators call: the function frame, operators,
//                          calls and call kinds, assignment forms, object creation, tagged
//                          values, parallel foreach (function_frame.cpp, operators.cpp,
//                          calls.cpp, call_kinds.cpp, assignment_forms.cpp,
//                          object_creation.cpp, enum_option_result.cpp,
//                          hir_parallel_foreach.cpp)
// The state is two records: FunctionGenState (the function being generated, reset for
// each) and ProgramGenState (everything that outlives one function).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frontend/ast.h"
#include "frontend/compile_error.h"
#include "frontend/hir.h"
#include "frontend/type.h"
#include "middle/builtin_calls.h"
#include "middle/class_descriptors.h"
#include "middle/class_fields.h"
#include "middle/entry_setup.h"
#include "middle/lifted_bodies.h"
#include "middle/store_barriers.h"
#include "middle/null_operands.h"
#include "middle/runtime_abi.h"
#include "sema/semantic.h"
#include "sema/stdlib_table.h"
#include "x64/asm_text.h"
#include "x64/safepoint_polls.h"
#include "x64/text_section_writer.h"

namespace kvor {

struct ShiftLeftPlan;
struct FrameStructLayout;

// An integer as assembly text: immediates, displacements, label numbers.
inline std::string num(int64_t value) { return std::to_string(value); }

// Float and double values live in xmm registers.
inline bool isFloatType(const Type& t) { return t.kind == TypeKind::Float; }

// The syntax-tree form of neverNull (middle/null_operands.h).
inline bool neverNull(const Expr* e) {
  return e == nullptr || e->kind == ExprKind::StringLit || e->kind == ExprKind::This || e->kind == ExprKind::New;
}

// The integer argument registers of the Microsoft x64 convention, in order.
inline constexpr const char* kIntArgRegisters[4] = {"%rcx", "%rdx", "%r8", "%r9"};

// The record of one visible variable in the generator's scope stack.
struct CodegenVar {
  Type type = Type(TypeKind::Unknown, 64);
  int32_t policy = MemoryPolicy::Stack;  // a MemoryPolicy value
  int32_t slot = -1;       // frame slot; -1 for globals
  bool isGlobal = false;   // addressed through `label`
  std::string label;       // data label of a global
  int32_t tlsOffset = -1;  // byte offset of a thread-local global in the thread's block
  bool byRef = false;      // the slot holds the variable's address (ref, out, in)
  bool isAtomic = false;
  int32_t frameArea = -1;  // a struct kept in the frame: the lowest slot of its blocks
};

// An object the current function releases when it returns.
struct OwnedObject {
  int32_t slot = 0;
  int32_t policy = 0;
  int32_t size = 0;
  std::string className;
};

// A generic template, or a method of a generic class template: never generated.
bool isGenericDecl(const Semantic& semantic, const FunctionDecl& decl);

// True when the syntax-tree expression's value is a new object that nobody else holds:
// a construction, a literal, or a call other than the reads that hand out stored objects.
bool isFreshAstValue(const Expr* expr);

// A cleanup is something a jump out of its statement must undo: a linked exception
// record (slot = first of its record slots) or a held lock (slot = the slot holding the
// lock's address); loopDepth is loopLabels.size() when it began.
struct HirCleanup {
  bool isLock = false;
  int32_t slot = 0;
  size_t loopDepth = 0;
};

// The generator's state for the one function being generated. Every field starts as
// below at the start of each function (Codegen::resetFunctionState, one statement), for
// the HIR generator and any other generator of function bodies alike; program-wide state
// (string pool, label counter, class ids, output streams) is ProgramGenState.
struct FunctionGenState {
  const FunctionDecl* currentFunction = nullptr;
  // ---- frame: scopes of visible variables, slots, promoted registers ----
  std::vector<std::map<std::string, CodegenVar>> scopes;
  int32_t nextSlot = 0;
  std::map<int32_t, std::string> slotRegisters;
  uint64_t usedRegisterCount = 0;
  std::set<std::string> noPromoteNames;
  int32_t r10Live = 0;
  int32_t returnSlot = -1;
  bool returnIsFloat = false;
  // The slot holding the address of the storage the caller gave for the struct result
  // (0: none, the result goes to a heap block); -1 when the function takes none.
  int32_t resultStorageSlot = -1;
  // The call that is to write its struct result into storage (genValueIntoStorage): its
  // target (or, for a call through a function value, the call itself), the instruction
  // that puts the storage's address in %r11, and whether it did.
  const FunctionDecl* storageCallTarget = nullptr;
  const HirCall* storageClosureCall = nullptr;
  std::string storageAddressLoad;
  bool storageTaken = false;
  // ---- what the function releases when it returns, and its GC roots ----
  std::vector<OwnedObject> ownedObjects;
  int32_t arenaSlot = -1;
  std::vector<int32_t> ownedListSlots;
  std::vector<int32_t> ownedMapSlots;
  std::vector<int32_t> gcRootSlots;
  // ---- environments of lambdas and tasks ----
  int32_t closureEnvSlot = -1;
  int32_t taskEnvSlot = -1;
  int32_t taskResultSlot = -1;
  // ---- statements: pending cleanups, loop labels (continue, break), counted loops ----
  std::vector<HirCleanup> hirCleanups;
  std::vector<std::pair<std::string, std::string>> loopLabels;
  std::map<std::string, int64_t> loopBounds;
  std::set<std::string> countedLoopVars;
  // ---- facts of the body gathered before any code (collectHirFacts) ----
  std::set<std::string> addressedNames;
  std::set<std::string> escapingNames;
  std::set<std::string> frameStructNames;  // struct locals kept in the frame (middle/frame_structs.h)
  bool releasesNoLocal = false;  // no escape facts for the body: every local's object escapes
  bool functionHasTry = false;
  // Whether the function may release the object of local `name` when it returns.
  bool mayReleaseLocal(const std::string& name) const { return !releasesNoLocal && escapingNames.count(name) == 0; }
};

// The program-wide state of the generator: what the program is, where the text goes,
// and what one function's code leaves for the others or for the end of the program
// (labels, pooled strings, symbols, lifted bodies waiting, debug records). It lives as
// long as the generator; per-function state is FunctionGenState.
struct ProgramGenState {
  ProgramGenState(Semantic* semanticModel, std::string sourcePathText, bool debugFlag, bool forceAstPath)
      : semantic(semanticModel), sourcePath(std::move(sourcePathText)), debug(debugFlag), forceAst(forceAstPath) {}

  // ---- debug records ----
  struct DebugLocal {
    std::string name;
    Type type;
    int32_t slot = 0;
    bool byRef = false;
    bool isParam = false;
    bool inlineArray = false;
  };
  struct DebugFunction {
    const FunctionDecl* decl = nullptr;  // not owned
    std::string name;  // as the debugger shows the frame
    std::string file;
    std::vector<DebugLocal> locals;
    std::vector<int32_t> trapLines;
  };
  struct DebugGlobal {
    std::string name;
    Type type;
    std::string label;
  };

  // ---- the input and the switches ----
  Semantic* semantic;
  std::string sourcePath;
  bool debug = false;
  // Every function from the syntax tree (a test switch).
  bool forceAst = false;
  // ---- output streams, joined by generate ----
  AsmText textOut;
  // The buffer a function's body was written into, kept empty with its room for the next
  // body (beginFunctionBody, endFunctionBody).
  AsmText spareBodyBuffer;
  // The finished text section; textOut's complete lines move here after each function.
  TextSectionWriter textSection{".section .text\n"};
  AsmText dataOut;
  AsmText rdataOut;
  // String literals, in a section of their own, each behind its tag and header.
  AsmText literalOut;
  AsmText classInitOut;
  // The safe-point polls of the function being generated, whose slow paths follow its code.
  SafepointPolls safepointPolls;
  // ---- names, labels and counters ----
  // The memory operands of frame slots, each written once: slots 0, 1, 2 ... by index,
  // any other slot by number. Neither container moves a string it holds.
  mutable std::vector<std::unique_ptr<const std::string>> frameSlotOperands;
  mutable std::map<int32_t, std::string> otherFrameSlotOperands;
  std::unordered_map<const FunctionDecl*, std::string> symbolCache;
  std::map<std::string, std::string> stringPool;
  int32_t stringCounter = 0;
  int32_t labelCounter = 0;
  int32_t writeBarrierCounter = 0;
  std::map<std::string, int32_t> tlsOffsets;
  int32_t tlsSize = 0;
  std::unordered_map<std::string, int32_t> classIds;
  std::vector<std::string> registerPool{"%rbx", "%r13", "%r14", "%r15"};
  // ---- bodies lifted or queued for generation after the current one ----
  std::vector<std::pair<FunctionDecl*, std::unique_ptr<HirBlock>>> pendingHirFunctions;
  std::vector<FunctionDecl*> pendingAstFunctions;
  std::vector<std::unique_ptr<FunctionDecl>> syntheticDecls;
  // Expressions the syntax-tree generator makes on the spot (`this` receivers).
  std::vector<std::unique_ptr<Expr>> syntheticExprs;
  int32_t taskCounter = 0;
  int32_t lambdaCounter = 0;
  // ---- what the program uses ----
  bool usesExceptions = false;
  bool usesTasks = false;
  // Whether some body starts a task, decided once on first use (programSpawnsTasks).
  std::optional<bool> spawnsTasksCache;
  // The HIR table's bodies are asked that question one by one, each just before its
  // code is written (while it is still whole and fresh in the cache): how many have been
  // asked, in table order, and whether one of them starts a task.
  size_t spawnScannedFunctions = 0;
  bool spawnScanFound = false;
  // ---- debug records of the functions and globals generated so far ----
  std::vector<DebugFunction> debugFunctions;
  std::vector<DebugGlobal> debugGlobals;
  int32_t currentDebugFunction = -1;
  int32_t lastMarkedLine = -1;
  // Frame names and files of lifted task and lambda bodies, set when lifted.
  std::map<const FunctionDecl*, LiftedBodyPlace> liftedDebugPlaces;
  // ---- user extern functions whose bridging stubs the text calls, in first-use order ----
  std::vector<const FunctionDecl*> externStubs;
  std::map<std::string, std::string> externStubNames;  // extern name -> stub symbol
  // ---- the targets of checked downcasts, whose tables follow the functions ----
  std::set<std::string> classCastTargets;
};

class Codegen : private FunctionGenState, private ProgramGenState {
 public:
  // `semantic` must outlive the generator; it is only read.
  // `forceAstPath` generates every function from the syntax tree (a test switch).
  Codegen(Semantic* semantic, const std::string& sourcePath, bool debug, bool forceAstPath = false);
  ~Codegen();
  Codegen(const Codegen&) = delete;
  Codegen& operator=(const Codegen&) = delete;

  // Starts the state of a new function: every FunctionGenState field to its initial value.
  void resetFunctionState() { static_cast<FunctionGenState&>(*this) = FunctionGenState{}; }

  // ======== what the unit tests of the primitives drive and read directly ========
  // The state they set up or inspect.
  using FunctionGenState::addressedNames;
  using FunctionGenState::arenaSlot;
  using FunctionGenState::escapingNames;
  using FunctionGenState::frameStructNames;
  using FunctionGenState::functionHasTry;
  using FunctionGenState::loopBounds;
  using FunctionGenState::nextSlot;
  using FunctionGenState::noPromoteNames;
  using FunctionGenState::ownedListSlots;
  using FunctionGenState::ownedMapSlots;
  using FunctionGenState::ownedObjects;
  using FunctionGenState::scopes;
  using FunctionGenState::slotRegisters;
  using FunctionGenState::usedRegisterCount;
  using ProgramGenState::classIds;
  using ProgramGenState::classInitOut;
  using ProgramGenState::currentDebugFunction;
  using ProgramGenState::dataOut;
  using ProgramGenState::debugFunctions;
  using ProgramGenState::debugGlobals;
  using ProgramGenState::labelCounter;
  using ProgramGenState::lastMarkedLine;
  using ProgramGenState::pendingHirFunctions;
  using ProgramGenState::literalOut;
  using ProgramGenState::rdataOut;
  using ProgramGenState::semantic;
  using ProgramGenState::textOut;
  using ProgramGenState::textSection;
  using ProgramGenState::tlsOffsets;
  using ProgramGenState::tlsSize;
  using ProgramGenState::usesExceptions;

  // ---- program emission: the order of the output and the function tables (codegen.cpp) ----
  // The whole program as assembly text. Called once. Throws CompileError for a program
  // this back end cannot express (a global initialiser that is not a constant, an extern
  // signature that cannot be bridged, a function that would need the syntax-tree path).
  std::string generate();

  // ---- emission primitives: labels, lines, runtime calls, allocation, class layout (emit_primitives.cpp) ----
  // ".L" + prefix + "_" + the program-wide label counter.
  std::string newLabel(std::string_view prefix);
  // Writes one line made of `pieces` (text, characters, decimal integers: AsmText::line)
  // and one newline; nothing is added in front.
  template <class... Pieces>
  void emit(AsmText& out, const Pieces&... pieces) {
    out.line(pieces...);
  }
  void emit(std::ostream& out, std::string_view line);
  // The collector's safe-point poll at the current point of the body: at every loop's
  // back edge and at each function's entry, so that no thread runs generated code for
  // long without reaching one (safepoint_polls.h).
  void emitSafepointPoll();
  // Appends the value just computed (%rax, or %xmm0 when `isFloat`) to the list whose
  // pointer is at (%rsp), using 8(%rsp) as scratch.
  void emitListAppendFromStack(bool isFloat, bool mayHoldReference);
  // Marks the card of the list item whose address the operand holds (clobbers the scratch
  // register and the table register).
  void emitListCardMark(const std::string& addressOperand, const std::string& scratch = "%rax",
                        const std::string& table = "%rcx");
  // The barrier of a reference just stored at the address the operand holds when only
  // the address is known (StoreBarrier::Address): kvor_write_barrier(0, address).
  void emitAddressBarrier(const std::string& addressOperand);
  // Emits the barrier `barrier` of a store at the address the operand holds where the
  // address alone serves (a list item's card, an address's barrier; nothing for none or
  // a map slot); true for an object field's barrier, which the caller emits on the owner.
  bool emitStoreBarrierByAddress(int8_t barrier, const std::string& addressOperand);
  // The length (resp. items pointer) of the list held in `list` into %rax, read in line
  // from the runtime's list record; a null list gives 0. Clobbers only %rax and flags.
  void emitListLength(const std::string& list);
  void emitListData(const std::string& list);
  // The null test of the list, map, string or object in `reg`: a null one ends the program
  // through kvor_null_fail with `what` (middle/null_operands.h) and `line`, or the current
  // statement's line when `line` is 0. The failing side lies out of the function's path;
  // the test changes no register but the flags.
  void emitNullCheck(const std::string& reg, const std::string& what, int32_t line = 0);
  // The failing side of a run-time check, out of the function's path: `loadArguments`
  // loads the runtime function's arguments, `lineRegister` (the next argument register)
  // gets `line` (the current statement's line when 0) and `function`, which never returns,
  // is called. Returns the label the check jumps to; nothing is emitted on the path itself.
  std::string emitColdFailure(Builtin function, const std::function<void()>& loadArguments,
                              const std::string& lineRegister, int32_t line = 0);
  void emitMalloc(int64_t bytes);
  void emitAlloc(int32_t policy, int64_t bytes);
  // One instruction with an immediate source and a register destination ("andq", "cmpq",
  // "addq", ...): "op $value, dest" when the value fits the signed 32-bit immediate field,
  // else "movabsq $value, %r11" and "op %r11, dest" (%r11 is scratch; dest must not be it).
  // "imulq" takes the three-operand form "imulq $value, dest, dest" when it fits.
  void emitImmediateOp(const std::string& op, int64_t value, const std::string& dest);
  // Byte size of a class; throws std::out_of_range ("map::at") for an unknown class.
  int32_t classSize(const std::string& className) const;
  int32_t fieldOffset(const std::string& className, const std::string& fieldName) const;
  bool isStructType(const Type& type) const;
  bool isInterfaceType(const Type& type) const;
  static bool isConstructionExpr(const Expr* expr);

  // ---- assembly symbols and data labels (symbols.cpp) ----
  // Assembly symbol of a function (cached). Unique across modules.
  const std::string& functionSymbol(const FunctionDecl* decl);
  // Data label of a global: ".Lg_" + name, qualified by its module outside the root module.
  std::string globalLabel(const VarDecl* var) const;
  // ".Lvt_" + class key (made symbol-safe).
  static std::string vtableLabel(const std::string& classKey);
  // "kvor_class_desc_" + class key (made symbol-safe).
  static std::string classDescSymbol(const std::string& classKey);

  // ---- scopes, frame slots, promoted registers, release lists (frame_slots.cpp) ----
  // The innermost record of the name, or null. Valid until that scope is popped.
  CodegenVar* lookupVar(const std::string& name);
  // The record a name of the code denotes: a field or property of `this` named alone is
  // never the global of the same name.
  CodegenVar* lookupVar(const HirVar* v);
  CodegenVar* lookupVar(const IdentExpr* id);
  // The promoted register of the slot, else "-(8*slot+8)(%rbp)". The text stays valid
  // while the slot keeps its register (for the function being generated).
  const std::string& slotOperand(int32_t slot) const;
  // Always the memory form "-(8*slot+8)(%rbp)"; the text lives as long as the generator.
  const std::string& frameSlotOperand(int32_t slot) const;
  bool promoteToRegister(int32_t slot, const Type& type, int32_t policy, bool excluded);
  void releaseOwnedSlot(int32_t slot);
  void loadObjectAddress(const CodegenVar& var);
  static bool isStackHeldReference(const CodegenVar& var);

  // ---- the pool of string literals (string_pool.cpp) ----
  std::string internString(const std::string& contents);
  // The literal section with every literal interned so far; empty when there is none.
  std::string literalSection() const;

  // ---- globals as static data and the global roots (data_section.cpp) ----
  void emitGlobal(const VarDecl* var);
  // The operands of a `.quad` line for the words (" 1, .Lstr_0, 0"), strings interned.
  std::string dataWordsText(const std::vector<GlobalDataWord>& words);
  // Registers the roots in one call, with a data table of their addresses; nothing for
  // none. emitGcStringRoots registers every global root of the program.
  void emitGcRootsBatch(const std::vector<EntryRoot>& roots);
  void emitGcStringRoots();

  // ---- overflow policies, bounds and divisor checks, constant loop bounds (checks.cpp) ----
  void applyOverflowPolicy(const Type& type);
  void applyFloatOverflowPolicy(const Type& type);
  // %rax = %rax op `rhs` (a register other than %r8 and %r9, or an immediate) for the
  // BinaryOp Add, Sub or Mul, then the result type's policy: the wide overflow (see
  // WideOverflowPlan) and the narrow range. Uses %rdx, %r8 and %r9.
  void emitPolicedArithmetic(int32_t binaryOp, const std::string& rhs, const Type& type);
  // %rax negated under the result type's policy, likewise.
  void emitPolicedNegate(const Type& type);
  // Right after `negq %rax`: the negation's overflow out of the 64-bit word saturates or
  // fails the check under the policy of `type` (nothing for the other policies).
  void emitNegateOverflow(const Type& type);
  // The result in %rax of a PolicyChecked row under the type's policy: a result that is
  // never negative and comes back negative at 64 bits (abs of the smallest value) fails
  // as policyCheckFailure says or saturates; a narrow one must lie in its range.
  void emitPolicyCheckedResult(const Type& type, Builtin row);
  // Ends the program through kvor_int_overflow with a in %rax, b in `b` (a register
  // other than %rcx, or an immediate) and the operation's code.
  void emitIntOverflowFailure(const std::string& b, int64_t operation);

  // ---- casts of numbers into integer types (numeric_casts.cpp) ----
  // The integer word of type `from` in %rax becomes a value of `target` in %rax.
  void emitIntegerCast(const Type& from, const Type& target);
  // The integer word of type `from` in %rax becomes a double in %xmm0.
  void emitIntegerToFloat(const Type& from);
  // The double in %xmm0 becomes a value of the integer `target` in %rax.
  void emitFloatToIntegerCast(const Type& target);
  // Index in %rax, array base in the first word of a 16-byte area the caller opened.
  void emitBoundsCheck(int64_t length);
  bool countedLoopBound(const HirFor* loop, std::string& name, int64_t& bound) const;
  int64_t loopBoundOf(const std::string& name) const;
  int64_t evalConstInt(const HirExpr* expr) const;
  bool isConstIndexInRange(const HirExpr* index, int64_t length) const;
  // The object in %rax (kept) is checked to be null or of a class the target holds.
  void emitClassCastCheck(const std::string& targetKey, int32_t line);
  void emitClassCastTables();

  // ---- class descriptors, field initialisation, struct copies, class destructors (class_descriptors.cpp) ----
  void emitClassDesc(const ClassDescriptor& descriptor);
  // Object pointer in %r10 before and after. `enclosing`: the struct types whose values
  // are being made around this one (a field of one of them is left null).
  void genInitClassFields(const std::string& key, std::vector<std::string> enclosing = {});
  // A fixed array (of any depth) of structs: every element word from `first` on gets a
  // zeroed struct value of its own, as a struct local starts. `loadBase` leaves the
  // address of the array's first word in %rax; it runs again after every allocation.
  // `owner`, when not empty, is the rooted frame operand of the managed object that holds
  // the array, and every store takes its write barrier. Arrays of other elements, and
  // of a struct named in `enclosing` (a type that holds itself), are left as they are.
  void genStructElements(const Type& arrayType, int64_t first, const std::function<void()>& loadBase,
                         const std::string& owner = {}, std::vector<std::string> enclosing = {});
  // Struct in %rax before; after, a copy whose struct fields, and the struct elements of
  // its fixed-array fields, are copies too, except those of an `enclosing` type, which the
  // copy shares.
  void genStructCopy(const Type& type, std::vector<std::string> enclosing = {});
  void emitStructBlockCopy(const Type& type);
  // Struct locals kept in the frame (x64/frame_structs.cpp).
  bool keepsStructInFrame(const std::string& name, const Type& type, int32_t policy) const;
  int32_t reserveFrameStruct(const Type& type);
  void emitFrameStructHeaders(const Type& type, int32_t area);
  void loadFrameStructAddress(int32_t area);
  void emitCopyIntoFrameStruct(const Type& type, int32_t area);
  void copyStructParameters(const FunctionDecl* decl);
  void copyStructParameter(const Param& param);
  bool frameDefaultIsZero(const Type& type) const;
  void emitFrameStructDefault(const Type& type, int32_t area);
  void emitInitFrameBlock(const FrameStructLayout& layout, size_t index, int32_t area);
  // The value a list, map or option field starts with (a new list, map or None cell) in
  // %rax; false, with nothing emitted, for a field of any other type.
  bool emitEmptyFieldValue(const Type& type);
  // Copies the block %rax points at into block `index` of a frame area whose word k is
  // the operand `wordAt(k)`.
  void emitCopyIntoFrameBlock(const FrameStructLayout& layout, size_t index,
                              const std::function<std::string(int64_t)>& wordAt);
  template <class Node>
  void genIntoFrameStruct(const Type& type, int32_t area, const Node* value);
  template <class Node>
  void emitFrameStructLocal(CodegenVar& var, const Node* init);
  // `local.field = value` for a struct field of a local kept in the frame: the value's
  // words go into the field's own block. False for any other store.
  bool genFrameFieldAssign(const HirMember* target, const HirExpr* value);
  bool genFrameFieldAssign(const MemberExpr* target, const Expr* value);
  template <class Node>
  bool genFrameFieldStore(const CodegenVar* var, int64_t fieldOffset, const Node* value);
  // Struct results written into the caller's storage (x64/struct_results.cpp, the rule of
  // middle/struct_results.h).
  template <class Node>
  bool genValueIntoStorage(const Node* value, const std::string& loadAddress);
  bool takesResultStorage(const FunctionDecl* target);
  template <class Node>
  void emitStructResult(const Node* value);
  void emitCopyIntoResultStorage(const Type& type);
  // A struct result its use keeps nothing of once read: a call's result goes into a
  // temporary area of the frame, whose address is then in %rax. False, with nothing
  // emitted, for any other value.
  template <class Node>
  bool genResultIntoTemporary(const Node* value);
  // The struct whose field of type `field` a read takes: a call's result goes into a
  // temporary frame area when the field is no struct (the read keeps nothing of it).
  template <class Node>
  void genFieldOwner(const Node* object, const Type& field);
  // A struct argument of a user function that takes it by value: the callee copies it
  // on entry, so a call's result goes into a temporary frame area (not for an async or a
  // task function, which runs later, nor a C one). False when nothing was emitted.
  template <class Node>
  bool genStructArgument(const Node* arg, const FunctionDecl* target);
  // A fixed array (of any depth) of structs just copied word by word: every non-null
  // element becomes a copy of its own, so the array shares no struct with its source.
  // `loadBase` leaves the array's address in %rax and runs again after every allocation.
  // Each store takes the write barrier of `owner` (the rooted frame operand of the managed
  // object holding the array) when given, else, with `anyStorage`, the barrier of the
  // stored word's address (the array may lie in a managed block); a frame array needs
  // neither. Arrays of other elements are left as they are.
  void genStructElementCopies(const Type& arrayType, const std::function<void()>& loadBase,
                              const std::string& owner, bool anyStorage, std::vector<std::string> enclosing = {});
  // Non-null object pointer in %r12, which the sequence keeps.
  void genClassDestructor(const std::string& key);

  // ---- debug instrumentation and the debugger tables (debug_tables.cpp) ----
  void beginDebugFunction(const FunctionDecl* decl);
  // Names the frames of a body lifted out of the function being generated.
  void nameLiftedBody(const FunctionDecl* decl);
  void addDebugLocal(const std::string& name, const Type& type, int32_t slot, bool byRef, bool isParam,
                     bool inlineArray);
  void addDebugGlobal(const std::string& name, const Type& type, const std::string& label);
  void emitDbgEnter();
  void emitDbgTrap(int32_t line);
  void emitDbgLeave();
  void emitDbgBackEdge();
  // The label a loop is entered at (`testLabel` itself when no debugger hooks are
  // emitted), and the head of its test that passes going round reach at `testLabel`.
  std::string loopEntryLabel(const std::string& testLabel);
  void emitLoopTest(const std::string& testLabel, const std::string& entryLabel);
  void resetDebugFunction();
  std::string emitDebugMeta() const;

  // ---- peephole passes over the text section (pure functions of their input) (peephole.cpp) ----
  static std::string normalizeRegisterMoves(const std::string& text);
  static std::string foldCompareBranches(const std::string& text);

  // ---- what the function frame reads from a finished body (function_frame.cpp) ----
  // True when the text names %r12: the function then saves it.
  static bool mentionsR12(std::string_view text);

  // ---- the target (Linux x86-64 ELF); the one place that knows the platform (target_linux.cpp) ----
  // The entry function's first two instructions: the C library enters `main` with the
  // platform's convention; these move argc/argv where the rest of the code expects them.
  void emitEntryArgumentMoves();
  // The name under which generated code calls a C-library function ("calloc" ->
  // the runtime's Microsoft-convention trampoline); other names unchanged.
  static std::string crtSymbol(const std::string& name);
  // Appends one line of a text section to `out`, a "call <C-library name>" line
  // rewritten to call the trampoline.
  static void appendCrtMappedLine(std::string_view line, std::string& out);
  // Writes every recorded extern stub.
  void emitExternStubs(std::ostream& out);
  // Leaves in %rax the address of the calling thread's exception-chain head word
  // (clobbers the volatile registers, like any runtime call).
  void emitExceptionHeadAddress();

  // ---- facts of a HIR body gathered before its code (hir_promotion.cpp) ----
  void scanHirBlock(const HirBlock* block);
  bool isReferenceLocal(const CodegenVar& var);
  void genPendingHirFunctions();
  // Facts of one function body gathered before any code: names whose storage is
  // addressed (never promoted), names whose object is stored elsewhere (never released
  // by this function), and whether the body holds a try statement.
  void collectHirFacts(const FunctionDecl* decl, const HirBlock* body);

  // ---- lambdas and spawned blocks lifted into functions (hir_lambdas_tasks.cpp) ----
  FunctionDecl* liftHirLambda(std::unique_ptr<HirBlock> body, const std::vector<HirParam>& params,
                              const Type& returnType, const std::vector<Capture>& captures);
  FunctionDecl* liftHirTask(std::unique_ptr<HirBlock> body, const std::vector<Capture>& captures,
                            const std::string& taskTypeText);

 private:
  // ======== core ========

  // ---- program emission: the order of the output and the function tables (codegen.cpp) ----
  // A source error in the analyser's format ("<path>:<line>: semantic error: <message>")
  // for programs this back end cannot express, at `line` of the file that declared
  // `origin` (the root source when there is none); thrown by value.
  CompileError sourceError(const Decl* origin, int32_t line, const std::string& message) const;
  void emitFunctions();
  bool hasHirFunctions() const;
  void emitHirFunctionTable();
  void emitFunctionsFromAst();
  // Moves textOut's complete lines into the text section; only between functions (and
  // in emitFunctionText), while textOut is the program's stream and not a function body's.
  void flushTextOut();
  void emitVtables();

  // ---- emission primitives: labels, lines, runtime calls, allocation, class layout (emit_primitives.cpp) ----
  // "subq $32, %rsp", "call " + name, "addq $32, %rsp" into textOut: a generated
  // function or a C symbol by name, a runtime function by its row.
  void emitRuntimeCall(std::string_view name);
  void emitRuntimeCall(Builtin id);
  // Gives back `bytes` of expression temporaries below the frame, after clearing the
  // words at `deadReferences` (offsets from %rsp) whose references are dead now.
  void emitDropStackTemps(int64_t bytes, const std::vector<int64_t>& deadReferences);
  void emitListWord(const std::string& list, int64_t offset);
  // Calls `freeFunction` on the pointer at `operand` unless it is null.
  void emitFreeUnlessNull(const std::string& operand, const std::string& skipLabelPrefix, Builtin freeFunction);
  // The double in %xmm0, read from a read-only constant.
  void emitFloatConstant(double value);
  // Copies `words` 8-byte words from the address held in `from` to the one held in `to`.
  void emitWordCopy(const std::string& from, const std::string& to, int64_t words);
  void emitCalloc(int64_t bytes);

  // ---- assembly symbols and data labels (symbols.cpp) ----
  // Data label of the global of that name (as the scope stack and HIR variables name it);
  // ".Lg_" + name when no global of the semantic model has it.
  std::string globalLabelByName(const std::string& name) const;

  // ---- scopes, frame slots, promoted registers, release lists (frame_slots.cpp) ----
  // True when the function releases what the slot holds at exit.
  bool ownsSlot(int32_t slot) const;

  // ---- overflow policies, bounds and divisor checks, constant loop bounds (checks.cpp) ----
  void genTupleLitHir(const HirTupleLit* literal);

  // ---- class descriptors, field initialisation, struct copies, class destructors (class_descriptors.cpp) ----
  // Stores %rax, a fresh value, at `offset` in the object held in the frame slot `object`.
  void emitStoreFreshField(const std::string& object, int32_t offset);

  // ---- the target (Linux x86-64 ELF); the one place that knows the platform (target_linux.cpp) ----
  // Directive that opens the read-only data section.
  static const char* readOnlySection();
  // Last line of every generated file (non-executable stack note).
  static const char* stackNoteLine();
  // Symbol of the bridging stub of a user extern function; records that its stub is
  // needed. Throws CompileError when the signature cannot be bridged.
  std::string externStubSymbol(const FunctionDecl* decl);

  // ======== the HIR generator ========

  // ---- functions from their HIR bodies (hir_functions.cpp) ----
  void genHirFunction(const FunctionDecl* decl, HirBlock* body);

  // ---- facts of a HIR body gathered before its code (hir_promotion.cpp) ----
  void scanHirExpr(const HirExpr* expr);
  // True when the expression's code may call a function or write %r10 or %xmm1.
  bool hirExprMayClobber(const HirExpr* expr);
  // True when the program spawns tasks anywhere (decided once over all HIR bodies).
  bool programSpawnsTasks();
  // Asks the bodies of the HIR table up to (not including) entry `end` whether they
  // start a task, those not asked yet.
  void scanSpawnsUpTo(size_t end);
  // A fresh frame slot registered as a GC root of the function (zeroed on entry).
  int32_t rootedTemp();
  // Copies %rax into a rooted slot when the type holds managed references, so a value
  // parked in an argument area or scratch slot survives collections until it is used.
  void keepAlive(const Type& type);

  // ---- statements (hir_statements.cpp) ----
  void genTailCallSelf(const CallExpr* call);
  // A try: `body` generates the guarded statements, `handlerBody` the handler's (the
  // caught value in `catchName` when `hasCatch`).
  void emitTryStatement(const std::function<void()>& body, bool hasCatch, const Type& catchType,
                        const std::string& catchName, const std::function<void()>& handlerBody);
  // A lock on the object `lockValue` leaves in %rax, held while `body` runs and released
  // on every way out of it, a throw included; a null object ends the program, naming `line`.
  void emitLockStatement(const std::function<void()>& lockValue, const std::function<void()>& body, int32_t line);
  // Runs `body` with the lock on the object in frame slot `held` taken, releasing it on every
  // way out: its end, a jump or return out of it, and a throw.
  void emitHeldLock(int32_t held, const std::function<void()>& body);
  // A return in a task or async function: the value through the result word, then the
  // cleanups and the jump to the exit (both trees).
  template <class Node>
  void emitTaskReturn(const Node* value);
  // A local the return statement names alone leaves the exit releases (both trees).
  template <class Node>
  void releaseReturnedLocal(const Node* value);
  // Throws the value just computed (%rax, or %xmm0 for a float) with the type word of
  // `thrownType`.
  void emitThrowOfValue(const Type& thrownType);
  // Unlinks and releases what the innermost loop began, before a break or continue.
  void emitLoopExitCleanups();
  void genHirStmt(HirStmt* stmt);
  void genHirBlock(HirBlock* block);
  void genHirScopedStmts(HirBlock* body);
  void genHirIf(HirIf* stmt);
  void genHirWhile(HirWhile* stmt);
  void genHirDoWhile(HirDoWhile* stmt);
  void genHirFor(HirFor* stmt);
  // A break (`isBreak`) or continue of the innermost loop, after the cleanups it leaves.
  void genHirLoopJump(bool isBreak);
  void genHirPanic(HirPanic* stmt);
  void genHirAssert(HirAssert* stmt);
  void genHirThrow(HirThrow* stmt);
  void genHirLock(HirLock* stmt);
  void genHirSpawn(HirSpawn* stmt);
  void genHirParallel(HirParallel* stmt);
  void genHirBottomTestedLoop(HirBlock* body, const HirExpr* cond, const std::string& bodyLabel,
                              const std::string& condLabel, const std::string& entryLabel,
                              const std::string& endLabel);
  bool canTailCallSelfHir(const HirCall* call);
  void genTailCallSelfHir(const HirCall* call);
  // Every argument into a temporary, then into the parameters, then a jump back to the
  // body label (both trees).
  template <class Call>
  void emitTailCallSelf(const Call* call);
  // Undoes the cleanups from the innermost down to (excluding) index `keep`.
  void emitHirCleanups(size_t keep);
  void genHirTry(HirTry* stmt);
  // The handler record at slot `s` filled (resume at `handler`) and made the thread's
  // chain head; at `handler`, the registers and GC roots of that moment come back and
  // the record leaves the chain; a throw of the value in a frame slot to the head.
  void emitLinkHandlerRecord(int32_t s, const std::string& handler);
  void emitHandlerEntry(int32_t s, const std::string& handler);
  void emitThrowFromSlot(int32_t slot, int32_t typeSlot);
  // At the handler of the record at slot `s` (unlinked already): throws its value and
  // type word on to the next record.
  void emitThrowOn(int32_t s);
  // At the handler of the record at slot `s`: the value goes on unless the catch type
  // holds it. True when an integer may reach a float catch; %rdx is then 1 for it.
  bool emitCatchTest(int32_t s, const Type& catchType);
  void genHirReturn(HirReturn* stmt);

  // ---- local variable declarations (local_variables.cpp) ----
  void genHirVarDecl(HirVarDecl* decl);
  // Pieces of a local declaration shared by both generators: a default-constructed
  // object in %rax; `words` zeroed slots from `slot` down; a synchronisation object or
  // a scalar (boxed for an allocated policy) with its initialiser.
  void emitDefaultObject(const std::string& className, int32_t policy);
  // The reference locals of both trees: an object, a list (filled from `literal` when
  // the initialiser is one; `rootInner` roots the lists of inner literals), a map or a
  // tuple in `slot`, registered as a root and, when `owned`, released at exit if the
  // function made it or took it over from another local.
  template <class Node>
  void emitObjectLocal(const Type& type, int32_t policy, int32_t slot, const Node* init, bool copyStruct,
                       bool owned);
  template <class Node, class Literal>
  void emitListLocal(const Type& type, int32_t slot, const Node* init, const Literal* literal, bool owned,
                     bool rootInner);
  template <class Node>
  void emitMapLocal(const Type& type, int32_t slot, const Node* init, bool owned);
  template <class Node>
  void emitTupleLocal(const Type& type, int32_t slot, const Node* init, bool isLiteral);
  // The local `from` gives its object to the local in `slot`: true when `from` owned it.
  bool takeOverLocal(const CodegenVar* from, int32_t slot);
  static bool isFreshValueOf(const Expr* expr) { return isFreshAstValue(expr); }
  static bool isFreshValueOf(const HirExpr* expr);
  void emitZeroSlots(int32_t slot, int64_t words);
  void emitFrameClear();
  // Reserves the frame words of an array held in the frame and returns the slot of its
  // first element, the lowest of them (a zero-sized array still owns one word).
  int32_t reserveInlineArraySlots(const Type& arrayType);
  template <class Node>
  void emitValueLocal(const Type& type, int32_t policy, int32_t slot, int64_t ctorArg, const Node* init);

  // ---- expressions, variable and member reads, assignments (hir_expressions.cpp) ----
  void genHirExpr(const HirExpr* expr);
  // The address a compound assignment updates (a field's object takes the barrier test).
  void genCompoundTargetAddress(const HirExpr* target);
  void genCompoundTargetAddress(const Expr* target) { genLValueAddress(target); }
  // Stores %rax (or %xmm0 for a float) into the storage of a variable record.
  void storeToVar(const CodegenVar& var, bool isFloat);
  // Loads the 64-bit word a variable record holds (the object pointer for references).
  void loadVarWord(const CodegenVar& var);
  void genHirAssign(const HirAssign* expr);
  bool genHirSetterAssign(const HirVar* tVar, const HirMember* tMember, const CodegenVar* tRec, const HirExpr* V);
  bool genHirVariableAssign(const HirExpr* V, CodegenVar* tRec, const Type& type);
  bool genHirValueKindAssign(const HirAssign* a, const HirVar* tVar, CodegenVar* tRec, const Type& type);
  void genHirStoreAssign(const HirAssign* a, const HirMember* tMember, CodegenVar* tRec, const Type& type);
  // A new list holding the literal's elements, in %rax; returns the frame slot that keeps it.
  int32_t genListFromArrayLit(const HirArrayLit* literal);
  void genHirVarRead(const HirVar* var);
  void genHirMemberRead(const HirMember* member);
  // Reads the value of a variable record (the address for a fixed array).
  void emitVarRead(const CodegenVar& var, bool isFloat);
  // A member read of either tree; `object` is the member's object (`this` when the
  // syntax tree names a member of the current class alone).
  template <class Member, class Node>
  void emitMemberRead(const Member* member, const Node* object);
  void genHirIndexRead(const HirIndex* index);
  // The address of a field in %rax, after the owner's remembered-set test when the
  // store's barrier asks for it.
  void genWriteBarrierAddress(const HirMember* member, int8_t barrier);
  // The write barrier's inline test on the object word at `objectOperand` (null, young
  // or already remembered: nothing), else kvor_write_barrier_slow(object, field word).
  void emitWriteBarrierTest(const std::string& objectOperand, const std::string& fieldOperand);
  // The expression whose object holds the target's storage (a field's object, or the
  // target itself with `ownerIsThis` for a field of `this` named alone; through
  // elements of fixed arrays); null when the storage is no object's.
  const HirExpr* storageOwner(const HirExpr* target, bool& ownerIsThis);
  // The barrier `barrier` (a StoreBarrier the lowering chose) for a reference just stored
  // at the address held in `addressOperand`; an object field's barrier tests the
  // target's owner, if it has one.
  void emitBarrierAfterStore(const HirExpr* target, const std::string& addressOperand, int8_t barrier);
  // The barrier of a store into a target that no assignment of the lowering names (an
  // atomic exchange's): the lowering's rule applied to the target here.
  int8_t hirStoreBarrier(const HirExpr* target);

  // ---- addresses, element addresses, conditional jumps (hir_addresses.cpp) ----
  void genListElementAddress(const Expr* list, const Expr* index);
  void genHirJumpIfFalse(const HirExpr* expr, const std::string& label);
  void genHirJumpIfTrue(const HirExpr* expr, const std::string& label);
  void genArrayLitStore(const CodegenVar& var, const Type& arrayType, const HirArrayLit* literal,
                        int64_t offset);
  void genListElemAddr(const HirExpr* list, const HirExpr* index);
  // The checked address of a list element in %rax (both trees).
  template <class Node>
  void emitListElementAddress(const Node* list, const Node* index);
  void genHirAddress(const HirExpr* expr);
  // Address of an indexed element in %rax (pointer, foreach, list or fixed-array
  // object); false, with %rax zeroed, for any other object. A constant index known to be
  // in range skips the bounds check when `elideConstInRangeCheck` is set.
  bool genHirIndexAddress(const HirIndex* x, bool elideConstInRangeCheck);
  bool isAddressableHir(const HirExpr* expr);
  // Address of an `in` argument in %rax: the argument's own storage when it has one,
  // else a fresh frame slot holding its value converted to the parameter's type.
  void genHirInArgumentAddress(const HirExpr* arg, const Type& paramType);
  // Stores the value just computed (of type `valueType`) into a fresh slot as a value of
  // `paramType` and leaves the slot's address in %rax.
  void emitInArgumentTemporary(const Type& valueType, const Type& paramType);
  // A jump to `label` when the value is nonzero (`whenTrue`) or zero; a string's
  // character at an index, both for either tree.
  template <class Node>
  void emitJumpOnValue(const Node* expr, const std::string& label, bool whenTrue);
  template <class Node>
  void emitStringCharIndex(const Node* text, const Node* index);

  // ---- lambdas and spawned blocks lifted into functions (hir_lambdas_tasks.cpp) ----
  // A new task declaration ("__task_" + n, owned by syntheticDecls) without body.
  FunctionDecl* newTaskDecl(const std::vector<Capture>& captures, const std::string& taskTypeText);
  void genHirLambda(HirLambda* expr);
  void genHirSpawnExpr(HirSpawnExpr* expr);
  // A task record of `taskSymbol` with envBytes of environment inside it, not yet
  // queued, in %rax; taskEnvWord names environment word `index` of the record in `base`.
  void emitTaskNew(const std::string& taskSymbol, int64_t envBytes);
  std::string taskEnvWord(int64_t index, const std::string& base);
  // Stores %rax as environment word `index` of the record held in frame slot `envSlot`.
  void emitTaskEnvStore(const std::string& envSlot, int64_t index);
  // Queues the task record in %rax (reloaded from `envSlot` when there is one).
  void emitTaskStart(const std::string& envSlot);
  void emitSpawnCall(const FunctionDecl* task, const std::vector<Capture>& captures);

  // ======== the syntax-tree generator ========

  // ---- functions from the syntax tree (ast_functions.cpp) ----
  // Functions without a HIR body, and every function under the test switch `forceAst`.
  // A declaration without body, a generic template or a method of a generic class
  // produces no text. Constructs this path does not generate (lambdas and calls through
  // function values) stop the build with one CompileError naming the construct and its
  // line.
  void genFunction(FunctionDecl* decl);
  void genPendingFunctions();
  // The statements of a block, in order; opens no scope.
  void genBlockStmts(const BlockStmt* block);
  [[noreturn]] void refuseConstruct(const std::string& construct, int32_t line) const;
  // Parameters that the body assigns, increments or passes by reference: never promoted.
  void collectAstFacts(const FunctionDecl* decl);
  // An assertion of `cond` reported with `line` (assert statements and contracts).
  void genContractCheck(const Expr* cond, int32_t line);

  // ---- statements (ast_statements.cpp) ----
  void genStmt(const Stmt* stmt);
  void genReturn(const ReturnStmt* stmt);
  void genSwitch(const SwitchStmt* stmt);
  void genForeach(const ForeachStmt* stmt);
  bool canTailCallSelf(const CallExpr* call) const;

  // ---- local declarations and destructuring (ast_declarations.cpp) ----
  void genVarDecl(const VarDecl* decl);
  void genDestructure(const StmtDestructure* stmt);

  // ---- expressions (ast_expressions.cpp) ----
  // Leaves the value in %rax, or %xmm0 for a float; a null expression is the zero value
  // of `zeroType`'s register class.
  void genExpr(const Expr* expr);
  void genIdent(const IdentExpr* ident);
  void genMember(const MemberExpr* member);
  void genIndexRead(const IndexExpr* index);
  void genTupleLit(const TupleLitExpr* literal);
  bool astExprMayClobber(const Expr* expr);

  // ---- addresses and write barriers (ast_addresses.cpp) ----
  void genJumpIfFalse(const Expr* expr, const std::string& label);
  void genJumpIfTrue(const Expr* expr, const std::string& label);
  bool isAddressableExpr(const Expr* expr);
  // The storage address of an assignable expression in %rax (0 for any other).
  void genLValueAddress(const Expr* expr);
  bool genIndexAddress(const IndexExpr* index);
  // The address of an `in` argument: its own storage, or a temporary holding its value
  // converted to the parameter's type.
  void genInArgumentAddress(const Expr* arg, const Type& paramType);
  void storeArrayLiteral(const CodegenVar& var, const Type& arrayType, const ArrayLitExpr* literal, int64_t offset);
  // Copies the fixed array whose address is in %rax into the storage of the target.
  void copyArrayInto(const Type& arrayType, const Expr* target);
  // The object whose storage holds the target (a field's object, `this` for a bare
  // field, through elements of fixed arrays); false when the storage is no object's.
  bool astStorageOwner(const Expr* target, const Expr*& owner, bool& ownerIsThis);
  // The write barrier for a reference just stored at the address in `addressOperand`,
  // as the lowering's rule (middle/store_barriers.h) gives it for the target's kind.
  void emitAstBarrierAfterStore(const Expr* target, const std::string& addressOperand);
  StoreTarget astStoreTarget(const Expr* target);

  // ---- assignments (ast_assignment.cpp) ----
  void genAssign(const AssignExpr* expr);

  // ---- calls (ast_calls.cpp) ----
  void genCallExpr(const CallExpr* call);
  void genPrint(const CallExpr* call);
  // The receiver of a method call written `obj.m(...)`, `base.m(...)` or `m(...)` inside
  // a method; null for a free function.
  const Expr* callReceiver(const CallExpr* call);

  // ---- try, throw and lock (ast_exceptions.cpp) ----
  void genTry(const TryStmt* stmt);
  void genThrow(const ThrowStmt* stmt);
  void genLock(const LockStmt* stmt);

  // ---- tasks and parallel regions (ast_tasks.cpp) ----
  // A lifted task of the syntax tree: its body moves into a synthetic declaration that
  // genPendingFunctions generates after the other functions.
  FunctionDecl* liftTask(std::unique_ptr<BlockStmt> body, const std::vector<Capture>& captures,
                         const std::string& taskTypeText);
  void genSpawnStmt(SpawnStmt* stmt);
  void genSpawnExpr(SpawnExpr* expr);
  void genParallelStmt(ParallelStmt* stmt);
  void genParallelForeach(ForeachStmt* stmt);
  // True when some function body of the syntax tree starts a task (spawn, parallel
  // region, parallel foreach or async call).
  bool astProgramSpawnsTasks() const;

  // ---- match (ast_match.cpp) ----
  void genMatch(const MatchExpr* expr);
  // Tests the pattern against the value at `subject` (an operand of type `type`); on
  // success falls through with the bindings stored, else jumps to `fail`.
  void genPatternTest(const Pattern& pattern, const Type& type, const std::string& subject, const std::string& fail);
  // One test per compound pattern kind; each keeps the block's address in a slot of its
  // own (keepPatternBase) and reloads %r10 from it before each part.
  void genVariantPatternTest(const Pattern& pattern, const Type& type, const std::string& subject,
                             const std::string& fail);
  void genStructPatternTest(const Pattern& pattern, const Type& type, const std::string& subject,
                            const std::string& fail);
  void genArrayPatternTest(const Pattern& pattern, const Type& type, const std::string& subject,
                           const std::string& fail);
  void genListPatternTest(const Pattern& pattern, const Type& type, const std::string& subject,
                          const std::string& fail);
  // A name of the arm: a new variable holding the value now in %rax (`owned`: the
  // function frees it at exit).
  void bindPatternName(const std::string& name, const Type& type, bool owned);
  // Keeps the address in %rax in a new slot (rooted for a managed block) and returns it.
  int32_t keepPatternBase(bool rooted);

  // ---- optional chaining and ?? (ast_optional_chain.cpp) ----
  void genOptIndex(const OptIndexExpr* expr);
  void genOptMember(const OptMemberExpr* expr);
  void genOptCall(const CallExpr* call);
  // The end of a `?.` call given storage for its struct result: a null receiver (label
  // `none`) writes zero words there, a copy of null, and gives its address.
  void emitZeroResultStorage(const Type& type, const std::string& storageLoad, const std::string& none,
                             const std::string& done);
  void genCoalesce(const CoalesceExpr* expr);
  // The end of an optional access whose value (of type `payload`) is in %rax or %xmm0:
  // boxed, it becomes Some(value) and the path from `none` a None cell; otherwise it
  // stays as it is and the path from `none` gives zero. Places `none` and `done`.
  void emitOptionalResult(bool boxed, const Type& payload, const std::string& none, const std::string& done);

  // ---- the propagation operator ? (ast_propagation.cpp) ----
  void genTryPropagate(const TryExpr* expr);

  // ======== emitters both generators share ========

  // ---- overloads that route a node of either tree to its own generator (inline) ----
  // The emitters both generators share are templates over the node classes (`Node` is
  // `Expr` or `HirExpr`, `Binary` is `BinaryExpr` or `HirBinary`, and so on), whose
  // members have the same names in both trees. Where the trees need different code (an
  // expression's value or address, a call, a variable record, a store's write barrier),
  // a template calls one of these overloads, and overload resolution on the node type
  // picks that tree's own generator.
  // The record of the local variable an expression reads, or null.
  CodegenVar* localVarOf(const Expr* expr) {
    return expr != nullptr && expr->kind == ExprKind::Ident ? lookupVar(static_cast<const IdentExpr*>(expr))
                                                            : nullptr;
  }
  CodegenVar* localVarOf(const HirExpr* expr) {
    return expr != nullptr && expr->kind == HirExprKind::Var ? lookupVar(static_cast<const HirVar*>(expr))
                                                             : nullptr;
  }
  static const ArrayLitExpr* asArrayLiteral(const Expr* expr) {
    return expr != nullptr && expr->kind == ExprKind::ArrayLit ? static_cast<const ArrayLitExpr*>(expr) : nullptr;
  }
  static const HirArrayLit* asArrayLiteral(const HirExpr* expr) {
    return expr != nullptr && expr->kind == HirExprKind::ArrayLit ? static_cast<const HirArrayLit*>(expr) : nullptr;
  }
  void genInArgumentOf(const HirExpr* arg, const Type& paramType) { genHirInArgumentAddress(arg, paramType); }
  void genInArgumentOf(const Expr* arg, const Type& paramType) { genInArgumentAddress(arg, paramType); }
  // An element of a list: a reference stored there marks its card (emitListCardMark).
  static bool isListElement(const HirExpr* target) {
    return target != nullptr && target->kind == HirExprKind::Index &&
           static_cast<const HirIndex*>(target)->object->type.kind == TypeKind::List;
  }
  static bool isListElement(const Expr* target) {
    return target != nullptr && target->kind == ExprKind::Index &&
           static_cast<const IndexExpr*>(target)->object->type.kind == TypeKind::List;
  }
  void emitBarrierAfterStoreOf(const HirExpr* target, const std::string& address) {
    emitBarrierAfterStore(target, address, hirStoreBarrier(target));
  }
  void emitBarrierAfterStoreOf(const Expr* target, const std::string& address) {
    emitAstBarrierAfterStore(target, address);
  }
  void genValue(const HirExpr* expr) { genHirExpr(expr); }
  void genValue(const Expr* expr) { genExpr(expr); }
  // The value a built-in stores (an element, key, payload or message): a struct arrives
  // as a copy of its own. The HIR lowering has already put the copy into the tree; the
  // syntax tree gets it here.
  void genStoredValue(const HirExpr* expr) { genHirExpr(expr); }
  void genStoredValue(const Expr* expr);
  void genAddressOf(const HirExpr* expr) { genHirAddress(expr); }
  void genAddressOf(const Expr* expr) { genLValueAddress(expr); }
  bool valueMayClobber(const HirExpr* expr) { return hirExprMayClobber(expr); }
  bool valueMayClobber(const Expr* expr) { return astExprMayClobber(expr); }
  void genCallOf(FunctionDecl* callee, const std::vector<const HirExpr*>& args) {
    genHirCall(callee, args, nullptr, false);
  }
  void genCallOf(FunctionDecl* callee, const std::vector<const Expr*>& args) { genCall(callee, args, nullptr, false); }
  void emitVariantValue(const HirMember* member) { genHirEnumVariant(member->className, member->variantIndex, {}); }
  void emitVariantValue(const MemberExpr* member) {
    emitEnumVariant(member->className, member->variantIndex, std::vector<const Expr*>{});
  }

  // ---- the frame of a function (function_frame.cpp) ----
  // Pushes the function scope (every global), homes `this`, a task's environment and
  // result words and the parameters (promoting those not in `addressedNames`), places
  // the body label and loads a task's captures. The body goes after it. With
  // `pollAtEntry` the function's entry poll follows the body label; otherwise the body
  // places it itself, where the entry-poll rule says (middle/entry_poll_point.h).
  void homeFunctionEntry(const FunctionDecl* decl, bool pollAtEntry);
  void homeCaptures(const FunctionDecl* decl);
  // Writes the whole function around its finished body text: header, prologue with the
  // saved registers, GC slot registration, entry start-up, body, return label, releases,
  // entry shut-down and return. Leaves currentFunction null. What textOut held and the
  // function up to its body reach the text section here; the rest stays in textOut.
  void emitFunctionText(const FunctionDecl* decl, std::string_view bodyText);
  // A function body is written into a buffer of its own, swapped in for textOut; the
  // buffer of the previous body is reused. endFunctionBody writes the whole function.
  void beginFunctionBody(AsmText& programText);
  void endFunctionBody(const FunctionDecl* decl, AsmText& programText);
  // The pieces of emitFunctionText.
  std::vector<std::string> savedRegistersOf(std::string_view bodyText) const;
  std::vector<int32_t> registeredGcSlots() const;
  void emitEntryRuntimeCheck();
  void emitGcSlotRegistration(const FunctionDecl* decl, const std::string& sym, const std::vector<int32_t>& gcSlots);
  // The entry's set-up (middle/entry_setup.h), one step after the other.
  void emitEntrySetup();
  void emitThreadLocalSetup(const EntryStep& step);
  void emitOwnedReleases();
  void emitEntryShutdown(const FunctionDecl* entry);

  // ---- operators and casts (operators.cpp) ----
  // Reports a zero divisor in %rcx through the runtime (under every overflow policy).
  void emitDivideByZeroCheck();
  // %rax / %rcx (or the remainder) into %rax, signed or unsigned, for a result of
  // `type`. Signed division guards a divisor of -1 unless the caller knows it is not -1:
  // the quotient is then the negation, whose 64-bit overflow takes the type's policy.
  void emitIntegerDivide(bool isUnsigned, bool remainder, const Type& type, bool divisorMayBeMinusOne = true);
  void emitPreparedShiftLeft(const ShiftLeftPlan& plan, bool literal, int64_t c);
  void emitFullWidthShiftLeft(const ShiftLeftPlan& plan);
  void genBinary(const BinaryExpr* expr);
  void genUnary(const UnaryExpr* expr);
  void genCast(const CastExpr* expr);
  void genHirBinary(const HirBinary* expr);
  // Compares the left float in %xmm1 with the right one in %xmm0 into %rax (0 or 1); a
  // NaN operand makes every comparison false except `!=`.
  void emitFloatCompare(int32_t op);
  void genHirUnary(const HirUnary* expr);
  void genHirCast(const HirCast* expr);
  // One emitter per operator family for both trees.
  template <class Binary>
  void emitBinary(const Binary* expr);
  // The families of binary operators, as emitBinary dispatches them.
  template <class Binary>
  void emitComparison(const Binary* expr);
  template <class Binary>
  void emitTagComparison(const Binary* expr);
  // The syntax tree's `==` or `!=` on two cells: the call of the equality function the
  // middle end built for their type (middle/cell_equality.h), as the lowering makes it.
  void emitCellComparison(const BinaryExpr* expr);
  // %rax, the result of an equality function, as the result of `op` (`==` or `!=`).
  void emitEqualityResult(int32_t op);
  bool comparesTags(const Type& lhs, const Type& rhs) const;
  void emitSignTest(int32_t op);
  template <class Binary>
  void emitLogic(const Binary* expr);
  template <class Binary>
  void emitConcat(const Binary* expr);
  template <class Binary>
  void emitFloatArithmetic(const Binary* expr);
  template <class Binary>
  void emitIntArithmetic(const Binary* expr);
  void emitDivision(bool isDiv, bool isUnsigned, bool literalDivisor, int64_t divisor, const Type& type);
  template <class Node>
  void emitFloatOperands(const Node* lhs, const Node* rhs);
  template <class Node>
  void emitIntOperands(const Node* lhs, const Node* rhs, const std::string& reg);
  template <class Node>
  void emitStringOperandsCall(const Node* lhs, const Node* rhs, Builtin function);
  template <class Unary>
  void emitUnary(const Unary* expr);
  template <class Cast>
  void emitCast(const Cast* expr);

  // ---- by-reference arguments into lists and maps, syntax tree (ast_element_arguments.cpp) ----
  // A `ref`, `out` or `in` argument naming a place inside a list's items or a map's slots
  // passes a temporary holding the element's value; `ref` and `out` store it back into
  // the element after the call, the index checked again, as the lowering does for the HIR.
  struct ElementArgument {
    size_t position = 0;
    Expr* place = nullptr;
    // The operands of the place that now name frame slots, with the nodes they replaced.
    std::vector<std::pair<ExprPtr*, ExprPtr>> replaced;
    std::string temp;
    Type type;
    bool copiesBack = false;
  };
  // Copies the element in and leaves the temporary's address in %rax; false (nothing
  // emitted) when the argument names no such place.
  bool genElementArgumentIn(const Expr* arg, const Param& param, size_t position,
                            std::vector<ElementArgument>& elements);
  bool genElementArgumentIn(const HirExpr*, const Param&, size_t, std::vector<ElementArgument>&) { return false; }
  // Stores the temporaries back (the call's result in %rax and %xmm0 is kept) and gives
  // the tree its nodes back.
  void genElementArgumentsBack(std::vector<ElementArgument>& elements);
  // The name of a frame slot as a syntax-tree variable of the current scope.
  std::unique_ptr<IdentExpr> nameSlot(int32_t slot, const Type& type);

  // ---- calls of user functions, library rows and print (calls.cpp) ----
  // A user call: receiver (position 0) and arguments in an area reserved first; a null
  // argument is the parameter's zero value. `direct` forbids vtable dispatch.
  void genCall(FunctionDecl* callee, const std::vector<const Expr*>& args, const Expr* receiver, bool direct);
  void genHirCall(FunctionDecl* target, const std::vector<const HirExpr*>& args, const HirExpr* receiver,
                  bool isBaseCall);
  void genClosureCall(const HirCall* call);
  // The call emitters of both trees. With `receiverSlot` the receiver's value
  // is already in that frame slot (evaluated once); `receiver` still gives its type.
  template <class Node>
  void emitUserCall(FunctionDecl* target, const std::vector<const Node*>& args, const Node* receiver,
                    bool isBaseCall, int32_t receiverSlot = -1);
  // Whether the by-value struct argument args[index] is copied where it is evaluated
  // (a later argument may change it); on the HIR path the lowering made that copy.
  static bool copiedByCaller(const std::vector<const HirExpr*>& args, size_t index);
  static bool copiedByCaller(const std::vector<const Expr*>& args, size_t index);
  template <class Node>
  void emitLibraryCall(const std::vector<const Node*>& arguments, const BuiltinSig& row);
  template <class Node>
  void emitPrintArgument(const Node* arg);
  template <class Node>
  void emitExternCall(const std::string& symbol, const std::vector<const Node*>& arguments);

  // ---- the call-kind dispatcher and its call families (call_kinds.cpp) ----
  void genHirCallExpr(const HirCall* call);
  // What the dispatcher needs of a call besides its arguments.
  struct CallFacts {
    int32_t kind;
    const Type& type;
    FunctionDecl* target;
    bool isBaseCall;
    int32_t syncOp;
    const std::string& qualName;
    const std::string& symbol;
    int64_t line = 0;  // of a list-length read that refuses a null list (HirCall::qualName)
    Builtin builtin = kNoBuiltin;  // the standard-library row of a Runtime call
  };
  template <class Node>
  void emitCallOfKind(const CallFacts& call, const std::vector<const Node*>& arguments);
  // The call families emitCallOfKind hands a call to.
  template <class Node>
  void emitFirstArgument(const std::vector<const Node*>& arguments);
  // The null test of the receiver just computed into %rax, for the list and map methods
  // that refuse a null receiver (middle/null_operands.h); other kinds emit nothing.
  template <class Node>
  void emitReceiverNullCheck(int32_t callKind, const std::vector<const Node*>& arguments);
  template <class Node>
  void emitOneArgumentBuiltin(const CallFacts& call, const BuiltinRuntimeCall& row,
                              const std::vector<const Node*>& arguments);
  template <class Node>
  void emitDirectCall(const CallFacts& call, const std::vector<const Node*>& arguments);
  template <class Node>
  void emitPrintCall(const std::vector<const Node*>& arguments);
  template <class Node>
  void emitRuntimeSymbolCall(const CallFacts& call, const std::vector<const Node*>& arguments);
  void emitArenaReset();
  template <class Node>
  void emitListAddCall(const std::vector<const Node*>& arguments);
  template <class Node>
  void emitMapPutCall(const BuiltinRuntimeCall& row, const std::vector<const Node*>& arguments);
  template <class Node>
  void emitMapLookupCall(const CallFacts& call, const BuiltinRuntimeCall& row,
                         const std::vector<const Node*>& arguments);
  template <class Node>
  void emitActorCall(const CallFacts& call, const std::vector<const Node*>& arguments);
  template <class Node>
  void emitChannelSendCall(const BuiltinRuntimeCall& row, const std::vector<const Node*>& arguments);
  template <class Node>
  void emitSyncCall(const CallFacts& call, const std::vector<const Node*>& arguments);
  template <class Node>
  void emitAsyncCall(const CallFacts& call, const std::vector<const Node*>& arguments);
  void emitAsyncArrayCopy(const std::string& record, int64_t index, int64_t offset, int64_t bytes);
  template <class Node>
  void emitEnumFromIntCall(const CallFacts& call, const std::vector<const Node*>& arguments);
  template <class Node>
  void emitEnumSerializeCall(const CallFacts& call, const std::vector<const Node*>& arguments);
  template <class Node>
  void emitToStrCall(const std::vector<const Node*>& arguments);
  template <class Node>
  void emitCellCall(const CallFacts& call, const std::vector<const Node*>& arguments);
  // The tag of the Option, Result or payload enum cell in %rax into %rdx, the cell kept in
  // %rax (into %rax itself when `intoRax`): a null Option reads as None (tag 0); a null
  // cell of another type ends the program naming `operation` (middle/null_operands.h),
  // unless `operation` is empty (the caller tested it already).
  void emitCellTagLoad(const Type& cellType, const std::string& operation, int32_t line = 0, bool intoRax = false);
  // A Test or Payload row (middle/builtin_calls.h) on the cell in %rax; the result in %rax
  // (a float payload in %xmm0). A Payload of the other tag panics naming the line.
  void emitCellUse(const CellCall& cell, const Type& cellType, const Type& resultType);

  // ---- assignment forms (assignment_forms.cpp) ----
  // A list made from a literal is kept in `slot` and left in %rax; `rootValue`/`rootList`
  // make the waiting value a GC root.
  template <class Literal>
  void emitListFromLiteral(const Literal* literal, int32_t slot);
  template <class Node>
  void emitAtomicAssign(int32_t op, const Node* target, const Node* value, const Type& type, bool rootValue);
  template <class Node>
  void emitCompoundAssign(int32_t op, const Node* target, const Node* value, const Type& type,
                          const CodegenVar* targetVar);
  // A compound assignment of a float value to an integer target: computed in double, the
  // result converted into the target as the cast `(T) (a op b)` converts it.
  template <class Node>
  void emitFloatCompoundIntoInteger(int32_t op, const Node* target, const Node* value, const Type& type,
                                    const CodegenVar* targetVar);
  template <class Node>
  void emitMoveBetweenLocals(const Node* value, const CodegenVar& target, const CodegenVar& source);
  // A tuple value (cloned unless a literal) stored into `target`, freeing the tuple it
  // owned; with no target only the value is made.
  template <class Node>
  void emitTupleRebind(const Node* value, bool isLiteral, const Type& type, const CodegenVar* target);
  template <class Literal>
  void emitListRebind(const Literal* literal, const CodegenVar& target, bool rootList);
  template <class Node>
  void emitFloatStore(const Node* target, const Node* value);

  // ---- object creation (object_creation.cpp) ----
  void genNew(const NewExpr* expr);
  void genHirNew(const HirNew* expr);
  // What `new` makes, as both trees describe it.
  struct NewRequest {
    const Type& type;
    const std::string& className;
    const FunctionDecl* ctorDecl;
    bool isChannel;
    int64_t channelCapacity;
    bool isList;
    bool isArray;
    int64_t arraySize;
    bool hasNamedArgs;
  };
  // `arguments` are complete: one per constructor parameter unless named.
  template <class Node>
  void emitNew(const NewRequest& request, const std::vector<const Node*>& arguments);
  // A literal zero of the type's register class, owned by the generator.
  const Expr* zeroValueExpr(const Type& type);
  // A zeroed object of the class in %rax: a managed block carrying the class index when
  // the class has a descriptor, else a calloc block.
  void emitClassAlloc(const std::string& className);

  // ---- enum variants, Option and Result cells (enum_option_result.cpp) ----
  void genOptCtor(const OptCtorExpr* expr);
  void genAwait(const AwaitExpr* expr);
  template <class OptCtor>
  void emitOptCtor(const OptCtor* expr);
  void genHirEnumVariant(const std::string& enumName, int32_t variantIndex,
                         const std::vector<const HirExpr*>& payload);
  // A payload block of the enum's variant (tag, then the payload words) in %rax (both trees).
  template <class Node>
  void emitEnumVariant(const std::string& enumName, int32_t variantIndex, const std::vector<const Node*>& payload);
  void genHirOptCtor(const HirOptCtor* expr);
  void genHirAwait(const HirAwaitExpr* expr);
  template <class Await>
  void emitAwait(const Await* expr);

  // ---- parallel foreach (hir_parallel_foreach.cpp) ----
  // Parallel foreach of either tree. Frame slots of the
  // collection, its length and the number of parts; the collection's value is in %rax
  // when emitParallelPartCount stores it and computes the other two; a null list ends the
  // program there, naming `line`.
  struct ParallelParts {
    int32_t collection;
    int32_t length;
    int32_t count;
  };
  void emitParallelPartCount(const ParallelParts& parts, bool isList, int64_t arrayLength, int32_t batch,
                             int32_t line);
  // Starts one task of `taskSymbol` per part (environment: collection, first index or
  // start, step or count, then the `extra` variables by value) and waits for exactly those.
  void emitParallelStartAndJoin(const ParallelParts& parts, int32_t batch, const std::vector<Capture>& extra,
                                const std::string& taskSymbol);
  // The variables of these names that are locals of the current function (generator
  // temporaries "__..." aside), in name order.
  std::vector<Capture> localCaptures(const std::set<std::string>& names);
  void genHirParallelForeach(HirParallelForeach* stmt);
};

}  // namespace kvor
