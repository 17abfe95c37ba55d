// Navigation: hover, go to definition, references and document symbols. Names are
// resolved by name, not by scope: the word under the cursor is looked up among the
// program's functions, classes, enums and globals, after a few built-in names.
#include <array>
#include <optional>
#include <utility>

#include "frontend/path_normalize.h"
#include "lsp/lsp_server.h"

namespace kvor {

namespace {

constexpr std::array<std::string_view, 11> kPrimitiveNames = {
    "int", "float", "double", "bool", "char", "string", "u8", "u16", "u32", "u64", "void"};

bool isPrimitiveName(std::string_view word) {
    for (std::string_view name : kPrimitiveNames) {
        if (name == word) return true;
    }
    return false;
}

std::string_view classWord(const ClassDecl& decl) {
    if (decl.isStruct) return "struct";
    if (decl.isInterface) return "interface";
    if (decl.isActor) return "actor";
    return "class";
}

// The file a declaration is in: members are stamped with nothing, they are in their class's file.
std::string declFile(const Semantic& semantic, const Decl& decl) {
    if (!decl.file.empty() || decl.kind != DeclKind::Function) return decl.file;
    const ClassInfo* owner = semantic.findClass(static_cast<const FunctionDecl&>(decl).className);
    return owner != nullptr && owner->decl != nullptr ? owner->decl->file : decl.file;
}

std::string fileAndLine(const Semantic& semantic, const Decl& decl) {
    return declFile(semantic, decl) + ":" + std::to_string(decl.line);
}

// The part of a nested enum's name ("Shape.Kind") that its declaration line shows.
std::string declaredName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

bool inFile(const Semantic& semantic, const Decl& decl, const std::string& key) {
    return normalizePath(declFile(semantic, decl)) == key;
}

// The entry of a name-keyed map whose key is `word`, else the first (in key order) whose
// key ends with "." + `word`.
template <typename Map, typename Accept>
const typename Map::mapped_type* lookupByKey(const Map& map, const std::string& word, Accept accept) {
    auto exact = map.find(word);
    if (exact != map.end() && accept(exact->second)) return &exact->second;
    const std::string suffix = "." + word;
    for (const auto& [key, value] : map) {
        if (key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            accept(value)) {
            return &value;
        }
    }
    return nullptr;
}

bool isTemplateOrPlain(const ClassInfo& info) { return !info.isInstance && info.decl != nullptr; }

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

std::optional<std::string> declarationHover(const Semantic& semantic, const std::string& word) {
    for (const FunctionEntry& entry : semantic.functions) {
        if (entry.decl->name != word || entry.decl->isConstructor) continue;
        std::string text = "`" + signatureText(*entry.decl, &semantic) + "`";
        if (!entry.module.empty() && entry.module != "main") text += "\n\nmódulo: " + entry.module;
        return text + "\n" + fileAndLine(semantic, *entry.decl);
    }
    if (const ClassInfo* info = lookupByKey(semantic.classes, word, isTemplateOrPlain)) {
        const ClassDecl& decl = *info->decl;
        std::string text = "`" + std::string(classWord(decl)) + " " + decl.name + "`";
        if (!info->base.empty()) {
            const ClassInfo* base = semantic.findClass(info->base);
            text += " : " + (base != nullptr && base->decl != nullptr ? base->decl->name : sourceName(info->base));
        }
        text += "\n\n" + std::to_string(decl.fields.size()) + " campo(s), " + std::to_string(info->methods.size()) +
                " método(s)";
        return text + "\n" + fileAndLine(semantic, decl);
    }
    if (EnumDecl* const* found = lookupByKey(semantic.enums, word, [](const EnumDecl*) { return true; })) {
        const EnumDecl& decl = **found;
        std::string text = "`enum " + decl.name + "` — " + std::to_string(decl.variants.size()) + " variante(s)";
        if (decl.hasPayloadVariants) text += " (com dados)";
        return text + "\n" + fileAndLine(semantic, decl);
    }
    for (const VarDecl* global : semantic.globals) {
        if (global->name != word) continue;
        return std::string(global->isConst ? "const " : "variável global ") + typeDisplayName(global->type, &semantic) + " " +
               global->name + "\n" + fileAndLine(semantic, *global);
    }
    return std::nullopt;
}

// The declaration named `word`: a function, else a class, else an enum, else a global;
// only declarations of the file `key` when it is not empty. A class's name is the class,
// not its constructor.
const Decl* findDeclaration(const Semantic& semantic, const std::string& word, const std::string& key) {
    auto accept = [&](const Decl& decl) { return key.empty() || inFile(semantic, decl, key); };
    for (const FunctionEntry& entry : semantic.functions) {
        if (entry.decl->name == word && !entry.decl->isConstructor && accept(*entry.decl)) return entry.decl;
    }
    for (const auto& [name, info] : semantic.classes) {
        if (isTemplateOrPlain(info) && info.decl->name == word && accept(*info.decl)) return info.decl;
    }
    for (const auto& [name, decl] : semantic.enums) {
        if (decl->name == word && accept(*decl)) return decl;
    }
    for (const VarDecl* global : semantic.globals) {
        if (global->name == word && accept(*global)) return global;
    }
    return nullptr;
}

// `receiver.word` where the receiver is a global of class type: that class's method.
const FunctionDecl* memberTarget(const Semantic& semantic, const CursorWord& cursor) {
    const std::size_t limit = cursor.byteColumn < cursor.line.size() ? cursor.byteColumn : cursor.line.size();
    if (cursor.line.empty()) return nullptr;
    const std::size_t dot = cursor.line.rfind('.', limit);
    if (dot == std::string_view::npos || dot == 0) return nullptr;
    std::size_t start = dot;
    while (start > 0 && isIdentifierByte(cursor.line[start - 1])) --start;
    if (start == dot) return nullptr;
    const std::string_view receiver = cursor.line.substr(start, dot - start);
    for (const VarDecl* global : semantic.globals) {
        if (global->name != receiver || global->type.kind != TypeKind::Class) continue;
        const ClassInfo* info = semantic.findClass(global->type.name);
        if (info == nullptr) return nullptr;
        for (const FunctionDecl* method : info->methods) {
            if (method->name == cursor.word.word) return method;
        }
        return nullptr;
    }
    return nullptr;
}

}  // namespace

JsonValue LspServer::nameRange(const std::string& file, int32_t declLine, const std::string& name) {
    const int64_t line = int64_t{declLine} - 1;
    const std::shared_ptr<const SourceText> source = sourceFor(file);
    const std::string_view text = source->line(line);
    const std::string shown = declaredName(name);
    const std::size_t at = findWholeWord(text, shown);
    if (at == std::string_view::npos) return makeRange(line, 0, utf16Column(shown, shown.size()));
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
    symbol["selectionRange"] = symbol.get("range");
    return symbol;
}

JsonValue LspServer::hover(const JsonValue& params) {
    const RequestTarget target = requestTarget(params);
    const Analysis* model = target.model();
    if (model == nullptr) return JsonValue();
    const CursorWord cursor = cursorWord(target, params);
    const std::string& word = cursor.word.word;
    if (word.empty()) return JsonValue();
    std::optional<std::string> text = builtinHover(word);
    if (!text) text = declarationHover(model->semantic(), word);
    if (!text) return JsonValue();
    JsonValue result = JsonValue::object();
    result["contents"]["kind"] = "markdown";
    result["contents"]["value"] = *text;
    result["range"] = makeRange(cursor.lineNumber, utf16Column(cursor.line, cursor.word.start),
                                utf16Column(cursor.line, cursor.word.end));
    return result;
}

JsonValue LspServer::definition(const JsonValue& params) {
    const RequestTarget target = requestTarget(params);
    const Analysis* model = target.model();
    if (model == nullptr) return JsonValue();
    const CursorWord cursor = cursorWord(target, params);
    const std::string& word = cursor.word.word;
    if (word.empty() || isPrimitiveName(word)) return JsonValue();
    const Semantic& semantic = model->semantic();
    const Decl* found = memberTarget(semantic, cursor);
    if (found == nullptr) found = findDeclaration(semantic, word, normalizePath(target.path));
    if (found == nullptr) found = findDeclaration(semantic, word, "");
    return found == nullptr ? JsonValue() : makeLocation(declFile(semantic, *found), found->line, word);
}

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

JsonValue LspServer::documentSymbol(const JsonValue& params) {
    const RequestTarget target = requestTarget(params);
    const Analysis* model = target.model();
    if (model == nullptr) return JsonValue();
    const Semantic& semantic = model->semantic();
    const std::string key = normalizePath(target.path);
    JsonValue result = JsonValue::array();

    auto freeFunction = [&](const FunctionDecl& fn) {
        if (!fn.isMethod && !fn.isConstructor && inFile(semantic, fn, key)) {
            result.push_back(makeDocumentSymbol(fn.name, SymbolKind::Function, fn.file, fn.line));
        }
    };
    for (const FunctionEntry& entry : semantic.functions) {
        if (model->isWritten(*entry.decl)) freeFunction(*entry.decl);
    }
    for (const auto& [name, templates] : semantic.genericFunctions) {
        for (const FunctionDecl* templ : templates) freeFunction(*templ);
    }

    for (const auto& [name, info] : semantic.classes) {
        if (!isTemplateOrPlain(info) || !inFile(semantic, *info.decl, key)) continue;
        const ClassDecl& decl = *info.decl;
        const std::string& file = decl.file;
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
            children.push_back(makeDocumentSymbol(declaredName(nested->name), SymbolKind::Enum, file, nested->line));
        }
        if (children.size() > 0) symbol["children"] = std::move(children);
        result.push_back(std::move(symbol));
    }

    for (const auto& [name, decl] : semantic.enums) {
        if (!inFile(semantic, *decl, key) || decl->name.find('.') != std::string::npos) continue;  // nested: under its class
        JsonValue symbol = makeDocumentSymbol(decl->name, SymbolKind::Enum, decl->file, decl->line);
        JsonValue children = JsonValue::array();
        for (const EnumVariant& variant : decl->variants) {
            JsonValue child = JsonValue::object();
            child["name"] = variant.name;
            child["kind"] = static_cast<int64_t>(SymbolKind::EnumMember);
            child["range"] = makeRange(decl->line - 1, 0, 0);
            child["selectionRange"] = child.get("range");
            children.push_back(std::move(child));
        }
        if (children.size() > 0) symbol["children"] = std::move(children);
        result.push_back(std::move(symbol));
    }

    for (const VarDecl* global : semantic.globals) {
        if (inFile(semantic, *global, key)) {
            result.push_back(makeDocumentSymbol(global->name, global->isConst ? SymbolKind::Constant : SymbolKind::Variable, global->file, global->line));
        }
    }
    return result;
}

}  // namespace kvor
