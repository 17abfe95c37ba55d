// The declarations a program's files write, by name and place: what definition, hover's
// declaration and document symbols answer from. Built from the syntax tree alone, so a
// text that parses answers with its own declarations at their own lines even when the
// analysis of it fails.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "frontend/ast.h"

namespace kvor {

// A class or enum with the qualified key the analyser gives it ("main.Dog", "geo.Shape",
// "main.Shape.Kind" for an enum nested in a class).
struct IndexedClass {
    const ClassDecl* decl = nullptr;
    std::string key;
};

struct IndexedEnum {
    const EnumDecl* decl = nullptr;
    std::string key;
    std::string file;
};

class DeclarationIndex {
public:
    DeclarationIndex() = default;
    explicit DeclarationIndex(const Program& program);

    // Every method of every class (classes in load order), then every free function,
    // generic ones included; never a constructor.
    const std::vector<const FunctionDecl*>& functions() const { return functions_; }
    // Free functions alone (generic ones included), in load order.
    const std::vector<const FunctionDecl*>& freeFunctions() const { return freeFunctions_; }
    // Ordered by key.
    const std::vector<IndexedClass>& classes() const { return classes_; }
    // Ordered by key; nested enums are named "Class.Enum".
    const std::vector<IndexedEnum>& enums() const { return enums_; }
    // Global variables and constants, in load order.
    const std::vector<const VarDecl*>& globals() const { return globals_; }

    // The file a declaration is in: a member's is its class's.
    const std::string& fileOf(const Decl& decl) const;
    // The class declaring a method, else null.
    const ClassDecl* ownerOf(const FunctionDecl& method) const;
    // The class whose key is `name` (a qualified name, as the analyser writes class types)
    // or, failing that, the first whose declared name is `name`.
    const IndexedClass* findClass(const std::string& name) const;

private:
    std::vector<const FunctionDecl*> functions_;
    std::vector<const FunctionDecl*> freeFunctions_;
    std::vector<IndexedClass> classes_;
    std::vector<IndexedEnum> enums_;
    std::vector<const VarDecl*> globals_;
    std::unordered_map<const Decl*, const ClassDecl*> owners_;
};

}  // namespace kvor
