// The adapter's main loop, request reader, dispatcher, envelopes and the debug-socket
// primitives; the small requests "source", "stdin" and "disconnect".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "dap/dap_server.h"
#include "foundation/regular_file.h"
#include "driver/handler_guard.h"

namespace kvor {

namespace {

JsonValue initializeResult() {
    JsonValue capabilities = JsonValue::object();
    capabilities["supportsConfigurationDoneRequest"] = true;
    capabilities["supportsEvaluateForHovers"] = true;
    capabilities["supportsTerminateRequest"] = false;
    capabilities["supportsSetVariable"] = true;
    capabilities["exceptionBreakpointFilters"] = JsonValue::array();
    JsonValue result = JsonValue::object();
    result["capabilities"] = capabilities;
    result["supportsMemoryReferences"] = false;
    return result;
}

// Only the exact value "1" turns the option on. The constructor reads it once, so a later change
// of the environment has no effect on a running adapter.
bool holdResumeRequested() {
    const char* text = std::getenv("KVOR_DAP_HOLD_RESUME");
    return text != nullptr && std::string(text) == "1";
}

}  // namespace

// Zero is a valid setting here. A value outside 0..600000 falls back to 1000, as does one too
// large for long, which strtol saturates.
int quitGraceMs() {
    const char* text = std::getenv("KVOR_DAP_QUIT_GRACE_MS");
    if (text == nullptr) return 1000;
    const long value = std::strtol(text, nullptr, 10);
    return value >= 0 && value <= 600000 ? static_cast<int>(value) : 1000;
}

// Unlike quitGraceMs, zero is refused, so text without a leading number, which strtol reads as 0,
// also gives the default of 10000.
int debugConnectTimeoutMs() {
    const char* text = std::getenv("KVOR_DBG_TIMEOUT_MS");
    if (text == nullptr) return 10000;
    const long value = std::strtol(text, nullptr, 10);
    return value >= 1 && value <= 600000 ? static_cast<int>(value) : 10000;
}

// `stopInput` must make a blocked read on `in` return: run() and the destructor call it just
// before they join the reader thread, and the join would otherwise wait for the client's next
// message.
DapServer::DapServer(std::istream& in, std::function<void()> stopInput, std::ostream& out, std::ostream& log)
    : in_(in), stopInput_(std::move(stopInput)), out_(out), log_(log),
      holdResume_(holdResumeRequested()) {}

DapServer::~DapServer() {
    // run() joins everything on its way out; this covers an exception escaping it.
    if (target) endTarget();
    // run() leaves the thread joined and so not joinable, which keeps this from joining twice.
    // Destroying a std::thread that is still joinable would terminate the process.
    if (stdinReader.joinable()) {
        stopInput_();
        stdinReader.join();
    }
}

// One thread reads requests into a queue and this loop handles them one at a time. Each turn first
// drains the agent's lines, then reports the program's end, then takes at most one request, so a
// stop that is already queued is handled before the next request sees the session's state.
void DapServer::run() {
    stdinReader = std::thread([this] { readRequests(); });
    while (!sessionEnded) {
        handleRuntimeLines();
        // After the stops it reported: the program's end.
        reportTargetEnd();
        std::string body;
        bool haveBody = false;
        bool inputEnded = false;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            // The predicate covers everything the loop reacts to, and is checked under the mutex,
            // so an event that arrives before the wait begins is not lost.
            queueCondition.wait(lock, [this] {
                return !requests.empty() || !runtimeLines.empty() || targetEnded || sessionEnded || stdinClosed;
            });
            if (!requests.empty()) {
                body = std::move(requests.front());
                requests.pop_front();
                haveBody = true;
            } else if (runtimeLines.empty() && !targetEnded && !sessionEnded) {
                inputEnded = true;  // queued agent lines and the program's end are handled first
            }
        }
        // Closed input ends the session only once the queue is empty, so requests read before the
        // end are still answered.
        if (inputEnded) {
            endSession();
            break;
        }
        // Woken by an agent line or by the program's end: the next turn handles it at the top of
        // the loop.
        if (!haveBody) continue;
        JsonValue message;
        try {
            message = parseJson(body);
        } catch (const std::exception& refused) {
            // Valid JSON that the reader refuses (nested too deeply, say) is still a
            // request with an id: it is answered under that id.
            if (const std::optional<JsonValue> id = jsonMessageId(body)) {
                sendError(*id, DapError::kInvalidRequest, std::string("requisição inválida: ") + refused.what());
                continue;
            }
            JsonValue response = JsonValue::object();
            response["jsonrpc"] = "2.0";
            // The text gave no usable id, so the error goes out under -1.
            response["id"] = -1;
            JsonValue error = JsonValue::object();
            error["code"] = DapError::kParseError;
            error["message"] = "parse error: JSON inválido";
            response["error"] = error;
            writeMessage(response.dump());
            continue;
        }
        // The id is taken out before dispatch, so that a handler that fails can still be answered
        // under it.
        const JsonValue id = message.get("id");
        // A failure inside one handler is logged and answered, and the loop goes on with the next
        // request. A message whose id is neither an integer nor a string gets only the log line.
        if (std::optional<std::string> failure = runHandlerGuarded([&] { dispatch(message); })) {
            log_ << "kvor-dap: " << *failure << "\n" << std::flush;
            if (id.isInt() || id.isString()) sendError(id, DapError::kInternalError, "erro interno: " + *failure);
        }
    }
    if (target) endTarget();
    stopInput_();
    if (stdinReader.joinable()) stdinReader.join();
}

