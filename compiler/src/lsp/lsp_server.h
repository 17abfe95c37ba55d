// LspServer: the state of one language-server session and its handlers. Internal to
// the lsp library; the entry point is language_server.h.
//
// Invariants:
// - Every open document keeps its own text and the outcome of its own analyses; a request
//   is answered from the analyses of the document it names (or, for a file that is not
//   open, of a scratch analysis of that file), never from another's.
// - While a document's text parses, the places of declarations (definition, hover's
//   declaration, document symbols) come from that text, also when its analysis fails;
//   only types may come from the last successful analysis (and with them the members of
//   a receiver whose type only that analysis knows). Names inside a body and receivers
//   before a dot are looked up at the cursor's line, or, in the last successful analysis,
//   at the line that stands for it in the text that analysis read.
// - A document's publication records what it sent to which file; a later publication of
//   the same document clears only that, and a path that another document still reports
//   gets that document's diagnostics back instead of an empty list. A successful analysis
//   clears every report on the files it read, whichever document made it.
// - After a document's text changes (opened, edited, saved or closed), every other open
//   document whose latest analysis read that file is analysed again and publishes.
// - Everything written to the output is one framed, valid UTF-8 JSON-RPC body.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "driver/compile_pipeline.h"
#include "foundation/json.h"
#include "frontend/ast.h"
#include "lsp/compile_error_text.h"
#include "lsp/declaration_index.h"
#include "lsp/language_server.h"
#include "lsp/member_lookup.h"
#include "lsp/source_text.h"
#include "lsp/symbol_text.h"
#include "sema/semantic.h"

namespace kvor {

// The protocol's numbers for the kind of a document symbol (the ones this server sends).
enum class SymbolKind : int64_t {
    Class = 5,
    Method = 6,
    Property = 7,
    Field = 8,
    Constructor = 9,
    Enum = 10,
    Interface = 11,
    Function = 12,
    Variable = 13,
    Constant = 14,
    EnumMember = 22,
    Struct = 23,
};

// One analysis whose program loaded: the compile session (its syntax tree and the semantic
// model built over it) and the options it was made with. An incomplete one stopped in the
// analyser: its declarations are the text's, its types only as far as the analyser came.
struct Analysis {
    std::unique_ptr<Options> options;          // outlives the session, which refers to it
    std::unique_ptr<CompileSession> session;   // its semantic model dies before its program
    // Functions the analyser generated (generic instances): not shown as declarations.
    std::unordered_set<const FunctionDecl*> instances;
    DeclarationIndex declarations;             // of the loaded program
    bool complete = false;                     // the analyser finished without an error
    // The root document's text as analysed (null when the file was not open): the lines
    // of the syntax tree are this text's.
    std::shared_ptr<const SourceText> text;

    const Program& program() const { return session->program; }
    const Semantic& semantic() const { return *session->semantic; }
    // The analyser's model for type texts, also of an incomplete analysis; null when the
    // analyser never started.
    const Semantic* types() const { return session->semantic.get(); }

