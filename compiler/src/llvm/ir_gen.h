// kvor::IrGen: the LLVM IR emitter. One object per compiled source turns the analysed
// program's HIR into the text of one LLVM IR module for x86_64-pc-linux-gnu. It writes
// text only; kvor::compileIrToObject (llvm/ir_object.h) turns the text into an object.
//
// Values follow the x64 back end's word model: integers of 1 to 64 bits, chars, bools,
// enum values and every reference travel as i64 words (references are addresses),
// floats up to 64 bits as double. Narrow widths act only through overflow policies.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frontend/hir.h"
#include "frontend/type.h"
#include "middle/builtin_calls.h"
#include "middle/class_descriptors.h"
#include "middle/class_fields.h"
#include "middle/entry_setup.h"
#include "middle/frame_structs.h"
#include "middle/hir_body_facts.h"
#include "middle/lifted_bodies.h"
#include "middle/null_operands.h"
#include "middle/runtime_abi.h"
#include "sema/semantic.h"

namespace kvor {

struct ShiftLeftPlan;

// One value of an expression: an i64 word or a double.
struct IrValue {
  std::string text;      // operand text ("%t3", "42", "0x3FF0000000000000")
  bool isFloat = false;  // double when true, else i64
};

// A visible variable of the function being emitted.
struct IrVar {
  Type type;
  std::string slot;       // "%.l3.x": the alloca holding the value (or the address)
  bool isGlobal = false;  // `global` names the data symbol
  std::string global;
  int32_t tlsOffset = -1;     // thread-local global: byte offset in the thread's block
  bool byRef = false;         // the slot holds the variable's address
  bool inlineArray = false;   // a fixed array stored in the frame itself
  bool heapArray = false;     // the slot holds the address of a heap array
  bool isAtomic = false;
  int32_t policy = 0;
  std::string frameArea;      // a struct kept in the frame: the address of its area
};

class IrGen {
 public:
  // `semantic` must outlive the emitter; it is only read.
  IrGen(const Semantic& semantic, std::string moduleName, bool debug);
  IrGen(const IrGen&) = delete;
  IrGen& operator=(const IrGen&) = delete;

  // Chosen before generate: true selects the flag model of exceptions (targets without
  // setjmp): a throw stores the payload and sets a module flag, every call of generated
  // code is followed by a test of the flag, and an exception that leaves Main ends the
  // program through kvor_panic. Otherwise try statements link the runtime's records.
  bool exceptionFlagModel = false;
  // Chosen before generate: the size of a pointer on the target (4 on wasm32).
  int32_t pointerBytes = 8;
  // Chosen before generate: the program runs on one thread and no runtime keeps blocks
  // per thread (WebAssembly): the thread-local globals are one block of the module's
  // own, started on first use as a thread's block is.
  bool singleThread = false;

  // The whole module text. Called once.
  std::string generate();

 private:
  // ---- module layout (ir_module.cpp) ----
  void emitGlobals();
  // The initialiser words of static data (a string as its literal's address).
  std::vector<std::string> dataWords(const std::vector<GlobalDataWord>& data);
  // The block of the thread-local globals of a single-thread module and its accessor.
  void emitSingleThreadBlock();
  void emitVtables();
  std::string moduleHeader() const;
  std::string globalSymbol(const VarDecl* var) const;
  std::string vtableSymbol(const std::string& classKey) const;
  // The collector's descriptors of the program's classes as constants; their
  // registration, which Main runs before its first allocation.
  void emitClassDescriptors();
  void emitClassRegistration();
  std::string symbolName(const FunctionDecl* decl);
  std::string emitStringLit(const std::string& bytes);
  // The symbol of a string constant of the pool (no instruction).
  std::string stringSymbol(const std::string& bytes);

  // ---- functions (ir_functions.cpp) ----
  // A function of the HIR table, or a lifted task, async or lambda body (by its
  // synthetic declaration).
  void emitFunction(const FunctionDecl* decl, HirBlock* body);
  void resetFunctionState();
  void enterGlobalsScope();
  std::string bindParameters(const FunctionDecl* decl, bool taskAbi, std::ostringstream& spills);
  // With `noEntryPoll` the definition carries the entry-poll rule's mark of a body that
  // needs no entry poll (middle/entry_poll_point.h), which the poll pass reads.
  void writeFunctionDefinition(const FunctionDecl* decl, const std::string& symbol, const std::string& params,
                               const std::string& spills, bool taskAbi, bool noEntryPoll = false);
  std::string functionSignatureTypes(const FunctionDecl* decl, std::string& returnType) const;
  // The first statements of a body: each by-value struct parameter becomes a copy of its own.
  void copyStructParameters(const FunctionDecl* decl);
  void emitEntryPrologue();
  // The steps of the entry's set-up (middle/entry_setup.h) that take more than a call.
  void emitThreadLocalSetup(const EntryStep& step);
  void emitGlobalRoots(const std::vector<EntryRoot>& roots);

