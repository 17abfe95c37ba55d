// The message catalog: turns a message key into user-facing text in English ("en"),
// Brazilian Portuguese ("ptbr") or Spanish ("es"). Built-in texts are always present;
// an optional message file "messages/<language>.json" overrides single texts.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvor {

// language code -> (key -> text), for "en", "ptbr" and "es"; read-only, built once.
using MessageTable = std::map<std::string, std::map<std::string, std::string>>;

// The built-in texts of every language (the same keys in each).
const MessageTable& builtinMessages();

// Maps any language code to "ptbr" (contains "pt"), else "es" (contains "es"),
// else "en"; case-insensitive substring tests.
std::string normalizeLanguage(const std::string& code);

// Reads one quoted string of a message file at `pos` (blanks skipped first) and
// advances `pos` past it. Returns "" and leaves `pos` on the byte when it is not
// a double quote. Escapes: \n \r \t \" \\; a backslash before anything else gives
// that byte alone.
std::string readQuotedString(const std::string& content, std::size_t& pos);

class Messages {
public:
    // Language "en", then the English message file when one is found.
    Messages();

    // As above, but message files are searched relative to `executableDir` instead
    // of the running executable's directory ("" disables that search).
    explicit Messages(std::string executableDir);

    // Switches to the normalised language, drops every loaded text and loads the
    // language's message file when one is found. Call before other threads use
    // the catalog.
    void setLanguage(const std::string& code);

    // Finds one message file (the path itself, then places relative to the
    // executable's directory) and merges its pairs into the loaded texts. True
    // when a file was opened and begins (after blanks) with '{'.
    bool loadFile(const std::string& path);

    // The loaded text, else the built-in text of the language, else the English
    // text, else the key itself.
    std::string text(const std::string& key) const;

    // text(key) with every "{i}" replaced by args[i], i = 0, 1, ... in order;
    // placeholders without an argument stay as they are.
    std::string format(const std::string& key, const std::vector<std::string>& args) const;

    const std::string& language() const { return language_; }

private:
    bool readMessageFile(const std::string& path);

    std::map<std::string, std::string> loaded_;
    std::string language_ = "en";
    // The executable's directory for the search; empty optional = ask the platform.
    std::optional<std::string> executableDir_;
};

// The process's one catalog, constructed on first use (thread-safe).
Messages& messages();

// The message `key` in the current language with its placeholders filled in.
inline std::string formatMessage(const char* key, const std::vector<std::string>& args = {}) {
    return messages().format(key, args);
}

}  // namespace kvor
