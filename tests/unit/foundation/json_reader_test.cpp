#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/json.h"

namespace {

using kvor::JsonKind;
using kvor::JsonValue;
using kvor::parseJson;

// The reader's error text for `input`, or "<no error>".
std::string readerError(const std::string& input) {
    try {
        parseJson(input);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

struct ErrorCase {
    std::string input;
    std::string message;
    std::size_t pos;
};

TEST(JsonReader, ErrorTextsAndPositions) {
    const ErrorCase cases[] = {
        {"{} x", "conteúdo após o fim do JSON", 3},
        {"12ab", "conteúdo após o fim do JSON", 2},
        {"[1,]", "valor inesperado ']'", 3},
        {"[1 2]", "esperava ',' ou ']'", 4},
        {"[1", "fim inesperado", 2},
        {"{\"a\" 1}", "esperava ':'", 6},
        {"{\"a\"", "fim inesperado", 4},
        {"{\"a\":1,}", "esperava chave de objeto", 7},
        {"{1:2}", "esperava chave de objeto", 1},
        {"{\"a\":1 x", "esperava ',' ou '}'", 8},
        {"{\"a\":1", "fim inesperado", 6},
        {"tru", "fim inesperado", 3},
        {"trux", "literal inválido", 4},
        {"nul", "fim inesperado", 3},
        {"fals3", "literal inválido", 5},
        {"@", "valor inesperado '@'", 0},
        {"\"abc", "string não terminada", 4},
        {"\"a\\", "escape incompleto", 3},
        {"\"\\x\"", "escape inválido '\\x'", 3},
        {"\"\\u12\"", "\\u incompleto", 3},
        {"\"\\u12g4\"", "hex inválido em \\u", 6},
        {"\"\\udc00\"", "par substituto inválido (sem alto)", 7},
        {"\"\\ud800x\"", "par substituto incompleto", 7},
        {"\"\\ud800\\u12z4\"", "hex inválido em \\u (baixo)", 12},
        // A high surrogate must be followed by a low one, not any other escape.
        {"\"\\ud800\\u0041\"", "par substituto inválido (baixo)", 13},
        {"\"\\ud800\\ud800\"", "par substituto inválido (baixo)", 13},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(readerError(c.input),
                  "JSON: " + c.message + " (posição " + std::to_string(c.pos) + ")")
            << c.input;
    }
}

TEST(JsonReader, EmptyTextReportsAZeroByte) {
    try {
        parseJson("");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The message holds a zero byte between the quotes, so as a C string it ends early.
        EXPECT_STREQ(e.what(), "JSON: valor inesperado '");
    }
}

TEST(JsonReader, NumberConversionErrors) {
    const struct {
        const char* input;
        bool outOfRange;
        const char* what;
    } cases[] = {
        {"-", false, "stoll"},
        {"-.", false, "stod"},
        {"-e5", false, "stod"},
        {"123456789012345678901", true, "stoll"},
        {"-99999999999999999999", true, "stoll"},
        {"1e999", true, "stod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            parseJson(c.input);
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.outOfRange);
            EXPECT_STREQ(e.what(), c.what);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.outOfRange);
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

TEST(JsonReader, Numbers) {
    const struct {
        const char* input;
        int32_t kind;
        double value;
    } cases[] = {
        {"007", JsonKind::Int, 7},
        {"-12", JsonKind::Int, -12},
        {"9223372036854775807", JsonKind::Int, 9223372036854775807.0},
        {"1e5", JsonKind::Double, 100000},
        {"1E+2", JsonKind::Double, 100},
        {"1e", JsonKind::Double, 1},
        {"1.5e+", JsonKind::Double, 1.5},
        {"1.", JsonKind::Double, 1},
        {"-.5", JsonKind::Double, -0.5},
        {"2.5e-3", JsonKind::Double, 0.0025},
    };
    for (const auto& c : cases) {
        JsonValue v = parseJson(c.input);
        EXPECT_EQ(v.kind, c.kind) << c.input;
        EXPECT_EQ(v.asDouble(-1), c.value) << c.input;
    }
    EXPECT_EQ(parseJson("-9223372036854775808").intValue, INT64_MIN);
}

TEST(JsonReader, StringsAndEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000x")", std::string("\0x", 2)},
        {"\"raw\nline\"", "raw\nline"},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
    };
    for (const auto& [input, expected] : cases) {
        JsonValue v = parseJson(input);
        EXPECT_EQ(v.kind, JsonKind::String) << input;
        EXPECT_EQ(v.stringValue, expected) << input;
    }
}

TEST(JsonReader, StructureAndBlanks) {
    EXPECT_EQ(parseJson("  {}  ").kind, JsonKind::Object);
    EXPECT_EQ(parseJson("\t[ ]\r\n").kind, JsonKind::Array);

    JsonValue v = parseJson(R"({"a":1,"b":2,"a":3})");
    ASSERT_EQ(v.memberCount(), 2u);
    EXPECT_EQ(v.memberAt(0).first, "a");
    EXPECT_EQ(v.memberAt(0).second.asInt(), 3);
    EXPECT_EQ(v.memberAt(1).first, "b");
    EXPECT_EQ(v.dump(), R"({"a":3,"b":2})");

    JsonValue nested = parseJson(R"( { "x" : [ true , false , null , { } , "s" ] } )");
    const JsonValue& x = nested.get("x");
    ASSERT_EQ(x.size(), 5u);
    EXPECT_TRUE(x.at(0).asBool());
    EXPECT_FALSE(x.at(1).asBool(true));
    EXPECT_TRUE(x.at(2).isNull());
    EXPECT_TRUE(x.at(3).isObject());
    EXPECT_EQ(x.at(4).asString(), "s");
}

TEST(JsonReader, NestingDepthIsBounded) {
    const int limit = kvor::kJsonMaxDepth;
    std::string ok = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_EQ(parseJson(ok).kind, JsonKind::Array);

    std::string mixed;
    for (int i = 0; i < limit; ++i) mixed += i % 2 ? "[" : "{\"k\":";
    EXPECT_NO_THROW(parseJson(mixed + "1" + [&] {
        std::string close;
        for (int i = limit - 1; i >= 0; --i) close += i % 2 ? "]" : "}";
        return close;
    }()));

    // Far deeper input must fail cleanly rather than exhaust the stack.
    std::string deep(100000, '[');
    std::string err = readerError(deep);
    EXPECT_EQ(err, "JSON: aninhamento profundo demais (máximo 512) (posição 512)");
    std::string deepObject;
    for (int i = 0; i < 100000; ++i) deepObject += "{\"k\":";
    EXPECT_EQ(readerError(deepObject), "JSON: aninhamento profundo demais (máximo 512) (posição 2560)");
    EXPECT_NE(readerError("[" + std::string(limit, '[') + std::string(limit + 1, ']')), "<no error>");
}

TEST(JsonReader, EveryTruncationOfADocumentFailsCleanly) {
    const std::string doc = R"({"a":[1,-2.5e3,true,false,null],"s":"x\u00e9\ud83d\ude00\n","o":{"k":{}}})";
    ASSERT_NO_THROW(parseJson(doc));
    for (std::size_t len = 0; len < doc.size(); ++len) {
        const std::string prefix = doc.substr(0, len);
        EXPECT_THROW(parseJson(prefix), std::exception) << prefix;
    }
}

}  // namespace
