// jsonMessageId (see json.h): a validating scan of a JSON text with an explicit stack in
// place of recursion, which remembers where the top-level "id" member's value lies.
#include <exception>
#include <string>
#include <vector>

#include "foundation/ascii.h"
#include "foundation/json.h"

namespace kvor {

namespace {

bool isDigitByte(char c) { return c >= '0' && c <= '9'; }

bool isHexByte(char c) { return isDigitByte(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class JsonScanner {
public:
    explicit JsonScanner(std::string_view text) : text_(text) {}

    // True when the whole text is one valid JSON value; `idStart`/`idEnd` then bound the
    // text of the last top-level "id" member's value (both 0 when there is none).
    bool scan() {
        skipBlanks();
        if (!value()) return false;
        skipBlanks();
        return pos_ == text_.size();
    }

    std::size_t idStart = 0;
    std::size_t idEnd = 0;

private:
    char current() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    void skipBlanks() {
        while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    }

    // One value, containers included: `open` holds the containers entered and not left.
    bool value() {
        std::vector<char> open;
        bool idValue = false;  // the value about to be read is the top-level "id"
        for (;;) {
            // A value starts here.
            skipBlanks();
            const std::size_t start = pos_;
            const char c = current();
            if (c == '{' || c == '[') {
                ++pos_;
                skipBlanks();
                const char close = c == '{' ? '}' : ']';
                if (current() == close) {
                    ++pos_;
                } else {
                    open.push_back(c);
                    if (c == '{' && !memberKey(open.size() == 1, idValue)) return false;
                    if (c == '[') idValue = false;
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            if (idValue) {
                idStart = start;
                idEnd = pos_;
                idValue = false;
            }
            // After a value: a separator, closings, or the end.
            for (;;) {
                if (open.empty()) return true;
                skipBlanks();
                const char next = current();
                const char close = open.back() == '{' ? '}' : ']';
                if (next == close) {
                    ++pos_;
                    open.pop_back();
                    continue;
                }
                if (next != ',') return false;
                ++pos_;
                if (open.back() == '{' && !memberKey(open.size() == 1, idValue)) return false;
                break;
            }
        }
    }

    // A member's key and its colon; `idValue` tells whether the key is the top-level "id".
    bool memberKey(bool topLevel, bool& idValue) {
        skipBlanks();
        const std::size_t start = pos_;
        if (current() != '"' || !string()) return false;
        idValue = topLevel && text_.substr(start, pos_ - start) == "\"id\"";
        skipBlanks();
        if (current() != ':') return false;
        ++pos_;
        return true;
    }

    bool scalar() {
        switch (current()) {
            case '"': return string();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // RFC 8259: [ "-" ] ( "0" | digit1-9 *digit ) [ "." 1*digit ] [ ("e"|"E") [ "+"|"-" ] 1*digit ]
    bool number() {
        if (current() == '-') ++pos_;
        if (current() == '0') {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        if (current() == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (current() == 'e' || current() == 'E') {
            ++pos_;
            if (current() == '+' || current() == '-') ++pos_;
            if (!digits()) return false;
        }
        return true;
    }

    bool digits() {
        const std::size_t start = pos_;
        while (isDigitByte(current())) ++pos_;
        return pos_ > start;
    }

    // A string at its opening quote: escapes as RFC 8259 writes them (surrogates unpaired
    // or not), no raw control byte.
    bool string() {
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size()) return false;
            const auto c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (pos_ >= text_.size()) return false;
            const char e = text_[pos_++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i, ++pos_)
                    if (pos_ >= text_.size() || !isHexByte(text_[pos_])) return false;
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<JsonValue> jsonMessageId(std::string_view text) {
    JsonScanner scanner(text);
    if (!scanner.scan() || scanner.idEnd == 0) return std::nullopt;
    try {
        JsonValue id = parseJson(text.substr(scanner.idStart, scanner.idEnd - scanner.idStart));
        if (id.isInt() || id.isString()) return id;
    } catch (const std::exception&) {
        // An id the reader refuses (a lone surrogate in it) is no id it could echo.
    }
    return std::nullopt;
}

}  // namespace kvor
