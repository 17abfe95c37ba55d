// SemVer parsing, precedence and range resolution.
#include "pkg/semver.h"

#include <gtest/gtest.h>

namespace {

using kvor::parseSemVer;
using kvor::resolveVersion;

TEST(SemVerTest, ParsesLeniently) {
    struct Case {
        const char* text;
        bool valid;
        int major, minor, patch;
        const char* pre;
        const char* build;
    };
    // Two dots are what makes a version valid: "1.2." and ".." pass, with an empty number read as
    // 0, while "1.2" does not. Text after the patch digits is ignored unless it opens a
    // pre-release or build part, and the first plus sign starts the build, so "a+b+c" splits into
    // "a" and "b+c". A number too large for the field stops at INT32_MAX instead of wrapping.
    const Case cases[] = {
        {"1.2.3-rc.1+b5", true, 1, 2, 3, "rc.1", "b5"},
        {"1.2", false, 1, 0, 0, "", ""},
        {"1.", false, 1, 0, 0, "", ""},
        {"1.2.", true, 1, 2, 0, "", ""},
        {"1.2.3x", true, 1, 2, 3, "", ""},
        {"01.002.3", true, 1, 2, 3, "", ""},
        {"v1.2.3", false, 0, 0, 0, "", ""},
        {" 1.2.3", false, 0, 0, 0, "", ""},
        {"", false, 0, 0, 0, "", ""},
        {"..", true, 0, 0, 0, "", ""},
        {"1.0.0+exp.sha", true, 1, 0, 0, "", "exp.sha"},
        {"1.0.0-a+b+c", true, 1, 0, 0, "a", "b+c"},
        {"99999999999.1.2", true, INT32_MAX, 1, 2, "", ""},
    };
    for (const Case& c : cases) {
        kvor::SemVer v = parseSemVer(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        // The original text is kept for invalid input too, so this check comes before the skip.
        EXPECT_EQ(v.text, c.text);
        // The numbers in the invalid rows are not compared; they promise nothing about what a
        // failed parse leaves behind.
        if (!c.valid) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.prerelease, c.pre) << c.text;
        EXPECT_EQ(v.build, c.build) << c.text;
    }
}

TEST(SemVerTest, PrecedenceFollowsTheStandardChain) {
    // Listed from lowest to highest, so the index gives the expected order. A new entry must go in
    // its exact place. beta.2 before beta.11 shows that numeric identifiers compare as numbers,
    // not as strings.
    const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.1.0",         "2.0.0"};
    const size_t n = sizeof chain / sizeof chain[0];
    for (size_t i = 0; i < n; ++i) {
        // Each pair is compared in both directions and each entry with itself, and the result must
        // be exactly -1, 0 or 1, not merely have the right sign.
        for (size_t j = 0; j < n; ++j) {
            int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(parseSemVer(chain[i]).compare(parseSemVer(chain[j])), expected) << chain[i] << " vs " << chain[j];
        }
    }
    // Build metadata takes no part in precedence.
    EXPECT_EQ(parseSemVer("1.0.0+a").compare(parseSemVer("1.0.0+b")), 0);
    EXPECT_EQ(parseSemVer("1.0.0-a.").compare(parseSemVer("1.0.0-a")), 0);  // a final empty identifier
    // Numeric identifiers beyond 64 bits still order by value.
    EXPECT_EQ(parseSemVer("1.0.0-184467440737095516160").compare(parseSemVer("1.0.0-99999999999999999999")), 1);
    // Leading zeros must not count as length when long digit strings are compared, or 0007 would
    // rank above 7.
    EXPECT_EQ(parseSemVer("1.0.0-0007").compare(parseSemVer("1.0.0-7")), 0);
    EXPECT_TRUE(kvor::semverLess("1.9.0", "1.10.0"));
    EXPECT_FALSE(kvor::semverLess("1.10.0", "1.9.0"));
}

TEST(SemVerTest, RangesSelectTheHighestEligibleCandidate) {
    const std::vector<std::string> list = {"0.2.3", "0.9.0", "1.2.3", "1.2.9", "1.3.0-beta", "1.3.0", "2.0.0-rc.1"};
    struct Case {
        const char* range;
        std::vector<std::string> candidates;
        const char* expected;
    };
    // The caret fixes only the major number, even when it is 0, so ^0.2.3 reaches 0.9.0.
    // Pre-releases compete like other versions: 1.3.0-beta satisfies ^1.2.3. Candidates that do
    // not parse, such as "v1.0.0", are passed over. An empty result covers both a malformed range
    // and a range without a match.
    const Case cases[] = {
        {"^0.2.3", list, "0.9.0"},
        {"^1.2.3", {"1.2.3", "1.3.0-beta"}, "1.3.0-beta"},
        {"~1.2.3", list, "1.2.9"},
        {"*", {"1.0.0", "2.0.0-rc.1", "1.5.0"}, "2.0.0-rc.1"},
        {"", list, "2.0.0-rc.1"},
        {"latest", list, "2.0.0-rc.1"},
        {"LATEST", list, ""},
        {"=1.2.3", list, "1.2.3"},
        {"1.2.3", list, "1.2.3"},
        {">= 1.2.3", list, "2.0.0-rc.1"},
        {">1.3.0", list, "2.0.0-rc.1"},
        {"<1.2.3", list, "0.9.0"},
        {"<=1.2.3", list, "1.2.3"},
        {" ^1.0.0", list, ""},
        {"1.0", {"1.0.0"}, ""},
        {"==1.2.3", list, ""},
        {"=>1.2.3", list, ""},
        {"^~1.2.3", list, ""},
        {"=1.0.0", {"1.0.0+b", "1.0.0+a"}, "1.0.0+b"},
        {"*", {}, ""},
        {"*", {"v1.0.0", "1.0", ""}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveVersion(c.range, c.candidates), c.expected) << c.range;
}

TEST(SemVerTest, ComparatorsSeparatedByBlanksOrACommaMustAllHold) {
    const std::vector<std::string> list = {"0.9.0", "1.0.0", "1.4.2", "2.0.0", "2.1.0"};
    struct Case {
        const char* range;
        const char* expected;
    };
    // A blank after an operator belongs to the comparator, so ">= 1.0.0  < 2.0.0" still holds two
    // comparators. ">1.0.0 <1.4.2" is well formed but selects nothing, because the list has no
    // version strictly between its bounds.
    const Case cases[] = {
        {">=1.0.0 <2.0.0", "1.4.2"},
        {">=1.0.0, <2.0.0", "1.4.2"},
        {">=1.0.0,<2.0.0", "1.4.2"},
        {">= 1.0.0  < 2.0.0", "1.4.2"},
        {">1.0.0 <1.4.2", ""},
        {"^1.0.0 <1.4.0", "1.0.0"},
        {">=1.0.0 <=2.0.0", "2.0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveVersion(c.range, list), c.expected) << c.range;
    // Pre-releases take part by precedence: 2.0.0-rc.1 lies below 2.0.0.
    EXPECT_EQ(resolveVersion(">=1.0.0 <2.0.0", {"1.4.2", "2.0.0-rc.1", "2.0.0"}), "2.0.0-rc.1");
}

TEST(SemVerTest, MalformedRangesAreInvalidAndNameTheAcceptedForms) {
    // Ranges are stricter than parseSemVer: "1.2.3x" parses as a version but is refused here.
    // Blanks separate comparators yet may not lead or trail, and a comma needs a comparator after
    // it.
    const char* invalid[] = {"^1",          "1.x",        "~1.2",          "1.2",      "bogus!!",  "LATEST",
                             "==1.2.3",     "=>1.2.3",    "^~1.2.3",       " ^1.0.0",  "1.0.0 ",   ">=1.0.0,",
                             ">=1.0.0,,<2.0.0", "1.2.3x", ">=1.0.0 || <0.5.0", ">=1.0.0 <2", "1.0.0 - 2.0.0"};
    for (const char* text : invalid) {
        const kvor::VersionRange r = kvor::parseVersionRange(text);
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.error, std::string("faixa de versão inválida '") + text + "': " + kvor::kVersionRangeForms) << text;
        // A loose reading of "^1" or "1.x" would pick 1.9.0 from these candidates; a malformed
        // range must select nothing.
        EXPECT_EQ(resolveVersion(text, {"1.0.0", "1.2.3", "1.9.0"}), "") << text;
    }
    // "1.2." is accepted because the version parser reads the empty patch as 0.
    const char* valid[] = {"", "*", "latest", "1.2.3", "=1.2.3", ">= 1.2.3", "^1.2.3-rc.1+b", "1.2.", "~1.2.3, <1.2.9"};
    for (const char* text : valid) EXPECT_TRUE(kvor::parseVersionRange(text).ok) << text;
}

}  // namespace
