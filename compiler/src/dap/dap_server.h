// The adapter's state and its threads: the request and runtime-line queues, the
// dispatcher, the envelopes, and one debugged target at a time.
//
// Threads: the main thread runs the loop, every handler and every write to the debug
// socket; the request reader and the socket reader fill the two queues under
// `queueMutex`; the output forwarders send "output" events, the stdin writer writes
// the child's input, and the exit watcher tells the loop (`targetEnded`) that the
// target ended, so that "terminated", like "stopped", is written by the loop between
// two requests and never ahead of the answer to the request that resumed the program.
// `outputMutex` is taken only around one framed write and never together with
// `queueMutex`. Every thread is joined before the server is destroyed.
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
#include "foundation/framing.h"
#include "foundation/json.h"
#include "platform/child_process.h"
#include "platform/debug_socket.h"
#include "platform/wakeup.h"

namespace kvor {

// Error codes of the adapter's responses. Each request answers with small codes of its own,
// so one number means different things to different requests; the envelope's errors use
// the JSON-RPC numbers.
namespace DapError {
// The envelope.
constexpr int64_t kParseError = -32700;
constexpr int64_t kInvalidRequest = -32600;
constexpr int64_t kMethodNotFound = -32601;
constexpr int64_t kInternalError = -32603;
// launch
constexpr int64_t kLaunchArgument = 1;
constexpr int64_t kLaunchBuild = 2;
constexpr int64_t kLaunchProcess = 3;
constexpr int64_t kLaunchHandshake = 4;
// continue, next, stepIn, stepOut, pause
constexpr int64_t kRuntimePipeClosed = 1;
constexpr int64_t kStepWhileRunning = 2;
constexpr int64_t kStepOtherThread = 3;
// setBreakpoints, setFunctionBreakpoints
constexpr int64_t kBreakpointsBeforeLaunch = 1;
constexpr int64_t kBreakpointSourceWithoutPath = 2;
constexpr int64_t kBreakpointPipeClosed = 5;
// evaluate, setVariable
constexpr int64_t kVariableNotFound = 4;
constexpr int64_t kEvaluationFailed = 5;  // also setVariable without a name
constexpr int64_t kInvalidValue = 6;
constexpr int64_t kWriteFailed = 7;
constexpr int64_t kNotAScalar = 8;
}  // namespace DapError

// One frame of the last pause report, innermost first.
struct StopFrame {
    int64_t function = 0;
    int64_t line = 0;  // source line from 1, as the agent reports it
    std::string frameBase;
};

// A line breakpoint as the agent holds it: at most one per function and runtime line.
// Function breakpoints are set through these records too.
struct Breakpoint {
    int64_t function = 0;
    int64_t line = 0;  // runtime line
    std::string condition;
    std::string hitCondition;
    std::string logMessage;  // as sent to the agent, which prints it without stopping
    int64_t hits = 0;        // stops counted while hitCondition is set
};

struct FunctionBreakpoint {
    std::string name;
    int64_t function = 0;
    int64_t line = 0;
    bool active = false;
};

// A write watch in one of the agent's slots.
struct DataBreakpoint {
    int32_t slot = -1;  // -1 once inactive
    std::string dataId;
    std::string disableCommand;
    std::string description;
    bool active = false;
};

// The launched program and everything that serves it.
struct DebugTarget {
    ChildProcess child;
    DebugSocketServer socketServer;
    int socket = -1;     // the agent's connection
    Wakeup stop;         // raised when the child ended and at teardown: the forwarders drain, the writer stops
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
    // The queued agent lines: pause reports become stops, any other line is dropped.
    void handleRuntimeLines();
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