// The lock covers only the removal of a line and is released before handleStop. nextRuntimeLine
// takes the same non-recursive mutex, so holding it here would deadlock any exchange with the
// agent made while handling a stop. Lines that do not start with "paused " are discarded.
void DapServer::handleRuntimeLines() {
    for (;;) {
        std::string line;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (runtimeLines.empty()) return;
            line = std::move(runtimeLines.front());
            runtimeLines.pop_front();
        }
        if (line.rfind("paused ", 0) == 0) handleStop(line);
    }
}

// Body of the reader thread. readFrame may block for long and so runs outside the lock; only the
// push is guarded. The thread never handles a request itself, which leaves dispatch to the main
// loop.
void DapServer::readRequests() {
    for (;;) {
        Frame frame = readFrame(in_);
        if (frame.status == Frame::End) {
            if (!frame.reason.empty()) log_ << "kvor-dap: " << frame.reason << "; encerrando\n" << std::flush;
            break;
        }
        std::lock_guard<std::mutex> lock(queueMutex);
        requests.push_back(std::move(frame.body));
        queueCondition.notify_all();
    }
    // The flag is set under the mutex the main loop waits with. Set without it, the change could
    // fall between the loop's test and its sleep, and the wake-up would be lost.
    std::lock_guard<std::mutex> lock(queueMutex);
    stdinClosed = true;
    queueCondition.notify_all();
}

// Picks the handler by method name; each handler writes its own response. The references into
// `message` stay valid because run() keeps it alive for the whole call.
void DapServer::dispatch(const JsonValue& message) {
    const std::string method = message.get("method").asString("");
    const JsonValue& id = message.get("id");
    const JsonValue& params = message.get("params");
    if (method == "initialize") {
        // A session is initialized once: a second `initialize` is refused.
        if (initializeAnswered) return sendError(id, DapError::kInvalidRequest, "requisição inválida: initialize já recebido");
        initializeAnswered = true;
        return sendResult(id, initializeResult());
    }
    if (method == "launch") return handleLaunch(id, params);
    if (method == "setBreakpoints") return handleSetBreakpoints(id, params);
    if (method == "configurationDone") return sendResult(id, JsonValue::object());
    if (method == "continue") return handleContinue(id, params);
    if (method == "next") return handleStep(id, params, "next");
    if (method == "stepIn") return handleStep(id, params, "stepin");
    if (method == "stepOut") return handleStep(id, params, "stepout");
    if (method == "pause") return handlePause(id, params);
    if (method == "stackTrace") return handleStackTrace(id, params);
    if (method == "scopes") return handleScopes(id, params);
    if (method == "variables") return handleVariables(id, params);
    if (method == "setVariable") return handleSetVariable(id, params);
    if (method == "evaluate") return handleEvaluate(id, params);
    if (method == "threads") return handleThreads(id);
    if (method == "dataBreakpointInfo") return handleDataBreakpointInfo(id);
    if (method == "setDataBreakpoints") return handleSetDataBreakpoints(id, params);
    if (method == "exceptionInfo") return handleExceptionInfo(id);
    if (method == "setFunctionBreakpoints") return handleSetFunctionBreakpoints(id, params);
    if (method == "source") return handleSource(id, params);
    if (method == "stdin") return handleStdin(id, params);
    if (method == "disconnect" || method == "terminate") return handleDisconnect(id);
    // Accepted and answered with an empty result, with no effect on the program.
    if (method == "setExceptionBreakpoints" || method == "restartFrame" || method == "completions")
        return sendResult(id, JsonValue::object());
    // An unknown method is answered only when it carries an id; without one it is a JSON-RPC
    // notification, which gets no response.
    if (id.isInt() || id.isString()) sendError(id, DapError::kMethodNotFound, "method not found: " + method);
}

