// Local variable declarations and tuple destructuring of the syntax tree: frame slots,
// the scope entry, the debug record, the initialiser or the default construction of
// the type, and the GC-root and release lists that the function's frame turns into code.
//
// A list, map, tuple or object is released by the function only when the function owns
// it: it was made here (default construction, literal, call or construction result) or
// taken over from another local, and the body never stores it anywhere else.
#include <string>

#include "middle/builtin_calls.h"
#include "middle/hir_body_facts.h"
#include "x64/codegen.h"

namespace kvor {

namespace {

bool isInlinePolicy(int32_t policy) {
  return policy == MemoryPolicy::Auto || policy == MemoryPolicy::Stack || policy == MemoryPolicy::ThreadLocal;
}

}  // namespace

bool isFreshAstValue(const Expr* e) {
  if (e == nullptr) return false;
  switch (e->kind) {
    case ExprKind::Call:
      // Calls return fresh objects, except reads that hand out stored ones.
      return !handsOutStoredValue(hirCallKindOf(*static_cast<const CallExpr*>(e)));
    case ExprKind::New:
    case ExprKind::ArrayLit:
    case ExprKind::TupleLit:
      return true;
    default:
      return false;
  }
}

void Codegen::genVarDecl(const VarDecl* decl) {
  const Type& type = decl->type;
  const int32_t policy = decl->policy;
  if (decl->isGlobal) {
    // The name denotes the global of that name from here on.
    CodegenVar var;
    var.type = type;
    var.policy = policy;
    var.isGlobal = true;
    var.label = globalLabelByName(decl->name);
    var.isAtomic = decl->isAtomic;
    scopes.back()[decl->name] = var;
    return;
  }
  const bool inlineArray = type.kind == TypeKind::Array && isInlinePolicy(policy);
  const int32_t first = nextSlot;
  const int32_t slot = inlineArray ? reserveInlineArraySlots(type) : nextSlot++;
  const int64_t words = nextSlot - first;
  const Expr* init = decl->init.get();
  // The variable enters its scope after its initialiser: the initialiser sees the
  // variables around the declaration, never the new one.
  CodegenVar var;
  var.type = type;
  var.policy = policy;
  var.slot = slot;
  var.isAtomic = decl->isAtomic;
  if (debug) addDebugLocal(decl->name, type, slot, false, false, inlineArray);
  const std::string S = slotOperand(slot);
  const bool owned = mayReleaseLocal(decl->name);

  switch (type.kind) {
    case TypeKind::Class:
      if (keepsStructInFrame(decl->name, type, policy)) {
        emitFrameStructLocal(var, init);
        break;
      }
      emitObjectLocal(type, policy, slot, init, !isConstructionExpr(init), owned);
      break;
    case TypeKind::Array: {
      const int64_t size = typeSize(type);
      if (!inlineArray) {
        emitAlloc(policy, size);
        emit(textOut, "movq %rax, ", S);
        if (owned) ownedObjects.push_back(OwnedObject{slot, policy, static_cast<int32_t>(size), ""});
        gcRootSlots.push_back(slot);
      }
      if (init == nullptr) {
        if (inlineArray) emitZeroSlots(slot, words);
        genStructElements(type, 0, [this, &var]() { loadObjectAddress(var); });
      } else if (init->kind == ExprKind::ArrayLit) {
        const auto* literal = static_cast<const ArrayLitExpr*>(init);
        storeArrayLiteral(var, type, literal, 0);
        genStructElements(type, static_cast<int64_t>(literal->elements.size()),
                          [this, &var]() { loadObjectAddress(var); });
      } else if (size > 0) {
        // An array initialised from another one holds a copy of its elements.
        genExpr(init);
        scopes.back()[decl->name] = var;
        IdentExpr self;
        self.name = decl->name;
        self.type = type;
        copyArrayInto(type, &self);
        return;
      }
      break;
    }
    case TypeKind::List:
      emitListLocal(type, slot, init, asArrayLiteral(init), owned, true);
      break;
    case TypeKind::Map:
      emitMapLocal(type, slot, init, owned);
      break;
    case TypeKind::Tuple:
      emitTupleLocal(type, slot, init, init != nullptr && init->kind == ExprKind::TupleLit);
      break;
    default:
      emitValueLocal(type, policy, slot, decl->ctorArg, init);
      break;
  }
  scopes.back()[decl->name] = var;
}

void Codegen::genDestructure(const StmtDestructure* stmt) {
  const Type& tuple = stmt->type;
  const int32_t d = rootedTemp();
  genExpr(stmt->init.get());
  emit(textOut, "movq %rax, ", frameSlotOperand(d));
  // The tuple block stays with the collector: a called function may have returned one
  // that a field or another variable still holds.
  for (size_t i = 0; i < stmt->names.size(); ++i) {
    const Type elem = i < tuple.elems.size() ? tuple.elems[i] : Type(TypeKind::Int, 64);
    const bool isFloat = elem.kind == TypeKind::Float;
    const std::string at = num(8 * static_cast<int64_t>(i)) + "(%rax)";
    emit(textOut, "movq ", frameSlotOperand(d), ", %rax");
    emit(textOut, isFloat ? "movsd " + at + ", %xmm0" : "movq " + at + ", %rax");
    if (stmt->isDeclaration) {
      CodegenVar var;
      var.type = elem;
      var.slot = isGcRefKind(elem) ? rootedTemp() : nextSlot++;
      if (debug) addDebugLocal(stmt->names[i], elem, var.slot, false, false, false);
      emit(textOut, (isFloat ? "movsd %xmm0, " : "movq %rax, "), frameSlotOperand(var.slot));
      scopes.back()[stmt->names[i]] = var;
    } else if (const CodegenVar* target = lookupVar(stmt->names[i])) {
      storeToVar(*target, isFloat);
    }
  }
}

}  // namespace kvor
