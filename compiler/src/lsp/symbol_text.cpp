// Display texts of names, types and signatures (see symbol_text.h).
#include "lsp/symbol_text.h"

#include "frontend/ast.h"
#include "frontend/type.h"
#include "lsp/source_text.h"

namespace kvor {

namespace {

std::string elementOr(const SharedType& element, const char* absent) {
    return element ? typeDisplayName(*element) : std::string(absent);
}

std::string joinTypes(const std::vector<Type>& types) {
    std::string out;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i) out += ", ";
        out += typeDisplayName(types[i]);
    }
    return out;
}

}  // namespace

std::string sourceName(const std::string& qualified) {
    static const std::string kRootModule = "main.";
    return qualified.rfind(kRootModule, 0) == 0 ? qualified.substr(kRootModule.size()) : qualified;
}

WordAt identifierAt(std::string_view line, std::size_t column) {
    std::size_t start = column < line.size() ? column : line.size();
    std::size_t end = start;
    while (start > 0 && isIdentifierByte(line[start - 1])) --start;
    while (end < line.size() && isIdentifierByte(line[end])) ++end;
    if (start >= end) return {};
    return {std::string(line.substr(start, end - start)), start, end};
}

std::string typeDisplayName(const Type& type) {
    // An untyped literal's width (0) is the default width of its kind.
    const std::string width = std::to_string(type.bits == 0 ? 64 : type.bits);
    const bool defaultWidth = type.bits == 64 || type.bits == 0;
    switch (type.kind) {
        case TypeKind::Void: return "void";
        case TypeKind::Int: return defaultWidth ? "int" : "int<" + width + ">";
        case TypeKind::UInt: return "u" + width;
        case TypeKind::Float: return defaultWidth ? "float" : "float<" + width + ">";
        case TypeKind::Bool: return "bool";
        case TypeKind::Char: return "char";
        case TypeKind::String: return "string";
        case TypeKind::Class:
            return type.args.empty() ? sourceName(type.name) : sourceName(type.name) + "<" + joinTypes(type.args) + ">";
        case TypeKind::Enum: return sourceName(type.name);
        case TypeKind::Module:
        case TypeKind::TypeParam: return type.name;
        case TypeKind::Array: return elementOr(type.elem, "?") + "[" + std::to_string(type.count) + "]";
        case TypeKind::List: return "list<" + elementOr(type.elem, "?") + ">";
        case TypeKind::Option: return "option<" + elementOr(type.elem, "?") + ">";
        case TypeKind::Result:
            return "result<" + elementOr(type.elem, "void") + ", " + elementOr(type.second, "?") + ">";
        case TypeKind::Task: return "task<" + elementOr(type.elem, "void") + ">";
        case TypeKind::Channel: return "channel<" + elementOr(type.elem, "void") + ">";
        case TypeKind::Mutex: return "mutex";
        case TypeKind::Semaphore: return "semaphore";
        case TypeKind::Event: return "event";
        case TypeKind::Barrier: return "barrier";
        case TypeKind::Function: return "func<(" + joinTypes(type.args) + ") -> " + elementOr(type.elem, "void") + ">";
        default: return "?";
    }
}

std::string signatureText(const FunctionDecl& function) {
    std::string out;
    if (function.isMethod && !function.className.empty()) out += sourceName(function.className) + ".";
    out += function.name + "(";
    for (std::size_t i = 0; i < function.params.size(); ++i) {
        const Param& param = *function.params[i];
        if (i) out += ", ";
        if (param.isOut) {
            out += "out ";
        } else if (param.isRef) {
            out += "ref ";
        } else if (param.isIn) {
            out += "in ";
        }
        out += typeDisplayName(param.type) + " " + param.name;
        if (param.defaultValue) out += " = ...";
    }
    out += ")";
    if (function.hasReturnType && function.returnType.kind != TypeKind::Void) {
        out += ": " + typeDisplayName(function.returnType);
    }
    return out;
}

}  // namespace kvor
