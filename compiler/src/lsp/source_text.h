// A document's text with the byte offsets at which its lines start, and the conversions
// between byte columns (inside the compiler) and UTF-16 columns (on the wire).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvor {

// Immutable text plus its line index, built once, so that looking up a line costs the
// same on line 10 as on line 10000. Lines are separated by LF only.
class SourceText {
public:
    explicit SourceText(std::string text);

    const std::string& text() const { return text_; }
    // Number of lines: one more than the number of LFs.
    std::size_t lineCount() const { return lineStarts_.size(); }

    // Line `n` (0-based) without its LF and without one CR before it. A negative `n`
    // gives line 0; a line beyond the last gives "". The view points into this object.
    std::string_view line(int64_t n) const;

private:
    std::string text_;
    std::vector<std::size_t> lineStarts_;
};

// UTF-16 code units in the first `byteCount` bytes of `line` (capped at its length). A
// sequence that starts before `byteCount` counts whole; a 4-byte sequence counts 2 units;
// any byte that does not start a multi-byte sequence counts 1.
int64_t utf16Column(std::string_view line, std::size_t byteCount);

// The byte offset in `line` at which `units` UTF-16 code units are reached, never beyond
// the line's end. A position inside a surrogate pair lands after the character; a
// negative count gives 0.
std::size_t byteOffsetFromUtf16(std::string_view line, int64_t units);

// True for the bytes of an identifier: ASCII letters, digits and '_'.
inline bool isIdentifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first byte offset at which `word` occurs in `line` as a whole word (no identifier
// byte directly before or after it); std::string_view::npos when it does not.
std::size_t findWholeWord(std::string_view line, std::string_view word, std::size_t from = 0);

// Whether byte `column` of the 0-based `line` lies inside a comment or a literal (a
// string, a raw or multi-line string, a character): text that names nothing. Block
// comments, raw and multi-line strings run across lines; a plain string or character
// that is not closed on its line ends with it (the user is still typing it).
bool insideCommentOrLiteral(const SourceText& source, int64_t line, std::size_t column);

// For two versions of one document, the line of `to` that the 0-based `line` of `from`
// stands for: lines before the first changed line and after the last changed line keep
// their place; a line inside the change lands as far into the changed lines of `to` as it
// is into those of `from`, at most on the last of them; lines inserted where `to` has none
// land on the line before them.
int64_t correspondingLine(const SourceText& from, const SourceText& to, int64_t line);

}  // namespace kvor
