// Debug type texts and value words (see debug_types.h).
#include "dap/debug_types.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvor {

// Cuts the text at its first '[' and matches the part before it against the known names. Inner
// types go through this same function again, so a nested text becomes a tree of TipoInfo nodes.
// List and map return early with no dimensions of their own; the other kinds, tipo::Other
// included, reach the dimension loop at the end.
TipoInfo parseTipoInfo(const std::string& text) {
    TipoInfo info;
    std::size_t open = text.find('[');
    const std::string base = text.substr(0, open);
    if (base == "int") info.kind = tipo::Int;
    else if (base == "uint") info.kind = tipo::UInt;
    else if (base == "float") info.kind = tipo::Float;
    else if (base == "bool") info.kind = tipo::Bool;
    else if (base == "char") info.kind = tipo::Char;
    else if (base == "string") info.kind = tipo::String;
    else if ((base.starts_with("option<") || base.starts_with("result<")) && base.ends_with(">")) {
        // "option<T>", "result<T,E>": the parts split at the comma outside any brackets.
        info.kind = base[0] == 'o' ? tipo::Option : tipo::Result;
        // "option<" and "result<" both have seven characters, and the closing '>' is the eighth
        // taken off. "result<result<int,bool>,string>" leaves "result<int,bool>,string": the comma
        // at depth 1 is passed over and the split falls at 16, giving Ok "result<int,bool>" and
        // Err "string".
        const std::string inner = base.substr(7, base.size() - 8);
        std::size_t split = std::string::npos;
        int depth = 0;
        for (std::size_t i = 0; i < inner.size() && split == std::string::npos; ++i) {
            if (inner[i] == '<') ++depth;
            else if (inner[i] == '>') --depth;
            else if (inner[i] == ',' && depth == 0) split = i;
        }
        info.element = std::make_shared<TipoInfo>(parseTipoInfo(inner.substr(0, split)));
        if (split != std::string::npos) info.error = std::make_shared<TipoInfo>(parseTipoInfo(inner.substr(split + 1)));
    }
    else if (base.rfind("list:", 0) == 0) {
        info.kind = tipo::List;
        // Taken from `text`, not `base`, so that brackets go to the element: "list:int[3]" is a
        // list of int[3].
        info.element = std::make_shared<TipoInfo>(parseTipoInfo(text.substr(5)));
        return info;
    } else if (base == "list") {
        info.kind = tipo::List;
        return info;
    } else if (base.rfind("map", 0) == 0 && (base.size() == 3 || base[3] == ':')) {
        // "map:K:V": the key is a scalar, "class:Name" or "enum:Name"; the value is the rest.
        info.kind = tipo::Map;
        const std::string rest = text.size() > 4 ? text.substr(4) : std::string();
        // A class or enum key has a colon of its own, so the search for the separator starts after
        // its prefix. In "class:Pt:list:int" the colon found is at 8, giving key "class:Pt" and
        // value "list:int"; a search from 0 would stop at 5 and make the key "class".
        const std::size_t prefix = rest.rfind("class:", 0) == 0 ? 6 : rest.rfind("enum:", 0) == 0 ? 5 : 0;
        const std::size_t colon = rest.find(':', prefix);
        // Without a separator, as in a bare "map", key and element stay null, so readers must test
        // both.
        if (colon != std::string::npos) {
            info.key = std::make_shared<TipoInfo>(parseTipoInfo(rest.substr(0, colon)));
            info.element = std::make_shared<TipoInfo>(parseTipoInfo(rest.substr(colon + 1)));
        }
        return info;
    } else if (base.rfind("class:", 0) == 0) {
        info.kind = tipo::Class;
        info.name = base.substr(6);
    } else if (base.rfind("enum:", 0) == 0) {
        info.kind = tipo::Enum;
        info.name = base.substr(5);
    } else {
        info.kind = tipo::Other;
    }
    // Reads "[3][4]" into {3, 4}. A '[' without its ']' ends the loop and keeps the dimensions
    // read so far; a text that is no number counts as 0.
    while (open != std::string::npos) {
        const std::size_t close = text.find(']', open);
        if (close == std::string::npos) break;
        info.dimensions.push_back(std::atoll(text.substr(open + 1, close - open - 1).c_str()));
        open = text.find('[', close);
    }
    return info;
}