  // ---- statements (ir_statements.cpp) ----
  // One call per statement kind; the loops, lock and throw each have their own step.
  void emitStmt(HirStmt* stmt);
  void emitIf(HirIf* s);
  void emitWhile(HirWhile* s);
  void emitDoWhile(HirDoWhile* s);
  void emitFor(HirFor* s);
  void emitLoopExit(bool isBreak);
  void emitPanic(HirPanic* s);
  void emitAssert(HirAssert* s);
  void emitThrow(HirThrow* s);
  void emitLock(HirLock* s);
  // Runs `body` with the lock whose object is in `slot` taken, releasing it on every way out.
  void emitHeldLock(const std::string& slot, const std::function<void()>& body);
  void emitBlockStmts(HirBlock* block, bool scoped);
  void emitVarDecl(HirVarDecl* decl);
  void emitArrayVarDecl(HirVarDecl* decl, IrVar& var);
  bool takeOverLocal(const HirExpr* source);
  void emitReturn(HirReturn* stmt);
  void emitExitStatusReturn(const IrValue& status);
  // `return f(...)` in f itself, with nothing to undo on the way out, becomes a jump back
  // to the body with the new arguments: deep recursion runs in constant stack.
  bool emitSelfTailCall(const HirExpr* value);
  void emitTry(HirTry* stmt);
  // The handler of a try statement, its catch variable holding `payload`.
  void emitCatch(HirTry* stmt, const std::string& payload);
  // Links a new handler record, kept in a new slot (returned), and branches to
  // `bodyLabel`, or to `thrownLabel` when a throw comes back to the record.
  std::string emitHandlerRecord(const std::string& name, const std::string& bodyLabel, const std::string& thrownLabel);
  // After a throw came back: the thrown value and (in `typeWord`) its type word; the
  // record is freed.
  IrValue emitThrownPayload(const std::string& recordSlot, std::string& typeWord);
  // The type word a throw of `value` (of static type `type`) carries.
  std::string emitThrownTypeWord(const IrValue& value, const Type& type);
  // Branches to `otherwise` unless a catch of `catchType` holds a value of `typeWord`;
  // continues in a new block with the word the catch variable takes (`payload`, or an
  // integer converted for a float catch).
  std::string emitCatchTest(const Type& catchType, const std::string& typeWord, const std::string& payload,
                            const std::string& otherwise);
  void emitCleanups(size_t keep);
  // Flag model: where a throw at this point goes (the innermost handler, else the
  // function's propagation block), and the test after a call.
  std::string currentHandlerLabel();
  void emitExceptionCheck();
  // Flag model: sets the flag with `payload` and its type word and jumps to the current
  // handler.
  void emitFlagThrow(const IrValue& payload, const std::string& typeWord);
  // Flag model: the propagation block, when a throw or a call needed one.
  void emitPropagationBlock();
  void emitLoopBody(HirBlock* body, const std::string& breakLabel, const std::string& continueLabel);

  // ---- expressions (ir_expressions.cpp) ----
  IrValue emitExpr(const HirExpr* expr);
  IrValue emitVarRead(const HirVar* var);
  IrValue emitIndexRead(const HirIndex* index);
  IrValue emitLoadAt(const HirLoadAt* load);
  IrValue emitArrayLitAsList(const HirArrayLit* literal);
  IrValue emitTupleLit(const HirTupleLit* literal);
  // Address word of an assignable expression (never null for those the HIR assigns).
  std::string emitAddress(const HirExpr* expr);
  std::string emitIndexAddress(const HirIndex* index);
  std::string varStorageAddress(const IrVar& var);
  IrValue readVar(const IrVar& var, bool wantFloat);
  bool isAddressable(const HirExpr* expr);
  // The address an `in` parameter of `paramType` reads: the argument's own storage when
  // it holds a value of that type, else a temporary holding the converted value.
  std::string emitInArgumentAddress(const HirExpr* arg, const Type& paramType);
  void storeArrayLit(const std::string& base, const Type& arrayType, const HirArrayLit* literal, int64_t offset);

