// Open documents, their analyses and the text and uri look-ups every handler uses.
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "foundation/files.h"
#include "frontend/compile_error.h"
#include "frontend/path_normalize.h"
#include "lsp/lsp_server.h"
#include "lsp/uri.h"

namespace kvor {

namespace {

const std::string& uriOf(const JsonValue& params) { return params.get("textDocument").get("uri").asString(); }

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

DocumentState* LspServer::openDocument(const std::string& key) {
    auto it = documents_.find(key);
    return it == documents_.end() ? nullptr : &it->second;
}

DocumentState& LspServer::storeDocument(const JsonValue& params, const std::string& path) {
    const std::string key = normalizePath(path);
    // The file is open now: its scratch state (and what that published) is dropped.
    if (scratchKey_ == key) resetScratch("");
    DocumentState& state = documents_[key];
    state.uri = uriOf(params);
    return state;
}

void LspServer::markReaders(const std::string& key, const DocumentState* changed) {
    for (auto& [documentKey, state] : documents_) {
        if (&state != changed && state.analysis.readKeys.count(key)) state.analysis.stale = true;
    }
    if (scratch_.analysis.readKeys.count(key)) scratch_.analysis.stale = true;
}

void LspServer::didOpen(const JsonValue& params) {
    const std::string path = uriToPath(uriOf(params));
    DocumentState& state = storeDocument(params, path);
    state.text = std::make_shared<const SourceText>(params.get("textDocument").get("text").asString());
    markReaders(normalizePath(path), &state);
    reanalyze(path, state);
    publishDiagnosticsFor(state.uri, state);
}

void LspServer::didChange(const JsonValue& params) {
    const std::string path = uriToPath(uriOf(params));
    DocumentState& state = storeDocument(params, path);
    const JsonValue& changes = params.get("contentChanges");
    if (changes.isArray() && changes.size() > 0) {
        // Full synchronisation: the last change holds the whole text.
        state.text = std::make_shared<const SourceText>(changes.at(changes.size() - 1).get("text").asString());
    } else if (!state.text) {
        state.text = std::make_shared<const SourceText>(std::string());
    }
    markReaders(normalizePath(path), &state);
    reanalyze(path, state);
    publishDiagnosticsFor(state.uri, state);
}

void LspServer::didSave(const JsonValue& params) {
    const std::string& uri = uriOf(params);
    const std::string path = uriToPath(uri);
    DocumentState& state = stateFor(path);
    reanalyze(path, state);
    publishDiagnosticsFor(uri, state);
}

void LspServer::didClose(const JsonValue& params) {
    const std::string& uri = uriOf(params);
    const std::string key = normalizePath(uriToPath(uri));
    auto it = documents_.find(key);
    if (it == documents_.end()) {
        sendPublishDiagnostics(uri, JsonValue::array());
        return;
    }
    // The closed document's analysis goes with it, and so does what it published.
    DocumentState closed = std::move(it->second);
    documents_.erase(it);
    markReaders(key, nullptr);
    withdrawPublication(key, uri, &closed);
    for (const auto& [publishedKey, diagnostics] : closed.published) {
        if (publishedKey != key) withdrawPublication(publishedKey, "", &closed);
    }
}

void LspServer::reanalyze(const std::string& path, DocumentState& state) {
    DocumentAnalysis& analysis = state.analysis;
    analysis.failed = false;
    analysis.error = ErrorLocation();

    // The pipeline's loader with open documents served first; then analysis alone: the
    // server reads no HIR, so the lowering is skipped (it raises no compile error).
    auto good = std::make_shared<Analysis>();
    good->options = std::make_unique<Options>();
    good->options->input = path;
    good->session = std::make_unique<CompileSession>(*good->options);
    CompileSession& session = *good->session;
    session.loader.sourceProvider = [this](const std::string& file) -> std::optional<std::string> {
        const DocumentState* open = openDocument(normalizePath(file));
        if (open == nullptr || !open->text) return std::nullopt;
        return open->text->text();
    };
    try {
        loadProgram(session);
        session.semantic = std::make_unique<Semantic>(session.program, path);
        session.semantic->analyze();
        good->instances.insert(session.semantic->pendingInstances.begin(), session.semantic->pendingInstances.end());
    } catch (const CompileError& error) {
        analysis.failed = true;
        analysis.error = splitCompileErrorText(error.message);
    }
    session.loader.sourceProvider = nullptr;
    const std::vector<std::string> loadOrder = session.loader.loadOrder;
    if (!analysis.failed) analysis.lastGood = std::move(good);  // the previous model dies semantic-first
    analysis.attempted = true;
    analysis.stale = false;
    analysis.loadedFiles = loadOrder;
    analysis.analyzedPath = path;
    analysis.readKeys.clear();
    analysis.readKeys.insert(normalizePath(path));
    for (const std::string& file : loadOrder) analysis.readKeys.insert(normalizePath(file));
    if (!analysis.error.file.empty()) analysis.readKeys.insert(normalizePath(analysis.error.file));
}

void LspServer::resetScratch(const std::string& key) {
    for (const auto& [publishedKey, diagnostics] : scratch_.published) withdrawPublication(publishedKey, "", &scratch_);
    scratch_ = DocumentState();
    scratchKey_ = key;
}

DocumentState& LspServer::stateFor(const std::string& path) {
    const std::string key = normalizePath(path);
    if (DocumentState* open = openDocument(key)) return *open;
    if (scratchKey_ != key) resetScratch(key);
    return scratch_;
}

DocumentState& LspServer::ensureAnalyzed(const std::string& path) {
    DocumentState& state = stateFor(path);
    if (!state.analysis.attempted || state.analysis.stale) reanalyze(path, state);
    return state;
}

RequestTarget LspServer::requestTarget(const JsonValue& params) {
    RequestTarget target;
    target.uri = uriOf(params);
    target.path = uriToPath(target.uri);
    target.state = &ensureAnalyzed(target.path);
    return target;
}

CursorWord LspServer::cursorWord(const RequestTarget& target, const JsonValue& params) {
    CursorWord cursor;
    const JsonValue& position = params.get("position");
    cursor.lineNumber = position.get("line").asInt(0);
    cursor.source = sourceFor(target.path);
    cursor.line = cursor.source->line(cursor.lineNumber);
    cursor.byteColumn = byteOffsetFromUtf16(cursor.line, position.get("character").asInt(0));
    cursor.word = identifierAt(cursor.line, cursor.byteColumn);
    return cursor;
}

std::shared_ptr<const SourceText> LspServer::sourceFor(const std::string& path) {
    const std::string key = normalizePath(path);
    if (const DocumentState* open = openDocument(key); open != nullptr && open->text) return open->text;
    auto cached = diskTexts_.find(key);
    if (cached != diskTexts_.end()) return cached->second;
    auto text = std::make_shared<const SourceText>(isRegularFile(path) ? readSourceFile(path) : std::string());
    diskTexts_.emplace(key, text);
    return text;
}

std::string LspServer::pathToUri(const std::string& path) const {
    auto it = documents_.find(normalizePath(path));
    if (it != documents_.end()) return it->second.uri;
    return fileUriForPath(path);
}

}  // namespace kvor
