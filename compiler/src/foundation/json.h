// The toolchain's JSON value with its reader (parseJson) and compact writer (dump).
// Text is bytes: UTF-8 passes through unchanged; only \u escapes produce UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kvor {

// Values of JsonValue::kind.
struct JsonKind {
    static constexpr int32_t Null = 0;
    static constexpr int32_t Bool = 1;
    static constexpr int32_t Int = 2;
    static constexpr int32_t Double = 3;
    static constexpr int32_t String = 4;
    static constexpr int32_t Array = 5;
    static constexpr int32_t Object = 6;
};

// One JSON value with value semantics (copies are deep). Every payload field is
// present in every value; only the one of the current kind means anything.
// Object members keep insertion order; lookups take the first equal key, and
// operator[] and the reader never add a second pair for a key.
struct JsonValue {
    using Member = std::pair<std::string, JsonValue>;

    int32_t kind = JsonKind::Null;
    bool boolValue = false;
    int64_t intValue = 0;
    double doubleValue = 0.0;
    std::string stringValue;
    std::vector<Member> members;
    std::vector<JsonValue> items;

    JsonValue() = default;
    JsonValue(bool b) : kind(JsonKind::Bool), boolValue(b) {}
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    JsonValue(T i) : kind(JsonKind::Int), intValue(static_cast<int64_t>(i)) {}
    JsonValue(double d) : kind(JsonKind::Double), doubleValue(d) {}
    JsonValue(std::string s) : kind(JsonKind::String), stringValue(std::move(s)) {}
    JsonValue(std::string_view s) : kind(JsonKind::String), stringValue(s) {}
    JsonValue(const char* s) : kind(JsonKind::String), stringValue(s) {}

    JsonValue(const JsonValue&) = default;
    JsonValue(JsonValue&&) noexcept = default;
    JsonValue& operator=(const JsonValue& other);
    // Takes over the string and both lists; the source keeps its kind and scalars
    // and is left with an empty string and empty lists.
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue() = default;

    static JsonValue array();
    static JsonValue object();

    bool isNull() const { return kind == JsonKind::Null; }
    bool isBool() const { return kind == JsonKind::Bool; }
    bool isInt() const { return kind == JsonKind::Int; }
    bool isDouble() const { return kind == JsonKind::Double; }
    bool isNumber() const { return kind == JsonKind::Int || kind == JsonKind::Double; }
    bool isString() const { return kind == JsonKind::String; }
    bool isArray() const { return kind == JsonKind::Array; }
    bool isObject() const { return kind == JsonKind::Object; }

    // bool: 0/1; int: itself; double: truncated (out of range or NaN: INT64_MIN); else d.
    int64_t asInt(int64_t d = 0) const;
    // int: converted; double: itself; else (bool included) d.
    double asDouble(double d = 0.0) const;
    // bool: itself; int: != 0; else (double included) d.
    bool asBool(bool d = false) const;
    // string: stringValue; else a reference to `d` itself (it must outlive the use).
    const std::string& asString(const std::string& d) const;
    // string: stringValue; else a shared empty string.
    const std::string& asString() const;

    bool has(std::string_view key) const;
    // The first member's value with that key; the shared null when absent or not an object.
    const JsonValue& get(std::string_view key) const;
    std::size_t size() const;
    std::size_t memberCount() const;
    // The i-th member; the shared (empty key, null) pair when out of range or not an object.
    const Member& memberAt(std::size_t i) const;
    // The i-th item; the shared null when out of range or not an array.
    const JsonValue& at(std::size_t i) const;

    // Turns a non-object into an empty object first; appends (key, null) when the
    // key is absent. The reference is valid until `members` next changes.
    JsonValue& operator[](std::string_view key);
    // Turns a non-array into an empty array first; appends a copy of v.
    void push_back(const JsonValue& v);
    // The same, taking `v` over instead of copying it (large replies are built this way).
    void push_back(JsonValue&& v);

    // Compact JSON text. Doubles as "%g" writes them, or with 17 significant digits
    // when "%g" would not read back as the same value; non-finite doubles as null.
    std::string dump() const;

private:
    void dumpTo(std::string& out) const;
};

// The escaped body of a JSON string literal for `s`, without the quotes.
std::string jsonEscape(std::string_view s);

// Nesting of arrays and objects deeper than this is rejected by the reader.
inline constexpr int kJsonMaxDepth = 512;

// The reader's state: `text` is referenced, not copied; `pos` is the offset of the
// next unread byte.
struct JsonParser {
    std::string_view text;
    std::size_t pos = 0;
    int depth = 0;

    explicit JsonParser(std::string_view t) : text(t) {}

    // Reads one value at pos (no leading blanks skipped).
    JsonValue parseValue();
    // Reads one string value at pos (the current byte is a quote).
    std::string parseString();
    // Throws std::runtime_error("JSON: " + message + " (posição " + pos + ")").
    [[noreturn]] void fail(const std::string& message) const;
    // Advances pos over tab, line feed, carriage return and space.
    void skipBlanks();

private:
    char current() const { return pos < text.size() ? text[pos] : '\0'; }
    // Enters the array or object whose opening byte is at pos; true when it is empty
    // (its `close` byte consumed, the container left).
    bool enterContainer(char close);
    // After an item: consumes the ',' before the next one (false) or `close` (true,
    // the container left); anything else fails.
    bool itemEnds(char close);
    JsonValue parseArray();
    JsonValue parseObject();
    JsonValue parseLiteral();
    JsonValue parseNumber();
    uint32_t readHex4(const char* badHexMessage);
};

// Reads the one JSON value that `text` holds. Throws std::runtime_error on malformed
// text and std::invalid_argument ("stoll" or "stod") on a number without digits (a lone
// "-"); callers catch std::exception. Every number RFC 8259 allows is read: an integer
// within 64 bits as an integer, any other integer and every fraction or exponent form
// as the nearest double; a double below the subnormal range reads as zero, and one
// beyond the largest finite double as that largest value (DBL_MAX) with its sign.
JsonValue parseJson(std::string_view text);

// The "id" member of the object that `text` holds, when `text` is one valid JSON text
// (RFC 8259, nested to any depth) and that member is an integer or a string the reader
// can read; std::nullopt otherwise. It lets a server answer, under the client's own id,
// a message that is valid JSON but that parseJson refuses (nested deeper than
// kJsonMaxDepth, a lone surrogate escape). It never recurses and never throws.
std::optional<JsonValue> jsonMessageId(std::string_view text);

}  // namespace kvor
