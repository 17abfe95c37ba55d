// Expression checking: the dispatch over expression kinds, literals, identifiers (with
// the capture rules of lambdas and tasks), `this`, spawn expressions and await.
#include <algorithm>
#include <optional>
#include <string>

#include "foundation/scoped_restore.h"
#include "sema/assignment_check.h"
#include "sema/call_check.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/lambda_check.h"
#include "sema/match_check.h"
#include "sema/member_access.h"
#include "sema/operators.h"
#include "sema/option_result.h"
#include "sema/stdlib_table.h"

namespace kvor {

using namespace check;

// checkExpr without recording the type on the node.
static Type checkExprOfKind(Checker& c, Expr* expr, const Type& expected);
static Type checkIdent(Checker& c, IdentExpr* expr);
static Type checkThis(Checker& c, ThisExpr* expr);
static Type captureThis(Checker& c);
static Type checkSpawnExpr(Checker& c, SpawnExpr* expr, const Type& expected);
static Type checkAwait(Checker& c, AwaitExpr* expr);

namespace {

bool hasCapture(const std::vector<Capture>& list, const std::string& name) {
  for (const Capture& c : list) {
    if (c.name == name) return true;
  }
  return false;
}

}  // namespace

bool Checker::isOutParam(const VarBinding& binding) const {
  if (binding.kind != BindingKind::Param || binding.index < 0 || !currentFunction) return false;
  size_t i = static_cast<size_t>(binding.index);
  return i < currentFunction->params.size() && currentFunction->params[i]->isOut;
}

const PropertyInfo* Checker::findProperty(const ClassInfo& info, const std::string& name) const {
  const ClassInfo* cls = &info;
  for (int steps = 0; cls && steps < 64; ++steps) {
    auto it = cls->properties.find(name);
    if (it != cls->properties.end()) return &it->second;
    if (cls->base.empty()) break;
    cls = findClass(cls->base);
  }
  return nullptr;
}

Type Checker::checkExpr(Expr* expr, const Type& expected) {
  ScopedRestore construct(currentExpression, static_cast<const Expr*>(expr));
  // The result is built in place and copied once, into the node.
  Type result = checkExprOfKind(*this, expr, expected);
  if (templateCheck != nullptr) noteTemplateType(result);
  expr->type = result;
  return result;
}

const Type& Checker::noExpectation() {
  static const Type none;
  return none;
}

static Type checkExprOfKind(Checker& c, Expr* expr, const Type& expected) {
  switch (expr->kind) {
    case ExprKind::IntLit: return untypedInt();
    case ExprKind::FloatLit: return Type::makeUntypedLiteral(TypeKind::Float);
    case ExprKind::StringLit:
      if (static_cast<const StringLitExpr*>(expr)->value.find('\0') != std::string::npos) {
        c.warn(expr->line, "'\\0' num literal de string: a string termina nesse byte e perde o resto");
      }
      return stringType();
    case ExprKind::CharLit: return charType();
    case ExprKind::BoolLit: return boolType();
    case ExprKind::NullLit: return voidType();
    case ExprKind::Ident: return checkIdent(c, static_cast<IdentExpr*>(expr));
    case ExprKind::Member: return checkMember(c, static_cast<MemberExpr*>(expr));
    case ExprKind::OptMember: return checkOptMember(c, static_cast<OptMemberExpr*>(expr));
    case ExprKind::Index: return checkIndex(c, static_cast<IndexExpr*>(expr));
    case ExprKind::OptIndex: return checkOptIndex(c, static_cast<OptIndexExpr*>(expr));
    case ExprKind::ArrayLit: return checkArrayLit(c, static_cast<ArrayLitExpr*>(expr));
    case ExprKind::TupleLit: return checkTupleLit(c, static_cast<TupleLitExpr*>(expr), expected);
    case ExprKind::Call: return checkCall(c, static_cast<CallExpr*>(expr));
    case ExprKind::Binary: return checkBinary(c, static_cast<BinaryExpr*>(expr));
    case ExprKind::Unary: return checkUnary(c, static_cast<UnaryExpr*>(expr));
    case ExprKind::Assign: return checkAssign(c, static_cast<AssignExpr*>(expr));
    case ExprKind::Ternary: return checkTernary(c, static_cast<TernaryExpr*>(expr), expected);
    case ExprKind::Cast: return checkCast(c, static_cast<CastExpr*>(expr));
    case ExprKind::New: {
      auto* node = static_cast<NewExpr*>(expr);
      checkNew(c, node);
      if (!node->isChannel && !node->isListNew && !node->isArray &&
          (node->type.kind == TypeKind::Void || node->type.kind == TypeKind::Class ||
           node->type.kind == TypeKind::Unknown)) {
        node->type = Type::makeClass(node->className);
      }
      return node->type;
    }
    case ExprKind::This: return checkThis(c, static_cast<ThisExpr*>(expr));
    case ExprKind::Match: return checkMatch(c, static_cast<MatchExpr*>(expr), expected);
    case ExprKind::OptCtor: return checkOptCtor(c, static_cast<OptCtorExpr*>(expr), expected);
    case ExprKind::Try: return checkTry(c, static_cast<TryExpr*>(expr));
    case ExprKind::Coalesce: return checkCoalesce(c, static_cast<CoalesceExpr*>(expr));
    case ExprKind::Spawn: return checkSpawnExpr(c, static_cast<SpawnExpr*>(expr), expected);
    case ExprKind::Await: return checkAwait(c, static_cast<AwaitExpr*>(expr));
    case ExprKind::Lambda: return checkLambda(c, static_cast<LambdaExpr*>(expr), expected);
    default: c.error(expr->line, "expressão inválida");
  }
}

// A global's initialiser that reads another global: that one's initialiser is checked
// first.
static void checkReadGlobalFirst(Checker& c, const std::string& n) {
  size_t scopeIndex = 0;
  const ScopeEntry* entry = c.findVar(n, &scopeIndex);
  if (entry == nullptr || entry->info.kind != BindingKind::Global) return;
  const auto global = std::find(c.globals.begin(), c.globals.end(), entry->info.decl());
  if (global != c.globals.end()) c.checkGlobalInitialiser(**global);
}

// A local of an enclosing function read inside a `spawn` or `parallel` body: only what
// may cross threads, and only where the task captures by value.
static void checkSpawnCapture(Checker& c, const std::string& n, int32_t line, const Type& varType, int32_t policy) {
  if (!c.spawnCaptures) {
    if (c.inParallelForeach) {
      c.error(line,
              "'parallel foreach' não acessa variáveis locais do escopo externo; use globais (ou "
              "'threadlocal'/'atomic')");
    }
    c.error(line, "'spawn' não captura variáveis locais; use uma variável 'global' (ou 'shared')");
  }
  if (policy == MemoryPolicy::Arena || policy == MemoryPolicy::Pool) {
    c.error(line, "FRAME ESCAPE: '" + n + "' tem política '" + storageKindName(policy) +
                      "' (vida útil do frame da função) e não pode ser capturada por 'spawn'/'parallel' — a "
                      "task pode rodar depois do retorno; use 'heap'/'shared'");
  }
  if (varType.kind == TypeKind::Array) {
    c.error(line, "FRAME ESCAPE: '" + n +
                      "' é um array local (alocado no frame da função) e não pode ser capturado por "
                      "'spawn'/'parallel'; use uma global 'shared'");
  }
  if ((varType.kind == TypeKind::Class || varType.kind == TypeKind::List || varType.kind == TypeKind::Map) &&
      policy != MemoryPolicy::Shared && !c.isSendable(varType)) {
    std::string text = varType.kind == TypeKind::Class ? varType.name.str() : c.mangleType(varType);
    c.error(line, "NOT SENDABLE: '" + n + "' (" + text +
                      ") é capturado por 'spawn' mas não pode atravessar threads com segurança — derive "
                      "'Sendable' na classe ou declare-a como 'shared'");
  }
  if (!hasCapture(*c.spawnCaptures, n)) c.spawnCaptures->push_back({n, varType});
}

// A name declared in a scope: a variable, parameter or global, captured where a lambda
// or task body reads it from outside.
static Type checkVariableRead(Checker& c, IdentExpr* expr, const ScopeEntry& entry, size_t scopeIndex,
                              bool asObject) {
  const std::string& n = expr->name;
  const int32_t line = expr->line;
  // Read in place: nothing below pops the scope that holds the entry.
  const VarInfo& info = entry.info;
  const Type& varType = entry.type;
  // A class or enum name denotes a type: it reaches members and static methods, never a value.
  if ((info.kind == BindingKind::Class || info.kind == BindingKind::Enum) && !asObject) {
    c.error(line, "'" + n + "' é um tipo, não um valor");
  }
  const bool localOrParam = info.kind == BindingKind::Local || info.kind == BindingKind::Param;
  if (c.lambdaDepth >= 1 && static_cast<int64_t>(scopeIndex) < c.lambdaBody.scopeBase && localOrParam) {
    if (varType.kind == TypeKind::Array) {
      c.error(line, "lambda não captura array local '" + n + "' (env de 8 bytes/slot); use um array global ou uma list");
    }
    if (c.lambdaBody.captures && !hasCapture(*c.lambdaBody.captures, n)) c.lambdaBody.captures->push_back({n, varType});
  }
  if (c.spawnDepth >= 1 && static_cast<int64_t>(scopeIndex) < c.spawnScopeBase && localOrParam) {
    checkSpawnCapture(c, n, line, varType, entry.policy);
  }
  if (c.isOutParam(info) && n != c.pendingOutParam) c.checkOutAssigned(line, n);
  if (!c.inAssignTarget && info.kind == BindingKind::Local && c.movedVars.count(n)) {
    c.error(line, "USE AFTER MOVE: '" + n + "' teve sua posse transferida e não pode mais ser usada");
  }
  expr->binding = info;
  return varType;
}

// A name that is no variable but names a module, a type alias, or an enum declared in
// the method's class (or a base) by its short name, where no field has that name.
static std::optional<Type> checkTypeLikeName(Checker& c, IdentExpr* expr, bool asObject) {
  const std::string& n = expr->name;
  std::string module = c.resolveModule(n);
  if (!module.empty() || c.isModulePrefix(n)) {
    Type t(TypeKind::Module, 64);
    t.name = module.empty() ? n : module;
    return t;
  }
  auto alias = c.typeAliases.find(n);
  if (alias != c.typeAliases.end()) return c.resolveType(alias->second, expr->line);
  const std::string nested = c.nestedEnumInScope(n);
  ClassInfo* methodClass =
      c.currentFunction && c.currentFunction->isMethod ? c.findClass(c.currentFunction->className) : nullptr;
  if (nested.empty() || (methodClass && c.findFieldOwner(*methodClass, n))) return std::nullopt;
  if (!asObject) c.error(expr->line, "'" + n + "' é um tipo, não um valor");
  VarBinding binding;
  binding.kind = BindingKind::Enum;
  binding.index = -1;
  expr->binding = binding;
  Type type(TypeKind::Enum, 64);
  type.name = nested;
  return type;
}

// A field of `this` (of the method's class or a base) named without `this.`.
static std::optional<Type> checkImplicitField(Checker& c, IdentExpr* expr, ClassInfo* owner) {
  const std::string& n = expr->name;
  ClassInfo* cls = owner;
  for (int steps = 0; cls && steps < 64; ++steps) {
    auto f = cls->fields.find(n);
    if (f != cls->fields.end()) {
      auto v = cls->fieldVisibility.find(n);
      if (v != cls->fieldVisibility.end() && !c.canAccessMember(*cls, v->second)) {
        c.error(expr->line, "campo '" + n + "' não é acessível aqui (" + visibilityWord(v->second) + ")");
      }
      captureThis(c);
      VarInfo field;
      field.kind = BindingKind::Field;
      field.name = n;
      field.index = f->second.offset;
      field.setDecl(cls->decl);
      auto a = cls->atomicFields.find(n);
      field.isAtomic = a != cls->atomicFields.end() && a->second;
      expr->binding = field;
      expr->isField = true;
      IdentMemberAnnotation& annotation = expr->annotate();
      annotation.fieldType = f->second.type;
      annotation.fieldOffset = f->second.offset;
      return f->second.type;
    }
    if (cls->base.empty()) break;
    cls = c.findClass(cls->base);
  }
  return std::nullopt;
}

// A field or property of `this` named without `this.`, inside an instance method.
static std::optional<Type> checkImplicitMember(Checker& c, IdentExpr* expr) {
  if (!c.currentFunction || !c.currentFunction->isMethod || c.currentFunction->isStatic) return std::nullopt;
  if (c.spawnDepth >= 1) c.error(expr->line, "'spawn' não captura 'this'; use uma variável global");
  ClassInfo* owner = c.findClass(c.currentFunction->className);
  if (!owner) return std::nullopt;
  if (std::optional<Type> field = checkImplicitField(c, expr, owner)) return field;
  const PropertyInfo* prop = c.findProperty(*owner, expr->name);
  if (!prop) return std::nullopt;
  captureThis(c);
  expr->isProperty = true;
  IdentMemberAnnotation& annotation = expr->annotate();
  annotation.propertyType = prop->type;
  annotation.getter = prop->getter;
  annotation.setter = prop->setter;
  if (prop->getter || c.inAssignTarget) return prop->type;
  c.error(expr->line, "propriedade '" + expr->name + "' não possui 'get' (somente escrita)");
}

// A name that no scope declares: a variable of another part of a `parallel` gets its
// own message; any other is unknown.
[[noreturn]] static void unknownName(Checker& c, const std::string& n, int32_t line) {
  for (size_t level = c.parallelBranch.size(); level-- > 0;) {
    if (level >= c.parallelDecls.size()) continue;
    auto it = c.parallelDecls[level].find(n);
    if (it != c.parallelDecls[level].end() && it->second != c.parallelBranch[level]) {
      c.error(line, "variável '" + n +
                        "' pertence a OUTRA parte do `parallel` (cada parte tem escopo próprio de tarefa; "
                        "declare-a num bloco { } ou use uma variável global)");
    }
  }
  // No type argument declares a name: in a template checked on its own, the error stands,
  // unless the name is one of its type parameters (a value parameter, `N`).
  if (c.templateCheck != nullptr) {
    if (c.templateCheck->parameterNames.count(n) != 0) {
      c.templateCheck->sawTypeParameter = true;
    } else {
      c.templateCheck->confirmed = true;
    }
  }
  c.error(line, "símbolo desconhecido '" + n + "'");
}

// A name, in the order it is looked up: a variable in scope, a module, a type alias, a
// nested enum, a member of `this`.
static Type checkIdent(Checker& c, IdentExpr* expr) {
  const bool asObject = c.typeNameAsObject;
  c.typeNameAsObject = false;
  if (c.checkingGlobals) checkReadGlobalFirst(c, expr->name);
  size_t scopeIndex = 0;
  if (const ScopeEntry* entry = c.findVar(expr->name, &scopeIndex)) {
    return checkVariableRead(c, expr, *entry, scopeIndex, asObject);
  }
  if (std::optional<Type> type = checkTypeLikeName(c, expr, asObject)) return *type;
  if (std::optional<Type> member = checkImplicitMember(c, expr)) return *member;
  unknownName(c, expr->name, expr->line);
}

// A lambda inside an instance method that names `this`, or a field or property of it
// alone, captures `this`.
static Type captureThis(Checker& c) {
  Type self = Type::makeClass(c.currentFunction->className);
  if (c.lambdaDepth >= 1 && c.lambdaBody.captures && !hasCapture(*c.lambdaBody.captures, "this")) {
    c.lambdaBody.captures->push_back({"this", self});
  }
  return self;
}

static Type checkThis(Checker& c, ThisExpr* expr) {
  if (c.spawnDepth >= 1) c.error(expr->line, "'spawn' não captura 'this'");
  if (c.currentFunction && c.currentFunction->isMethod && !c.currentFunction->isStatic) return captureThis(c);
  c.error(expr->line, "'this' usado fora de método de instância");
}

void Checker::captureForEnclosingLambda(const std::vector<Capture>& inner) {
  if (lambdaDepth < 1 || !lambdaBody.captures) return;
  for (const Capture& c : inner) {
    if (hasCapture(*lambdaBody.captures, c.name)) continue;
    size_t scopeIndex = 0;
    const bool outside = c.name == "this" ||
                         (findVar(c.name, &scopeIndex) && static_cast<int64_t>(scopeIndex) < lambdaBody.scopeBase);
    if (outside) lambdaBody.captures->push_back(c);
  }
}

Checker::TaskBodyState Checker::enterTaskBody(std::vector<Capture>* captures) {
  ++spawnDepth;
  const TaskBodyState saved{spawnScopeBase, spawnCaptures, loopDepth, switchDepth, lockDepth};
  loopDepth = 0;
  switchDepth = 0;
  lockDepth = 0;
  spawnScopeBase = static_cast<int64_t>(scopes.size());
  spawnCaptures = captures;
  return saved;
}

void Checker::leaveTaskBody(const TaskBodyState& saved) {
  --spawnDepth;
  loopDepth = saved.loopDepth;
  switchDepth = saved.switchDepth;
  lockDepth = saved.lockDepth;
  spawnScopeBase = saved.scopeBase;
  spawnCaptures = saved.captures;
}

static Type checkSpawnExpr(Checker& c, SpawnExpr* expr, const Type& expected) {
  Type slot;
  bool returned = false;
  {
    ScopedRestore bodies(c.taskBodyDepth, c.taskBodyDepth + 1);
    const Type* payloadType = expected.kind == TypeKind::Task && expected.elem ? expected.elem.get() : nullptr;
    ScopedRestore payload(c.spawnPayload, Checker::SpawnPayload{&slot, false, payloadType});
    // The base is put back when the body ends, so the rest of an enclosing task body
    // still recognises its own outer locals as captures.
    const Checker::TaskBodyState saved = c.enterTaskBody(&expr->captures);
    {
      ScopedRestore assigned(c.definitelyAssigned, c.definitelyAssigned);
      c.pushScope();
      if (expr->body) c.checkBlock(*expr->body, voidType());
      c.popScope();
    }
    returned = c.spawnPayload.returned;
    c.leaveTaskBody(saved);
  }
  if (!returned) {
    c.error(expr->line,
            "'spawn' como expressão precisa de um 'return <valor>;' no corpo (use 'spawn' de instrução para "
            "tarefa sem payload)");
  }
  return Type::makeTask(slot);
}

static Type checkAwait(Checker& c, AwaitExpr* expr) {
  Type t = c.checkExpr(expr->operand.get(), Checker::noExpectation());
  if (t.kind == TypeKind::Task) return elemOf(t);
  if (expr->operand->kind == ExprKind::Call && static_cast<CallExpr*>(expr->operand.get())->builtin == Builtin::ChannelReceive) {
    return expr->operand->type;
  }
  c.error(expr->line, "'await' espera uma expressão do tipo 'task<T>' (ou ch.Receive())", *expr->operand);
}

}  // namespace kvor
