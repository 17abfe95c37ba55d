/*
 * Checks the JSON reader by its results and by its exact error texts, then the separate id lookup
 * for messages the reader refuses. Syntax errors carry a message and a byte position, and numbers
 * without digits raise a conversion error instead. Most tests are tables run through parseJson;
 * the later ones probe the nesting bound and cut a document at each byte. Accepted values are read
 * back through the JsonValue accessors and in places written out again with dump.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/json.h"

namespace {

using kvor::JsonKind;
using kvor::JsonValue;
using kvor::parseJson;

// The reader's error text for `input`, or "<no error>".
std::string readerError(const std::string& input) {
    // Catches runtime_error only. The invalid_argument of a failed number conversion is a
    // logic_error, so it would escape from here and fail the calling test.
    try {
        parseJson(input);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// `message` is the bare text without prefix and position; `pos` is a zero-based byte offset into
// `input`.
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

// With no character to show, the message quotes a zero byte. EXPECT_STREQ stops there, so the
// closing quote and the position are not compared.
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
    // Only a number without digits cannot be converted; every number RFC 8259 allows reads.
    const struct {
        const char* input;
        const char* what;
    } cases[] = {
        {"-", "stoll"},
        {"-.", "stod"},
        {"-e5", "stod"},
    };
    // The text tells which conversion was chosen: "-" alone takes the integer path, while a "." or
    // an exponent takes the double path. An exception of another type is not caught here and fails
    // the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            parseJson(c.input);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

TEST(JsonReader, Numbers) {
    // The kind follows the spelling, not the value: a point or an exponent gives a Double, so 1e5
    // is one although it is whole. The reader is lenient: leading zeros, a bare "1." and an
    // exponent without digits are accepted, the last reading as if the exponent were absent.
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
        // Integers beyond 64 bits read as doubles.
        {"9223372036854775808", JsonKind::Double, 9223372036854775808.0},
        {"18446744073709551616", JsonKind::Double, 18446744073709551616.0},
        {"-99999999999999999999", JsonKind::Double, -1e20},
        // Subnormal doubles keep their value; below the subnormal range they read as zero.
        {"1e-320", JsonKind::Double, 1e-320},
        {"4.9e-324", JsonKind::Double, 4.9e-324},
        {"1e-400", JsonKind::Double, 0},
        {"-1e-400", JsonKind::Double, -0.0},
        // Beyond the largest finite double: clamped to it, with the sign.
        {"1e400", JsonKind::Double, DBL_MAX},
        {"-1e400", JsonKind::Double, -DBL_MAX},
        {"1e99999999999999999999", JsonKind::Double, DBL_MAX},
        {"1797693134862315708145274237317043567981e269", JsonKind::Double, DBL_MAX},
        {"1e308", JsonKind::Double, 1e308},
        {"-9223372036854775808e0", JsonKind::Double, -9223372036854775808.0},
    };
    for (const auto& c : cases) {
        JsonValue v = parseJson(c.input);
        EXPECT_EQ(v.kind, c.kind) << c.input;
        EXPECT_EQ(v.asDouble(-1), c.value) << c.input;
        // Needed besides the comparison above, because -0.0 equals 0.0 and a lost sign would go
        // unnoticed.
        EXPECT_EQ(std::signbit(v.asDouble(-1)), std::signbit(c.value)) << c.input;
    }
    // Compared as an integer, since neighbouring 64-bit values of this size convert to the same
    // double.
    EXPECT_EQ(parseJson("-9223372036854775808").intValue, INT64_MIN);
    // Inside a message the rest still reads, and the clamped value writes back as a number.
    JsonValue message = parseJson(R"({"x":1e400,"y":18446744073709551616,"z":1e-320,"id":3})");
    EXPECT_EQ(message.get("id").asInt(), 3);
    // JSON has no spelling for infinity; clamping to DBL_MAX is what lets the value survive a dump
    // and a second parse.
    EXPECT_EQ(parseJson(message.dump()).get("x").asDouble(), DBL_MAX);
}

TEST(JsonReader, MessageIdOfValidJsonTheReaderRefuses) {
    // 600 levels exceed the reader's bound of 512, yet the text is valid JSON, so the id must
    // still be found.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const struct {
        std::string text;
        std::optional<JsonValue> id;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"m","params":)" + deep + "}", JsonValue(7)},
        {R"({"method":"m","params":{"a":"\udc00"},"id":"abc"})", JsonValue("abc")},
        {"{\"id\" : 18446744073709551616}", std::nullopt},  // a double is no id
        {R"({"id":1,"id":2})", JsonValue(2)},                // the last one, as the reader takes it
        {R"({"params":{"id":5}})", std::nullopt},           // nested: not the message's id
        {R"({"id":"\udc00"})", std::nullopt},               // an id the reader refuses
        {R"({"id":[1]})", std::nullopt},
        {R"([{"id":1}])", std::nullopt},
        {R"({"id":7,"x":)" + std::string(600, '['), std::nullopt},  // not valid JSON: no id
        {R"({"id":7,"x":01})", std::nullopt},
        {R"({"id":7,"x":1.})", std::nullopt},
        {R"({"id":7,"x":"a)" "\x01" R"("})", std::nullopt},
        {R"({"id":7,"x":"\q"})", std::nullopt},
        {R"({"id":7} x)", std::nullopt},
        {R"({"id":7,})", std::nullopt},
        {"", std::nullopt},
        {R"({"id":-7, "a":[true,false,null,-0.5e+3,{}], "b":{"c":[]}})", JsonValue(-7)},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters so that the inputs with hundreds of brackets do not flood the
        // failure output.
        SCOPED_TRACE(c.text.substr(0, 60));
        const std::optional<JsonValue> id = kvor::jsonMessageId(c.text);
        ASSERT_EQ(id.has_value(), c.id.has_value());
        if (id) {
            // Comparing the dumps covers type and value at once, as a string id keeps its quotes.
            // The assertion above guarantees that c.id holds a value here.
            EXPECT_EQ(id->dump(), c.id->dump());
        }
    }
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

    // A repeated key overwrites the value but keeps its first place, so the result has two
    // members, with "a" still ahead of "b".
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
    // The fallback passed is true, so a false result proves that the stored value was read.
    EXPECT_FALSE(x.at(1).asBool(true));
    EXPECT_TRUE(x.at(2).isNull());
    EXPECT_TRUE(x.at(3).isObject());
    EXPECT_EQ(x.at(4).asString(), "s");
}

TEST(JsonReader, NestingDepthIsBounded) {
    const int limit = kvor::kJsonMaxDepth;
    // Exactly the limit is still accepted; the bound refuses the next level.
    std::string ok = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_EQ(parseJson(ok).kind, JsonKind::Array);

    std::string mixed;
    // Even levels open an object and odd ones an array, showing that both kinds count towards one
    // shared depth. The closers are built from the innermost level outwards to match.
    for (int i = 0; i < limit; ++i) mixed += i % 2 ? "[" : "{\"k\":";
    EXPECT_NO_THROW(parseJson(mixed + "1" + [&] {
        std::string close;
        for (int i = limit - 1; i >= 0; --i) close += i % 2 ? "]" : "}";
        return close;
    }()));

    // Far deeper input must fail cleanly rather than exhaust the stack.
    std::string deep(100000, '[');
    // The first 512 brackets occupy offsets 0 to 511, so the refused one is at 512. In the object
    // version a level takes the five bytes {"k": and the refusal comes at 512 * 5 = 2560.
    std::string err = readerError(deep);
    EXPECT_EQ(err, "JSON: aninhamento profundo demais (máximo 512) (posição 512)");
    std::string deepObject;
    for (int i = 0; i < 100000; ++i) deepObject += "{\"k\":";
    EXPECT_EQ(readerError(deepObject), "JSON: aninhamento profundo demais (máximo 512) (posição 2560)");
    // One level over the limit and correctly closed, so depth is the sole reason to refuse it.
    EXPECT_NE(readerError("[" + std::string(limit, '[') + std::string(limit + 1, ']')), "<no error>");
}

TEST(JsonReader, EveryTruncationOfADocumentFailsCleanly) {
    const std::string doc = R"({"a":[1,-2.5e3,true,false,null],"s":"x\u00e9\ud83d\ude00\n","o":{"k":{}}})";
    ASSERT_NO_THROW(parseJson(doc));
    // The document is an object that closes with its last byte, so every shorter prefix is
    // incomplete. The expected type is std::exception because the errors differ: the prefix ending
    // in "-" fails in number conversion with invalid_argument, others with the reader's
    // runtime_error.
    for (std::size_t len = 0; len < doc.size(); ++len) {
        const std::string prefix = doc.substr(0, len);
        EXPECT_THROW(parseJson(prefix), std::exception) << prefix;
    }
}

}  // namespace