    // ---- execution control and stops (execution_control.cpp) ----
    void handleContinue(const JsonValue& id, const JsonValue& params);
    // "next", "stepIn", "stepOut": only at a stop, and only for the stopped thread.
    void handleStep(const JsonValue& id, const JsonValue& params, const char* command);
    // Signals the running program, whose next statement then pauses.
    void handlePause(const JsonValue& id, const JsonValue& params);
    // A pause report from the main loop: read, pending changes applied, decided.
    void handleStop(const std::string& report);
    // Reads the report's further lines into the stop state; the agent listens after it.
    void readStopReport(const std::string& report);
    // Sends "stopped" with the stop's reason, or resumes when the stop is not wanted.
    void decideStop();
    void sendStopped(const std::string& reason, const std::string& description);
    void continueAutomatically();
    // Writes a command that lets the program run ("continue", a step); the stop's
    // state goes with it. False when the command could not be written.
    bool resumeAgent(const std::string& command);
    // KVOR_DAP_HOLD_RESUME=1, for tests: after a resume the loop waits until the
    // program reports again or its end has been seen, as a loop kept off the processor
    // would, so that the answer to the request and the program's end meet in the
    // worst order.
    void holdAfterResume();
    // The breakpoint record of the innermost stop frame that stops there (no log point).
    Breakpoint* breakpointAtStop();

    // Where the agent stands for a change of breakpoints.
    enum class AgentAccess {
        Listening,    // it reads commands
        Interrupted,  // the running program was stopped for the change; decideStop() follows
        Running,      // the program did not stop in time: the change waits for the next stop
        Gone          // no target, or its connection is closed
    };
    AgentAccess reachAgent();

    // ---- breakpoints and watchpoints (breakpoint_requests.cpp) ----
    struct ChangeResult {
        JsonValue result;
        int64_t errorCode = 0;  // 0: `result` is the answer
        std::string error;
    };
    enum class BreakpointWrite { Done, TableFull, Failed };
    BreakpointWrite setRuntimeBreakpoint(int64_t function, int64_t line, bool enable, const std::string& message);
    // Answers a change of breakpoints wherever the agent stands (see AgentAccess).
    void changeBreakpoints(const JsonValue& id, const std::string& method, const std::string& key,
                           const JsonValue& params);
    ChangeResult applyChange(const std::string& method, const JsonValue& params);
    ChangeResult applyLineBreakpoints(const JsonValue& params);
    ChangeResult applyFunctionBreakpoints(const JsonValue& params);
    ChangeResult applyDataBreakpoints(const JsonValue& params);
    // Whether functions a and b are one function or instances of one generic: the same
    // file and the same name without type arguments.
    bool instancesOfOneFunction(int64_t a, int64_t b) const;
    // `function`, then every other instance of its generic with a statement on `line`.
    std::vector<int64_t> instancesAtLine(int64_t function, int64_t line) const;
    // Binds (function, line) in every instance; Failed at the first write that fails.
    BreakpointWrite setInstanceBreakpoints(const std::vector<int64_t>& functions, int64_t line,
                                           const std::string& message);
    // One more hit of the breakpoint, shared by the records of all its instances; the count.
    int64_t countBreakpointHit(Breakpoint& hit);
    // The answer to a change kept for the next stop: nothing verified, and why.
    JsonValue deferredResult(const std::string& method, const JsonValue& params) const;
    void applyDeferredChanges();
    void handleSetBreakpoints(const JsonValue& id, const JsonValue& params);
    void handleSetFunctionBreakpoints(const JsonValue& id, const JsonValue& params);
    void handleDataBreakpointInfo(const JsonValue& id);
    void handleSetDataBreakpoints(const JsonValue& id, const JsonValue& params);
    void handleExceptionInfo(const JsonValue& id);

