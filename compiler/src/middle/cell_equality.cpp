// The equality functions of option and result cells (cell_equality.h). Each is built the
// first time a comparison, or the function of a cell that holds it, asks for its type:
//
//   if (a == null || b == null) kvor_null_fail("<op> em Result nulo", line)   (a result)
//   if (!(a == b)) return false          the tags: a null option is None here
//   if (a.is_none()) return true         an option; a result: if (a.is_ok())
//   return payloads equal                    return Values equal; return Errors equal
//
// A function that takes the line hands it to the functions of the cells its payloads
// hold, so a null result met at any depth is reported at the user's comparison.
#include "middle/cell_equality.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/check.h"
#include "middle/hir_build.h"
#include "sema/semantic.h"

namespace kvor {

namespace {

// The name of the line parameter of an equality function that takes one.
constexpr const char* kLineParam = "line";

// True when a comparison of two cells of `type` may read a null result: the type is a
// result or holds one as a payload of its payloads.
bool mayMeetNullResult(const Type& type) {
  if (type.kind == TypeKind::Result) return true;
  if (type.kind != TypeKind::Option) return false;
  return type.elem != nullptr && mayMeetNullResult(*type.elem);
}

Type typeOf(const SharedType& payload) { return payload ? *payload : voidType(); }

// The function's name, also its key in hir.cellEqualities: the type as the program
// writes it, qualified by module, so equal texts of two modules' classes stay apart. An
// option's function serves both operators; a result's names its operator in its error.
std::string functionName(const Semantic& semantic, const Type& cell, int32_t op) {
  std::string name = "__kvor_cell_eq_" + sanitizeSymbol(semantic.qualifiedTypeText(cell));
  if (cell.kind == TypeKind::Result) name += op == BinaryOp::Ne ? "_ne" : "_eq";
  return name;
}

HirExprPtr callOf(FunctionDecl* function, HirExprPtr lhs, HirExprPtr rhs, HirExprPtr line) {
  auto call = std::make_unique<HirCall>();
  call->callKind = HirCallKind::User;
  call->target = function;
  call->type = boolType();
  call->args.push_back(std::move(lhs));
  call->args.push_back(std::move(rhs));
  if (line) call->args.push_back(std::move(line));
  return call;
}

// Builds the functions of one recorded comparison's type and of the cells its payloads
// hold; each takes the module, file and line of the first comparison that asked for it.
class CellEqualityBuilder {
 public:
  CellEqualityBuilder(const Semantic& semantic, HirProgram& hir, const Semantic::ComparedCell& site)
      : semantic(semantic), hir(hir), site(site) {}

  FunctionDecl* functionOf(const Type& cell, int32_t op) {
    const std::string name = functionName(semantic, cell, op);
    auto known = hir.cellEqualities.find(name);
    if (known != hir.cellEqualities.end()) return known->second;
    FunctionDecl* decl = declare(name, cell);
    hir.cellEqualities[name] = decl;
    HirFunction function;
    function.name = name;
    function.decl = decl;
    function.returnType = boolType();
    function.hasReturnType = true;
    for (const auto& param : decl->params) function.params.push_back({param->name, param->type});
    function.module = decl->module;
    function.file = decl->file;
    function.body = body(cell, op);
    hir.loweredNames.insert(name);
    hir.functions.push_back(std::move(function));
    return decl;
  }

 private:
  FunctionDecl* declare(const std::string& name, const Type& cell) {
    auto decl = std::make_unique<FunctionDecl>();
    decl->name = name;
    decl->returnType = boolType();
    decl->hasReturnType = true;
    decl->line = site.line;
    decl->module = site.module;
    decl->file = site.file;
    decl->isSynthesized = true;
    const bool takesLine = mayMeetNullResult(cell);
    for (const char* paramName : {"a", "b", kLineParam}) {
      const bool isLine = paramName == kLineParam;
      if (isLine && !takesLine) break;
      auto param = std::make_unique<Param>();
      param->name = paramName;
      param->type = isLine ? int64Type() : cell;
      param->line = site.line;
      decl->params.push_back(std::move(param));
    }
    FunctionDecl* raw = decl.get();
    hir.hirOnlyDecls.push_back(std::move(decl));
    return raw;
  }

