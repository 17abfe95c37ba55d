// Lowering of the operators that test a value before using it: a?.f, a?[i], a?.m(args),
// a ?? b and e?. Each becomes an unscoped wrapper of temporaries and tests placed before
// the statement that uses it; the expression itself is the result temporary. A null
// Option operand reads as None; a null Result operand is a run-time error.
#include <utility>

#include "middle/class_fields.h"
#include "middle/hir_build.h"
#include "middle/hir_lowering.h"
#include "middle/null_operands.h"
#include "middle/operand_order.h"
#include "sema/stdlib_table.h"

namespace kvor {

namespace {

// A type whose missing value is null rather than None.
bool isNullable(const Type& t) { return t.kind == TypeKind::String || t.kind == TypeKind::Class; }

// Writes a temporary by name. A new variable node is built for each use, because a node is owned
// by the one parent it is moved into.
HirStmtPtr assignStmt(const std::string& name, const Type& type, HirExprPtr value) {
  return makeExprStmt(makeAssign(makeVar(name, type), std::move(value), type));
}

// The "no value" of a result type: null for a nullable type, else None.
HirExprPtr missing(const Type& t) {
  if (isNullable(t)) return makeNullLit(t);
  return makeOptCtor("None", nullptr, t);
}

// The value itself for a nullable result type, else Some(value).
HirExprPtr present(HirExprPtr value, const Type& t) {
  // Pairs with missing(): both ask isNullable, so a result type uses either the bare value and
  // null, or Some and None.
  if (isNullable(t)) return value;
  return makeOptCtor("Some", std::move(value), t);
}

// Emits the wrapper block into `list` when the scope ends.
class Wrapper {
 public:
  // Takes the list pointer by reference, so creating a Wrapper redirects the lowering's own
  // currentList: what lowerExpr emits from then on lands in the block. The old pointer is saved
  // before the body overwrites it.
  explicit Wrapper(std::vector<HirStmtPtr>*& current) : current_(current), saved_(current) {
    block_ = std::make_unique<HirBlock>();
    // The result temporary is declared in the block and read after it.
    block_->scoped = false;
    current_ = &block_->stmts;
  }
  ~Wrapper() {
    // Restored first: pushing while current_ still points at the block's own list would add the
    // block to itself.
    current_ = saved_;
    current_->push_back(std::move(block_));
  }
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;
  HirBlock& block() { return *block_; }