    // True for functions written in the source (not instances, not synthesised ones).
    bool isWritten(const FunctionDecl& function) const {
        return !function.isSynthesized && instances.count(&function) == 0;
    }
};

// What the analyses of one document left behind.
struct DocumentAnalysis {
    std::shared_ptr<const Analysis> lastGood;  // null until an analysis succeeds
    // The latest attempt when its program loaded (it is lastGood when it succeeded); null
    // when the text, or a file it imports, does not parse.
    std::shared_ptr<const Analysis> current;
    bool attempted = false;
    bool stale = false;                        // a file it read has changed since
    bool failed = false;                       // the latest attempt ended in an error
    std::vector<std::string> loadedFiles;      // load order of the latest attempt
    std::set<std::string> readKeys;            // keys of every file the latest attempt read
    std::string analyzedPath;                  // the root path of the latest attempt
    ErrorLocation error;                       // of the latest attempt, when it failed
    std::vector<ErrorLocation> warnings;       // the latest attempt's, found before any error
    // While the text does not parse: an analysis of it mended at the line a request was
    // made on (see mendedTexts), kept for that text and line; null when none loaded.
    std::shared_ptr<const Analysis> mended;
    std::shared_ptr<const SourceText> mendedFrom;
    int64_t mendedLine = -1;
};

// One analysis of a root path (see LspServer::runAnalysis).
struct AnalysisRun {
    std::shared_ptr<Analysis> analysis;        // null when the program did not load
    bool failed = false;                       // it ended in a compile error
    ErrorLocation error;                       // that error
    std::vector<ErrorLocation> warnings;       // what the analysis warned of, in line order per file
    std::vector<std::string> loadOrder;
    std::set<std::string> askedKeys;           // every file the loader asked for or probed
};

// An open document (or the scratch state of a file that is not open).
struct DocumentState {
    std::string uri;                          // as the client sent it
    std::shared_ptr<const SourceText> text;   // null for the scratch state
    DocumentAnalysis analysis;
    std::map<std::string, JsonValue> published;  // key -> diagnostics this document sent there
};

// The document a request names, analysed.
struct RequestTarget {
    std::string uri;
    std::string path;
    const DocumentState* state = nullptr;
    // The last successful analysis (else the mended one): what needs types.
    const Analysis* model() const {
        const DocumentAnalysis& analysis = state->analysis;
        return analysis.lastGood ? analysis.lastGood.get() : analysis.mended.get();
    }
    // The analysis of the current text when it parses, else of its mended form, else the
    // last successful one: what needs the places of declarations.
    const Analysis* current() const {
        const DocumentAnalysis& analysis = state->analysis;
        if (analysis.current) return analysis.current.get();
        return analysis.mended ? analysis.mended.get() : analysis.lastGood.get();
    }
    // Where a declaration named at the cursor is looked for, best first: current(), and
    // after a mended text the last successful analysis (the mended text may have lost
    // what follows its cut).
    std::vector<const Analysis*> declarationModels() const {
        const DocumentAnalysis& analysis = state->analysis;
        std::vector<const Analysis*> models;
        if (const Analysis* first = current()) models.push_back(first);
        if (!analysis.current && analysis.mended && analysis.lastGood) models.push_back(analysis.lastGood.get());
        return models;
    }
};

// The word under a request's position.
struct CursorWord {
    std::shared_ptr<const SourceText> source;  // keeps `line` alive
    std::string_view line;
    int64_t lineNumber = 0;
    std::size_t byteColumn = 0;
    WordAt word;
};

// The member `cursor.word` of what stands before the dot ahead of it (`st.items`,
// `shapes.area`, `xs[0].Name`), from the first of `places` that knows the receiver's type;
// no model when there is no such member.
struct MemberAt {
    const Analysis* model = nullptr;
    OfferedMember member;
    std::string typeText;  // a field's, property's or global's type as written
};
MemberAt memberAtCursor(const std::vector<LookupPlace>& places, const CursorWord& cursor);

// The module that the word under the cursor names: in an import line, or as the head of
// a chain in code (`calc` in `calc.square(3)`); no model when it names none.
struct ModuleAt {
    const Analysis* model = nullptr;
    std::string name;
    std::string file;  // the declaring file; a standard module's is "<std>"
};
ModuleAt moduleAtCursor(const std::vector<LookupPlace>& places, const CursorWord& cursor);

// Whether a module's file stands for a module built into the compiler.
inline bool isStandardModuleFile(const std::string& file) { return !file.empty() && file.front() == '<'; }

// A method reached through a receiver (`bag.Put`): what its signature shows (a generic
// instance's method reads its instance's types) and where it is written.
struct MemberTarget {
    const FunctionDecl* shown = nullptr;
    const FunctionDecl* written = nullptr;
    const Analysis* model = nullptr;
};
MemberTarget memberTarget(const std::vector<LookupPlace>& places, const CursorWord& cursor);

// A name that the body around the cursor declares (a local, a parameter, a lambda's
// parameter) or a field or property of its class reached without `this.`: where it is
// written and its type as written or inferred. No model when the word is none of these.
struct ScopedNameAt {
    const Analysis* model = nullptr;
    std::string_view what;  // "variável local", "parâmetro", "campo", "propriedade"
    std::string shownName;  // the name, or Class.name for a member
    std::string typeText;
    std::string file;
    int32_t line = 0;
};

class LspServer {
public:
    LspServer(std::ostream& out, std::ostream& log, ModuleSearchDirs searchDirs = {});

    // Handles one message completely, including every response and notification it
    // causes. Never throws.
    void handleMessage(const JsonValue& message);
    // True once the read loop must stop: "exit" was received or the output is gone.
    bool finished() const { return exitRequested_ || outputLost_; }
    // The process status once the loop stops: 1 for an `exit` that no `shutdown` came
    // before, else 0.
    int exitStatus() const;

    // ---- output (dispatcher.cpp) ----
    void writeMessage(const JsonValue& body);
    void sendResult(const JsonValue& id, JsonValue result);
    void sendError(const JsonValue& id, int64_t code, const std::string& message);
    void sendPublishDiagnostics(const std::string& uri, const JsonValue& diagnostics);

    // ---- documents and analysis (documents.cpp) ----
    void didOpen(const JsonValue& params);
    void didChange(const JsonValue& params);
    void didSave(const JsonValue& params);
    void didClose(const JsonValue& params);
    // Analyses `path` as the root of a program into `state`; compile errors are recorded,
    // never thrown.
    void reanalyze(const std::string& path, DocumentState& state);
    // Loads and analyses `path` as the root of a program, its text `rootText` when given
    // (else the open document's, else the file's), every other file as the open
    // document's text, else from disk. Compile errors are recorded, never thrown.
    AnalysisRun runAnalysis(const std::string& path, std::shared_ptr<const SourceText> rootText);
    // While an open document's text does not parse, its analysis mended at the 0-based
    // `line` (see DocumentAnalysis::mended).
    void mendAt(const std::string& path, DocumentState& state, int64_t line);
    // The state that answers requests for `path`, analysed when it never was or a file it
    // read has changed since.
    DocumentState& ensureAnalyzed(const std::string& path);
    RequestTarget requestTarget(const JsonValue& params);
    CursorWord cursorWord(const RequestTarget& target, const JsonValue& params);
    // The open document's text, else the file's bytes (regular files only), else "".
    std::shared_ptr<const SourceText> sourceFor(const std::string& path);
    // The client's uri of an open document, else a file uri of the path.
    std::string pathToUri(const std::string& path) const;
    // The module search directories of a build of `path` (see ModuleSearchDirs).
    std::vector<std::string> searchDirsFor(const std::string& path) const;

