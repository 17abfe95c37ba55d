// Whole-graph resolution over a table of small registries held in memory.
#include "pkg/resolver.h"

#include <gtest/gtest.h>

namespace {

using Dependencies = std::vector<std::pair<std::string, std::string>>;  // manifest key, requirement
using Registry = std::map<std::string, std::map<std::string, Dependencies>>;  // name -> version -> needs

// A registry whose packages come from the table; it counts the manifests it is asked for.
class TableSource : public kvor::PackageSource {
public:
    explicit TableSource(const Registry& registry) : registry_(registry) {}

    // A pinned requirement offers its pin as the single candidate without looking it up in the
    // table, so pins used in these tests must name listed versions: requirementsOf would otherwise
    // throw from at(). Without a pin the range filters the listed versions.
    bool candidates(const kvor::Requirement& origin, std::vector<kvor::Candidate>& out, std::string& error) override {
        std::vector<std::string> versions;
        auto it = registry_.find(origin.name);
        if (it != registry_.end()) {
            // The map yields versions in string order, where 1.10.0 comes before 1.2.0, so this
            // loop says nothing about which version is newest.
            for (const auto& [version, needs] : it->second) versions.push_back(version);
        }
        if (!origin.pin.empty()) versions = {origin.pin};
        else versions = kvor::matchingVersions(origin.range, versions);
        for (const std::string& v : versions) out.push_back({v, v});
        // A package absent from the table and a range that matches no version both end here. The
        // text quotes the requirement as written, and resolveTable puts "error: " in front of it.
        if (out.empty()) error = "nenhuma versão casa com '" + origin.text + "'";
        return !out.empty();
    }

    bool requirementsOf(const kvor::Requirement& origin, const kvor::Candidate& c, std::vector<kvor::Requirement>& out,
                        std::string&) override {
        // Counts calls, not distinct manifests, so reading the same manifest twice raises it by
        // two. The backtracking test depends on that to notice repeated reads.
        ++manifestsRead;
        for (const auto& [key, text] : registry_.at(origin.name).at(c.version))
            out.push_back(kvor::readRequirement(key, text, origin.name + "@" + c.version));
        return true;
    }

