// Function checking: signatures, extern (FFI) rules, parameter defaults, contracts and
// the body, one function at a time.
#include <algorithm>

#include "sema/checker.h"

namespace kvor {

// Resolves a function's types in place on its declaration, then checks its defaults, contracts and
// body. checkFunction sorts declarations three ways: one with neither body nor extern mark only
// has its return type resolved, an extern one gets the FFI rules, and the rest take the full pass.
// That pass works through state on the Checker: the current function, file and module are set and
// a scope is pushed first, because contracts and body look names up there. An error call does not
// return, so code after a check may assume that it passed.
static void checkExternFunction(Checker& c, FunctionDecl& decl);
static void checkParameterDefault(Checker& c, const FunctionDecl& decl, Param& param);

namespace {

// Writes the entry straight into the given scope. An index of -1 marks a name with no place in the
// parameter list, which isOutParam then refuses to look up. Without withPolicy the entry keeps its
// default policy.
void declareDirect(Checker::Scope& scope, const std::string& name, int32_t kind, int32_t index, const Type& type,
                   bool withPolicy) {
  VarInfo info;
  info.kind = kind;
  info.name = name;
  info.index = index;
  Checker::ScopeEntry& entry = scope.variables[name];
  entry.info = std::move(info);
  entry.type = type;
  if (withPolicy) entry.policy = MemoryPolicy::Stack;
}

bool isReferenceKind(int32_t kind) {
  return kind == TypeKind::String || kind == TypeKind::Ptr || kind == TypeKind::Class || kind == TypeKind::Function;
}

}  // namespace

// Pushes no scope of its own, so the caller does that first. Suppression is a counter, not a flag,
// so the end of a nested suppressing block does not lift the outer one's.
void Checker::checkBlock(BlockStmt& block, const Type& returnType) {
  const bool suppress = block.suppressDeprecation;
  if (suppress) ++deprecationSuppression;
  for (auto& stmt : block.stmts) {
    if (stmt) checkStmt(stmt.get(), returnType);
  }
  if (suppress) --deprecationSuppression;
}

static void checkExternFunction(Checker& c, FunctionDecl& decl) {
  const std::string& name = decl.name;
  if (!decl.typeParams.empty()) c.error(decl.line, "função extern '" + name + "' não pode ser genérica");
  if (decl.isMethod) c.error(decl.line, "função extern '" + name + "' não pode ser método");
  if (decl.hasReturnType) {
    decl.returnType = c.resolveType(decl.returnType, decl.line);
    // Leans on the numeric order of TypeKind: a kind inserted before Ptr would be let through
    // here.
    if (decl.returnType.kind > TypeKind::Ptr || decl.returnType.kind < 0) {
      c.error(decl.line, "tipo de retorno de extern '" + name +
                             "' não suportado no FFI (use int/float/double/bool/char/string/ptr/void)");
    }
  }
  for (auto& param : decl.params) {
    param->type = c.resolveType(param->type, param->line);
    // The range starts at Int, not at 0, so void passes as a return type but not as a parameter.
    if (param->type.kind < TypeKind::Int || param->type.kind > TypeKind::Ptr) {
      c.error(param->line, "parâmetro '" + param->name + "' de extern '" + name +
                               "' tem tipo não suportado no FFI (use int/float/double/bool/char/string/ptr)");
    }
    if (param->isRef || param->isOut || param->isIn) {
      c.error(param->line, "parâmetro '" + param->name + "' de extern não pode ser ref/out/in");
    }
    if (param->defaultValue)
      c.error(param->line, "parâmetro '" + param->name + "' de extern não pode ter valor padrão");
  }
  if (!decl.externLib.empty()) {
    // Several extern functions may name the same library; each list keeps it once, in order of
    // first use.
    if (std::find(c.linkLibraries.begin(), c.linkLibraries.end(), decl.externLib) == c.linkLibraries.end()) {
      c.linkLibraries.push_back(decl.externLib);
    }
    auto& libs = c.program.linkLibs;
    if (std::find(libs.begin(), libs.end(), decl.externLib) == libs.end()) libs.push_back(decl.externLib);
  }
}

static void checkParameterDefault(Checker& c, const FunctionDecl& decl, Param& param) {
  (void)decl;
  // The literal under any negations; `slot` owns it.
  ExprPtr* slot = &param.defaultValue;
  // Stepping the slot inward lets the literal be replaced without losing the signs around it: for
  // `-5` it ends on the operand `5`. The default must not be null on entry.
  while ((*slot)->kind == ExprKind::Unary && static_cast<UnaryExpr*>(slot->get())->op == UnaryOp::Negate &&
         static_cast<UnaryExpr*>(slot->get())->operand) {
    slot = &static_cast<UnaryExpr*>(slot->get())->operand;
  }
  const Expr* value = slot->get();
  Type literal;
  switch (value->kind) {
    case ExprKind::IntLit: literal = Type::makeUntypedLiteral(TypeKind::Int); break;
    case ExprKind::FloatLit: literal = Type::makeUntypedLiteral(TypeKind::Float); break;
    case ExprKind::StringLit: literal = Type(TypeKind::String, 64); break;
    case ExprKind::CharLit: literal = Type(TypeKind::Char, 8); break;
    case ExprKind::BoolLit: literal = Type(TypeKind::Bool, 8); break;
    case ExprKind::NullLit:
      if (!isReferenceKind(param.type.kind)) {
        c.error(param.line, "valor padrão de '" + param.name + "' só pode ser null para parâmetros de referência");
      }
      literal = Type(TypeKind::Void, 64);
      break;
    default: c.error(param.line, "valor padrão de '" + param.name + "' deve ser um literal (constante de compilação)");
  }
  // A Void literal here is null, already admitted by the reference test above, so assignability is
  // skipped for it.
  if (literal.kind != TypeKind::Void && !c.isAssignable(param.type, literal)) {
    c.error(param.line, "valor padrão de '" + param.name + "' incompatível com o tipo do parâmetro");
  }
  if (param.isRef || param.isOut || param.isIn) {
    c.error(param.line, "parâmetro '" + param.name + "' com 'ref/out/in' não pode ter valor padrão");
  }
  // Every call that leaves the parameter out passes this expression as written: an
  // integer literal for a float parameter becomes the float it stands for, and the
  // expression carries its types like any argument does.
  if (param.type.kind == TypeKind::Float && value->kind == ExprKind::IntLit) {
    // For a float parameter, `-5` becomes the negation of 5.0. Storing the new node destroys the
    // one `value` points at, so `value` must not be read after that.
    auto converted = makeAt<FloatLitExpr>(value->line);
    converted->value = static_cast<double>(static_cast<const IntLitExpr*>(value)->value);
    *slot = std::move(converted);
  }
  // Runs after the swap because checkExpr records the type on the node itself. It takes the whole
  // default, negations included, not just the inner literal.
  c.checkExpr(param.defaultValue.get(), param.type);
  c.acceptValue(param.type, param.defaultValue, param.line);
}

// A method without a body (an interface's) is called through its signature: its return
// type is resolved as a body's would be, so that a call through it sees the type the
// methods filling its slot return. A generic one waits for its instances.
static void resolveBodilessReturnType(Checker& c, FunctionDecl& decl) {
  if (!decl.isMethod || !decl.hasReturnType || !decl.typeParams.empty()) return;
  const ClassInfo* owner = c.findClass(decl.className);
  if (owner == nullptr || owner->isOpenGeneric()) return;
  // checkFunction returns for a bodiless declaration before its own assignments of these two, so
  // they are set here.
  c.currentFile = decl.file;
  c.currentModule = decl.module;
  decl.returnType = c.resolveType(decl.returnType, decl.line);
}

void Checker::checkFunction(FunctionDecl& decl) {
  if (!decl.body && !decl.isExtern) {
    resolveBodilessReturnType(*this, decl);
    return;
  }
  if (decl.isExtern) {
    checkExternFunction(*this, decl);
    return;
  }

  // Facts about an earlier function (moves, nulls, arenas, locks) say nothing about this one.
  resetFunctionState();
  // Set before any expression is checked: isOutParam and the lookup of implicit members both read
  // it.
  currentFunction = &decl;
  currentFile = decl.file;
  currentModule = decl.module;

  pushScope();
  const size_t functionScope = scopes.size() - 1;
  if (decl.hasReturnType) decl.returnType = resolveType(decl.returnType, decl.line);
  // What Main returns becomes the program's exit status.
  if (decl.isEntry && decl.hasReturnType && decl.returnType.kind != TypeKind::Void &&
      decl.returnType.kind != TypeKind::Int) {
    error(decl.line, "'Main' retorna 'void' ou 'int' (o status de saída do programa, de 0 a 255), não '" +
                         typeText(decl.returnType) + "'");
  }

  // Once one parameter has a default, the later ones need one too: `(int a, int b = 2, int c)`
  // fails at `c`.
  bool seenDefault = false;
  for (size_t i = 0; i < decl.params.size(); ++i) {
    Param& param = *decl.params[i];
    Type resolved = resolveType(param.type, param.line);
    if (decl.isAsync && (param.isRef || param.isOut || param.isIn)) {
      error(param.line, "parâmetro '" + param.name +
                            "' com 'ref/out/in' em função 'async' não é suportado (ambiente de execução assíncrono "
                            "copia parâmetros por valor)");
    }
    // Stored before the default is checked, since checkParameterDefault compares against
    // param.type.
    param.type = resolved;
    if (param.defaultValue) {
      checkParameterDefault(*this, decl, param);
      seenDefault = true;
    } else if (seenDefault) {
      error(param.line, "parâmetro sem valor padrão '" + param.name + "' não pode vir depois de parâmetro opcional");
    }
    // The index is the position in decl.params, which isOutParam uses to find the parameter again.
    declareDirect(scopes[functionScope], param.name, BindingKind::Param, static_cast<int32_t>(i), param.type, true);
  }
  if (decl.isMethod && !decl.isStatic) {
    declareDirect(scopes[functionScope], "this", BindingKind::Param, -1, Type::makeClass(decl.className), false);
  }
  // Value arguments become int locals, so contracts and body find them by name; only the type
  // matters here, not the value.
  for (const auto& [name, value] : decl.valueArgs) {
    (void)value;
    declareVariable(name, Type(TypeKind::Int, 64), MemoryPolicy::Stack, true, decl.line, BindingKind::Local, false,
                    false);
  }

  // Checked before `result` and the body's scope exist, so a require clause sees parameters but
  // neither of those.
  for (auto& clause : decl.requireClauses) {
    if (!clause) continue;
    Type type = checkExpr(clause.get(), noExpectation());
    if (type.kind != TypeKind::Bool) error(clause->line, "require exige condição bool");
  }
  if (!decl.ensureClauses.empty()) {
    const bool withResult = decl.hasReturnType && decl.returnType.kind != TypeKind::Void;
    // `result` lives in a scope popped before the body is checked, so only ensure clauses see it.
    // A void function gets no such name.
    if (withResult) {
      pushScope();
      declareDirect(scopes.back(), "result", BindingKind::Local, -1, decl.returnType, true);
    }
    for (auto& clause : decl.ensureClauses) {
      if (!clause) continue;
      Type type = checkExpr(clause.get(), noExpectation());
      if (type.kind != TypeKind::Bool) error(clause->line, "ensure exige condição bool");
    }
    if (withResult) popScope();
  }

  if (decl.body) {
    pushScope();
    // A function with no written return type has its body checked as void.
    checkBlock(*decl.body, decl.hasReturnType ? decl.returnType : Type(TypeKind::Void, 64));
    popScope();
  }
  // Helpers such as checkThis test this pointer for null, so outside a function they do not see a
  // stale one.
  currentFunction = nullptr;
  popScope();
}

}  // namespace kvor
