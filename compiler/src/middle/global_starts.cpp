// The start values of globals: one table of start kinds (startValue), two synthesised
// HIR functions that store them. A plain global's function is called by the entry once
// its roots are registered; the thread-local one by the runtime, with the new block
// installed, on every thread that touches a thread-local global. Both generators of x64
// and the LLVM back end emit them as they emit any HIR function: the syntax-tree
// generator too, since these functions have no syntax.
#include "middle/global_starts.h"

#include <memory>
#include <string>
#include <utility>

#include "frontend/hir.h"
#include "middle/class_fields.h"
#include "middle/hir_build.h"
#include "sema/semantic.h"

namespace kvor {

namespace {

std::unique_ptr<HirNew> newOf(const Type& type) {
  auto made = std::make_unique<HirNew>();
  made->type = type;
  made->isList = type.kind == TypeKind::List;
  made->className = type.kind == TypeKind::List ? "list" : type.kind == TypeKind::Map ? "map" : type.name;
  return made;
}

// The value a global, or an element of a fixed array global, starts with where its
// static data word is not that value; null where the word serves (numbers, strings, a
// constant initialiser, a class reference). This is the one table of start kinds.
HirExprPtr startValue(const Semantic& semantic, const Type& type, bool initialised) {
  switch (type.kind) {
    case TypeKind::List:
    case TypeKind::Map:
      return newOf(type);
    default:
      break;
  }
  if (initialised) return nullptr;
  if (type.kind == TypeKind::Option) return makeOptCtor("None", nullptr, type);
  // A struct is a value: it starts zeroed (its fields' own start values), never null.
  if (isStructClassType(semantic, type)) return newOf(type);
  return nullptr;
}

// The element type of a fixed array whose every element starts as a zero struct (at any
// depth of nesting); null for any other type.
const Type* structElementsOf(const Semantic& semantic, const Type& type) {
  if (type.kind != TypeKind::Array) return nullptr;
  const Type* leaf = &type;
  while (leaf->kind == TypeKind::Array && leaf->elem) leaf = leaf->elem.get();
  return isStructClassType(semantic, *leaf) ? leaf : nullptr;
}

std::unique_ptr<HirVar> globalVar(const VarDecl& global) {
  auto var = makeVar(global.name, global.type);
  var->isGlobal = true;
  var->symbol = ".Lg_" + global.name;
  var->isAtomic = global.isAtomic;
  return var;
}

// Stores the start value of `type` into `target`: a fixed array of structs element by
// element, one loop per dimension.
void storeStart(const Semantic& semantic, HirExprPtr target, const Type& type, bool initialised, int32_t depth,
                std::vector<HirStmtPtr>& out) {
  if (type.kind == TypeKind::Array) {
    if (initialised || structElementsOf(semantic, type) == nullptr || !type.elem) return;
    const std::string index = "start.i" + std::to_string(depth);
    auto outer = std::make_unique<HirBlock>();
    outer->stmts.push_back(makeTempDecl(index, int64Type(), makeIntLit(0, int64Type())));
    auto loop = std::make_unique<HirFor>();
    loop->cond = makeBinary(BinaryOp::Lt, makeVar(index, int64Type()),
                            makeIntLit(static_cast<int64_t>(type.count), int64Type()), boolType());
    auto step = makeAssign(makeVar(index, int64Type()), makeIntLit(1, int64Type()), int64Type());
    step->op = AssignOp::AddAssign;
    loop->step = std::move(step);
    auto element = std::make_unique<HirIndex>();
    element->type = *type.elem;
    element->object = std::move(target);
    element->index = makeVar(index, int64Type());
    loop->body = std::make_unique<HirBlock>();
    storeStart(semantic, std::move(element), *type.elem, false, depth + 1, loop->body->stmts);
    outer->stmts.push_back(std::move(loop));
    out.push_back(std::move(outer));
    return;
  }
  HirExprPtr value = startValue(semantic, type, initialised);
  if (!value) return;
  out.push_back(makeExprStmt(makeAssign(std::move(target), std::move(value), type)));
}

void addStartFunction(HirProgram& hir, const FunctionDecl& entry, const std::string& name,
                      std::vector<HirStmtPtr> stmts, FunctionDecl*& recorded) {
  if (stmts.empty()) return;
  auto decl = std::make_unique<FunctionDecl>();
  decl->name = name;
  decl->module = entry.module;
  decl->file = entry.file;
  decl->isSynthesized = true;
  HirFunction function;
  function.name = name;
  function.decl = decl.get();
  function.returnType = voidType();
  function.module = entry.module;
  function.file = entry.file;
  function.body = std::make_unique<HirBlock>();
  function.body->stmts = std::move(stmts);
  recorded = decl.get();
  hir.loweredNames.insert(name);
  hir.functions.push_back(std::move(function));
  hir.hirOnlyDecls.push_back(std::move(decl));
}

}  // namespace

void addGlobalStarts(const Semantic& semantic, HirProgram& hir) {
  const FunctionDecl* entry = nullptr;
  for (const FunctionEntry& function : semantic.functions) {
    if (function.decl != nullptr && function.decl->isEntry) entry = function.decl;
  }
  if (entry == nullptr) return;
  std::vector<HirStmtPtr> plain;
  std::vector<HirStmtPtr> threadLocal;
  for (const VarDecl* global : semantic.globals) {
    const bool isThreadLocal = global->policy == MemoryPolicy::ThreadLocal;
    storeStart(semantic, globalVar(*global), global->type, global->init != nullptr, 0,
               isThreadLocal ? threadLocal : plain);
  }
  addStartFunction(hir, *entry, "__kvor_globals_start", std::move(plain), hir.globalsStart);
  addStartFunction(hir, *entry, "__kvor_threadlocal_start", std::move(threadLocal), hir.threadLocalStart);
}

}  // namespace kvor