 private:
  std::vector<HirStmtPtr>*& current_;
  std::vector<HirStmtPtr>* saved_;
  std::unique_ptr<HirBlock> block_;
};

// The else block stays null here; the callers below set it.
std::unique_ptr<HirIf> makeIf(HirExprPtr cond) {
  auto i = std::make_unique<HirIf>();
  i->cond = std::move(cond);
  i->thenBlock = std::make_unique<HirBlock>();
  return i;
}

HirExprPtr notNull(const std::string& name, const Type& type) {
  return makeBinary(BinaryOp::Ne, makeVar(name, type), makeNullLit(type), boolType());
}

// True for 0 <= k < length: with length 3, indexes 0 to 2 pass, -1 and 3 do not. `k` names a
// temporary because it is read twice, while `length` is moved in and used once.
HirExprPtr inRange(const std::string& k, HirExprPtr length) {
  auto low = makeBinary(BinaryOp::Ge, makeVar(k, int64Type()), makeIntLit(0, int64Type()), boolType());
  auto high = makeBinary(BinaryOp::Lt, makeVar(k, int64Type()), std::move(length), boolType());
  return makeBinary(BinaryOp::LogicalAnd, std::move(low), std::move(high), boolType());
}

// Compares the tag of the cell held in the temporary `name`. In the callers, tag 0 of an Option
// and tag 1 of a Result mean that there is no value to take.
HirExprPtr tagEquals(const std::string& name, const Type& type, int64_t tag) {
  auto cell = std::make_unique<HirCellTag>();
  cell->type = int64Type();
  cell->operand = makeVar(name, type);
  return makeBinary(BinaryOp::Eq, std::move(cell), makeIntLit(tag, int64Type()), boolType());
}

// A Result operand of ?? or ? that ends the program when null (a null Option reads as
// None: its tag reads 0); any other operand as it is.
HirExprPtr refuseNullResult(HirExprPtr operand, const char* operation, int32_t line) {
  if (operand->type.kind != TypeKind::Result) return operand;
  const std::string what = nullOperandText(operation, operand->type);
  return makeNullGuard(std::move(operand), what, line);
}

// Reads the payload straight from the cell with no tag test of its own, so it belongs in the
// branch where the tag says a value is there.
HirExprPtr payloadOf(const std::string& name, const Type& cellType, const Type& payload) {
  auto load = std::make_unique<HirLoadAt>();
  load->type = payload;
  load->base = makeVar(name, cellType);
  load->offset = 8;
  return load;
}

}  // namespace

// `a?.f` becomes on = a; rn = zero; if (on != null) rn = present(on.f); else rn = missing. The
// object sits in a temporary, so it is evaluated once though both the test and the access read it.
HirExprPtr HirLowering::lowerOptMember(OptMemberExpr& expr) {
  const Type o = expr.object ? expr.object->type : Type();
  const Type t = expr.type;
  const std::string on = newTemp();
  const std::string rn = newTemp();
  // Created before the object is lowered, so that the object's own statements go into the block
  // ahead of the declaration of `on`.
  Wrapper w(currentList);
  HirExprPtr object = expr.object ? lowerExpr(*expr.object) : makeNullLit(o);
  w.block().stmts.push_back(makeTempDecl(on, o, std::move(object)));
  w.block().stmts.push_back(makeTempDecl(rn, t, makeZeroValue(t)));
  auto test = makeIf(notNull(on, o));
  auto access = std::make_unique<HirMember>();
  access->type = t;
  access->object = makeVar(on, o);
  access->member = expr.member;
  access->fieldOffset = expr.fieldOffset;
  access->hasFieldOffset = expr.fieldOffset >= 0;
  test->thenBlock->stmts.push_back(assignStmt(rn, t, present(std::move(access), t)));
  test->elseBlock = makeBlock(assignStmt(rn, t, missing(t)));
  w.block().stmts.push_back(std::move(test));
  // Built while the wrapper is still open. It just names the temporary, and the destructor emits
  // the block before the caller can use that name.
  return makeVar(rn, t);
}

// A null object and an index out of range both yield the missing value, so the bounds are tested
// here before the element is read.
HirExprPtr HirLowering::lowerOptIndex(OptIndexExpr& expr) {
  const Type o = expr.object ? expr.object->type : Type();
  const Type t = expr.type;
  const std::string on = newTemp();
  const std::string kn = newTemp();
  const std::string rn = newTemp();
  Wrapper w(currentList);
  HirExprPtr object = expr.object ? lowerExpr(*expr.object) : makeNullLit(o);
  w.block().stmts.push_back(makeTempDecl(on, o, std::move(object)));
  // Evaluated ahead of the null test, so side effects of the index happen even when the object is
  // null.
  HirExprPtr index = expr.index ? lowerExpr(*expr.index) : makeIntLit(0, int64Type());
  w.block().stmts.push_back(makeTempDecl(kn, int64Type(), std::move(index)));
  w.block().stmts.push_back(makeTempDecl(rn, t, makeZeroValue(t)));
  const Type elemType = o.elem ? *o.elem : Type();
  auto element = [&]() {
    auto e = std::make_unique<HirIndex>();
    e->type = elemType;
    e->object = makeVar(on, o);
    e->index = makeVar(kn, int64Type());
    return e;
  };

  // A fixed array is not tested for null and its length comes from its type: with a count of 4 the
  // test is 0 <= k < 4.
  if (o.kind == TypeKind::Array) {
    auto test = makeIf(inRange(kn, makeIntLit(static_cast<int64_t>(o.count), int64Type())));
    test->thenBlock->stmts.push_back(assignStmt(rn, t, present(element(), t)));
    test->elseBlock = makeBlock(assignStmt(rn, t, missing(t)));
    w.block().stmts.push_back(std::move(test));
    return makeVar(rn, t);
  }

  const bool isString = o.kind == TypeKind::String;
  // The null test encloses the length call, which therefore runs on a non-null object.
  auto outer = makeIf(notNull(on, o));
  std::vector<HirExprPtr> lenArgs;
  lenArgs.push_back(makeVar(on, o));
  auto length = isString ? makeBuiltinCall(Builtin::StrLen, lenArgs, int64Type())
                         : makeBuiltinCall(Builtin::ListLen, lenArgs, int64Type());
  auto inner = makeIf(inRange(kn, std::move(length)));
  if (isString) {
    std::vector<HirExprPtr> args;
    args.push_back(makeVar(on, o));
    args.push_back(makeVar(kn, int64Type()));
    // A string element is a character read by a runtime call, and it goes into Some directly.
    inner->thenBlock->stmts.push_back(
        assignStmt(rn, t, makeOptCtor("Some", makeRuntimeCall(Builtin::StrCharIndex, args, charType()), t)));
  } else {
    inner->thenBlock->stmts.push_back(assignStmt(rn, t, present(element(), t)));
  }
  inner->elseBlock = makeBlock(assignStmt(rn, t, missing(t)));
  outer->thenBlock->stmts.push_back(std::move(inner));
  outer->elseBlock = makeBlock(assignStmt(rn, t, missing(t)));
  w.block().stmts.push_back(std::move(outer));
  return makeVar(rn, t);
}

// For a null object the result is None or null where the type allows it; another type keeps the
// zero value its temporary was declared with. A void call has no temporary and yields a null
// literal.
HirExprPtr HirLowering::lowerOptMethodCall(CallExpr& call) {
  auto& callee = static_cast<OptMemberExpr&>(*call.callee);
  const Type o = callee.object ? callee.object->type : Type();
  const Type r = call.type;
  const bool isVoid = r.kind == TypeKind::Void;
  const std::string on = newTemp();
  const std::string rn = isVoid ? std::string() : newTemp();
  FunctionDecl* method = callee.method;
  {
    // The inner scope ends the Wrapper, and so emits the block, before the return statements.
    Wrapper w(currentList);
    HirExprPtr object = callee.object ? lowerExpr(*callee.object) : makeNullLit(o);
    w.block().stmts.push_back(makeTempDecl(on, o, std::move(object)));
    if (!isVoid) {
      auto result = makeTempDecl(rn, r, makeZeroValue(r));
      // A struct result: the frame may hold it, and the call writes into it.
      result->holdsStructResult = semantic != nullptr && isStructClassType(*semantic, r);
      w.block().stmts.push_back(std::move(result));
    }
    auto test = makeIf(notNull(on, o));

    // The arguments are evaluated only when the object is not null.
    auto* saved = currentList;
    currentList = &test->thenBlock->stmts;
    auto c = std::make_unique<HirCall>();
    c->callKind = HirCallKind::User;
    c->target = method;
    // When the expression is an Option, the call itself has the method's own return type: a method
    // returning int gives a call of type int, which is wrapped in Some below.
    c->type = r.kind == TypeKind::Option && method ? method->returnType : r;
    OperandOrder order(*this);
    // The receiver is the tested temporary, as operand 0, so the object is not evaluated again.
    order.addLowered(makeVar(on, o));
    std::vector<HirStmtPtr> copyBacks;
    addCallArguments(method, call.args, order, copyBacks);
    c->args = order.take();
    // Back to the wrapper's list; the call and its copy backs are added to the then block by name.
    currentList = saved;

    if (isVoid) {
      test->thenBlock->stmts.push_back(makeExprStmt(std::move(c)));
      test->elseBlock = std::make_unique<HirBlock>();
    } else if (r.kind == TypeKind::Option) {
      test->thenBlock->stmts.push_back(assignStmt(rn, r, makeOptCtor("Some", std::move(c), r)));
      test->elseBlock = makeBlock(assignStmt(rn, r, makeOptCtor("None", nullptr, r)));
    } else if (isNullable(r)) {
      test->thenBlock->stmts.push_back(assignStmt(rn, r, std::move(c)));
      test->elseBlock = makeBlock(assignStmt(rn, r, makeNullLit(r)));
    } else {
      test->thenBlock->stmts.push_back(assignStmt(rn, r, std::move(c)));
      test->elseBlock = std::make_unique<HirBlock>();
    }
    // Elements passed by reference go back after the call, inside the test.
    for (HirStmtPtr& s : copyBacks) test->thenBlock->stmts.push_back(std::move(s));
    w.block().stmts.push_back(std::move(test));
  }
  if (isVoid) return makeNullLit(Type());
  return makeVar(rn, r);
}

HirExprPtr HirLowering::lowerCoalesce(CoalesceExpr& expr) {
  const Type a = expr.lhs ? expr.lhs->type : Type();
  const bool reference = a.kind == TypeKind::String || a.kind == TypeKind::Class || a.kind == TypeKind::List ||
                         a.kind == TypeKind::Map || a.kind == TypeKind::Task || a.kind == TypeKind::Channel;
  // A reference kind yields its own type; a cell yields its element type.
  const Type resultType = reference ? a : (a.elem ? *a.elem : Type());
  const std::string ln = newTemp();
  const std::string rn = newTemp();
  Wrapper w(currentList);
  HirExprPtr left = expr.lhs ? lowerExpr(*expr.lhs) : makeNullLit(a);
  // The guard goes around the operand before it is stored, so the tag test below does not meet a
  // null Result.
  w.block().stmts.push_back(makeTempDecl(ln, a, refuseNullResult(std::move(left), "??", expr.line)));
  w.block().stmts.push_back(makeTempDecl(rn, resultType, makeZeroValue(resultType)));
  HirExprPtr cond = reference ? HirExprPtr(makeBinary(BinaryOp::Eq, makeVar(ln, a), makeNullLit(a), boolType()))
                              : tagEquals(ln, a, a.kind == TypeKind::Option ? 0 : 1);
  auto test = makeIf(std::move(cond));
  // The right side is evaluated only when the left one has no value.
  auto* saved = currentList;
  currentList = &test->thenBlock->stmts;
  HirExprPtr right = expr.rhs ? lowerExpr(*expr.rhs) : makeZeroValue(resultType);
  currentList->push_back(assignStmt(rn, resultType, std::move(right)));
  currentList = saved;
  if (reference) {
    test->elseBlock = makeBlock(assignStmt(rn, resultType, makeVar(ln, a)));
  } else {
    test->elseBlock = makeBlock(assignStmt(rn, resultType, payloadOf(ln, a, resultType)));
  }
  w.block().stmts.push_back(std::move(test));
  return makeVar(rn, resultType);
}

// `e?` returns from the enclosing function when there is no value and otherwise yields the
// payload, so the code after the wrapper runs with a value in hand.
HirExprPtr HirLowering::lowerTry(TryExpr& expr) {
  const Type o = expr.operand ? expr.operand->type : Type();
  const Type t = expr.type;
  const bool isVoid = t.kind == TypeKind::Void;
  const std::string tn = newTemp();
  const std::string rn = isVoid ? std::string() : newTemp();
  {
    Wrapper w(currentList);
    HirExprPtr operand = expr.operand ? lowerExpr(*expr.operand) : makeNullLit(o);
    w.block().stmts.push_back(makeTempDecl(tn, o, refuseNullResult(std::move(operand), "?", expr.line)));
    if (!isVoid) w.block().stmts.push_back(makeTempDecl(rn, t, makeZeroValue(t)));
    const bool isOption = o.kind == TypeKind::Option;
    auto test = makeIf(tagEquals(tn, o, isOption ? 0 : 1));
    auto ret = std::make_unique<HirReturn>();
    if (isOption) {
      // None is built for the function's return type, whose element type may differ from the
      // operand's.
      ret->value = makeOptCtor("None", nullptr, functionReturnType());
    } else {
      // A Result is returned as the cell it came in, error included.
      ret->value = makeVar(tn, o);
    }
    test->thenBlock->stmts.push_back(std::move(ret));
    test->elseBlock = std::make_unique<HirBlock>();
    if (!isVoid) {
      // Loaded in the else branch, where the tag has already ruled out the case without a value.
      static_cast<HirBlock&>(*test->elseBlock).stmts.push_back(assignStmt(rn, t, payloadOf(tn, o, t)));
    }
    w.block().stmts.push_back(std::move(test));
  }
  // A void payload has nothing to load; the null literal gives the caller a node.
  if (isVoid) return makeNullLit(Type());
  return makeVar(rn, t);
}

}  // namespace kvor
