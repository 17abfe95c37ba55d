// SemVer parsing, precedence and range resolution (see semver.h).
#include "pkg/semver.h"

#include <algorithm>
#include <cstdint>

namespace kvor {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at `pos`; an empty run gives 0, values past INT32_MAX stay there.
int32_t readNumber(std::string_view s, size_t& pos) {
    int64_t value = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        value = value * 10 + (s[pos] - '0');
        // Clamping at each digit keeps the next multiplication far inside 64 bits. The loop still
        // consumes the remaining digits, so the caller finds `pos` just past the run.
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
    // A numeric identifier ranks below one with other characters, whatever its value: 1.0.0-99
    // comes before 1.0.0-alpha.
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
    // An early return leaves `valid` false but keeps what was read, so "1" and "1." both come back
    // with major 1 and still take part in semverLess.
    if (pos >= text.size() || text[pos] != '.' || pos + 1 == text.size()) return v;
    ++pos;
    v.minor = readNumber(text, pos);
    if (pos >= text.size() || text[pos] != '.') return v;
    ++pos;
    // From here the result is valid whatever follows. "1.2." ends at the next line with patch 0,
    // and bytes after the patch number that start neither part are ignored; isWholeVersion and
    // isStrictSemVer are the stricter checks.
    v.valid = true;
    if (pos == text.size()) return v;
    v.patch = readNumber(text, pos);
    if (pos >= text.size()) return v;
    // The byte right after the patch number decides which part begins, so the dash in "1.0.0+a-b"
    // stays in the build text, while "1.2.3-rc.1+b5" gives pre-release "rc.1" and build "b5".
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
    // With equal numbers, a pre-release comes before its release: 1.0.0-rc.1 is lower than 1.0.0.
    if (mine != theirs) return mine ? -1 : 1;
    if (!mine) return 0;
    std::vector<std::string_view> a = identifiers(prerelease), b = identifiers(other.prerelease);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        int c = compareIdentifier(a[i], b[i]);
        if (c != 0) return c;
    }
    // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-alpha is lower
    // than 1.0.0-alpha.1.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool semverLess(const std::string& a, const std::string& b) {
    return parseSemVer(a).compare(parseSemVer(b)) == -1;
}

const char* const kVersionRangeForms =
    "as formas aceitas são *, latest, 1.2.3, =1.2.3, >=1.2.3, >1.2.3, <=1.2.3, <1.2.3, ^1.2.3, ~1.2.3 "
    "e comparadores separados por espaço ou vírgula, que valem todos (\">=1.0.0 <2.0.0\")";

bool VersionRange::matches(const SemVer& c) const {
    // This comes before the loop because an empty comparator list would otherwise accept an
    // unparsable candidate.
    if (!c.valid) return false;
    for (const Comparator& k : comparators) {
        // The comparators test for exactly -1, 0 or 1, so compare must return no other values. For
        // example, "^1.2.3" admits 1.9.0 but neither 1.2.2 nor 2.0.0, and "~1.2.3" admits 1.2.9
        // but not 1.3.0.
        const int cmp = c.compare(k.version);
        bool holds = false;
        if (k.op.empty() || k.op == "=") holds = cmp == 0;
        else if (k.op == ">=") holds = cmp != -1;
        else if (k.op == ">") holds = cmp == 1;
        else if (k.op == "<=") holds = cmp != 1;
        else if (k.op == "<") holds = cmp == -1;
        else if (k.op == "^") holds = c.major == k.version.major && cmp != -1;
        else if (k.op == "~") holds = c.major == k.version.major && c.minor == k.version.minor && cmp != -1;
        if (!holds) return false;
    }
    return true;
}

namespace {

bool isRangeOperatorByte(char c) { return std::string_view("<=>^~").find(c) != std::string_view::npos; }

bool isKnownOperator(std::string_view op) {
    return op.empty() || op == "=" || op == ">=" || op == ">" || op == "<=" || op == "<" || op == "^" || op == "~";
}

// A whole version as a range names it: the lenient parse must have read every byte
// (after the patch number only a "-" or "+" part may follow).
bool isWholeVersion(const SemVer& v, std::string_view text) {
    if (!v.valid) return false;
    size_t dots = 0, pos = 0;
    // Walks past the major and minor numbers and their dots, then past the patch digits. This
    // refuses "1.2.3x", which parseSemVer reports as valid with patch 3.
    while (pos < text.size() && dots < 2) {
        if (text[pos] == '.') ++dots;
        else if (!isDigit(text[pos])) return false;
        ++pos;
    }
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    return pos == text.size() || text[pos] == '-' || text[pos] == '+';
}

}  // namespace

