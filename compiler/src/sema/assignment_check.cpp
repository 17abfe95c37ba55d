// Assignment, object creation with `new` (lists, maps, fixed arrays, channels and class
// objects with constructor selection and named arguments) and array initializers.
#include <optional>
#include <string>

#include "sema/assignment_check.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"

namespace kvor {

using namespace check;

static bool acceptsArgCount(const FunctionDecl* ctor, size_t argCount);
// "atribuição de tipo incompatível", naming the target's and the value's types.
[[noreturn]] static void refuseAssignment(Checker& c, const Type& target, const Type& value, int32_t line,
                                          const Node& valueNode);
// The kinds of `new`: checkNew picks one.
static void checkNewList(Checker& c, NewExpr* expr);
static void checkNewMap(Checker& c, NewExpr* expr);
static void checkNewArray(Checker& c, NewExpr* expr);
static void checkNewChannel(Checker& c, NewExpr* expr);
static void checkNewPrimitive(Checker& c, NewExpr* expr);
static void checkNewObject(Checker& c, NewExpr* expr);
static ClassInfo* newObjectClass(Checker& c, NewExpr* expr);
static FunctionDecl* chooseNamedConstructor(Checker& c, NewExpr* expr, const std::vector<FunctionDecl*>& ctors);
static FunctionDecl* choosePositionalConstructor(Checker& c, NewExpr* expr, const std::vector<FunctionDecl*>& ctors);

size_t Checker::requiredParamCount(const FunctionDecl* ctor) {
  for (size_t i = 0; i < ctor->params.size(); ++i) {
    if (ctor->params[i]->defaultValue) return i;
  }
  return ctor->params.size();
}

static bool acceptsArgCount(const FunctionDecl* ctor, size_t argCount) {
  if (argCount > ctor->params.size()) return false;
  if (!ctor->params.empty() && argCount < Checker::requiredParamCount(ctor)) return false;
  return true;
}

namespace {

// An unsigned literal above 2^63-1: its word reads negative, and it lies above every
// narrow range.
bool isHugeLiteral(const Expr* e) {
  if (e->kind != ExprKind::IntLit) return false;
  const auto* literal = static_cast<const IntLitExpr*>(e);
  return literal->isUnsigned && literal->value < 0;
}

// True when an integer literal above 2^63-1 stands anywhere in `e`: such words do not fold
// as the signed values the ranges compare.
bool holdsHugeLiteral(const Expr* e) {
  if (e == nullptr) return false;
  switch (e->kind) {
    case ExprKind::IntLit: return isHugeLiteral(e);
    case ExprKind::Unary: return holdsHugeLiteral(static_cast<const UnaryExpr*>(e)->operand.get());
    case ExprKind::Binary: {
      const auto* bin = static_cast<const BinaryExpr*>(e);
      return holdsHugeLiteral(bin->lhs.get()) || holdsHugeLiteral(bin->rhs.get());
    }
    case ExprKind::Ternary: {
      const auto* t = static_cast<const TernaryExpr*>(e);
      return holdsHugeLiteral(t->cond.get()) || holdsHugeLiteral(t->thenExpr.get()) ||
             holdsHugeLiteral(t->elseExpr.get());
    }
    case ExprKind::Call:
      for (const auto& arg : static_cast<const CallExpr*>(e)->args) {
        if (holdsHugeLiteral(arg.get())) return true;
      }
      return false;
    default: return false;
  }
}

// True when a value of `source` held where `target` is declared would need its words
// changed somewhere inside a container, a tuple or a function's signature: an integer
// where a float is declared or the reverse. Only a literal's own slots are converted.
bool changesNestedRepresentation(const Type& target, const Type& source) {
  auto differs = [](const SharedType& a, const SharedType& b) {
    return a && b && changesNestedRepresentation(*a, *b);
  };
  const bool targetFloat = target.kind == TypeKind::Float;
  const bool sourceFloat = source.kind == TypeKind::Float;
  if (targetFloat != sourceFloat) {
    return (targetFloat && isIntegral(source)) || (sourceFloat && isIntegral(target));
  }
  if (target.kind != source.kind) return false;
  if (differs(target.elem, source.elem) || differs(target.second, source.second)) return true;
  if (target.elems.size() == source.elems.size()) {
    for (size_t i = 0; i < target.elems.size(); ++i) {
      if (changesNestedRepresentation(target.elems[i], source.elems[i])) return true;
    }
  }
  if (target.args.size() == source.args.size()) {
    for (size_t i = 0; i < target.args.size(); ++i) {
      if (changesNestedRepresentation(target.args[i], source.args[i])) return true;
    }
  }
  return false;
}

}  // namespace

// The one conversion of a value at every site where the analysis accepts it for a
// declared type (the sites call acceptValue): variable and global initialisers, plain
// assignments (variables, fields, elements, `l[0] = i`), arguments of functions,
// methods, constructors and built-ins (`sqrt(m)`), parameter defaults, returns of
// functions and lambdas, list literals and array initialisers, `list.Add`, `map.Put`,
// `channel.Send`, `Some`/`Ok`/`Err` payloads, `unwrap_or` defaults, enum variant payloads,
// and every slot of a tuple literal or branch of `?:` that reaches such a site. An
// integer constant reaching a narrow integer fits its range (fitIntegerConstant); an
// integer reaching a float becomes a float as the explicit cast `(T) value` makes it (a
// 64-bit uint from 2^63 up keeps its value), so no back end ever stores an integer's
// word into a float slot.
void Checker::acceptValue(const Type& target, ExprPtr& value, int32_t line) {
  if (value == nullptr) return;
  if (value->kind == ExprKind::Ternary) {
    auto* ternary = static_cast<TernaryExpr*>(value.get());
    acceptValue(target, ternary->thenExpr, line);
    acceptValue(target, ternary->elseExpr, line);
    if (ternary->thenExpr->type == ternary->elseExpr->type) ternary->type = ternary->thenExpr->type;
    return;
  }
  if (target.kind == TypeKind::Tuple && value->kind == ExprKind::TupleLit) {
    auto* tuple = static_cast<TupleLitExpr*>(value.get());
    if (tuple->elements.size() != target.elems.size() || tuple->type.elems.size() != target.elems.size()) return;
    for (size_t i = 0; i < target.elems.size(); ++i) {
      acceptValue(target.elems[i], tuple->elements[i], line);
      tuple->type.elems[i] = tuple->elements[i]->type;
    }
    return;
  }
  fitIntegerConstant(target, value, line);
  if (target.kind == TypeKind::Float && isIntegral(value->type)) {
    convertToFloat(target, value);
    return;
  }
  if (changesNestedRepresentation(target, value->type)) {
    error(line, "conversão implícita de '" + typeText(value->type) + "' para '" + typeText(target) +
                    "' não suportada: os valores guardados dentro dele não mudam de tipo; converta cada um");
  }
}

// An integer value becomes the float of `target` as `(T) value` makes it: a constant
// folds into its float literal here, anything else is wrapped in that cast.
void Checker::convertToFloat(const Type& target, ExprPtr& value) {
  const bool fromUnsignedWord = value->type.kind == TypeKind::UInt && value->type.bits >= 64;
  std::optional<double> constant;
  if (isHugeLiteral(value.get())) {
    constant = static_cast<double>(static_cast<uint64_t>(static_cast<IntLitExpr*>(value.get())->value));
  } else if (!holdsHugeLiteral(value.get())) {
    const ConstValue folded = evalConstExpr(value.get(), {}, 0);
    if (folded.known) {
      constant = fromUnsignedWord ? static_cast<double>(static_cast<uint64_t>(folded.value))
                                  : static_cast<double>(folded.value);
    }
  }
  Type floatType = target;
  floatType.policy = OverflowPolicy::Default;
  if (constant) {
    auto literal = std::make_unique<FloatLitExpr>();
    literal->placeAt(*value);
    literal->type = floatType;
    literal->value = *constant;
    value = std::move(literal);
    return;
  }
  auto cast = std::make_unique<CastExpr>();
  cast->placeAt(*value);
  cast->targetType = floatType;
  cast->type = floatType;
  cast->operand = std::move(value);
  value = std::move(cast);
}

static void refuseAssignment(Checker& c, const Type& target, const Type& value, int32_t line, const Node& valueNode) {
  c.error(line,
          "atribuição de tipo incompatível: o destino é '" + c.typeText(target) + "', o valor é '" + c.typeText(value) +
              "'",
          valueNode);
}

// A fixed array and a struct are values: an element or a field written through a name
// changes the value that name holds. A class object, a list or a map is reached through a
// reference, which the write leaves as it is.
void Checker::refuseConstantTarget(const Expr* target, int32_t line) {
  auto isStructType = [this](const Type& t) {
    const ClassInfo* info = t.kind == TypeKind::Class ? findClass(t.name) : nullptr;
    return info != nullptr && info->decl != nullptr && info->decl->isStruct;
  };
  const Expr* root = target;
  while (root != nullptr) {
    const Expr* object = nullptr;
    if (root->kind == ExprKind::Index) {
      object = static_cast<const IndexExpr*>(root)->object.get();
      if (object == nullptr || object->type.kind != TypeKind::Array) return;
    } else if (root->kind == ExprKind::Member && !static_cast<const MemberExpr*>(root)->isModuleVar) {
      object = static_cast<const MemberExpr*>(root)->object.get();
      if (object == nullptr || !isStructType(object->type)) return;
    } else {
      break;
    }
    root = object;
  }
  if (root == nullptr) return;
  std::string name;
  bool isConst = false;
  bool isReadonly = false;
  if (root->kind == ExprKind::Ident) {
    const auto* id = static_cast<const IdentExpr*>(root);
    const int32_t kind = id->binding.kind;
    if (id->isField || id->isProperty ||
        (kind != BindingKind::Local && kind != BindingKind::Param && kind != BindingKind::Global)) {
      return;
    }
    const ScopeEntry* entry = findVar(id->name);
    if (entry == nullptr) return;
    name = id->name;
    isConst = entry->isConst;
    isReadonly = entry->isReadonly;
  } else if (root->kind == ExprKind::Member) {
    const auto* m = static_cast<const MemberExpr*>(root);
    if (m->moduleVar == nullptr) return;
    name = m->member;
    isConst = m->moduleVar->isConst;
    isReadonly = m->moduleVar->isReadonly;
  }
  if (!isConst && !isReadonly) return;
  error(line, "'" + name + "' foi declarada '" + (isConst ? "const" : "readonly") + "' e não pode ser alterada");
}

Type checkAssign(Checker& c, AssignExpr* expr) {
  const int32_t line = expr->line;
  const int32_t op = expr->op;
  Expr* target = expr->target.get();
  if (target->kind != ExprKind::Ident && target->kind != ExprKind::Member && target->kind != ExprKind::Index) {
    c.error(line, "alvo de atribuição deve ser variável, campo ou elemento de array");
  }
  c.pendingOutParam = op == AssignOp::Assign ? c.outParamTargetName(target) : std::string();
  c.inAssignTarget = true;
  Type t = c.checkExpr(target, Checker::noExpectation());
  c.inAssignTarget = false;
  c.pendingOutParam.clear();
  c.refuseConstantTarget(target, line);
  c.warnCapturedAssignment(target, line);

  bool atomic = false;
  bool property = false;
  FunctionDecl* setter = nullptr;
  std::string propName;
  if (target->kind == ExprKind::Ident) {
    auto* id = static_cast<IdentExpr*>(target);
    atomic = id->binding.isAtomic;
    property = id->isProperty;
    setter = id->annotation().setter;
    propName = id->name;
  } else if (target->kind == ExprKind::Member) {
    auto* m = static_cast<MemberExpr*>(target);
    atomic = m->isAtomicField;
    property = m->isProperty;
    setter = m->setter;
    propName = m->member;
  }
  if (atomic && (op == AssignOp::MulAssign || op == AssignOp::DivAssign || op == AssignOp::ModAssign)) {
    c.error(line, "atomic suporta apenas '=', '+=' e '-=' (para as demais, use 'lock')");
  }
  if (property) {
    if (!setter) c.error(line, "propriedade '" + propName + "' não possui 'set' (somente leitura)");
    if (op != AssignOp::Assign) {
      c.error(line, "atribuição composta a propriedade não suportada; use '" + propName + " = " + propName + " ...'");
    }
    Type v = c.checkExpr(expr->value.get(), t);
    if (!c.isAssignable(t, v)) c.error(line, "atribuição de tipo incompatível à propriedade");
    c.acceptValue(t, expr->value, line);
    return t;
  }
  if (target->kind == ExprKind::Ident) {
    auto* id = static_cast<IdentExpr*>(target);
    if (c.isOutParam(id->binding)) c.definitelyAssigned.insert(id->name);
  }
  c.checkThreadRace(line, target);
  if (op != AssignOp::Assign) {
    Type v = c.checkExpr(expr->value.get(), Checker::noExpectation());
    if (!isNumeric(t) || !isNumeric(v)) c.error(line, "atribuição composta exige números");
    c.refuseWideIntegerResult(t, line);
    // A float target computes in its own type; an integer target with a float value
    // computes in double and converts the result as a cast does (the back ends).
    if (t.kind == TypeKind::Float && isIntegral(v)) c.convertToFloat(t, expr->value);
    if (atomic && isIntegral(t) && v.kind == TypeKind::Float) {
      c.error(line, "atomic inteiro não aceita atribuição composta de um float (use 'lock')");
    }
    return t;
  }
  Type v = c.checkExpr(expr->value.get(), t);
  if (target->kind == ExprKind::Ident) {
    const std::string& x = static_cast<IdentExpr*>(target)->name;
    Expr* value = expr->value.get();
    if (value->kind == ExprKind::Ident && static_cast<IdentExpr*>(value)->name != x) {
      const std::string& y = static_cast<IdentExpr*>(value)->name;
      if (c.isMovableLocal(x) && c.isMovableLocal(y)) {
        c.movedVars.insert(y);
        c.movedVars.erase(x);
      }
    }
    c.updateMaybeNull(x, t, value);
  }
  if (t.kind == TypeKind::List && v.kind == TypeKind::Array && expr->value->kind == ExprKind::ArrayLit && t.elem) {
    for (auto& e : static_cast<ArrayLitExpr*>(expr->value.get())->elements) {
      if (!c.isAssignable(*t.elem, e->type)) refuseAssignment(c, *t.elem, e->type, line, *e);
      c.acceptValue(*t.elem, e, line);
    }
    return t;
  }
  if (!c.isAssignable(t, v)) refuseAssignment(c, t, v, line, *expr->value);
  c.acceptValue(t, expr->value, line);
  return t;
}

// A node checked once keeps its selection: checkNew on it again does nothing.
void checkNew(Checker& c, NewExpr* expr) {
  if (c.checkedNews.count(expr)) return;
  const std::string& written = expr->className;
  if (written == "list") return checkNewList(c, expr);
  if (written == "map") return checkNewMap(c, expr);
  if (expr->isArray) return checkNewArray(c, expr);
  if (written == "channel") return checkNewChannel(c, expr);
  if (primitiveTypeByName(written).kind != TypeKind::Void) return checkNewPrimitive(c, expr);
  checkNewObject(c, expr);
}

static void checkNewList(Checker& c, NewExpr* expr) {
  const int32_t line = expr->line;
  expr->isListNew = true;
  expr->isBuiltinNew = true;
  c.checkedNews.insert(expr);
  if (expr->typeArgs.size() != 1) c.error(line, "list<T> exige 1 argumento de tipo (o tipo do elemento)");
  expr->type = Type::makeList(c.resolveType(expr->typeArgs[0], line));
  for (auto& a : expr->args) c.checkExpr(a.get(), Checker::noExpectation());
  if (expr->args.size() > 1) c.error(line, "new list<T>(cap) aceita no máximo 1 argumento (a capacidade)");
}

static void checkNewMap(Checker& c, NewExpr* expr) {
  const int32_t line = expr->line;
  expr->isListNew = false;
  expr->isBuiltinNew = true;
  c.checkedNews.insert(expr);
  if (expr->typeArgs.size() != 2) c.error(line, "map<K,V> exige 2 argumentos de tipo (chave e valor)");
  Type value = c.resolveType(expr->typeArgs[1], line);
  Type key = c.resolveType(expr->typeArgs[0], line);
  Type m(TypeKind::Map, 64);
  m.elem = makeSharedType(key);
  m.second = makeSharedType(value);
  expr->type = m;
  for (auto& a : expr->args) c.checkExpr(a.get(), Checker::noExpectation());
}

static void checkNewArray(Checker& c, NewExpr* expr) {
  const int32_t line = expr->line;
  const std::string written = expr->className;
  c.checkedNews.insert(expr);
  Type elem = primitiveTypeByName(written);
  if (elem.kind == TypeKind::Void) {
    elem = c.resolveType(Type::makeClass(written), line);
    if (elem.kind == TypeKind::Class && elem.name == written && !c.findClass(written)) {
      c.error(line, "tipo desconhecido '" + written + "' no new de array");
    }
  }
  expr->type = arrayOf(elem, static_cast<int32_t>(expr->arraySize));
}

// A payload class named by its short name is found by the suffix of its key. The payload
// crosses threads, so it must be sendable; the capacity is a positive literal (16 when
// none is written).
static void checkNewChannel(Checker& c, NewExpr* expr) {
  const int32_t line = expr->line;
  c.checkedNews.insert(expr);
  expr->isChannel = true;
  expr->isBuiltinNew = true;
  if (expr->typeArgs.size() != 1) c.error(line, "channel<T> exige 1 argumento de tipo (o tipo do payload)");
  Type payload = expr->typeArgs[0];
  if (payload.kind == TypeKind::Class && !c.findClass(payload.name)) {
    const std::string suffix = "." + payload.name;
    for (const auto& entry : c.classes) {
      const std::string& key = entry.first;
      if (key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) {
        payload.name = key;
        break;
      }
    }
  }
  expr->typeArgs[0] = payload;
  Type ch(TypeKind::Channel, 64);
  ch.elem = makeSharedType(payload);
  expr->type = ch;
  if (!c.isSendable(payload)) {
    std::string text = payload.kind == TypeKind::Class ? payload.name.str() : c.mangleType(payload);
    c.error(line, "CHANNEL SENDABLE: canal transporta '" + text +
                      "' entre threads — use um tipo escalar/string ou derive 'Sendable' na declaração da classe");
  }
  if (expr->args.size() > 1) c.error(line, "new channel<T>(cap) aceita no máximo 1 argumento (a capacidade)");
  if (expr->args.size() == 1) {
    const Expr* a = expr->args[0].get();
    if (a->kind != ExprKind::IntLit || static_cast<const IntLitExpr*>(a)->value <= 0) {
      c.error(line, "capacidade do channel deve ser um literal inteiro > 0");
    }
    expr->channelCapacity = static_cast<const IntLitExpr*>(a)->value;
  } else {
    expr->channelCapacity = 16;
  }
}

static void checkNewPrimitive(Checker& c, NewExpr* expr) {
  c.checkedNews.insert(expr);
  expr->type = primitiveTypeByName(expr->className);
  for (auto& a : expr->args) c.checkExpr(a.get(), Checker::noExpectation());
}

// A class object: the class is resolved (its qualified name written back into the node),
// then a constructor is chosen by the argument names or, without names, by the arity.
static void checkNewObject(Checker& c, NewExpr* expr) {
  const int32_t line = expr->line;
  ClassInfo* info = newObjectClass(c, expr);
  const std::string name = expr->className;
  bool named = false;
  for (const std::string& n : expr->argNames) named = named || !n.empty();
  if (named) {
    for (size_t i = 0; i < expr->args.size(); ++i) {
      if (i >= expr->argNames.size() || expr->argNames[i].empty()) {
        c.error(line, "misturou argumentos nomeados e posicionais em '" + c.classText(name) + "'");
      }
    }
  }
  const std::vector<FunctionDecl*> ctors = info->constructors;
  if (ctors.empty()) {
    if (named) c.error(line, "'" + c.classText(name) + "' não possui construtor para argumentos nomeados");
    if (!expr->args.empty()) c.error(line, "'" + c.classText(name) + "' não possui construtor com argumentos");
    c.checkedNews.insert(expr);
    return;
  }
  FunctionDecl* chosen = named ? chooseNamedConstructor(c, expr, ctors) : choosePositionalConstructor(c, expr, ctors);
  expr->ctorDecl = chosen;
  if (chosen->deprecated && c.deprecationSuppression <= 0) {
    std::string msg = "'" + name + "' constructor is deprecated";
    if (!chosen->deprecationMessage.empty()) msg += ": " + chosen->deprecationMessage;
    c.warn(line, msg);
  }
  c.checkedNews.insert(expr);
}

// The class a `new` of a class names, after the rules on what may be instantiated; an
// instance of a generic class gets its constructors instantiated on first use.
static ClassInfo* newObjectClass(Checker& c, NewExpr* expr) {
  const int32_t line = expr->line;
  const std::string written = expr->className;
  Type classType = Type::makeClass(written);
  classType.args = expr->typeArgs;
  Type resolved = c.resolveType(classType, line);
  if (resolved.kind != TypeKind::Class) c.error(line, "'" + written + "' é enum, não classe");
  const std::string name = resolved.name;
  expr->className = name;
  expr->type = resolved;
  ClassInfo* info = c.findClass(name);
  if (!info) c.error(line, "tipo desconhecido '" + written + "'");
  ClassDecl* decl = info->decl;
  if (decl && decl->deprecated && c.deprecationSuppression <= 0) {
    std::string msg = "'" + decl->name + "' is deprecated";
    if (!decl->deprecationMessage.empty()) msg += ": " + decl->deprecationMessage;
    c.warn(line, msg);
  }
  if (decl && decl->isInterface)
    c.error(line, "interface '" + c.classText(name) + "' não pode ser instanciada com new");
  if (info->isGenericTemplate) {
    std::string cname = decl ? decl->name : name;
    c.error(line, "'" + cname + "' é classe genérica: use 'new " + cname + "<Tipo>(...)' com os argumentos de tipo");
  }
  if (info->constructors.empty() && info->isInstance) {
    ClassInfo* templ = c.findClass(info->templateName);
    if (templ && !templ->constructors.empty()) {
      std::vector<std::pair<std::string, Type>> bindings;
      for (size_t i = 0; i < info->typeParams.size() && i < info->typeArgs.size(); ++i) {
        bindings.emplace_back(info->typeParams[i], info->typeArgs[i]);
      }
      std::vector<FunctionDecl*> templateCtors = templ->constructors;
      std::vector<FunctionDecl*> made;
      for (FunctionDecl* ctor : templateCtors)
        made.push_back(c.instantiateGenericMethod(ctor, name, bindings, {}, line));
      info = c.findClass(name);
      for (FunctionDecl* ctor : made) info->constructors.push_back(ctor);
    }
  }
  return info;
}

// Named arguments pick the first constructor with as many parameters; the arguments are
// checked against their parameters and put in parameter order.
static FunctionDecl* chooseNamedConstructor(Checker& c, NewExpr* expr, const std::vector<FunctionDecl*>& ctors) {
  const int32_t line = expr->line;
  const std::string& name = expr->className;
  FunctionDecl* chosen = nullptr;
  for (FunctionDecl* ctor : ctors) {
    if (ctor->params.size() == expr->args.size()) {
      chosen = ctor;
      break;
    }
  }
  if (!chosen) c.error(line, "'" + c.classText(name) + "' não possui construtor para argumentos nomeados");
  std::vector<ExprPtr> ordered(chosen->params.size());
  std::set<std::string> seen;
  for (size_t i = 0; i < expr->args.size(); ++i) {
    const std::string& n = expr->argNames[i];
    if (!seen.insert(n).second) c.error(line, "argumento nomeado '" + n + "' repetido em '" + c.classText(name) + "'");
    size_t j = 0;
    while (j < chosen->params.size() && chosen->params[j]->name != n) ++j;
    if (j == chosen->params.size())
      c.error(line, "parâmetro '" + n + "' não existe no construtor de '" + c.classText(name) + "'");
    Type p = c.resolveType(chosen->params[j]->type, chosen->params[j]->line);
    c.checkExpr(expr->args[i].get(), p);
    c.checkArgType(expr->args[i], p, j);
    ordered[j] = std::move(expr->args[i]);
  }
  expr->args = std::move(ordered);
  std::vector<std::string> names;
  for (auto& p : chosen->params) names.push_back(p->name);
  expr->argNames = names;
  return chosen;
}

// Positional arguments pick the first constructor whose arity window takes them.
static FunctionDecl* choosePositionalConstructor(Checker& c, NewExpr* expr, const std::vector<FunctionDecl*>& ctors) {
  const int32_t line = expr->line;
  FunctionDecl* chosen = nullptr;
  for (FunctionDecl* ctor : ctors) {
    if (acceptsArgCount(ctor, expr->args.size())) {
      chosen = ctor;
      break;
    }
  }
  if (!chosen) {
    for (auto& a : expr->args) c.checkExpr(a.get(), Checker::noExpectation());
    std::string list;
    for (size_t i = 0; i < ctors.size(); ++i) {
      if (i) list += ", ";
      list += std::to_string(Checker::requiredParamCount(ctors[i])) + " a " + std::to_string(ctors[i]->params.size());
    }
    c.error(line, "construtor de '" + c.classText(expr->className) + "' não aceita " +
                      std::to_string(expr->args.size()) + " argumento(s) (aridades: " + list + ")");
  }
  for (size_t i = 0; i < expr->args.size(); ++i) {
    Type p = c.resolveType(chosen->params[i]->type, chosen->params[i]->line);
    c.checkExpr(expr->args[i].get(), p);
    c.checkArgType(expr->args[i], p, i);
  }
  return chosen;
}

void Checker::checkArrayInit(ArrayLitExpr* literal, const Type& declared) {
  if (declared.kind != TypeKind::Array) error(literal->line, "inicializador de array para tipo não-array");
  if (declared.count != static_cast<int32_t>(literal->elements.size())) {
    error(literal->line, "array espera " + std::to_string(declared.count) + " elemento(s), obteve " +
                             std::to_string(literal->elements.size()));
  }
  Type elem = elemOf(declared);
  for (auto& e : literal->elements) {
    if (e->kind == ExprKind::ArrayLit) {
      checkArrayInit(static_cast<ArrayLitExpr*>(e.get()), elem);
      continue;
    }
    Type t = checkExpr(e.get(), noExpectation());
    if (!isAssignable(elem, t)) error(e->line, "elemento de tipo incompatível no array");
    acceptValue(elem, e, e->line);
  }
  literal->type = declared;
}

}  // namespace kvor
