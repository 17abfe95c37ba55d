// The struct values a function keeps in its frame, and their layout there.
#include "middle/frame_structs.h"

#include <algorithm>
#include <map>

#include "middle/class_fields.h"
#include "middle/runtime_abi.h"

namespace kvor {

namespace {

bool fitsInFrameWithin(const Semantic& semantic, const Type& type, std::vector<std::string>& enclosing) {
  if (!isStructClassType(semantic, type) || !semantic.classes.count(type.name)) return false;
  if (std::find(enclosing.begin(), enclosing.end(), type.name) != enclosing.end()) return false;
  enclosing.push_back(type.name);
  bool fits = true;
  for (const ClassFieldRecord& field : collectClassFields(semantic, type.name)) {
    if (field.type.kind == TypeKind::Array) fits = false;
    if (isStructClassType(semantic, field.type) && !fitsInFrameWithin(semantic, field.type, enclosing)) fits = false;
    if (!fits) break;
  }
  enclosing.pop_back();
  return fits;
}

void layOut(const Semantic& semantic, const Type& type, FrameStructLayout& layout) {
  const size_t index = layout.blocks.size();
  layout.blocks.emplace_back();
  FrameStructBlock& block = layout.blocks.back();
  block.className = type.name;
  block.headerWord = layout.words;
  block.payloadWords = (semantic.classes.at(type.name).size + 7) / 8;
  layout.words += 1 + block.payloadWords;
  std::vector<std::pair<int64_t, Type>> nested;
  for (const ClassFieldRecord& field : collectClassFields(semantic, type.name)) {
    if (!isGcRefKind(field.type)) continue;
    layout.blocks[index].referenceOffsets.push_back(field.offset);
    if (isStructClassType(semantic, field.type)) nested.emplace_back(field.offset, field.type);
  }
  for (const auto& [offset, fieldType] : nested) {
    const size_t child = layout.blocks.size();
    layOut(semantic, fieldType, layout);
    layout.blocks[index].nested.emplace_back(offset, child);
  }
}

bool passedByReference(const Param& param) { return param.isRef || param.isOut || param.isIn; }

bool frameHeldPolicy(int32_t policy) { return policy == MemoryPolicy::Auto || policy == MemoryPolicy::Stack; }

// One walk over a body: the struct locals it declares and every use of a name that the
// rule does not name, which keeps that name's value in a heap block.
class FrameStructWalker {
 public:
  FrameStructWalker(const Semantic& semantic, const FunctionDecl* decl) : semantic_(semantic) {
    if (decl == nullptr) return;
    for (const auto& p : decl->params) {
      if (!passedByReference(*p)) declare(p->name, p->type, MemoryPolicy::Stack, false);
    }
  }

  void walkStmt(const HirStmt& stmt, bool ownFrame) {
    switch (stmt.kind) {
      case HirStmtKind::VarDecl: {
        const auto& d = static_cast<const HirVarDecl&>(stmt);
        // Of the lowering's own locals, only a foreach variable (a named one that starts
        // as a copy of the item) and a struct result's temporary (one that starts null,
        // read as zero words) may stay in the frame.
        const bool foreachCopy = d.isTempSlot && !d.isSynthetic && isStructCopy(d.init.get());
        const bool resultTemp = d.isTempSlot && d.holdsStructResult && isNull(d.init.get());
        const bool framed = !d.isTempSlot || foreachCopy || resultTemp;
        const bool copies = framed && isStructClassType(semantic_, d.type);
        const bool copiesIn = d.init == nullptr || resultTemp || (copies && sameStruct(d.init.get(), d.type));
        declare(d.name, d.type, d.policy, !framed || d.isAtomic || !ownFrame || !copiesIn);
        walkExpr(d.init.get(), copies && sameStruct(d.init.get(), d.type));
        break;
      }
      case HirStmtKind::Return:
        walkExpr(static_cast<const HirReturn&>(stmt).value.get(), true);
        break;
      case HirStmtKind::ExprStmt: {
        // A value discarded, as a `?.` call's result temporary is, keeps nothing of it.
        const HirExpr* e = static_cast<const HirExprStmt&>(stmt).expr.get();
        walkExpr(e, e != nullptr && e->kind == HirExprKind::Var);
        break;
      }
      case HirStmtKind::Spawn:
        for (const auto& cap : static_cast<const HirSpawn&>(stmt).captures) heldElsewhere(cap.name);
        break;
      case HirStmtKind::Parallel:
        for (const auto& list : static_cast<const HirParallel&>(stmt).branchCaptures) {
          for (const auto& cap : list) heldElsewhere(cap.name);
        }
        break;
      default:
        break;
    }
    if (stmt.kind != HirStmtKind::VarDecl && stmt.kind != HirStmtKind::Return && stmt.kind != HirStmtKind::ExprStmt) {
      forEachStmtExpr(stmt, [this](const HirExprPtr& e) { walkExpr(e.get(), false); });
    }
    const bool childOwnFrame = ownFrame && stmt.kind != HirStmtKind::Spawn && stmt.kind != HirStmtKind::Parallel &&
                               stmt.kind != HirStmtKind::ParallelForeach;
    forEachChildStmt(stmt, [this, childOwnFrame](const HirStmt& child) { walkStmt(child, childOwnFrame); });
  }

