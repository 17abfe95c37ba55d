// The syntax tree of a Kvor program: node bases, expressions, statements, match patterns,
// and the Program root. Semantic analysis writes its annotations into the fields marked
// "semantic"; the HIR lowering reads the finished tree. Declarations are in decl.h, which
// this header includes at its end, so either header gives the whole tree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/builtin_id.h"
#include "frontend/node_pool.h"
#include "frontend/type.h"

namespace kvor {

class Decl;
class FunctionDecl;
class Expr;
class VarDecl;
class ClassDecl;
class BlockStmt;

// ---------------------------------------------------------------------------------------
// Kind numbers. The three families (expressions, statements, declarations) number
// separately: an Expr of kind 6 is an identifier, a Stmt of kind 6 a continue.

namespace ExprKind {
enum Value : int32_t {
  IntLit = 0, FloatLit = 1, StringLit = 2, CharLit = 3, BoolLit = 4, NullLit = 5,
  Ident = 6, Member = 7, OptMember = 8, Index = 9, OptIndex = 10, ArrayLit = 11,
  TupleLit = 12, Call = 13, Binary = 14, Unary = 15, Assign = 16, Ternary = 17, Cast = 18,
  New = 19, This = 20, Match = 21, OptCtor = 22, Try = 23, Coalesce = 24, Spawn = 25,
  Await = 26, Lambda = 27,
};
}  // namespace ExprKind

namespace StmtKind {
enum Value : int32_t {
  Block = 0, If = 1, For = 2, While = 3, DoWhile = 4, Break = 5, Continue = 6, Return = 7,
  Expr = 8, VarDecl = 9, Switch = 10, Foreach = 11, Panic = 12, Assert = 13, Try = 14,
  Throw = 15, Lock = 16, Spawn = 17, Parallel = 18, Destructure = 19,
};
}  // namespace StmtKind

namespace DeclKind {
enum Value : int32_t {
  Function = 0, Class = 1, Enum = 2, Var = 3, Module = 4, Import = 5, Using = 6,
  Property = 7, Specialize = 8, Reflect = 9,
};
}  // namespace DeclKind

// Binary operator numbers, shared by the syntax tree, the HIR and both back ends (rows of
// frontend/operators.def).
namespace BinaryOp {
enum Value : int32_t {
#define KVOR_BINARY_OP(name, number, ...) name = number,
#include "frontend/operators.def"
};
// The number of rows, one past the last operator number.
inline constexpr int32_t Count = 0
#define KVOR_BINARY_OP(...) +1
#include "frontend/operators.def"
    ;
}  // namespace BinaryOp

// The source spelling of a binary operator ("+", "==", "&&", "<<", ...); "?" for a
// number that names none.
const char* binaryOpSpelling(int32_t op);

namespace UnaryOp {
enum Value : int32_t {
#define KVOR_UNARY_OP(name, number, spelling) name = number,
#include "frontend/operators.def"
};
inline constexpr int32_t Count = 0
#define KVOR_UNARY_OP(...) +1
#include "frontend/operators.def"
    ;
}  // namespace UnaryOp

// The source spelling of a unary operator ("-", "!", "~", "++", "--"); "?" for a number
// that names none.
const char* unaryOpSpelling(int32_t op);

namespace AssignOp {
enum Value : int32_t { Assign = 0, AddAssign = 1, SubAssign = 2, MulAssign = 3, DivAssign = 4, ModAssign = 5 };
}  // namespace AssignOp

// Binding kinds of VarInfo.
namespace BindingKind {
enum Value : int32_t {
  Local = 0, Param = 1, Global = 2, Field = 3, Constant = 4, Enum = 6, Class = 7,
};
}  // namespace BindingKind

namespace PatternKind {
enum Value : int32_t {
  Wildcard = 0, Constant = 1, StringLit = 2, Range = 3, Binding = 4, Variant = 5,
  Struct = 6, List = 7,
};
}  // namespace PatternKind

// ---------------------------------------------------------------------------------------
// Plain records (no kind).

// One captured variable of a lambda, a spawn or a parallel branch.
struct Capture {
  std::string name;
  Type type;
};

// What a binding says of its name, without the name itself: an identifier keeps this part
// of its scope binding, since the bound name is always the identifier's own name. The data
// of globals, fields and constants (symbol, decl, constValue) lives in a record allocated
// only for those, and the flags come last, so an identifier can use the padding after them.
struct VarBinding {
  int32_t kind = BindingKind::Local;
  int32_t index = -1;            // parameter position; field index/offset for Field; -1 none