  // ---- operators (ir_operators.cpp) ----
  IrValue emitBinary(const HirBinary* binary);
  IrValue emitUnary(const HirUnary* unary);
  IrValue emitCast(const HirCast* cast);
  // An integer word of type `from` as the double the cast `(double) value` makes of it.
  IrValue integerToDouble(const IrValue& value, const Type& from);
  // The object `value` checked to be null or of a class the cast's target holds.
  IrValue emitClassCastCheck(const IrValue& value, const HirCast* cast);
  // The tables of the checked downcasts emitted so far (definitions, in target order).
  std::string classCastTables();
  IrValue emitAssign(const HirAssign* assign);
  // An atomic variable (local, global, a module's) or field: every access is atomic.
  bool isAtomicPlace(const HirExpr* expr);
  // Address of an assignment target; `object` receives the object word of a field (also
  // `this` for a field named alone).
  std::string emitTargetAddress(const HirExpr* target, std::string& object);
  IrValue emitCompoundAssign(const HirAssign* assign, const Type& type);
  // After `target = value`: the move of an object between locals, or the end of the
  // target's ownership when it takes a value that it does not own.
  void updateOwnershipAfterStore(const IrVar& target, const HirExpr* value, const Type& type);
  IrValue emitIncDec(const HirUnary* unary);
  IrValue applyOverflowPolicy(const IrValue& value, const Type& type);
  IrValue applyFloatOverflowPolicy(const IrValue& value, const Type& type);
  // Casts of numbers into integer types (ir_numeric_casts.cpp): an integer word of `from`,
  // or a double, becomes a value of the integer `target`.
  IrValue emitIntegerCast(const IrValue& value, const Type& from, const Type& target);
  IrValue emitFloatToIntegerCast(const IrValue& value, const Type& target);
  // `rhsLiteral` is the right operand's value when it is a literal; `type` is the result's.
  IrValue emitIntArith(int32_t op, const IrValue& lhs, const IrValue& rhs, bool isUnsigned,
                       std::optional<int64_t> rhsLiteral, const Type& type);
  // emitIntArith followed by the result type's policy: for + - * under Check and Saturate
  // the wide overflow of *.with.overflow first (see WideOverflowPlan), then the range.
  IrValue emitPolicedIntArith(int32_t op, const IrValue& lhs, const IrValue& rhs, bool isUnsigned,
                              std::optional<int64_t> rhsLiteral, const Type& type);
  // -value under the type's policy.
  IrValue emitPolicedNegate(const std::string& value, const Type& type);
  // The result of a PolicyChecked row under the type's policy (see the x64 emitter's).
  IrValue emitPolicyCheckedResult(const IrValue& value, const Type& type, Builtin row);
  // a op b through the overflow intrinsic; `report` holds the operands kvor_int_overflow
  // receives when a Check fails.
  IrValue emitWideOverflowArith(int32_t op, const std::string& a, const std::string& b, const Type& type,
                                int32_t operation, const std::vector<IrValue>& report);
  // Ends the program through kvor_int_overflow where `overflow` holds.
  void emitIntOverflowBranch(const std::string& overflow, const std::vector<IrValue>& report, int64_t operation);
  IrValue emitPreparedShiftLeft(const std::string& a, const std::string& b, const ShiftLeftPlan& plan);
  IrValue emitFullWidthShiftLeft(const std::string& a, const std::string& b, const ShiftLeftPlan& plan);
  IrValue emitFloatArith(int32_t op, const IrValue& lhs, const IrValue& rhs);
  IrValue stringOf(const IrValue& value, const Type& type);

  // ---- calls (ir_calls.cpp) ----
  IrValue emitCallExpr(const HirCall* call);
  IrValue emitUserCall(const FunctionDecl* target, const std::vector<const HirExpr*>& args,
                       const HirExpr* receiver, bool isBaseCall, const std::string& receiverWord = "");
  IrValue emitLibraryCall(const HirCall* call);
  IrValue emitPrint(const HirCall* call);

