// HIR lowering: turns every checked function of a program into a HirFunction of the
// analyser's HirProgram. Input: the annotated syntax tree and the analyser's tables
// (trusted; the lowering reports nothing). Output: appended HirFunctions.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/hir.h"

namespace kvor {

class Semantic;
class OperandOrder;

// What becomes of a function's syntax-tree body once its HIR body exists.
enum class LoweredSyntax {
  Keep,     // the tree stays whole (language server, syntax-tree code generation)
  Release,  // the body is destroyed: the caller reads only the HIR from here on
};

// Lowers every function reachable from the program's declarations, then every function
// of the analyser's function list, each declaration at most once. With Release, each
// function's `body` is reset as soon as its HIR body is built (declarations, parameters
// and contracts stay), so the HIR reuses the memory of the tree it replaces.
void lowerProgram(HirProgram& out, const Program& program, Semantic& semantic,
                  LoweredSyntax lowered = LoweredSyntax::Keep);

class HirLowering {
 public:
  HirLowering(HirProgram& out, Semantic* semantic) : program(out), semantic(semantic) {}

  void lowerDecl(Decl* decl);
  void lowerFunction(FunctionDecl* fn);
  std::string newTemp();

  // ---- statements ----
  void lowerStmt(Stmt& stmt);
  std::unique_ptr<HirBlock> lowerBlock(BlockStmt& block);
  std::unique_ptr<HirBlock> lowerStmtAsBlock(Stmt& stmt);
  void lowerSwitch(SwitchStmt& stmt);

  // ---- expressions ----
  HirExprPtr lowerExpr(Expr& expr);
  // Lowers `expr` into `scratch`; the statements it needs land there.
  HirExprPtr lowerInto(Expr& expr, std::vector<HirStmtPtr>& scratch);
  // The lowered `expr`, or a null literal of unknown type where the tree has none.
  HirExprPtr lowerOrNull(const ExprPtr& expr);
  // Appends each of `exprs` lowered as by lowerOrNull, evaluated left to right after the
  // operands already in `out`.
  void lowerAllOrNull(std::vector<ExprPtr>& exprs, std::vector<HirExprPtr>& out);
  HirExprPtr lowerCall(CallExpr& call);
  // The arguments of a call of `target` in order. A by-reference argument that names a
  // place inside a list or a map passes a temporary; the statements that store it back
  // after the call are appended to `copyBacks` (lower_element_arguments.cpp). A struct
  // passed by value that a later argument may change is copied as it is evaluated.
  void addCallArguments(const FunctionDecl* target, std::vector<ExprPtr>& args, OperandOrder& order,
                        std::vector<HirStmtPtr>& copyBacks);
  // The written arguments, then the defaults of the parameters left out (null: a zero).
  std::vector<const Expr*> argumentsWithDefaults(const FunctionDecl* target, const std::vector<ExprPtr>& args) const;
  // Whether the argument at `index`, of `type` and passed by value, is a struct the caller
  // copies (middle/argument_copies.h); addStructArgumentCopy adds it so.
  bool copiesStructArgument(const Type& type, const std::vector<const Expr*>& args, size_t index) const;
  void addStructArgumentCopy(Expr& arg, OperandOrder& order);
  // `call` followed by `copyBacks`: its value is read into a temporary first.
  HirExprPtr withCopyBacks(HirExprPtr call, std::vector<HirStmtPtr>& copyBacks);
  HirExprPtr lowerPrint(CallExpr& call);
  // `value` as a built-in stores it: a struct value that is not freshly made becomes a
  // copy of its own, so that the stored item and the source never share a struct.
  HirExprPtr storedValue(HirExprPtr value);
  HirExprPtr lowerTernary(TernaryExpr& expr);
  HirExprPtr lowerOptMember(OptMemberExpr& expr);
  HirExprPtr lowerOptIndex(OptIndexExpr& expr);
  HirExprPtr lowerOptMethodCall(CallExpr& call);
  HirExprPtr lowerCoalesce(CoalesceExpr& expr);
  HirExprPtr lowerTry(TryExpr& expr);
  HirExprPtr lowerMatch(MatchExpr& expr);  // null for a match without value
  HirStmtPtr lowerPatternTest(Pattern& pattern, const Type& subjectType, HirExprPtr& subject,
                              std::unique_ptr<HirBlock>& armBlock);

