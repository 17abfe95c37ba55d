// Derive synthesis: equality, comparison, hash and clone functions (and, for ordinary
// classes, the Equals, CompareTo, Hash and Clone methods that call them) written as
// syntax-tree functions and checked like user code.
#include <string>

#include "sema/ast_builders.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"

namespace kvor {

using namespace check;
using namespace build;

// Writes the functions behind a class's derive list as syntax trees, for the checker to process
// along with user code. synthesizeDerives finds the class's table key, reads the trait words,
// gathers the fields and calls one builder per trait. The builders share a DeriveTarget, hand
// their function to queueDerivedFunction and record it in the ClassInfo. Functions refer to each
// other by name through deriveFunctionName, so a struct's function can call that of a field's
// struct before the latter has been built. Classes that are not generic instances also get methods
// that forward to these functions.
struct DeriveTarget;  // the class whose derived functions are being made
static void checkDeriveField(Checker& c, const VarDecl& field, const Type& fieldType, const std::string& trait,
                             const std::string& selfName);
static void queueDerivedFunction(Checker& c, std::unique_ptr<FunctionDecl> fn, const ClassDecl& decl,
                                 bool genericInstance);
static void registerDerivedMethod(Checker& c, ClassInfo& info, const std::string& classKey,
                                  const std::string& methodName, const std::string& function, bool takesOther,
                                  const Type& resultType);
static void deriveEquality(Checker& c, DeriveTarget& target);
static void deriveComparison(Checker& c, DeriveTarget& target);
static void deriveHash(Checker& c, DeriveTarget& target);
static void deriveClone(Checker& c, DeriveTarget& target);

namespace {

// The multiplier is odd, so multiplying by it modulo 2^64 maps different inputs to different
// results.
constexpr int64_t kFnvPrime = 1099511628211LL;

// Builds a declaration with an explicit type, so nothing is inferred from the initialiser. The
// initialiser's ownership passes to the new node.
StmtPtr localVar(const std::string& name, const Type& type, ExprPtr init) {
  auto v = std::make_unique<VarDecl>();
  v->name = name;
  v->type = type;
  v->hasType = true;
  v->policy = MemoryPolicy::Auto;
  v->init = std::move(init);
  auto s = std::make_unique<StmtVarDecl>();
  s->decls.push_back(std::move(v));
  return s;
}

std::unique_ptr<Param> makeDeriveParam(const std::string& name, const Type& classType, int32_t line) {
  auto p = std::make_unique<Param>();
  p->name = name;
  p->type = classType;
  p->line = line;
  return p;
}

// Line, module and file come from the class, so the generated code belongs to the class's own
// place in the source. Parameters and body are left for the caller to add.
std::unique_ptr<FunctionDecl> makeDeriveFunction(const std::string& name, const Type& result, const ClassDecl& decl) {
  auto fn = std::make_unique<FunctionDecl>();
  fn->name = name;
  fn->returnType = result;
  fn->hasReturnType = true;
  fn->line = decl.line;
  fn->module = decl.module;
  fn->file = decl.file;
  fn->isSynthesized = true;
  return fn;
}

}  // namespace

// Definitions and calls must both get their names here. A name put together by hand would miss the
// sanitising step and might not match the registered function.
std::string Checker::deriveFunctionName(const std::string& prefix, const std::string& classKey) {
  return sanitizeSymbol(prefix + classKey);
}

// Applies the field rules for the equality, comparison and hash builders; deriveClone does not
// call it. Scalars, enums and strings pass without a message.
static void checkDeriveField(Checker& c, const VarDecl& f, const Type& t, const std::string& trait,
                             const std::string& selfName) {
  if (t.kind == TypeKind::Array || t.kind == TypeKind::List) {
    c.error(f.line, "derive " + trait + " não suporta campo do tipo list/array");
  }
  if (t.kind != TypeKind::Class) return;
  const ClassInfo* info = c.findClass(t.name);
  // A class name that cannot be found is passed over here without a derive message.
  if (!info) return;
  const bool isStruct = info->decl && info->decl->isStruct;
  if (isStruct) {
    if (info->equalityFunction) return;
    if (trait == "Equatable" && !c.derivesTrait(t.name, "Equatable")) {
      c.error(f.line,
              "campo '" + c.classText(t.name) + "' é struct sem derive Equatable (derive Equatable na struct também)");
    }
    if (trait == "Comparable" && !c.derivesTrait(t.name, "Comparable") && t.name != selfName) {
      c.error(f.line, "campo '" + c.classText(t.name) +
                          "' é struct sem derive Comparable (derive Comparable na struct também)");
    }
    return;
  }
  // Reached for reference classes, as structs have returned above. Hashable is let through because
  // deriveHash leaves such fields out of the fold.
  if (trait == "Equatable" || trait == "Comparable") {
    c.error(f.line, "derive " + trait + " não suporta campo de classe (referência) '" + c.classText(t.name) +
                        "' — use struct ou remova o campo");
  }
}

// Takes ownership of the function and files it for later checking: instances of generic classes go
// to pendingInstances, ordinary classes to functions.
static void queueDerivedFunction(Checker& c, std::unique_ptr<FunctionDecl> fn, const ClassDecl& decl,
                                 bool genericInstance) {
  // Taken before the move below empties fn. ownedNodes keeps the node alive, while the other
  // tables hold this plain pointer.
  FunctionDecl* raw = fn.get();
  c.derivedFunctions[raw->name] = raw;
  c.ownedNodes.push_back(std::move(fn));
  if (genericInstance)
    c.pendingInstances.push_back(raw);
  else
    c.functions.push_back(FunctionEntry{raw, decl.module});
}

// Builds a method whose whole body is one return. For Equals it amounts to `return equ_K(this,
// other)`, where K is the class key; Hash and Clone pass `this` alone.
static void registerDerivedMethod(Checker& c, ClassInfo& info, const std::string& classKey,
                                  const std::string& methodName, const std::string& function, bool takesOther,
                                  const Type& resultType) {
  const ClassDecl& decl = *info.decl;
  auto m = makeDeriveFunction(methodName, resultType, decl);
  m->className = classKey;
  m->isMethod = true;
  m->isStatic = false;
  std::vector<ExprPtr> args;
  // `this` goes first, so it becomes parameter a of the derived function. That fixes the sign of
  // CompareTo: x.CompareTo(y) gives -1 when x orders before y.
  args.push_back(std::make_unique<ThisExpr>());
  if (takesOther) {
    m->params.push_back(makeDeriveParam("other", Type::makeClass(classKey), decl.line));
    args.push_back(ident("other"));
  }
  std::vector<StmtPtr> body;
  body.push_back(ret(makeCallByName(function, std::move(args))));
  m->body = makeBlock(std::move(body));
  FunctionDecl* raw = m.get();
  c.ownedNodes.push_back(std::move(m));
  c.functions.push_back(FunctionEntry{raw, decl.module});
  // Also added to the class's own method list, next to the methods declared in the source.
  info.methods.push_back(raw);
}

// The class whose derived functions are being made, with the fields they visit in
// declaration order (those the layout knows, with their resolved types).
struct DeriveTarget {
  struct Field {
    const VarDecl* decl;
    Type type;
  };
  // A reference to the caller's record, because the builders store their finished functions in it.
  // The target must not outlive that record.
  ClassInfo& info;
  const ClassDecl& decl;
  std::string key;  // the class-table key
  Type self;
  bool genericInstance = false;
  std::vector<Field> fields;
};

namespace {

// The key of a struct type, empty for any other type: derived functions of a struct field
// call the struct's own derived function.
std::string structNameOf(const Checker& sema, const Type& t) {
  // Struct types share TypeKind::Class with reference classes, so the kind alone cannot tell them
  // apart and the declaration has to be consulted.
  if (t.kind != TypeKind::Class) return "";
  const ClassInfo* c = sema.findClass(t.name);
  return c && c->decl && c->decl->isStruct ? t.name : "";
}

}  // namespace

// Needs info.fields and info.methods to be filled already. A record without a declaration has no
// fields to walk and is left alone.
void Checker::synthesizeDerives(ClassInfo& info, bool genericInstance) {
  if (!info.decl) return;
  const ClassDecl& decl = *info.decl;
  const int32_t line = decl.line;
  // The class-table key names the class exactly, also for generic instances and for
  // classes of the same short name in different modules.
  std::string key;
  // The record does not carry its own key, so the table is searched for the entry at the same
  // address. The caller must pass the record in the table, as a copy would not be found.
  for (const auto& entry : classes) {
    if (&entry.second == &info) {
      key = entry.first;
      break;
    }
  }
  // Fallback for a record outside the table: the instance name built from template and arguments,
  // or else the short class name.
  if (key.empty()) key = genericInstance ? genericInstanceName(info.templateName, info.typeArgs) : decl.name;
  DeriveTarget target{info, decl, key, Type::makeClass(key), genericInstance, {}};

  bool eq = false, cmp = false, hash = false, clone = false;
  // The words set flags, so a trait listed twice still yields one function. Sendable is accepted
  // and generates nothing.
  for (const std::string& word : info.derives) {
    if (word == "Equatable") eq = true;
    else if (word == "Comparable") cmp = true;
    else if (word == "Hashable") hash = true;
    else if (word == "Cloneable") clone = true;
    else if (word != "Sendable") {
      error(line, "traço '" + word +
                      "' não existe para struct/class (disponíveis: Equatable, Comparable, Hashable, Cloneable)");
    }
  }
  // Has to run before the registerDerivedMethod calls below, which add methods with these same
  // names to info.methods. Running the whole function twice on one ordinary class would report its
  // own derived methods.
  if (!genericInstance) {
    for (const FunctionDecl* m : info.methods) {
      if (m->name == "Equals" || m->name == "CompareTo" || m->name == "Hash" || m->name == "Clone") {
        error(m->line, "'" + decl.name + "' já declara o método '" + m->name + "', que conflita com os traços do derive");
      }
    }
  }
  // Walks the declaration rather than info.fields to get source order, which decides which field a
  // comparison looks at first. A field without a layout entry is dropped and takes no part in the
  // derived functions.
  for (const auto& f : decl.fields) {
    auto it = info.fields.find(f->name);
    if (it == info.fields.end()) continue;
    target.fields.push_back({f.get(), it->second.type});
  }

  if (eq) deriveEquality(*this, target);
  if (cmp) deriveComparison(*this, target);
  if (hash) deriveHash(*this, target);
  if (clone) deriveClone(*this, target);
  // Generic instances stop here with the plain functions and get no forwarding methods.
  if (genericInstance) return;
  // The result types given here have to agree with those the builders declare, since each method
  // returns the function's value unchanged.
  if (eq) registerDerivedMethod(*this, info, key, "Equals", deriveFunctionName("equ_", key), true, boolType());
  if (cmp) registerDerivedMethod(*this, info, key, "CompareTo", deriveFunctionName("cmp_", key), true, intType(64));
  if (hash) registerDerivedMethod(*this, info, key, "Hash", deriveFunctionName("hash_", key), false, intType(64));
  if (clone) registerDerivedMethod(*this, info, key, "Clone", deriveFunctionName("clone_", key), false, target.self);
}

// equ_(a, b): false at the first field that differs, else true.
static void deriveEquality(Checker& c, DeriveTarget& target) {
  const int32_t line = target.decl.line;
  auto fn = makeDeriveFunction(Checker::deriveFunctionName("equ_", target.key), boolType(), target.decl);
  fn->params.push_back(makeDeriveParam("a", target.self, line));
  fn->params.push_back(makeDeriveParam("b", target.self, line));
  std::vector<StmtPtr> body;
  // For fields x (int) and s (string) the body reads: if a.x != b.x return false; if not
  // __kvor_str_eq(a.s, b.s) return false; return true. A class without fields compares equal.
  for (const DeriveTarget::Field& v : target.fields) {
    checkDeriveField(c, *v.decl, v.type, "Equatable", target.key);
    const std::string& f = v.decl->name;
    std::string s = structNameOf(c, v.type);
    ExprPtr cond;
    if (!s.empty())
      cond = notExpr(call2(Checker::deriveFunctionName("equ_", s), field("a", f), field("b", f)));
    else if (v.type.kind == TypeKind::String) cond = notExpr(call2("__kvor_str_eq", field("a", f), field("b", f)));
    else cond = makeBinary(BinaryOp::Ne, field("a", f), field("b", f));
    body.push_back(ifReturn(std::move(cond), boolLit(false)));
  }
  body.push_back(ret(boolLit(true)));
  fn->body = makeBlock(std::move(body));
  FunctionDecl* raw = fn.get();
  queueDerivedFunction(c, std::move(fn), target.decl, target.genericInstance);
  // Once this is set, checkDeriveField accepts a field of this struct type without looking at its
  // derive list.
  target.info.equalityFunction = raw;
}

// cmp_(a, b): -1 or 1 at the first field that orders a and b, else 0.
static void deriveComparison(Checker& c, DeriveTarget& target) {
  const int32_t line = target.decl.line;
  auto fn = makeDeriveFunction(Checker::deriveFunctionName("cmp_", target.key), intType(64), target.decl);
  fn->params.push_back(makeDeriveParam("a", target.self, line));
  fn->params.push_back(makeDeriveParam("b", target.self, line));
  std::vector<StmtPtr> body;
  int counter = 0;
  for (const DeriveTarget::Field& v : target.fields) {
    checkDeriveField(c, *v.decl, v.type, "Comparable", target.key);
    const std::string& f = v.decl->name;
    std::string s = structNameOf(c, v.type);
    if (!s.empty() || v.type.kind == TypeKind::String) {
      // The locals share one block, so each needs its own name. The counter advances for struct
      // and string fields alone, giving k0, k1 and so on.
      const std::string k = "k" + std::to_string(counter++);
      ExprPtr init = !s.empty() ? call2(Checker::deriveFunctionName("cmp_", s), field("a", f), field("b", f))
                                : call2("__kvor_str_cmp", field("a", f), field("b", f));
      // Held in a local because the result is tested twice and the call should run once. The tests
      // look at the sign: a result of -7 from the string comparison becomes -1.
      body.push_back(localVar(k, intType(64), std::move(init)));
      body.push_back(ifReturn(makeBinary(BinaryOp::Lt, ident(k), intLit(0)), intLit(-1)));
      body.push_back(ifReturn(makeBinary(BinaryOp::Gt, ident(k), intLit(0)), intLit(1)));
    } else {
      // Two comparisons instead of a subtraction, whose result could overflow for values far
      // apart.
      body.push_back(ifReturn(makeBinary(BinaryOp::Lt, field("a", f), field("b", f)), intLit(-1)));
      body.push_back(ifReturn(makeBinary(BinaryOp::Gt, field("a", f), field("b", f)), intLit(1)));
    }
  }
  body.push_back(ret(intLit(0)));
  fn->body = makeBlock(std::move(body));
  FunctionDecl* raw = fn.get();
  queueDerivedFunction(c, std::move(fn), target.decl, target.genericInstance);
  target.info.comparisonFunction = raw;
}

// hash_(a): an FNV-style fold of the integral fields (floats, strings and objects are
// left out); 0 when there is none.
static void deriveHash(Checker& c, DeriveTarget& target) {
  auto fn = makeDeriveFunction(Checker::deriveFunctionName("hash_", target.key), intType(64), target.decl);
  fn->params.push_back(makeDeriveParam("a", target.self, target.decl.line));
  // Stays empty until the first field that takes part, which is how the end of the function knows
  // whether there is anything to return.
  ExprPtr h;
  for (const DeriveTarget::Field& v : target.fields) {
    checkDeriveField(c, *v.decl, v.type, "Hashable", target.key);
    const int32_t k = v.type.kind;
    // Leaving a field out keeps the hash consistent with equality: equal values still hash alike,
    // and values that differ in such a field merely collide. Struct fields are skipped too, their
    // kind being Class.
    if (k == TypeKind::Float || k == TypeKind::String || k == TypeKind::Class) continue;
    ExprPtr term = field("a", v.decl->name);
    // The enum value is cast to a 64-bit integer so that the xor and the multiplication work on
    // integers.
    if (k == TypeKind::Enum) {
      auto cast = std::make_unique<CastExpr>();
      cast->targetType = intType(64);
      cast->operand = std::move(term);
      term = std::move(cast);
    }
    // Each round wraps the expression so far. With P as the multiplier, one field x gives x * P,
    // and fields x and y give ((x * P) ^ y) * P, so field order affects the result.
    ExprPtr value = h ? makeBinary(BinaryOp::BitXor, std::move(h), std::move(term)) : std::move(term);
    h = makeBinary(BinaryOp::Mul, std::move(value), intLit(kFnvPrime));
  }
  std::vector<StmtPtr> body;
  body.push_back(ret(h ? std::move(h) : intLit(0)));
  fn->body = makeBlock(std::move(body));
  FunctionDecl* raw = fn.get();
  queueDerivedFunction(c, std::move(fn), target.decl, target.genericInstance);
  target.info.hashFunction = raw;
}

// clone_(a): a copy of a struct value, or a new object of the class, given every field
// of `a`.
static void deriveClone(Checker& c, DeriveTarget& target) {
  auto fn = makeDeriveFunction(Checker::deriveFunctionName("clone_", target.key), target.self, target.decl);
  fn->params.push_back(makeDeriveParam("a", target.self, target.decl.line));
  std::vector<StmtPtr> body;
  ExprPtr init;
  // An ordinary struct starts as a copy of the parameter. Classes, and structs that are generic
  // instances, start from a `new` expression without arguments instead.
  if (target.decl.isStruct && !target.genericInstance) {
    init = ident("a");
  } else {
    auto n = std::make_unique<NewExpr>();
    // The table key, not the short name, so that instances and classes of the same name in other
    // modules are told apart.
    n->className = target.key;
    init = std::move(n);
  }
  body.push_back(localVar("n", target.self, std::move(init)));
  // Plain assignments, with no call to a field's own clone function, so a field of a reference
  // class ends up pointing to the same object in both copies.
  for (const DeriveTarget::Field& v : target.fields) {
    auto assign = std::make_unique<AssignExpr>();
    assign->op = AssignOp::Assign;
    assign->target = field("n", v.decl->name);
    assign->value = field("a", v.decl->name);
    auto st = std::make_unique<ExprStmt>();
    st->expr = std::move(assign);
    body.push_back(std::move(st));
  }
  body.push_back(ret(ident("n")));
  fn->body = makeBlock(std::move(body));
  FunctionDecl* raw = fn.get();
  queueDerivedFunction(c, std::move(fn), target.decl, target.genericInstance);
  target.info.cloneFunction = raw;
}

}  // namespace kvor
