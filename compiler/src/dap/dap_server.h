// The adapter's state and its threads: the request and runtime-line queues, the
// dispatcher, the envelopes, and one debugged target at a time.
//
// Threads: the main thread runs the loop, every handler and every write to the debug
// socket; the request reader and the socket reader fill the two queues under
// `queueMutex`; the target's exit watcher, output forwarders and stdin writer only
// send events or write the child's input. `outputMutex` is taken only around one
// framed write and never together with `queueMutex`. Every thread is joined before
// the server is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dap/debug_metadata.h"
#include "dap/expression_evaluator.h"
#include "driver/foundation/framing.h"
#include "driver/foundation/json.h"
#include "platform/child_process.h"
#include "platform/debug_socket.h"
#include "platform/wakeup.h"

namespace kvor {

// One frame of the last pause report, innermost first.
struct StopFrame {
    int64_t function = 0;
    int64_t line = 0;  // source line from 1, as the agent reports it
    std::string frameBase;
};

// The launched program and everything that serves it.
struct DebugTarget {
    ChildProcess child;
    DebugSocketServer socketServer;
    int socket = -1;     // the agent's connection
    Wakeup stop;         // raised at teardown: wakes the watcher, forwarders and writer
    std::thread pipeReader;
    std::thread exitWatcher;
    std::thread stdoutForwarder;
    std::thread stderrForwarder;
    std::thread stdinWriter;
    std::mutex stdinMutex;  // guards stdinQueue and stdinDone
    std::condition_variable stdinCondition;
    std::deque<std::string> stdinQueue;
    bool stdinDone = false;
    std::mutex endMutex;  // guards openOutputs and ending
    std::condition_variable endCondition;
    int openOutputs = 2;  // forwarders still reading
    bool ending = false;  // the adapter is ending the target itself: no "terminated"
};

class DapServer {
public:
    // `stopInput` makes a blocked read of `in` report the end of input.
    DapServer(std::istream& in, std::function<void()> stopInput, std::ostream& out, std::ostream& log);
    ~DapServer();
    DapServer(const DapServer&) = delete;
    DapServer& operator=(const DapServer&) = delete;

    // Serves until the session ends; every thread is joined when it returns.
    void run();

private:
    using Clock = std::chrono::steady_clock;

    // ---- transport (dap_loop.cpp) ----
    void readRequests();
    void dispatch(const JsonValue& message);
    void writeMessage(const std::string& body);
    void sendResult(const JsonValue& id, const JsonValue& result);
    void sendError(const JsonValue& id, int64_t code, const std::string& message);
    void sendNotification(const std::string& event, const JsonValue& body);
    bool sendRuntime(const std::string& command);
    // The oldest agent line; "" once the socket closed, or when `deadline` passes.
    std::string nextRuntimeLine(std::optional<Clock::time_point> deadline = std::nullopt);

    // ---- requests ----
    void handleSource(const JsonValue& id, const JsonValue& params);
    void handleStdin(const JsonValue& id, const JsonValue& params);
    void handleDisconnect(const JsonValue& id);
    void handleContinue(const JsonValue& id, const JsonValue& params);
    // "next", "stepIn", "stepOut": only at a stop, and only for the stopped thread.
    void handleStep(const JsonValue& id, const JsonValue& params, const char* command);
    void handleStop(const std::string& report);

    // ---- agent reads and writes, evaluate, setVariable (evaluate_requests.cpp) ----
    // Writes `command` while the agent listens and waits a few seconds for the line
    // that is its reply: one equal to an accepted word or beginning with it and a
    // blank. Other lines are stale replies and are dropped; a pause report is left
    // queued and ends the wait.
    bool runtimeReply(const std::string& command, const std::vector<std::string>& accepted, std::string& reply);
    bool readValue(const std::string& command, std::string& text);  // "read"/"readgbl" -> "rvar"
    bool readString(const std::string& address, std::string& text);
    EvalValue resolveName(const std::string& name);
    std::string enumMemberName(const std::string& enumName, int64_t value) const;
    void handleEvaluate(const JsonValue& id, const JsonValue& params);
    void handleSetVariable(const JsonValue& id, const JsonValue& params);

    // ---- threads, stack and scopes (stack_requests.cpp) ----
    void handleThreads(const JsonValue& id);
    void handleStackTrace(const JsonValue& id);
    void handleScopes(const JsonValue& id, const JsonValue& params);

    // ---- variables (variable_requests.cpp) ----
    bool readMemory(uint64_t address, int64_t count, std::vector<std::string>& words);
    int64_t addArrayView(uint64_t address, const TipoInfo& type, const std::string& name);
    // `baseCommand` asks for a fixed array's address ("base …"/"basegbl …").
    JsonValue makeVariable(const std::string& name, const TipoInfo& type, const std::string& text,
                           const std::string& baseCommand);
    void handleVariables(const JsonValue& id, const JsonValue& params);

    // ---- build and launch (debug_build.cpp, target_launch.cpp) ----
    void handleLaunch(const JsonValue& id, const JsonValue& params);
    bool buildDebugTarget(std::string& error);
    bool spawnTarget(std::string& error);
    bool handshake(std::string& error);
    void readRuntimeLines(int socket);
    void forwardOutput(int fd, const char* category);
    void watchProcessExit();
    void writeChildInput(int fd);
    // Ends the target: "quit" to the agent when it is connected, up to 1 s for the
    // child to leave, then SIGKILL; joins every target thread and removes the socket.
    void endTarget();
    // Ends the session as "disconnect" does, without a response.
    void endSession();

    std::istream& in_;
    std::function<void()> stopInput_;
    std::ostream& out_;
    std::ostream& log_;
    std::mutex outputMutex_;

    std::string programPath;
    std::string exePath;
    bool launched = false;
    std::atomic<bool> sessionEnded{false};
    std::atomic<bool> terminatedSent{false};
    int32_t launchNumber = 0;
    std::vector<EnumMeta> enums;
    std::unique_ptr<DebugTarget> target;
    std::thread stdinReader;

    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<std::string> runtimeLines;
    std::deque<std::string> requests;
    bool pipeClosed = true;
    bool stdinClosed = false;

    DebugMetadata meta;
    std::vector<StopFrame> stopFrames;
    int64_t currentThread = 0;
    bool stopped = false;
    // The agent reads commands: from "metaend" and from each pause report until a
    // continue or a step is written. Nothing is written to the socket otherwise.
    bool agentListening = false;
    bool pauseRequested = false;
    bool stepPending = false;
    int64_t stopWatchSlot = -1;
    // Fixed arrays the front end may expand, addressed by 1000000000 + index; kept
    // for the whole launch so references of earlier stops stay valid.
    struct ArrayView {
        uint64_t address = 0;
        TipoInfo type;
        std::string name;
    };
    std::vector<ArrayView> views;
    int64_t exceptionCode = -1;
    std::string exceptionMessage;
};

// Milliseconds the adapter waits for the agent to connect and for the handshake
// (KVOR_DBG_TIMEOUT_MS, default 10000).
int debugConnectTimeoutMs();

}  // namespace kvor
