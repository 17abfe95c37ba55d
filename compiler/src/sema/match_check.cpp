// Match checking: subject kinds, patterns and their bindings, guards, the common type of
// `=>` arms, duplicate arms and exhaustiveness per subject kind.
#include <set>
#include <string>
#include <vector>

#include "foundation/check.h"
#include "foundation/scoped_restore.h"
#include "sema/ast_builders.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/match_check.h"

namespace kvor {

using namespace check;

// A pattern naming a constant (`LIMIT`, `mod.LIMIT`, `Color.Red` against an integer)
// matches its value: it becomes a binding of a name of its own, and the test that the
// bound value equals the constant joins constantPatternTests. False, with nothing
// changed, when `written` is a plain name that names no constant.
static bool bindPatternConstant(Checker& c, Pattern* pattern, const std::string& written, const Type& subjectType,
                                int32_t line);
static void checkPattern(Checker& c, Pattern* pattern, const Type& subjectType, int32_t line);
// Warns at each arm that an earlier arm taking every value (`_` or a binding, without a
// guard) leaves unreachable; a final `_` after a binding is not reported, as the
// exhaustiveness rules ask for it.
static void warnUnreachableArms(Checker& c, const MatchExpr& match);
// The type of a match with `null` arms: the other arms' type, or the expected one when
// every arm is `null`; each `null` arm must fit it and takes it.
static Type typeOfNullArms(Checker& c, const std::vector<MatchArm*>& nullArms, Type armsType, const Type& expected);

namespace {

// The variant a pattern names: `E.A` and `A` both name the variant A.
std::string variantNameOf(const std::string& written) {
  size_t dot = written.rfind('.');
  return dot == std::string::npos ? written : written.substr(dot + 1);
}

bool declaredInInnermost(const std::deque<Checker::Scope>& scopes, const std::string& name) {
  return !scopes.empty() && scopes.back().variables.count(name) != 0;
}

// The name `C`, or the member accesses `a.b.C`, as written in a pattern.
ExprPtr constantReference(const std::string& written, int32_t line) {
  ExprPtr reference;
  size_t start = 0;
  for (;;) {
    const size_t dot = written.find('.', start);
    const std::string part = written.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    reference = reference ? build::makeMemberAccess(std::move(reference), part) : build::ident(part);
    reference->line = line;
    if (dot == std::string::npos) return reference;
    start = dot + 1;
  }
}

// An arm whose pattern takes every value of the subject: `_` or a binding, without a guard.
bool takesEveryValue(const MatchArm& arm) {
  return arm.pattern && !arm.guard &&
         (arm.pattern->kind == PatternKind::Wildcard || arm.pattern->kind == PatternKind::Binding);
}

}  // namespace

static bool bindPatternConstant(Checker& c, Pattern* p, const std::string& written, const Type& s, int32_t line) {
  const bool qualified = written.find('.') != std::string::npos;
  if (!qualified) {
    const Checker::ScopeEntry* entry = c.findVar(written);
    if (!entry || !entry->isConst) return false;
  }
  ExprPtr probe = constantReference(written, line);
  const Type constantType = c.checkExpr(probe.get(), Checker::noExpectation());
  if (qualified) {
    const auto* member = static_cast<const MemberExpr*>(probe.get());
    const bool constant =
        member->isEnumConst || (member->isModuleVar && member->moduleVar && member->moduleVar->isConst);
    if (!constant) {
      c.error(line,
              "padrão '" + written + "' não é uma constante (um padrão compara com literais, 'const' e variantes)");
    }
  }
  if (!(isNumeric(s) && isNumeric(constantType)) && !c.isAssignable(s, constantType) &&
      !c.isAssignable(constantType, s)) {
    c.error(line, "padrão '" + written + "' é uma constante '" + c.typeText(constantType) +
                      "', que não se compara com o sujeito '" + c.typeText(s) + "'");
  }
  KVOR_ASSERT(c.constantPatternTests != nullptr, "a pattern checked outside a match arm");
  // The checked reference is checked again in the test: a name or a member access, it
  // reads the same either time.
  const std::string name = "__kvor_match_constant_" + std::to_string(c.constantPatternCount++);
  p->kind = PatternKind::Binding;
  p->name.clear();
  p->bindingName = name;
  p->bindingType = s;
  p->bindsConstantTest = true;
  c.declareVariable(name, s, MemoryPolicy::Stack, false, line, BindingKind::Local, false, false);
  ExprPtr test = build::makeBinary(BinaryOp::Eq, constantReference(name, line), std::move(probe));
  test->line = line;
  c.constantPatternTests->push_back(std::move(test));
  return true;
}

// The variant of the subject's enum that the pattern names; an error when it names none.
static const EnumVariant& enumVariantOf(Checker& c, const Pattern* p, const Type& s, int32_t line) {
  auto it = c.enums.find(s.name);
  const int32_t i = it == c.enums.end() ? -1 : c.variantIndex(*it->second, variantNameOf(p->name));
  if (i < 0) c.error(line, "variante '" + p->name + "' não pertence ao enum '" + s.name + "'");
  return it->second->variants[static_cast<size_t>(i)];
}

// A constant pattern: a named constant against a subject without variants, an integer
// or character literal, or a variant without payload of an enum, Option or Result.
static void checkConstantPattern(Checker& c, Pattern* p, const Type& s, int32_t line) {
  // A name against a subject without variants names a constant (`mod.LIMIT`).
  if (!p->name.empty() && s.kind != TypeKind::Enum && s.kind != TypeKind::Option && s.kind != TypeKind::Result) {
    if (bindPatternConstant(c, p, p->name, s, line)) return;
    c.error(line, "padrão '" + p->name + "' não é uma constante nem uma variante de '" + c.typeText(s) + "'");
  }
  if (s.kind == TypeKind::Int || s.kind == TypeKind::UInt || s.kind == TypeKind::Char) return;
  if (s.kind == TypeKind::Enum) {
    const EnumVariant& v = enumVariantOf(c, p, s, line);
    if (v.hasPayload) c.error(line, "variante com dados '" + p->name + "' exige padrão '(...)'");
    p->intValue = v.value;
    return;
  }
  if (s.kind == TypeKind::Option && p->name == "None") {
    p->intValue = 0;
    return;
  }
  if (s.kind == TypeKind::Result) {
    if (p->name == "Ok" && elemOf(s).kind == TypeKind::Void) {
      p->intValue = 0;
      return;
    }
    if (p->name == "Err" && secondOf(s).kind == TypeKind::Void) {
      p->intValue = 1;
      return;
    }
  }
  if (s.kind == TypeKind::Option || s.kind == TypeKind::Result) {
    c.error(line, "padrão '" + p->name + "' exige '(...)' (variante com dados)");
  }
  c.error(line, "padrao constante exige inteiro ou char");
}

// A bare name: a variant of the subject's enum (`Red` means `Color.Red`), a constant
// (compared with its value), or else a new variable bound to the value.
static void checkBindingPattern(Checker& c, Pattern* p, const Type& s, int32_t line) {
  if (s.kind == TypeKind::Enum) {
    auto it = c.enums.find(s.name);
    if (it != c.enums.end() && c.variantIndex(*it->second, p->bindingName) >= 0) {
      p->kind = PatternKind::Constant;
      p->name = p->bindingName;
      p->bindingName.clear();
      checkConstantPattern(c, p, s, line);
      return;
    }
  }
  if (bindPatternConstant(c, p, p->bindingName, s, line)) return;
  if (declaredInInnermost(c.scopes, p->bindingName)) c.error(line, "binding '" + p->bindingName + "' repetido no braço");
  p->bindingType = s;
  c.declareVariable(p->bindingName, s, MemoryPolicy::Stack, false, line, BindingKind::Local, false, false);
}

// `E.A(p, ...)`: a variant with payload of an enum, one sub-pattern per payload field.
static void checkEnumVariantPattern(Checker& c, Pattern* p, const Type& s, int32_t line) {
  const size_t n = p->subPatterns.size();
  const EnumVariant& v = enumVariantOf(c, p, s, line);
  if (!v.hasPayload) {
    c.error(line, "variante sem dados '" + v.name + "' não usa padrão '(...)'; use " + s.name + "." + v.name);
  }
  if (v.payload.size() != n) {
    c.error(line, "variante '" + v.name + "' espera " + std::to_string(v.payload.size()) + " padrão(ões), veio " +
                      std::to_string(n));
  }
  p->intValue = v.value;
  for (size_t k = 0; k < n; ++k) checkPattern(c, p->subPatterns[k].get(), c.resolveType(v.payload[k].type, line), line);
}

// `None`, `Some(p)` against an Option.
static void checkOptionVariantPattern(Checker& c, Pattern* p, const Type& s, int32_t line) {
  const size_t n = p->subPatterns.size();
  if (p->name == "None") {
    if (n != 0) c.error(line, "'None' não aceita padrão '(...)'");
    p->intValue = 0;
    return;
  }
  if (p->name != "Some") c.error(line, "padrão de variante '" + p->name + "' não pertence ao sujeito Option");
  if (n != 1) c.error(line, "'Some(...)' espera 1 padrão");
  p->intValue = 1;
  checkPattern(c, p->subPatterns[0].get(), elemOf(s), line);
}

// `Ok(p)`, `Err(p)` against a Result; a `void` side takes no sub-pattern.
static void checkResultVariantPattern(Checker& c, Pattern* p, const Type& s, int32_t line) {
  const size_t n = p->subPatterns.size();
  if (p->name != "Ok" && p->name != "Err") {
    c.error(line, "padrão de variante '" + p->name + "' não pertence ao sujeito Result");
  }
  const bool ok = p->name == "Ok";
  Type payload = ok ? elemOf(s) : secondOf(s);
  p->intValue = ok ? 0 : 1;
  if (payload.kind != TypeKind::Void) {
    if (n != 1) c.error(line, ok ? "'Ok(...)' espera 1 padrão" : "'Err(...)' espera 1 padrão");
    checkPattern(c, p->subPatterns[0].get(), payload, line);
  } else if (n != 0) {
    c.error(line, ok ? "'Ok' de Result<void, E> não recebe '(..)'" : "'Err' de Result<void, E> não recebe '(..)'");
  }
}

static void checkVariantPattern(Checker& c, Pattern* p, const Type& s, int32_t line) {
  switch (s.kind) {
    case TypeKind::Enum: return checkEnumVariantPattern(c, p, s, line);
    case TypeKind::Option: return checkOptionVariantPattern(c, p, s, line);
    case TypeKind::Result: return checkResultVariantPattern(c, p, s, line);
    default: c.error(line, "padrão de variante '" + p->name + "' exige sujeito enum, Option ou Result");
  }
}

// `S { field: p, ... }` against a struct.
static void checkStructPattern(Checker& c, Pattern* p, const Type& s, int32_t line) {
  const ClassInfo* structInfo = s.kind == TypeKind::Class ? c.findClass(s.name) : nullptr;
  if (!structInfo || !structInfo->decl || !structInfo->decl->isStruct) {
    c.error(line, "padrão de struct '" + p->name + "' exige sujeito struct");
  }
  if (p->fieldNames.size() != p->subPatterns.size()) c.error(line, "padrão de struct malformado");
  ClassInfo* info = c.findClass(s.name);
  for (size_t k = 0; k < p->fieldNames.size(); ++k) {
    Type f = c.lookupFieldType(*info, p->fieldNames[k]);
    if (f.kind == TypeKind::Void) {
      c.error(line, "campo '" + p->fieldNames[k] + "' não existe em '" + c.classText(s.name) + "'");
    }
    checkPattern(c, p->subPatterns[k].get(), f, line);
  }
}

// `[p, ..rest]` against a list (the rest binds a list); `[p, ...]` against a fixed
// array, one sub-pattern per element and no rest.
static void checkListPattern(Checker& c, Pattern* p, const Type& s, int32_t line) {
  if (s.kind == TypeKind::List) {
    if (p->hasRest && !p->restName.empty()) {
      if (declaredInInnermost(c.scopes, p->restName)) c.error(line, "binding '.." + p->restName + "' repetido no braço");
      p->restType = s;
      c.declareVariable(p->restName, s, MemoryPolicy::Stack, false, line, BindingKind::Local, false, false);
    }
  } else if (s.kind == TypeKind::Array) {
    if (p->hasRest) c.error(line, "'..resto' só vale para list (arrays têm tamanho fixo)");
    if (static_cast<int64_t>(p->subPatterns.size()) != s.count) {
      c.error(line, "padrão de array '" + std::to_string(s.count) + "' deve ter exatamente " +
                        std::to_string(s.count) + " elemento(s)");
    }
  } else {
    c.error(line, "padrão de lista exige sujeito list ou array");
  }
  for (auto& sub : p->subPatterns) checkPattern(c, sub.get(), elemOf(s), line);
}

static void checkPattern(Checker& c, Pattern* p, const Type& s, int32_t line) {
  switch (p->kind) {
    case PatternKind::Wildcard: return;
    case PatternKind::Constant: return checkConstantPattern(c, p, s, line);
    case PatternKind::StringLit:
      if (s.kind != TypeKind::String) c.error(line, "padrão de string exige sujeito string");
      return;
    case PatternKind::Range:
      if (s.kind != TypeKind::Int && s.kind != TypeKind::UInt && s.kind != TypeKind::Char) {
        c.error(line, "faixa no padrao exige inteiro ou char");
      }
      return;
    case PatternKind::Binding: return checkBindingPattern(c, p, s, line);
    case PatternKind::Variant: return checkVariantPattern(c, p, s, line);
    case PatternKind::Struct: return checkStructPattern(c, p, s, line);
    case PatternKind::List: return checkListPattern(c, p, s, line);
    default: KVOR_UNREACHABLE("pattern kind without a check");
  }
}

namespace {

// What the arms seen so far cover, for the exhaustiveness rules of each subject kind.
struct MatchCoverage {
  std::set<int64_t> covered;    // tags of enum variants, Option and Result sides
  std::set<int64_t> unguarded;  // the same, from arms without a guard
  bool catchAll = false;
  bool arrayCovered = false;
  bool listCatchAll = false;
  bool listRest = false;
  bool listEmpty = false;
};

// The arms' common type and kinds, gathered over the arms in order.
struct MatchArmsType {
  Type type;                        // the type of the `=>` arms seen so far
  std::vector<MatchArm*> nullArms;  // arms whose value is `null`
  bool exprArm = false;
  bool blockArm = false;
};

}  // namespace

static bool isStructSubject(Checker& c, const Type& s) {
  if (s.kind != TypeKind::Class) return false;
  const ClassInfo* info = c.findClass(s.name);
  return info && info->decl && info->decl->isStruct;
}

static void checkSubjectKind(Checker& c, const Type& s, int32_t line) {
  switch (s.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Enum:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Array:
    case TypeKind::List: return;
    default:
      if (!isStructSubject(c, s)) {
        c.error(line, "match exige sujeito inteiro, char, string, enum, Option, Result, struct, list ou array");
      }
  }
}

// `match x { v => ... }`: the arm's own name for the whole subject.
static void declareArmBinding(Checker& c, MatchArm& arm, const Type& s) {
  arm.bindingType = s;
  if (arm.bindingName == "_") return;
  if (declaredInInnermost(c.scopes, arm.bindingName)) {
    c.error(arm.line, "binding '" + arm.bindingName + "' repetido no braço");
  }
  c.declareVariable(arm.bindingName, s, MemoryPolicy::Stack, false, arm.line, BindingKind::Local, false, false);
}

// Checks the arm's pattern; the tests of the constants it names join the arm's guard,
// before the guard's own condition.
static void checkArmPattern(Checker& c, MatchArm& arm, const Type& s) {
  std::vector<ExprPtr> constantTests;
  {
    ScopedRestore<std::vector<ExprPtr>*> collect(c.constantPatternTests, &constantTests);
    checkPattern(c, arm.pattern.get(), s, arm.line);
  }
  for (auto test = constantTests.rbegin(); test != constantTests.rend(); ++test) {
    arm.guard = arm.guard ? build::makeBinary(BinaryOp::LogicalAnd, std::move(*test), std::move(arm.guard))
                          : std::move(*test);
    arm.guard->line = arm.line;
  }
}

// Records what the checked arm covers; an unguarded arm repeating an earlier unguarded
// variant without payload is an error.
static void noteCoverage(Checker& c, MatchCoverage& coverage, const MatchArm& arm, const Type& s) {
  const Pattern* p = arm.pattern.get();
  const bool tracked = s.kind == TypeKind::Enum || s.kind == TypeKind::Option || s.kind == TypeKind::Result;
  switch (p->kind) {
    case PatternKind::Wildcard:
      coverage.catchAll = true;
      if (s.kind == TypeKind::Array) coverage.arrayCovered = true;
      if (s.kind == TypeKind::List) coverage.listCatchAll = true;
      return;
    case PatternKind::Constant:
    case PatternKind::Variant:
      if (!tracked) return;
      coverage.covered.insert(p->intValue);
      if (arm.guard) return;
      if (p->subPatterns.empty() && coverage.unguarded.count(p->intValue)) {
        c.error(arm.line, "padrão duplicado no match (braço anterior sem guarda)");
      }
      coverage.unguarded.insert(p->intValue);
      return;
    case PatternKind::List:
      if (s.kind == TypeKind::List) {
        if (p->hasRest) {
          coverage.listRest = true;
          if (p->subPatterns.empty() && !arm.guard) coverage.listCatchAll = true;
        } else if (p->subPatterns.empty()) {
          coverage.listEmpty = true;
        }
      } else if (s.kind == TypeKind::Array) {
        if (!p->hasRest && static_cast<int64_t>(p->subPatterns.size()) == s.count && !arm.guard) {
          coverage.arrayCovered = true;
        }
      }
      return;
    default: return;
  }
}

// A match without a catch-all arm must cover every value of its subject: each enum
// variant, both sides of an Option or Result, every list length; other kinds need `_`.
static void checkExhaustive(Checker& c, const MatchCoverage& coverage, const Type& s, int32_t line) {
  if (coverage.catchAll) return;
  if (s.kind == TypeKind::Enum) {
    auto it = c.enums.find(s.name);
    if (it == c.enums.end()) return;
    for (const EnumVariant& v : it->second->variants) {
      if (!coverage.covered.count(v.value)) {
        c.error(line, "match não exaustivo: variante '" + v.name + "' não coberta (adicione '_')");
      }
    }
  } else if (s.kind == TypeKind::Option || s.kind == TypeKind::Result) {
    const bool option = s.kind == TypeKind::Option;
    const char* names[2] = {option ? "None" : "Ok", option ? "Some" : "Err"};
    for (int tag = 0; tag < 2; ++tag) {
      if (!coverage.covered.count(tag)) {
        c.error(line, std::string("match não exaustivo: '") + names[tag] + "' não coberto (adicione '_')");
      }
    }
  } else if (s.kind == TypeKind::List) {
    if (!coverage.listCatchAll && !(coverage.listRest && coverage.listEmpty)) {
      c.error(line, "match sobre list exige '_'/'[..resto]' ou '[]' + braço '..resto'");
    }
  } else if (s.kind == TypeKind::Array) {
    if (!coverage.arrayCovered) c.error(line, "match sobre array exige um padrão do tamanho exato ou '_'");
  } else if (s.kind == TypeKind::String) {
    c.error(line, "match sobre string exige um padrao '_' final");
  } else if (s.kind == TypeKind::Char) {
    c.error(line, "match sobre char exige um padrão '_' final");
  } else if (s.kind == TypeKind::Int || s.kind == TypeKind::UInt) {
    c.error(line, "match sobre inteiro exige um padrão '_' final");
  } else {
    c.error(line, "match sobre '" + c.typeText(s) + "' exige um padrão '_' final");
  }
}

// Checks the arm's guard, then its result (which must agree with the earlier arms') or
// its block, whose `return` leaves the enclosing function.
static void checkArmBody(Checker& c, MatchArm& arm, const Type& expected, const Type& returnType,
                         MatchArmsType& arms) {
  if (arm.guard && c.checkExpr(arm.guard.get(), Checker::noExpectation()).kind != TypeKind::Bool) {
    c.error(arm.guard->line, "guarda 'when' deve ser bool", *arm.guard);
  }
  if (!arm.result) {
    for (auto& st : arm.body) c.checkStmt(st.get(), returnType);
    arms.blockArm = true;
    return;
  }
  Type t = c.checkExpr(arm.result.get(), expected);
  arms.exprArm = true;
  if (t.kind == TypeKind::Void) {
    // `null` takes the type of the other arms, or the one the context expects.
    if (arm.result->kind != ExprKind::NullLit) {
      c.error(arm.result->line, "braço '=>' de match não pode ser void", *arm.result);
    }
    arms.nullArms.push_back(&arm);
    return;
  }
  Type& r = arms.type;
  if (r.kind == TypeKind::Unknown) {
    r = t;
  } else if (!(r == t || c.isAssignable(r, t) || c.isAssignable(t, r) || (isNumeric(r) && isNumeric(t)))) {
    c.error(arm.result->line, "tipos dos braços do match diferem", *arm.result);
  }
  arm.resultType = r;
}

Type checkMatch(Checker& c, MatchExpr* expr, const Type& expected) {
  Type s = c.checkExpr(expr->subject.get(), Checker::noExpectation());
  checkSubjectKind(c, s, expr->line);
  MatchCoverage coverage;
  MatchArmsType arms;
  const Type returnType = *c.stmtReturnType;
  for (MatchArm& arm : expr->arms) {
    c.pushScope();
    if (arm.hasBinding) declareArmBinding(c, arm, s);
    if (arm.pattern) {
      checkArmPattern(c, arm, s);
      noteCoverage(c, coverage, arm, s);
    }
    checkArmBody(c, arm, expected, returnType, arms);
    c.popScope();
  }
  if (arms.exprArm && arms.blockArm) c.error(expr->line, "braços do match misturam '=> expr' e bloco '{ ... }'");
  warnUnreachableArms(c, *expr);
  Type r = arms.type;
  if (!arms.nullArms.empty()) r = typeOfNullArms(c, arms.nullArms, r, expected);
  if (r.kind == TypeKind::Float) {
    for (auto& arm : expr->arms) {
      if (arm.result && isIntegral(arm.result->type)) c.convertToFloat(r, arm.result);
    }
  }
  checkExhaustive(c, coverage, s, expr->line);
  return arms.exprArm ? r : voidType();
}

static void warnUnreachableArms(Checker& c, const MatchExpr& match) {
  const MatchArm* first = nullptr;  // the first arm taking every value
  for (const MatchArm& arm : match.arms) {
    if (!first) {
      if (takesEveryValue(arm)) first = &arm;
      continue;
    }
    const bool binding = first->pattern->kind == PatternKind::Binding;
    const bool last = &arm == &match.arms.back();
    if (binding && last && arm.pattern && arm.pattern->kind == PatternKind::Wildcard && !arm.guard) continue;
    std::string message = "braço inalcançável no match: o padrão '" +
                          (binding ? first->pattern->bindingName : std::string("_")) + "' da linha " +
                          std::to_string(first->line) + " já aceita todo valor";
    if (binding) {
      message += " (um nome no padrão liga uma variável nova; para comparar com um valor, declare-o 'const')";
    }
    if (c.unreachableArmWarnings.insert(c.diagnosticPath() + ":" + std::to_string(arm.line) + ":" + message).second) {
      c.warn(arm.line, message, arm.column, arm.endColumn);
    }
  }
}

static Type typeOfNullArms(Checker& c, const std::vector<MatchArm*>& nullArms, Type armsType, const Type& expected) {
  if (armsType.kind == TypeKind::Unknown) armsType = expected;
  for (MatchArm* arm : nullArms) {
    if (armsType.kind == TypeKind::Unknown) {
      c.error(arm->result->line, "braço '=>' de match não pode ser void", *arm->result);
    }
    if (!c.isAssignable(armsType, arm->result->type)) {
      c.error(arm->result->line, "tipos dos braços do match diferem", *arm->result);
    }
    arm->resultType = armsType;
  }
  return armsType;
}

}  // namespace kvor