    int manifestsRead = 0;

private:
    // Held by reference, so the table must outlive the source.
    const Registry& registry_;
};

// "name version, ..." for the chosen versions, or "error: ..." .
std::string resolveTable(const Dependencies& root, const Registry& registry, const Dependencies& pins = {}) {
    std::vector<kvor::Requirement> declared;
    for (const auto& [key, text] : root) declared.push_back(kvor::readRequirement(key, text, "app"));
    for (const auto& [name, version] : pins) {
        // A pin reaches every root requirement of that name, including duplicates, and has no
        // effect when the root does not declare the package. Changing the requester as well is
        // what makes a conflict read "fixado em package.lock" instead of "pedido por app".
        for (kvor::Requirement& r : declared) {
            if (r.name == name) {
                r.pin = version;
                r.requester = "package.lock";
            }
        }
    }
    TableSource source(registry);
    const kvor::Resolution r = kvor::resolveRequirements(declared, source);
    if (!r.ok) return "error: " + r.error;
    std::string out;
    for (const auto& [name, c] : r.chosen) out += (out.empty() ? "" : ", ") + name + " " + c.version;
    return out;
}

// geo 1.3.0 satisfies ^1.0.0 but not the ~1.2.0 of maps 1.0.0, and only geo 2.0.0 satisfies maps
// 2.0.0. Most cases below turn on these two gaps, so adding a version here can change their
// expected results.
const Registry kGeoAndMaps = {
    {"geo", {{"1.1.0", {}}, {"1.2.0", {}}, {"1.2.5", {}}, {"1.3.0", {}}, {"2.0.0", {}}}},
    {"maps", {{"1.0.0", {{"geo", "~1.2.0"}}}, {"2.0.0", {{"geo", ">=2.0.0"}}}}},
    {"atlas", {{"1.0.0", {{"geo", "^1.0.0"}, {"maps", "<2.0.0"}}}}},
    {"lens", {{"1.0.0", {{"geo", "path:../geo"}, {"maps", "git+https://example.invalid/maps.git"}}}}},
};

TEST(ResolverTest, ChoosesTheNewestVersionThatEveryRequirementAllows) {
    struct Case {
        const char* what;
        Dependencies root;
        std::string expected;
    };
    // In the third case maps 2.0.0 is the newest, but it needs geo >=2.0.0, which no version
    // within ^1.0.0 meets; the search falls back to maps 1.0.0, whose ~1.2.0 leaves geo 1.2.5.
    // With atlas, its maps <2.0.0 rules out maps 2.0.0 from the start and leads to the same pair.
    const Case cases[] = {
        {"a dependency's range narrows the root's", {{"geo", "^1.0.0"}, {"maps", "^1.0.0"}}, "geo 1.2.5, maps 1.0.0"},
        {"the newest dependency needs a newer package", {{"geo", "*"}, {"maps", "*"}}, "geo 2.0.0, maps 2.0.0"},
        {"an older dependency fits the root's range", {{"geo", "^1.0.0"}, {"maps", "*"}}, "geo 1.2.5, maps 1.0.0"},
        {"a dependency constrains one chosen after it", {{"atlas", "*"}, {"geo", "*"}, {"maps", "*"}},
         "atlas 1.0.0, geo 1.2.5, maps 1.0.0"},
        {"a dependency's git or path requirement leaves the source to the root", {{"geo", "1.3.0"}, {"lens", "*"}},
         "geo 1.3.0, lens 1.0.0"},
        {"the root asks twice", {{"geo", "^1.0.0"}, {"geo", "1.2.0"}}, "geo 1.2.0"},
        {"a need the root does not declare constrains nothing", {{"maps", "^1.0.0"}}, "maps 1.0.0"},
        {"conflicting ranges", {{"geo", "1.3.0"}, {"maps", "^1.0.0"}},
         "error: conflito de versões de 'geo': nenhuma versão atende a todos os requisitos: '1.3.0' (pedido por "
         "app), '~1.2.0' (pedido por maps@1.0.0)"},
        {"a lower bound above the root's version", {{"geo", "1.3.0"}, {"maps", "^2.0.0"}},
         "error: conflito de versões de 'geo': nenhuma versão atende a todos os requisitos: '1.3.0' (pedido por "
         "app), '>=2.0.0' (pedido por maps@2.0.0)"},
        {"a conflict found through a dependency chosen first", {{"atlas", "*"}, {"geo", "*"}, {"maps", "^2.0.0"}},
         "error: conflito de versões de 'maps': nenhuma versão atende a todos os requisitos: '^2.0.0' (pedido por "
         "app), '<2.0.0' (pedido por atlas@1.0.0)"},
        {"the root's own range matches nothing", {{"geo", "^3.0.0"}}, "error: nenhuma versão casa com '^3.0.0'"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveTable(c.root, kGeoAndMaps), c.expected) << c.what;
}

TEST(ResolverTest, ALockedVersionIsTheOnlyCandidateAndIsNamedInAConflict) {
    // Unpinned, these requirements would give geo 1.2.5; the pin holds it at 1.2.0, which ~1.2.0
    // also allows.
    EXPECT_EQ(resolveTable({{"geo", "*"}, {"maps", "^1.0.0"}}, kGeoAndMaps, {{"geo", "1.2.0"}}),
              "geo 1.2.0, maps 1.0.0");
    // There is no fallback to 1.2.5 when the pinned 1.3.0 falls outside ~1.2.0. The message quotes
    // the pin and not the declared '*'.
    EXPECT_EQ(resolveTable({{"geo", "*"}, {"maps", "^1.0.0"}}, kGeoAndMaps, {{"geo", "1.3.0"}}),
              "error: conflito de versões de 'geo': nenhuma versão atende a todos os requisitos: '1.3.0' (fixado em "
              "package.lock), '~1.2.0' (pedido por maps@1.0.0)");
}

TEST(ResolverTest, AMalformedRangeOfADependencyIsItsError) {
    const Registry registry = {{"geo", {{"1.0.0", {}}}}, {"maps", {{"1.0.0", {{"geo", "^1"}, {"undeclared", "^1"}}}}}};
    // rfind with position 0 tests for a prefix, so the list of accepted forms that follows the
    // last colon is left out of the comparison.
    EXPECT_EQ(resolveTable({{"geo", "*"}, {"maps", "*"}}, registry).rfind(
                  "error: requisito inválido de maps@1.0.0 para 'geo': faixa de versão inválida '^1': ", 0),
              0u);
    // A malformed range on a package that the root does not declare is not looked at.
    EXPECT_EQ(resolveTable({{"maps", "*"}}, registry), "maps 1.0.0");
}

TEST(ResolverTest, BacktrackingStaysWithinItsBoundAndReadsOnlyCandidatesThatFit) {
    // Every version of `a` needs a `b` that does not exist: the search tries every `b`
    // under every `a`, reads each `a`'s manifest once and no rejected `b`'s at all.
    Registry registry;
    // Twenty versions of each package make 400 pairs, well under the bound of 10000 tries.
    for (int i = 0; i < 20; ++i) registry["a"]["1." + std::to_string(i) + ".0"] = {{"b", "9.0.0"}};
    for (int i = 0; i < 20; ++i) registry["b"]["1." + std::to_string(i) + ".0"] = {};
    std::vector<kvor::Requirement> declared = {kvor::readRequirement("a", "*", "app"),
                                               kvor::readRequirement("b", "*", "app")};
    TableSource source(registry);
    const kvor::Resolution r = kvor::resolveRequirements(declared, source);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("conflito de versões de 'b': ", 0), 0u) << r.error;
    // One read for each version of `a`. Reading manifests again for each pair, or reading those of
    // rejected `b` versions, would push the count above 20.
    EXPECT_EQ(source.manifestsRead, 20);

    // Past the bound the search gives up, and still names the conflict it met.
    for (int i = 20; i < 200; ++i) registry["a"]["1." + std::to_string(i) + ".0"] = {{"b", "9.0.0"}};
    // Now 200 versions of `a` times 100 of `b` make 20000 pairs, twice the bound, so the search
    // cannot finish by trying them all.
    for (int i = 20; i < 100; ++i) registry["b"]["1." + std::to_string(i) + ".0"] = {};
    TableSource bounded(registry);
    const kvor::Resolution gaveUp = kvor::resolveRequirements(declared, bounded);
    EXPECT_EQ(gaveUp.error.rfind("resolução de dependências abandonada após 10000 tentativas; conflito de versões "
                                 "de 'b': ", 0),
              0u)
        << gaveUp.error;
}

}  // namespace
