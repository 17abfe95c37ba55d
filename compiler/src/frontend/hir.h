// HIR node classes: the typed, desugared tree into which every checked function is lowered.
// The middle end builds and simplifies it; the dumps, the MIR builder and both back ends
// read it. Also the per-function record HirFunction and the program record HirProgram.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/node_pool.h"
#include "frontend/type.h"

namespace kvor {

namespace HirExprKind {
enum Value : int32_t {
  IntLit = 0, FloatLit = 1, StringLit = 2, CharLit = 3, BoolLit = 4, NullLit = 5, Var = 6,
  Member = 7, Index = 8, ArrayLit = 9, TupleLit = 10, Call = 11, Binary = 12, Unary = 13,
  Assign = 14, Cast = 15, New = 16, This = 17, CellTag = 18, LoadAt = 19, OptCtor = 20,
  SpawnExpr = 21, AwaitExpr = 22, Lambda = 23,
};
}  // namespace HirExprKind

namespace HirStmtKind {
enum Value : int32_t {
  Block = 0, VarDecl = 1, ExprStmt = 2, Return = 3, If = 4, While = 5, DoWhile = 6, For = 7,
  Break = 8, Continue = 9, Panic = 10, Assert = 11, Throw = 12, Try = 13, Lock = 14,
  Spawn = 15, Parallel = 16, ParallelForeach = 17,
};
}  // namespace HirStmtKind

// The call kind of a HirCall, chosen by the lowering from the call's annotation.
namespace HirCallKind {
enum Value : int32_t {
#define KVOR_HIR_CALL(name, number, ...) name = number,
#include "frontend/hir_call_kinds.def"
#undef KVOR_HIR_CALL
};
}  // namespace HirCallKind

// Indices into HirCall::optionFlags.
namespace HirOptionFlag {
enum Value : int32_t {
  ResultIsOk = 0, ResultIsErr = 1, ResultUnwrap = 2, ResultUnwrapErr = 3, ResultUnwrapOr = 4,
  OptionIsSome = 5, OptionIsNone = 6, OptionUnwrap = 7,
};
}  // namespace HirOptionFlag

// A {name, type} pair: a parameter of a HIR function or lambda.
struct HirParam {
  std::string name;
  Type type;
};

// Node bases. Each class has one virtual operation, its destructor; readers switch on kind.
// Children are owned through unique pointers; declaration pointers never own. Destroying a
// node destroys its subtree without deep recursion.
// An expression's kind follows its type, so a derived class's first 4-byte member fills the
// padding after it instead of leaving a hole before the type.
class HirExpr {
 public:
  Type type;
  int32_t kind = 0;
  explicit HirExpr(int32_t kindValue) : kind(kindValue) {}
  HirExpr(const HirExpr&) = delete;
  HirExpr& operator=(const HirExpr&) = delete;
  virtual ~HirExpr();

  KVOR_POOLED_NODE_STORAGE
};

class HirStmt {
 public:
  int32_t kind = 0;  // kind before line, unlike the syntax tree
  int32_t line = 0;  // 0 for statements the lowering invents
  explicit HirStmt(int32_t kindValue) : kind(kindValue) {}
  HirStmt(const HirStmt&) = delete;
  HirStmt& operator=(const HirStmt&) = delete;
  virtual ~HirStmt();