  std::set<std::string> result() const {
    std::set<std::string> names;
    for (const auto& [name, type] : candidates_) {
      if (heap_.count(name) == 0) names.insert(name);
    }
    return names;
  }

 private:
  void declare(const std::string& name, const Type& type, int32_t policy, bool heapHeld) {
    if (!isStructClassType(semantic_, type)) return;
    auto it = candidates_.find(name);
    if (it != candidates_.end() && it->second != type) heap_.insert(name);
    candidates_.emplace(name, type);
    if (heapHeld || !frameHeldPolicy(policy) || !fitsInFrame(semantic_, type)) heap_.insert(name);
  }
  void heldElsewhere(const std::string& name) { heap_.insert(name); }

  static bool isStructCopy(const HirExpr* e) {
    return e != nullptr && e->kind == HirExprKind::Call &&
           static_cast<const HirCall*>(e)->callKind == HirCallKind::StructCopy;
  }
  static bool isNull(const HirExpr* e) { return e != nullptr && e->kind == HirExprKind::NullLit; }
  static const HirExpr* throughCasts(const HirExpr* e) {
    while (e != nullptr && e->kind == HirExprKind::Cast) e = static_cast<const HirCast*>(e)->operand.get();
    return e;
  }
  bool sameStruct(const HirExpr* e, const Type& type) const {
    // A null (the lowering starts some of its own locals so) has no words to copy.
    e = throughCasts(e);
    return e != nullptr && e->kind != HirExprKind::NullLit && e->type == type && isStructClassType(semantic_, type);
  }

  // `copiedOut`: the value of `e` is copied where it goes (or read in place), so a
  // struct local named by `e` may stay in the frame.
  void walkExpr(const HirExpr* e, bool copiedOut) {
    if (e == nullptr) return;
    switch (e->kind) {
      case HirExprKind::Var: {
        const auto* v = static_cast<const HirVar*>(e);
        if (!copiedOut && !v->isGlobal && !v->isField && !v->isThisField) heldElsewhere(v->name);
        return;
      }
      case HirExprKind::Cast:
        walkExpr(static_cast<const HirCast*>(e)->operand.get(), copiedOut);
        return;
      case HirExprKind::Member: {
        const auto* m = static_cast<const HirMember*>(e);
        const bool field = m->fieldOffset >= 0 && !m->isProperty && !m->isModuleVar;
        walkExpr(m->object.get(), field);
        return;
      }
      case HirExprKind::Assign: {
        const auto* a = static_cast<const HirAssign*>(e);
        const HirExpr* target = throughCasts(a->target.get());
        const bool whole = a->op == AssignOp::Assign && isStructClassType(semantic_, a->target->type);
        // A whole struct stored into a local of the frame is a copy into it; a field
        // written in place keeps its owner where it is.
        walkExpr(target, whole && target->kind == HirExprKind::Var);
        walkExpr(a->value.get(), whole && sameStruct(a->value.get(), a->target->type));
        return;
      }
      case HirExprKind::Call:
        walkCall(static_cast<const HirCall*>(e));
        return;
      case HirExprKind::Lambda:
        for (const auto& cap : static_cast<const HirLambda*>(e)->captures) heldElsewhere(cap.name);
        return;
      case HirExprKind::SpawnExpr:
        for (const auto& cap : static_cast<const HirSpawnExpr*>(e)->captures) heldElsewhere(cap.name);
        return;
      default:
        forEachChildExpr(*e, [this](const HirExprPtr& child) { walkExpr(child.get(), false); });
        return;
    }
  }

  void walkCall(const HirCall* c) {
    if (c->callee) walkExpr(c->callee.get(), false);
    if (c->callKind == HirCallKind::StructCopy) {
      for (const auto& a : c->args) walkExpr(a.get(), true);
      return;
    }
    const FunctionDecl* target = c->target;
    const bool user = (c->callKind == HirCallKind::User || c->callKind == HirCallKind::ModuleCall) && target != nullptr &&
                      c->callee == nullptr;
    const size_t first = user && target->isMethod && !target->isStatic && !target->isConstructor ? 1 : 0;
    for (size_t i = 0; i < c->args.size(); ++i) {
      bool copiedOut = false;
      if (user && i < first) {
        // A struct method's receiver: its fields are read and written in place.
        copiedOut = true;
      } else if (user && i - first < target->params.size()) {
        const Param& param = *target->params[i - first];
        copiedOut = !param.isRef && !param.isOut && (param.isIn || sameStruct(c->args[i].get(), param.type));
      }
      walkExpr(c->args[i].get(), copiedOut);
    }
  }

  const Semantic& semantic_;
  std::map<std::string, Type> candidates_;
  std::set<std::string> heap_;
};

}  // namespace

bool fitsInFrame(const Semantic& semantic, const Type& type) {
  std::vector<std::string> enclosing;
  return fitsInFrameWithin(semantic, type, enclosing);
}

FrameStructLayout frameStructLayout(const Semantic& semantic, const Type& type) {
  FrameStructLayout layout;
  layOut(semantic, type, layout);
  return layout;
}

std::set<std::string> collectFrameStructs(const Semantic& semantic, const FunctionDecl* decl, const HirBlock* body) {
  FrameStructWalker walker(semantic, decl);
  if (body != nullptr) walker.walkStmt(*body, true);
  return walker.result();
}

}  // namespace kvor
