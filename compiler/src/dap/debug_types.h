// The adapter's model of the type texts of the debug metadata and the display and
// encoding of the 64-bit words the runtime's debugger agent reports: type parsing,
// value formatting, the agent's text escapes, hexadecimal replies and setVariable input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvor {

// Kinds of TipoInfo.
namespace tipo {
inline constexpr int64_t Int = 1;
inline constexpr int64_t UInt = 2;
inline constexpr int64_t Float = 3;
inline constexpr int64_t Bool = 4;
inline constexpr int64_t Char = 5;
inline constexpr int64_t String = 6;
inline constexpr int64_t Map = 7;
inline constexpr int64_t List = 8;
inline constexpr int64_t Class = 9;
inline constexpr int64_t Enum = 10;
inline constexpr int64_t Other = 11;
inline constexpr int64_t Option = 12;
inline constexpr int64_t Result = 13;
}  // namespace tipo

// A debug type descriptor parsed from a metadata type text.
struct TipoInfo {
    int64_t kind = 0;                  // tipo::*; 0 until parsed
    std::string name;                  // class name (Class) or enum name (Enum)
    std::vector<int64_t> dimensions;   // fixed-array dimensions, outermost first
    std::shared_ptr<TipoInfo> element; // element type of a list, value type of a map, Some or Ok of an
                                       // option or result, when named
    std::shared_ptr<TipoInfo> error;   // Err of a result
    std::shared_ptr<TipoInfo> key;     // key type of a map that names it
    std::string text;                  // the type as the program writes it ("" when not sent)
};

// Never fails: an unknown text is tipo::Other.
TipoInfo parseTipoInfo(const std::string& text);

// The type of metadata text `machine` that the program writes as `written` ("" when not
// sent): the element, key, payload and error types of a list, map, option or result take
// the texts that `written` gives them ("Pt" in "list<Pt>"), so they show as the program
// writes them wherever they stand.
TipoInfo parseWrittenTipoInfo(const std::string& machine, const std::string& written);

// The display text of a reply word ("none" gives "<indisponível>").
std::string formatValue(int64_t kind, const std::string& text);

// A string as the program writes a literal: quoted, with quotes, backslashes and
// control characters escaped.
std::string stringLiteral(const std::string& text);

// Names the compiler gives its own temporaries ("__dtup"): never listed among the locals.
bool isCompilerName(const std::string& name);

// Undoes the agent's escapes: \s blank, \n, \r, \t, \<c> gives c; a last lone '\' stays.
std::string unescapeRuntimeText(const std::string& text);

// A reply's hexadecimal word; "" and "none" give 0.
uint64_t parseRuntimeHex(const std::string& text);

// The word a typed value stands for. `valid` is cleared (word 0) unless the whole text
// is a value of the kind: a decimal in range for int, uint and char (or a quoted
// character), a number for float, true/false/1/0 in any case for bool.
uint64_t encodeSetVariableValue(int64_t kind, const std::string& text, bool& valid);

}  // namespace kvor