  KVOR_POOLED_NODE_STORAGE
};

using HirExprPtr = std::unique_ptr<HirExpr>;
using HirStmtPtr = std::unique_ptr<HirStmt>;
class HirBlock;

// ---------------------------------------------------------------------------------------
// Expressions.

class HirIntLit : public HirExpr {
 public:
  int64_t value = 0;
  bool isUnsigned = false;  // dumped with a trailing "u"
  HirIntLit() : HirExpr(HirExprKind::IntLit) {}
  ~HirIntLit() override;
};

class HirFloatLit : public HirExpr {
 public:
  double value = 0.0;
  HirFloatLit() : HirExpr(HirExprKind::FloatLit) {}
  ~HirFloatLit() override;
};

class HirStringLit : public HirExpr {
 public:
  std::string value;
  HirStringLit() : HirExpr(HirExprKind::StringLit) {}
  ~HirStringLit() override;
};

class HirCharLit : public HirExpr {
 public:
  int32_t value = 0;
  HirCharLit() : HirExpr(HirExprKind::CharLit) {}
  ~HirCharLit() override;
};

class HirBoolLit : public HirExpr {
 public:
  bool value = false;
  HirBoolLit() : HirExpr(HirExprKind::BoolLit) {}
  ~HirBoolLit() override;
};

class HirNullLit : public HirExpr {
 public:
  HirNullLit() : HirExpr(HirExprKind::NullLit) {}
  ~HirNullLit() override;
};

// The rarer data of a variable reference: a named constant's value, a property's
// accessors and the further field datum. Only references that need one carry one.
struct HirVarAnnotation {
  int64_t constValue = 0;
  FunctionDecl* getter = nullptr;
  FunctionDecl* setter = nullptr;
  int64_t fieldAux = 0;      // further field datum of the identifier's annotation
};

// The most common HIR node, so it is kept small: fieldIndex fills the padding after the
// base's kind, the flags sit together at the end, and the rarer data lives in a record of
// its own (annotation()).
class HirVar : public HirExpr {
 public:
  int32_t fieldIndex = 0;
  std::string name;
  CompactString symbol;      // global's data symbol; empty when the name is used
  int64_t fieldOffset = 0;   // byte offset of the field (of `this` when isThisField)
  bool isGlobal = false;
  bool isConst = false;
  bool isField = false;      // from the identifier's field annotation
  bool isThisField = false;  // a field of `this` named without `this`
  bool isAtomic = false;     // from the binding
  bool auxFlag = false;      // second binding flag
  bool isProperty = false;   // a property of the current class (implicit this)
  HirVar() : HirExpr(HirExprKind::Var) {}
  ~HirVar() override;

  // The rarer data; a shared empty record (value 0, no accessors) when none was written.
  const HirVarAnnotation& annotation() const { return annotation_.get(); }
  // The rarer data for writing; allocated on first use.
  HirVarAnnotation& annotate() { return annotation_.mut(); }

