// SemVer parsing, precedence and range resolution (see semver.h).
#include "pkg/semver.h"

#include <cstdint>

namespace kvor {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at `pos`; an empty run gives 0, values past INT32_MAX stay there.
int32_t readNumber(std::string_view s, size_t& pos) {
    int64_t value = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        value = value * 10 + (s[pos] - '0');
        if (value > INT32_MAX) value = INT32_MAX;
        ++pos;
    }
    return static_cast<int32_t>(value);
}

std::vector<std::string_view> identifiers(std::string_view pre) {
    std::vector<std::string_view> ids;
    size_t start = 0;
    while (start < pre.size()) {
        size_t dot = pre.find('.', start);
        if (dot == std::string_view::npos) dot = pre.size();
        ids.push_back(pre.substr(start, dot - start));
        start = dot + 1;
    }
    // "a." has one identifier; "a..b" keeps the empty one in the middle.
    return ids;
}

bool isNumeric(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        if (!isDigit(c)) return false;
    }
    return true;
}

// Numeric identifiers of any length: fewer significant digits is smaller, then digit order.
int compareNumeric(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareIdentifier(std::string_view a, std::string_view b) {
    bool na = isNumeric(a), nb = isNumeric(b);
    if (na && nb) return compareNumeric(a, b);
    if (na != nb) return na ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

SemVer parseSemVer(std::string_view text) {
    SemVer v;
    v.text = std::string(text);
    if (text.empty()) return v;
    size_t pos = 0;
    v.major = readNumber(text, pos);
    if (pos >= text.size() || text[pos] != '.' || pos + 1 == text.size()) return v;
    ++pos;
    v.minor = readNumber(text, pos);
    if (pos >= text.size() || text[pos] != '.') return v;
    ++pos;
    v.valid = true;
    if (pos == text.size()) return v;
    v.patch = readNumber(text, pos);
    if (pos >= text.size()) return v;
    if (text[pos] == '-') {
        size_t plus = text.find('+', pos + 1);
        if (plus == std::string_view::npos) {
            v.prerelease = std::string(text.substr(pos + 1));
        } else {
            v.prerelease = std::string(text.substr(pos + 1, plus - pos - 1));
            v.build = std::string(text.substr(plus + 1));
        }
    } else if (text[pos] == '+') {
        v.build = std::string(text.substr(pos + 1));
    }
    return v;
}

int SemVer::compare(const SemVer& other) const {
    if (major != other.major) return major < other.major ? -1 : 1;
    if (minor != other.minor) return minor < other.minor ? -1 : 1;
    if (patch != other.patch) return patch < other.patch ? -1 : 1;
    bool mine = !prerelease.empty(), theirs = !other.prerelease.empty();
    if (mine != theirs) return mine ? -1 : 1;
    if (!mine) return 0;
    std::vector<std::string_view> a = identifiers(prerelease), b = identifiers(other.prerelease);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        int c = compareIdentifier(a[i], b[i]);
        if (c != 0) return c;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool semverLess(const std::string& a, const std::string& b) {
    return parseSemVer(a).compare(parseSemVer(b)) == -1;
}

std::string resolveVersion(const std::string& range, const std::vector<std::string>& candidates) {
    const bool any = range.empty() || range == "*" || range == "latest";
    std::string op;
    SemVer target;
    if (!any) {
        size_t pos = 0;
        while (pos < range.size() && std::string_view("<=>^~").find(range[pos]) != std::string_view::npos) ++pos;
        op = range.substr(0, pos);
        while (pos < range.size() && range[pos] == ' ') ++pos;
        target = parseSemVer(std::string_view(range).substr(pos));
        if (!target.valid) return "";
    }
    auto eligible = [&](const SemVer& c) {
        if (!c.valid) return false;
        if (any) return true;
        int cmp = c.compare(target);
        if (op.empty() || op == "=") return cmp == 0;
        if (op == ">=") return cmp != -1;
        if (op == ">") return cmp == 1;
        if (op == "<=") return cmp != 1;
        if (op == "<") return cmp == -1;
        if (op == "^") return c.major == target.major && cmp != -1;
        if (op == "~") return c.major == target.major && c.minor == target.minor && cmp != -1;
        return false;
    };
    const std::string* best = nullptr;
    SemVer bestVersion;
    for (const std::string& candidate : candidates) {
        SemVer c = parseSemVer(candidate);
        if (!eligible(c)) continue;
        if (best == nullptr || c.compare(bestVersion) == 1) {
            best = &candidate;
            bestVersion = std::move(c);
        }
    }
    return best ? *best : "";
}

}  // namespace kvor
