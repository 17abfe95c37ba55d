// What the names and member chains of a line denote in one analysis: the receiver before
// a dot (`st`, `shapes`, `xs[0]`, `this.items`, `make().next`), its type, and the members
// that type offers. Hover, definition, signature help and completion read them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast.h"
#include "lsp/visible_names.h"

namespace kvor {

struct Analysis;
struct BuiltinMember;
struct ClassInfo;

// One link of a member chain as the text writes it: a name and the calls and indexings
// written after it.
struct ChainLink {
    enum class Suffix { Call, Index };
    std::string name;
    std::vector<Suffix> suffixes;
};

// The chain that ends right before byte `end` of `line` (`end` is the byte after the
// chain, normally a '.'), first link first; empty when the text there is no chain of
// names (a literal, a parenthesised expression).
std::vector<ChainLink> chainEndingAt(std::string_view line, std::size_t end);

// Where a lookup stands: an analysis, the document's file and a 1-based line of the text
// that analysis read.
struct LookupPlace {
    const Analysis* model = nullptr;
    std::string key;   // normalised path of the document
    int32_t line = 0;
};

// What a name or a chain denotes.
struct Denoted {
    enum class Kind { Nothing, Value, Module, Class, Enum };
    Kind kind = Kind::Nothing;
    Type type;                          // Value: its type as the analysis knows it
    std::string name;                   // Module: its name; Class and Enum: the qualified key
    const Decl* decl = nullptr;         // the declaration written for it, when there is one
    const VisibleName* local = nullptr; // a name of the body around the line
};

// A member that a class, a module or an enum offers.
struct OfferedMember {
    enum class Kind { Field, Property, Method, Function, Class, Enum, Global, Variant };
    Kind kind = Kind::Field;
    std::string name;
    std::string detail;                   // the completion detail
    const Decl* decl = nullptr;           // where it is written (a method: its template's)
    const FunctionDecl* shown = nullptr;  // a method or function: what its signature reads
    Type type;                            // a field, property or global: its type
    std::string ownerText;                // a class member: its class as the program writes it
    // A member of a built-in type: its row, its parameters as shown ("int x") and its
    // documentation line.
    const BuiltinMember* builtin = nullptr;
    std::vector<std::string> parameters;
    std::string doc;
};

class MemberLookup {
public:
    explicit MemberLookup(LookupPlace place);

    // The body around the line (null outside every function) and its class.
    const FunctionDecl* function() const { return function_; }
    const ClassDecl* owner() const { return owner_; }
    // Inside a body of a class that is no static method: `this` and its fields and
    // properties are named there (before globals of the same names).
    bool reachesThis() const { return owner_ != nullptr && (function_ == nullptr || !function_->isStatic); }
    const std::vector<VisibleName>& names() const { return names_; }

    // The name as the line sees it: a name of the body, a field of the class around it, a
    // global, a module or import alias, a class or an enum.
    Denoted name(const std::string& word) const;
    // The chain followed link by link.
    Denoted chain(const std::vector<ChainLink>& links) const;
    // The members `receiver` offers (a class's with those of its bases, a module's public
    // declarations, an enum's variants), in declaration order.
    std::vector<OfferedMember> members(const Denoted& receiver) const;
    // The member `word` of `receiver`, else one of kind Field with an empty name.
    OfferedMember member(const Denoted& receiver, const std::string& word) const;

    // The type shown for a type (a generic instance as its template over its arguments).
    std::string typeText(const Type& type) const;
    // The type a hover shows for a variable or field: as the program writes it, an
    // imported module's classes with their module ("inv.Item", "list<inv.Item>").
    std::string hoverTypeText(const Type& type) const;

private:
    Denoted afterSuffixes(Denoted value, const std::vector<ChainLink::Suffix>& suffixes) const;
    Denoted follow(const Denoted& receiver, const ChainLink& link) const;
    const ClassInfo* classOf(const Type& type, std::string* key) const;
    Denoted valueOf(const Type& type, const Decl* decl) const;
    void classMembers(const std::string& key, std::vector<OfferedMember>& out) const;
    void moduleMembers(const std::string& module, std::vector<OfferedMember>& out) const;
    // The members a list, map, option, result, task, channel, enum ... has built in: the
    // rows of its type that its derived traits allow, a name both read and called offered once.
    void builtinMembers(const Type& type, std::vector<OfferedMember>& out) const;
    // The declaration of the enum `name` (its semantic key), else `fallback`'s.
    const EnumDecl* enumNamed(const std::string& name, const Decl* fallback) const;
    OfferedMember builtinMember(const BuiltinMember& row, const Type& receiver) const;
    std::string moduleNamed(const std::string& word) const;

    LookupPlace place_;
    const FunctionDecl* function_ = nullptr;
    const ClassDecl* owner_ = nullptr;
    std::vector<VisibleName> names_;
};

}  // namespace kvor