    // ---- agent reads and writes, evaluate, setVariable (evaluate_requests.cpp) ----
    // Writes `command` while the agent listens and waits a few seconds for the line
    // that is its reply: one equal to an accepted form, or beginning with a form that
    // ends in a blank. Other lines are stale replies and are dropped; a pause report is
    // left queued and ends the wait.
    bool runtimeReply(const std::string& command, const std::vector<std::string>& accepted, std::string& reply);
    bool readValue(const std::string& command, std::string& text);  // "read"/"readgbl" -> "rvar"
    bool readString(const std::string& address, std::string& text);
    // A local of `frame` (the innermost stop frame when null) or a global.
    EvalValue resolveName(const std::string& name, const StopFrame* frame = nullptr);
    std::string enumMemberName(const std::string& enumName, int64_t value) const;
    // A local of `frame` (the innermost stop frame when null) or a global named by the
    // whole expression, as the variables view shows it; none for any other expression.
    std::optional<JsonValue> variableNamed(const std::string& expression, const StopFrame* frame);
    void handleEvaluate(const JsonValue& id, const JsonValue& params);
    void handleSetVariable(const JsonValue& id, const JsonValue& params);

    // ---- threads, stack and scopes (stack_requests.cpp) ----
    void handleThreads(const JsonValue& id);
    // The stopped thread's frames, or those of another thread the agent reads; frames
    // of other threads get ids after the stopped thread's.
    void handleStackTrace(const JsonValue& id, const JsonValue& params);
    // The frame a frame id names at this stop, or null.
    const StopFrame* frameById(int64_t frameId) const;
    void handleScopes(const JsonValue& id, const JsonValue& params);

    // ---- variables (variable_requests.cpp) ----
    bool readMemory(uint64_t address, int64_t count, std::vector<std::string>& words);
    int64_t addClassView(uint64_t address, int64_t classIndex, const std::string& name);
    // The class table's index of `name`, or -1.
    int64_t classIndexByName(const std::string& name) const;
    // `baseCommand` asks for a fixed array's address ("base …"/"basegbl …").
    JsonValue makeVariable(const std::string& name, const TipoInfo& type, const std::string& text,
                           const std::string& baseCommand);
    // A class field or an array element: the word (or inline array) at `address`.
    JsonValue makeHeapVariable(const std::string& name, const TipoInfo& type, uint64_t address, int64_t size);
    // The value, type and reference of a class-typed word: expandable unless the read
    // failed or the class is unknown.
    void describeObject(JsonValue& v, const TipoInfo& type, const std::string& text, const std::string& name);
    // The member name of an enum word (its number when no member has it).
    void describeEnum(JsonValue& v, const TipoInfo& type, const std::string& text) const;
    // The value, type and reference of a word of `type`, as the variables view shows it.
    void describeWord(JsonValue& v, const TipoInfo& type, const std::string& text, const std::string& name);
    // An option or result cell: "Some(4)", "None", "Ok(1)", "Err(\"no\")"; Some, Ok and Err
    // expand into their payload.
    void describeTagged(JsonValue& v, const TipoInfo& type, const std::string& text, const std::string& name);
    // The payload of the cell at `cell` whose tag word is `tagWord`, named by its
    // constructor; null for None.
    JsonValue tagPayload(uint64_t cell, const TipoInfo& type, const std::string& tagWord);
    // Where child `name` of the view `reference` lives (a field, a list or array element,
    // a payload) and its type; false when the view has no such child.
    bool childSlot(int64_t reference, const std::string& name, uint64_t& address, TipoInfo& type);
    // A list or map word: expandable into its entries when their types are known.
    void describeCollection(JsonValue& v, const TipoInfo& type, const std::string& text, const std::string& name);
    // The children of the list or map record at `address`: the elements, or one per
    // entry named by its key; at most 256.
    void listChildren(uint64_t address, const TipoInfo& type, JsonValue& children);
    void mapChildren(uint64_t address, const TipoInfo& type, JsonValue& children);
    // Calls `visit` with the name and value address of each entry of the map record at
    // `address` that the variables view lists, until it returns false.
    void forEachMapEntry(uint64_t address, const TipoInfo& type,
                         const std::function<bool(const std::string&, uint64_t)>& visit);
    // A map key's display (keys are int, string, bool or char): a quoted text, a number,
    // true/false, a quoted character.
    std::string keyText(const TipoInfo& type, const std::string& word);
    void handleVariables(const JsonValue& id, const JsonValue& params);

