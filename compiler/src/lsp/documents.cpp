// Open documents, their analyses and the text and uri look-ups every handler uses.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "foundation/files.h"
#include "foundation/messages.h"
#include "foundation/regular_file.h"
#include "foundation/utf8.h"
#include "frontend/compile_error.h"
#include "frontend/path_normalize.h"
#include "lsp/lsp_server.h"
#include "lsp/text_repair.h"
#include "lsp/uri.h"

namespace kvor {

namespace {

const std::string& uriOf(const JsonValue& params) { return params.get("textDocument").get("uri").asString(); }

// The loader's own error for a file it cannot read.
[[noreturn]] void cannotRead(const std::string& path) {
    throw CompileError{0, 0, "kvorc: " + formatMessage("cli_cannot_read_file", {path})};
}

// The locations of an analysis' warnings, in line order within each file (as the
// command line writes them).
std::vector<ErrorLocation> warningLocations(const std::vector<Semantic::Warning>& warnings) {
    std::vector<ErrorLocation> locations;
    for (const Semantic::Warning& warning : warnings) locations.push_back(warningLocation(warning));
    std::stable_sort(locations.begin(), locations.end(),
                     [](const ErrorLocation& a, const ErrorLocation& b) { return a.line < b.line; });
    return locations;
}

// The text of a document the client sent, unless it is beyond what the server holds.
const JsonValue* documentText(const JsonValue& text) {
    return text.isString() && text.stringValue.size() > kMaxServedFileBytes ? nullptr : &text;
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

void LspServer::refreshReaders() {
    for (auto& [key, state] : documents_) {
        if (!state.analysis.stale) continue;
        refreshingKey_ = key;
        try {
            reanalyze(uriToPath(state.uri), state);
            publishDiagnosticsFor(state.uri, state);
        } catch (...) {
            refreshingKey_.clear();
            throw;
        }
        refreshingKey_.clear();
    }
}

void LspServer::refuseDocument(const JsonValue& params) {
    const std::string& uri = uriOf(params);
    log_ << "kvor-lsp: documento maior que " << kMaxServedFileBytes << " bytes recusado: " << toValidUtf8(uri) << "\n"
         << std::flush;
    // An open document is closed: its earlier text must not answer for the new one.
    if (openDocument(normalizePath(uriToPath(uri))) != nullptr) didClose(params);
    ErrorLocation error;
    error.message = "documento maior que " + std::to_string(kMaxServedFileBytes) + " bytes: não analisado";
    JsonValue diagnostics = JsonValue::array();
    diagnostics.push_back(makeDiagnostic(error, ""));
    publish(uri, diagnostics);
}

void LspServer::didOpen(const JsonValue& params) {
    const JsonValue* text = documentText(params.get("textDocument").get("text"));
    if (text == nullptr) return refuseDocument(params);
    const std::string path = uriToPath(uriOf(params));
    DocumentState& state = storeDocument(params, path);
    state.text = std::make_shared<const SourceText>(text->asString());
    markReaders(normalizePath(path), &state);
    reanalyze(path, state);
    publishDiagnosticsFor(state.uri, state);
    refreshReaders();
}

void LspServer::didChange(const JsonValue& params) {
    const JsonValue& changes = params.get("contentChanges");
    // Full synchronisation: the last change holds the whole text.
    const JsonValue* text = documentText(changes.at(changes.size() - 1).get("text"));
    if (text == nullptr) return refuseDocument(params);
    const std::string path = uriToPath(uriOf(params));
    DocumentState& state = storeDocument(params, path);
    if (changes.isArray() && changes.size() > 0) {
        state.text = std::make_shared<const SourceText>(text->asString());
    } else if (!state.text) {
        state.text = std::make_shared<const SourceText>(std::string());
    }
    markReaders(normalizePath(path), &state);
    reanalyze(path, state);
    publishDiagnosticsFor(state.uri, state);
    refreshReaders();
}

void LspServer::didSave(const JsonValue& params) {
    const std::string& uri = uriOf(params);
    const std::string path = uriToPath(uri);
    DocumentState& state = stateFor(path);
    markReaders(normalizePath(path), &state);
    reanalyze(path, state);
    publishDiagnosticsFor(uri, state);
    refreshReaders();
}

void LspServer::didClose(const JsonValue& params) {
    const std::string& uri = uriOf(params);
    const std::string key = normalizePath(uriToPath(uri));
    auto it = documents_.find(key);
    if (it == documents_.end()) {
        publish(uri, JsonValue::array());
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
    // Its importers read the file from disk now.
    refreshReaders();
}

AnalysisRun LspServer::runAnalysis(const std::string& path, std::shared_ptr<const SourceText> rootText) {
    AnalysisRun run;
    // The pipeline's loader with open documents served first; then analysis alone: the
    // server reads no HIR, so the lowering is skipped (it raises no compile error).
    auto good = std::make_shared<Analysis>();
    good->options = std::make_unique<Options>();
    good->options->input = path;
    good->options->packageSearchDirs = searchDirsFor(path);
    good->text = rootText;
    good->session = std::make_unique<CompileSession>(*good->options);
    CompileSession& session = *good->session;
    const std::string rootKey = normalizePath(path);
    auto served = [this, &rootKey, &rootText](const std::string& key) -> const SourceText* {
        if (rootText && key == rootKey) return rootText.get();
        const DocumentState* open = openDocument(key);
        return open != nullptr && open->text ? open->text.get() : nullptr;
    };
    // Every file the loader asks for is one the analysis depends on, also one it could
    // not read or only looked for (opening it later must analyse this document again).
    std::set<std::string>& askedKeys = run.askedKeys;
    session.loader.sourceProvider = [this, &askedKeys, &served](const std::string& file) -> std::optional<std::string> {
        askedKeys.insert(normalizePath(file));
        if (const SourceText* open = served(normalizePath(file))) return open->text();
        // A path the client named may be a device or a pipe: only a bounded regular file
        // is read, and whatever else the loader would refuse as unreadable.
        RegularFileRead read = readRegularFile(file);
        if (read.status == RegularFileRead::TooLarge)
            log_ << "kvor-lsp: arquivo maior que " << kMaxServedFileBytes << " bytes não lido: " << toValidUtf8(file)
                 << "\n" << std::flush;
        if (read.status != RegularFileRead::Ok || read.text.empty()) cannotRead(file);
        return std::move(read.text);
    };
    // A module the client has open is found also before it is saved.
    session.loader.providedFile = [&askedKeys, &served](const std::string& file) {
        const std::string key = normalizePath(file);
        askedKeys.insert(key);
        return served(key) != nullptr;
    };
    bool loaded = false;
    try {
        loadProgram(session);
        loaded = true;
        good->declarations = DeclarationIndex(session.program);
        session.semantic = makeSemantic(session.program, path);
        session.semantic->writesWarnings = false;  // published, not written to the log
        session.semantic->analyze();
        good->instances.insert(session.semantic->pendingInstances.begin(), session.semantic->pendingInstances.end());
        good->complete = true;
    } catch (const CompileError& error) {
        run.failed = true;
        run.error = compileErrorLocation(error);
    }
    if (session.semantic) run.warnings = warningLocations(session.semantic->warnings);
    session.loader.sourceProvider = nullptr;
    session.loader.providedFile = nullptr;
    run.loadOrder = session.loader.loadOrder;
    if (loaded) run.analysis = std::move(good);
    return run;
}

void LspServer::reanalyze(const std::string& path, DocumentState& state) {
    AnalysisRun run = runAnalysis(path, state.text);
    DocumentAnalysis& analysis = state.analysis;
    // The previous models die semantic-first.
    analysis.current = run.analysis;
    if (!run.failed) analysis.lastGood = std::move(run.analysis);
    analysis.mended = nullptr;
    analysis.mendedFrom = nullptr;
    analysis.mendedLine = -1;
    analysis.failed = run.failed;
    analysis.error = run.error;
    analysis.warnings = std::move(run.warnings);
    analysis.attempted = true;
    analysis.stale = false;
    analysis.loadedFiles = run.loadOrder;
    analysis.analyzedPath = path;
    analysis.readKeys.clear();
    analysis.readKeys.insert(normalizePath(path));
    for (const std::string& file : run.loadOrder) analysis.readKeys.insert(normalizePath(file));
    analysis.readKeys.insert(run.askedKeys.begin(), run.askedKeys.end());
    if (!analysis.error.file.empty()) analysis.readKeys.insert(normalizePath(analysis.error.file));
}

void LspServer::mendAt(const std::string& path, DocumentState& state, int64_t line) {
    DocumentAnalysis& analysis = state.analysis;
    if (analysis.current || !state.text) return;
    // A file it imports that does not parse is not mended here.
    if (!analysis.error.file.empty() && normalizePath(analysis.error.file) != normalizePath(path)) return;
    if (analysis.mendedFrom == state.text && analysis.mendedLine == line) return;
    analysis.mended = nullptr;
    analysis.mendedFrom = state.text;
    analysis.mendedLine = line;
    for (std::string& text : mendedTexts(*state.text, line)) {
        AnalysisRun run = runAnalysis(path, std::make_shared<const SourceText>(std::move(text)));
        if (!run.analysis) continue;
        analysis.mended = std::move(run.analysis);
        return;
    }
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
    DocumentState& state = ensureAnalyzed(target.path);
    // A request at a position in a text that does not parse is answered from the text
    // mended there.
    const JsonValue& position = params.get("position");
    if (position.isObject()) mendAt(target.path, state, position.get("line").asInt(0));
    target.state = &state;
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
    // Regular files within the bound only; anything else reads as "".
    auto text = std::make_shared<const SourceText>(std::move(readRegularFile(path).text));
    diskTexts_.emplace(key, text);
    return text;
}

std::vector<std::string> LspServer::searchDirsFor(const std::string& path) const {
    return searchDirs_ ? searchDirs_(path) : std::vector<std::string>();
}

std::string LspServer::pathToUri(const std::string& path) const {
    auto it = documents_.find(normalizePath(path));
    if (it != documents_.end()) return it->second.uri;
    return fileUriForPath(path);
}

}  // namespace kvor