 private:
  OnDemand<HirVarAnnotation> annotation_;
};

class HirMember : public HirExpr {
 public:
  HirExprPtr object;
  std::string member;
  int32_t fieldIndex = -1;
  bool hasFieldOffset = false;
  int64_t fieldOffset = -1;  // -1 when the member is no field
  bool isArrayLength = false;
  int64_t arrayLength = 0;
  bool isListLength = false;
  bool isMapLength = false;
  bool isModuleVar = false;
  VarDecl* moduleVar = nullptr;
  bool isModuleMember = false;
  bool isVariantValue = false;  // payload-free variant of an enum with payload variants
  std::string className;
  int32_t variantIndex = -1;
  bool isProperty = false;
  LazyType propertyType;
  FunctionDecl* getter = nullptr;
  FunctionDecl* setter = nullptr;
  bool isAtomicField = false;
  bool isTaskWait = false;
  bool isTaskCancelled = false;
  bool isResultOk = false;
  bool isResultErr = false;
  bool isResultValue = false;
  bool isResultError = false;
  bool isOptionSome = false;
  bool isOptionNone = false;
  bool isOptionValue = false;
  bool isEnumConst = false;      // variant of an enum without payload variants; constValue
  int64_t constValue = 0;
  bool isPayloadVariant = false; // same fact as isVariantValue; writers set both
  HirMember() : HirExpr(HirExprKind::Member) {}
  ~HirMember() override;
};

class HirIndex : public HirExpr {
 public:
  HirExprPtr object;
  HirExprPtr index;
  bool isForeachAccess = false;  // element sized by this node's own type, no list checks
  HirIndex() : HirExpr(HirExprKind::Index) {}
  ~HirIndex() override;
};

class HirArrayLit : public HirExpr {
 public:
  std::vector<HirExprPtr> elements;
  HirArrayLit() : HirExpr(HirExprKind::ArrayLit) {}
  ~HirArrayLit() override;
};

class HirTupleLit : public HirExpr {
 public:
  std::vector<HirExprPtr> elements;
  HirTupleLit() : HirExpr(HirExprKind::TupleLit) {}
  ~HirTupleLit() override;
};

class HirCall : public HirExpr {
 public:
  int32_t callKind = HirCallKind::User;
  FunctionDecl* target = nullptr;
  std::string symbol;        // runtime symbol (HirCallKind::Runtime)
  Builtin builtin = kNoBuiltin;  // the standard-library row of a Runtime call that takes one
  bool isBaseCall = false;
  // Enum or type name for VariantCtor, FromInt and Serialize. For a Runtime call reading a list's length: the
  // operation that refuses a null list ("foreach"), with its source line in constValue;
  // empty when a null list reads as empty.
  std::string qualName;
  bool hasConstValue = false;
  int64_t constValue = 0;
  std::string variantName;
  int32_t variantIndex = -1;
  int32_t syncOp = 0;
  std::vector<HirExprPtr> args;  // receiver first for a method call
  std::array<bool, 8> optionFlags{};  // indexed by HirOptionFlag
  bool isOptionUnwrapOr = false;
  HirExprPtr callee;         // called value of a closure call; empty otherwise
  HirCall() : HirExpr(HirExprKind::Call) {}
  ~HirCall() override;
};

class HirBinary : public HirExpr, public OperatorMethods {
 public:
  HirExprPtr lhs;
  HirExprPtr rhs;
  int32_t op = BinaryOp::Add;
  bool isStringOp = false;
  HirBinary() : HirExpr(HirExprKind::Binary) {}
  ~HirBinary() override;
};

class HirUnary : public HirExpr {
 public:
  int32_t op = UnaryOp::Negate;
  HirExprPtr operand;
  HirUnary() : HirExpr(HirExprKind::Unary) {}
  ~HirUnary() override;
};

// The barrier a store needs so that the collector sees a word that may name a managed
// block, decided by the lowering (middle/store_barriers.h) and emitted in line by every
// generator from the constants of the runtime's header.
namespace StoreBarrier {
enum Value : int8_t {
  None = 0,         // a local, a global (a root), a value that names no block
  ItemCard = 1,     // a list's item: its card of kvor_list_cards
  SlotCard = 2,     // a map's slot: the runtime's put sets the slot's card
  ObjectField = 3,  // a word inside an object: the object's remembered-set test
  Address = 4,      // only the address is known (a `ref`/`out` target): kvor_write_barrier(0, address)
};
}  // namespace StoreBarrier

class HirAssign : public HirExpr {
 public:
  int32_t op = AssignOp::Assign;
  int8_t barrier = StoreBarrier::None;
  HirExprPtr target;
  HirExprPtr value;
  HirAssign() : HirExpr(HirExprKind::Assign) {}
  ~HirAssign() override;
};

class HirCast : public HirExpr {
 public:
  Type targetType;
  HirExprPtr operand;
  bool checksClass = false;  // a checked downcast (see CastExpr); `line` names it at run time
  int32_t line = 0;
  HirCast() : HirExpr(HirExprKind::Cast) {}
  ~HirCast() override;
};

class HirNew : public HirExpr {
 public:
  std::string className;
  FunctionDecl* ctorDecl = nullptr;
  std::vector<HirExprPtr> args;  // missing arguments filled with the ctor's defaults
  bool isChannel = false;
  bool isList = false;
  bool isArray = false;
  int64_t arraySize = 0;
  int64_t channelCapacity = 16;
  bool hasNamedArgs = false;
  HirNew() : HirExpr(HirExprKind::New) {}
  ~HirNew() override;
};

class HirThis : public HirExpr {
 public:
  HirThis() : HirExpr(HirExprKind::This) {}
  ~HirThis() override;
};

// Reads the tag word of an option, result or payload-enum cell.
class HirCellTag : public HirExpr {
 public:
  HirExprPtr operand;
  HirCellTag() : HirExpr(HirExprKind::CellTag) {}
  ~HirCellTag() override;
};

// The 8-byte slot at base + offset, typed by `type`.
class HirLoadAt : public HirExpr {
 public:
  HirExprPtr base;
  int64_t offset = 0;
  HirLoadAt() : HirExpr(HirExprKind::LoadAt) {}
  ~HirLoadAt() override;
};

class HirOptCtor : public HirExpr {
 public:
  std::string ctorName;  // "Some", "None", "Ok", "Err"
  HirExprPtr value;      // empty for None
  HirOptCtor() : HirExpr(HirExprKind::OptCtor) {}
  ~HirOptCtor() override;
};

class HirSpawnExpr : public HirExpr {
 public:
  std::unique_ptr<HirBlock> body;
  std::vector<Capture> captures;
  HirSpawnExpr() : HirExpr(HirExprKind::SpawnExpr) {}
  ~HirSpawnExpr() override;
};

class HirAwaitExpr : public HirExpr {
 public:
  HirExprPtr operand;
  HirAwaitExpr() : HirExpr(HirExprKind::AwaitExpr) {}
  ~HirAwaitExpr() override;
};

class HirLambda : public HirExpr {
 public:
  std::vector<HirParam> params;
  Type returnType;
  std::unique_ptr<HirBlock> body;
  std::vector<Capture> captures;
  std::string name;  // the variable the lambda initialises; empty when none
  HirLambda() : HirExpr(HirExprKind::Lambda) {}
  ~HirLambda() override;
};

// ---------------------------------------------------------------------------------------
// Statements.

class HirBlock : public HirStmt {
 public:
  std::vector<HirStmtPtr> stmts;
  bool scoped = true;  // back ends open a variable scope
  HirBlock() : HirStmt(HirStmtKind::Block) {}
  ~HirBlock() override;
};

class HirVarDecl : public HirStmt {
 public:
  std::string name;
  Type type;
  HirExprPtr init;          // may be empty
  int32_t policy = MemoryPolicy::Stack;  // a MemoryPolicy value
  bool isAtomic = false;
  int64_t ctorArg = 0;      // count of a semaphore or barrier declared name(N)
  bool isTempSlot = false;  // a lowering temporary: not default-initialised before init
  bool isSynthetic = false; // a name the lowering made up: never listed for the debugger
  // A lowering temporary that holds a struct result: it starts null (read as a struct, zero
  // words with nested values null) and is only assigned whole, so the frame may hold it.
  bool holdsStructResult = false;
  HirVarDecl() : HirStmt(HirStmtKind::VarDecl) {}
  ~HirVarDecl() override;
};

class HirExprStmt : public HirStmt {
 public:
  HirExprPtr expr;
  HirExprStmt() : HirStmt(HirStmtKind::ExprStmt) {}
  ~HirExprStmt() override;
};

class HirReturn : public HirStmt {
 public:
  HirExprPtr value;  // may be empty
  HirReturn() : HirStmt(HirStmtKind::Return) {}
  ~HirReturn() override;
};

class HirIf : public HirStmt {
 public:
  HirExprPtr cond;
  std::unique_ptr<HirBlock> thenBlock;
  HirStmtPtr elseBlock;  // a block, or an if of an else-if chain; may be empty
  HirIf() : HirStmt(HirStmtKind::If) {}
  ~HirIf() override;
};

class HirWhile : public HirStmt {
 public:
  HirExprPtr cond;
  std::unique_ptr<HirBlock> body;
  HirWhile() : HirStmt(HirStmtKind::While) {}
  ~HirWhile() override;
};

class HirDoWhile : public HirStmt {
 public:
  HirExprPtr cond;
  std::unique_ptr<HirBlock> body;
  HirDoWhile() : HirStmt(HirStmtKind::DoWhile) {}
  ~HirDoWhile() override;
};

class HirFor : public HirStmt {
 public:
  HirStmtPtr init;  // may be empty
  HirExprPtr cond;  // may be empty
  HirExprPtr step;  // may be empty
  std::unique_ptr<HirBlock> body;
  HirFor() : HirStmt(HirStmtKind::For) {}
  ~HirFor() override;
};

class HirBreak : public HirStmt {
 public:
  HirBreak() : HirStmt(HirStmtKind::Break) {}
  ~HirBreak() override;
};

class HirContinue : public HirStmt {
 public:
  HirContinue() : HirStmt(HirStmtKind::Continue) {}
  ~HirContinue() override;
};

class HirPanic : public HirStmt {
 public:
  HirExprPtr message;
  HirPanic() : HirStmt(HirStmtKind::Panic) {}
  ~HirPanic() override;
};

class HirAssert : public HirStmt {
 public:
  HirExprPtr cond;
  int32_t assertLine = 0;  // reported line; the statement's own line stays 0
  HirAssert() : HirStmt(HirStmtKind::Assert) {}
  ~HirAssert() override;
};

class HirThrow : public HirStmt {
 public:
  HirExprPtr value;
  HirThrow() : HirStmt(HirStmtKind::Throw) {}
  ~HirThrow() override;
};

class HirTry : public HirStmt {
 public:
  std::unique_ptr<HirBlock> body;
  bool hasCatch = false;
  Type catchType;
  std::string catchName;
  std::unique_ptr<HirBlock> handler;
  HirTry() : HirStmt(HirStmtKind::Try) {}
  ~HirTry() override;
};

class HirLock : public HirStmt {
 public:
  HirExprPtr lockExpr;
  std::unique_ptr<HirBlock> body;
  HirLock() : HirStmt(HirStmtKind::Lock) {}
  ~HirLock() override;
};

class HirSpawn : public HirStmt {
 public:
  std::unique_ptr<HirBlock> body;
  std::vector<Capture> captures;
  HirSpawn() : HirStmt(HirStmtKind::Spawn) {}
  ~HirSpawn() override;
};

class HirParallel : public HirStmt {
 public:
  std::vector<std::unique_ptr<HirBlock>> branches;
  bool deterministic = false;
  std::vector<std::vector<Capture>> branchCaptures;  // may be shorter than branches
  HirParallel() : HirStmt(HirStmtKind::Parallel) {}
  ~HirParallel() override;
};

class HirParallelForeach : public HirStmt {
 public:
  std::string varName;
  Type varType;
  HirExprPtr iterable;
  std::unique_ptr<HirBlock> body;
  int32_t batchSize = 0;  // dumped as " [batch N]" when above 0
  HirParallelForeach() : HirStmt(HirStmtKind::ParallelForeach) {}
  ~HirParallelForeach() override;
};

// ---------------------------------------------------------------------------------------
// Program records.

struct HirFunction {
  std::string name;
  FunctionDecl* decl = nullptr;  // not owned
  bool isMethod = false;
  std::string className;
  Type returnType;
  bool hasReturnType = false;
  std::vector<HirParam> params;
  std::string module;
  std::string file;               // the declaration's source file
  std::unique_ptr<HirBlock> body;
};

struct HirProgram {
  std::vector<HirFunction> functions;       // in lowering order
  std::set<std::string> loweredNames;       // name of every function lowered into it
  std::map<std::string, FunctionDecl*> byName;  // name -> declaration lowered last (not owned)
  // Declarations of the functions that exist only as HIR (no syntax): the start
  // functions of globals (middle/global_starts.h) and the equality functions of cells
  // (middle/cell_equality.h). Owned here.
  std::vector<std::unique_ptr<FunctionDecl>> hirOnlyDecls;
  FunctionDecl* globalsStart = nullptr;      // called by the entry; null when no global needs it
  FunctionDecl* threadLocalStart = nullptr;  // called by the runtime on each thread's new block
  // The equality functions of option and result cells (middle/cell_equality.h), by name;
  // their declarations are among hirOnlyDecls.
  std::map<std::string, FunctionDecl*> cellEqualities;
};

// Allocation helpers: a default node, owned.
std::unique_ptr<HirVarDecl> newHirVarDecl();
std::unique_ptr<HirStringLit> newHirStringLit();
std::unique_ptr<HirIf> newHirIf();
std::unique_ptr<HirBlock> newHirBlock();
std::unique_ptr<HirLoadAt> newHirLoadAt();

// Whether `e` is an integer, float, string, char, bool or null literal.
bool isHirLiteral(const HirExpr& e);

// The call kind for a syntax-tree call, from its annotation: a closure call gives 38; then
// print; then Runtime when a row of the runtime function table was chosen
// (middle/builtin_calls.h names the construct such a row stands for: list<T>(n), sqrt,
// arena_reset, a map's Put ...); then the remaining flags in field order (a base call
// gives 0); otherwise 0.
int32_t selectHirCallKind(const CallExpr& call);

}  // namespace kvor
