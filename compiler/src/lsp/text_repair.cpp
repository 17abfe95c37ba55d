// Mended texts of a document being typed (see text_repair.h).
#include "lsp/text_repair.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kvor {

namespace {

// Reads code line by line, skipping comments and literals, and keeps the brackets still
// open. A plain string or character that is not closed on its line ends with it; block
// comments and multi-line strings run across lines.
class BracketScan {
public:
    // The last character of code on `line` (0 when there is none), after its brackets
    // are counted.
    char feed(std::string_view line) {
        char last = 0;
        std::size_t i = 0;
        auto startsHere = [&](std::string_view text) { return line.substr(i, text.size()) == text; };
        while (i < line.size()) {
            if (!closing_.empty()) {
                if (startsHere(closing_)) {
                    i += closing_.size();
                    closing_.clear();
                } else {
                    ++i;
                }
                continue;
            }
            const char c = line[i];
            if (startsHere("//")) break;
            if (startsHere("/*")) {
                closing_ = "*/";
                i += 2;
                continue;
            }
            if (startsHere("\"\"\"")) {
                closing_ = "\"\"\"";
                i += 3;
                last = '"';
                continue;
            }
            if (c == '"' || c == '\'') {
                ++i;
                while (i < line.size() && line[i] != c) i += line[i] == '\\' ? 2 : 1;
                ++i;
                last = c;
                continue;
            }
            if (c == '(' || c == '[' || c == '{') {
                open_.push_back(c);
            } else if ((c == ')' || c == ']' || c == '}') && !open_.empty()) {
                open_.pop_back();
            }
            if (!std::isspace(static_cast<unsigned char>(c))) last = c;
            ++i;
        }
        return closing_.empty() ? last : 0;
    }

    // What closes the brackets still open, innermost first.
    std::string closers() const {
        std::string text;
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) text += *it == '(' ? ')' : *it == '[' ? ']' : '}';
        return text;
    }

private:
    std::string open_;
    std::string closing_;  // what ends the comment or string the scan is inside
};

}  // namespace

std::vector<std::string> mendedTexts(const SourceText& text, int64_t line) {
    const int64_t count = static_cast<int64_t>(text.lineCount());
    line = std::clamp<int64_t>(line, 0, std::max<int64_t>(count - 1, 0));
    std::vector<std::string> texts;

    std::string blanked;
    for (int64_t n = 0; n < count; ++n) {
        if (n != line) blanked += text.line(n);
        if (n + 1 < count) blanked += '\n';
    }
    texts.push_back(std::move(blanked));

    // The last line before `line` that ends a statement or a block, and the brackets
    // open after it.
    BracketScan scan;
    int64_t kept = -1;
    std::string closers;
    for (int64_t n = 0; n < line; ++n) {
        const char last = scan.feed(text.line(n));
        if (last == ';' || last == '{' || last == '}') {
            kept = n;
            closers = scan.closers();
        }
    }
    if (kept < 0) return texts;
    std::string cut;
    for (int64_t n = 0; n <= line; ++n) {
        if (n <= kept) cut += text.line(n);
        cut += '\n';
    }
    cut += closers;
    cut += '\n';
    if (cut != texts.front()) texts.push_back(std::move(cut));
    return texts;
}

}  // namespace kvor
