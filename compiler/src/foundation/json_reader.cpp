// The JSON reader (see json.h). Errors carry the byte offset at which they were
// found; nesting is bounded so that hostile input cannot exhaust the stack.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "foundation/json.h"
#include "foundation/ascii.h"

namespace kvor {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void JsonParser::fail(const std::string& message) const {
    throw std::runtime_error("JSON: " + message + " (posição " + std::to_string(pos) + ")");
}

void JsonParser::skipBlanks() {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
}

// value = string | array | object | "true" | "false" | "null" | number
JsonValue JsonParser::parseValue() {
    char c = current();
    if (c == '"') return JsonValue(parseString());
    if (c == '[') return parseArray();
    if (c == '{') return parseObject();
    if (c == 't' || c == 'f' || c == 'n') return parseLiteral();
    if (c == '-' || isDigit(c)) return parseNumber();
    fail(std::string("valor inesperado '") + c + "'");
}

bool JsonParser::enterContainer(char close) {
    if (++depth > kJsonMaxDepth) fail("aninhamento profundo demais (máximo " + std::to_string(kJsonMaxDepth) + ")");
    ++pos;
    skipBlanks();
    if (current() == close && pos < text.size()) {
        ++pos;
        --depth;
        return true;
    }
    return false;
}

bool JsonParser::itemEnds(char close) {
    skipBlanks();
    if (pos >= text.size()) fail("fim inesperado");
    char c = text[pos++];
    if (c == close) {
        --depth;
        return true;
    }
    if (c != ',') fail(std::string("esperava ',' ou '") + close + "'");
    return false;
}

// array = "[" [ value { "," value } ] "]"
JsonValue JsonParser::parseArray() {
    JsonValue arr = JsonValue::array();
    if (enterContainer(']')) return arr;
    do {
        skipBlanks();
        arr.items.push_back(parseValue());
    } while (!itemEnds(']'));
    return arr;
}

// object = "{" [ string ":" value { "," string ":" value } ] "}"
JsonValue JsonParser::parseObject() {
    JsonValue obj = JsonValue::object();
    if (enterContainer('}')) return obj;
    do {
        skipBlanks();
        if (pos >= text.size() || text[pos] != '"') fail("esperava chave de objeto");
        std::string key = parseString();
        skipBlanks();
        if (pos >= text.size()) fail("fim inesperado");
        if (text[pos++] != ':') fail("esperava ':'");
        skipBlanks();
        JsonValue value = parseValue();
        obj[key] = std::move(value);  // a repeated key keeps its place, takes the last value
    } while (!itemEnds('}'));
    return obj;
}

JsonValue JsonParser::parseLiteral() {
    std::string_view word;
    JsonValue result;
    switch (current()) {
        case 't': word = "true"; result = JsonValue(true); break;
        case 'f': word = "false"; result = JsonValue(false); break;
        default: word = "null"; break;
    }
    for (char expected : word) {
        if (pos >= text.size()) fail("fim inesperado");
        char c = text[pos++];
        if (c != expected) fail("literal inválido");
    }
    return result;
}

// number = [ "-" ] digits [ "." digits ] [ ( "e" | "E" ) [ "+" | "-" ] digits ]
// The digit runs may be empty; the conversion takes the longest usable prefix.
JsonValue JsonParser::parseNumber() {
    std::size_t start = pos;
    bool isDouble = false;
    if (current() == '-') ++pos;
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    if (pos < text.size() && text[pos] == '.') {
        isDouble = true;
        ++pos;
        while (pos < text.size() && isDigit(text[pos])) ++pos;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        isDouble = true;
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        while (pos < text.size() && isDigit(text[pos])) ++pos;
    }
    // Only sign, digit, point and exponent bytes: no locale or hexadecimal form applies.
    const std::string number(text.substr(start, pos - start));
    char* end = nullptr;
    if (!isDouble) {
        errno = 0;
        const long long value = std::strtoll(number.c_str(), &end, 10);
        if (end == number.c_str()) throw std::invalid_argument("stoll");
        if (errno != ERANGE) return JsonValue(static_cast<int64_t>(value));
        // Beyond 64 bits: the same digits read as a double below.
    }
    const double value = std::strtod(number.c_str(), &end);
    if (end == number.c_str()) throw std::invalid_argument("stod");
    // An underflow keeps the nearest subnormal or zero; an overflow is clamped to the
    // largest finite double of its sign, which the writer can still write.
    if (std::isinf(value)) return JsonValue(std::copysign(DBL_MAX, value));
    return JsonValue(value);
}

uint32_t JsonParser::readHex4(const char* badHexMessage) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hexDigit(text[pos++]);
        if (d < 0) fail(badHexMessage);
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

std::string JsonParser::parseString() {
    ++pos;  // the opening quote
    std::string out;
    for (;;) {
        if (pos >= text.size()) fail("string não terminada");
        char c = text[pos++];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= text.size()) fail("escape incompleto");
        char e = text[pos++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (text.size() - pos < 4) fail("\\u incompleto");
                uint32_t v = readHex4("hex inválido em \\u");
                uint32_t cp = v;
                if (v >= 0xD800 && v <= 0xDBFF) {
                    if (text.size() - pos < 6 || text[pos] != '\\' || text[pos + 1] != 'u')
                        fail("par substituto incompleto");
                    pos += 2;
                    uint32_t w = readHex4("hex inválido em \\u (baixo)");
                    // Only a low surrogate completes the pair; anything else would
                    // produce a code point that is not the one written.
                    if (w < 0xDC00 || w > 0xDFFF) fail("par substituto inválido (baixo)");
                    cp = 0x10000 + ((v - 0xD800) << 10) + (w - 0xDC00);
                } else if (v >= 0xDC00 && v <= 0xDFFF) {
                    fail("par substituto inválido (sem alto)");
                }
                appendUtf8(out, cp);
                break;
            }
            default: fail(std::string("escape inválido '\\") + e + "'");
        }
    }
}

JsonValue parseJson(std::string_view text) {
    JsonParser parser(text);
    parser.skipBlanks();
    JsonValue value = parser.parseValue();
    parser.skipBlanks();
    if (parser.pos < text.size()) parser.fail("conteúdo após o fim do JSON");
    return value;
}

}  // namespace kvor