 private:
  struct Rare {
    CompactString symbol;
    const Decl* decl = nullptr;
    int64_t constValue = 0;
  };
  OnDemand<Rare> rare_;

 public:
  bool isAtomic = false;         // declared atomic
  bool auxFlag = false;          // second binding flag (left false by the analysis)

  // Data symbol of a global; empty elsewhere.
  const std::string& symbol() const { return rare_.get().symbol.str(); }
  // Declaring ClassDecl of a Field, the VarDecl of a Global; null otherwise (not owned).
  const Decl* decl() const { return rare_.get().decl; }
  // Value of a named constant (Constant); 0 otherwise.
  int64_t constValue() const { return rare_.get().constValue; }
  void setSymbol(const std::string& symbol) { rare_.mut().symbol = symbol; }
  void setDecl(const Decl* decl) { rare_.mut().decl = decl; }
  void setConstValue(int64_t value) { rare_.mut().constValue = value; }
};

// The binding of a name as the scope lookup returned it.
struct VarInfo : VarBinding {
  std::string name;
};

// The user methods an operator on class values calls: equality for `==` and `!=`,
// comparison for the orderings (semantic; null when none), and the equality of option
// and result cells. Held out of line, since few operators call any; the binary nodes of
// both trees inherit the accessors.
class OperatorMethods {
 public:
  FunctionDecl* equalsMethod() const { return methods_.get().equals; }
  FunctionDecl* compareMethod() const { return methods_.get().compare; }
  void setEqualsMethod(FunctionDecl* method) {
    if (method != nullptr || methods_.isSet()) methods_.mut().equals = method;
  }
  void setCompareMethod(FunctionDecl* method) {
    if (method != nullptr || methods_.isSet()) methods_.mut().compare = method;
  }
  // For `==` and `!=` on two option or result cells of one type: the comparison's entry in
  // Semantic::comparedCells, which names the equality function the middle end builds for
  // that type (middle/cell_equality.h); -1 for any other operator.
  int32_t comparedCell() const { return methods_.get().comparedCell; }
  void setComparedCell(int32_t entry) {
    if (entry >= 0 || methods_.isSet()) methods_.mut().comparedCell = entry;
  }

 private:
  struct Slots {
    FunctionDecl* equals = nullptr;
    FunctionDecl* compare = nullptr;
    int32_t comparedCell = -1;
  };
  OnDemand<Slots> methods_;
};

struct LambdaParam {
  std::string name;
  Type type;                     // unknown when none was written
  bool hasType = false;
  int32_t line = 0;
};

// ---------------------------------------------------------------------------------------
// Node bases. Each node class has one virtual operation, its destructor; code tells nodes
// apart by `kind`. Children are owned through unique pointers; there are no parent links.
// Destroying a node destroys its subtree without deep recursion, so arbitrarily deep trees
// (long operator chains) are safe to destroy.

class Node {
 public:
  int32_t line = 0;
  int32_t kind = 0;
  // Where the construct is written on `line`: the byte column of its first byte and the
  // column just past its last one, both counted from 1. `column` is 0 when unknown (nodes
  // the analysis makes); `endColumn` is 0 when the construct ends on a later line. A
  // declaration's columns are those of its name.
  int32_t column = 0;
  int32_t endColumn = 0;

  explicit Node(int32_t kindValue = 0) : kind(kindValue) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node();

  // Takes the position (line and columns) of `other`, for a node that stands for it.
  void placeAt(const Node& other) {
    line = other.line;
    column = other.column;
    endColumn = other.endColumn;
  }