  // ---- built-in calls (ir_builtins.cpp) ----
  IrValue emitBuiltinCall(const HirCall* call, bool& handled);
  // The instruction of a row computed in line (the InLine trait) on its argument.
  IrValue emitInLineRow(Builtin id, const IrValue& argument);
  IrValue emitEnumVariant(const std::string& enumName, int32_t variantIndex,
                          const std::vector<const HirExpr*>& payload);
  IrValue emitOptCtor(const HirOptCtor* ctor);
  // The tag of an Option, Result or payload enum cell: a null Option reads as None (tag
  // 0); a null cell of another type ends the program naming `operation`
  // (middle/null_operands.h), unless `operation` is empty (the caller tested it already).
  IrValue emitCellTag(const IrValue& cell, const Type& cellType, const std::string& operation);
  // A Test or Payload row (middle/builtin_calls.h) on a cell of the type; a Payload of the
  // other tag panics naming the line.
  IrValue emitCellUse(const IrValue& cell, const Type& cellType, const CellCall& row, bool wantFloat);
  IrValue emitUnwrapOr(const IrValue& cell, const Type& cellType, const CellCall& row, const HirExpr* fallbackExpr,
                       bool floatResult);
  std::string emitNoneCell();

  // ---- members and objects (ir_members.cpp) ----
  IrValue emitMemberRead(const HirMember* member);
  // The length word of a list record (0 for a null list), read in line.
  IrValue emitListLength(const IrValue& list);
  // The first word of the block at `address` (an i64 word), or 0 when it is null.
  std::string loadFirstWordOrZero(const std::string& address);
  // The null test of a list, map, string or object operand: a null one ends the program
  // through kvor_null_fail with `what` (middle/null_operands.h) and `line`, or the current
  // statement's line when `line` is 0.
  void emitNullCheck(const IrValue& value, const std::string& what, int32_t line = 0);
  // Branches on the i1 `failing` to a cold block that calls the runtime's `function` (one
  // that never returns) with `arguments` (made there) and `line`, or the current
  // statement's line when `line` is 0; the code after it runs on the other side.
  void emitCheckFailure(const std::string& failing, Builtin function,
                        const std::function<std::vector<IrValue>()>& arguments, int32_t line = 0);
  // `expr`'s value, tested by emitNullCheck unless it is never null.
  IrValue emitNonNull(const HirExpr* expr, const std::string& what);
  IrValue emitNew(const HirNew* expr);
  // A managed block of the class with its vtable word and fields made. `enclosing`: the
  // struct types whose values are being made around this one (a field of one of them
  // stays null).
  std::string emitObjectAlloc(const std::string& classKey, const std::vector<std::string>& enclosing = {});
  // A fixed array (of any depth) of structs at address `base` (an i64 word): every element
  // word from `first` on gets a zeroed struct value of its own, as a struct local starts.
  // `owner`, when not empty, is the managed object holding the array, whose write barrier
  // every store takes. Arrays of other elements, and of a struct named in `enclosing` (a
  // type that holds itself), are left as they are.
  void emitStructElements(const Type& arrayType, int64_t first, const std::string& base,
                          const std::string& owner = {}, const std::vector<std::string>& enclosing = {});
  // The fields of a new object at `object` made as a new value of the class has them (empty
  // lists and maps, None cells, struct values), then its field initialisers run.
  // `nestedStruct`, when given, makes each struct field instead of a heap block of its own
  // (it receives the field and its address).
  using NestedStructMaker = std::function<void(const ClassFieldRecord& field, const std::string& address)>;
  void emitInitClassFields(const std::string& classKey, const std::string& object,
                           std::vector<std::string> enclosing = {}, const NestedStructMaker& nestedStruct = {});
  bool isStructType(const Type& type) const;
  bool isInterfaceType(const Type& type) const;
  int32_t classSize(const std::string& classKey) const;
  // A fixed array (of any depth) of structs at address `base` just copied word by word:
  // every non-null element becomes a copy of its own, so the array shares no struct with
  // its source. `owner`, when not empty, is the managed object holding the array, whose
  // write barrier every store takes; "0" takes the barrier of the stored word's address
  // (the array may lie in a managed block). Arrays of other elements are left as they are.
  void emitStructElementCopies(const Type& arrayType, const std::string& base, const std::string& owner,
                               const std::vector<std::string>& enclosing = {});
  // A loop over the words `first` to `words` - 1 of the array at address `base`, the
  // labels named after `name`: `body` gets each word's address (an i64) and leaves the
  // insertion point in a block that goes on to the next word.
  void emitArrayWordLoop(const std::string& base, int64_t first, int64_t words, const std::string& name,
                         const std::function<void(const std::string& address)>& body);
  // A copy whose struct fields, and the struct elements of its fixed-array fields, are
  // copies too, except those of an `enclosing` type.
  IrValue emitStructCopy(const IrValue& value, const Type& type, std::vector<std::string> enclosing = {});
  // Records a store of a reference into a managed object for the generational collector:
  // an old object not yet remembered takes the runtime's slow path, tested inline. Called
  // after the store through `object`, which is therefore not null; with the object "0"
  // the runtime finds the block holding `field` itself.
  void emitWriteBarrier(const std::string& object, const std::string& field);
  // The barrier `barrier` (a StoreBarrier the lowering chose) after a store at `address`:
  // a list item's card in line, an object field's test on `object` when the store named
  // it (else by address), the runtime's barrier of an address alone.
  void emitStoreBarrier(int8_t barrier, const std::string& object, const std::string& address);
  // Marks the card of the list item at `address` in line (the runtime's card geometry).
  void emitListCardMark(const std::string& address);