  std::unique_ptr<HirBlock> body(const Type& cell, int32_t op) {
    auto out = std::make_unique<HirBlock>();
    out->line = site.line;
    if (cell.kind == TypeKind::Result) out->stmts.push_back(nullResultGuard(cell, op));
    // The tags first: neither operand is a null result here, and a null option is None.
    // An option's function serves both operators: its tags compare with `==`.
    const int32_t tagOp = cell.kind == TypeKind::Option ? int32_t{BinaryOp::Eq} : op;
    HirExprPtr tags = makeBinary(tagOp, makeVar("a", cell), makeVar("b", cell), boolType());
    if (tagOp == BinaryOp::Eq) tags = makeNot(std::move(tags), boolType());
    out->stmts.push_back(ifReturn(std::move(tags), makeBoolLit(false, boolType())));
    if (cell.kind == TypeKind::Option) {
      out->stmts.push_back(ifReturn(cellTest(cell, HirCallKind::OptionIsNone, HirOptionFlag::OptionIsNone),
                                    makeBoolLit(true, boolType())));
      out->stmts.push_back(ret(payloadsEqual(cell, typeOf(cell.elem), "Value")));
    } else {
      out->stmts.push_back(ifReturn(cellTest(cell, HirCallKind::ResultIsOk, HirOptionFlag::ResultIsOk),
                                    payloadsEqual(cell, typeOf(cell.elem), "Value")));
      out->stmts.push_back(ret(payloadsEqual(cell, typeOf(cell.second), "Error")));
    }
    return out;
  }

  // `if (a == null || b == null) kvor_null_fail("<op> em Result nulo", line)`.
  HirStmtPtr nullResultGuard(const Type& cell, int32_t op) {
    auto isNull = [&](const char* operand) {
      return makeBinary(BinaryOp::Eq, makeVar(operand, cell), makeNullLit(voidType()), boolType());
    };
    auto text = std::make_unique<HirStringLit>();
    text->type = Type(TypeKind::String, 64);
    text->value = std::string(op == BinaryOp::Eq ? "==" : "!=") + " em Result nulo";
    std::vector<HirExprPtr> args;
    args.push_back(std::move(text));
    args.push_back(makeVar(kLineParam, int64Type()));
    auto guard = std::make_unique<HirIf>();
    guard->line = site.line;
    guard->cond = makeBinary(BinaryOp::LogicalOr, isNull("a"), isNull("b"), boolType());
    guard->thenBlock = std::make_unique<HirBlock>();
    guard->thenBlock->stmts.push_back(placed(makeExprStmt(makeBuiltinCall(Builtin::NullOperandFail, args, voidType()))));
    return guard;
  }

  // `a.is_none()` or `a.is_ok()`.
  static HirExprPtr cellTest(const Type& cell, int32_t callKind, int32_t flag) {
    auto test = std::make_unique<HirCall>();
    test->callKind = callKind;
    test->type = boolType();
    test->optionFlags[static_cast<size_t>(flag)] = true;
    test->args.push_back(makeVar("a", cell));
    return test;
  }

