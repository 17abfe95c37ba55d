// Field initialisers: the values written after a field's name (`int quantity = 1;`)
// become one synthesised method per class that stores them into `this`, in declaration
// order. The back ends call it on every new object of the class (after its lists, maps
// and option cells exist and before a constructor runs), base class first.
#include <set>
#include <string>
#include <vector>

#include "sema/checker.h"

namespace kvor {

namespace {

// A name no declaration of the language can spell, so no user method meets it.
constexpr const char* kFieldInitialiserName = "__fields";

}  // namespace

FunctionDecl* Checker::makeFieldInitialiser(const ClassDecl& decl, const std::string& classKey) {
  if (decl.isInterface) return nullptr;
  auto body = std::make_unique<BlockStmt>();
  body->line = decl.line;
  for (const auto& field : decl.fields) {
    if (!field || !field->init) continue;
    auto target = std::make_unique<MemberExpr>();
    target->line = field->line;
    target->object = std::make_unique<ThisExpr>();
    target->object->line = field->line;
    target->member = field->name;
    auto assign = std::make_unique<AssignExpr>();
    assign->line = field->line;
    assign->op = AssignOp::Assign;
    assign->target = std::move(target);
    assign->value = cloneExpr(field->init.get());
    auto statement = std::make_unique<ExprStmt>();
    statement->line = field->line;
    statement->expr = std::move(assign);
    body->stmts.push_back(std::move(statement));
  }
  if (body->stmts.empty()) return nullptr;
  auto fn = std::make_unique<FunctionDecl>();
  fn->name = kFieldInitialiserName;
  fn->line = decl.line;
  fn->module = decl.module;
  fn->file = decl.file;
  fn->isMethod = true;
  fn->className = classKey;
  fn->visibility = Visibility::Private;
  fn->returnType = Type(TypeKind::Void, 64);
  fn->isSynthesized = true;
  fn->body = std::move(body);
  FunctionDecl* raw = fn.get();
  ownedNodes.push_back(std::move(fn));
  return raw;
}

std::vector<const FunctionDecl*> Semantic::fieldInitialisers(const std::string& classKey) const {
  std::vector<const FunctionDecl*> chain;
  std::set<const ClassInfo*> seen;
  for (const ClassInfo* info = findClass(classKey); info != nullptr && seen.insert(info).second;
       info = info->base.empty() ? nullptr : findClass(info->base)) {
    if (info->fieldInitialiser) chain.push_back(info->fieldInitialiser);
  }
  return {chain.rbegin(), chain.rend()};
}

}  // namespace kvor
