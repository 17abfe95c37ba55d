/*
 * Pins the observable behaviour of the JSON value type: the exact text dump() writes, what the
 * typed accessors return for a value of another kind, and how subscripting, appending, copying and
 * moving change a value. Writer cases compare against literal text, while the round-trip cases
 * feed dump() back through parseJson, so they fail if either side drifts. The later tests read the
 * public kind, items and stringValue fields and compare addresses of returned references, because
 * sharing and leftover state cannot be seen in dumped text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "foundation/json.h"

namespace {

using kvor::JsonKind;
using kvor::JsonValue;
using kvor::parseJson;

TEST(JsonWriter, Scalars) {
    // A whole double such as 2.0 is written as "2", so the text alone does not tell a double from
    // an integer.
    const std::pair<JsonValue, const char*> cases[] = {
        {JsonValue(), "null"},
        {JsonValue(true), "true"},
        {JsonValue(false), "false"},
        {JsonValue(0), "0"},
        {JsonValue(-42), "-42"},
        {JsonValue(INT64_MIN), "-9223372036854775808"},
        {JsonValue(INT64_MAX), "9223372036854775807"},
        {JsonValue(2.0), "2"},
        {JsonValue(0.1), "0.1"},
        {JsonValue(1000000.0), "1e+06"},
        {JsonValue(0.00001), "1e-05"},
        {JsonValue(100000.0), "100000"},
        {JsonValue(-2.5), "-2.5"},
        {JsonValue(1e300), "1e+300"},
        // "%g" would lose digits here; more digits are written so the value reads back.
        {JsonValue(123456789.0), "123456789"},
        {JsonValue(0.1 + 0.2), "0.30000000000000004"},
        {JsonValue(1.0 / 3.0), "0.3333333333333333"},
        // Non-finite doubles have no JSON form.
        {JsonValue(std::numeric_limits<double>::infinity()), "null"},
        {JsonValue(-std::numeric_limits<double>::infinity()), "null"},
        {JsonValue(std::numeric_limits<double>::quiet_NaN()), "null"},
        {JsonValue("a\"b\\c"), R"("a\"b\\c")"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(value.dump(), expected);
}

TEST(JsonWriter, DoublesReadBackUnchanged) {
    // The literal 9007199254740993.0 is 2^53 + 1, which no double can hold; it is already rounded
    // to 9007199254740992 before the writer sees it, and that rounded value must survive.
    const double values[] = {0.1, 0.2 + 0.1, 1.0 / 3.0, 123456789.0, 1234567.0, 3.141592653589793, -1e-7,
                             6.02214076e23, 1e300, -0.0, 9007199254740993.0, 2.2250738585072014e-308};
    for (double d : values) {
        // Whole doubles are written without a decimal point, as in "123456789", so the comparison
        // goes through asDouble(), which works whichever number kind the parser picks.
        JsonValue back = parseJson(JsonValue(d).dump());
        EXPECT_EQ(back.asDouble(), d) << JsonValue(d).dump();
    }
}

TEST(JsonWriter, EscapesControlBytesOnly) {
    EXPECT_EQ(kvor::jsonEscape("\x1b/\xC3\xA9\x7f"), "\\u001b/\xC3\xA9\x7f");
    // The explicit length 8 keeps the trailing zero byte, which a plain C string would cut off.
    EXPECT_EQ(kvor::jsonEscape(std::string("\b\t\n\f\r\x01\x1f\0", 8)), "\\b\\t\\n\\f\\r\\u0001\\u001f\\u0000");
    EXPECT_EQ(JsonValue("\x1b/\xC3\xA9").dump(), "\"\\u001b/\xC3\xA9\"");
}

TEST(JsonWriter, ContainersRoundTrip) {
    // Starts as null: the first subscript makes it an object, and push_back on the null member
    // "list" makes that member an array. The expected text lists members in insertion order, not
    // sorted.
    JsonValue v;
    v["name"] = "kvor";
    v["list"].push_back(1);
    v["list"].push_back(JsonValue::object());
    v["list"].push_back("x\ny");
    v["empty"] = JsonValue::array();
    v["nested"]["k"] = 2.5;
    const std::string text = v.dump();
    EXPECT_EQ(text, R"({"name":"kvor","list":[1,{},"x\ny"],"empty":[],"nested":{"k":2.5}})");
    EXPECT_EQ(parseJson(text).dump(), text);
}

TEST(JsonValue, AccessorsAndDefaults) {
    EXPECT_EQ(JsonValue(true).asInt(-1), 1);
    EXPECT_EQ(JsonValue(2.9).asInt(-1), 2);
    EXPECT_EQ(JsonValue(-2.9).asInt(-1), -2);
    // Doubles outside the 64-bit range, and NaN below, yield INT64_MIN rather than the fallback;
    // the fallback is for kinds that do not convert, such as the string "5".
    EXPECT_EQ(JsonValue(1e30).asInt(-1), INT64_MIN);
    EXPECT_EQ(JsonValue(std::nan("")).asInt(-1), INT64_MIN);
    EXPECT_EQ(JsonValue("5").asInt(-1), -1);
    // A boolean converts for asInt but not for asDouble, so the fallback 7.5 comes back.
    EXPECT_EQ(JsonValue(true).asDouble(7.5), 7.5);
    EXPECT_EQ(JsonValue(3).asDouble(7.5), 3.0);
    // Passing both fallbacks shows that a double is not read as a boolean, whereas the integer 0
    // is and gives false.
    EXPECT_EQ(JsonValue(1.0).asBool(true), true);
    EXPECT_EQ(JsonValue(1.0).asBool(false), false);
    EXPECT_EQ(JsonValue(0).asBool(true), false);
    const std::string fallback = "dflt";
    // Comparing addresses proves that the caller's own fallback is returned by reference, so it
    // has to outlive the use of the result.
    EXPECT_EQ(&JsonValue(5).asString(fallback), &fallback);
    EXPECT_EQ(JsonValue(5).asString(), "");
    EXPECT_EQ(JsonValue(5).size(), 0u);
    EXPECT_EQ(JsonValue(5).memberCount(), 0u);
}

TEST(JsonValue, AbsentLookupsReturnSharedValues) {
    JsonValue arr = JsonValue::array();
    arr.push_back(1);
    arr.push_back(2);
    JsonValue obj = JsonValue::object();
    const JsonValue& g1 = arr.get("x");
    const JsonValue& g2 = obj.get("y");
    // A failed lookup refers to one shared null, whichever value was asked and whatever its kind.
    EXPECT_EQ(&g1, &g2);
    EXPECT_TRUE(g1.isNull());
    EXPECT_TRUE(arr.at(5).isNull());
    EXPECT_EQ(&arr.at(5), &obj.at(0));
    EXPECT_EQ(obj.memberAt(0).first, "");
    EXPECT_TRUE(obj.memberAt(0).second.isNull());
    EXPECT_EQ(&obj.memberAt(0), &arr.memberAt(3));
    EXPECT_FALSE(arr.has("x"));
}

TEST(JsonValue, SubscriptAndPushBackChangeTheKind) {
    JsonValue arr = JsonValue::array();
    arr.push_back(1);
    arr["k"];  // an array becomes an empty object, then gains k = null
    EXPECT_EQ(arr.kind, JsonKind::Object);
    EXPECT_EQ(arr.items.size(), 0u);
    ASSERT_EQ(arr.memberCount(), 1u);
    EXPECT_TRUE(arr.get("k").isNull());
    arr["k"] = 1;  // no second pair for a present key
    EXPECT_EQ(arr.memberCount(), 1u);

    JsonValue s("text");
    // Appending to a string discards the text and starts an array holding just the new item.
    s.push_back(true);
    EXPECT_EQ(s.kind, JsonKind::Array);
    EXPECT_EQ(s.dump(), "[true]");
}

TEST(JsonValue, CopiesAreDeepAndMovesEmptyTheSource) {
    JsonValue a;
    a["x"].push_back("deep");
    JsonValue b = a;
    b["x"].push_back("more");
    EXPECT_EQ(a.get("x").size(), 1u);
    EXPECT_EQ(b.get("x").size(), 2u);

    JsonValue src("payload");
    JsonValue dst;
    dst = std::move(src);
    EXPECT_EQ(dst.asString(), "payload");
    EXPECT_EQ(src.kind, JsonKind::String);  // keeps its kind, loses its payload
    EXPECT_EQ(src.stringValue, "");
}

TEST(JsonValue, AssigningFromItsOwnChildIsSafe) {
    JsonValue v = parseJson(R"({"a":{"b":[1,2,3]},"c":4})");
    // The source lives inside the value being overwritten, so the assignment must secure it before
    // the old members are released.
    v = v.get("a");  // copy from a member of itself
    EXPECT_EQ(v.dump(), R"({"b":[1,2,3]})");
    v = std::move(v["b"]);  // move from a member of itself
    EXPECT_EQ(v.dump(), "[1,2,3]");
    // The argument refers into the array that is about to grow, so its value must be taken before
    // growth could move or free it.
    v.push_back(v.at(0));  // append a copy of one of its own items
    EXPECT_EQ(v.dump(), "[1,2,3,1]");
    JsonValue o = parseJson(R"({"k":[5]})");
    o.push_back(o.get("k"));  // the object is cleared before the copy is appended
    EXPECT_EQ(o.dump(), "[[5]]");
}

}  // namespace
