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

// Whether `text` is a version exactly as Semantic Versioning 2.0.0 writes one:
// MAJOR.MINOR.PATCH without leading zeros (each below 10^9), then optionally "-" and
// dot-separated pre-release identifiers (numeric ones without leading zeros) and "+"
// and dot-separated build identifiers, all of [0-9A-Za-z-].
bool isStrictSemVer(std::string_view text);

// Ascending precedence order of two version strings (invalid ones take part with
// whatever their parse produced).
bool semverLess(const std::string& a, const std::string& b);

// One requirement range: "", "*" or "latest" (any version), or one or more comparators
// that must all hold, separated by blanks or a comma. A comparator is an operator ("=",
// ">=", ">", "<=", "<", "^", "~" or none), optional blanks, and a whole version
// (MAJOR.MINOR.PATCH with optional "-pre" and "+build" parts).
struct VersionRange {
    struct Comparator {
        std::string op;
        SemVer version;
    };
    bool ok = false;
    std::string error;  // when not ok: what is wrong and which forms are accepted
    std::vector<Comparator> comparators;  // empty: any valid version

    bool matches(const SemVer& candidate) const;
};

// The forms a range may take, as the error of an invalid range lists them.
extern const char* const kVersionRangeForms;

// Never throws: a text of any other shape comes back not ok, with the error
// "faixa de versão inválida '<text>'" followed by the accepted forms.
VersionRange parseVersionRange(std::string_view text);

// The candidate (exactly as spelled in `candidates`) of highest precedence that the
// range selects; the first of equal ones wins. "" when none is selected, and when the
// range is not valid (parseVersionRange tells why).
std::string resolveVersion(const std::string& range, const std::vector<std::string>& candidates);

// Every candidate that the range selects, highest precedence first (equal ones in list
// order); empty when the range is not valid.
std::vector<std::string> matchingVersions(const VersionRange& range, const std::vector<std::string>& candidates);

}  // namespace kvor
