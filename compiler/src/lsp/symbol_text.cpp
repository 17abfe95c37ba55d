// Display texts of names, types and signatures (see symbol_text.h).
#include "lsp/symbol_text.h"

#include <charconv>
#include <cstring>

#include "frontend/ast.h"
#include "frontend/type.h"
#include "lsp/source_text.h"
#include "sema/semantic.h"

namespace kvor {

namespace {

// `c` as a string or char literal writes it: the escapes the lexer reads, other bytes as they are.
void appendEscaped(std::string& out, char c, char quote) {
    switch (c) {
        case '\\': out += "\\\\"; return;
        case '\0': out += "\\0"; return;
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default:
            // Only the quote that would end this literal is escaped: a ' stays bare in a string,
            // and a " in a char.
            if (c == quote) out += '\\';
            out += c;
    }
}

}  // namespace

std::string constantText(const ConstantValue& value) {
    switch (value.type.kind) {
        // Read as unsigned so that a value with the top bit set does not print as negative: all 64
        // bits set gives 18446744073709551615.
        case TypeKind::UInt: return std::to_string(static_cast<uint64_t>(value.bits));
        case TypeKind::Bool: return value.bits != 0 ? "true" : "false";
        case TypeKind::Char: {
            std::string out = "'";
            appendEscaped(out, static_cast<char>(value.bits), '\'');
            return out + "'";
        }
        case TypeKind::String: {
            std::string out = "\"";
            for (char c : value.text) appendEscaped(out, c, '"');
            return out + "\"";
        }
        case TypeKind::Float: {
            double number = 0;
            // `bits` carries the double's bit pattern, so the bytes are copied; a numeric
            // conversion would give a different number.
            std::memcpy(&number, &value.bits, sizeof number);
            char digits[32];
            // Without a precision argument to_chars writes the shortest form that reads back
            // equal. That takes at most 24 characters for a double, so the buffer cannot run out.
            const auto written = std::to_chars(digits, digits + sizeof digits, number);
            // 2.0 is written as "2" and gains ".0" below, since "2" would read as an integer.
            // "1e+20", "inf" and "nan" are recognised by their letters and stay as they are.
            std::string out(digits, written.ptr);
            // The shortest text that reads back as the same double, still a float literal.
            if (out.find_first_of(".eni") == std::string::npos) out += ".0";
            return out;
        }
        default: return std::to_string(value.bits);
    }
}

std::string sourceName(const std::string& qualified) {
    static const std::string kRootModule = "main.";
    // Only a leading "main." is dropped: "geo.main.Point" keeps its full text, and
    // "mainland.Point" does not match because the dot is part of the prefix.
    return qualified.rfind(kRootModule, 0) == 0 ? qualified.substr(kRootModule.size()) : qualified;
}

WordAt identifierAt(std::string_view line, std::size_t column) {
    // A column past the end counts as the end. Both bounds start at the column and walk outwards:
    // at column 3 of "foo bar" `end` stays at the blank while `start` walks back to 0, which gives
    // "foo" with the range 0 to 3.
    std::size_t start = column < line.size() ? column : line.size();
    std::size_t end = start;
    while (start > 0 && isIdentifierByte(line[start - 1])) --start;
    while (end < line.size() && isIdentifierByte(line[end])) ++end;
    if (start >= end) return {};
    return {std::string(line.substr(start, end - start)), start, end};
}

std::string typeDisplayName(const Type& type, const Semantic* semantic) {
    return semantic != nullptr ? semantic->typeText(type) : typeToText(type);
}

std::string classDisplayName(const std::string& className, const Semantic* semantic) {
    if (semantic == nullptr) return sourceName(className);
    const ClassInfo* info = semantic->findClass(className);
    // Only the generic class itself is spelled out with its parameter names. An instance, a plain
    // class and a name that findClass does not know all go to typeText below.
    if (info != nullptr && info->isGenericTemplate && !info->isInstance) {
        std::string out = semantic->typeText(Type::makeClass(className)) + "<";
        for (std::size_t i = 0; i < info->typeParams.size(); ++i) out += (i ? ", " : "") + info->typeParams[i];
        return out + ">";
    }
    return semantic->typeText(Type::makeClass(className));
}

std::string signatureText(const FunctionDecl& function, const Semantic* semantic) {
    std::string out;
    // A constructor shows its class instead of its own name; one without a class name falls to the
    // other branch and shows `function.name`.
    if (function.isConstructor && !function.className.empty()) {
        out += classDisplayName(function.className, semantic);  // as `new` writes it
    } else {
        if (function.isMethod && !function.className.empty()) out += classDisplayName(function.className, semantic) + ".";
        out += function.name;
    }
    if (!function.typeParams.empty()) {
        out += "<";
        for (std::size_t i = 0; i < function.typeParams.size(); ++i) out += (i ? ", " : "") + function.typeParams[i].name;
        out += ">";
    }
    out += "(";
    for (std::size_t i = 0; i < function.params.size(); ++i) {
        const Param& param = *function.params[i];
        if (i) out += ", ";
        // At most one keyword is written; if several flags were set, `out` would win over `ref`,
        // and `ref` over `in`.
        if (param.isOut) {
            out += "out ";
        } else if (param.isRef) {
            out += "ref ";
        } else if (param.isIn) {
            out += "in ";
        }
        out += typeDisplayName(param.type, semantic) + " " + param.name;
        // The default expression itself is not rendered; the dots only tell the reader that the
        // parameter has one.
        if (param.defaultValue) out += " = ...";
    }
    out += ")";
    if (function.hasReturnType && function.returnType.kind != TypeKind::Void) {
        out += ": " + typeDisplayName(function.returnType, semantic);
    }
    return out;
}

}  // namespace kvor