  KVOR_POOLED_NODE_STORAGE
};

class Expr : public Node {
 public:
  Type type;  // semantic: the checked type; unknown until written
  explicit Expr(int32_t kindValue) : Node(kindValue) {}
  ~Expr() override;
};

class Stmt : public Node {
 public:
  explicit Stmt(int32_t kindValue) : Node(kindValue) {}
  ~Stmt() override;
};

class Decl : public Node {
 public:
  std::string module;              // stamped by the module loader
  std::string file;                // source path, stamped by the module loader
  bool deprecated = false;
  CompactString deprecationMessage;  // text of the deprecated attribute; empty when none
  explicit Decl(int32_t kindValue) : Node(kindValue) {}
  ~Decl() override;
};

using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using DeclPtr = std::unique_ptr<Decl>;

// A new node of type T at source line `line`.
template <typename T>
std::unique_ptr<T> makeAt(int32_t line) {
  auto node = std::make_unique<T>();
  node->line = line;
  return node;
}

// ---------------------------------------------------------------------------------------
// Match patterns and arms.

struct Pattern {
  int32_t kind = PatternKind::Wildcard;
  int64_t intValue = 0;          // constant; semantic: resolved constant or variant tag value
  std::string stringValue;       // string-literal pattern text
  int64_t rangeLo = 0;
  int64_t rangeHi = 0;
  std::string name;              // variant, Some/None/Ok/Err, constant or type name
  std::string bindingName;
  Type bindingType;              // semantic
  // semantic: a binding the analysis made for a pattern naming a constant; the arm's
  // guard compares it with the constant, and it is no name of the program's
  bool bindsConstantTest = false;
  std::vector<std::string> fieldNames;  // struct pattern, parallel to subPatterns
  std::vector<std::unique_ptr<Pattern>> subPatterns;
  bool hasRest = false;
  std::string restName;
  Type restType;                 // semantic

  Pattern() = default;
  KVOR_POOLED_NODE_STORAGE
  Pattern(Pattern&&) noexcept = default;
  Pattern& operator=(Pattern&&) noexcept = default;
  ~Pattern();  // destroys nested sub-patterns without deep recursion
};

struct MatchArm {
  int32_t line = 0;
  // The arm's columns on `line`, from its pattern to the end of its value or block, as a
  // node's (Node::column, Node::endColumn).
  int32_t column = 0;
  int32_t endColumn = 0;
  std::unique_ptr<Pattern> pattern;
  bool hasBinding = false;       // the whole subject is bound to bindingName
  std::string bindingName;
  Type bindingType;              // semantic
  ExprPtr guard;                 // after `when`; empty when none
  std::vector<StmtPtr> body;     // block arm
  ExprPtr result;                // `=>` arm; empty otherwise
  Type resultType;               // semantic
};

// ---------------------------------------------------------------------------------------
// Expressions.

class IntLitExpr : public Expr {
 public:
  int64_t value = 0;
  bool isUnsigned = false;
  IntLitExpr() : Expr(ExprKind::IntLit) {}
  ~IntLitExpr() override;
};

class FloatLitExpr : public Expr {
 public:
  double value = 0.0;
  FloatLitExpr() : Expr(ExprKind::FloatLit) {}
  ~FloatLitExpr() override;
};

class StringLitExpr : public Expr {
 public:
  std::string value;  // escapes already decoded
  StringLitExpr() : Expr(ExprKind::StringLit) {}
  ~StringLitExpr() override;
};

class CharLitExpr : public Expr {
 public:
  int32_t value = 0;
  CharLitExpr() : Expr(ExprKind::CharLit) {}
  ~CharLitExpr() override;
};

class BoolLitExpr : public Expr {
 public:
  bool value = false;
  BoolLitExpr() : Expr(ExprKind::BoolLit) {}
  ~BoolLitExpr() override;
};

class NullLitExpr : public Expr {
 public:
  NullLitExpr() : Expr(ExprKind::NullLit) {}
  ~NullLitExpr() override;
};

// The annotation of an identifier that names a field or a property of the current class
// through an implicit `this`; only such identifiers carry one.
struct IdentMemberAnnotation {
  LazyType fieldType;
  int64_t fieldOffset = 0;
  int64_t fieldAux = 0;          // further field datum of the field annotation
  LazyType propertyType;
  FunctionDecl* getter = nullptr;
  FunctionDecl* setter = nullptr;
};

// The most common node, so it is kept small: the binding's name is the identifier's own
// name, the flags sit in the tail padding of the binding, and the field/property
// annotation lives in its own record, allocated only for identifiers that need it.
// The binding's move assignment moves member by member, so it never writes the flags.
class IdentExpr : public Expr {
 public:
  [[no_unique_address]] VarBinding binding;  // semantic: the scope binding, less its name
  bool isField = false;          // semantic: a field of the current class or a base
  bool isProperty = false;       // semantic: a property of the current class (implicit this)
  bool isFunctionRef = false;    // semantic: names a function used as a value
  std::string name;