  // ---- struct values kept in the frame (ir_frame_structs.cpp) ----
  // True when the struct local or parameter `name` keeps its value in the frame.
  bool keepsStructInFrame(const std::string& name, const Type& type, int32_t policy) const;
  // The area of a struct value in the entry block, its header words written there; the
  // result is the area's address (an i64 defined in the entry block).
  std::string reserveFrameStruct(const std::string& name, const Type& type);
  std::string frameBlockPayload(const std::string& area, const FrameStructBlock& block);
  // Copies the struct value at `source` into block `index` of the area, nested values into
  // their own blocks (a null one stays null).
  void emitCopyIntoFrameBlock(const FrameStructLayout& layout, size_t index, const std::string& area,
                              const std::string& source);
  // The copy of a whole value; the result is the address of the area's outer block.
  IrValue emitCopyIntoFrameStruct(const Type& type, const std::string& area, const IrValue& source);
  // A null value copied: the outer block's words zero, so nested values are null.
  void emitZeroFrameBlock(const FrameStructLayout& layout, const std::string& payload);
  // Block `index` made as a new value of its class is (zeroed, fields made, initialisers run).
  void emitInitFrameBlock(const FrameStructLayout& layout, size_t index, const std::string& area);
  // The value a copy the lowering made was made of (`value` itself for any other expression).
  static const HirExpr* withoutStructCopy(const HirExpr* value);
  IrValue emitIntoFrameStruct(const Type& type, const std::string& area, const HirExpr* value);
  void emitFrameStructDecl(HirVarDecl* decl, IrVar& var);
  // Struct results written into the caller's storage (ir_struct_results.cpp, the rule of
  // middle/struct_results.h).
  bool takesResultStorage(const FunctionDecl* target) const;
  // The same for a call, one through a function value included (its type decides).
  bool takesResultStorage(const HirExpr* value) const;
  static std::string intoSymbol(const std::string& symbol);
  bool emitValueIntoStorage(const HirExpr* value, const std::string& address, IrValue& result);
  IrValue emitStructResult(const HirExpr* value);
  void writeResultStorageWrapper(const std::string& symbol, const std::string& params);
  // A struct result its use keeps nothing of once read: a call's result goes into a
  // temporary area of the frame (`result` its address). False, with nothing emitted, for
  // any other value.
  bool emitResultIntoTemporary(const HirExpr* value, IrValue& result);
  // The struct a field read takes, not null: a call's result goes into a temporary frame
  // area when the field is no struct (the read keeps nothing of it).
  IrValue emitFieldOwner(const HirMember* m);
  // A by-value argument of a user function: the callee copies a struct on entry, so a
  // call's result goes into a temporary frame area (not for an async or a task function,
  // which runs later, nor a C one).
  IrValue emitStructArgument(const HirExpr* arg, const FunctionDecl* target);
  // Copies a by-value struct parameter into an area of its own when the rule keeps it in
  // the frame (false otherwise); `slot` then holds the area's address.
  bool emitFrameStructParameter(const Param& param, const std::string& slot);
  // `var.field = value` for a struct field of a variable kept in the frame: the value is
  // copied into the field's own block (`done` tells whether the target was such a field).
  IrValue emitFrameFieldAssign(const HirMember* target, const HirExpr* value, bool& done);
  // The word of a variable kept in the frame: the address of its outer block.
  IrValue frameStructValue(const IrVar& var);

