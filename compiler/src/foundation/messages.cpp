// The message catalog and its message-file reader (see messages.h).
#include "foundation/messages.h"
#include "foundation/ascii.h"

#include <cctype>

#include "foundation/files.h"
#include "platform/fs.h"

namespace kvor {

namespace {

void skipBlanks(const std::string& s, std::size_t& pos) {
    while (pos < s.size() && isBlank(s[pos])) ++pos;
}

}  // namespace

std::string normalizeLanguage(const std::string& code) {
    std::string lower = code;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("pt") != std::string::npos) return "ptbr";
    if (lower.find("es") != std::string::npos) return "es";
    return "en";
}

std::string readQuotedString(const std::string& content, std::size_t& pos) {
    skipBlanks(content, pos);
    if (pos >= content.size()) {
        pos = content.size();
        return "";
    }
    if (content[pos] != '"') return "";
    ++pos;
    std::string out;
    while (pos < content.size()) {
        char c = content[pos++];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= content.size()) {  // a trailing backslash stands for itself
            out += '\\';
            break;
        }
        char e = content[pos++];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: out += e; break;  // \" \\ and any other byte give that byte
        }
    }
    pos = content.size();
    return out;
}

Messages::Messages() { loadFile("messages/en.json"); }

Messages::Messages(std::string executableDir) : executableDir_(std::move(executableDir)) {
    loadFile("messages/en.json");
}

void Messages::setLanguage(const std::string& code) {
    language_ = normalizeLanguage(code);
    loaded_.clear();
    loadFile("messages/" + language_ + ".json");
}

bool Messages::loadFile(const std::string& path) {
    if (fileExists(path)) return readMessageFile(path);

    std::string dir = executableDir_ ? *executableDir_ : executableDir();
    if (dir.empty()) return false;
    std::size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string candidates[] = {
        dir + "/" + path,
        dir + "/../" + path,
        dir + "/src/" + path,
        dir + "/../src/" + path,
        dir + "/../../src/" + path,
        dir + "/messages/" + name,
        dir + "/src/messages/" + name,
        dir + "/../messages/" + name,
        dir + "/../src/messages/" + name,
        dir + "/../../compiler/src/messages/" + name,
        dir + "/../compiler/src/messages/" + name,
    };
    for (const std::string& candidate : candidates) {
        if (fileExists(candidate)) return readMessageFile(candidate);
    }
    return false;
}

// A message file is one object of "key": "text" pairs. Separators are lenient
// (commas may be missing or repeated, the colon may be missing, the closing brace
// may be missing). Reading stops at the first byte where a key or a text should
// start but something other than a quoted string stands; pairs read before it
// are kept.
bool Messages::readMessageFile(const std::string& path) {
    const std::string content = readSourceFile(path);
    std::size_t pos = 0;
    skipBlanks(content, pos);
    if (pos >= content.size() || content[pos] != '{') return false;
    ++pos;
    while (pos < content.size()) {
        while (pos < content.size() && (isBlank(content[pos]) || content[pos] == ',')) ++pos;
        if (pos >= content.size() || content[pos] == '}') break;
        if (content[pos] != '"') break;  // not a key: stop instead of spinning here
        std::string key = readQuotedString(content, pos);
        skipBlanks(content, pos);
        if (pos < content.size() && content[pos] == ':') ++pos;
        skipBlanks(content, pos);
        // A text missing before ',' or '}' reads as empty, as the string reader gives;
        // any other non-string value ends the reading.
        if (pos < content.size() && content[pos] != '"' && content[pos] != ',' && content[pos] != '}') break;
        loaded_[key] = readQuotedString(content, pos);
    }
    return true;
}

std::string Messages::text(const std::string& key) const {
    auto hit = loaded_.find(key);
    if (hit != loaded_.end()) return hit->second;
    const MessageTable& tables = builtinMessages();
    const std::string lang = normalizeLanguage(language_);
    auto table = tables.find(lang);
    if (table != tables.end()) {
        auto it = table->second.find(key);
        if (it != table->second.end()) return it->second;
    }
    if (lang != "en") {
        auto english = tables.find("en");
        if (english != tables.end()) {
            auto it = english->second.find(key);
            if (it != english->second.end()) return it->second;
        }
    }
    return key;
}

std::string Messages::format(const std::string& key, const std::vector<std::string>& args) const {
    std::string out = text(key);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string placeholder = "{" + std::to_string(i) + "}";
        std::size_t at = out.find(placeholder);
        while (at != std::string::npos) {
            out.replace(at, placeholder.size(), args[i]);
            at = out.find(placeholder, at + args[i].size());
        }
    }
    return out;
}

Messages& messages() {
    static Messages catalog;
    return catalog;
}

}  // namespace kvor