namespace {

// The type arguments of a written type "name<A, B>", split at the commas outside any
// brackets and trimmed; none when it has no '<'.
std::vector<std::string> writtenArguments(const std::string& text) {
    std::vector<std::string> out;
    const std::size_t open = text.find('<');
    const std::size_t close = text.rfind('>');
    if (open == std::string::npos || close == std::string::npos || close < open) return out;
    auto trimmed = [&text](std::size_t from, std::size_t to) {
        while (from < to && text[from] == ' ') ++from;
        while (to > from && text[to - 1] == ' ') --to;
        return text.substr(from, to - from);
    };
    // Parentheses nest like angle brackets, so a comma inside "(...)" does not split. "map<string,
    // list<Pt>>" gives "string" and "list<Pt>".
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open + 1; i < close; ++i) {
        if (text[i] == '<' || text[i] == '(') ++depth;
        else if (text[i] == '>' || text[i] == ')') --depth;
        else if (text[i] == ',' && depth == 0) {
            out.push_back(trimmed(start, i));
            start = i + 1;
        }
    }
    out.push_back(trimmed(start, close));
    return out;
}

// Walks the type tree and the written text together, one level per call: a part gets its text,
// which is then split in its turn. When the number of arguments does not fit the kind, the parts
// keep an empty text, so no text is paired with the wrong type.
void attachWrittenTexts(TipoInfo& info) {
    const std::vector<std::string> parts = writtenArguments(info.text);
    auto give = [](const std::shared_ptr<TipoInfo>& part, const std::string& text) {
        if (!part || text.empty()) return;
        part->text = text;
        attachWrittenTexts(*part);
    };
    if ((info.kind == tipo::List || info.kind == tipo::Option) && parts.size() == 1) {
        give(info.element, parts[0]);
    } else if (info.kind == tipo::Map && parts.size() == 2) {
        give(info.key, parts[0]);
        give(info.element, parts[1]);
    } else if (info.kind == tipo::Result && parts.size() == 2) {
        give(info.element, parts[0]);
        give(info.error, parts[1]);
    }
}

}  // namespace

// The machine text alone decides kinds and structure; the written one only adds display texts, so
// a mismatch cannot change how a value is read. The tree is freshly built, so writing through its
// shared pointers touches no other TipoInfo.
TipoInfo parseWrittenTipoInfo(const std::string& machine, const std::string& written) {
    TipoInfo info = parseTipoInfo(machine);
    info.text = written;
    attachWrittenTexts(info);
    return info;
}

// Words are read as hexadecimal and the kind decides what the 64 bits mean: "ffffffffffffffff" is
// -1 as Int and 18446744073709551615 as UInt. A text with "0x" is shown as it came, and so are
// kinds without a case below.
std::string formatValue(int64_t kind, const std::string& text) {
    if (text == "none") return "<indisponível>";
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) return text;
    const uint64_t v = std::strtoull(text.c_str(), nullptr, 16);
    char buffer[64];
    switch (kind) {
        case tipo::Int: return std::to_string(static_cast<int64_t>(v));
        case tipo::UInt: return std::to_string(v);
        case tipo::Float: {
            double d = 0;
            // The word holds the bits of the double, so it is copied, not converted:
            // 3ff8000000000000 shows as 1.5.
            std::memcpy(&d, &v, sizeof d);
            std::snprintf(buffer, sizeof buffer, "%.6g", d);
            return buffer;
        }
        case tipo::Bool: return v != 0 ? "true" : "false";
        case tipo::Char:
            if (v >= 32 && v <= 126) return std::string("'") + static_cast<char>(v) + "'";
            return "'\\x" + text + "'";
        default: return text;
    }
}