  // ---- tasks, async calls and closures (ir_tasks.cpp) ----
  // Queues `body` for emission as the function of `decl`, which the emitter keeps.
  FunctionDecl* liftBody(std::unique_ptr<FunctionDecl> decl, std::unique_ptr<HirBlock> body);
  FunctionDecl* liftTask(std::unique_ptr<HirBlock> body, const std::vector<Capture>& captures);
  // The current value of a captured variable as a word (0 when it is not visible).
  std::string captureWord(const std::string& name);
  // The word a closure or a task keeps of a capture: a captured struct is a copy of its
  // own, which keeps the value it had when the closure or task was made.
  std::string capturedValueWord(const Capture& capture);
  // A managed block (every word traced) holding the words in order; "0" when there are none.
  std::string emitEnvironment(const std::vector<std::string>& words);
  // Starts `task` with `words` as its environment, inside the task record; each listed
  // word (index, bytes) is the address of a fixed array, which travels as a copy after
  // the words and is passed as the copy's address.
  IrValue emitSpawnCall(const FunctionDecl* task, std::vector<std::string> words,
                        const std::vector<std::pair<size_t, int64_t>>& arrays = {});
  IrValue emitSpawnOf(std::unique_ptr<HirBlock> body, const std::vector<Capture>& captures);
  IrValue emitAwait(const HirAwaitExpr* expr);
  void emitParallel(HirParallel* stmt);
  void emitParallelForeach(HirParallelForeach* stmt);
  IrValue emitAsyncCall(const HirCall* call);
  IrValue emitLambda(HirLambda* expr);
  IrValue emitClosureCall(const HirCall* call);
  // Emits the lifted bodies, those lifted meanwhile included.
  void emitPendingBodies();

  // ---- debug builds (ir_debug.cpp) ----
  // A new function record; the function's variables get slots from here on.
  void dbgBeginFunction(const FunctionDecl* decl);
  // Names the frames of a body lifted out of the function being generated.
  void dbgNameLifted(const FunctionDecl* decl);
  // The frame slot of a variable name (registered on first use), or -1 without one.
  int32_t dbgSlotOf(const std::string& name, const Type& type, bool param);
  // Entry-block text storing `addressWord` into the variable's frame slot ("" without).
  std::string dbgBindText(const std::string& name, const Type& type, bool param, const std::string& addressWord);
  // At a declaration: the frame slot of `name` points at the variable's `slot`.
  void emitDbgBind(const std::string& name, const Type& type, const std::string& slot);
  void emitDbgTrap(int32_t line);
  void emitDbgBackEdge();
  // The head of a top-tested loop's test at `condLabel`, which passes going round reach.
  void placeLoopTest(const std::string& condLabel);
  // Where a handler takes a thrown value: the frames the throw left are dropped.
  void emitDbgCatch();
  // The frame's alloca, and its registration after the parameters are in place.
  std::string dbgFramePrologue();
  std::string dbgFrameEntry();
  // The debugger tables (an all-zero root without --debug).
  std::string emitDebugMeta();

  // ---- owned locals and memory policies (ir_ownership.cpp) ----
  enum class OwnedKind { List, Map, Block };
  // A local whose object the function frees when it returns. A block is released by
  // its policy (`size` for the pool; a shared class's list and map fields first).
  struct OwnedLocal {
    std::string slot;
    OwnedKind kind = OwnedKind::Block;
    int32_t policy = 0;
    int64_t size = 0;
    std::string className;
  };
  // The value a declared local starts with and what the local owns of it (steps of
  // emitVarDecl, in ir_expressions.cpp).
  IrValue emitVarDeclValue(HirVarDecl* decl, IrVar& var, bool& takesOwnership, OwnedLocal& ownership);
  IrValue emitClassVarValue(HirVarDecl* decl, bool owned, bool& takesOwnership, OwnedLocal& ownership);
  // Heap, arena, pool and shared: a scalar of such a policy lives in a block of its own.
  static bool isBoxedPolicy(int32_t policy);
  bool ownsDeclaredLocal(const std::string& name) const;
  void ownLocal(OwnedLocal local);
  bool isOwnedSlot(const std::string& slot) const;
  void releaseOwnedSlot(const std::string& slot);
  IrValue emitPolicyAlloc(int32_t policy, int64_t bytes);
  // A return: the releases (filled in by withReleases), then `instruction`.
  void emitReturnInstruction(const std::string& instruction);
  void emitReleases();
  std::string withReleases(const std::string& body);