    // ---- build and launch (debug_build.cpp, target_launch.cpp) ----
    void handleLaunch(const JsonValue& id, const JsonValue& params);
    bool buildDebugTarget(std::string& error);
    bool spawnTarget(std::string& error);
    bool handshake(std::string& error);
    void readRuntimeLines(int socket);
    void forwardOutput(int fd, const char* category);
    // Tells the loop, once the target has ended and its output has gone out.
    void watchProcessExit();
    // On the loop: "terminated" for an end the watcher saw, once per target.
    void reportTargetEnd();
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
    const bool holdResume_;

    std::string programPath;
    std::string exePath;
    bool initializeAnswered = false;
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
    // The exit watcher saw the target end, its output forwarded; the loop reports it.
    bool targetEnded = false;
    // Its exit status as "exited" reports it (128 + the signal for a killed program);
    // -1 when it could not be read.
    int targetExitStatus = -1;

    DebugMetadata meta;
    std::vector<StopFrame> stopFrames;
    // Frames of other threads read at this stop: each thread's run in `otherFrames`,
    // whose ids follow the stopped thread's. Cleared with stopFrames.
    struct ThreadFrames {
        int64_t thread = 0;
        std::size_t first = 0;  // index into otherFrames
        std::size_t count = 0;
    };
    std::vector<ThreadFrames> otherThreads;
    std::vector<StopFrame> otherFrames;
    // The run of otherFrames that holds a thread other than the stopped one, innermost
    // first, read from the agent once per stop; false when the agent does not know it.
    bool otherThreadFrames(int64_t thread, ThreadFrames& run);
    int64_t currentThread = 0;
    bool stopped = false;
    bool stopForPause = false;  // the last report answered a pause request
    // That report came where no statement begins its line (a loop's back edge, a
    // statement on the line it stands on), where no breakpoint would have fired.
    bool stopForPoll = false;
    // The agent reads commands: from "metaend" and from each pause report until a
    // continue or a step is written. Nothing is written to the socket otherwise.
    bool agentListening = false;
    bool pauseRequested = false;
    // A step was written for `stepThread` and has not been reported yet; other threads
    // may report their stops before it.
    bool stepPending = false;
    int64_t stepThread = 0;
    bool stopForStep = false;  // the last report ends that step
    int64_t stopWatchSlot = -1;
    // Fixed arrays and class objects the front end may expand, addressed by
    // 1000000000 + index; kept for the whole launch so references of earlier stops
    // stay valid.
    struct VariableView {
        enum Kind : int32_t { Array = 1, Object = 2, List = 3, Map = 4, Tagged = 5 };
        Kind kind = Array;
        uint64_t address = 0;
        TipoInfo type;            // Array: the array's type, dimensions included; List, Map, Tagged: theirs
        int64_t classIndex = -1;  // Object: index into the class table
        std::string name;
    };
    std::vector<VariableView> views;
    // Keeps a view for the rest of the launch; its variables reference.
    int64_t addView(VariableView view);
    // A view of the array, list, map or option/result cell of `type` at `address`.
    int64_t addTypedView(VariableView::Kind kind, uint64_t address, const TipoInfo& type, const std::string& name);
    int64_t exceptionCode = -1;
    std::string exceptionMessage;

    // The agent's tables as the adapter set them; they start empty with each launch.
    std::vector<Breakpoint> breakpoints;
    std::vector<FunctionBreakpoint> functionBreakpoints;
    std::vector<DataBreakpoint> dataBreakpoints;
    // Changes asked for while the program ran and could not be stopped: the latest
    // request per method and source, applied in order at the next stop.
    struct DeferredChange {
        std::string method;
        std::string key;
        JsonValue params;
    };
    std::vector<DeferredChange> deferredChanges;
};

// Milliseconds the adapter waits for the agent to connect and for the handshake
// (KVOR_DBG_TIMEOUT_MS, default 10000).
int debugConnectTimeoutMs();
// How long an ending target may take to leave after "quit" before it is killed: 1 s,
// or KVOR_DAP_QUIT_GRACE_MS.
int quitGraceMs();

}  // namespace kvor