// A string as the program would write it: quoted, with quotes, backslashes and control
// characters escaped.
std::string stringLiteral(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\v': out += "\\v"; break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // count as control characters; with it UTF-8 sequences pass unchanged.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

bool isCompilerName(const std::string& name) { return name.starts_with("__"); }

std::string unescapeRuntimeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Steps past the escaped character so that it cannot start another escape: two backslashes
        // and an 'n' give one backslash and an 'n', not a line feed.
        const char c = text[++i];
        switch (c) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: out += c;
        }
    }
    return out;
}

// A real 0 and "none" give the same word, so a caller that must tell them apart tests the text, as
// resolveName does for strings.
uint64_t parseRuntimeHex(const std::string& text) {
    if (text.empty() || text == "none") return 0;
    return std::strtoull(text.c_str(), nullptr, 16);
}

namespace {

// The whole text as a decimal integer: optional '-' (when `isSigned`), then digits to
// the end, within range. Blanks, a '+', trailing text and overflow are refused.
bool parseWholeDecimal(const std::string& text, bool isSigned, uint64_t& word) {
    const std::size_t first = (isSigned && !text.empty() && text[0] == '-') ? 1 : 0;
    if (first >= text.size()) return false;
    // strtoull would itself skip blanks and take a sign, turning "-1" into 18446744073709551615,
    // so the characters are checked first.
    for (std::size_t i = first; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    // The conversions set errno on overflow but do not clear it, so an older ERANGE would refuse a
    // good number. 9223372036854775808 is refused as signed and accepted as unsigned.
    errno = 0;
    if (isSigned) {
        const long long v = std::strtoll(text.c_str(), nullptr, 10);
        word = static_cast<uint64_t>(v);
    } else {
        word = std::strtoull(text.c_str(), nullptr, 10);
    }
    return errno != ERANGE;
}

}  // namespace

uint64_t encodeSetVariableValue(int64_t kind, const std::string& text, bool& valid) {
    valid = true;
    uint64_t word = 0;
    switch (kind) {
        case tipo::Bool: {
            std::string lower = text;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "true" || lower == "1") return 1;
            if (lower == "false" || lower == "0") return 0;
            valid = false;
            return 0;
        }
        case tipo::Char:
            // The cast keeps bytes from 0x80 up from being sign-extended into the word. A
            // character of several UTF-8 bytes does not fit this form and is refused by the
            // decimal parse below.
            if (text.size() == 3 && text[0] == '\'' && text[2] == '\'') return static_cast<unsigned char>(text[1]);
            if (text.size() == 4 && text[0] == '\'' && text[1] == '\\' && text[3] == '\'') {
                switch (text[2]) {
                    case 'n': return 10;
                    case 't': return 9;
                    case '\\': return 92;
                    case '\'': return 39;
                    case '0': return 0;
                    default: valid = false; return 0;
                }
            }
            valid = parseWholeDecimal(text, true, word);
            return valid ? word : 0;
        case tipo::UInt:
            valid = parseWholeDecimal(text, false, word);
            return valid ? word : 0;
        case tipo::Float: {
            // strtod's own forms (exponents, inf, nan) are values; blanks, trailing
            // text and overflow to infinity are not.
            if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
                valid = false;
                return 0;
            }
            char* end = nullptr;
            errno = 0;
            const double d = std::strtod(text.c_str(), &end);
            // The test of *end catches trailing text and input with no number at all. Underflow
            // may set ERANGE too, so only an infinite result is refused with it: "1e999" fails,
            // while a typed "inf" passes.
            if (*end != '\0' || (errno == ERANGE && std::isinf(d))) {
                valid = false;
                return 0;
            }
            std::memcpy(&word, &d, sizeof word);
            return word;
        }
        default:
            valid = parseWholeDecimal(text, true, word);
            return valid ? word : 0;
    }
}

}  // namespace kvor
