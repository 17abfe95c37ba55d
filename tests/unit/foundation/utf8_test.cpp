// UTF-8 repair: well-formed text passes unchanged, each ill-formed subpart becomes U+FFFD.
#include <gtest/gtest.h>

#include <string>

#include "foundation/utf8.h"

namespace {

const std::string kBad = "\xEF\xBF\xBD";

TEST(Utf8Test, RepairsEachMaximalIllFormedSubpart) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // é and a 4-byte emoji
        {"caractere inesperado '\xFF'", "caractere inesperado '" + kBad + "'"},
        {"\x80", kBad},                          // stray continuation byte
        {"\xC3", kBad},                          // cut at the end
        {"\xC3" "a", kBad + "a"},                // cut before ASCII: the ASCII survives
        {"\xE2\x82", kBad},                      // one subpart, one replacement
        {"\xC0\xAF", kBad + kBad},               // overlong: both bytes are ill-formed
        {"\xED\xA0\x80", kBad + kBad + kBad},    // surrogate
        {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},  // above U+10FFFF
        {"\xF0\x9F\x98", kBad},                  // cut 4-byte sequence
    };
    for (const Case& c : cases) EXPECT_EQ(kvor::toValidUtf8(c.in), c.out) << c.in;
}

}  // namespace

TEST(Utf8Test, FindsASequenceCutByTheEnd) {
    struct Case {
        std::string text;
        std::size_t tail;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {"a\xC3", 1},               // first byte of a two-byte character
        {"a\xC3\xA9", 0},           // complete
        {"\xE2\x82", 2},            // two of three
        {"\xF0\x9F\x98", 3},        // three of four
        {"\xF0\x9F\x98\x80", 0},    // complete
        {"x\x80", 0},               // a stray continuation byte is ill-formed, not cut
        {"\xE0\x80", 0},            // overlong start: ill-formed
        {"\xC0", 0},                // never a lead byte
    };
    for (const Case& c : cases) EXPECT_EQ(kvor::incompleteUtf8Tail(c.text), c.tail) << c.text.size();
}