  // `a.<member> == b.<member>` as `==` compares two values of the payload's type; true
  // when the payload is void. This is the one table of payload comparisons.
  HirExprPtr payloadsEqual(const Type& cell, const Type& payload, const char* member) {
    if (payload.kind == TypeKind::Void) return makeBoolLit(true, boolType());
    HirExprPtr a = payloadOf(cell, payload, "a", member);
    HirExprPtr b = payloadOf(cell, payload, "b", member);
    if (payload.kind == TypeKind::Option || payload.kind == TypeKind::Result) {
      // A nested cell through the function of its type, which takes this function's line
      // where it takes one (a cell that holds a result takes one itself); the error of a
      // null result it meets names `==`, the comparison the payloads are read by.
      FunctionDecl* nested = functionOf(payload, BinaryOp::Eq);
      const bool takesLine = nested->params.size() == 3;
      return callOf(nested, std::move(a), std::move(b), takesLine ? makeVar(kLineParam, int64Type()) : nullptr);
    }
    auto equal = makeBinary(BinaryOp::Eq, std::move(a), std::move(b), boolType());
    if (payload.kind == TypeKind::String) equal->isStringOp = true;
    if (payload.kind == TypeKind::Class) {
      const ClassInfo* info = semantic.findClass(payload.name);
      if (info != nullptr) equal->setEqualsMethod(info->equalityFunction);
    }
    return equal;
  }

  static HirExprPtr payloadOf(const Type& cell, const Type& payload, const char* operand, const char* member) {
    auto read = std::make_unique<HirMember>();
    read->type = payload;
    read->object = makeVar(operand, cell);
    read->member = member;
    const bool isError = std::string(member) == "Error";
    read->isOptionValue = cell.kind == TypeKind::Option;
    read->isResultValue = cell.kind == TypeKind::Result && !isError;
    read->isResultError = cell.kind == TypeKind::Result && isError;
    return read;
  }

  HirStmtPtr ifReturn(HirExprPtr cond, HirExprPtr value) {
    auto test = std::make_unique<HirIf>();
    test->line = site.line;
    test->cond = std::move(cond);
    test->thenBlock = std::make_unique<HirBlock>();
    test->thenBlock->line = site.line;
    test->thenBlock->stmts.push_back(ret(std::move(value)));
    return test;
  }

  HirStmtPtr ret(HirExprPtr value) {
    auto out = std::make_unique<HirReturn>();
    out->value = std::move(value);
    return placed(std::move(out));
  }

  // Every statement reports the line of the first comparison that asked for the function.
  HirStmtPtr placed(HirStmtPtr stmt) {
    stmt->line = site.line;
    return stmt;
  }

  const Semantic& semantic;
  HirProgram& hir;
  const Semantic::ComparedCell& site;
};

}  // namespace

void addCellEqualities(const Semantic& semantic, HirProgram& hir) {
  for (const Semantic::ComparedCell& compared : semantic.comparedCells) {
    CellEqualityBuilder(semantic, hir, compared).functionOf(compared.cell, compared.op);
  }
}

FunctionDecl* cellEqualityFunction(const Semantic& semantic, int32_t comparedCell) {
  KVOR_ASSERT(comparedCell >= 0 && static_cast<size_t>(comparedCell) < semantic.comparedCells.size(),
              "a comparison of cells the analysis did not record");
  const Semantic::ComparedCell& compared = semantic.comparedCells[static_cast<size_t>(comparedCell)];
  auto found = semantic.hir.cellEqualities.find(functionName(semantic, compared.cell, compared.op));
  KVOR_ASSERT(found != semantic.hir.cellEqualities.end(), "the equality function of a recorded comparison");
  return found->second;
}

HirExprPtr makeCellComparison(const Semantic& semantic, int32_t comparedCell, HirExprPtr lhs, HirExprPtr rhs,
                              int32_t line) {
  FunctionDecl* function = cellEqualityFunction(semantic, comparedCell);
  const int32_t op = semantic.comparedCells[static_cast<size_t>(comparedCell)].op;
  HirExprPtr lineArg = function->params.size() == 3 ? HirExprPtr(makeIntLit(line, int64Type())) : nullptr;
  HirExprPtr call = callOf(function, std::move(lhs), std::move(rhs), std::move(lineArg));
  return op == BinaryOp::Ne ? HirExprPtr(makeNot(std::move(call), boolType())) : std::move(call);
}

}  // namespace kvor
