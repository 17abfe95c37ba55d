// Package versions: lenient Semantic Versioning 2.0.0 parsing, precedence, and the
// choice of the version that a requirement range selects from a registry's list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvor {

struct SemVer {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string prerelease;  // after '-' up to '+'
    std::string build;       // after '+'
    std::string text;        // the whole input
    bool valid = false;      // the input began "digits.digits."

    // -1, 0 or 1 by precedence; build metadata never counts.
    int compare(const SemVer& other) const;
};

// Never fails: an input without the MAJOR.MINOR. shape comes back with `valid` false.
// Components too large for 32 bits stop at INT32_MAX.
SemVer parseSemVer(std::string_view text);

// Ascending precedence order of two version strings (invalid ones take part with
// whatever their parse produced).
bool semverLess(const std::string& a, const std::string& b);

// The candidate (exactly as spelled in `candidates`) of highest precedence that the
// range selects; the first of equal ones wins. "" when none is selected. Ranges: "",
// "*", "latest", or an operator ("=", ">=", ">", "<=", "<", "^", "~" or none), optional
// blanks, and a version.
std::string resolveVersion(const std::string& range, const std::vector<std::string>& candidates);

}  // namespace kvor
