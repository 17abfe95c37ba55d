// The lenient TOML-subset reader (see toml.h).
#include "foundation/toml.h"
#include "foundation/ascii.h"

#include <cerrno>
#include <cstdlib>

#include "foundation/files.h"

namespace kvor {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Only marks how far a number may reach; whether the run makes sense as a float is left to strtod
// in readNumber.
bool isNumberByte(char c) { return isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

std::string_view trimEnd(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

std::string_view trimStart(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    return s;
}

// One cursor, i_, moves forward over text_. Each reading method starts at the cursor and leaves it
// behind what it consumed, which is what lets the loop in run() advance. The path and the document
// are held by reference and must outlive the reader.
class TomlReader {
public:
    TomlReader(std::string_view text, const std::string& path, TomlDocument& doc)
        : text_(text), path_(path), doc_(doc) {}

    bool run(std::string& error) {
        while (true) {
            skipTomlBlanks(text_, i_);
            if (i_ >= text_.size()) return true;
            if (text_[i_] == '[') readHeader();
            else if (!readKeyLine()) {
                error = error_;
                return false;
            }
        }
    }

private:
    // header = "[" name "]"; the name runs to the first ']' and may cross lines.
    void readHeader() {
        ++i_;
        skipTomlBlanks(text_, i_);
        std::size_t end = text_.find(']', i_);
        // Without a closing bracket the whole rest of the text becomes the name, and reading ends
        // there.
        if (end == std::string_view::npos) end = text_.size();
        std::string_view name = trimStart(trimEnd(text_.substr(i_, end - i_), " \t\n\r"), " \t");
        i_ = end;
        if (i_ < text_.size()) {
            ++i_;
            if (i_ < text_.size() && text_[i_] == '\n') ++i_;
        }
        // A header that occurs twice continues the same table, since operator[] finds the existing
        // entry. Map entries keep their address when others are inserted, so current_ stays valid.
        TomlTable& table = doc_.tables[std::string(name)];
        table.name = std::string(name);
        current_ = &table;
    }

    // key_line = key "=" value [ anything ] "\n"; a line without '=' is skipped. A quoted
    // key is unquoted as TOML does ("a b" and 'a b' are the key a b).
    bool readKeyLine() {
        std::string key;
        if (text_[i_] == '"' || text_[i_] == '\'') {
            // A key ends on its line: an unclosed quote leaves no '=' to find.
            std::size_t lineEnd = text_.find('\n', i_);
            if (lineEnd == std::string_view::npos) lineEnd = text_.size();
            // The view starts at 0, not at i_, so that positions in it are also positions in text_
            // and i_ can be passed on unchanged.
            const std::string_view line = text_.substr(0, lineEnd);
            if (text_[i_] == '"') {
                key = readTomlString(line, i_);
            } else {
                const std::size_t close = line.find('\'', i_ + 1);
                key = std::string(line.substr(i_ + 1, (close == std::string_view::npos ? lineEnd : close) - i_ - 1));
                i_ = close == std::string_view::npos ? lineEnd : close + 1;
            }
            while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t')) ++i_;
        } else {
            // Stopping at whichever comes first, '=' or the line end, keeps a line without '='
            // from taking its '=' from a later line.
            std::size_t end = text_.find_first_of("=\n", i_);
            if (end == std::string_view::npos) end = text_.size();
            key = std::string(trimStart(trimEnd(text_.substr(i_, end - i_), " \t\r"), " \t"));
            i_ = end;
        }
        if (i_ >= text_.size() || text_[i_] != '=') {
            skipLine();
            return true;
        }
        ++i_;
        skipTomlBlanks(text_, i_);
        TomlValue value;
        // When the text ends right after '=', the key is still stored, with a value of kind None.
        if (i_ < text_.size() && !readValue(value)) return false;
        // Drops whatever follows the value on its line, such as a comment. A key given twice keeps
        // its last value, because the assignment below replaces the earlier one.
        skipLine();
        (current_ ? current_->values : doc_.root)[key] = std::move(value);
        return true;
    }

    void skipLine() {
        std::size_t nl = text_.find('\n', i_);
        i_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    }

    bool startsWith(std::string_view word) const { return text_.substr(i_, word.size()) == word; }

    // Needs i_ inside the text. The first byte or word picks the kind, and what matches nothing
    // else is a bare word, stored with kind String just like a quoted one. Only readNumber can
    // fail.
    bool readValue(TomlValue& value) {
        char c = text_[i_];
        if (c == '"') {
            value = TomlValue(readTomlString(text_, i_));
        } else if (startsWith("true")) {
            i_ += 4;
            value = TomlValue(true);
        } else if (startsWith("false")) {
            i_ += 5;
            value = TomlValue(false);
        } else if (c == '[') {
            readArray(value);
        } else if (c == '-' || isDigit(c)) {
            return readNumber(value);
        } else {
            std::size_t end = text_.find_first_of("\n#,", i_);
            if (end == std::string_view::npos) end = text_.size();
            // A carriage return of a CRLF line end is no part of the word.
            value = TomlValue(std::string(trimEnd(text_.substr(i_, end - i_), " \t\r")));
            i_ = end;
        }
        return true;
    }

    bool readNumber(TomlValue& value) {
        // The run is measured behind the minus sign. For -1.5e3 it is 1.5e3, whose '.' makes it a
        // float, and the text converted below starts at i_ and so includes the sign again.
        std::size_t runStart = i_ + (text_[i_] == '-' ? 1 : 0);
        std::size_t runEnd = runStart;
        while (runEnd < text_.size() && isNumberByte(text_[runEnd])) ++runEnd;
        std::string_view run = text_.substr(runStart, runEnd - runStart);
        bool isFloat = run.find_first_of(".eE") != std::string_view::npos;
        if (!isFloat) {
            bool negative = text_[i_] == '-';
            if (negative) ++i_;
            uint64_t v = 0;  // no overflow check: large values wrap modulo 2^64
            while (i_ < text_.size() && isDigit(text_[i_])) v = v * 10 + static_cast<uint64_t>(text_[i_++] - '0');
            // Negating in unsigned arithmetic avoids signed overflow: for -12, v goes from 12 to
            // 2^64 - 12, which the cast turns into -12. The smallest int64_t works the same way.
            if (negative) v = 0 - v;
            value = TomlValue(static_cast<int64_t>(v));
            return true;
        }
        // strtod needs a terminated string, which a view into the text does not give.
        std::string number(text_.substr(i_, runEnd - i_));
        i_ = runEnd;
        // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE
        // would reject a good number.
        errno = 0;
        char* stop = nullptr;
        double d = std::strtod(number.c_str(), &stop);
        // Two failures end the parse: nothing was converted, as for "-.", or the value is out of
        // range, as for 1e999.
        if (stop == number.c_str() || errno == ERANGE) {
            std::size_t line = 1;
            for (std::size_t k = 0; k < runStart && k < text_.size(); ++k)
                if (text_[k] == '\n') ++line;
            error_ = "kvor: número inválido '" + number + "' em '" + path_ + "' (linha " + std::to_string(line) + ")";
            return false;
        }
        value = TomlValue(d);
        return true;
    }

    // array = "[" { item | "," | comment } "]"; items are kept as text.
    void readArray(TomlValue& value) {
        value = TomlValue();
        value.kind = TomlKind::Array;
        ++i_;
        // Items may be spread over lines, and an array that is never closed ends with the text.
        // For [1, "a", b] the items are the texts 1, a and b.
        while (i_ < text_.size()) {
            skipTomlBlanks(text_, i_);
            if (i_ >= text_.size()) break;
            char c = text_[i_];
            if (c == ']') {
                ++i_;
                break;
            }
            if (c == ',') {
                ++i_;
                continue;
            }
            if (c == '"') {
                value.items.push_back(readTomlString(text_, i_));
                continue;
            }
            std::size_t end = text_.find_first_of(",]\n", i_);
            if (end == std::string_view::npos) end = text_.size();
            std::string_view item = trimStart(trimEnd(text_.substr(i_, end - i_), " \t\r"), " \t");
            if (!item.empty()) value.items.emplace_back(item);
            i_ = end;
        }
    }

    std::string_view text_;
    const std::string& path_;
    TomlDocument& doc_;
    std::size_t i_ = 0;
    // Null until the first header is read; while it is null, keys go to doc_.root.
    TomlTable* current_ = nullptr;
    std::string error_;
};

}  // namespace

void skipTomlBlanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size()) {
        char c = text[pos];
        if (isBlank(c)) {
            ++pos;
        } else if (c == '#') {
            while (pos < text.size() && text[pos] != '\n') ++pos;
        } else {
            return;
        }
    }
}

