// Generic code checked once on its own: the body of every generic function and every
// method of a generic class, with its type parameters left open, for the errors that no
// type argument could change (unknown names, calls of ordinary functions, statements of
// the wrong shape), whether or not anything instantiates it. An error met where the
// statement at hand involves a type parameter is left to the instances, which are
// checked in full as before.
#include <memory>

#include "foundation/scoped_restore.h"
#include "sema/checker.h"

namespace kvor {

namespace {

// Whether a type names a type parameter: itself, through the types inside it, or as a
// generic class (a template, `this` in its methods, or an instance over open arguments).
bool mentionsTypeParameter(const Checker& c, const Type& type) {
  if (type.kind == TypeKind::TypeParam) return true;
  if (type.kind == TypeKind::Class) {
    // A parameter written where the parser read a class name (`catch (T e)`).
    if (c.templateCheck != nullptr && c.templateCheck->parameterNames.count(type.name.str()) != 0) return true;
    const ClassInfo* info = c.findClass(type.name);
    if (info != nullptr && info->isGenericTemplate) return true;
    if (info != nullptr && info->isInstance) {
      for (const Type& arg : info->typeArgs) {
        if (mentionsTypeParameter(c, arg)) return true;
      }
    }
  }
  if (type.elem && mentionsTypeParameter(c, *type.elem)) return true;
  if (type.second && mentionsTypeParameter(c, *type.second)) return true;
  for (const Type& arg : type.args) {
    if (mentionsTypeParameter(c, arg)) return true;
  }
  for (const Type& member : type.elems) {
    if (mentionsTypeParameter(c, member)) return true;
  }
  return false;
}

// The type of a name whose declaration was skipped: open, so that its uses are left to
// the instances too.
Type openType() {
  Type type(TypeKind::TypeParam, 64);
  type.name = "?";
  return type;
}

// Everything the analysis registers for the program, as it stood before the templates
// were checked: the check puts it back, so that no instance (of a class, function or
// method, over open type parameters or not), derive, slot, library or warning of it
// reaches the program, its back ends or the language server.
class RegistrationSnapshot {
 public:
  explicit RegistrationSnapshot(Checker& c)
      : c_(c),
        functionCount_(c.functions.size()),
        pendingCount_(c.pendingInstances.size()),
        libraryCount_(c.linkLibraries.size()),
        warningCount_(c.warnings.size()),
        cellCount_(c.comparedCells.size()),
        slotOriginCount_(c.genericSlotOrigins.size()),
        methodSlots_(c.methodSlots),
        slotClassCounts_(c.slotClassCounts),
        genericMethodSlots_(c.genericMethodSlots),
        derivedFunctions_(c.derivedFunctions),
        instances_(c.instances),
        instanceOrigins_(c.instanceOrigins),
        checkedInstances_(c.checkedInstances),
        functionsByName_(c.functionsByName),
        functionsIndexed_(c.functionsIndexed),
        warnedCaptures_(c.capturedAssignmentWarnings) {
    for (const auto& [name, info] : c.classes) unfinished_[name] = info.unfinishedInstances;
  }

  void restore() {
    for (auto it = c_.classes.begin(); it != c_.classes.end();) {
      auto kept = unfinished_.find(it->first);
      if (kept == unfinished_.end()) {
        it = c_.classes.erase(it);
        continue;
      }
      it->second.unfinishedInstances = kept->second;
      ++it;
    }
    c_.functions.resize(functionCount_);
    c_.pendingInstances.resize(pendingCount_);
    c_.linkLibraries.resize(libraryCount_);
    c_.warnings.resize(warningCount_);
    c_.comparedCells.resize(cellCount_);
    c_.genericSlotOrigins.resize(slotOriginCount_);
    c_.methodSlots = methodSlots_;
    c_.slotClassCounts = slotClassCounts_;
    c_.genericMethodSlots = genericMethodSlots_;
    c_.derivedFunctions = derivedFunctions_;
    c_.instances = instances_;
    c_.instanceOrigins = instanceOrigins_;
    c_.checkedInstances = checkedInstances_;
    c_.functionsByName = functionsByName_;
    c_.functionsIndexed = functionsIndexed_;
    c_.capturedAssignmentWarnings = warnedCaptures_;
  }

