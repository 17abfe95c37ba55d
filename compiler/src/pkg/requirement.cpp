// Reading dependency requirements (see requirement.h).
#include "pkg/requirement.h"

namespace kvor {

std::string Requirement::describe() const {
    if (!pin.empty()) return "'" + pin + "' (fixado em " + requester + ")";
    return "'" + (text.empty() ? std::string("*") : text) + "' (pedido por " + requester + ")";
}

bool Requirement::acceptsVersion(const std::string& version) const {
    // A pinned requirement accepts whatever version is chosen, even one outside its own range;
    // staleLock is where the range is held against the locked version.
    if (kind != RequirementKind::Registry || !pin.empty()) return true;
    // The ok test is needed because a malformed range has no comparators left, and matches would
    // then accept every valid version.
    return range.ok && range.matches(parseSemVer(version));
}

Requirement readRequirement(const std::string& key, const std::string& text, const std::string& requester) {
    Requirement r;
    r.name = key;
    r.text = text;
    r.requester = requester;
    if (r.text.starts_with("path:")) {
        r.kind = RequirementKind::Path;
        r.path = r.text.substr(5);
    } else if (isGitSpecification(r.text)) {
        r.kind = RequirementKind::Git;
        r.git = splitGitSpecification(r.text);
    } else {
        // A malformed range is not reported here. It stays in the requirement with ok false and
        // its error text, and acceptsVersion then refuses every version.
        r.range = parseVersionRange(r.text);
    }
    return r;
}

std::vector<Requirement> readRequirements(const PackageManifest& manifest, const std::string& requester) {
    std::vector<Requirement> out;
    for (const auto& [key, text] : manifest.dependencies) {
        Requirement r = readRequirement(key, text, requester);
        if (!r.name.empty()) out.push_back(std::move(r));
    }
    return out;
}

std::string staleLock(const Requirement& need, const LockEntry& locked) {
    const std::string pinned = "fixado em " + locked.version + " no lockfile";
    switch (need.kind) {
        case RequirementKind::Path: return "";
        case RequirementKind::Git:
            // The whole text is compared, so changing only the part after "#" already makes the
            // entry stale.
            if (locked.url == need.text) return "";
            return pinned + " a partir de '" + locked.url + "', mas o manifesto pede '" + need.text + "'";
        case RequirementKind::Registry: break;
    }
    const std::string range = need.text.empty() ? "*" : need.text;
    // An entry locked from a directory or a git repository cannot stand for a registry
    // requirement, even when its version fits: 1.2.0 from "path:../x" is stale for "^1.0.0".
    const bool registryEntry = !locked.url.starts_with("path:") && !isGitSpecification(locked.url);
    if (registryEntry && need.range.ok && need.range.matches(parseSemVer(locked.version))) return "";
    return pinned + ", fora da faixa '" + range + "' do manifesto";
}

std::string registrySpecification(const Requirement& requirement) {
    const std::string& range = requirement.text;
    return range.empty() || range == "*" ? requirement.name : requirement.name + "@" + range;
}

}  // namespace kvor
