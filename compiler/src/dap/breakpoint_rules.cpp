// Breakpoint path matching, line snapping, hit conditions and log messages (see
// breakpoint_rules.h).
#include "dap/breakpoint_rules.h"

#include <cctype>
#include <cstdlib>

namespace kvor {

// "/src/lib.kvor" matches "lib.kvor", but "/src/mylib.kvor" does not, because the character before
// the common ending must be a '/'.
bool pathMatches(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const std::string& longer = a.size() > b.size() ? a : b;
    const std::string& shorter = a.size() > b.size() ? b : a;
    // Different paths of equal length cannot end with one another. Leaving here also keeps `start`
    // at 1 or more, so reading longer[start - 1] stays in range.
    if (shorter.empty() || longer.size() == shorter.size()) return false;
    const std::size_t start = longer.size() - shorter.size();
    return longer.compare(start, shorter.size(), shorter) == 0 && longer[start - 1] == '/';
}

bool hitConditionMet(const std::string& text, int64_t count) {
    if (text.empty()) return true;
    const std::size_t opEnd = text.find_first_not_of("><=%");
    if (opEnd == std::string::npos) return true;
    std::string op = text.substr(0, opEnd);
    if (op == "=") op = "==";
    // strtoll skips leading blanks, so ">= 3" reads as 3, and it saturates on overflow.
    const int64_t value = std::strtoll(text.c_str() + opEnd, nullptr, 10);
    // "%4" is met at hits 4, 8 and 12. Zero would divide by zero, and -1 is answered without
    // dividing because the smallest int64_t % -1 overflows.
    if (op == "%") return value != 0 && (value == -1 || count % value == 0);
    if (op == "==") return count == value;
    if (op == "<") return count < value;
    if (op == "<=") return count <= value;
    if (op == ">") return count > value;
    // Shared by ">=" and a bare number: "3" is met from the third hit on.
    return count >= value;
}

bool hitConditionValid(const std::string& text) {
    if (text.empty()) return true;
    std::size_t at = text.find_first_not_of("><=%");
    if (at == std::string::npos) return false;
    const std::string op = text.substr(0, at);
    static const char* const operators[] = {"", ">=", "==", "=", "<", "<=", ">", "%"};
    bool known = false;
    for (const char* candidate : operators) known = known || op == candidate;
    if (!known) return false;
    at = text.find_first_not_of(' ', at);
    // For text of blanks only, find_last_not_of gives npos and the sum wraps to 0. The next line
    // tests `at` for npos before it uses `end`, so that case is refused.
    const std::size_t end = text.find_last_not_of(' ') + 1;
    // Eighteen digits always fit in int64_t, whose largest value has nineteen, so strtoll in
    // hitConditionMet never saturates on accepted text.
    if (at == std::string::npos || end - at > 18) return false;
    for (std::size_t i = at; i < end; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

std::string withoutTypeArguments(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '<') {
            out += name[i];
            continue;
        }
        // Up to the '>' that closes this one; an unclosed '<' is part of the name.
        int depth = 0;
        // Counting depth finds the matching '>' across nested arguments: "Map<int,List<int>>.Get"
        // becomes "Map.Get", where stopping at the first '>' would leave a stray one behind.
        std::size_t close = i;
        for (; close < name.size(); ++close) {
            if (name[close] == '<') ++depth;
            if (name[close] == '>' && --depth == 0) break;
        }
        if (close == name.size()) {
            out += name.substr(i);
            break;
        }
        i = close;
    }
    return out;
}

std::string withoutArgumentModules(const std::string& name) {
    std::string out;
    int depth = 0;
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        const bool word = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        if (depth == 0 || !word) {
            // Depth rises at '<' and falls at '>', but never below zero, so a stray '>' outside
            // brackets is simply copied.
            depth += c == '<' ? 1 : c == '>' && depth > 0 ? -1 : 0;
            out += c;
            ++i;
            continue;
        }
        // A dotted path inside type arguments: only its last part stays.
        std::size_t end = i;
        while (end < name.size() && (std::isalnum(static_cast<unsigned char>(name[end])) || name[end] == '_' ||
                                     name[end] == '.'))
            ++end;
        const std::string path = name.substr(i, end - i);
        // In "inv.Bag<inv.Item>.Put" the "inv." before the bracket is copied at depth 0, while
        // "inv.Item" inside it is read as one path and shortened to "Item".
        out += path.substr(path.rfind('.') == std::string::npos ? 0 : path.rfind('.') + 1);
        i = end;
    }
    return out;
}

namespace {

// `text` is `part`, or ends with it right after a '.'.
bool endsWithParts(const std::string& text, const std::string& part) {
    if (text == part) return true;
    if (part.empty() || text.size() <= part.size()) return false;
    const std::size_t start = text.size() - part.size();
    return text[start - 1] == '.' && text.compare(start, part.size(), part) == 0;
}

}  // namespace

bool functionBreakpointNames(const std::string& name, const std::string& wanted) {
    return endsWithParts(name, wanted) || endsWithParts(withoutTypeArguments(name), wanted) ||
           endsWithParts(withoutArgumentModules(name), wanted);
}

SnappedLine snapBreakpointLine(const std::map<int64_t, int64_t>& lineToFunction, int64_t runtimeLine) {
    // Bounded first, so that the distance below cannot overflow whatever the client sent.
    if (runtimeLine < 1 || runtimeLine > kMaxBreakpointLine) return {};
    auto it = lineToFunction.lower_bound(runtimeLine);
    if (it == lineToFunction.end() || it->first - runtimeLine > 3) return {};
    return {true, it->first, it->second};
}

std::string sanitizeLogMessage(const std::string& message) {
    std::string out = message;
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    if (out.size() > 255) {
        // Byte 255 is the first one dropped. If a two-byte character fills bytes 254 and 255, byte
        // 255 is a continuation byte and the cut moves back to 254, dropping the character whole.
        std::size_t cut = 255;
        // Back up over continuation bytes to the start of the character that crosses the cut.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

}  // namespace kvor