    // ---- diagnostics (diagnostics.cpp) ----
    void publishDiagnosticsFor(const std::string& uri, DocumentState& state);
    // Withdraws what `owner` sent to `key`: another document's diagnostics there are sent
    // again, otherwise an empty list. `uri` names the target when not empty.
    void withdrawPublication(const std::string& key, const std::string& uri, const DocumentState* owner);
    // Sends one notification and remembers it as what the file shows. While an importer is
    // refreshed, a list a file other than the importer already shows is not sent again.
    void publish(const std::string& uri, const JsonValue& diagnostics);

    // ---- navigation (navigation.cpp) ----
    JsonValue hover(const JsonValue& params);
    JsonValue definition(const JsonValue& params);
    JsonValue references(const JsonValue& params);
    JsonValue documentSymbol(const JsonValue& params);
    ScopedNameAt scopedNameAt(const RequestTarget& target, const CursorWord& cursor);
    // The 1-based line of `module`'s file that declares it (1 when none does).
    int32_t moduleLine(const ModuleAt& module);
    // A declaration's place: `file` and its 1-based `line`, where `name` is.
    JsonValue makeLocation(const std::string& file, int32_t line, const std::string& name);
    JsonValue makeDocumentSymbol(const std::string& name, SymbolKind kind, const std::string& file, int32_t line);
    // The range of `name` on the 1-based `line` of `file` (character 0 and the name's
    // length when it is not found there as a whole word).
    JsonValue nameRange(const std::string& file, int32_t line, const std::string& name);

    // ---- editing aids (completion.cpp, editing_aids.cpp) ----
    JsonValue completion(const JsonValue& params);
    // Where the names of the 0-based `line` of the request's document are looked up, best
    // first: the analysis of the current text (when it parses, else of the text mended at
    // that line) at that line, then the last successful analysis at the line that stands
    // for it in the text it read.
    std::vector<LookupPlace> lookupPlaces(const RequestTarget& target, int64_t line);
    JsonValue signatureHelp(const JsonValue& params);
    JsonValue inlayHint(const JsonValue& params);
    JsonValue codeAction(const JsonValue& params);
    // True when an import of module `name` in the file `path` finds a file, as a build of
    // that file would (its directory, the search directories of its project or package).
    bool findsModule(const std::string& path, const std::string& name) const;

    // ---- session ----
    JsonValue initialize(const JsonValue& params);
    JsonValue shutdown(const JsonValue& params);
    void initialized(const JsonValue& params);
    void exit(const JsonValue& params);
    void cancelRequest(const JsonValue& params);

private:
    DocumentState* openDocument(const std::string& key);
    // The open document of `path`, else the scratch state, switched over to `path`.
    DocumentState& stateFor(const std::string& path);
    // Withdraws what the scratch state published and gives it to `key`.
    void resetScratch(const std::string& key);
    DocumentState& storeDocument(const JsonValue& params, const std::string& path);
    // A didOpen or didChange whose text is beyond the bound: the document is closed if it
    // was open and gets one diagnostic saying why it is not analysed.
    void refuseDocument(const JsonValue& params);
    // Marks every analysis that read `key` as stale, except `changed`'s own.
    void markReaders(const std::string& key, const DocumentState* changed);
    // Analyses again and publishes every open document marked stale by `markReaders`.
    void refreshReaders();

    std::ostream& out_;
    std::ostream& log_;
    ModuleSearchDirs searchDirs_;
    bool exitRequested_ = false;
    bool initializeReceived_ = false;
    bool shutdownReceived_ = false;
    bool outputLost_ = false;
    std::map<std::string, DocumentState> documents_;  // open documents by normalised path
    DocumentState scratch_;                           // analysis of a file that is not open
    std::string scratchKey_;
    // Files read from disk while one message is handled; emptied before the next.
    std::map<std::string, std::shared_ptr<const SourceText>> diskTexts_;
    // The diagnostics last sent to each file (by key, as compact JSON).
    std::map<std::string, std::string> shown_;
    std::string refreshingKey_;  // the importer being refreshed, else empty
};

// The diagnostic of an analysis error (severity 1) or warning (severity 2) on its line:
// the range covers the identifier at the error column (at least one UTF-16 unit);
// without a column, the construct the error carries, else the first name its message
// quotes that stands on the line, else the line's text without its indentation.
JsonValue makeDiagnostic(const ErrorLocation& error, std::string_view line, int severity = 1);

// Line and character of a wire position.
JsonValue makePosition(int64_t line, int64_t character);
// A range on one line.
JsonValue makeRange(int64_t line, int64_t startCharacter, int64_t endCharacter);

}  // namespace kvor