std::string readTomlString(std::string_view text, std::size_t& pos) {
    if (pos >= text.size() || text[pos] != '"') return "";
    ++pos;
    std::string out;
    while (pos < text.size() && text[pos] != '"') {
        char c = text[pos];
        // Any other backslash is kept as it stands: \n stays two characters, while \" yields just
        // the quote. Skipping both bytes at once keeps an escaped quote from ending the string.
        if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '"' || text[pos + 1] == '\\')) {
            out += text[pos + 1];
            pos += 2;
        } else {
            out += c;
            ++pos;
        }
    }
    if (pos < text.size()) ++pos;  // the closing quote
    return out;
}

bool parseTomlText(std::string_view text, const std::string& path, TomlDocument& doc, std::string& error) {
    doc.path = path;
    doc.tables.clear();
    doc.root.clear();
    TomlReader reader(text, path, doc);
    return reader.run(error);
}

bool parseToml(const std::string& path, TomlDocument& doc, std::string& error) {
    const std::string text = readSourceFile(path);
    // An empty text stands for both a failed read and an empty file. Returning before
    // parseTomlText, which clears the tables, is what leaves doc untouched.
    if (text.empty()) {
        error = "kvor: não foi possível ler '" + path + "'";
        return false;
    }
    return parseTomlText(text, path, doc, error);
}

}  // namespace kvor
