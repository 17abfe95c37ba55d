// Line index and UTF-16 column arithmetic of the language server.
#include "lsp/source_text.h"

#include <algorithm>
#include <utility>

namespace kvor {

namespace {

// Bytes taken by the sequence whose lead byte is `lead`, and the UTF-16 units it counts.
struct Step {
    std::size_t bytes;
    int64_t units;
};

// Only the high bits of the lead byte are tested; the bytes after it are not looked at. 0xC3 &
// 0xE0 is 0xC0, so 0xC3 starts 2 bytes. A 4-byte sequence counts 2 units because UTF-16 writes it
// as a surrogate pair. ASCII and stray continuation bytes such as 0x80 fall through to {1, 1}, so
// a step is never 0 and the loops that add it up come to an end.
Step stepAt(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return {2, 1};
    if ((lead & 0xF0) == 0xE0) return {3, 1};
    if ((lead & 0xF8) == 0xF0) return {4, 2};
    return {1, 1};
}

}  // namespace

SourceText::SourceText(std::string text) : text_(std::move(text)) {
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\n') lineStarts_.push_back(i + 1);
    }
}

std::string_view SourceText::line(int64_t n) const {
    if (n < 0) n = 0;
    if (static_cast<uint64_t>(n) >= lineStarts_.size()) return {};
    const std::size_t index = static_cast<std::size_t>(n);
    const std::size_t start = lineStarts_[index];
    // The byte before the next line's start is the LF; the last line has none and runs to the end
    // of the text. In "ab\r\ncd" the starts are 0 and 4, so `end` is 3 and the CR lowers it to 2.
    std::size_t end = index + 1 < lineStarts_.size() ? lineStarts_[index + 1] - 1 : text_.size();
    if (end > start && text_[end - 1] == '\r') --end;
    return std::string_view(text_).substr(start, end - start);
}

int64_t utf16Column(std::string_view line, std::size_t byteCount) {
    int64_t units = 0;
    std::size_t i = 0;
    // With sequences of 1, 2 and 4 bytes and a byteCount of 4, the third starts at byte 3 and is
    // counted whole: 1 + 1 + 2 = 4 units.
    while (i < byteCount && i < line.size()) {
        const Step step = stepAt(static_cast<unsigned char>(line[i]));
        i += step.bytes;
        units += step.units;
    }
    return units;
}

std::size_t byteOffsetFromUtf16(std::string_view line, int64_t units) {
    int64_t counted = 0;
    std::size_t i = 0;
    while (i < line.size() && counted < units) {
        const Step step = stepAt(static_cast<unsigned char>(line[i]));
        i += step.bytes;
        counted += step.units;
    }
    // A sequence cut short by the end of the line can carry `i` past it, hence the cap.
    return i < line.size() ? i : line.size();
}

std::size_t findWholeWord(std::string_view line, std::string_view word, std::size_t from) {
    if (word.empty()) return std::string_view::npos;
    // A rejected match moves the search on by one byte, not by the word's length. The neighbours
    // are read from the whole line, so a `from` in the middle of a word does not pass for a word's
    // start: "foo" in "xfoo foo" is rejected at 1 and found at 5.
    for (std::size_t at = line.find(word, from); at != std::string_view::npos; at = line.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        const bool startsWord = at == 0 || !isIdentifierByte(line[at - 1]);
        const bool endsWord = end >= line.size() || !isIdentifierByte(line[end]);
        if (startsWord && endsWord) return at;
    }
    return std::string_view::npos;
}

bool insideCommentOrLiteral(const SourceText& source, int64_t line, std::size_t column) {
    const std::string_view text = source.text();
    const std::string_view lineText = source.line(line);
    const std::size_t lineStart = static_cast<std::size_t>(lineText.data() - text.data());
    const std::size_t cursor = std::min(lineStart + std::min(column, lineText.size()), text.size());
    // What the scan stands in, and the text that ends it.
    enum class In { Code, LineComment, BlockComment, String, Char, Closing };
    In in = In::Code;
    std::string_view closing;  // In::Closing: the text that ends a raw or multi-line string
    // The scan starts at the top of the text, because a block comment or multi-line string opened
    // on an earlier line may reach this one.
    std::size_t i = 0;
    auto startsHere = [&](std::string_view what) { return text.substr(i, what.size()) == what; };
    while (i < cursor) {
        const char c = text[i];
        switch (in) {
            case In::Code:
                // The longer openers are tried before the single quote: read as plain strings,
                // three quotes would open, close and open again.
                if (startsHere("//")) {
                    in = In::LineComment;
                    i += 2;
                } else if (startsHere("/*")) {
                    in = In::BlockComment;
                    i += 2;
                } else if (startsHere("\"\"\"")) {
                    in = In::Closing;
                    closing = "\"\"\"";
                    i += 3;
                } else if ((startsHere("r\"") || startsHere("r#\"")) && (i == 0 || !isIdentifierByte(text[i - 1]))) {
                    // The byte before the `r` was checked so that an identifier ending in r does
                    // not open a raw string. With the hash, a lone quote does not end the text:
                    // r#"a"b"# runs to the final "#.
                    const bool hashed = text[i + 1] == '#';
                    in = In::Closing;
                    closing = hashed ? "\"#" : "\"";
                    i += hashed ? 3 : 2;
                } else {
                    if (c == '"') in = In::String;
                    if (c == '\'') in = In::Char;
                    ++i;
                }
                break;
            case In::LineComment:
                if (c == '\n') in = In::Code;
                ++i;
                break;
            case In::BlockComment:
                if (startsHere("*/")) {
                    in = In::Code;
                    i += 2;
                } else {
                    ++i;
                }
                break;
            case In::String:
            case In::Char:
                if (c == '\\') {
                    i += 2;
                    continue;
                }
                if (c == '\n' || (c == '"' && in == In::String) || (c == '\'' && in == In::Char)) in = In::Code;
                ++i;
                break;
            case In::Closing:
                if (startsHere(closing)) {
                    in = In::Code;
                    i += closing.size();
                } else {
                    ++i;
                }
                break;
        }
    }
    // A cursor right after an escape's backslash, or inside a closing text, still counts
    // as inside.
    return in != In::Code;
}

}  // namespace kvor

namespace kvor {

int64_t correspondingLine(const SourceText& from, const SourceText& to, int64_t line) {
    const int64_t fromCount = static_cast<int64_t>(from.lineCount());
    const int64_t toCount = static_cast<int64_t>(to.lineCount());
    int64_t head = 0;  // lines equal at the start
    while (head < fromCount && head < toCount && from.line(head) == to.line(head)) ++head;
    if (line < head) return line;
    int64_t tail = 0;  // lines equal at the end, not overlapping the head
    // The bounds keep a line from being counted on both sides: from "a" to "a\na" the head is 1
    // and the tail stays 0.
    while (tail < fromCount - head && tail < toCount - head &&
           from.line(fromCount - 1 - tail) == to.line(toCount - 1 - tail))
        ++tail;
    if (line >= fromCount - tail) return line - fromCount + toCount;
    // Inside the change: as far into the changed lines of `to` as it is into those of `from`.
    const int64_t changed = toCount - tail - head;
    return changed <= 0 ? std::max<int64_t>(head - 1, 0) : head + std::min(line - head, changed - 1);
}

}  // namespace kvor