bool isStrictSemVer(std::string_view text) {
    // Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones (when
    // `numbers`) without a leading zero.
    auto identifiersValid = [](std::string_view part, bool numbers) {
        if (part.empty()) return false;
        for (std::string_view id : identifiers(part)) {
            if (id.empty()) return false;
            for (char c : id) {
                if (!isDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
            }
            if (numbers && isNumeric(id) && id.size() > 1 && id.front() == '0') return false;
        }
        return true;
    };
    // The build part is cut off first, so that a dash inside it is not taken for the start of a
    // pre-release. When there is no "+", npos as the length keeps the whole text.
    const size_t plus = text.find('+');
    const std::string_view build = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    std::string_view rest = text.substr(0, plus);
    const size_t dash = rest.find('-');
    const std::string_view pre = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
    const std::string_view core = rest.substr(0, dash);
    const std::vector<std::string_view> numbers = identifiers(core);
    // The splitter drops an empty last piece, so "1.2.3." also yields three numbers and needs the
    // test for a final dot. The count is checked first, which ensures that `core` is not empty
    // when back() reads it.
    if (numbers.size() != 3 || core.back() == '.') return false;
    for (std::string_view number : numbers) {
        // Nine digits at most keep each number within 32 bits, so parseSemVer never has to clamp a
        // version that passed here.
        if (!isNumeric(number) || (number.size() > 1 && number.front() == '0') || number.size() > 9) return false;
    }
    // The test is on the dash, not on `pre` being empty, so "1.0.0-" is refused rather than read
    // as having no pre-release. Leading zeros are barred here but not in the build part:
    // "1.0.0-01" fails and "1.0.0+01" passes.
    if (dash != std::string_view::npos && !identifiersValid(pre, true)) return false;
    return plus == std::string_view::npos || identifiersValid(build, false);
}

VersionRange parseVersionRange(std::string_view text) {
    VersionRange range;
    if (text.empty() || text == "*" || text == "latest") {
        range.ok = true;
        return range;
    }
    auto invalid = [&] {
        // Comparators read before the bad one are dropped, so a failed range never carries half of
        // its conditions.
        range.comparators.clear();
        range.error = "faixa de versão inválida '" + std::string(text) + "': " + kVersionRangeForms;
        return range;
    };
    size_t pos = 0;
    // Each pass reads one operator, one version and the separators after it. ">=1.0.0 <2.0.0"
    // takes two passes and leaves two comparators, which matches requires together.
    while (pos < text.size()) {
        size_t opEnd = pos;
        while (opEnd < text.size() && isRangeOperatorByte(text[opEnd])) ++opEnd;
        VersionRange::Comparator k;
        k.op = std::string(text.substr(pos, opEnd - pos));
        // The whole run of operator bytes is taken as one operator, so "=>1.0.0" fails here
        // instead of being read as "=" followed by ">".
        if (!isKnownOperator(k.op)) return invalid();
        pos = opEnd;
        while (pos < text.size() && text[pos] == ' ') ++pos;
        size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != ',') ++end;
        const std::string_view versionText = text.substr(pos, end - pos);
        k.version = parseSemVer(versionText);
        // An empty version text fails too, which refuses a lone ">=" and a text that starts with a
        // comma.
        if (!isWholeVersion(k.version, versionText)) return invalid();
        range.comparators.push_back(std::move(k));
        // Separators: blanks with at most one comma among them, and something after them.
        pos = end;
        bool comma = false;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == ',')) {
            if (text[pos] == ',') {
                if (comma) return invalid();
                comma = true;
            }
            ++pos;
        }
        // Here `end` is where the version stopped. If it stopped before the end of the text and
        // only separators followed, as in "1.0.0,", the range is refused.
        if (pos == text.size() && end != text.size()) return invalid();
    }
    range.ok = true;
    return range;
}

std::vector<std::string> matchingVersions(const VersionRange& range, const std::vector<std::string>& candidates) {
    // The pointers refer to elements of `candidates`, which must stay unchanged until the original
    // spellings are copied out below.
    std::vector<std::pair<SemVer, const std::string*>> matched;
    // An invalid range has no comparators and would match every valid version, so it is kept out
    // here.
    if (range.ok) {
        for (const std::string& candidate : candidates) {
            SemVer c = parseSemVer(candidate);
            if (range.matches(c)) matched.emplace_back(std::move(c), &candidate);
        }
    }
    // Versions that differ only in build metadata compare equal, and the stable sort keeps them in
    // list order; resolveVersion relies on this to return the first of them.
    std::stable_sort(matched.begin(), matched.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) == 1; });
    std::vector<std::string> out;
    for (const auto& m : matched) out.push_back(*m.second);
    return out;
}

std::string resolveVersion(const std::string& rangeText, const std::vector<std::string>& candidates) {
    const std::vector<std::string> matched = matchingVersions(parseVersionRange(rangeText), candidates);
    return matched.empty() ? "" : matched.front();
}

}  // namespace kvor
