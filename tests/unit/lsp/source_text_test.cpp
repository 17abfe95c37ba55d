// The line index, the UTF-16 column conversions and the whole-word search.
#include <gtest/gtest.h>

#include <string>

#include "lsp/source_text.h"

namespace {

using kvor::SourceText;

TEST(SourceTextTest, LinesSplitAtLfAndDropOneCr) {
    const SourceText text("first\r\nsecond\n\nlast");
    EXPECT_EQ(text.lineCount(), 4u);
    EXPECT_EQ(text.line(0), "first");
    EXPECT_EQ(text.line(1), "second");
    EXPECT_EQ(text.line(2), "");
    EXPECT_EQ(text.line(3), "last");
    EXPECT_EQ(text.line(4), "");       // beyond the end
    EXPECT_EQ(text.line(-3), "first");  // before the start: the first line
    EXPECT_EQ(SourceText("a\n").line(1), "");
    EXPECT_EQ(SourceText("").line(0), "");
    EXPECT_EQ(SourceText("x\r\r\n").line(0), "x\r");  // only one CR goes
}

TEST(SourceTextTest, ConvertsByteColumnsToUtf16AndBack) {
    // "é" is 2 bytes and 1 unit; the emoji is 4 bytes and 2 units.
    const std::string line = "a\xC3\xA9" "b\xF0\x9F\x98\x80" "c";
    struct Case {
        std::size_t bytes;
        int64_t units;
    };
    const Case forward[] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {8, 5}, {9, 6}, {100, 6}, {2, 2}, {5, 5}};
    for (const Case& c : forward) EXPECT_EQ(kvor::utf16Column(line, c.bytes), c.units) << c.bytes;
    const Case backward[] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {8, 4}, {8, 5}, {9, 6}, {9, 50}, {0, -4}};
    for (const Case& c : backward) EXPECT_EQ(kvor::byteOffsetFromUtf16(line, c.units), c.bytes) << c.units;
    // A sequence cut by the end of the line ends there; stray bytes count one unit each.
    EXPECT_EQ(kvor::byteOffsetFromUtf16("x\xF0\x9F", 3), 3u);
    EXPECT_EQ(kvor::utf16Column("\x80\x80", 2), 2);
}

TEST(SourceTextTest, FindsWholeWordsOnly) {
    using kvor::findWholeWord;
    constexpr auto npos = std::string_view::npos;
    EXPECT_EQ(findWholeWord("var a = 1", "a"), 4u);     // not inside "var"
    EXPECT_EQ(findWholeWord("total = totals", "total"), 0u);
    EXPECT_EQ(findWholeWord("totals = total", "total"), 9u);
    EXPECT_EQ(findWholeWord("a_b ab", "ab"), 4u);
    EXPECT_EQ(findWholeWord("x1 x", "x", 1), 3u);
    EXPECT_EQ(findWholeWord("xx", "x"), npos);
    EXPECT_EQ(findWholeWord("anything", ""), npos);
}

TEST(SourceTextTest, LinesOfAnEditedTextStandForTheLinesBeforeTheEdit) {
    const SourceText before("a\nb\nc\nd\ne");
    struct Case {
        const char* after;
        int64_t line;      // in the edited text
        int64_t expected;  // in the text before
    };
    const Case cases[] = {
        {"a\nb\nc\nd\ne", 3, 3},            // unchanged
        {"a\nb\nX\nc\nd\ne", 1, 1},        // a line inserted: before it, the same line
        {"a\nb\nX\nc\nd\ne", 4, 3},        // after it, one line up
        {"a\nb\nX\nc\nd\ne", 2, 1},        // the inserted line: the line before it
        {"a\nd\ne", 1, 3},                  // two lines deleted
        {"a\nb\nC1\nC2\nC3\nd\ne", 4, 2},  // inside a longer change: its last changed line
        {"a\nb\nC1\nC2\nC3\nd\ne", 5, 3},
        {"x", 0, 0},                           // everything changed
        {"a\nb\nc\nd\ne\nf", 5, 4},         // appended at the end: the last line
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvor::correspondingLine(SourceText(c.after), before, c.line), c.expected) << c.after << " @" << c.line;
    }
}

}  // namespace
