// The adapter's main loop, request reader, dispatcher, envelopes and the debug-socket
// primitives; the small requests "source", "stdin", "continue" and "disconnect".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "dap/dap_server.h"
#include "driver/handler_guard.h"

namespace kvor {

namespace {

// Error codes of the adapter's envelopes.
constexpr int64_t kParseError = -32700;
constexpr int64_t kMethodNotFound = -32601;
constexpr int64_t kInternalError = -32603;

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

}  // namespace

int debugConnectTimeoutMs() {
    const char* text = std::getenv("KVOR_DBG_TIMEOUT_MS");
    if (text == nullptr) return 10000;
    const long value = std::strtol(text, nullptr, 10);
    return value >= 1 && value <= 600000 ? static_cast<int>(value) : 10000;
}

DapServer::DapServer(std::istream& in, std::function<void()> stopInput, std::ostream& out, std::ostream& log)
    : in_(in), stopInput_(std::move(stopInput)), out_(out), log_(log) {}

DapServer::~DapServer() {
    // run() joins everything on its way out; this covers an exception escaping it.
    if (target) endTarget();
    if (stdinReader.joinable()) {
        stopInput_();
        stdinReader.join();
    }
}

void DapServer::run() {
    stdinReader = std::thread([this] { readRequests(); });
    while (!sessionEnded) {
        for (;;) {
            std::string line;
            {
                std::lock_guard<std::mutex> lock(queueMutex);
                if (runtimeLines.empty()) break;
                line = std::move(runtimeLines.front());
                runtimeLines.pop_front();
            }
            if (line.rfind("paused ", 0) == 0) handleStop(line);
        }
        std::string body;
        bool haveBody = false;
        bool inputEnded = false;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            queueCondition.wait(lock, [this] {
                return !requests.empty() || !runtimeLines.empty() || sessionEnded || stdinClosed;
            });
            if (!requests.empty()) {
                body = std::move(requests.front());
                requests.pop_front();
                haveBody = true;
            } else if (runtimeLines.empty() && !sessionEnded) {
                inputEnded = true;  // queued agent lines are handled first
            }
        }
        if (inputEnded) {
            endSession();
            break;
        }
        if (!haveBody) continue;
        JsonValue message;
        try {
            message = parseJson(body);
        } catch (const std::exception&) {
            JsonValue response = JsonValue::object();
            response["jsonrpc"] = "2.0";
            response["id"] = -1;
            JsonValue error = JsonValue::object();
            error["code"] = kParseError;
            error["message"] = "parse error: JSON inválido";
            response["error"] = error;
            writeMessage(response.dump());
            continue;
        }
        const JsonValue id = message.get("id");
        if (std::optional<std::string> failure = runHandlerGuarded([&] { dispatch(message); })) {
            log_ << "kvor-dap: " << *failure << "\n" << std::flush;
            if (id.isInt() || id.isString()) sendError(id, kInternalError, "erro interno: " + *failure);
        }
    }
    if (target) endTarget();
    stopInput_();
    if (stdinReader.joinable()) stdinReader.join();
}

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
    std::lock_guard<std::mutex> lock(queueMutex);
    stdinClosed = true;
    queueCondition.notify_all();
}

void DapServer::dispatch(const JsonValue& message) {
    const std::string method = message.get("method").asString("");
    const JsonValue& id = message.get("id");
    const JsonValue& params = message.get("params");
    if (method == "initialize") return sendResult(id, initializeResult());
    if (method == "launch") return handleLaunch(id, params);
    if (method == "configurationDone") return sendResult(id, JsonValue::object());
    if (method == "continue") return handleContinue(id, params);
    if (method == "next") return handleStep(id, params, "next");
    if (method == "stepIn") return handleStep(id, params, "stepin");
    if (method == "stepOut") return handleStep(id, params, "stepout");
    if (method == "source") return handleSource(id, params);
    if (method == "evaluate") return handleEvaluate(id, params);
    if (method == "threads") return handleThreads(id);
    if (method == "stackTrace") return handleStackTrace(id);
    if (method == "scopes") return handleScopes(id, params);
    if (method == "variables") return handleVariables(id, params);
    if (method == "setVariable") return handleSetVariable(id, params);
    if (method == "stdin") return handleStdin(id, params);
    if (method == "disconnect" || method == "terminate") return handleDisconnect(id);
    if (method == "setExceptionBreakpoints" || method == "restartFrame" || method == "completions")
        return sendResult(id, JsonValue::object());
    if (id.isInt() || id.isString()) sendError(id, kMethodNotFound, "method not found: " + method);
}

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

bool DapServer::sendRuntime(const std::string& command) {
    if (!target || target->socket < 0) return false;
    return sendAll(target->socket, command + "\n");
}

std::string DapServer::nextRuntimeLine(std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(queueMutex);
    auto ready = [this] { return !runtimeLines.empty() || pipeClosed; };
    if (deadline) {
        if (!queueCondition.wait_until(lock, *deadline, ready)) return "";
    } else {
        queueCondition.wait(lock, ready);
    }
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
    for (const FunctionMeta& fn : meta.functions) known = known || (!path.empty() && fn.file == path);
    std::string content;
    if (known) {
        std::ifstream file(path, std::ios::binary);
        if (file) {
            std::ostringstream text;
            text << file.rdbuf();
            content = text.str();
        }
    }
    JsonValue result = JsonValue::object();
    result["content"] = content;
    sendResult(id, result);
}

