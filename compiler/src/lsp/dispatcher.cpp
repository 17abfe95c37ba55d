// The dispatcher: JSON-RPC envelopes, the method table, the session methods and the
// guard that turns a failing handler into an error response.
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "foundation/utf8.h"
#include "foundation/framing.h"
#include "driver/handler_guard.h"
#include "lsp/lsp_server.h"
#include "lsp/request_params.h"

namespace kvor {

namespace {

constexpr int64_t kMethodNotFound = -32601;
constexpr int64_t kInternalError = -32603;
// The protocol's code for a request that comes before `initialize`.
constexpr int64_t kServerNotInitialized = -32002;

// One row of the method table: a request handler answers with a result, a notification
// handler answers nothing.
struct Route {
    std::string_view method;
    JsonValue (LspServer::*request)(const JsonValue&);
    void (LspServer::*notification)(const JsonValue&);
};

// Matched exactly and in this order.
constexpr Route kRoutes[] = {
    {"initialize", &LspServer::initialize, nullptr},
    {"initialized", nullptr, &LspServer::initialized},
    {"shutdown", &LspServer::shutdown, nullptr},
    {"exit", nullptr, &LspServer::exit},
    {"$/cancelRequest", nullptr, &LspServer::cancelRequest},
    {"textDocument/didOpen", nullptr, &LspServer::didOpen},
    {"textDocument/didChange", nullptr, &LspServer::didChange},
    {"textDocument/didSave", nullptr, &LspServer::didSave},
    {"textDocument/didClose", nullptr, &LspServer::didClose},
    {"textDocument/hover", &LspServer::hover, nullptr},
    {"textDocument/definition", &LspServer::definition, nullptr},
    {"textDocument/documentSymbol", &LspServer::documentSymbol, nullptr},
    {"textDocument/completion", &LspServer::completion, nullptr},
    {"textDocument/inlayHint", &LspServer::inlayHint, nullptr},
    {"textDocument/signatureHelp", &LspServer::signatureHelp, nullptr},
    {"textDocument/references", &LspServer::references, nullptr},
    {"textDocument/codeAction", &LspServer::codeAction, nullptr},
};

const Route* findRoute(std::string_view method) {
    for (const Route& route : kRoutes) {
        if (route.method == method) return &route;
    }
    return nullptr;
}

JsonValue envelope() {
    JsonValue body = JsonValue::object();
    body["jsonrpc"] = "2.0";
    return body;
}

}  // namespace

LspServer::LspServer(std::ostream& out, std::ostream& log, ModuleSearchDirs searchDirs)
    : out_(out), log_(log), searchDirs_(std::move(searchDirs)) {}

void LspServer::handleMessage(const JsonValue& message) {
    diskTexts_.clear();
    if (!message.isObject()) return;
    const JsonValue& method = message.get("method");
    const JsonValue& id = message.get("id");
    if (!method.isString()) {
        // A response carries no method and is not answered; a request that names its
        // method with anything but a text is still answered under its id.
        if (message.has("method") && (id.isInt() || id.isString()))
            sendError(id, kJsonRpcInvalidRequest, "requisição inválida: \"method\" deve ser um texto");
        return;
    }
    const JsonValue& params = message.get("params");
    const std::string& name = method.asString();
    const bool isRequest = id.isInt() || id.isString();

    // The session's life cycle: nothing but `initialize` (and `exit`) is served before
    // it, nothing but `exit` after `shutdown`. A notification out of its time is dropped.
    if (name != "exit") {
        if (!initializeReceived_ && name != "initialize") {
            if (isRequest) sendError(id, kServerNotInitialized, "servidor não inicializado: " + name);
            return;
        }
        if (shutdownReceived_) {
            if (isRequest) sendError(id, kJsonRpcInvalidRequest, "requisição inválida após shutdown: " + name);
            return;
        }
        // A session is initialized once: a second `initialize` is refused, the first
        // answer's capabilities stand.
        if (initializeReceived_ && name == "initialize") {
            if (isRequest) sendError(id, kJsonRpcInvalidRequest, "requisição inválida: initialize já recebido");
            return;
        }
    }

    const Route* route = findRoute(name);
    if (route == nullptr) {
        if (isRequest) sendError(id, kMethodNotFound, "method not found: " + name);
        return;
    }
    if (route->request != nullptr) {
        if (const std::optional<std::string> invalid = invalidRequestParams(name, params)) {
            sendError(id, kJsonRpcInvalidParams, "parâmetros inválidos: " + *invalid);
            return;
        }
    }
    const std::optional<std::string> failure = runHandlerGuarded([&] {
        if (route->request != nullptr) {
            sendResult(id, (this->*route->request)(params));
        } else {
            (this->*route->notification)(params);
        }
    });
    if (!failure) return;
    // A request is never left unanswered; a notification can only be logged.
    log_ << "kvor-lsp: erro interno: " << toValidUtf8(*failure) << "\n" << std::flush;
    if (route->request != nullptr) sendError(id, kInternalError, "erro interno: " + *failure);
}

void LspServer::writeMessage(const JsonValue& body) {
    if (outputLost_) return;
    if (!writeFrame(out_, toValidUtf8(body.dump()))) {
        outputLost_ = true;
        log_ << "kvor-lsp: a saída do protocolo foi fechada; encerrando\n" << std::flush;
    }
}

void LspServer::sendResult(const JsonValue& id, JsonValue result) {
    JsonValue body = envelope();
    body["id"] = id;
    body["result"] = std::move(result);
    writeMessage(body);
}

void LspServer::sendError(const JsonValue& id, int64_t code, const std::string& message) {
    JsonValue body = envelope();
    body["id"] = id;
    JsonValue& error = body["error"];
    error["code"] = code;
    error["message"] = message;
    writeMessage(body);
}

void LspServer::sendPublishDiagnostics(const std::string& uri, const JsonValue& diagnostics) {
    JsonValue body = envelope();
    body["method"] = "textDocument/publishDiagnostics";
    JsonValue& params = body["params"];
    params["uri"] = uri;
    params["diagnostics"] = diagnostics.isArray() ? diagnostics : JsonValue::array();
    writeMessage(body);
}

JsonValue LspServer::initialize(const JsonValue&) {
    initializeReceived_ = true;
    JsonValue result = JsonValue::object();
    JsonValue& capabilities = result["capabilities"];
    JsonValue& sync = capabilities["textDocumentSync"];
    sync["openClose"] = true;
    sync["change"] = 1;  // full text
    sync["save"]["includeText"] = false;
    capabilities["hoverProvider"] = true;
    capabilities["definitionProvider"] = true;
    capabilities["documentSymbolProvider"] = true;
    capabilities["referencesProvider"] = true;
    capabilities["codeActionProvider"] = true;
    capabilities["inlayHintProvider"] = true;
    JsonValue signatureTriggers = JsonValue::array();
    signatureTriggers.push_back("(");
    signatureTriggers.push_back(",");
    capabilities["signatureHelpProvider"]["triggerCharacters"] = std::move(signatureTriggers);
    JsonValue completionTriggers = JsonValue::array();
    completionTriggers.push_back(".");
    capabilities["completionProvider"]["triggerCharacters"] = std::move(completionTriggers);
    JsonValue& info = result["serverInfo"];
    info["name"] = "kvor";
    info["version"] = "1.0.0";
    return result;
}

// Later requests are refused (see handleMessage); only `exit` is served.
JsonValue LspServer::shutdown(const JsonValue&) {
    shutdownReceived_ = true;
    return JsonValue();
}

void LspServer::initialized(const JsonValue&) {}

void LspServer::exit(const JsonValue&) { exitRequested_ = true; }

int LspServer::exitStatus() const { return exitRequested_ && !shutdownReceived_ ? 1 : 0; }

void LspServer::cancelRequest(const JsonValue&) {}

JsonValue makePosition(int64_t line, int64_t character) {
    JsonValue position = JsonValue::object();
    position["line"] = line;
    position["character"] = character;
    return position;
}

JsonValue makeRange(int64_t line, int64_t startCharacter, int64_t endCharacter) {
    JsonValue range = JsonValue::object();
    range["start"] = makePosition(line, startCharacter);
    range["end"] = makePosition(line, endCharacter);
    return range;
}

}  // namespace kvor