  HirProgram& program;
  Semantic* semantic = nullptr;
  FunctionDecl* currentFunction = nullptr;
  // Whether `name` is a `ref` or `out` parameter of the function being lowered (a store
  // to it lands at an address the caller chose).
  bool isByRefParamName(const std::string& name) const {
    if (currentFunction == nullptr) return false;
    for (const auto& p : currentFunction->params) {
      if (p && (p->isRef || p->isOut) && p->name == name) return true;
    }
    return false;
  }
  // A store of `value` into `target` with the barrier the one rule gives it: every
  // assignment the lowering makes to a place that is not a local goes through here.
  HirExprPtr makeStore(HirExprPtr target, HirExprPtr value, const Type& type) const;
  StoreBarrier::Value storeBarrierOf(const HirExpr& target, const Type& assignedType) const;
  std::vector<HirStmtPtr>* currentList = nullptr;
  int32_t tempCounter = 0;
  int32_t loopDepth = 0;
  int32_t lambdaDepth = 0;
  std::vector<int32_t> switchDepths;
  std::set<const FunctionDecl*> lowered;
  LoweredSyntax loweredSyntax = LoweredSyntax::Keep;

 private:
  // A switch being lowered: the loop depth around it and, when its cases may leave early
  // (a break not at the end of a case), the flag that carries a `continue` out of it.
  struct SwitchContext {
    bool wrapped = false;
    std::string continueFlag;
  };
  std::vector<SwitchContext> switchContexts;
  // Bodies of lambdas and spawned tasks: a `return` there leaves the body, not the function.
  int32_t bodyDepth = 0;
  std::vector<Type> bodyReturnTypes;
  int32_t destructureCount = 0;

  // ---- statements: one function per statement kind (lowerStmt dispatches) ----
  void lowerIf(IfStmt& stmt);
  void lowerExprStmt(ExprStmt& stmt);
  void lowerVarDecl(StmtVarDecl& stmt);
  void lowerPanic(PanicStmt& stmt);
  void lowerAssert(AssertStmt& stmt);
  void lowerTryStmt(TryStmt& stmt);
  void lowerThrow(ThrowStmt& stmt);
  void lowerLock(LockStmt& stmt);
  void lowerSpawnStmt(SpawnStmt& stmt);
  void lowerParallel(ParallelStmt& stmt);
  void lowerLoopStmt(Stmt& stmt);
  void lowerWhile(WhileStmt& stmt);
  void lowerDoWhile(DoWhileStmt& stmt);
  void lowerFor(ForStmt& stmt);
  void lowerForeach(ForeachStmt& stmt);
  void lowerReturn(ReturnStmt& stmt);
  void lowerDestructure(StmtDestructure& stmt);
  void lowerBreakOrContinue(int32_t line, bool isBreak);
  HirExprPtr lowerValue(Expr& expr);
  HirExprPtr lowerIdent(IdentExpr& expr);
  HirExprPtr lowerMember(MemberExpr& expr);
  HirExprPtr lowerBinary(BinaryExpr& expr);
  HirExprPtr lowerNew(NewExpr& expr);
  HirExprPtr lowerLambda(LambdaExpr& expr);
  HirExprPtr lowerSpawnExpr(SpawnExpr& expr);
  std::unique_ptr<HirBlock> lowerTaskBody(BlockStmt& body, const Type& returnType);
  // Adds the default value of each parameter of `target` after the first `written` ones.
  void completeDefaults(const FunctionDecl* target, size_t written, OperandOrder& order);
  HirStmtPtr wrapSubPatterns(Pattern& pattern, const HirExpr& subject,
                             std::unique_ptr<HirBlock>& block, int32_t kind, const Type& subjectType);
  Type functionReturnType() const;
  bool addElementArgument(Expr& arg, const Param& param, OperandOrder& order, std::vector<HirStmtPtr>& copyBacks);
  void saveElementLocators(HirExpr& place, HirIndex& element, std::vector<HirStmtPtr>& statements);
};

// The element of a list or map that `place` lies in (the place itself, or a field or
// fixed-array element of the struct the element holds); null for a place elsewhere.
HirIndex* collectionElementOf(HirExpr* place, const Semantic& semantic);

}  // namespace kvor