// The mutex is held for the whole frame, so two messages written from different threads cannot mix
// their bytes.
void DapServer::writeMessage(const std::string& body) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    writeFrame(out_, body);
}

void DapServer::sendResult(const JsonValue& id, const JsonValue& result) {
    JsonValue response = JsonValue::object();
    response["jsonrpc"] = "2.0";
    response["id"] = id;
    response["result"] = result;
    writeMessage(response.dump());
}

void DapServer::sendError(const JsonValue& id, int64_t code, const std::string& message) {
    JsonValue response = JsonValue::object();
    response["jsonrpc"] = "2.0";
    response["id"] = id;
    JsonValue error = JsonValue::object();
    error["code"] = code;
    error["message"] = message;
    response["error"] = error;
    writeMessage(response.dump());
}

void DapServer::sendNotification(const std::string& event, const JsonValue& body) {
    JsonValue notification = JsonValue::object();
    notification["jsonrpc"] = "2.0";
    notification["method"] = event;
    notification["params"] = body;
    writeMessage(notification.dump());
}

// Returns false when there is no program or its socket is not open. The newline ends the command,
// as the agent reads line by line.
bool DapServer::sendRuntime(const std::string& command) {
    if (!target || target->socket < 0) return false;
    return sendAll(target->socket, command + "\n");
}

// Takes the next agent line from the same queue that handleRuntimeLines drains, so each line
// reaches one of the two. Without a deadline it waits until a line comes or the pipe closes. An
// empty string means timeout or closed pipe.
std::string DapServer::nextRuntimeLine(std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(queueMutex);
    auto ready = [this] { return !runtimeLines.empty() || pipeClosed; };
    if (deadline) {
        if (!queueCondition.wait_until(lock, *deadline, ready)) return "";
    } else {
        queueCondition.wait(lock, ready);
    }
    // Lines that arrived before the pipe closed are still handed out; "" comes back only once the
    // queue is empty.
    if (runtimeLines.empty()) return "";
    std::string line = std::move(runtimeLines.front());
    runtimeLines.pop_front();
    return line;
}

void DapServer::handleSource(const JsonValue& id, const JsonValue& params) {
    const JsonValue& source = params.get("source");
    std::string path = source.get("path").asString("");
    if (path.empty()) path = source.get("name").asString("");
    // Only the files of the debugged program are served: the root and the files the
    // metadata names. Any other path reads as empty.
    bool known = !path.empty() && path == programPath;
    // The comparison is exact, not the looser sourceMatches: the client must send back a path as
    // the metadata spells it.
    for (const FunctionMeta& fn : meta.functions) known = known || (!path.empty() && fn.file == path);
    // Bounded regular files only: a served path may have been replaced since the launch.
    JsonValue result = JsonValue::object();
    // The file is opened only for a known path; otherwise the content is empty and the response is
    // still a success.
    result["content"] = known ? std::move(readRegularFile(path).text) : std::string();
    sendResult(id, result);
}

void DapServer::handleStdin(const JsonValue& id, const JsonValue& params) {
    const std::string text = params.get("text").asString("");
    if (target && !text.empty()) {
        // Queued for the writer thread: a paused program with a full pipe never blocks
        // the loop.
        std::lock_guard<std::mutex> lock(target->stdinMutex);
        // Once the writer is done, further text is dropped. The request is answered with success
        // either way.
        if (!target->stdinDone) {
            target->stdinQueue.push_back(text);
            target->stdinCondition.notify_all();
        }
    }
    sendResult(id, JsonValue::object());
}

void DapServer::handleDisconnect(const JsonValue& id) {
    endSession();
    sendResult(id, JsonValue::object());
}

// Setting `sessionEnded` makes run() leave its loop after the current request. Clearing `launched`
// makes the handlers for line and function breakpoints refuse again. handleDisconnect calls this
// before it answers, so its response follows the end of the program.
void DapServer::endSession() {
    sessionEnded = true;
    launched = false;
    if (target) endTarget();
}

}  // namespace kvor
