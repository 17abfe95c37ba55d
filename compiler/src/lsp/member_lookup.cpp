// Names, member chains and the members of their types (see member_lookup.h).
#include "lsp/member_lookup.h"

#include <map>
#include <set>
#include <utility>

#include "frontend/path_normalize.h"
#include "lsp/lsp_server.h"
#include "lsp/source_text.h"
#include "lsp/symbol_text.h"
#include "sema/builtin_members.h"

namespace kvor {

namespace {

// The byte where the bracket group that ends right before `end` opens; npos when the
// brackets there do not balance.
std::size_t groupStart(std::string_view line, std::size_t end) {
    // Walks backwards with one counter shared by all three bracket kinds, closers adding and
    // openers subtracting. For "f(a[0])" and end 7 the depth runs 1, 2, 1, 0 and the answer is 1,
    // the index of the "(".
    int64_t depth = 0;
    // The test reads `at` before lowering it, so the body sees end-1 down to 0 and an `end` of 0
    // skips the loop despite the unsigned type.
    for (std::size_t at = end; at-- > 0;) {
        const char c = line[at];
        if (c == ')' || c == ']' || c == '>') ++depth;
        if (c == '(' || c == '[' || c == '<') --depth;
        // Holds at the very first byte if that is no bracket, so callers must check that a closing
        // bracket stands right before `end`, as chainEndingAt does.
        if (depth == 0) return at;
        // Reached only when the first byte looked at is an opener, since a group that was entered
        // by its closer returns at depth 0.
        if (depth < 0) break;
    }
    return std::string_view::npos;
}

// The filter for module listings. Class listings are more lenient: they hide private members only,
// and even those are offered inside the class itself.
bool hiddenFromOutside(int32_t visibility) {
    return visibility == Visibility::Private || visibility == Visibility::Internal;
}

std::string_view classKindWord(const ClassDecl& decl) {
    if (decl.isStruct) return "struct";
    if (decl.isInterface) return "interface";
    if (decl.isActor) return "actor";
    return "class";
}

// A declaration without a module belongs to "main", so a class Point there gets the key
// "main.Point". moduleMembers applies the same default when it compares modules.
std::string qualifiedKey(const Decl& decl, const std::string& name) {
    return (decl.module.empty() ? std::string("main") : decl.module) + "." + name;
}

}  // namespace

// Reads right to left and inserts at the front, so the links come out in source order. "a.b(1)[2]"
// first takes "[2]", then "(1)", then the name b, then a, giving a without suffixes and b with
// Call, Index. An empty result means that no plain chain of names ends there.
std::vector<ChainLink> chainEndingAt(std::string_view line, std::size_t end) {
    std::vector<ChainLink> links;
    std::size_t at = std::min(end, line.size());
    for (;;) {
        ChainLink link;
        // Calls, indexings and explicit type arguments written after the name, last first.
        while (at > 0 && (line[at - 1] == ')' || line[at - 1] == ']' || line[at - 1] == '>')) {
            const char close = line[at - 1];
            const std::size_t open = groupStart(line, at);
            // One unbalanced group discards the links already read too, because a chain that lacks
            // its beginning would resolve to something else.
            if (open == std::string_view::npos) return {};
            // Groups are met last first, so each goes to the front to restore the order of
            // evaluation. Type arguments are stepped over without leaving a suffix: "f<int>(x)"
            // yields just Call.
            if (close == ')') link.suffixes.insert(link.suffixes.begin(), ChainLink::Suffix::Call);
            if (close == ']') link.suffixes.insert(link.suffixes.begin(), ChainLink::Suffix::Index);
            at = open;
        }
        std::size_t start = at;
        while (start > 0 && isIdentifierByte(line[start - 1])) --start;
        // No name before the dot or the brackets, as in "(a).b", or a number such as "1.5":
        // neither can be looked up by name, so the whole chain is dropped.
        if (start == at || (line[start] >= '0' && line[start] <= '9')) return {};
        link.name = std::string(line.substr(start, at - start));
        links.insert(links.begin(), std::move(link));
        // Anything but a dot marks the chain's beginning, so "x+a.b" gives a and b. Otherwise the
        // next round ends at the dot and reads the receiver.
        if (start == 0 || line[start - 1] != '.') break;
        at = start - 1;
    }
    return links;
}

MemberLookup::MemberLookup(LookupPlace place) : place_(std::move(place)) {
    // Without a model there is no function, owner or visible name to find. chain() and members()
    // test for this themselves, while name() and the text helpers use the model directly and need
    // it set.
    if (place_.model == nullptr) return;
    function_ = functionAroundLine(place_.model->program(), place_.key, place_.line, &owner_);
    // The visible names depend on the line as well as the function. Outside a function the list
    // stays empty and name() goes on to the wider scopes.
    if (function_ != nullptr) names_ = namesVisibleAt(*function_, place_.line);
}

std::string MemberLookup::typeText(const Type& type) const { return typeDisplayName(type, place_.model->types()); }

std::string MemberLookup::hoverTypeText(const Type& type) const {
    // Without semantic results the type can only be printed as it stands, not with qualified
    // names.
    const Semantic* semantic = place_.model->types();
    return semantic != nullptr ? semantic->qualifiedTypeText(type) : typeToText(type);
}

// Also takes dotted names, which chain() and follow() build from several links. Aliases are tried
// first, so an alias wins over a module of the same name. An empty string means no match.
std::string MemberLookup::moduleNamed(const std::string& word) const {
    const Program& program = place_.model->program();
    for (const auto& [alias, module] : program.aliases) {
        if (alias == word) return module;
    }
    for (const auto& [module, file] : program.modules) {
        if (module == word) return module;
    }
    return "";
}

Denoted MemberLookup::valueOf(const Type& type, const Decl* decl) const {
    Denoted value;
    value.kind = Denoted::Kind::Value;
    value.type = type;
    value.decl = decl;
    return value;
}

// Finds the class record and, through `key`, the name it is filed under. The type's name is tried
// as it is, then through the declaration index. `key` may be written even when the result is null,
// so callers must test the result first.
const ClassInfo* MemberLookup::classOf(const Type& type, std::string* key) const {
    const Semantic* semantic = place_.model->types();
    if (type.kind != TypeKind::Class || semantic == nullptr) return nullptr;
    const std::string& name = type.name.str();
    if (const ClassInfo* info = semantic->findClass(name)) {
        *key = name;
        return info;
    }
    const IndexedClass* entry = place_.model->declarations.findClass(name);
    if (entry == nullptr) return nullptr;
    *key = entry->key;
    return semantic->findClass(entry->key);
}

// Scopes are tried from the inside out and the first match wins: `this`, locals, members of the
// enclosing class, globals, modules, classes, enums, free functions. Moving a block changes which
// declaration shadows another.
Denoted MemberLookup::name(const std::string& word) const {
    const DeclarationIndex& index = place_.model->declarations;
    if (word == "this") {
        // owner_ is dereferenced next, so reachesThis() may be true only when an owner is set.
        if (!reachesThis()) return {};
        return valueOf(Type::makeClass(qualifiedKey(*owner_, owner_->name)), owner_);
    }
    if (const VisibleName* local = findVisibleName(names_, word)) {
        // A local whose type is unknown still counts as found, with a default type, so that it
        // keeps shadowing outer names.
        Denoted value = valueOf(local->type != nullptr ? *local->type : Type(), nullptr);
        value.local = local;
        return value;
    }
    if (owner_ != nullptr) {
        // Looking the word up as a member of the owner's own type brings in inherited members and,
        // for the owner itself, private ones.
        const Denoted self = valueOf(Type::makeClass(qualifiedKey(*owner_, owner_->name)), owner_);
        const OfferedMember found = member(self, word);
        // Methods resolve by bare name even where `this` is out of reach. Fields and properties
        // need `this`, and without it the search goes on to the globals.
        if (found.shown != nullptr) return valueOf(found.shown->returnType, found.shown);
        if (!found.name.empty() && reachesThis()) return valueOf(found.type, found.decl);
    }
    const VarDecl* global = nullptr;
    for (const VarDecl* candidate : index.globals()) {
        if (candidate->name != word) continue;
        // The first match is kept until one from the current file replaces it. With matches in
        // other.k, here.k and third.k, seen from here.k, the second is chosen and the third does
        // not displace it.
        if (global == nullptr || normalizePath(index.fileOf(*candidate)) == place_.key) global = candidate;
    }
    if (global != nullptr) return valueOf(global->type, global);
    if (std::string module = moduleNamed(word); !module.empty()) {
        Denoted denoted;
        denoted.kind = Denoted::Kind::Module;
        denoted.name = std::move(module);
        return denoted;
    }
    if (const IndexedClass* entry = index.findClass(word)) {
        Denoted denoted;
        denoted.kind = Denoted::Kind::Class;
        denoted.name = entry->key;
        denoted.decl = entry->decl;
        return denoted;
    }
    for (const IndexedEnum& entry : index.enums()) {
        if (entry.decl->name != word) continue;
        Denoted denoted;
        denoted.kind = Denoted::Kind::Enum;
        denoted.name = entry.key;
        denoted.decl = entry.decl;
        return denoted;
    }
    for (const FunctionDecl* fn : index.freeFunctions()) {
        // The value has the return type but keeps the function as its declaration, which is how
        // afterSuffixes knows that the first call is already accounted for. Among overloads the
        // first one indexed is taken.
        if (fn->name == word) return valueOf(fn->returnType, fn);
    }
    return {};
}

// Applies the suffixes left to right, each to the result of the one before. A list of lists of
// strings followed by two indexings becomes a list of strings, then a string. With no suffixes the
// input comes back unchanged, whatever its kind.
Denoted MemberLookup::afterSuffixes(Denoted value, const std::vector<ChainLink::Suffix>& suffixes) const {
    for (const ChainLink::Suffix suffix : suffixes) {
        // Only values can be called or indexed here, so a suffix on a module, class or enum name
        // ends the lookup.
        if (value.kind != Denoted::Kind::Value) return {};
        const Type type = value.type;
        if (suffix == ChainLink::Suffix::Call) {
            // A function or method already stands for what it returns.
            if (value.decl != nullptr && value.decl->kind == DeclKind::Function) {
                // Clearing the declaration lets just one call be absorbed. In "f()()" the second
                // call must then find a function type in what f returns.
                value.decl = nullptr;
                value.local = nullptr;
                continue;
            }
            // A value of function type, a built-in method included, yields its element type, which
            // holds the result.
            if (type.kind != TypeKind::Function || !type.elem) return {};
            value = valueOf(*type.elem, nullptr);
            continue;
        }
        if ((type.kind == TypeKind::List || type.kind == TypeKind::Array) && type.elem) {
            value = valueOf(*type.elem, nullptr);
        } else if (type.kind == TypeKind::Map && type.second) {
            // Indexing a map gives its value type, not its key type.
            value = valueOf(*type.second, nullptr);
        } else if (type.kind == TypeKind::String) {
            value = valueOf(Type(TypeKind::Char, 8), nullptr);
        } else {
            return {};
        }
    }
    return value;
}

Denoted MemberLookup::follow(const Denoted& receiver, const ChainLink& link) const {
    if (receiver.kind == Denoted::Kind::Module) {
        // Tried before the members, so after "lib" the link "core" means the module "lib.core"
        // even if lib also declares something called core.
        if (std::string module = moduleNamed(receiver.name + "." + link.name); !module.empty()) {
            Denoted denoted;
            denoted.kind = Denoted::Kind::Module;
            denoted.name = std::move(module);
            return denoted;
        }
    }
    if (receiver.kind == Denoted::Kind::Class) {
        const Semantic* semantic = place_.model->types();
        const ClassInfo* info = semantic != nullptr ? semantic->findClass(receiver.name) : nullptr;
        if (info != nullptr) {
            // Nested enums are not in the list that members() gives for a class name, so they are
            // looked up in the class record. No declaration is attached; enumNamed finds it later
            // by the stored name.
            auto nested = info->nestedEnums.find(link.name);
            if (nested != info->nestedEnums.end()) {
                Denoted denoted;
                denoted.kind = Denoted::Kind::Enum;
                denoted.name = nested->second;
                return denoted;
            }
        }
    }
    const OfferedMember found = member(receiver, link.name);
    if (found.name.empty()) return {};
    switch (found.kind) {
        case OfferedMember::Kind::Method:
        case OfferedMember::Kind::Function:
            // A built-in member stands for a function type whose element is its result.
            if (found.shown == nullptr) return found.type.kind == TypeKind::Function ? valueOf(found.type, nullptr) : Denoted();
            // The declaration travels with the return type so that a following Call suffix is
            // absorbed instead of being applied to the result.
            return valueOf(found.shown->returnType, found.shown);
        case OfferedMember::Kind::Class: {
            Denoted denoted;
            denoted.kind = Denoted::Kind::Class;
            // The cast relies on moduleMembers being the one place that makes members of kind
            // Class, with a ClassDecl behind each. The Enum case below relies on the same for
            // EnumDecl.
            denoted.name = qualifiedKey(*found.decl, static_cast<const ClassDecl*>(found.decl)->name);
            denoted.decl = found.decl;
            return denoted;
        }
        case OfferedMember::Kind::Enum: {
            Denoted denoted;
            denoted.kind = Denoted::Kind::Enum;
            denoted.name = qualifiedKey(*found.decl, static_cast<const EnumDecl*>(found.decl)->name);
            denoted.decl = found.decl;
            return denoted;
        }
        default: return valueOf(found.type, found.decl);
    }
}

// Resolves the first link by scope, then follows the others one at a time, applying each link's
// suffixes before the next name is looked up in the result.
Denoted MemberLookup::chain(const std::vector<ChainLink>& links) const {
    if (links.empty() || place_.model == nullptr) return {};
    Denoted denoted = name(links.front().name);
    // Index of the first link not yet consumed; it grows when several links together name a
    // module.
    std::size_t next = 1;
    // A dotted module name ("lib.core") is one receiver.
    if (denoted.kind == Denoted::Kind::Nothing || denoted.kind == Denoted::Kind::Module) {
        std::string joined = links.front().name;
        // Keeps going after a match, so the longest module name wins. For "lib.core.run" with
        // modules lib and lib.core, the second link sets `next` to 2, "lib.core.run" matches
        // nothing, and run is then followed as a member. A call or index ends the joining.
        for (std::size_t i = 1; i < links.size() && links[i - 1].suffixes.empty(); ++i) {
            joined += "." + links[i].name;
            if (std::string module = moduleNamed(joined); !module.empty()) {
                denoted = Denoted();
                denoted.kind = Denoted::Kind::Module;
                denoted.name = std::move(module);
                next = i + 1;
            }
        }
    }
    // If links were joined above, the first one has no suffixes, so this step leaves the module as
    // it is.
    denoted = afterSuffixes(std::move(denoted), links.front().suffixes);
    for (std::size_t i = next; i < links.size() && denoted.kind != Denoted::Kind::Nothing; ++i) {
        denoted = afterSuffixes(follow(denoted, links[i]), links[i].suffixes);
    }
    return denoted;
}

void MemberLookup::classMembers(const std::string& start, std::vector<OfferedMember>& out) const {
    const Semantic* semantic = place_.model->types();
    std::set<std::string> seen;  // a member of a derived class hides its base's
    std::string key = start;
    // The bound ends the walk when base classes form a cycle, which source under editing may well
    // contain.
    for (int depth = 0; depth < 64 && !key.empty(); ++depth) {
        const ClassInfo* info = semantic->findClass(key);
        if (info == nullptr || info->decl == nullptr) return;
        const ClassDecl& decl = *info->decl;
        // Compared anew at each level, so a base's private members stay hidden from a place inside
        // the derived class.
        const bool inside = owner_ == &decl;
        const std::string shown = classDisplayName(key, semantic);
        // A field or property, with the type the class record resolved for it.
        auto addVariable = [&](OfferedMember::Kind kind, const Decl& declared, const std::string& name,
                               int32_t visibility, const Type& written, const Type* resolved) {
            // Visibility is tested before the name is recorded, so a private member that is not
            // offered does not hide an accessible one of the same name in a base.
            if ((visibility == Visibility::Private && !inside) || !seen.insert(name).second) return;
            OfferedMember member;
            member.kind = kind;
            member.name = name;
            member.decl = &declared;
            member.type = resolved != nullptr ? *resolved : written;
            member.ownerText = shown;
            member.detail = typeText(member.type) + " " + shown + "." + name;
            out.push_back(std::move(member));
        };
        for (const auto& field : decl.fields) {
            auto resolved = info->fields.find(field->name);
            addVariable(OfferedMember::Kind::Field, *field, field->name, field->visibility, field->type,
                        resolved != info->fields.end() ? &resolved->second.type : nullptr);
        }
        for (const auto& property : decl.properties) {
            auto resolved = info->properties.find(property->name);
            addVariable(OfferedMember::Kind::Property, *property, property->name, property->visibility, property->type,
                        resolved != info->properties.end() ? &resolved->second.type : nullptr);
        }
        // Separates overloads from overrides. If a class has draw() and draw(int), the second is
        // in both sets and is kept. At the base this set is empty again while `seen` still holds
        // draw, so the base's draw is skipped.
        std::set<std::string> ownMethods;
        for (const FunctionDecl* method : info->methods) {
            if (method->isSynthesized || method->isConstructor) continue;
            if (method->visibility == Visibility::Private && !inside) continue;
            if (seen.count(method->name) && !ownMethods.count(method->name)) continue;  // overridden
            seen.insert(method->name);
            ownMethods.insert(method->name);
            OfferedMember member;
            member.kind = OfferedMember::Kind::Method;
            member.name = method->name;
            member.shown = method;
            // `shown` is the method as the class record has it and supplies signature and return
            // type; `decl` is meant to lead to the source, and stays the same method if no written
            // one matches.
            member.decl = method;
            // An instance's method is written in its template.
            for (const auto& written : decl.methods) {
                if (written->name == method->name && written->params.size() == method->params.size()) {
                    member.decl = written.get();
                    break;
                }
            }
            member.ownerText = shown;
            member.detail = signatureText(*method, semantic);
            out.push_back(std::move(member));
        }
        key = info->base;
    }
}

// Lists functions, classes, enums and globals in that order, without removing duplicates.
// Overloads each get an entry, and member() takes the first entry that fits a name.
void MemberLookup::moduleMembers(const std::string& module, std::vector<OfferedMember>& out) const {
    const DeclarationIndex& index = place_.model->declarations;
    const Semantic* semantic = place_.model->types();
    auto inModule = [&](const Decl& decl) { return (decl.module.empty() ? "main" : decl.module) == module; };
    for (const FunctionDecl* fn : index.freeFunctions()) {
        if (!inModule(*fn) || hiddenFromOutside(fn->visibility)) continue;
        OfferedMember member;
        member.kind = OfferedMember::Kind::Function;
        member.name = fn->name;
        member.decl = fn;
        member.shown = fn;
        member.detail = signatureText(*fn, semantic);
        out.push_back(std::move(member));
    }
    for (const IndexedClass& entry : index.classes()) {
        if (!inModule(*entry.decl) || hiddenFromOutside(entry.decl->visibility)) continue;
        OfferedMember member;
        member.kind = OfferedMember::Kind::Class;
        member.name = entry.decl->name;
        member.decl = entry.decl;
        member.detail = std::string(classKindWord(*entry.decl)) + " " + classDisplayName(entry.key, semantic);
        out.push_back(std::move(member));
    }
    for (const IndexedEnum& entry : index.enums()) {
        const EnumDecl& decl = *entry.decl;
        // A dot in the name marks an enum nested in a class, which follow() reaches through that
        // class instead.
        if (!inModule(decl) || hiddenFromOutside(decl.visibility) || decl.name.find('.') != std::string::npos) continue;
        OfferedMember member;
        member.kind = OfferedMember::Kind::Enum;
        member.name = decl.name;
        member.decl = &decl;
        member.detail = "enum " + decl.name;
        out.push_back(std::move(member));
    }
    for (const VarDecl* global : index.globals()) {
        if (!inModule(*global) || hiddenFromOutside(global->visibility)) continue;
        OfferedMember member;
        member.kind = OfferedMember::Kind::Global;
        member.name = global->name;
        member.decl = global;
        member.type = global->type;
        member.detail = typeText(global->type) + " " + global->name;
        out.push_back(std::move(member));
    }
}

// Turns a table row into an offered member, with types worked out for this receiver. `shown` stays
// unset, and follow() uses that to tell built-in methods from declared ones.
OfferedMember MemberLookup::builtinMember(const BuiltinMember& row, const Type& receiver) const {
    const Type result = builtinMemberType(row.result, receiver);
    // A fixed width is part of what a count is.
    const std::string resultText = row.result == MemberType::Int32 ? "int<32>" : typeText(result);
    OfferedMember member;
    member.name = row.name;
    member.builtin = &row;
    member.doc = row.doc;
    if (row.shape == MemberShape::Read) {
        member.kind = OfferedMember::Kind::Property;
        member.type = result;
        member.detail = resultText + " " + row.name;
        return member;
    }
    // A call of a method reads as a function type's element.
    member.kind = OfferedMember::Kind::Method;
    member.type = Type(TypeKind::Function);
    // Wrapping the result in a function type lets afterSuffixes unwrap it on a call, so without
    // the call the member does not pass for its result.
    member.type.elem = makeSharedType(result);
    for (const MemberParam& param : row.params) {
        member.parameters.push_back(typeText(builtinMemberType(param.type, receiver)) + " " + param.name);
    }
    member.detail = std::string(row.name) + "(";
    for (std::size_t i = 0; i < member.parameters.size(); ++i) member.detail += (i ? ", " : "") + member.parameters[i];
    member.detail += ")";
    // The result is appended after a colon, and a method that returns nothing ends at its closing
    // parenthesis.
    if (result.kind != TypeKind::Void) member.detail += ": " + resultText;
    return member;
}

void MemberLookup::builtinMembers(const Type& type, std::vector<OfferedMember>& out) const {
    // A name both read and called (an option's IsSome, a task's Wait) is offered as the
    // method, where the first of its rows stands.
    static const std::vector<std::string> noTraits;
    // The traits an enum derives add to its built-in members, so its declaration is needed first.
    // Other types, and enums not found, get the plain set.
    const EnumDecl* decl = type.kind == TypeKind::Enum ? enumNamed(type.name, nullptr) : nullptr;
    std::map<std::string, std::size_t> offered;
    for (const BuiltinMember* row : builtinMembersOf(type, decl != nullptr ? decl->derives : noTraits)) {
        // The position is one in `out`, not a row number, because the caller may have put an
        // enum's variants there already. emplace keeps the first position when the name comes
        // again.
        auto [at, fresh] = offered.emplace(row->name, out.size());
        if (fresh) {
            out.push_back(builtinMember(*row, type));
        } else if (row->shape == MemberShape::Call) {
            out[at->second] = builtinMember(*row, type);
        }
    }
}

std::vector<OfferedMember> MemberLookup::members(const Denoted& receiver) const {
    std::vector<OfferedMember> out;
    if (place_.model == nullptr) return out;
    switch (receiver.kind) {
        case Denoted::Kind::Module: moduleMembers(receiver.name, out); break;
        case Denoted::Kind::Value: {
            std::string key;
            // A value whose class has no record falls through to the built-in members, as do
            // values of other types.
            if (classOf(receiver.type, &key) != nullptr) {
                classMembers(key, out);
                break;
            }
            builtinMembers(receiver.type, out);
            break;
        }
        case Denoted::Kind::Class: {
            // Through the class's name: its static methods.
            std::vector<OfferedMember> all;
            classMembers(receiver.name, all);
            for (OfferedMember& member : all) {
                // `shown` may be dereferenced because the kind is tested first and classMembers
                // sets it for each method.
                if (member.kind == OfferedMember::Kind::Method && member.shown->isStatic) out.push_back(std::move(member));
            }
            break;
        }
        case Denoted::Kind::Enum: {
            const EnumDecl* decl = enumNamed(receiver.name, receiver.decl);
            if (decl == nullptr) break;
            // Drops the outer class: "Shape.Kind" is shown as "Kind". Without a dot, rfind gives
            // npos, adding 1 wraps to 0, and the whole name remains.
            const std::string shown = decl->name.substr(decl->name.rfind('.') + 1);
            for (const EnumVariant& variant : decl->variants) {
                OfferedMember member;
                member.kind = OfferedMember::Kind::Variant;
                member.name = variant.name;
                member.decl = decl;
                member.detail = shown + "." + variant.name;
                out.push_back(std::move(member));
            }
            // Beside its variants, what every enum has (FromInt ...).
            Type type(TypeKind::Enum, 64);
            // builtinMembers looks the enum up again by this name to learn which traits it
            // derives.
            type.name = receiver.name;
            builtinMembers(type, out);
            break;
        }
        default: break;
    }
    return out;
}

// Prefers the semantic table and otherwise returns `fallback`, which must be null or point to an
// EnumDecl, as the cast does not check. The result can be null.
const EnumDecl* MemberLookup::enumNamed(const std::string& name, const Decl* fallback) const {
    if (const Semantic* semantic = place_.model != nullptr ? place_.model->types() : nullptr) {
        auto found = semantic->enums.find(name);
        if (found != semantic->enums.end()) return found->second;
    }
    return static_cast<const EnumDecl*>(fallback);
}

// Builds the full list and moves out the first entry with that name, so lookup and listing follow
// the same visibility and hiding rules. Callers recognise a miss by the empty name.
OfferedMember MemberLookup::member(const Denoted& receiver, const std::string& word) const {
    for (OfferedMember& found : members(receiver)) {
        if (found.name == word) return std::move(found);
    }
    return {};
}

}  // namespace kvor
