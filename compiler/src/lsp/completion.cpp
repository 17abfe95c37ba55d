// Completion: after a dot, the members of what stands before it; elsewhere the names the
// cursor's place can take (keywords and type names only where a statement or a type may
// start), each list narrowed to the word being typed.
#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string_view>
#include <utility>

#include "frontend/path_normalize.h"
#include "frontend/token.h"
#include "lsp/completion_table.h"
#include "lsp/lsp_server.h"
#include "lsp/member_lookup.h"

namespace kvor {

namespace {

// Completion item kinds.
constexpr int64_t kMethodKind = 2, kFunctionKind = 3, kFieldKind = 5, kVariableKind = 6, kClassKind = 7,
                  kInterfaceKind = 8, kModuleKind = 9, kPropertyKind = 10, kEnumKind = 13, kKeywordKind = 14,
                  kEnumMemberKind = 20, kStructKind = 22;

// Keywords that start an expression: offered where a value may be written.
constexpr std::array<std::string_view, 13> kExpressionKeywords = {
    "Err", "None", "Ok", "Some", "await", "base", "false", "match", "new", "null", "spawn", "this", "true"};

// Keywords after which a statement starts.
constexpr std::array<std::string_view, 2> kStatementWords = {"else", "do"};

// Keywords after which an expression is written.
constexpr std::array<std::string_view, 6> kExpressionWords = {"return", "throw", "in", "await", "case", "assert"};

// Keywords after which the name of a new declaration is written.
constexpr std::array<std::string_view, 9> kNamingWords = {"var",    "class",  "struct", "interface", "actor",
                                                          "enum",   "module", "import", "as"};

// Type words that take type arguments: a '<' after them opens a type.
constexpr std::array<std::string_view, 6> kGenericTypeWords = {"list", "map", "option", "result", "task", "channel"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Keywords that name a type.
constexpr std::array<std::string_view, 13> kPrimitiveTypeWords = {
    "bool", "char", "double", "float", "int", "string", "u8", "u16", "u32", "u64", "void", "uint", "ptr"};

bool isPrimitiveTypeWord(std::string_view word) { return oneOf(kPrimitiveTypeWords, word); }

// What may be written where the cursor's word starts.
enum class Place {
    Statement,        // a statement (or a declaration) starts: keywords, types and values
    Type,             // a type: type names alone
    Value,            // an expression: values and the keywords that start one
    ValueOrType,      // after '(' or ',': an expression, a cast or a parameter's type
    Name,             // a name being declared: nothing to offer
};

// The text of the document before byte `column` of line `line`, read backwards: the last
// character that is not blank (0 at the start of the document) and, when it ends a word,
// that word.
struct TextBefore {
    char last = 0;
    std::string word;
    std::string_view lineText;  // the line that character is on
};

TextBefore textBefore(const SourceText& source, int64_t line, std::size_t column) {
    TextBefore before;
    for (int64_t n = line; n >= 0 && n > line - 200; --n) {
        const std::string_view text = source.line(n);
        std::size_t at = n == line ? std::min(column, text.size()) : text.size();
        // A line comment on an earlier line does not count.
        if (n != line) {
            const std::size_t comment = text.find("//");
            if (comment != std::string_view::npos) at = std::min(at, comment);
        }
        while (at > 0 && std::isspace(static_cast<unsigned char>(text[at - 1]))) --at;
        if (at == 0) continue;
        before.last = text[at - 1];
        before.lineText = text;
        std::size_t start = at;
        while (start > 0 && isIdentifierByte(text[start - 1])) --start;
        before.word = std::string(text.substr(start, at - start));
        return before;
    }
    return before;
}

bool startsDeclaration(std::string_view line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    for (std::string_view word : {"class ", "struct ", "interface ", "actor ", "public class ", "internal class "}) {
        if (line.substr(0, word.size()) == word) return true;
    }
    return false;
}

Place placeOf(const TextBefore& before, const DeclarationIndex* index) {
    const char c = before.last;
    if (c == 0 || c == ';' || c == '{' || c == '}' || c == ')') return Place::Statement;
    if (!before.word.empty()) {
        const std::string& word = before.word;
        if (oneOf(kStatementWords, word)) return Place::Statement;
        if (word == "new") return Place::Type;
        if (oneOf(kNamingWords, word)) return Place::Name;
        if (oneOf(kExpressionWords, word)) return Place::Value;
        if (keywordMap().count(word) && !isPrimitiveTypeWord(word)) return Place::Statement;  // a modifier
        return Place::Name;  // after a type or a name: a name is being declared
    }
    if (c == '<') {
        std::string_view text = before.lineText;
        const std::size_t lt = text.rfind('<');
        std::size_t start = lt;
        while (start > 0 && isIdentifierByte(text[start - 1])) --start;
        const std::string word(text.substr(start, lt - start));
        const bool type = oneOf(kGenericTypeWords, word) || (index != nullptr && index->findClass(word) != nullptr);
        return type ? Place::Type : Place::Value;
    }
    if (c == ':' && startsDeclaration(before.lineText)) return Place::Type;
    if (c == '(' || c == ',') return Place::ValueOrType;
    return Place::Value;
}

// Case-insensitive: the label starts with the typed prefix.
bool matchesPrefix(std::string_view label, std::string_view prefix) {
    if (prefix.size() > label.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(label[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// The items of one answer, narrowed to the prefix; one per label and kind, the first met.
class ItemList {
public:
    explicit ItemList(std::string_view prefix) : prefix_(prefix) {}

    void add(const std::string& label, int64_t kind, const std::string& detail) {
        if (!matchesPrefix(label, prefix_) || !seen_.emplace(label, kind).second) return;
        JsonValue item = JsonValue::object();
        item["label"] = label;
        item["kind"] = kind;
        if (!detail.empty()) item["detail"] = detail;
        items_.push_back(std::move(item));
    }

    JsonValue take() { return std::move(items_); }

private:
    std::string_view prefix_;
    std::set<std::pair<std::string, int64_t>> seen_;
    JsonValue items_ = JsonValue::array();
};

int64_t memberKind(const OfferedMember& member) {
    switch (member.kind) {
        case OfferedMember::Kind::Field: return kFieldKind;
        case OfferedMember::Kind::Property: return kPropertyKind;
        case OfferedMember::Kind::Method: return kMethodKind;
        case OfferedMember::Kind::Function: return kFunctionKind;
        case OfferedMember::Kind::Enum: return kEnumKind;
        case OfferedMember::Kind::Global: return kVariableKind;
        case OfferedMember::Kind::Variant: return kEnumMemberKind;
        case OfferedMember::Kind::Class: {
            const auto& decl = static_cast<const ClassDecl&>(*member.decl);
            return decl.isStruct ? kStructKind : decl.isInterface ? kInterfaceKind : kClassKind;
        }
    }
    return kFieldKind;
}

void addMembers(const std::vector<OfferedMember>& members, ItemList& items) {
    for (const OfferedMember& member : members) items.add(member.name, memberKind(member), member.detail);
}

// Whether a declaration is reached by its bare name from the document: one of its own
// module, or one that another module does not keep to itself.
class BareNames {
public:
    explicit BareNames(const Analysis& model) : module_(model.program().moduleName) {}
    bool own(const Decl& decl) const {
        return (decl.module.empty() ? std::string_view("main") : std::string_view(decl.module)) == module_;
    }
    bool reach(const Decl& decl, int32_t visibility) const {
        return own(decl) || (visibility != Visibility::Private && visibility != Visibility::Internal);
    }

private:
    const std::string& module_;
};

// The classes and enums a type may name.
void addTypeNames(const Analysis& model, ItemList& items) {
    const DeclarationIndex& index = model.declarations;
    const Semantic* semantic = model.types();
    const BareNames bare(model);
    for (const IndexedClass& entry : index.classes()) {
        const ClassDecl& decl = *entry.decl;
        if (!bare.reach(decl, decl.visibility)) continue;
        const int64_t kind = decl.isStruct ? kStructKind : decl.isInterface ? kInterfaceKind : kClassKind;
        std::string detail = std::string(decl.isStruct      ? "struct"
                                         : decl.isInterface ? "interface"
                                         : decl.isActor     ? "actor"
                                                            : "class") +
                             " " + classDisplayName(entry.key, semantic);
        const ClassInfo* info = semantic != nullptr ? semantic->findClass(entry.key) : nullptr;
        if (info != nullptr && info->decl == &decl && !info->base.empty()) detail += " : " + sourceName(info->base);
        items.add(decl.name, kind, detail);
    }
    for (const IndexedEnum& entry : index.enums()) {
        const EnumDecl& decl = *entry.decl;
        if (!bare.reach(decl, decl.visibility) || decl.name.find('.') != std::string::npos) continue;
        items.add(decl.name, kEnumKind, "enum " + decl.name + (decl.hasPayloadVariants ? " (com dados)" : ""));
    }
}

void addModuleNames(const Analysis& model, ItemList& items) {
    const Program& program = model.program();
    for (const auto& [alias, module] : program.aliases) items.add(alias, kModuleKind, "módulo " + module);
    for (const auto& [module, file] : program.modules) {
        if (module.find('.') == std::string::npos) items.add(module, kModuleKind, "módulo " + module);
    }
}

// The functions and globals reached by their bare names, the document's own first.
void addValueNames(const Analysis& model, ItemList& items) {
    const DeclarationIndex& index = model.declarations;
    const Semantic* semantic = model.types();
    const BareNames bare(model);
    for (const bool own : {true, false}) {
        for (const FunctionDecl* fn : index.freeFunctions()) {
            if (bare.own(*fn) == own && bare.reach(*fn, fn->visibility))
                items.add(fn->name, kFunctionKind, signatureText(*fn, semantic));
        }
    }
    for (const VarDecl* global : index.globals()) {
        if (bare.reach(*global, global->visibility)) items.add(global->name, kVariableKind, typeDisplayName(global->type, semantic) + " " + global->name);
    }
}

void addBuiltinFunctions(ItemList& items) {
    for (const BuiltinFunction& builtin : kBuiltinFunctions) {
        items.add(std::string(builtin.label), kFunctionKind, std::string(builtin.detail));
    }
}

// The names of the body around the cursor and the members of its class.
void addScopeNames(const MemberLookup& lookup, ItemList& items) {
    const std::vector<VisibleName>& names = lookup.names();
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const std::string type = it->type != nullptr ? lookup.typeText(*it->type) : "?";
        items.add(*it->name, kVariableKind, type + " " + *it->name);
    }
    if (lookup.owner() != nullptr) addMembers(lookup.members(lookup.name("this")), items);
}

void addKeywords(ItemList& items) {
    std::vector<std::string> keywords;
    for (const auto& [keyword, kind] : keywordMap()) keywords.push_back(keyword);
    std::sort(keywords.begin(), keywords.end());
    for (const std::string& keyword : keywords) items.add(keyword, kKeywordKind, keyword);
}

void addTypeKeywords(ItemList& items) {
    std::vector<std::string> words;
    for (const auto& [keyword, kind] : keywordMap()) {
        if (isPrimitiveTypeWord(keyword)) words.push_back(keyword);
    }
    for (std::string_view word : kGenericTypeWords) words.emplace_back(word);
    std::sort(words.begin(), words.end());
    for (const std::string& word : words) items.add(word, kKeywordKind, word);
}

void addSizedTypes(ItemList& items) {
    for (std::string_view name : kSizedTypeNames) items.add(std::string(name), kClassKind, "tipo primitivo KVOR");
}

}  // namespace

std::vector<LookupPlace> LspServer::lookupPlaces(const RequestTarget& target, int64_t line) {
    std::vector<LookupPlace> places;
    const DocumentAnalysis& analysis = target.state->analysis;
    const std::string key = normalizePath(target.path);
    if (analysis.current) places.push_back({analysis.current.get(), key, static_cast<int32_t>(line + 1)});
    // A mended text keeps the lines before the request's where they are.
    if (!analysis.current && analysis.mended && analysis.mendedLine == line)
        places.push_back({analysis.mended.get(), key, static_cast<int32_t>(line + 1)});
    if (analysis.lastGood && analysis.lastGood != analysis.current) {
        int64_t mapped = line;
        const std::shared_ptr<const SourceText> now = sourceFor(target.path);
        if (analysis.lastGood->text) mapped = correspondingLine(*now, *analysis.lastGood->text, line);
        places.push_back({analysis.lastGood.get(), key, static_cast<int32_t>(mapped + 1)});
    }
    return places;
}

JsonValue LspServer::completion(const JsonValue& params) {
    const RequestTarget target = requestTarget(params);
    const std::shared_ptr<const SourceText> source = sourceFor(target.path);
    const JsonValue& position = params.get("position");
    const int64_t lineNumber = position.get("line").asInt(0);
    const std::string_view line = source->line(lineNumber);
    const std::size_t column = byteOffsetFromUtf16(line, position.get("character").asInt(0));
    std::size_t start = column;
    while (start > 0 && isIdentifierByte(line[start - 1])) --start;
    ItemList items(line.substr(start, column - start));
    const std::vector<LookupPlace> places = lookupPlaces(target, lineNumber);

    if (insideCommentOrLiteral(*source, lineNumber, column)) {
        // Text that names nothing: nothing to offer.
    } else if (start > 0 && line[start - 1] == '.') {
        // The receiver's members, from the first analysis that knows what it is.
        const std::vector<ChainLink> links = chainEndingAt(line, start - 1);
        for (const LookupPlace& place : places) {
            const MemberLookup lookup(place);
            const Denoted receiver = lookup.chain(links);
            if (receiver.kind == Denoted::Kind::Nothing) continue;
            if (receiver.kind == Denoted::Kind::Value && receiver.type.kind == TypeKind::Unknown) continue;
            const std::vector<OfferedMember> members = lookup.members(receiver);
            if (members.empty() && receiver.kind == Denoted::Kind::Value) continue;
            addMembers(members, items);
            break;
        }
    } else {
        const Analysis* model = target.model() != nullptr ? target.model() : target.current();
        const Place place = placeOf(textBefore(*source, lineNumber, start), model ? &model->declarations : nullptr);
        if (place == Place::Statement) addKeywords(items);
        if (place == Place::Value || place == Place::ValueOrType) {
            for (std::string_view word : kExpressionKeywords) items.add(std::string(word), kKeywordKind, std::string(word));
        }
        if (place == Place::Type || place == Place::ValueOrType) addTypeKeywords(items);
        if (place != Place::Value && place != Place::Name) addSizedTypes(items);
        if (place != Place::Name) {
            // Names of the body first: a local hides a global of its name.
            for (const LookupPlace& lookupPlace : places) {
                const MemberLookup lookup(lookupPlace);
                if (lookup.function() == nullptr) continue;
                if (place != Place::Type) addScopeNames(lookup, items);
                break;
            }
            if (model != nullptr) {
                addTypeNames(*model, items);
                addModuleNames(*model, items);
                if (place != Place::Type) addValueNames(*model, items);
            }
            if (place != Place::Type) addBuiltinFunctions(items);
        }
    }
    JsonValue result = JsonValue::object();
    result["isIncomplete"] = false;
    result["items"] = items.take();
    return result;
}

}  // namespace kvor