  // ---- primitives (ir_primitives.cpp) ----
  std::string newTemp();
  std::string newLabel(const std::string& prefix);
  void emit(const std::string& instruction);
  void placeLabel(const std::string& label);
  void branchTo(const std::string& label);
  bool isTerminated() const;
  std::string toWord(const IrValue& value);
  std::string toInt(const IrValue& value);
  std::string toDouble(const IrValue& value);
  IrValue fromWord(const std::string& word, bool wantFloat);
  IrValue coerce(const IrValue& value, const Type& type);
  // Loads and stores of one word at an address word, or through a pointer operand (a
  // slot, a global). `atomic`: a sequentially consistent access, as every access of an
  // atomic variable or field is (a plain one may be kept in a register or hoisted out
  // of a loop that polls it).
  IrValue loadWord(const std::string& address, bool wantFloat, bool atomic = false);
  void storeWord(const std::string& address, const IrValue& value, bool atomic = false);
  IrValue loadFrom(const std::string& pointer, bool wantFloat, bool atomic);
  void storeTo(const std::string& pointer, const IrValue& value, bool atomic);
  std::string addOffset(const std::string& address, int64_t offset);
  std::string slotAddress(const std::string& slot);
  std::string newSlot(const std::string& name, int64_t words);
  std::string tlsAddress(int32_t offset);
  std::string boolWord(const std::string& i1);
  std::string truthOf(const IrValue& value);
  // Calls a runtime or C function by name; the declaration comes from an earlier call
  // (a standard-library row declares its function first), the runtime table or the
  // program's extern declarations.
  IrValue callRuntime(const std::string& name, const std::vector<IrValue>& args);
  // Calls the function of a row of the runtime function table with `args`, and the
  // statement's line after them when the row takes it.
  IrValue callTableRow(Builtin id, std::vector<IrValue> args);
  void declareFunction(const std::string& name, const std::string& returnType,
                       const std::vector<std::string>& params);
  IrVar* lookupVar(const std::string& name);
  // The record a name of the code denotes: a field or property of `this` named alone is
  // never the global of the same name.
  IrVar* lookupVar(const HirVar* v);

  struct Callee {
    std::string returnType;           // "void", "i64", "i32", "i8", "double", "float"
    std::vector<std::string> params;  // "i64", "i32", "double", "float", "word", "i8", "i16"
    bool returnsUnsigned = false;
  };
  const Callee* findCallee(const std::string& name);
  // A function declared already or one the runtime table declares; null otherwise.
  const Callee* declaredOrRuntimeCallee(const std::string& name);
  void declareLibraryFunction(const BuiltinSig& row);
  // The function of row `id`, declared, as the operand a call instruction written by hand names.
  std::string rowFunction(Builtin id);

  // Cleanups that a jump out of their statement must run: a handler record (slot
  // holding the record) or a held lock (slot holding its address).
  struct Cleanup {
    bool isLock = false;
    std::string slot;
    size_t loopDepth = 0;
  };

  const Semantic& sema;
  std::string moduleName;
  bool debug = false;