  IdentExpr() : Expr(ExprKind::Ident) {}
  ~IdentExpr() override;

  // The field/property annotation; a shared empty one (fieldOffset 0, no getter or setter,
  // unknown types) when none was written.
  const IdentMemberAnnotation& annotation() const { return annotation_.get(); }
  // The annotation for writing; allocated on first use.
  IdentMemberAnnotation& annotate() { return annotation_.mut(); }

 private:
  OnDemand<IdentMemberAnnotation> annotation_;
};

class MemberExpr : public Expr {
 public:
  ExprPtr object;                // empty for the form base.name
  std::string member;
  // semantic annotation
  int32_t fieldIndex = -1;
  int64_t fieldOffset = -1;      // field byte offset (-1 when no field); array Length's length
  bool hasFieldOffset = false;
  bool isArrayLength = false;
  bool isListLength = false;
  bool isMapLength = false;
  bool isModuleVar = false;
  VarDecl* moduleVar = nullptr;
  bool isModuleMember = false;
  // A payload-free variant of an enum that has payload variants: its value is a cell
  // (HIR dump "[ctor N]"). Variants of enums without payload variants use isEnumConst.
  bool isVariantValue = false;
  std::string className;         // class or enum in which the member was found
  int32_t variantIndex = -1;
  bool isProperty = false;
  LazyType propertyType;
  FunctionDecl* getter = nullptr;
  FunctionDecl* setter = nullptr;
  bool isAtomicField = false;
  bool isBase = false;           // parser: base.name
  bool isTaskWait = false;
  bool isTaskCancelled = false;
  bool isResultOk = false;
  bool isResultErr = false;
  bool isResultValue = false;
  bool isResultError = false;
  bool isOptionSome = false;
  bool isOptionNone = false;
  bool isOptionValue = false;
  // Further annotation read by the lowering and the back ends:
  bool isEnumConst = false;      // variant of an enum without payload variants; constValue
  int64_t constValue = 0;        // compile-time value (enum constant, array Length)
  bool isConstMember = false;    // another compile-time constant member (constValue)
  bool isPayloadVariant = false; // same fact as isVariantValue; writers set both
  bool isEnumMember = false;     // any variant reached through an enum type
  bool isFunctionRef = false;    // a module's function named without a call
  MemberExpr() : Expr(ExprKind::Member) {}
  ~MemberExpr() override;
};

class OptMemberExpr : public Expr {
 public:
  ExprPtr object;
  std::string member;
  bool isField = true;
  int32_t fieldIndex = 0;        // semantic
  int64_t fieldOffset = -1;      // semantic: byte offset of the field
  FunctionDecl* method = nullptr;  // semantic: callee of a?.m(args)
  OptMemberExpr() : Expr(ExprKind::OptMember) {}
  ~OptMemberExpr() override;
};

class IndexExpr : public Expr {
 public:
  ExprPtr object;
  ExprPtr index;
  IndexExpr() : Expr(ExprKind::Index) {}
  ~IndexExpr() override;
};

class OptIndexExpr : public Expr {
 public:
  ExprPtr object;
  ExprPtr index;
  OptIndexExpr() : Expr(ExprKind::OptIndex) {}
  ~OptIndexExpr() override;
};

class ArrayLitExpr : public Expr {
 public:
  std::vector<ExprPtr> elements;
  ArrayLitExpr() : Expr(ExprKind::ArrayLit) {}
  ~ArrayLitExpr() override;
};

class TupleLitExpr : public Expr {
 public:
  std::vector<ExprPtr> elements;
  TupleLitExpr() : Expr(ExprKind::TupleLit) {}
  ~TupleLitExpr() override;
};

class CallExpr : public Expr {
 public:
  ExprPtr callee;
  std::vector<ExprPtr> args;
  std::vector<Type> typeArgs;    // explicit type arguments
  // semantic: call resolution
  FunctionDecl* target = nullptr;
  bool isPrint = false;
  // The row of the runtime function table the call takes: a library function called by
  // name, or a construct that is one runtime function (list<T>(n), sqrt, arena_reset, a
  // map's Put, a task's Wait, a channel's Send ...).
  Builtin builtin = kNoBuiltin;
  bool isListAdd = false;
  bool isBaseCall = false;
  bool isActorCall = false;
  bool hasConstValue = false;
  int64_t constValue = 0;
  bool isResultIsOk = false;
  bool isResultIsErr = false;
  bool isResultUnwrap = false;
  bool isResultUnwrapErr = false;
  bool isResultUnwrapOr = false;
  bool isOptionIsSome = false;
  bool isOptionIsNone = false;
  bool isOptionUnwrap = false;
  bool isOptionUnwrapOr = false;
  int32_t syncOp = 0;            // 1 Lock .. 8 barrier Wait; 0 none
  bool isAsyncCall = false;
  bool isModuleCall = false;
  bool isVariantCtor = false;
  CompactString variantEnum;
  int32_t variantIndex = -1;
  bool isFromInt = false;
  CompactString fromIntEnum;
  bool isSerialize = false;
  CompactString serializeType;
  bool isToStr = false;
  bool isAddrOf = false;
  bool isClosureCall = false;
  LazyType calleeType;           // with isClosureCall
  CallExpr() : Expr(ExprKind::Call) {}
  ~CallExpr() override;
};

class BinaryExpr : public Expr, public OperatorMethods {
 public:
  int32_t op = BinaryOp::Add;
  bool isStringOp = false;                // semantic
  ExprPtr lhs;
  ExprPtr rhs;
  BinaryExpr() : Expr(ExprKind::Binary) {}
  ~BinaryExpr() override;
};

class UnaryExpr : public Expr {
 public:
  int32_t op = UnaryOp::Negate;
  ExprPtr operand;
  UnaryExpr() : Expr(ExprKind::Unary) {}
  ~UnaryExpr() override;
};

class AssignExpr : public Expr {
 public:
  int32_t op = AssignOp::Assign;
  ExprPtr target;
  ExprPtr value;
  AssignExpr() : Expr(ExprKind::Assign) {}
  ~AssignExpr() override;
};

class TernaryExpr : public Expr {
 public:
  ExprPtr cond;
  ExprPtr thenExpr;
  ExprPtr elseExpr;
  TernaryExpr() : Expr(ExprKind::Ternary) {}
  ~TernaryExpr() override;
};

class CastExpr : public Expr {
 public:
  Type targetType;
  ExprPtr operand;
  // Written by the analyser: a downcast to a class or interface, which checks at run time
  // that the object (when not null) is of a class the target holds.
  bool checksClass = false;
  CastExpr() : Expr(ExprKind::Cast) {}
  ~CastExpr() override;
};

class NewExpr : public Expr {
 public:
  std::string className;
  std::vector<Type> typeArgs;
  std::vector<ExprPtr> args;
  std::vector<std::string> argNames;  // one per argument; empty for an unnamed one
  FunctionDecl* ctorDecl = nullptr;   // semantic
  bool isBuiltinNew = false;          // semantic: a built-in list, map or channel
  bool isChannel = false;
  bool isListNew = false;             // semantic: a list rather than a map
  bool isArray = false;
  int64_t arraySize = 0;
  std::unique_ptr<IdentExpr> arraySizeExpr;  // value parameter used as the length
  int64_t channelCapacity = 16;
  NewExpr() : Expr(ExprKind::New) {}
  ~NewExpr() override;
};

class ThisExpr : public Expr {
 public:
  ThisExpr() : Expr(ExprKind::This) {}
  ~ThisExpr() override;
};

class MatchExpr : public Expr {
 public:
  ExprPtr subject;
  std::vector<MatchArm> arms;
  MatchExpr() : Expr(ExprKind::Match) {}
  ~MatchExpr() override;
};

class OptCtorExpr : public Expr {
 public:
  std::string ctorName;  // "Some", "None", "Ok" or "Err"
  ExprPtr value;         // empty for None
  OptCtorExpr() : Expr(ExprKind::OptCtor) {}
  ~OptCtorExpr() override;
};

class TryExpr : public Expr {
 public:
  ExprPtr operand;  // postfix ? error propagation
  TryExpr() : Expr(ExprKind::Try) {}
  ~TryExpr() override;
};

class CoalesceExpr : public Expr {
 public:
  ExprPtr lhs;
  ExprPtr rhs;
  CoalesceExpr() : Expr(ExprKind::Coalesce) {}
  ~CoalesceExpr() override;
};

class SpawnExpr : public Expr {
 public:
  std::unique_ptr<BlockStmt> body;
  std::vector<Capture> captures;  // semantic
  SpawnExpr() : Expr(ExprKind::Spawn) {}
  ~SpawnExpr() override;
};

class AwaitExpr : public Expr {
 public:
  ExprPtr operand;
  AwaitExpr() : Expr(ExprKind::Await) {}
  ~AwaitExpr() override;
};

class LambdaExpr : public Expr {
 public:
  std::vector<LambdaParam> params;
  // An expression body is wrapped in a block holding one return statement.
  std::unique_ptr<BlockStmt> body;
  Type returnType;                // semantic: from the expected function type
  bool hasReturnType = false;     // semantic
  LazyType lambdaType;            // left unknown
  std::vector<Capture> captures;  // semantic
  std::string name;               // semantic: the variable the lambda initialises
  bool isChecked = false;         // semantic: the body has been checked
  LambdaExpr() : Expr(ExprKind::Lambda) {}
  ~LambdaExpr() override;
};

// ---------------------------------------------------------------------------------------
// Statements.

class BlockStmt : public Stmt {
 public:
  std::vector<StmtPtr> stmts;
  bool suppressDeprecation = false;
  int32_t closeLine = 0;  // line of the closing '}'; 0 for a block the parser or analysis makes up
  BlockStmt() : Stmt(StmtKind::Block) {}
  ~BlockStmt() override;
};

class IfStmt : public Stmt {
 public:
  ExprPtr cond;
  StmtPtr thenStmt;
  StmtPtr elseStmt;  // empty when there is no else
  IfStmt() : Stmt(StmtKind::If) {}
  ~IfStmt() override;
};

class ForStmt : public Stmt {
 public:
  StmtPtr init;  // may be empty
  ExprPtr cond;  // may be empty
  ExprPtr step;  // may be empty
  StmtPtr body;
  ForStmt() : Stmt(StmtKind::For) {}
  ~ForStmt() override;
};

class WhileStmt : public Stmt {
 public:
  ExprPtr cond;
  StmtPtr body;
  WhileStmt() : Stmt(StmtKind::While) {}
  ~WhileStmt() override;
};

class DoWhileStmt : public Stmt {
 public:
  ExprPtr cond;  // stored first although the body is parsed first
  StmtPtr body;
  DoWhileStmt() : Stmt(StmtKind::DoWhile) {}
  ~DoWhileStmt() override;
};

class BreakStmt : public Stmt {
 public:
  BreakStmt() : Stmt(StmtKind::Break) {}
  ~BreakStmt() override;
};

class ContinueStmt : public Stmt {
 public:
  ContinueStmt() : Stmt(StmtKind::Continue) {}
  ~ContinueStmt() override;
};

class ReturnStmt : public Stmt {
 public:
  ExprPtr value;  // empty for a bare return
  ReturnStmt() : Stmt(StmtKind::Return) {}
  ~ReturnStmt() override;
};

class ExprStmt : public Stmt {
 public:
  ExprPtr expr;
  ExprStmt() : Stmt(StmtKind::Expr) {}
  ~ExprStmt() override;
};

class StmtVarDecl : public Stmt {
 public:
  std::vector<std::unique_ptr<VarDecl>> decls;  // one per declared name
  StmtVarDecl() : Stmt(StmtKind::VarDecl) {}
  ~StmtVarDecl() override;
};

// One body of a switch and the labels that open it: `case 1: case 2: body` is one case
// with the values 1 and 2.
struct SwitchCase {
  std::vector<int64_t> values;  // the integer literals after `case`, in source order
  std::vector<StmtPtr> stmts;
};

class SwitchStmt : public Stmt {
 public:
  ExprPtr subject;
  std::vector<SwitchCase> cases;
  std::vector<StmtPtr> defaultStmts;
  SwitchStmt() : Stmt(StmtKind::Switch) {}
  ~SwitchStmt() override;
};

class ForeachStmt : public Stmt {
 public:
  std::string varName;
  Type varType;
  bool hasType = false;
  bool isVar = false;
  ExprPtr iterable;
  StmtPtr body;
  bool isParallel = false;
  int32_t batchSize = 0;         // 0 when not given, at least 1 otherwise
  bool iterGlobalArray = false;  // semantic: the iterable is a global fixed array
  std::string iterName;          // semantic: the iterable variable's name
  ForeachStmt() : Stmt(StmtKind::Foreach) {}
  ~ForeachStmt() override;
};

class PanicStmt : public Stmt {
 public:
  ExprPtr message;
  PanicStmt() : Stmt(StmtKind::Panic) {}
  ~PanicStmt() override;
};

class AssertStmt : public Stmt {
 public:
  ExprPtr cond;
  AssertStmt() : Stmt(StmtKind::Assert) {}
  ~AssertStmt() override;
};

class TryStmt : public Stmt {
 public:
  std::unique_ptr<BlockStmt> tryBlock;
  bool hasCatch = false;
  Type catchType;
  int32_t catchLine = 0;  // of the caught type
  std::string catchName;
  std::unique_ptr<BlockStmt> catchBlock;
  TryStmt() : Stmt(StmtKind::Try) {}
  ~TryStmt() override;
};

class ThrowStmt : public Stmt {
 public:
  ExprPtr value;
  ThrowStmt() : Stmt(StmtKind::Throw) {}
  ~ThrowStmt() override;
};

class LockStmt : public Stmt {
 public:
  ExprPtr lockExpr;
  std::unique_ptr<BlockStmt> body;
  LockStmt() : Stmt(StmtKind::Lock) {}
  ~LockStmt() override;
};

class SpawnStmt : public Stmt {
 public:
  std::unique_ptr<BlockStmt> body;
  std::vector<Capture> captures;  // semantic
  SpawnStmt() : Stmt(StmtKind::Spawn) {}
  ~SpawnStmt() override;
};

class ParallelStmt : public Stmt {
 public:
  std::vector<std::unique_ptr<BlockStmt>> branches;
  bool deterministic = false;
  std::vector<std::vector<Capture>> branchCaptures;  // semantic: one list per branch
  ParallelStmt() : Stmt(StmtKind::Parallel) {}
  ~ParallelStmt() override;
};

class StmtDestructure : public Stmt {
 public:
  std::vector<std::string> names;
  bool isDeclaration = true;
  Type type;                     // semantic: the initializer's tuple type
  ExprPtr init;
  int32_t declLine = 0;
  StmtDestructure() : Stmt(StmtKind::Destructure) {}
  ~StmtDestructure() override;
};

// ---------------------------------------------------------------------------------------
// Program root.

struct ModuleDeps {
  std::string module;
  std::vector<std::string> dependsOn;
};

class Program : public Node {
 public:
  std::string moduleName = "main";  // the root file's module
  std::vector<std::pair<std::string, std::string>> modules;  // module, declaring file ("<std>")
  std::vector<std::pair<std::string, std::string>> aliases;  // import alias, module
  std::vector<ModuleDeps> moduleDeps;
  std::vector<DeclPtr> decls;       // every top-level declaration of every loaded file
  std::vector<std::string> linkLibs;  // semantic: extern libraries, no duplicates
  Program() : Node(0) {}
  ~Program() override;
};

// ---------------------------------------------------------------------------------------
// Allocation helpers: a default node, owned.
std::unique_ptr<IntLitExpr> newIntLitExpr();
std::unique_ptr<IdentExpr> newIdentExpr();
std::unique_ptr<ReturnStmt> newReturnStmt();
std::unique_ptr<Pattern> newPattern();

}  // namespace kvor

#include "frontend/decl.h"
