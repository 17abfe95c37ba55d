/*
 * Turns checked function declarations into HIR functions appended to the program. The declaration
 * tree is walked first, through modules and classes, then the analyser's function list; both paths
 * end in lowerFunction, whose set of seen declarations drops repeats. For each function the
 * per-body state is reset, contracts and statements are lowered into one list through currentList,
 * and that list becomes the HIR body.
 */
#include "middle/hir_lowering.h"

#include <utility>

#include "middle/fallthrough.h"
#include "middle/hir_build.h"
#include "sema/semantic.h"

namespace kvor {

void lowerProgram(HirProgram& out, const Program& program, Semantic& semantic, LoweredSyntax lowered) {
  HirLowering lowering(out, &semantic);
  lowering.loweredSyntax = lowered;
  for (const auto& decl : program.decls) lowering.lowerDecl(decl.get());
  // Generic instances and synthesised functions are only in the function list. The list
  // is read by position: nothing appends to it while the lowering runs.
  for (size_t i = 0; i < semantic.functions.size(); ++i) lowering.lowerFunction(semantic.functions[i].decl);
}

void HirLowering::lowerDecl(Decl* decl) {
  if (!decl) return;
  if (auto* fn = dynamic_cast<FunctionDecl*>(decl)) {
    lowerFunction(fn);
  } else if (auto* mod = dynamic_cast<ModuleDecl*>(decl)) {
    for (auto& d : mod->decls) lowerDecl(d.get());
  } else if (auto* cls = dynamic_cast<ClassDecl*>(decl)) {
    for (auto& m : cls->methods) lowerDecl(m.get());
  }
}

void HirLowering::lowerFunction(FunctionDecl* fn) {
  // The insert marks the declaration before its body is lowered. A second visit must stop here:
  // after Release the body is gone, and the function would be appended again without one.
  if (!fn || !lowered.insert(fn).second) return;

  HirFunction hf;
  hf.name = fn->name;
  hf.decl = fn;
  hf.isMethod = fn->isMethod;
  hf.className = fn->className;
  hf.returnType = fn->hasReturnType ? fn->returnType : voidType();
  hf.hasReturnType = fn->hasReturnType;
  for (const auto& p : fn->params) {
    if (p) hf.params.push_back({p->name, p->type});
  }
  hf.module = fn->module;
  hf.file = fn->file;

  std::vector<HirStmtPtr> list;
  currentFunction = fn;
  currentList = &list;
  tempCounter = 0;
  loopDepth = 0;
  switchDepths.clear();
  switchContexts.clear();
  bodyDepth = 0;
  bodyReturnTypes.clear();
  destructureCount = 0;

  auto contract = [&](ExprPtr& cond) {
    if (!cond) return;
    auto a = std::make_unique<HirAssert>();
    a->cond = lowerExpr(*cond);
    a->assertLine = cond->line;
    currentList->push_back(std::move(a));
  };
  for (auto& cond : fn->requireClauses) contract(cond);

  if (fn->body) {
    for (auto& s : fn->body->stmts) {
      if (s) lowerStmt(*s);
    }
    // These checks run when control reaches the end of the body, so they must join the list before
    // it is moved into the block.
    if (!fn->hasReturnType || fn->returnType.kind == TypeKind::Void) {
      for (auto& cond : fn->ensureClauses) contract(cond);
    }
    auto body = std::make_unique<HirBlock>();
    body->line = fn->body->line;
    body->stmts = std::move(list);
    // A function with a result never returns garbage: running off its end is a run-time
    // error that names it. (The entry point keeps its own epilogue.)
    const bool returnsValue = fn->hasReturnType && fn->returnType.kind != TypeKind::Void;
    if (returnsValue && !fn->isEntry && mayFallThrough(*body)) {
      auto stop = std::make_unique<HirPanic>();
      auto message = std::make_unique<HirStringLit>();
      message->type = Type(TypeKind::String, 64);
      std::string shown = fn->name;
      // Only the last part of the class name is shown: class "geo.Point" with "len" gives
      // "Point.len". Without a dot, rfind returns npos and npos + 1 wraps to 0, which keeps the
      // whole name.
      if (!fn->className.empty()) shown = fn->className.substr(fn->className.rfind('.') + 1) + "." + shown;
      message->value = "a função '" + shown + "' terminou sem 'return' (retorno de valor obrigatório)";
      stop->message = std::move(message);
      stop->line = fn->line;
      body->stmts.push_back(std::move(stop));
    }
    hf.body = std::move(body);
    if (loweredSyntax == LoweredSyntax::Release) fn->body.reset();
  }

  // currentList points at the local `list`, which dies on return.
  currentFunction = nullptr;
  currentList = nullptr;
  program.functions.push_back(std::move(hf));
  program.loweredNames.insert(fn->name);
  program.byName[fn->name] = fn;
}

// Unique within one function only: lowerFunction resets the counter, so the first name is "__h1"
// again.
std::string HirLowering::newTemp() { return "__h" + std::to_string(++tempCounter); }

// The innermost lambda or task body wins over the enclosing function.
Type HirLowering::functionReturnType() const {
  if (!bodyReturnTypes.empty()) return bodyReturnTypes.back();
  if (currentFunction && currentFunction->hasReturnType) return currentFunction->returnType;
  return voidType();
}

}  // namespace kvor