  std::ostringstream out;      // the current function's body
  std::ostringstream allocas;  // the current function's entry-block allocas
  int64_t allocaBytes = 0;     // the bytes those allocas take
  std::ostringstream globalsOut;
  std::ostringstream functionsOut;
  int32_t labelCounter = 0;
  int32_t tempCounter = 0;
  int32_t localCounter = 0;
  std::map<std::string, std::string> stringPool;  // bytes -> definition
  std::map<std::string, std::string> stringNames; // bytes -> symbol
  std::map<std::string, Callee> callees;          // declared functions by name
  std::map<const FunctionDecl*, std::string> symbolCache;
  std::set<std::string> definedSymbols;
  std::map<std::string, int32_t> tlsOffsets;
  std::vector<ClassDescriptor> classTable;      // registered by Main, ids from 1
  std::map<std::string, int32_t> classIds;      // class key -> descriptor id
  bool usesUnlikelyWeights = false;             // a branch names the !0 weights
  bool usesZeroWord = false;                    // @kvor.zero.word is read
  bool usesListCards = false;                   // a store marks a card of @kvor_list_cards
  std::set<std::string> classCastTargets;       // the targets of checked downcasts
  int32_t tlsSize = 0;
  std::vector<std::map<std::string, IrVar>> scopes;
  std::vector<std::pair<std::string, std::string>> loopStack;  // break, continue
  std::vector<Cleanup> cleanups;
  const FunctionDecl* currentDecl = nullptr;
  HirBodyFacts bodyFacts;               // of the current function
  std::set<std::string> frameStructNames;  // its struct locals and parameters kept in the frame
  std::vector<OwnedLocal> ownedLocals;  // in declaration order
  std::string arenaSlot;                // the head of the function's arena, once used
  std::set<std::string> plainSlots;     // slots that never hold a reference
  // The slot of the address of the storage the caller gave for the struct result (0:
  // none); empty when the function takes none.
  std::string resultStorageSlot;
  // The call that is to write its struct result into storage (emitValueIntoStorage): its
  // target (or, for a call through a function value, the call itself), the storage's
  // address, and whether it did.
  const FunctionDecl* storageCallTarget = nullptr;
  const HirCall* storageClosureCall = nullptr;
  std::string storageAddress;
  bool storageTaken = false;
  bool blockEnded = false;  // the last instruction written ends its basic block
  std::string currentReturnType;  // LLVM return type text of the current function
  std::vector<std::unique_ptr<FunctionDecl>> syntheticDecls;  // of lifted bodies
  std::vector<std::pair<const FunctionDecl*, std::unique_ptr<HirBlock>>> pendingBodies;
  int32_t taskCounter = 0;
  int32_t lambdaCounter = 0;
  bool spawnsTasks = false;  // a task starts somewhere in the program: Main joins the tasks on its way out
  std::vector<std::string> paramSlots;  // of the current function's declared parameters
  struct DbgLocal {
    std::string name;
    std::string typeText;
    std::string shownText;  // the type as the program writes it
    int32_t slot = 0;
    bool param = false;
    std::string storage;  // the local's entry-block alloca, once its declaration bound it
  };
  struct DbgFunction {
    std::string name;
    std::string file;
    std::vector<DbgLocal> locals;
    std::vector<int32_t> traps;
  };
  std::vector<DbgFunction> dbgFunctions;       // in emission order
  // Frame names and files of lifted task and lambda bodies, set when lifted.
  std::map<const FunctionDecl*, LiftedBodyPlace> dbgLiftedPlaces;
  std::map<std::string, int32_t> dbgSlots;     // of the current function
  int32_t dbgLastLine = 0;
  int32_t stmtLine = 0;  // source line of the statement being emitted (0: none), for run-time errors
  std::vector<std::string> handlerLabels;  // flag model: innermost last
  std::string propagationLabel;            // flag model: of the current function, once needed
  Type currentReturnKvorType;
};

// ---- text helpers shared by the emitter files and their tests (ir_text.cpp) ----

// A function's text with its frame-slot ("%.l...") accesses made volatile: with
// `everyAccess`, every load and store (a function that links a handler record, which
// kvor_exc_begin returns to a second time, must find there the values written in the try
// body, which the optimiser would otherwise keep in registers); otherwise the stores to
// every slot not in `plainSlots`. Those hold references: the collector finds the objects
// of a frame only through their exact addresses, and the optimiser may otherwise keep
// nothing but an address inside an object (a field's) once the object's own is dead.
std::string llvmVolatileSlotAccesses(const std::string& body, const std::set<std::string>& plainSlots,
                                     bool everyAccess);

// A global or function name as LLVM writes it after '@': bare when every byte is a
// letter, digit, '.', '_' or '$' (and it does not start with a digit), else quoted
// with the bytes that need it escaped as \XX.
std::string llvmGlobalName(const std::string& name);
// The bytes of a string constant between c" and ": printable ASCII except '"' and '\'
// as they are, every other byte as \XX (upper-case hex).
std::string llvmEscapeBytes(const std::string& bytes);
// True when the operand text is a bare constant or register that needs a type in
// front of it when used as a typed operand ("42", "-1", "%t3", "null", "0x...").
bool llvmIsBareOperand(const std::string& text);
// A double as LLVM's exact 16-digit hexadecimal constant ("0x3FB999999999999A").
std::string llvmDoubleConstant(double value);
// Constant data is written in 8-byte words, each a typed constant ("i64 7"). A word that
// holds the address of `symbol` is the pointer as an i64 where pointers take 8 bytes;
// where they take 4 (wasm32), the pointer and 4 zero bytes, which little-endian memory
// reads as the same i64: object formats relocate a pointer in data, never an expression
// over one.
std::string llvmAddressWord(const std::string& symbol, int32_t pointerBytes);
// The type and initialiser of a global made of `words` (at least one): an array of i64
// when every word is an i64, else a packed structure of the words.
std::string llvmWordsInitialiser(const std::vector<std::string>& words);
// The instruction that turns a word of `from` into `to` ("sitofp", "fptosi",
// "bitcast", "sext", "zext", "trunc", "fpext", "fptrunc"), or "" when none is needed.
std::string llvmConversion(const std::string& from, const std::string& to, bool isUnsigned);

}  // namespace kvor
