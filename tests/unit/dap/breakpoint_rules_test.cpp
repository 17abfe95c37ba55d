// Breakpoint rules: path matching, hit conditions, line snapping, log messages.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <string>

#include "dap/breakpoint_rules.h"

namespace {

// Either argument may be the shorter one; it has to equal the end of the other, starting at a
// separator.
TEST(BreakpointRules, PathsMatchWholeComponentsWithCaseKept) {
    struct Case {
        std::string a, b;
        bool match;
    };
    // "app/main.kvor" matches because a '/' comes before it in the longer path, while
    // "pp/main.kvor" fails because an 'a' does. A backslash is not taken as a separator, and an
    // empty path does not match a real one.
    const Case cases[] = {
        {"/src/app/main.kvor", "/src/app/main.kvor", true},
        {"/src/app/main.kvor", "app/main.kvor", true},
        {"main.kvor", "/src/app/main.kvor", true},
        {"/src/app/main.kvor", "pp/main.kvor", false},
        {"/src/app/main.kvor", "/src/app/Main.kvor", false},
        {"/src/app/main.kvor", "app\\main.kvor", false},
        {"/src/app/main.kvor", "", false},
        {"", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(kvor::pathMatches(c.a, c.b), c.match) << c.a << " | " << c.b;
}

// A bare number means "from that hit on": "3" is not met at count 2 but is met at 3 and still at
// 4. Only "==" and "=" ask for the exact count.
TEST(BreakpointRules, HitConditions) {
    struct Case {
        std::string text;
        int64_t count;
        bool met;
    };
    // "%2" is met on multiples, so at 4 and not at 3, and "%0" is not met instead of dividing by
    // zero. Text with no usable number, such as ">=", "%" or "abc", counts as met, so a mistyped
    // condition stops the program rather than being silently skipped.
    const Case cases[] = {
        {"", 1, true},     {"3", 2, false},   {"3", 3, true},    {"3", 4, true},   {">=3", 2, false},
        {"==3", 3, true},  {"==3", 4, false}, {"=3", 3, true},   {"<3", 2, true},  {"<3", 3, false},
        {"<=3", 3, true},  {">3", 3, false},  {">3", 4, true},   {"%2", 4, true},  {"%2", 3, false},
        {"%0", 4, false},  {"%-1", 5, true},  {">=", 1, true},   {"%", 7, true},   {"abc", 1, true},
        {" 2", 1, false},  {"-1", 0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(kvor::hitConditionMet(c.text, c.count), c.met) << c.text << " @" << c.count;
}

// Validity is stricter than evaluation: ">=" and "%" are refused here although hitConditionMet
// treats them as met. "%0" is the reverse, valid but not met at count 4. Spaces may surround the
// number but not split it, and a number above the 64-bit signed maximum is refused.
TEST(BreakpointRules, HitConditionsThatAreCounts) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},     {"3", true},     {">=3", true},  {"==3", true},   {"=3", true},  {"<3", true},
        {"<=3", true},  {">3", true},    {"%2", true},   {"%0", true},    {" 2 ", true}, {">= 2", true},
        {"x", false},   {"-1", false},   {">=", false},  {"%", false},    {"3x", false}, {"=>3", false},
        {"<>3", false}, {"1.5", false},  {"2 3", false}, {"9999999999999999999", false},
    };
    // The quotes in the failure text make leading and trailing spaces visible.
    for (const auto& [text, valid] : cases) EXPECT_EQ(kvor::hitConditionValid(text), valid) << "'" << text << "'";
}

TEST(BreakpointRules, FunctionBreakpointNamesAsTheProgramWritesThem) {
    struct Case {
        std::string shown, wanted;
        bool names;
    };
    // The wanted name may leave out leading qualifiers, but only at a dot: "Stack.Push" names
    // "coll.Stack<int>.Push" and "ack.Push" does not. Type arguments may be left out, but once
    // written they have to agree, so "largest<double>" does not name "largest<int>". A lambda's
    // suffix counts as part of its name, so "Main" does not name the lambda inside it.
    const Case cases[] = {
        {"largest<int>", "largest", true},
        {"largest<int>", "largest<int>", true},
        {"largest<int>", "largest<double>", false},
        {"largest<int>", "large", false},
        {"Box<string>.Get", "Box.Get", true},
        {"Box<string>.Get", "Get", true},
        {"Box<string>.Get", "et", false},
        {"coll.Stack<int>.Push", "Stack.Push", true},
        {"coll.Stack<int>.Push", "coll.Stack.Push", true},
        {"coll.Stack<int>.Push", "Stack<int>.Push", true},
        {"coll.Stack<int>.Push", "ack.Push", false},
        {"coll.mapSum", "coll.mapSum", true},
        {"coll.mapSum", "mapSum", true},
        {"Pair<Box<int>, list<string>>.Second", "Pair.Second", true},
        // Type arguments as the module declaring them writes them, without their modules.
        {"inv.Bag<inv.Item>.Put", "Bag<Item>.Put", true},
        {"inv.Bag<inv.Item>.Put", "inv.Bag<Item>.Put", true},
        {"inv.Bag<inv.Item>.Put", "Bag<inv.Item>.Put", true},
        {"inv.Bag<inv.Item>.Put", "Bag<Thing>.Put", false},
        {"calc.sumBy<inv.Box<geo.V2>>", "sumBy<Box<V2>>", true},
        {"Main", "Main", true},
        {"Main [lambda linha 5]", "Main", false},
        {"Main", "", false},
        // An unclosed '<' is part of the name.
        {"less<", "less<", true},
        {"less<", "less", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvor::functionBreakpointNames(c.shown, c.wanted), c.names) << c.shown << " | " << c.wanted;
    // Nested brackets go as one piece up to the matching '>', so "<Box<int>, int>" disappears
    // whole while the dots and the lambda suffix stay.
    EXPECT_EQ(kvor::withoutTypeArguments("coll.Pair<Box<int>, int>.Second<double> [lambda linha 3]"),
              "coll.Pair.Second [lambda linha 3]");
    // Modules are dropped only inside the brackets: "b.Box", "c.D" and "e.F" lose theirs, and the
    // leading "a." stays.
    EXPECT_EQ(kvor::withoutArgumentModules("a.Pair<b.Box<c.D>, map<string, e.F>>.Get [lambda linha 3]"),
              "a.Pair<Box<D>, map<string, F>>.Get [lambda linha 3]");
}

TEST(BreakpointRules, SnapsUpToThreeLinesOn) {
    // Keys are runtime lines that hold a statement and values are the function each belongs to, so
    // a snapped breakpoint takes both from the same entry.
    const std::map<int64_t, int64_t> lines = {{3, 0}, {4, 0}, {9, 1}};
    struct Case {
        int64_t requested;  // runtime line
        bool verified;
        int64_t line;
        int64_t function;
    };
    const Case cases[] = {{3, true, 3, 0}, {5, false, 0, -1}, {6, true, 9, 1}, {10, false, 0, -1}, {1, true, 3, 0},
                          // Outside 1..2^31 nothing is found, however near a statement.
                          {0, false, 0, -1}, {-1, false, 0, -1}, {INT64_MIN, false, 0, -1}, {INT64_MIN + 1, false, 0, -1}};
    for (const Case& c : cases) {
        const kvor::SnappedLine s = kvor::snapBreakpointLine(lines, c.requested);
        EXPECT_EQ(s.verified, c.verified) << c.requested;
        EXPECT_EQ(s.runtimeLine, c.line) << c.requested;
        EXPECT_EQ(s.function, c.function) << c.requested;
    }
    EXPECT_FALSE(kvor::snapBreakpointLine({}, 3).verified);
    // At the top of the range, against metadata lines as large as the agent may send.
    const std::map<int64_t, int64_t> far = {{kvor::kMaxBreakpointLine, 0}, {INT64_MAX, 1}};
    EXPECT_TRUE(kvor::snapBreakpointLine(far, kvor::kMaxBreakpointLine).verified);
    // Exactly three lines below the limit, so the snap still reaches the entry at the limit
    // itself.
    EXPECT_TRUE(kvor::snapBreakpointLine(far, kvor::kMaxBreakpointLine - 3).verified);
    EXPECT_FALSE(kvor::snapBreakpointLine(far, kvor::kMaxBreakpointLine + 1).verified);
    // INT64_MAX is a key in this map, so the refusal comes from the limit on the requested line
    // and not from a missing entry.
    EXPECT_FALSE(kvor::snapBreakpointLine(far, INT64_MAX).verified);
    EXPECT_FALSE(kvor::snapBreakpointLine(far, 1).verified);
}

TEST(BreakpointRules, LogMessagesCannotBreakTheCommandLine) {
    // Carriage return and line feed each become one space, which is why the result ends in two.
    // The text stays on one line, so "quit" cannot start a command of its own.
    EXPECT_EQ(kvor::sanitizeLogMessage("r={r}\nquit\r\n"), "r={r} quit  ");
    // The explicit length is needed: built from the literal alone, the string would end at the NUL
    // and the test would see just "a".
    EXPECT_EQ(kvor::sanitizeLogMessage(std::string("a\0b", 3)), "a b");
    EXPECT_EQ(kvor::sanitizeLogMessage(std::string(300, 'x')).size(), 255u);
    // 254 ASCII bytes then a two-byte character: it would straddle the cut, so it goes.
    std::string straddle(254, 'x');
    // The escape \xA9 ends at 't' because that is not a hex digit; a tail beginning with a letter
    // from a to f would be swallowed by it.
    straddle.append("\xC3\xA9tail");
    EXPECT_EQ(kvor::sanitizeLogMessage(straddle), straddle.substr(0, 254));
    // 253 bytes plus the two-byte character make exactly 255, so the character is kept whole and
    // only "tail" is cut.
    std::string fits(253, 'x');
    fits.append("\xC3\xA9tail");
    EXPECT_EQ(kvor::sanitizeLogMessage(fits), fits.substr(0, 255));
}

}  // namespace
