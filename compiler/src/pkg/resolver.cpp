// Whole-graph dependency resolution (see resolver.h).
#include "pkg/resolver.h"

#include <algorithm>

namespace kvor {

namespace {

class GraphSearch {
public:
    GraphSearch(const std::vector<Requirement>& declared, PackageSource& source) : source_(source) {
        for (const Requirement& r : declared) {
            if (rootRequirements_[r.name].empty()) order_.push_back(r.name);
            rootRequirements_[r.name].push_back(&r);
        }
        std::sort(order_.begin(), order_.end());
    }

    Resolution run() {
        Resolution result;
        if (assign(0)) {
            result.ok = true;
            for (const auto& [name, candidate] : chosen_) {
                result.chosen[name] = candidate;
                result.needs[name] = needsOf(name, candidate);
            }
        } else {
            result.error = !error_.empty() ? error_ : conflict_;
        }
        return result;
    }

private:
    PackageSource& source_;
    std::vector<std::string> order_;
    std::map<std::string, std::vector<const Requirement*>> rootRequirements_;
    std::map<std::string, std::vector<Candidate>> candidates_;
    std::map<std::string, std::vector<Requirement>> needs_;  // by "name@version"
    std::map<std::string, Candidate> chosen_;
    std::string error_;     // a package that cannot be had: ends the search
    std::string conflict_;  // the first conflict met at the deepest package reached
    int conflictDepth_ = -1;
    int depth_ = 0;         // the package being chosen, by its place in `order_`
    int steps_ = 0;

    bool declared(const std::string& name) const { return rootRequirements_.count(name) != 0; }

    const std::vector<Requirement>& needsOf(const std::string& name, const Candidate& c) {
        return needs_[name + "@" + c.version];
    }

    // Every requirement made so far on `name`: the root's, then those of the chosen
    // versions, then `extra`.
    std::vector<const Requirement*> requirementsOn(const std::string& name, const Requirement* extra) {
        std::vector<const Requirement*> on(rootRequirements_[name].begin(), rootRequirements_[name].end());
        for (const auto& [other, candidate] : chosen_) {
            for (const Requirement& r : needsOf(other, candidate)) {
                if (r.name == name) on.push_back(&r);
            }
        }
        if (extra != nullptr) on.push_back(extra);
        return on;
    }

    // A conflict further along the order explains more of the failure than an earlier
    // one that a later choice got past.
    void noteConflict(const std::string& name, const Requirement* extra) {
        if (depth_ <= conflictDepth_) return;
        conflictDepth_ = depth_;
        conflict_ = "conflito de versões de '" + name + "': nenhuma versão atende a todos os requisitos:";
        const char* separator = " ";
        for (const Requirement* r : requirementsOn(name, extra)) {
            conflict_ += separator + r->describe();
            separator = ", ";
        }
    }

    // Loads what a candidate requires; a requirement on a declared package with a
    // malformed range is an error of the package that makes it.
    bool loadNeeds(const Requirement& origin, const Candidate& c) {
        const std::string key = origin.name + "@" + c.version;
        if (needs_.count(key) != 0) return true;
        std::vector<Requirement> needs;
        if (!source_.requirementsOf(origin, c, needs, error_)) return false;
        for (const Requirement& r : needs) {
            if (r.kind == RequirementKind::Registry && !r.range.ok && declared(r.name)) {
                error_ = "requisito inválido de " + r.requester + " para '" + r.name + "': " + r.range.error;
                return false;
            }
        }
        needs_[key] = std::move(needs);
        return true;
    }

    // Whether `c` of `name` meets the requirements made on it so far.
    bool meetsRequirements(const std::string& name, const Candidate& c) {
        for (const Requirement* r : requirementsOn(name, nullptr)) {
            if (!r->acceptsVersion(c.manifestVersion)) {
                noteConflict(name, nullptr);
                return false;
            }
        }
        return true;
    }

    // Whether what `c` of `name` requires holds for the versions chosen so far.
    bool needsHold(const std::string& name, const Candidate& c) {
        for (const Requirement& r : needsOf(name, c)) {
            auto chosen = chosen_.find(r.name);
            if (r.name == name || chosen == chosen_.end() || r.acceptsVersion(chosen->second.manifestVersion)) continue;
            noteConflict(r.name, &r);
            return false;
        }
        return true;
    }

    bool assign(size_t index) {
        if (index == order_.size()) return true;
        const std::string& name = order_[index];
        const Requirement& origin = *rootRequirements_[name].front();
        if (candidates_.count(name) == 0 && !source_.candidates(origin, candidates_[name], error_)) return false;
        for (const Candidate& c : candidates_[name]) {
            depth_ = static_cast<int>(index);
            if (++steps_ > kMaxResolutionSteps) {
                error_ = "resolução de dependências abandonada após " + std::to_string(kMaxResolutionSteps) +
                         " tentativas" + (conflict_.empty() ? "" : "; " + conflict_);
                return false;
            }
            if (!meetsRequirements(name, c)) continue;
            if (!loadNeeds(origin, c)) return false;
            if (!needsHold(name, c)) continue;
            chosen_[name] = c;
            if (assign(index + 1)) return true;
            chosen_.erase(name);
            if (!error_.empty()) return false;
        }
        return false;
    }
};

}  // namespace

Resolution resolveRequirements(const std::vector<Requirement>& declared, PackageSource& source) {
    return GraphSearch(declared, source).run();
}

}  // namespace kvor