void DapServer::handleStdin(const JsonValue& id, const JsonValue& params) {
    const std::string& text = params.get("text").asString("");
    if (target && !text.empty()) {
        // Queued for the writer thread: a paused program with a full pipe never blocks
        // the loop.
        std::lock_guard<std::mutex> lock(target->stdinMutex);
        if (!target->stdinDone) {
            target->stdinQueue.push_back(text);
            target->stdinCondition.notify_all();
        }
    }
    sendResult(id, JsonValue::object());
}

void DapServer::handleContinue(const JsonValue& id, const JsonValue& params) {
    if (!target || target->socket < 0) return sendError(id, 1, "pipe do runtime fechado");
    // While the program runs the agent would read this only at its next stop and
    // resume behind the client's back: the program already runs, so nothing is sent.
    if (!agentListening) return sendResult(id, JsonValue::object());
    std::string command = "continue";
    if (params.isObject() && params.has("threadId")) {
        const int64_t tid = params.get("threadId").asInt(0);
        if (tid > 0 && tid == currentThread) command += " " + std::to_string(tid);
    }
    if (!sendRuntime(command)) return sendError(id, 1, "pipe do runtime fechado");
    agentListening = false;
    stopped = false;
    stopFrames.clear();
    sendResult(id, JsonValue::object());
}

void DapServer::handleStep(const JsonValue& id, const JsonValue& params, const char* command) {
    if (!target || target->socket < 0) return sendError(id, 1, "pipe do runtime fechado");
    if (!stopped || !agentListening) return sendError(id, 2, "programa em execução: passo só numa parada");
    const int64_t tid = params.get("threadId").asInt(currentThread);
    if (tid != currentThread) return sendError(id, 3, "passo pedido para a thread " + std::to_string(tid) +
                                                          ", parada na thread " + std::to_string(currentThread));
    if (!sendRuntime(command)) return sendError(id, 1, "pipe do runtime fechado");
    agentListening = false;
    stopped = false;
    stepPending = true;
    stopFrames.clear();
    sendResult(id, JsonValue::object());
}

void DapServer::handleDisconnect(const JsonValue& id) {
    endSession();
    sendResult(id, JsonValue::object());
}

void DapServer::endSession() {
    sessionEnded = true;
    launched = false;
    if (target) endTarget();
}

void DapServer::handleStop(const std::string& report) {
    long long tid = 0, depth = 0;
    std::sscanf(report.c_str() + 7, "%lld %lld", &tid, &depth);
    stopped = true;
    agentListening = true;
    std::string tag;
    const std::string after = report.substr(7);
    const std::size_t first = after.find(' ');
    const std::size_t second = first == std::string::npos ? first : after.find(' ', first + 1);
    if (second != std::string::npos) tag = after.substr(second + 1);
    const bool watchReport = tag.rfind("wp", 0) == 0;
    const bool exceptionReport = !watchReport && tag.rfind("excp", 0) == 0;
    currentThread = tid;
    stopFrames.clear();
    stopWatchSlot = -1;
    exceptionCode = -1;
    exceptionMessage.clear();
    for (long long i = 0; i < depth; ++i) {
        const std::string line = nextRuntimeLine();
        if (line.rfind("frame ", 0) != 0) break;
        long long fn = 0, at = 0;
        char base[32];
        if (std::sscanf(line.c_str() + 6, "%lld %lld %31s", &fn, &at, base) == 3) stopFrames.push_back({fn, at, base});
    }
    if (watchReport) {
        const std::string line = nextRuntimeLine();
        if (line.rfind("wp ", 0) == 0) stopWatchSlot = std::atoll(line.c_str() + 3);
    }
    if (exceptionReport) {
        const std::string line = nextRuntimeLine();
        if (line.rfind("excp ", 0) == 0) {
            const std::string rest = line.substr(5);
            exceptionCode = std::atoll(rest.c_str());
            const std::size_t blank = rest.find(' ');
            if (blank != std::string::npos) exceptionMessage = rest.substr(blank + 1);
        }
    }
    std::reverse(stopFrames.begin(), stopFrames.end());
    std::string reason = "breakpoint";
    std::string description;
    if (exceptionCode >= 0) {
        reason = "exception";
        description = exceptionMessage.empty() ? "exceção" : exceptionMessage;
    } else if (stopWatchSlot >= 0) {
        reason = "data breakpoint";
        description = "watchpoint de escrita";
    } else if (pauseRequested) {
        reason = "pause";
        description = "execução pausada manualmente";
    } else if (stepPending) {
        reason = "step";
        description = "passo concluído";
    }
    pauseRequested = false;
    stepPending = false;
    JsonValue body = JsonValue::object();
    body["reason"] = reason;
    if (!description.empty()) body["description"] = description;
    body["threadId"] = currentThread;
    body["allThreadsStopped"] = true;
    sendNotification("stopped", body);
}

}  // namespace kvor