 private:
  Checker& c_;
  size_t functionCount_;
  size_t pendingCount_;
  size_t libraryCount_;
  size_t warningCount_;
  size_t cellCount_;
  size_t slotOriginCount_;
  std::map<std::string, int32_t> methodSlots_;
  std::map<int32_t, int32_t> slotClassCounts_;
  std::map<std::pair<std::string, int32_t>, FunctionDecl*> genericMethodSlots_;
  std::map<std::string, FunctionDecl*> derivedFunctions_;
  std::map<std::string, FunctionDecl*> instances_;
  std::unordered_map<const void*, Checker::InstanceOrigin> instanceOrigins_;
  std::set<FunctionDecl*> checkedInstances_;
  std::unordered_map<std::string, std::vector<size_t>> functionsByName_;
  size_t functionsIndexed_;
  std::set<std::string> warnedCaptures_;
  std::map<std::string, std::vector<std::string>> unfinished_;
};

}  // namespace

void Checker::noteTemplateType(const Type& type) {
  if (!templateCheck->sawTypeParameter && mentionsTypeParameter(*this, type)) templateCheck->sawTypeParameter = true;
}

void Checker::refuseOpenInstance(const std::vector<Type>& typeArgs, int32_t line) {
  for (const Type& arg : typeArgs) {
    if (!mentionsTypeParameter(*this, arg)) continue;
    templateCheck->sawTypeParameter = true;
    error(line, "instância sobre parâmetros de tipo abertos");
  }
}

void Checker::checkTemplateStmt(Stmt* stmt, const Type& returnType) {
  const bool outerSaw = templateCheck->sawTypeParameter;
  templateCheck->sawTypeParameter = false;
  const size_t scopeCount = scopes.size();
  const FunctionCheckState saved = *this;
  try {
    checkStmtOfKind(stmt, returnType);
  } catch (const CompileError&) {
    const bool dependent = templateCheck->sawTypeParameter ||
                           (stmt->kind == StmtKind::Return && mentionsTypeParameter(*this, returnType));
    if (templateCheck->confirmed || !dependent) {
      templateCheck->confirmed = true;
      throw;
    }
    while (scopes.size() > scopeCount) scopes.pop_back();
    static_cast<FunctionCheckState&>(*this) = saved;
    // The names the statement declares stay known, of an open type.
    auto declareOpen = [this](const std::string& name) {
      if (scopes.back().variables.count(name) == 0) {
        declareVariable(name, openType(), MemoryPolicy::Stack, false, 0, BindingKind::Local, false, false);
      }
    };
    if (stmt->kind == StmtKind::VarDecl) {
      for (const auto& var : static_cast<StmtVarDecl*>(stmt)->decls) {
        if (var) declareOpen(var->name);
      }
    } else if (stmt->kind == StmtKind::Destructure) {
      for (const std::string& name : static_cast<StmtDestructure*>(stmt)->names) declareOpen(name);
    }
    templateCheck->sawTypeParameter = true;
  }
  templateCheck->sawTypeParameter = outerSaw || templateCheck->sawTypeParameter;
}

void Checker::checkGenericTemplates() {
  struct Template {
    const FunctionDecl* decl;
    std::string className;
    const std::vector<TypeParam>* classParams;
  };
  std::vector<Template> templates;
  for (const auto& [name, overloads] : genericFunctions) {
    for (const FunctionDecl* fn : overloads) templates.push_back({fn, "", nullptr});
  }
  for (const auto& [name, info] : classes) {
    if (info.isInstance || info.decl == nullptr) continue;
    for (const auto& method : info.decl->methods) {
      if (info.isGenericTemplate || !method->typeParams.empty()) {
        templates.push_back({method.get(), name, &info.decl->typeParams});
      }
    }
  }
  RegistrationSnapshot snapshot(*this);
  try {
    for (const Template& templ : templates) {
      if (templ.decl == nullptr || !templ.decl->body || templ.decl->isExtern) continue;
      TemplateCheck check;
      for (const TypeParam& param : templ.decl->typeParams) check.parameterNames.insert(param.name);
      if (templ.classParams != nullptr) {
        for (const TypeParam& param : *templ.classParams) check.parameterNames.insert(param.name);
      }
      std::unique_ptr<FunctionDecl> clone = cloneTemplate(*templ.decl, check.parameterNames);
      if (!templ.className.empty()) clone->className = templ.className;
      const size_t scopeCount = scopes.size();
      {
        ScopedRestore open(templateCheck, &check);
        try {
          checkFunction(*clone);
        } catch (const CompileError&) {
          // Outside the statements (a parameter, a contract) an error is the instances' to find.
          if (check.confirmed) throw;
        }
      }
      while (scopes.size() > scopeCount) scopes.pop_back();
      currentFunction = nullptr;
      // The nodes of the check may be named by the tables it touched (checked `new`
      // expressions): they live as long as the analysis.
      ownedNodes.push_back(std::move(clone));
    }
  } catch (const CompileError&) {
    snapshot.restore();
    throw;
  }
  // The instances warn as they did and make what they need again; nothing of the check
  // is the program's.
  snapshot.restore();
}

}  // namespace kvor
