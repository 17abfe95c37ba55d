// Navigation: hover, go to definition, references and document symbols. Names are
// resolved by name, not by scope: the word under the cursor is looked up among the
// program's functions, classes, enums and globals, after a few built-in names; after a
// dot, the type of what stands before it gives the member, and inside a body its own names
// (locals, parameters, the fields of its class) come first. Places come from the analysis
// of the current text when it parses (see lsp_server.h).
#include <array>
#include <optional>
#include <utility>

#include "frontend/path_normalize.h"
#include "lsp/member_lookup.h"
#include "lsp/lsp_server.h"

namespace kvor {

namespace {

// The count is part of the type: a twelfth name does not compile until 11 is raised, and taking a
// name out without lowering it leaves an empty entry, which isPrimitiveName would then match for
// an empty word.
constexpr std::array<std::string_view, 11> kPrimitiveNames = {
    "int", "float", "double", "bool", "char", "string", "u8", "u16", "u32", "u64", "void"};

// Exact, case-sensitive comparison. hover describes a word that matches, while definition answers
// null for it before any lookup, since a primitive type has no place in the source.
bool isPrimitiveName(std::string_view word) {
    for (std::string_view name : kPrimitiveNames) {
        if (name == word) return true;
    }
    return false;
}

// The flags are tested in order, so a declaration with more than one set takes the first word. An
// actor has its own word here, though documentSymbol reports it under the kind Class.
std::string_view classWord(const ClassDecl& decl) {
    if (decl.isStruct) return "struct";
    if (decl.isInterface) return "interface";
    if (decl.isActor) return "actor";
    return "class";
}

// "file:line" of a declaration.
std::string fileAndLine(const DeclarationIndex& index, const Decl& decl) {
    return index.fileOf(decl) + ":" + std::to_string(decl.line);
}

// The part of a nested enum's name ("Shape.Kind") that its declaration line shows.
std::string declaredName(const std::string& name) {
    // Cuts at the last dot: "Shape.Kind" gives "Kind", and a name without a dot comes back whole.
    // nameRange searches the source line for this part, because the qualified form need not be
    // written there.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Only the declaration's path is normalised here, so `key` must already have gone through
// normalizePath or equal files compare as different.
bool inFile(const DeclarationIndex& index, const Decl& decl, const std::string& key) {
    return normalizePath(index.fileOf(decl)) == key;
}

bool endsWithMember(const std::string& key, const std::string& word) {
    // The size test comes first because the subtractions after it are unsigned and would wrap for
    // a short key. For "Shape.Kind" and "Kind": 10 > 5, the tail from index 6 matches and index 5
    // is the dot. ".Kind" fails, as nothing stands before its dot.
    return key.size() > word.size() + 1 && key.compare(key.size() - word.size(), word.size(), word) == 0 &&
           key[key.size() - word.size() - 1] == '.';
}

// The entry (of a list ordered by key) whose key is `word`, else the first whose key ends
// with "." + `word`.
template <typename Entry>
const Entry* lookupByKey(const std::vector<Entry>& entries, const std::string& word) {
    // Two passes, so that an exact key wins even when an entry that merely ends with the word
    // stands earlier in the list.
    for (const Entry& entry : entries) {
        if (entry.key == word) return &entry;
    }
    // Several qualified keys may end with the same word; the list's order decides. With "A.Kind"
    // and "B.Kind", the word "Kind" gives "A.Kind".
    for (const Entry& entry : entries) {
        if (endsWithMember(entry.key, word)) return &entry;
    }
    return nullptr;
}

// hover asks this before it looks at the program, so these words get this text even where the
// program declares a member or function of the same name. nullopt lets hover go on to its other
// lookups.
std::optional<std::string> builtinHover(const std::string& word) {
    if (word == "print" || word == "println") {
        return "builtin\n\n`" + word +
               "(a, b, ...)` imprime os valores (concatenação com coerção; println acrescenta uma quebra de linha)";
    }
    if (word == "toString") return "builtin\n\n`toString(x)` converte int, uint, float, bool ou char em string";
    if (word == "clock_ns") return "builtin\n\n`clock_ns()` relógio de alta resolução em nanossegundos (QPC)";
    if (isPrimitiveName(word)) return "tipo primitivo `" + word + "`";
    return std::nullopt;
}

// A function's signature, its module when that is not the root, and its place. `shown` is
// what the signature reads (a generic instance's method shows its instance's types),
// `written` the declaration in the source.
std::string functionHover(const Analysis& model, const FunctionDecl& shown, const FunctionDecl& written) {
    const DeclarationIndex& index = model.declarations;
    std::string text = "`" + signatureText(shown, model.types()) + "`";
    // The owner and the place are asked of `written`, the signature of `shown`; the two may be
    // different objects for a method of a generic instance. A method takes its module from its
    // class, a free function from itself.
    const ClassDecl* owner = index.ownerOf(written);
    const std::string& module = owner != nullptr ? owner->module : written.module;
    if (!module.empty() && module != "main") text += "\n\nmódulo: " + module;
    return text + "\n" + fileAndLine(index, written);
}

// A function of the document's own file first, as a call by that bare name reaches it.
std::optional<std::string> declarationHover(const Analysis& model, const std::string& word, const std::string& key) {
    const DeclarationIndex& index = model.declarations;
    const Semantic* semantic = model.types();
    // Keeps the first function of that name from another file while the loop goes on looking for
    // one in the document's own file, which returns at once.
    const FunctionDecl* named = nullptr;
    for (const FunctionDecl* fn : index.functions()) {
        if (fn->name != word) continue;
        if (inFile(index, *fn, key)) return functionHover(model, *fn, *fn);
        if (named == nullptr) named = fn;
    }
    if (named != nullptr) return functionHover(model, *named, *named);
    if (const IndexedClass* entry = lookupByKey(index.classes(), word)) {
        const ClassDecl& decl = *entry->decl;
        const ClassInfo* info = semantic != nullptr ? semantic->findClass(entry->key) : nullptr;
        // The semantic entry under this key may belong to another declaration than the indexed
        // one. Its base and method count would then describe the wrong class, so it is dropped and
        // the counts come from the syntax tree alone.
        if (info != nullptr && info->decl != &decl) info = nullptr;
        std::string text = "`" + std::string(classWord(decl)) + " " + decl.name + "`";
        if (info != nullptr && !info->base.empty()) {
            const ClassInfo* base = semantic->findClass(info->base);
            // A base whose declaration is known shows the name written there; otherwise the name
            // is derived from its semantic key.
            text += " : " + (base != nullptr && base->decl != nullptr ? base->decl->name : sourceName(info->base));
        }
        std::size_t methods = 0;
        if (info != nullptr) {
            methods = info->methods.size();
        } else {
            // Without semantic information the methods are counted from the declaration,
            // constructors left out: a class with one constructor and two methods shows 2. The
            // field count comes from the declaration in both cases.
            for (const auto& method : decl.methods) methods += method->isConstructor ? 0 : 1;
        }
        text += "\n\n" + std::to_string(decl.fields.size()) + " campo(s), " + std::to_string(methods) + " método(s)";
        return text + "\n" + fileAndLine(index, decl);
    }
    if (const IndexedEnum* entry = lookupByKey(index.enums(), word)) {
        const EnumDecl& decl = *entry->decl;
        bool withData = decl.hasPayloadVariants;
        // An analysis that stopped early may not have set hasPayloadVariants, so the variants
        // themselves are asked too. One variant with a payload is enough to make the enum "com
        // dados".
        if (!model.complete) {
            for (const EnumVariant& variant : decl.variants) withData = withData || variant.hasPayload;
        }
        std::string text = "`enum " + decl.name + "` — " + std::to_string(decl.variants.size()) + " variante(s)";
        if (withData) text += " (com dados)";
        return text + "\n" + fileAndLine(index, decl);
    }
    // The first global of that name answers, whatever its file; unlike the functions above,
    // globals get no preference for the document's own file.
    for (const VarDecl* global : index.globals()) {
        if (global->name != word) continue;
        std::string text = std::string(global->isConst ? "const " : "variável global ") +
                           typeDisplayName(global->type, semantic) + " " + global->name;
        // The value the analysis computed; none when it stopped before reaching it.
        const std::optional<ConstantValue> value =
            semantic != nullptr ? semantic->constantValue(*global) : std::nullopt;
        if (value) text += " = " + constantText(*value);
        return text + "\n" + fileAndLine(index, *global);
    }
    return std::nullopt;
}

// The declaration named `word`: a function (methods first), else a class, else an enum,
// else a global; only declarations of the file `key` when it is not empty. A class's name
// is the class, not its constructor.
const Decl* findDeclaration(const DeclarationIndex& index, const std::string& word, const std::string& key) {
    // An empty `key` accepts a declaration from any file. definition relies on this: it asks with
    // the document's key first and with an empty one when that finds nothing.
    auto accept = [&](const Decl& decl) { return key.empty() || inFile(index, decl, key); };
    for (const FunctionDecl* fn : index.functions()) {
        if (fn->name == word && accept(*fn)) return fn;
    }
    for (const IndexedClass& entry : index.classes()) {
        if (entry.decl->name == word && accept(*entry.decl)) return entry.decl;
    }
    for (const IndexedEnum& entry : index.enums()) {
        if (entry.decl->name == word && accept(*entry.decl)) return entry.decl;
    }
    for (const VarDecl* global : index.globals()) {
        if (global->name == word && accept(*global)) return global;
    }
    return nullptr;
}

// The text of a name that a body or a class declares: its kind, its type as written (or
// inferred) and its place.
std::string scopedNameText(std::string_view what, const std::string& type, const std::string& name,
                           const std::string& file, int32_t line) {
    // `line` is printed as it is given, so it must be the 1-based line of a declaration and not
    // the 0-based line of an LSP position.
    return std::string(what) + " " + type + " " + name + "\n" + file + ":" + std::to_string(line);
}

std::string_view visibleNameWord(const VisibleName& name) {
    return name.kind == VisibleName::Kind::Local ? "variável local" : "parâmetro";
}

// Any kind other than Property reads as "campo", so callers check isVariableMember first.
std::string_view memberWord(const OfferedMember& member) {
    return member.kind == OfferedMember::Kind::Property ? "propriedade" : "campo";
}

bool isVariableMember(const OfferedMember& member) {
    return member.kind == OfferedMember::Kind::Field || member.kind == OfferedMember::Kind::Property;
}

// The module an import line names at `cursor` (`import lib.core as C;`): the dotted
// name up to the cursor's word when that is a module, else the whole name; the alias
// stands for the whole name. "" when the line is no module import or the cursor is
// elsewhere on it.
std::string importedModuleAt(const CursorWord& cursor, const Program& program) {
    const std::string_view line = cursor.line;
    std::size_t at = line.find_first_not_of(" \t");
    // The seven characters include the space, so "imports" or "import;" is no import line. On a
    // shorter line substr returns what there is, and the comparison simply fails.
    if (at == std::string_view::npos || line.substr(at, 7) != "import ") return "";
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string_view::npos) return "";
    std::size_t end = at;
    while (end < line.size() && (isIdentifierByte(line[end]) || line[end] == '.')) ++end;
    const std::string whole(line.substr(at, end - at));
    auto known = [&](const std::string& name) {
        for (const auto& [module, file] : program.modules) {
            if (module == name) return true;
        }
        return false;
    };
    const WordAt& word = cursor.word;
    // For `import lib.core as C;` the name spans bytes 7 to 15. On `lib` the prefix is "lib",
    // returned if such a module is loaded, else "lib.core" is tried; on `core` the prefix is
    // already the whole name.
    if (word.start >= at && word.end <= end) {
        const std::string prefix(line.substr(at, word.end - at));
        return known(prefix) ? prefix : (known(whole) ? whole : "");
    }
    // `as ALIAS`
    std::size_t alias = line.find_first_not_of(" \t", end);
    // The npos test must come first, because substr throws for a start beyond the line. In `import
    // lib.core as C;` the word `as` starts at 16, so a cursor on `as` itself gives "" and one on
    // `C`, at 19, gives the module.
    if (alias == std::string_view::npos || line.substr(alias, 3) != "as " || word.start <= alias + 2) return "";
    return known(whole) ? whole : "";
}

}  // namespace

// Asks the places in order, and the first one where the word names a module of its program
// answers. A result without a model means that no module was found; callers test `model` before
// they use the rest.
ModuleAt moduleAtCursor(const std::vector<LookupPlace>& places, const CursorWord& cursor) {
    if (cursor.word.word.empty()) return {};
    for (const LookupPlace& place : places) {
        const Program& program = place.model->program();
        std::string name = importedModuleAt(cursor, program);
        if (name.empty()) {
            // In code: the chain that ends with the word (`calc`, `lib.core`, an alias).
            const MemberLookup lookup(place);
            // The chain ends with the cursor's word, not with the whole expression: in
            // `lib.core.run` with the cursor on `core` it is `lib.core`, so the function behind it
            // does not get in the way.
            const Denoted denoted = lookup.chain(chainEndingAt(cursor.line, cursor.word.end));
            if (denoted.kind == Denoted::Kind::Module) name = denoted.name;
        }
        if (name.empty()) continue;
        // The chain or import gives a name; the file comes from the program's list. A name missing
        // from that list lets the next place try.
        for (const auto& [module, file] : program.modules) {
            if (module == name) return {place.model, name, file};
        }
    }
    return {};
}

MemberAt memberAtCursor(const std::vector<LookupPlace>& places, const CursorWord& cursor) {
    const std::size_t limit = cursor.word.start;
    // The zero test protects the index `limit - 1`. In `st.len` with the cursor on `len`, limit is
    // 3 and byte 2 is the dot, so the chain that ends at byte 2 is `st`.
    if (limit == 0 || limit > cursor.line.size() || cursor.line[limit - 1] != '.') return {};
    const std::vector<ChainLink> links = chainEndingAt(cursor.line, limit - 1);
    if (links.empty()) return {};
    for (const LookupPlace& place : places) {
        const MemberLookup lookup(place);
        const Denoted receiver = lookup.chain(links);
        // A place that cannot tell what the receiver is, or knows a value but not its type, leaves
        // the question to the next place.
        if (receiver.kind == Denoted::Kind::Nothing) continue;
        if (receiver.kind == Denoted::Kind::Value && receiver.type.kind == TypeKind::Unknown) continue;
        // A place that knows the receiver answers for it: a later one may know a type the
        // current text no longer declares, never a declaration it dropped.
        OfferedMember member = lookup.member(receiver, cursor.word.word);
        if (member.name.empty()) {
            // A value whose type offers no members at all says nothing about this one, so the next
            // place is asked. When the type has members and this is not among them, the search
            // ends with an empty result.
            if (receiver.kind == Denoted::Kind::Value && lookup.members(receiver).empty()) continue;
            return {};
        }
        MemberAt found;
        found.model = place.model;
        // The type text is made while `member` still holds its type; the move after it may leave
        // `member` emptied. `model` is kept alongside because the member's declarations belong to
        // that analysis.
        found.typeText = lookup.hoverTypeText(member.type);
        found.member = std::move(member);
        return found;
    }
    return {};
}

MemberTarget memberTarget(const std::vector<LookupPlace>& places, const CursorWord& cursor) {
    const MemberAt found = memberAtCursor(places, cursor);
    // The kind test is what permits the static_cast below, since a method's declaration is a
    // FunctionDecl. A built-in member called like a method has no FunctionDecl to show and is
    // turned away by the test of `shown`.
    if (found.model == nullptr || found.member.kind != OfferedMember::Kind::Method || found.member.shown == nullptr)
        return {};
    MemberTarget target;
    target.shown = found.member.shown;
    target.written = static_cast<const FunctionDecl*>(found.member.decl);
    target.model = found.model;
    return target;
}

// Resolves a bare word inside a function body: first the body's own names, so a local hides a
// field it shares its name with, then the fields and properties reached through `this`. The first
// place that knows the name fixes file and line; a later one may at most supply a missing type.
ScopedNameAt LspServer::scopedNameAt(const RequestTarget& target, const CursorWord& cursor) {
    ScopedNameAt found;
    const std::size_t start = cursor.word.start;
    // A word after a dot belongs to its receiver and is memberAtCursor's concern; looking it up
    // here would take `x` in `p.x` for a local `x`.
    if (start > 0 && start <= cursor.line.size() && cursor.line[start - 1] == '.') return found;
    for (const LookupPlace& place : lookupPlaces(target, cursor.lineNumber)) {
        const MemberLookup lookup(place);
        if (lookup.function() == nullptr) continue;
        const std::string& word = cursor.word.word;
        // Reached when an earlier place found the name with an unknown type and left "?". If this
        // place knows the type, say int, "?" becomes "int"; file and line stay. The loop ends here
        // either way, so just one further place with a function is consulted.
        if (found.model != nullptr) {
            // A place found before: only the type may come from here.
            if (const VisibleName* name = findVisibleName(lookup.names(), word); name != nullptr && name->type != nullptr &&
                                                                                 name->type->kind != TypeKind::Unknown)
                found.typeText = lookup.hoverTypeText(*name->type);
            break;
        }
        const DeclarationIndex& index = place.model->declarations;
        if (const VisibleName* name = findVisibleName(lookup.names(), word)) {
            found.model = place.model;
            found.what = visibleNameWord(*name);
            found.file = index.fileOf(*lookup.function());
            found.line = name->line;
            const bool known = name->type != nullptr && name->type->kind != TypeKind::Unknown;
            found.typeText = known ? lookup.hoverTypeText(*name->type) : "?";
            if (known) break;
            continue;
        }
        if (!lookup.reachesThis()) continue;
        const OfferedMember member = lookup.member(lookup.name("this"), word);
        // A method or an unknown word ends the search without a result, so that hover and
        // definition go on to modules and program-wide declarations.
        if (member.name.empty() || !isVariableMember(member)) break;
        found.model = place.model;
        found.what = memberWord(member);
        found.shownName = member.ownerText + "." + member.name;
        found.file = index.fileOf(*member.decl);
        found.line = member.decl->line;
        found.typeText = lookup.hoverTypeText(member.type);
        break;
    }
    // Filled in even when nothing was found, so a caller must look at `model`, not at `shownName`,
    // to tell whether there is a result.
    if (found.shownName.empty()) found.shownName = cursor.word.word;
    return found;
}

int32_t LspServer::moduleLine(const ModuleAt& module) {
    // The line that declares the module, else the file's first line.
    const std::shared_ptr<const SourceText> source = sourceFor(module.file);
    for (std::size_t n = 0; n < source->lineCount(); ++n) {
        const std::string_view line = source->line(static_cast<int64_t>(n));
        const std::size_t at = findWholeWord(line, "module");
        // The name is searched from `at + 6`, the byte after the six letters of "module", so a
        // name written before the keyword does not count. `n` is 0-based and the result 1-based,
        // hence n + 1.
        if (at != std::string_view::npos && findWholeWord(line, module.name, at + 6) != std::string_view::npos)
            return static_cast<int32_t>(n + 1);
    }
    return 1;
}

JsonValue LspServer::nameRange(const std::string& file, int32_t declLine, const std::string& name) {
    const int64_t line = int64_t{declLine} - 1;
    const std::shared_ptr<const SourceText> source = sourceFor(file);
    const std::string_view text = source->line(line);
    const std::string shown = declaredName(name);
    const std::size_t at = findWholeWord(text, shown);
    // The text may have changed since the analysis, so the name need not be on its line any more.
    // The range then starts at column 0 and is as long as the name, which still leads the editor
    // to the line.
    if (at == std::string_view::npos) return makeRange(line, 0, utf16Column(shown, shown.size()));
    // The search yields byte offsets, while LSP columns count UTF-16 units by default. After one
    // "é" (two bytes in UTF-8, one unit) the column is one less than the byte offset.
    return makeRange(line, utf16Column(text, at), utf16Column(text, at + shown.size()));
}

JsonValue LspServer::makeLocation(const std::string& file, int32_t line, const std::string& name) {
    JsonValue location = JsonValue::object();
    location["uri"] = pathToUri(file);
    location["range"] = nameRange(file, line, name);
    return location;
}

JsonValue LspServer::makeDocumentSymbol(const std::string& name, SymbolKind kind, const std::string& file,
                                        int32_t line) {
    JsonValue symbol = JsonValue::object();
    symbol["name"] = name;
    symbol["kind"] = static_cast<int64_t>(kind);
    symbol["range"] = nameRange(file, line, name);
    // LSP requires selectionRange to lie within range; using the same range for both, the name on
    // its line, satisfies that.
    symbol["selectionRange"] = symbol.get("range");
    return symbol;
}

// A chain of attempts from the most specific to the most general: built-in words, member after a
// dot, name of the body, module, declaration anywhere in the program. Each step runs only while
// `text` is empty, so changing their order changes which meaning of a word is shown.
JsonValue LspServer::hover(const JsonValue& params) {
    const RequestTarget target = requestTarget(params);
    const Analysis* model = target.current();
    if (model == nullptr) return JsonValue();
    const CursorWord cursor = cursorWord(target, params);
    const std::string& word = cursor.word.word;
    if (word.empty()) return JsonValue();
    std::optional<std::string> text = builtinHover(word);
    if (!text) {
        const MemberAt found = memberAtCursor(lookupPlaces(target, cursor.lineNumber), cursor);
        const OfferedMember& member = found.member;
        // A member found without a declaration is a built-in one. This test must stay first: the
        // branches below dereference `member.decl`.
        if (found.model != nullptr && member.decl == nullptr) {
            // A built-in member (a list's Add, Length): its form and what it does.
            text = "`" + member.detail + "`";
            if (!member.doc.empty()) *text += "\n\n" + member.doc;
        } else if (found.model != nullptr &&
                   (member.kind == OfferedMember::Kind::Method || member.kind == OfferedMember::Kind::Function)) {
            // The cast holds because both kinds tested above are declared by a FunctionDecl.
            // Classes, enums, globals and variants match none of these branches and are left to
            // the module and declaration lookups below.
            text = functionHover(*found.model, *member.shown, static_cast<const FunctionDecl&>(*member.decl));
        } else if (found.model != nullptr && isVariableMember(member)) {
            text = scopedNameText(memberWord(member), found.typeText, member.ownerText + "." + member.name,
                                  found.model->declarations.fileOf(*member.decl), member.decl->line);
        }
    }
    if (!text) {
        const ScopedNameAt scoped = scopedNameAt(target, cursor);
        if (scoped.model != nullptr)
            text = scopedNameText(scoped.what, scoped.typeText, scoped.shownName, scoped.file, scoped.line);
    }
    if (!text) {
        const ModuleAt module = moduleAtCursor(lookupPlaces(target, cursor.lineNumber), cursor);
        if (module.model != nullptr) {
            // A module of the standard library is named as such, without a path or line; for
            // others moduleLine finds the line in the current source.
            text = "módulo " + module.name + "\n" +
                   (isStandardModuleFile(module.file) ? std::string("biblioteca padrão")
                                                      : module.file + ":" + std::to_string(moduleLine(module)));
        }
    }
    // Several analyses may be asked in turn. Once one has given a text, the remaining rounds do
    // nothing.
    for (const Analysis* candidate : target.declarationModels()) {
        if (!text) text = declarationHover(*candidate, word, normalizePath(target.path));
    }
    if (!text) return JsonValue();
    JsonValue result = JsonValue::object();
    result["contents"]["kind"] = "markdown";
    result["contents"]["value"] = *text;
    // The cursor's line number goes in unchanged, as it is already 0-based, unlike the line of a
    // declaration.
    result["range"] = makeRange(cursor.lineNumber, utf16Column(cursor.line, cursor.word.start),
                                utf16Column(cursor.line, cursor.word.end));
    return result;
}

JsonValue LspServer::definition(const JsonValue& params) {
    const RequestTarget target = requestTarget(params);
    const Analysis* model = target.current();
    if (model == nullptr) return JsonValue();
    const CursorWord cursor = cursorWord(target, params);
    const std::string& word = cursor.word.word;
    // Null is the LSP answer for "no definition"; the same value is returned wherever the lookups
    // below find nothing.
    if (word.empty() || isPrimitiveName(word)) return JsonValue();
    const std::string key = normalizePath(target.path);
    const MemberAt member = memberAtCursor(lookupPlaces(target, cursor.lineNumber), cursor);
    // A built-in member has a model but no declaration, hence the second test before `decl` is
    // dereferenced.
    if (member.model != nullptr && member.member.decl != nullptr) {
        const Decl& decl = *member.member.decl;
        return makeLocation(member.model->declarations.fileOf(decl), decl.line, word);
    }
    if (const ScopedNameAt scoped = scopedNameAt(target, cursor); scoped.model != nullptr)
        return makeLocation(scoped.file, scoped.line, word);
    if (const ModuleAt module = moduleAtCursor(lookupPlaces(target, cursor.lineNumber), cursor);
        module.model != nullptr) {
        // Modules of the standard library get no location, in keeping with hover, which shows no
        // path for them.
        if (isStandardModuleFile(module.file)) return JsonValue();
        // The whole dotted name on its module line.
        const int32_t declared = moduleLine(module);
        const std::string_view text = sourceFor(module.file)->line(declared - 1);
        const std::size_t start = findWholeWord(text, module.name);
        // makeLocation goes through nameRange, which keeps the part after the last dot: for
        // `module lib.core;` it would mark `core`, columns 11 to 15. The range is therefore
        // replaced below by 7 to 15, unless the full name is not on the line.
        JsonValue location = makeLocation(module.file, declared, module.name);
        if (start != std::string_view::npos) {
            location["range"] = makeRange(declared - 1, utf16Column(text, start),
                                          utf16Column(text, start + module.name.size()));
        }
        return location;
    }
    for (const Analysis* candidate : target.declarationModels()) {
        const DeclarationIndex& declarations = candidate->declarations;
        // Within one analysis the document's own file comes first, then any file; only after both
        // fail is the next analysis asked.
        const Decl* found = findDeclaration(declarations, word, key);
        if (found == nullptr) found = findDeclaration(declarations, word, "");
        if (found != nullptr) return makeLocation(declarations.fileOf(*found), found->line, word);
    }
    return JsonValue();
}

// Searches text, not meaning: each whole-word occurrence counts, whatever it denotes there. Hence
// it needs no current analysis, as hover and definition do, and answers an empty array, not null,
// when there is no word.
JsonValue LspServer::references(const JsonValue& params) {
    const RequestTarget target = requestTarget(params);
    const CursorWord cursor = cursorWord(target, params);
    const std::string& word = cursor.word.word;
    JsonValue result = JsonValue::array();
    if (word.empty()) return result;

    // The files of the document's latest analysis (or the document alone), then every
    // other open document; each file once.
    std::vector<std::string> files;
    std::set<std::string> seen;
    auto add = [&](const std::string& file) {
        // Files are compared by normalised path but kept in the spelling that came first, and that
        // spelling becomes the URI. Loaded files are added before open documents, so theirs wins.
        if (seen.insert(normalizePath(file)).second) files.push_back(file);
    };
    for (const std::string& file : target.state->analysis.loadedFiles) add(file);
    if (files.empty()) add(target.path);
    for (const auto& [key, state] : documents_) add(key);
    for (const std::string& file : files) {
        const std::shared_ptr<const SourceText> source = sourceFor(file);
        if (source->text().empty()) continue;
        const std::string uri = pathToUri(file);
        for (std::size_t n = 0; n < source->lineCount(); ++n) {
            const std::string_view line = source->line(static_cast<int64_t>(n));
            // The next search starts behind the match, so matches do not overlap. This moves
            // forward only because `word` is not empty, which the early return above ensures; an
            // empty word could loop forever.
            for (std::size_t at = findWholeWord(line, word); at != std::string_view::npos;
                 at = findWholeWord(line, word, at + word.size())) {
                JsonValue location = JsonValue::object();
                location["uri"] = uri;
                location["range"] = makeRange(static_cast<int64_t>(n), utf16Column(line, at),
                                              utf16Column(line, at + word.size()));
                result.push_back(std::move(location));
            }
        }
    }
    return result;
}

// Builds the outline of one file from the index of the whole program, so each group is filtered by
// file. The groups follow each other as free functions, classes with their members, enums with
// their variants and globals, not in the order of the source.
JsonValue LspServer::documentSymbol(const JsonValue& params) {
    const RequestTarget target = requestTarget(params);
    const Analysis* model = target.current();
    if (model == nullptr) return JsonValue();
    const DeclarationIndex& index = model->declarations;
    const std::string key = normalizePath(target.path);
    JsonValue result = JsonValue::array();

    for (const FunctionDecl* fn : index.freeFunctions()) {
        if (inFile(index, *fn, key)) result.push_back(makeDocumentSymbol(fn->name, SymbolKind::Function, fn->file, fn->line));
    }

    for (const IndexedClass& entry : index.classes()) {
        if (!inFile(index, *entry.decl, key)) continue;
        const ClassDecl& decl = *entry.decl;
        const std::string& file = decl.file;
        // LSP has no kind for an actor, so it falls to Class along with ordinary classes.
        const SymbolKind kind = decl.isStruct      ? SymbolKind::Struct
                                : decl.isInterface ? SymbolKind::Interface
                                                   : SymbolKind::Class;
        JsonValue symbol = makeDocumentSymbol(decl.name, kind, file, decl.line);
        JsonValue children = JsonValue::array();
        for (const auto& field : decl.fields) {
            children.push_back(makeDocumentSymbol(field->name, SymbolKind::Field, file, field->line));
        }
        for (const auto& property : decl.properties) {
            children.push_back(makeDocumentSymbol(property->name, SymbolKind::Property, file, property->line));
        }
        for (const auto& method : decl.methods) {
            children.push_back(makeDocumentSymbol(method->name, method->isConstructor ? SymbolKind::Constructor : SymbolKind::Method, file, method->line));
        }
        for (const auto& nested : decl.nestedEnums) {
            // An enum "Shape.Kind" appears as "Kind" under Shape, without its variants. The loop
            // over enums below skips names with a dot, or it would be listed twice.
            children.push_back(makeDocumentSymbol(declaredName(nested->name), SymbolKind::Enum, file, nested->line));
        }
        // `children` is optional in LSP, so it is left out for a class with nothing in it.
        if (children.size() > 0) symbol["children"] = std::move(children);
        result.push_back(std::move(symbol));
    }

    for (const IndexedEnum& entry : index.enums()) {
        const EnumDecl& decl = *entry.decl;
        if (!inFile(index, decl, key) || decl.name.find('.') != std::string::npos) continue;  // nested: under its class
        JsonValue symbol = makeDocumentSymbol(decl.name, SymbolKind::Enum, entry.file, decl.line);
        JsonValue children = JsonValue::array();
        for (const EnumVariant& variant : decl.variants) {
            JsonValue child = JsonValue::object();
            child["name"] = variant.name;
            child["kind"] = static_cast<int64_t>(SymbolKind::EnumMember);
            // The variants get an empty range at the start of the enum's own line, so choosing one
            // in the outline leads to the enum's declaration.
            child["range"] = makeRange(decl.line - 1, 0, 0);
            child["selectionRange"] = child.get("range");
            children.push_back(std::move(child));
        }
        if (children.size() > 0) symbol["children"] = std::move(children);
        result.push_back(std::move(symbol));
    }

    for (const VarDecl* global : index.globals()) {
        if (inFile(index, *global, key)) {
            // The name is located in the current source text, as for the other symbols, and
            // constants are told apart from variables by `isConst` alone.
            result.push_back(makeDocumentSymbol(global->name, global->isConst ? SymbolKind::Constant : SymbolKind::Variable, global->file, global->line));
        }
    }
    return result;
}

}  // namespace kvor
