// Structs that hold themselves by value: a struct field of struct type (or a fixed array
// or tuple of one) stores the whole value inside its owner, so a chain of such fields
// that comes back to a struct has no finite size. References (classes, lists, maps,
// options and other cells) end a chain.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/scoped_restore.h"
#include "sema/checker.h"

namespace kvor {

namespace {

// The structs a field Type stores by value, in the order they appear in it.
void collectValueStructs(Checker& sema, const Type& type, std::vector<ClassInfo*>& out) {
  switch (type.kind) {
    case TypeKind::Class: {
      ClassInfo* info = sema.findClass(type.name);
      if (info && info->decl && info->decl->isStruct && !info->isGenericTemplate) out.push_back(info);
      return;
    }
    case TypeKind::Array:
      if (type.count >= 0 && type.elem) collectValueStructs(sema, *type.elem, out);
      return;
    case TypeKind::Tuple:
      for (const Type& member : type.elems) collectValueStructs(sema, member, out);
      return;
    default:
      return;
  }
}

// The struct's name as the program writes it: `Pair<int>` for an instance.
std::string shownName(const ClassInfo& info) {
  if (!info.isInstance) return info.decl->name;
  Type shown(TypeKind::Class, 64);
  shown.name = info.decl->name;
  shown.args = info.typeArgs;
  return typeToText(shown);
}

// Depth-first walk over the by-value field edges; `path` holds the structs being
// visited with the field that leaves each.
class ValueCycleSearch {
 public:
  explicit ValueCycleSearch(Checker& sema) : sema_(sema) {}

  void visit(ClassInfo& info) {
    if (done_.count(&info)) return;
    // A struct being laid out is checked once its own layout is done.
    if (!info.layoutDone) {
      if (info.layoutInProgress) return;
      sema_.computeClassLayout(info);
    }
    for (size_t i = 0; i < path_.size(); ++i) {
      if (path_[i].info == &info) report(i);
    }
    for (const auto& field : info.decl->fields) {
      std::vector<ClassInfo*> targets;
      collectValueStructs(sema_, fieldType(info, *field), targets);
      for (ClassInfo* target : targets) {
        path_.push_back(Step{&info, field.get()});
        visit(*target);
        path_.pop_back();
      }
    }
    done_.insert(&info);
  }

 private:
  struct Step {
    ClassInfo* info;
    const VarDecl* field;
  };

  // The structs from path_[from] on lead back to path_[from]: refused at the field that
  // starts the cycle, in the file of its struct.
  [[noreturn]] void report(size_t from) {
    std::string chain;
    for (size_t i = from; i < path_.size(); ++i) chain += shownName(*path_[i].info) + " -> ";
    chain += shownName(*path_[from].info);
    const ClassDecl& owner = *path_[from].info->decl;
    const ScopedRestore file(sema_.currentFile, owner.file);
    const ScopedRestore module(sema_.currentModule, owner.module);
    sema_.error(path_[from].field->line, "struct contém a si mesma por valor: '" + chain +
                                             "' (tamanho infinito; use uma classe, 'option<...>' ou 'list<...>' "
                                             "num dos campos)");
  }

  // The field's Type in this struct. An instance made before its template was laid out
  // has no field records yet: its fields are the template's, substituted and resolved.
  Type fieldType(ClassInfo& info, const VarDecl& field) {
    auto it = info.fields.find(field.name);
    if (it != info.fields.end()) return it->second.type;
    if (!info.isInstance) return Type();
    std::map<std::string, Type> bindings;
    for (size_t i = 0; i < info.typeParams.size() && i < info.typeArgs.size(); ++i) {
      bindings[info.typeParams[i]] = info.typeArgs[i];
    }
    const ScopedRestore file(sema_.currentFile, info.decl->file);
    const ScopedRestore module(sema_.currentModule, info.decl->module);
    return sema_.resolveType(substituteType(field.type, bindings), field.line);
  }

  Checker& sema_;
  std::vector<Step> path_;
  std::set<const ClassInfo*> done_;
};

}  // namespace

void Checker::checkValueCycles(ClassInfo& info) {
  if (!info.decl || !info.decl->isStruct || info.isGenericTemplate) return;
  ValueCycleSearch(*this).visit(info);
}

}  // namespace kvor
