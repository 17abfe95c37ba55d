// Diagnostics: the first compile error of a document's analysis and the warnings found
// before it are its diagnostics, each published to the file it names; what an earlier
// publication of the same document sent elsewhere is withdrawn, and a file an analysis
// read without an error loses the errors any other analysis reported there.
#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <utility>

#include "frontend/path_normalize.h"
#include "lsp/lsp_server.h"
#include "lsp/uri.h"

namespace kvor {

namespace {

// The byte range of `text` on `line`: as a whole word, else anywhere; npos when absent.
std::pair<std::size_t, std::size_t> findOnLine(std::string_view line, std::string_view text) {
    if (text.empty()) return {std::string_view::npos, 0};
    std::size_t at = findWholeWord(line, text);
    if (at == std::string_view::npos) at = line.find(text);
    return {at, at + text.size()};
}

// The first name `message` quotes that `text` holds, as a byte range of `text`; npos
// when there is none.
std::pair<std::size_t, std::size_t> quotedNameIn(const std::string& message, std::string_view text) {
    for (std::size_t open = message.find_first_of("'\""); open != std::string::npos;
         open = message.find_first_of("'\"", open + 1)) {
        const std::size_t close = message.find(message[open], open + 1);
        if (close == std::string::npos) break;
        const std::string_view quoted = std::string_view(message).substr(open + 1, close - open - 1);
        if (auto found = findOnLine(text, quoted); found.first != std::string_view::npos) return found;
        open = close;
    }
    return {std::string_view::npos, 0};
}

// `from` and `to` moved inward past blanks.
std::pair<std::size_t, std::size_t> trimmed(std::string_view line, std::size_t from, std::size_t to) {
    while (from < to && std::isspace(static_cast<unsigned char>(line[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(line[to - 1]))) --to;
    return {from, to};
}

// The range of what an error without a column names on its line: the construct it
// carries, else the first name its message quotes that the line holds, else the line's
// text without its indentation and trailing blanks.
std::pair<std::size_t, std::size_t> namedRange(const ErrorLocation& error, std::string_view line) {
    if (auto found = findOnLine(line, error.construct); found.first != std::string_view::npos) return found;
    if (auto found = quotedNameIn(error.message, line); found.first != std::string_view::npos) return found;
    return trimmed(line, 0, line.size());
}

// The range of an error whose construct's columns are known: those columns (up to the
// line's end when it runs past it); for the statement an error arose in, the first name
// the message quotes inside it, else the statement.
std::pair<std::size_t, std::size_t> constructRange(const ErrorLocation& error, std::string_view line) {
    const std::size_t from = std::min(static_cast<std::size_t>(error.column), line.size());
    const std::size_t to = std::max(from, std::min(static_cast<std::size_t>(error.endColumn), line.size()));
    if (error.encloses) {
        auto found = quotedNameIn(error.message, line.substr(from, to - from));
        if (found.first != std::string_view::npos) return {from + found.first, from + found.second};
    }
    return trimmed(line, from, to);
}

constexpr int kSeverityError = 1;
constexpr int kSeverityWarning = 2;

bool holdsError(const JsonValue& diagnostics) {
    for (std::size_t i = 0; i < diagnostics.size(); ++i) {
        if (diagnostics.at(i).get("severity").asInt(0) == kSeverityError) return true;
    }
    return false;
}

}  // namespace

JsonValue makeDiagnostic(const ErrorLocation& error, std::string_view line, int severity) {
    int64_t start = 0;
    int64_t end = 0;
    if (error.column < 0 || error.endColumn >= 0) {
        const auto [from, to] = error.column < 0 ? namedRange(error, line) : constructRange(error, line);
        start = utf16Column(line, from);
        end = utf16Column(line, to);
        if (end == start && error.column >= 0) end = start + 1;
    } else {
        const auto column = static_cast<std::size_t>(error.column);
        start = utf16Column(line, column);
        std::size_t stop = column;
        while (stop < line.size() && isIdentifierByte(line[stop])) ++stop;
        end = utf16Column(line, stop);
        if (end == start) end = start + 1;
    }
    JsonValue diagnostic = JsonValue::object();
    diagnostic["range"] = JsonValue::object();
    diagnostic["range"]["start"] = makePosition(error.line, start);
    diagnostic["range"]["end"] = makePosition(error.line, end);
    diagnostic["severity"] = severity;
    diagnostic["source"] = "kvor";
    diagnostic["message"] = error.message;
    return diagnostic;
}

void LspServer::publishDiagnosticsFor(const std::string& uri, DocumentState& state) {
    const DocumentAnalysis& analysis = state.analysis;
    std::map<std::string, JsonValue> table;
    auto add = [&](const ErrorLocation& location, int severity) {
        const std::string& file = location.file.empty() ? analysis.analyzedPath : location.file;
        const std::shared_ptr<const SourceText> source = sourceFor(file);
        auto entry = table.try_emplace(normalizePath(file), JsonValue::array()).first;
        entry->second.push_back(makeDiagnostic(location, source->line(location.line), severity));
    };
    if (analysis.failed) add(analysis.error, kSeverityError);
    for (const ErrorLocation& warning : analysis.warnings) add(warning, kSeverityWarning);

    const std::string triggerKey = normalizePath(uriToPath(uri));
    auto uriFor = [&](const std::string& key) { return !uri.empty() && key == triggerKey ? uri : pathToUri(key); };
    bool sent = false;
    for (const auto& [key, diagnostics] : table) {
        publish(uriFor(key), diagnostics);
        sent = true;
    }
    // A file this analysis read without an error holds none now, whichever analysis
    // reported one there: those reports are stale. Another document's warnings there
    // stay its own (they go when it is analysed again or closed).
    std::set<std::string> cleared;
    if (!analysis.failed) {
        auto dropClaims = [&](DocumentState& other) {
            if (&other == &state) return;
            for (const std::string& key : analysis.readKeys) {
                auto claim = other.published.find(key);
                if (claim == other.published.end() || !holdsError(claim->second)) continue;
                other.published.erase(claim);
                cleared.insert(key);
            }
        };
        for (auto& [documentKey, other] : documents_) dropClaims(other);
        dropClaims(scratch_);
    }
    std::map<std::string, JsonValue> previous = std::move(state.published);
    state.published = table;
    for (const auto& [key, diagnostics] : previous) {
        if (table.count(key)) continue;
        withdrawPublication(key, uriFor(key), &state);
        sent = true;
    }
    for (const std::string& key : cleared) {
        if (table.count(key) || previous.count(key)) continue;
        publish(uriFor(key), JsonValue::array());
        if (key == triggerKey) sent = true;
    }
    if (!sent) publish(uri, JsonValue::array());
}

void LspServer::publish(const std::string& uri, const JsonValue& diagnostics) {
    const std::string key = normalizePath(uriToPath(uri));
    std::string text = diagnostics.dump();
    if (!refreshingKey_.empty() && key != refreshingKey_) {
        auto shown = shown_.find(key);
        if (shown != shown_.end() && shown->second == text) return;
    }
    shown_[key] = std::move(text);
    sendPublishDiagnostics(uri, diagnostics);
}

void LspServer::withdrawPublication(const std::string& key, const std::string& uri, const DocumentState* owner) {
    const std::string target = uri.empty() ? pathToUri(key) : uri;
    for (const auto& [documentKey, state] : documents_) {
        if (&state == owner) continue;
        auto claim = state.published.find(key);
        if (claim != state.published.end()) {
            publish(target, claim->second);
            return;
        }
    }
    if (&scratch_ != owner) {
        auto claim = scratch_.published.find(key);
        if (claim != scratch_.published.end()) {
            publish(target, claim->second);
            return;
        }
    }
    publish(target, JsonValue::array());
}

}  // namespace kvor
