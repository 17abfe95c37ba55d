// Class layout (field offsets and object sizes) and the program-wide method-slot numbering
// that both back ends use to build vtables.
#include "foundation/scoped_restore.h"
#include "sema/checker.h"

namespace kvor {

namespace {

// Lays out one class whose base (when it is a known class) is already laid out.
class LayoutStep {
 public:
  LayoutStep(Checker& sema, ClassInfo& info) : sema_(sema), info_(info) {}

  void run() {
    const ClassDecl& decl = *info_.decl;
    const std::string savedModule = sema_.currentModule;
    const std::string savedFile = sema_.currentFile;
    sema_.currentModule = decl.module;
    sema_.currentFile = decl.file;
    // A layout asked for inside a statement belongs to no statement or expression at hand.
    ScopedRestore outsideStatement(sema_.currentStatement, static_cast<const Stmt*>(nullptr));
    ScopedRestore outsideExpression(sema_.currentExpression, static_cast<const Expr*>(nullptr));

    info_.hasHeader = !decl.isStruct;
    int64_t offset = 0;
    if (!decl.isStruct) {
      if (info_.base.empty()) {
        offset = 8;
      } else if (const ClassInfo* base = sema_.findClass(info_.base)) {
        offset = base->size;
      }
    }
    for (const auto& field : decl.fields) offset += layoutField(*field, offset);
    info_.size = static_cast<int32_t>(offset < 8 ? 8 : offset);

    if (!decl.isStruct) {
      for (const auto& method : decl.methods) {
        // A method with type parameters of its own has no single body to dispatch to:
        // its instances are called directly.
        if (method->isConstructor || method->isStatic || !method->typeParams.empty()) continue;
        std::string key = method->name + "/" + std::to_string(method->params.size());
        auto it = sema_.methodSlots.find(key);
        if (it == sema_.methodSlots.end()) {
          it = sema_.methodSlots.emplace(key, static_cast<int32_t>(sema_.methodSlots.size())).first;
        }
        ++sema_.slotClassCounts[it->second];
      }
    }

    sema_.currentModule = savedModule;
    sema_.currentFile = savedFile;
    info_.layoutDone = true;
    info_.layoutInProgress = false;
  }

 private:
  // Records the field at `offset` and returns its size in bytes.
  int64_t layoutField(VarDecl& field, int64_t offset) {
    const int32_t line = field.line;
    Type type = sema_.resolveType(field.type, line);
    if (type.kind >= TypeKind::Mutex && type.kind <= TypeKind::Barrier) {
      sema_.error(line,
                  "primitiva de sincronização não pode ser campo de classe: declare a variável em escopo de função "
                  "(primitivas de sincronização exigem inicialização local pelo runtime)");
    }
    int64_t size;
    if (field.isAtomic) {
      sema_.checkAtomicType(line, type, true);
      size = type.bits > 64 ? (static_cast<int64_t>(type.bits) + 7) / 8 : 8;
    } else if (type.kind == TypeKind::Array && type.count < 0) {
      if (!info_.isGenericTemplate) sema_.error(line, "dimensão simbólica de array fora de classe genérica");
      size = 8;
    } else {
      size = typeSize(type);
    }
    if (info_.fields.count(field.name)) sema_.error(line, "campo '" + field.name + "' duplicado", field);
    info_.fields.emplace(field.name, FieldInfo{type, static_cast<int32_t>(offset)});
    info_.atomicFields[field.name] = field.isAtomic;
    info_.fieldVisibility[field.name] = field.visibility;
    return size;
  }

  Checker& sema_;
  ClassInfo& info_;
};

}  // namespace

// The base chain is walked iteratively, so deep hierarchies need no deep recursion; a
// class met again while its chain is being collected is circular inheritance.
void Checker::computeClassLayout(ClassInfo& info) {
  if (info.layoutDone) return;
  auto circular = [this](const ClassInfo& c) {
    error(c.decl->line, "herança circular detectada ao calcular o layout de '" + c.decl->name + "'");
  };
  if (info.layoutInProgress) circular(info);
  std::vector<ClassInfo*> chain{&info};
  info.layoutInProgress = true;
  for (ClassInfo* current = &info; !current->decl->isStruct && !current->base.empty();) {
    ClassInfo* base = findClass(current->base);
    if (!base || base->layoutDone) break;
    if (base->layoutInProgress) circular(*base);
    base->layoutInProgress = true;
    chain.push_back(base);
    current = base;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) LayoutStep(*this, **it).run();
}

int32_t Semantic::methodSlot(const std::string& name, uint64_t paramCount) const {
  auto it = methodSlots.find(name + "/" + std::to_string(paramCount));
  return it == methodSlots.end() ? -1 : it->second;
}

bool Semantic::isVirtualSlot(int32_t slot) const {
  auto it = slotClassCounts.find(slot);
  return it != slotClassCounts.end() && it->second > 1;
}

FunctionDecl* Semantic::methodForSlot(const std::string& className, int32_t slot) const {
  const std::string* key = nullptr;
  for (const auto& [k, number] : methodSlots) {
    if (number == slot) {
      key = &k;
      break;
    }
  }
  if (!key) return nullptr;
  size_t cut = key->rfind('/');
  std::string name = key->substr(0, cut);
  size_t count = std::stoul(key->substr(cut + 1));
  std::string current = className;
  for (int examined = 0; examined < 64; ++examined) {
    const ClassInfo* info = findClass(current);
    if (!info) return nullptr;
    for (FunctionDecl* method : info->methods) {
      if (!method->isConstructor && !method->isStatic && method->typeParams.empty() && method->name == name &&
          method->params.size() == count) {
        return method;
      }
    }
    auto generic = genericMethodSlots.find({current, slot});
    if (generic != genericMethodSlots.end()) return generic->second;
    if (info->base.empty()) return nullptr;
    current = info->base;
  }
  return nullptr;
}

}  // namespace kvor
