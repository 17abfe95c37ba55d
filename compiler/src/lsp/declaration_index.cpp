// The written declarations of a program (see declaration_index.h).
#include "lsp/declaration_index.h"

#include <algorithm>

namespace kvor {

namespace {

// A declaration without a module counts as one of "main", so a class Dog with an empty module gets
// the key "main.Dog".
std::string qualified(const Decl& decl, const std::string& name) {
    return (decl.module.empty() ? std::string("main") : decl.module) + "." + name;
}

}  // namespace

// The index keeps raw pointers into the program's syntax tree, so the program must outlive it.
DeclarationIndex::DeclarationIndex(const Program& program) {
    for (const DeclPtr& decl : program.decls) {
        switch (decl->kind) {
            case DeclKind::Function: {
                const auto* fn = static_cast<const FunctionDecl*>(decl.get());
                if (!fn->isConstructor) freeFunctions_.push_back(fn);
                break;
            }
            case DeclKind::Class: {
                const auto* cls = static_cast<const ClassDecl*>(decl.get());
                const std::string key = qualified(*cls, cls->name);
                classes_.push_back({cls, key});
                for (const auto& method : cls->methods) {
                    // Constructors are given an owner too, before the filter below drops them from
                    // functions_, so ownerOf and fileOf still answer for them.
                    owners_.emplace(method.get(), cls);
                    if (!method->isConstructor) functions_.push_back(method.get());
                }
                for (const auto& field : cls->fields) owners_.emplace(field.get(), cls);
                for (const auto& property : cls->properties) owners_.emplace(property.get(), cls);
                for (const auto& nested : cls->nestedEnums) {
                    const std::string& name = nested->name;
                    owners_.emplace(nested.get(), cls);
                    // Only the part after the last dot is appended: "Shape.Kind" in "main.Shape"
                    // becomes "main.Shape.Kind". Without a dot, npos + 1 wraps to 0 and the whole
                    // name is kept.
                    enums_.push_back({nested.get(), key + "." + name.substr(name.rfind('.') + 1), cls->file});
                }
                break;
            }
            case DeclKind::Enum: {
                const auto* en = static_cast<const EnumDecl*>(decl.get());
                enums_.push_back({en, qualified(*en, en->name), en->file});
                break;
            }
            case DeclKind::Var: globals_.push_back(static_cast<const VarDecl*>(decl.get())); break;
            default: break;
        }
    }
    // Appended after the loop because classes and free functions may alternate in the program,
    // while methods must come first.
    functions_.insert(functions_.end(), freeFunctions_.begin(), freeFunctions_.end());
    // Stable, so classes with equal keys stay in load order and findClass returns the first
    // loaded.
    std::stable_sort(classes_.begin(), classes_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    std::stable_sort(enums_.begin(), enums_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
}

// A declaration with neither a file nor a recorded owner yields its own empty string.
const std::string& DeclarationIndex::fileOf(const Decl& decl) const {
    if (!decl.file.empty()) return decl.file;
    const auto owner = owners_.find(&decl);
    return owner == owners_.end() ? decl.file : owner->second->file;
}

const ClassDecl* DeclarationIndex::ownerOf(const FunctionDecl& method) const {
    const auto owner = owners_.find(&method);
    return owner == owners_.end() ? nullptr : owner->second;
}

// A key match anywhere beats a bare name. With "geo.Shape" and "main.Shape", plain "Shape" finds
// "geo.Shape", the first in key order. The result points into classes_ and lives no longer than
// the index.
const IndexedClass* DeclarationIndex::findClass(const std::string& name) const {
    for (const IndexedClass& entry : classes_) {
        if (entry.key == name) return &entry;
    }
    for (const IndexedClass& entry : classes_) {
        if (entry.decl->name == name) return &entry;
    }
    return nullptr;
}

}  // namespace kvor
