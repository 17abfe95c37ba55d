// A lenient, line-oriented reader of the TOML subset used by "kvor.pkg.toml":
// root keys (bare, or quoted and then unquoted), [section] headers, double-quoted strings, integers, floats, booleans,
// arrays (items kept as text), bare words and '#' comments. Nothing is a syntax
// error; the only failures are an unreadable or empty file and a float that
// cannot be converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kvor {

struct TomlKind {
    static constexpr int32_t None = 0;
    static constexpr int32_t String = 1;
    static constexpr int32_t Integer = 2;
    static constexpr int32_t Float = 3;
    static constexpr int32_t Boolean = 4;
    static constexpr int32_t Array = 5;
};

struct TomlValue {
    int32_t kind = TomlKind::None;
    std::string stringValue;
    int64_t intValue = 0;
    double floatValue = 0.0;
    bool boolValue = false;
    std::vector<std::string> items;  // array items, each stored as text

    TomlValue() = default;
    explicit TomlValue(std::string s) : kind(TomlKind::String), stringValue(std::move(s)) {}
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    explicit TomlValue(T i) : kind(TomlKind::Integer), intValue(static_cast<int64_t>(i)) {}
    explicit TomlValue(double d) : kind(TomlKind::Float), floatValue(d) {}
    explicit TomlValue(bool b) : kind(TomlKind::Boolean), boolValue(b) {}
};

struct TomlTable {
    std::string name;
    std::map<std::string, TomlValue> values;
};

struct TomlDocument {
    std::string path;
    std::map<std::string, TomlTable> tables;   // by section name
    std::map<std::string, TomlValue> root;     // keys before the first header
};

// Reads the file at `path` into `doc`. False with `error` set when the file cannot
// be read or is empty ("kvor: não foi possível ler '<path>'"), leaving `doc` as it
// was, or when a float cannot be converted (`doc` then holds what was read before).
bool parseToml(const std::string& path, TomlDocument& doc, std::string& error);

// Parses `text` (the content of the file `path`) into `doc`; `tables` and `root`
// are emptied first. False with `error` set only when a float cannot be converted.
bool parseTomlText(std::string_view text, const std::string& path, TomlDocument& doc,
                   std::string& error);

// Advances `pos` over blanks and '#' comments.
void skipTomlBlanks(std::string_view text, std::size_t& pos);

// At a quote: reads a string (escapes \" and \\ only) and leaves `pos` behind it;
// otherwise returns "" and leaves `pos` alone.
std::string readTomlString(std::string_view text, std::size_t& pos);

}  // namespace kvor
