// Editing aids: completion, signature help, inlay hints and code actions.
#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "frontend/compile_error.h"
#include "frontend/import_loader.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/path_normalize.h"
#include "frontend/token.h"
#include "lsp/local_declarations.h"
#include "lsp/lsp_server.h"

namespace kvor {

namespace {

// "ref int a": the mode, the type and the name of a parameter.
std::string parameterLabel(const Param& param, const Semantic* semantic) {
    std::string mode = param.isRef ? "ref " : param.isOut ? "out " : param.isIn ? "in " : "";
    return mode + typeDisplayName(param.type, semantic) + " " + param.name;
}

// A signature as hover writes it ("Owner.name(ref int a, T b): int"), with its
// parameters' labels, each a part of it.
JsonValue makeSignature(const Semantic* semantic, const FunctionDecl& fn) {
    JsonValue parameters = JsonValue::array();
    for (const auto& param : fn.params) {
        JsonValue parameter = JsonValue::object();
        parameter["label"] = parameterLabel(*param, semantic);
        parameters.push_back(std::move(parameter));
    }
    JsonValue signature = JsonValue::object();
    signature["label"] = signatureText(fn, semantic);
    signature["parameters"] = std::move(parameters);
    return signature;
}

// The start of the callee's name that ends right before `end` (blanks and explicit type
// arguments, "maxOf<int> (", skipped); `end` itself when there is none.
std::size_t calleeStart(std::string_view line, std::size_t& end) {
    while (end > 0 && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    if (end > 0 && line[end - 1] == '>') {
        int64_t depth = 0;
        std::size_t at = end;
        while (at > 0) {
            const char c = line[--at];
            if (c == '>') ++depth;
            if (c == '<' && --depth == 0) break;
        }
        if (depth == 0) {
            end = at;
            while (end > 0 && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
        }
    }
    std::size_t start = end;
    while (start > 0 && isIdentifierByte(line[start - 1])) --start;
    return start;
}

JsonValue builtinSignature(const std::string& name) {
    JsonValue signature = JsonValue::object();
    JsonValue parameters = JsonValue::array();
    if (name == "print" || name == "println") {
        signature["label"] = "void " + name + "(any value)";
        JsonValue parameter = JsonValue::object();
        parameter["label"] = "any value";
        parameters.push_back(std::move(parameter));
        signature["parameters"] = parameters;
        signature["documentation"] = "Imprime o valor especificado na saída padrão.";
    } else if (name == "read_line" || name == "readline") {
        signature["label"] = "string " + name + "()";
        signature["parameters"] = parameters;
        signature["documentation"] = "Lê uma linha de texto da entrada padrão.";
    } else {
        return JsonValue();
    }
    return signature;
}

// The signature of a built-in type's method, from its row.
JsonValue builtinMemberSignature(const OfferedMember& member) {
    JsonValue signature = JsonValue::object();
    signature["label"] = member.detail;
    JsonValue parameters = JsonValue::array();
    for (const std::string& text : member.parameters) {
        JsonValue parameter = JsonValue::object();
        parameter["label"] = text;
        parameters.push_back(std::move(parameter));
    }
    signature["parameters"] = parameters;
    signature["documentation"] = member.doc;
    return signature;
}

// A variable declared with `var` and an initialiser: a hint shows its inferred type.
bool isHintCandidate(const VarDecl& decl) { return decl.isVar && decl.init != nullptr; }

// The requested lines and the document they are in.
struct HintContext {
    int64_t firstLine = 0;
    int64_t lastLine = 0;
    std::shared_ptr<const SourceText> source;
    const Semantic* semantic = nullptr;  // the analysis whose resolved types the hints show
    JsonValue* result = nullptr;
};

// A hint right after the variable's name (the first whole-word occurrence on its line).
void makeInlayHint(const HintContext& context, const std::string& name, const Type& type, int64_t line) {
    if (line < context.firstLine || line > context.lastLine) return;
    if (type.kind == TypeKind::Void || type.kind == TypeKind::Unknown) return;
    const std::string_view text = context.source->line(line);
    std::size_t at = findWholeWord(text, name);
    if (at == std::string_view::npos) at = 0;
    JsonValue hint = JsonValue::object();
    hint["label"] = ": " + typeDisplayName(type, context.semantic);
    hint["position"] = makePosition(line, utf16Column(text, at + name.size()));
    hint["kind"] = 1;
    context.result->push_back(std::move(hint));
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// One wire edit: `text` in place of the byte range [startColumn, endColumn) of the
// 0-based lines given.
struct TextEdit {
    int64_t startLine = 0;
    std::size_t startColumn = 0;
    int64_t endLine = 0;
    std::size_t endColumn = 0;
    std::string text;
};

// `edits` (in document order, not overlapping) applied to `source`.
std::string applyEdits(const SourceText& source, const std::vector<TextEdit>& edits) {
    std::string out;
    const std::string& text = source.text();
    auto offset = [&](int64_t line, std::size_t column) {
        const std::string_view lineText = source.line(line);
        return static_cast<std::size_t>(lineText.data() - text.data()) + std::min(column, lineText.size());
    };
    std::size_t done = 0;
    for (const TextEdit& edit : edits) {
        const std::size_t start = offset(edit.startLine, edit.startColumn);
        out.append(text, done, start - done);
        out += edit.text;
        done = offset(edit.endLine, edit.endColumn);
    }
    out.append(text, done, std::string::npos);
    return out;
}

bool parses(std::string text, const std::string& path) {
    try {
        Lexer lexer(std::move(text), path);
        Parser parser(lexer.tokenize(), path);
        parser.parseProgram();
        return true;
    } catch (const CompileError&) {
        return false;
    }
}

JsonValue quickFix(const std::string& title, const std::string& uri, const SourceText& source,
                   const std::vector<TextEdit>& edits) {
    JsonValue changes = JsonValue::array();
    for (const TextEdit& edit : edits) {
        const std::string_view startLine = source.line(edit.startLine);
        const std::string_view endLine = source.line(edit.endLine);
        JsonValue range = JsonValue::object();
        range["start"] = makePosition(edit.startLine, utf16Column(startLine, edit.startColumn));
        range["end"] = makePosition(edit.endLine, utf16Column(endLine, edit.endColumn));
        JsonValue change = JsonValue::object();
        change["range"] = std::move(range);
        change["newText"] = edit.text;
        changes.push_back(std::move(change));
    }
    JsonValue action = JsonValue::object();
    action["title"] = title;
    action["kind"] = "quickfix";
    action["edit"]["changes"][uri] = std::move(changes);
    return action;
}

bool isNumericKind(const Type& type) {
    return type.kind == TypeKind::Int || type.kind == TypeKind::UInt || type.kind == TypeKind::Float;
}

// The declaration with an initialiser and a written numeric type on the 1-based `line` of
// file `key`, or whose initialiser starts there (named `name` when that is not empty): a
// global or a local.
const VarDecl* numericDeclarationAt(const Program& program, const std::string& key, int32_t line,
                                    const std::string& name) {
    auto fits = [&](const VarDecl& var) {
        return var.init != nullptr && (var.line == line || var.init->line == line) && var.hasType &&
               isNumericKind(var.type) &&
               (name.empty() || var.name == name);
    };
    std::vector<const VarDecl*> locals;
    for (const DeclPtr& decl : program.decls) {
        if (normalizePath(decl->file) != key) continue;
        if (decl->kind == DeclKind::Var) {
            if (fits(static_cast<const VarDecl&>(*decl))) return static_cast<const VarDecl*>(decl.get());
        } else if (decl->kind == DeclKind::Function) {
            collectLocalDeclarations(static_cast<const FunctionDecl&>(*decl).body.get(), locals);
        } else if (decl->kind == DeclKind::Class) {
            for (const auto& method : static_cast<const ClassDecl&>(*decl).methods) {
                collectLocalDeclarations(method->body.get(), locals);
            }
        }
    }
    for (const VarDecl* var : locals) {
        if (fits(*var)) return var;
    }
    return nullptr;
}

// The edits that wrap the value after the '=' that follows byte `at` of the 0-based `line`
// in a cast to `typeText`: "(T) (" in front of it and ")" before the ';' that ends it.
// None when the text does not show it.
std::vector<TextEdit> castEdits(const SourceText& source, int64_t line, std::size_t at, const std::string& typeText) {
    std::string_view text = source.line(line);
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size() || text[at] != '=' || (at + 1 < text.size() && text[at + 1] == '=')) return {};
    ++at;
    // The initialiser starts at the first character after the '=' that is not blank.
    const int64_t lastLine = static_cast<int64_t>(source.lineCount()) - 1;
    for (;;) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        if (at < text.size() || line >= lastLine) break;
        text = source.line(++line);
        at = 0;
    }
    const int64_t firstLine = line;
    const std::size_t firstColumn = at;
    // It ends at the first ';' outside brackets, literals and comments; the ')' goes right
    // after its last character.
    int64_t depth = 0;
    bool inComment = false;
    int64_t endLine = firstLine;
    std::size_t endColumn = firstColumn;
    for (;;) {
        if (at >= text.size()) {
            if (line >= lastLine) return {};
            text = source.line(++line);
            at = 0;
            continue;
        }
        const char c = text[at];
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (inComment) {
            if (c == '*' && next == '/') {
                inComment = false;
                ++at;
            }
            ++at;
            continue;
        }
        if (c == '/' && next == '/') {
            at = text.size();
            continue;
        }
        if (c == '/' && next == '*') {
            inComment = true;
            at += 2;
            continue;
        }
        if (c == '"' || c == '\'') {
            for (++at; at < text.size() && text[at] != c; ++at) {
                if (text[at] == '\\') ++at;
            }
            if (at >= text.size()) return {};
            ++at;
            endLine = line;
            endColumn = at;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (depth < 0) return {};
        if (c == ';' && depth == 0) break;
        if (!std::isspace(static_cast<unsigned char>(c))) {
            endLine = line;
            endColumn = at + 1;
        }
        ++at;
    }
    if (line == firstLine && at == firstColumn) return {};
    const std::string cast = "(" + typeText + ") (";
    return {{firstLine, firstColumn, firstLine, firstColumn, cast}, {endLine, endColumn, endLine, endColumn, ")"}};
}

// True unless the text between the edits of a cast shows a value that no numeric cast
// fits: a string or character literal, or a name whose type is known and not a number.
bool castFitsValue(const SourceText& source, const std::vector<TextEdit>& edits, const std::vector<LookupPlace>& places) {
    if (edits.size() != 2) return false;
    std::string value;
    for (int64_t line = edits[0].startLine; line <= edits[1].startLine; ++line) {
        std::string_view text = source.line(line);
        const std::size_t from = line == edits[0].startLine ? std::min(edits[0].startColumn, text.size()) : 0;
        const std::size_t to = line == edits[1].startLine ? std::min(edits[1].startColumn, text.size()) : text.size();
        if (from < to) value += std::string(text.substr(from, to - from)) + "\n";
    }
    if (value.find('"') != std::string::npos || value.find('\'') != std::string::npos) return false;
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    // Only a value that is a name or a chain of names ("total", "this.size") is looked up.
    const std::vector<ChainLink> chain = chainEndingAt(value, value.size());
    std::size_t written = chain.empty() ? 0 : chain.size() - 1;
    for (const ChainLink& link : chain) written += link.suffixes.empty() ? link.name.size() : value.size() + 1;
    if (chain.empty() || written != value.size()) return true;
    for (const LookupPlace& place : places) {
        const Denoted denoted = MemberLookup(place).chain(chain);
        if (denoted.kind != Denoted::Kind::Value || denoted.type.kind == TypeKind::Unknown) continue;
        return isNumericKind(denoted.type);
    }
    return true;
}

// The cast of the initialiser of `var` to its declared type.
std::vector<TextEdit> declarationCastEdits(const SourceText& source, const VarDecl& var) {
    const int64_t line = int64_t{var.line} - 1;
    const std::size_t at = findWholeWord(source.line(line), var.name);
    if (at == std::string_view::npos) return {};
    return castEdits(source, line, at + var.name.size(), typeDisplayName(var.type));
}

// The end of the target of a plain assignment that starts the line (`a = ...`,
// `this.total = ...`, `xs[0] = ...`): the byte after its last character; npos when the
// line starts with no such target.
std::size_t assignmentTargetEnd(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t start = at;
    int64_t depth = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '[') ++depth;
        if (c == ']') --depth;
        if (depth == 0 && !isIdentifierByte(c) && c != '.' && c != ']') break;
    }
    std::size_t end = at;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const bool assigns = at < text.size() && text[at] == '=' && (at + 1 >= text.size() || text[at + 1] != '=');
    return assigns && end > start ? end : std::string_view::npos;
}

// A dotted name of identifiers ("geo", "lib.core").
bool isModuleName(const std::string& name) {
    bool atStart = true;
    for (const char c : name) {
        if (c == '.') {
            if (atStart) return false;
            atStart = true;
        } else if (isIdentifierByte(c) && !(atStart && c >= '0' && c <= '9')) {
            atStart = false;
        } else {
            return false;
        }
    }
    return !atStart;
}

// The insertion of `import name;`: after a `module` line that opens the file (it must
// stay first), else at the very start.
TextEdit importEdit(const SourceText& source, const std::string& name) {
    const int64_t count = static_cast<int64_t>(source.lineCount());
    for (int64_t n = 0; n < count; ++n) {
        std::string_view text = source.line(n);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
        if (text.empty() || text.substr(0, 2) == "//") continue;
        if (text.substr(0, 7) != "module ") break;
        if (n + 1 < count) return {n + 1, 0, n + 1, 0, "import " + name + ";\n"};
        const std::size_t end = source.line(n).size();
        return {n, end, n, end, "\nimport " + name + ";"};
    }
    return {0, 0, 0, 0, "import " + name + ";\n"};
}

// The name a message quotes first ('...'), else "".
std::string quotedName(const std::string& message) {
    const std::size_t open = message.find('\'');
    const std::size_t close = open == std::string::npos ? open : message.find('\'', open + 1);
    return close == std::string::npos ? std::string() : message.substr(open + 1, close - open - 1);
}

// The module names a quoted unknown name may be the head of, longest first: where the
// line writes `lib.core.unit()`, the message names 'lib' and the module is lib.core.
std::vector<std::string> moduleNamesFrom(const std::string& name, std::string_view line) {
    std::vector<std::string> names;
    for (std::size_t at = findWholeWord(line, name); at != std::string_view::npos;
         at = findWholeWord(line, name, at + name.size())) {
        std::size_t end = at + name.size();
        while (end + 1 < line.size() && line[end] == '.' && isIdentifierByte(line[end + 1])) {
            std::size_t next = end + 1;
            while (next < line.size() && isIdentifierByte(line[next])) ++next;
            names.emplace_back(line.substr(at, next - at));
            end = next;
        }
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    names.push_back(name);
    return names;
}

}  // namespace

JsonValue LspServer::signatureHelp(const JsonValue& params) {
    const RequestTarget target = requestTarget(params);
    JsonValue result = JsonValue::object();
    result["signatures"] = JsonValue::array();
    result["activeSignature"] = 0;
    result["activeParameter"] = 0;

    const std::shared_ptr<const SourceText> source = sourceFor(target.path);
    const JsonValue& position = params.get("position");
    const std::string_view line = source->line(position.get("line").asInt(0));
    const std::size_t cursor = byteOffsetFromUtf16(line, position.get("character").asInt(0));
    if (cursor == 0) return result;

    // Leftwards to the open parenthesis of the call, counting top-level commas.
    int64_t depth = 0;
    int64_t separators = 0;
    std::size_t open = std::string_view::npos;
    for (std::size_t i = cursor; i-- > 0;) {
        const char c = line[i];
        if (c == ')') {
            ++depth;
        } else if (c == '(') {
            if (depth == 0) {
                open = i;
                break;
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            ++separators;
        }
    }
    if (open == std::string_view::npos) return result;
    std::size_t end = open;
    const std::size_t start = calleeStart(line, end);
    const std::string callee(line.substr(start, end - start));
    if (callee.empty()) return result;
    result["activeParameter"] = separators;

    // Every declaration of the name, in declaration order; a method reached through a
    // receiver of known class is the active one and reads its instance's types.
    JsonValue& signatures = result["signatures"];
    if (const Analysis* model = target.current()) {
        CursorWord call;
        call.source = source;
        call.line = line;
        call.lineNumber = position.get("line").asInt(0);
        call.byteColumn = start;
        call.word = identifierAt(line, start);
        // A member of a built-in type (a list's Add) is the one thing the call can be.
        if (const MemberAt found = memberAtCursor(lookupPlaces(target, call.lineNumber), call);
            found.model != nullptr && found.member.builtin != nullptr &&
            found.member.kind == OfferedMember::Kind::Method) {
            signatures.push_back(builtinMemberSignature(found.member));
            return result;
        }
        const MemberTarget member = memberTarget(lookupPlaces(target, call.lineNumber), call);
        const Semantic* semantic = model->types();
        for (const DeclPtr& decl : model->program().decls) {
            if (decl->kind == DeclKind::Function) {
                const auto& fn = static_cast<const FunctionDecl&>(*decl);
                if (fn.name == callee) signatures.push_back(makeSignature(semantic, fn));
            } else if (decl->kind == DeclKind::Class) {
                const auto& cls = static_cast<const ClassDecl&>(*decl);
                for (const auto& method : cls.methods) {
                    if (method->name != callee) continue;
                    const FunctionDecl& shown = method.get() == member.written ? *member.shown : *method;
                    if (&shown == member.shown) result["activeSignature"] = static_cast<int64_t>(signatures.size());
                    signatures.push_back(makeSignature(member.model != nullptr && &shown == member.shown
                                                           ? member.model->types()
                                                           : semantic,
                                                       shown));
                }
            }
        }
    }
    if (signatures.size() == 0) {
        JsonValue builtin = builtinSignature(callee);
        if (!builtin.isNull()) signatures.push_back(builtin);
    }
    return result;
}

JsonValue LspServer::inlayHint(const JsonValue& params) {
    const RequestTarget target = requestTarget(params);
    JsonValue result = JsonValue::array();
    const Analysis* model = target.model();
    if (model == nullptr) return result;

    HintContext context;
    context.lastLine = 2147483647;
    const JsonValue& range = params.get("range");
    if (params.has("range")) {
        context.firstLine = range.get("start").get("line").asInt(0);
        context.lastLine = range.get("end").get("line").asInt(0);
    }
    context.source = sourceFor(target.path);
    context.semantic = &model->semantic();
    context.result = &result;

    const std::string key = normalizePath(target.path);
    for (const DeclPtr& decl : model->program().decls) {
        if (normalizePath(decl->file) != key) continue;
        if (decl->kind == DeclKind::Var) {
            const auto& var = static_cast<const VarDecl&>(*decl);
            if (isHintCandidate(var)) makeInlayHint(context, var.name, var.type, var.line - 1);
        } else if (decl->kind == DeclKind::Function) {
            const auto& fn = static_cast<const FunctionDecl&>(*decl);
            std::vector<const VarDecl*> locals;
            collectLocalDeclarations(fn.body.get(), locals);
            for (const VarDecl* var : locals) {
                if (isHintCandidate(*var)) makeInlayHint(context, var->name, var->type, var->line - 1);
            }
        }
    }
    return result;
}

bool LspServer::findsModule(const std::string& path, const std::string& name) const {
    // Standard modules are built in: any name under std would "resolve".
    if (!isModuleName(name) || name == "std" || name.rfind("std.", 0) == 0) return false;
    ImportLoader loader;
    loader.rootFile = path;
    loader.searchDirs = searchDirsFor(path);
    ImportDecl import;
    import.moduleName = name;
    try {
        return normalizePath(loader.resolveImport(import, path)) != normalizePath(path);
    } catch (const CompileError&) {
        return false;
    }
}

JsonValue LspServer::codeAction(const JsonValue& params) {
    JsonValue result = JsonValue::array();
    const JsonValue& context = params.get("context");
    if (!context.isObject() || !context.get("diagnostics").isArray()) return result;
    const RequestTarget target = requestTarget(params);
    const std::shared_ptr<const SourceText> source = sourceFor(target.path);
    const std::string key = normalizePath(target.path);
    // Only edits after which the document still parses are offered.
    auto offer = [&](const std::string& title, const std::vector<TextEdit>& edits) {
        if (!edits.empty() && parses(applyEdits(*source, edits), target.path)) {
            result.push_back(quickFix(title, target.uri, *source, edits));
        }
    };
    const JsonValue& diagnostics = context.get("diagnostics");
    for (std::size_t i = 0; i < diagnostics.size(); ++i) {
        const JsonValue& diagnostic = diagnostics.at(i);
        const std::string& message = diagnostic.get("message").asString();
        const std::string name = quotedName(message);
        if (!name.empty()) {
            const JsonValue& at = diagnostic.get("range").get("start");
            const std::string_view text = source->line(at.isObject() ? at.get("line").asInt(0) : -1);
            for (const std::string& module : moduleNamesFrom(name, at.isObject() ? text : std::string_view())) {
                if (!findsModule(target.path, module)) continue;
                offer("Importar módulo '" + module + "'", {importEdit(*source, module)});
                break;
            }
        }

        // A type mismatch in a declaration with a written numeric type: its initialiser,
        // whole, is cast to that type.
        const JsonValue& start = diagnostic.get("range").get("start");
        const Analysis* model = target.state->analysis.current.get();  // declarations of this text
        if (!start.isObject() || model == nullptr || !contains(message, "incompatível")) continue;
        const int64_t line = start.get("line").asInt(-1);
        if (line < 0 || line >= static_cast<int64_t>(source->lineCount())) continue;
        // A name that is not an identifier (a quoted type, say) does not pick the declaration.
        const bool identifier =
            std::all_of(name.begin(), name.end(), [](char c) { return isIdentifierByte(c); });
        const VarDecl* var =
            numericDeclarationAt(model->program(), key, static_cast<int32_t>(line + 1), identifier ? name : "");
        const std::vector<LookupPlace> places = lookupPlaces(target, line);
        if (var != nullptr) {
            const std::vector<TextEdit> edits = declarationCastEdits(*source, *var);
            if (castFitsValue(*source, edits, places))
                offer("Adicionar cast explícito (" + typeDisplayName(var->type) + ")", edits);
            continue;
        }
        // An assignment: the value is cast to the type of its target (on the line the
        // diagnostic marks, the value's, or the line before when the value starts a line).
        int64_t targetLine = line;
        std::size_t end = assignmentTargetEnd(source->line(targetLine));
        if (end == std::string_view::npos && targetLine > 0) end = assignmentTargetEnd(source->line(--targetLine));
        if (end == std::string_view::npos) continue;
        const std::string_view text = source->line(targetLine);
        const std::vector<ChainLink> assignedChain = chainEndingAt(text, end);
        for (const LookupPlace& place : places) {
            const Denoted assigned = MemberLookup(place).chain(assignedChain);
            if (assigned.kind != Denoted::Kind::Value || assigned.type.kind == TypeKind::Unknown) continue;
            if (!isNumericKind(assigned.type)) break;
            const std::string type = typeDisplayName(assigned.type);
            const std::vector<TextEdit> edits = castEdits(*source, targetLine, end, type);
            if (castFitsValue(*source, edits, places)) offer("Adicionar cast explícito (" + type + ")", edits);
            break;
        }
    }
    return result;
}

}  // namespace kvor
