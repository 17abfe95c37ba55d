// Debug type texts, value display, the agent's escapes and setVariable input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dap/debug_types.h"

namespace {

using kvor::parseTipoInfo;
namespace tipo = kvor::tipo;

TEST(DebugTypes, ParsesTypeTexts) {
    struct Case {
        std::string text;
        int64_t kind;
        std::string name;
        std::vector<int64_t> dims;
    };
    // Type words match whole and with case kept, so "mapa" and "Int" are Other. Dimensions keep
    // their written order. An unclosed "int[" adds none, whereas "int[]" adds one of size 0.
    // "list[2]" is still a list, but its brackets are not read as dimensions.
    const Case cases[] = {
        {"int[3][4]", tipo::Int, "", {3, 4}},
        {"class:Ponto[2]", tipo::Class, "Ponto", {2}},
        {"enum:", tipo::Enum, "", {}},
        {"map:string:int", tipo::Map, "", {}},
        {"map", tipo::Map, "", {}},
        {"mapa", tipo::Other, "", {}},
        {"ptr", tipo::Other, "", {}},
        {"int[", tipo::Int, "", {}},
        {"int[]", tipo::Int, "", {0}},
        {"list[2]", tipo::List, "", {}},
        {"string", tipo::String, "", {}},
        {"Int", tipo::Other, "", {}},
    };
    for (const Case& c : cases) {
        const kvor::TipoInfo info = parseTipoInfo(c.text);
        EXPECT_EQ(info.kind, c.kind) << c.text;
        EXPECT_EQ(info.name, c.name) << c.text;
        EXPECT_EQ(info.dimensions, c.dims) << c.text;
    }
    // Brackets after the element type belong to the element: this is a list of int[3], not an
    // array of three lists, so the list itself has no dimensions.
    const kvor::TipoInfo list = parseTipoInfo("list:int[3]");
    ASSERT_EQ(list.kind, tipo::List);
    EXPECT_TRUE(list.dimensions.empty());
    // This has to be an ASSERT, since the next lines dereference the element and would crash on
    // null.
    ASSERT_NE(list.element, nullptr);
    EXPECT_EQ(list.element->kind, tipo::Int);
    EXPECT_EQ(list.element->dimensions, std::vector<int64_t>{3});
    EXPECT_EQ(parseTipoInfo("list[2]").element, nullptr);
    // A map names its key and its value; a class or enum key keeps its name.
    struct MapCase {
        std::string text;
        int64_t key, value;
        std::string keyName;
    };
    // The key is taken first, with its name if it has one, and all that remains is the value:
    // "map:enum:Cor:map:int:bool" splits into the key "enum:Cor" and the value "map:int:bool".
    const MapCase maps[] = {
        {"map:string:int", tipo::String, tipo::Int, ""},
        {"map:class:Ponto:list:string", tipo::Class, tipo::List, "Ponto"},
        {"map:enum:Cor:map:int:bool", tipo::Enum, tipo::Map, "Cor"},
        {"map:int:int[3]", tipo::Int, tipo::Int, ""},
    };
    for (const MapCase& c : maps) {
        const kvor::TipoInfo map = parseTipoInfo(c.text);
        ASSERT_EQ(map.kind, tipo::Map) << c.text;
        ASSERT_NE(map.key, nullptr) << c.text;
        ASSERT_NE(map.element, nullptr) << c.text;
        EXPECT_EQ(map.key->kind, c.key) << c.text;
        EXPECT_EQ(map.key->name, c.keyName) << c.text;
        EXPECT_EQ(map.element->kind, c.value) << c.text;
    }
    // As with lists, the brackets go to the value type and not to the map.
    EXPECT_EQ(parseTipoInfo("map:int:int[3]").element->dimensions, std::vector<int64_t>{3});
    EXPECT_EQ(parseTipoInfo("map").key, nullptr);
}

// The value arrives as hexadecimal text for a 64-bit word, and the kind decides how those bits are
// read.
TEST(DebugTypes, FormatsValueWords) {
    struct Case {
        int64_t kind;
        std::string text, shown;
    };
    // The same sixteen f digits show as -1 for Int and as 2^64-1 for UInt, and 3ff0000000000000 is
    // the bit pattern of the double 1. Any nonzero Bool is true. Characters print as themselves up
    // to 7e, while 1f and 7f are shown as escapes. "none" means no value whatever the kind, text
    // already starting with 0x is left alone, and unreadable digits show as 0.
    const Case cases[] = {
        {tipo::Int, "none", "<indisponível>"},       {tipo::String, "none", "<indisponível>"},
        {tipo::Int, "ffffffffffffffff", "-1"},        {tipo::UInt, "ffffffffffffffff", "18446744073709551615"},
        {tipo::Float, "3ff0000000000000", "1"},      {tipo::Bool, "0", "false"},
        {tipo::Bool, "2", "true"},                   {tipo::Int, "0x10", "0x10"},
        {tipo::Char, "41", "'A'"},                   {tipo::Char, "7e", "'~'"},
        {tipo::Char, "7f", "'\\x7f'"},               {tipo::Char, "1f", "'\\x1f'"},
        {tipo::String, "7ffe1234", "7ffe1234"},      {tipo::Int, "zz", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(kvor::formatValue(c.kind, c.text), c.shown) << c.kind << " " << c.text;
}

TEST(DebugTypes, UnescapesAgentTextAndReadsHex) {
    // The agent writes a space as \s.
    EXPECT_EQ(kvor::unescapeRuntimeText("a\\sb"), "a b");
    EXPECT_EQ(kvor::unescapeRuntimeText("\\\\"), "\\");
    // An unknown escape gives the letter itself, so \q becomes q.
    EXPECT_EQ(kvor::unescapeRuntimeText("\\q\\n\\t\\r"), "q\n\t\r");
    // A lone backslash at the end has nothing to escape and is kept.
    EXPECT_EQ(kvor::unescapeRuntimeText("end\\"), "end\\");
    EXPECT_EQ(kvor::parseRuntimeHex(""), 0u);
    // "none" and empty text read as 0, the same as a real zero, so a caller that must tell them
    // apart has to look at the text first.
    EXPECT_EQ(kvor::parseRuntimeHex("none"), 0u);
    EXPECT_EQ(kvor::parseRuntimeHex("ff"), 255u);
}

TEST(DebugTypes, EncodesSetVariableInput) {
    struct Case {
        int64_t kind;
        std::string text;
        uint64_t word;
        bool valid;
    };
    // The word holds the raw 64 bits to store: Int "-1" is all ones, and Float "2.5e0" is
    // 0x4004000000000000. The whole text must be a value, so "12abc", " 5" and "+5" are refused,
    // and numbers out of range are refused rather than wrapped. A Char is either quoted or a
    // decimal code such as 66.
    const Case cases[] = {
        {tipo::Bool, "TRUE", 1, true},     {tipo::Bool, "0", 0, true},       {tipo::Bool, "yes", 0, false},
        {tipo::Char, "'a'", 97, true},     {tipo::Char, "'\\n'", 10, true},  {tipo::Char, "'\\r'", 0, false},
        {tipo::Char, "66", 66, true},      {tipo::Int, "12abc", 0, false},   {tipo::Int, "abc", 0, false},
        {tipo::Int, "", 0, false},         {tipo::Int, " 5", 0, false},      {tipo::Int, "+5", 0, false},
        {tipo::Int, "-1", ~0ull, true},    {tipo::Int, "-9223372036854775808", 1ull << 63, true},
        {tipo::Int, "9223372036854775808", 0, false},
        {tipo::UInt, "42", 42, true},      {tipo::UInt, "-1", 0, false},     {tipo::UInt, "18446744073709551615", ~0ull, true},
        {tipo::UInt, "18446744073709551616", 0, false},
        {tipo::Float, "1", 0x3ff0000000000000ull, true},                     {tipo::Float, "2.5e0", 0x4004000000000000ull, true},
        {tipo::Float, "1.5x", 0, false},   {tipo::Float, "", 0, false},      {tipo::Float, "1e999", 0, false},
    };
    for (const Case& c : cases) {
        // A refused text gives word 0, just as Bool "0" does, so only this flag tells them apart.
        // The call below fills it, so its check comes second.
        bool valid = false;
        EXPECT_EQ(kvor::encodeSetVariableValue(c.kind, c.text, valid), c.word) << c.text;
        EXPECT_EQ(valid, c.valid) << c.text;
    }
}

}  // namespace
