// "continue", the steps and "pause", and the pause reports that become "stopped"
// events: reasons, descriptions, hit counts, conditions and the automatic resume.
//
// The agent reads commands only while it listens: from the end of the handshake, and
// from each pause report until a continue or a step is written. A running program is
// reached by signalling it: its next statement pauses with a report tagged "pause".
// Such a report stops for the client only when the client asked for the pause, or
// when a breakpoint stands on that statement (which the pause kept from firing); a
// report tagged "poll" came where no breakpoint fires, a loop's back edge or a
// statement on the line its frame already stood on.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "dap/breakpoint_rules.h"
#include "dap/dap_server.h"

namespace kvor {

namespace {

// How long a change of breakpoints waits for a running program to reach a statement.
constexpr std::chrono::milliseconds kInterruptWait{1000};

// A hang guard for KVOR_DAP_HOLD_RESUME: the programs it serves stop or end at once.
constexpr std::chrono::seconds kResumeHoldLimit{30};

}  // namespace

void DapServer::handleContinue(const JsonValue& id, const JsonValue& params) {
    if (!target || target->socket < 0) return sendError(id, DapError::kRuntimePipeClosed, "pipe do runtime fechado");
    // While the program runs the agent would read this only at its next stop and
    // resume behind the client's back: the program already runs, so nothing is sent.
    if (!agentListening) return sendResult(id, JsonValue::object());
    std::string command = "continue";
    if (params.isObject() && params.has("threadId")) {
        const int64_t tid = params.get("threadId").asInt(0);
        if (tid > 0 && tid == currentThread) command += " " + std::to_string(tid);
    }
    if (!resumeAgent(command)) return sendError(id, DapError::kRuntimePipeClosed, "pipe do runtime fechado");
    sendResult(id, JsonValue::object());
}

void DapServer::handleStep(const JsonValue& id, const JsonValue& params, const char* command) {
    if (!target || target->socket < 0) return sendError(id, DapError::kRuntimePipeClosed, "pipe do runtime fechado");
    if (!stopped || !agentListening) return sendError(id, DapError::kStepWhileRunning, "programa em execução: passo só numa parada");
    // Thread 0 is the id "threads" gives before the first stop; it and a missing id
    // mean the stopped thread.
    int64_t tid = params.get("threadId").asInt(0);
    if (tid == 0) tid = currentThread;
    if (tid != currentThread) return sendError(id, DapError::kStepOtherThread, "passo pedido para a thread " + std::to_string(tid) +
                                                          ", parada na thread " + std::to_string(currentThread));
    const int64_t stepping = currentThread;
    if (!resumeAgent(command)) return sendError(id, DapError::kRuntimePipeClosed, "pipe do runtime fechado");
    stepPending = true;
    stepThread = stepping;
    sendResult(id, JsonValue::object());
}

void DapServer::handlePause(const JsonValue& id, const JsonValue& /*params*/) {
    if (!target || target->socket < 0) return sendError(id, DapError::kRuntimePipeClosed, "pipe do runtime fechado");
    // Already paused: there is nothing to ask, and nothing may linger for a later stop.
    if (stopped && agentListening) return sendResult(id, JsonValue::object());
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (pipeClosed) return sendError(id, DapError::kRuntimePipeClosed, "pipe do runtime fechado");
    }
    // Held before its first statement, the program pauses there once it is continued.
    if (!target->child.signal(debugPauseSignal())) return sendError(id, DapError::kRuntimePipeClosed, "pipe do runtime fechado");
    pauseRequested = true;
    sendResult(id, JsonValue::object());
}

DapServer::AgentAccess DapServer::reachAgent() {
    if (!target || target->socket < 0) return AgentAccess::Gone;
    if (agentListening) return AgentAccess::Listening;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (pipeClosed) return AgentAccess::Gone;
    }
    // A step under way ends by itself at its next statement; a pause would end it early.
    if (!stepPending && !target->child.signal(debugPauseSignal())) return AgentAccess::Gone;
    const Clock::time_point deadline = Clock::now() + kInterruptWait;
    for (;;) {
        const std::string line = nextRuntimeLine(deadline);
        if (line.starts_with("paused ")) {
            readStopReport(line);
            applyDeferredChanges();
            return AgentAccess::Interrupted;
        }
        if (line.empty()) {
            std::lock_guard<std::mutex> lock(queueMutex);
            return pipeClosed ? AgentAccess::Gone : AgentAccess::Running;
        }
        // Anything else is a stale reply.
    }
}

void DapServer::handleStop(const std::string& report) {
    readStopReport(report);
    applyDeferredChanges();
    decideStop();
}

void DapServer::readStopReport(const std::string& report) {
    long long tid = 0, depth = 0;
    std::sscanf(report.c_str() + 7, "%lld %lld", &tid, &depth);
    stopped = true;
    agentListening = true;
    std::string tag;
    const std::string after = report.substr(7);
    const std::size_t first = after.find(' ');
    const std::size_t second = first == std::string::npos ? first : after.find(' ', first + 1);
    if (second != std::string::npos) tag = after.substr(second + 1);
    const bool watchReport = tag.starts_with("wp");
    const bool exceptionReport = !watchReport && tag.starts_with("excp");
    stopForPoll = tag == "poll";
    stopForPause = tag == "pause" || stopForPoll;
    currentThread = tid;
    // An untagged report is a breakpoint's, of the stepping thread too: a step that runs
    // into a breakpoint stops there as at a breakpoint.
    stopForStep = tag == "step";
    stopFrames.clear();
    otherThreads.clear();
    otherFrames.clear();
    stopWatchSlot = -1;
    exceptionCode = -1;
    exceptionMessage.clear();
    for (long long i = 0; i < depth; ++i) {
        const std::string line = nextRuntimeLine();
        if (!line.starts_with("frame ")) break;
        long long fn = 0, at = 0;
        char base[32];
        if (std::sscanf(line.c_str() + 6, "%lld %lld %31s", &fn, &at, base) == 3) stopFrames.push_back({fn, at, base});
    }
    if (watchReport) {
        const std::string line = nextRuntimeLine();
        if (line.starts_with("wp ")) stopWatchSlot = std::atoll(line.c_str() + 3);
    }
    if (exceptionReport) {
        const std::string line = nextRuntimeLine();
        if (line.starts_with("excp ")) {
            const std::string rest = line.substr(5);
            exceptionCode = std::atoll(rest.c_str());
            const std::size_t blank = rest.find(' ');
            if (blank != std::string::npos) exceptionMessage = rest.substr(blank + 1);
        }
    }
    std::reverse(stopFrames.begin(), stopFrames.end());
}

Breakpoint* DapServer::breakpointAtStop() {
    if (stopFrames.empty()) return nullptr;
    const StopFrame& top = stopFrames.front();
    for (Breakpoint& bp : breakpoints)
        if (bp.function == top.function && bp.line == top.line) return bp.logMessage.empty() ? &bp : nullptr;
    return nullptr;
}

void DapServer::decideStop() {
    std::string reason = "breakpoint";
    std::string description;
    const std::string line = stopFrames.empty() ? "" : std::to_string(stopFrames.front().line);
    if (exceptionCode >= 0) {
        reason = "exception";
        description = exceptionMessage.empty() ? "exceção" : exceptionMessage;
    } else if (stopWatchSlot >= 0) {
        reason = "data breakpoint";
        for (const DataBreakpoint& watch : dataBreakpoints) {
            if (watch.active && watch.slot == stopWatchSlot) {
                description = watch.description;
                break;
            }
        }
        if (description.empty()) description = "watchpoint de escrita";
    } else if (stopForPause && pauseRequested) {
        reason = "pause";
        description = "execução pausada manualmente";
    } else if (stopForStep) {
        reason = "step";
        description = "passo concluído";
    } else if (Breakpoint* bp = stopForPoll ? nullptr : breakpointAtStop()) {
        if (!bp->hitCondition.empty()) {
            if (!hitConditionMet(bp->hitCondition, countBreakpointHit(*bp))) return continueAutomatically();
            description = "breakpoint (hit-count '" + bp->hitCondition + "') na linha " + line;
        }
        const std::string condition = bp->condition;  // the evaluation may not outlive `bp`
        if (condition.empty()) {
            if (description.empty()) description = "breakpoint na linha " + line;
        } else {
            std::string error;
            const int truth =
                evaluateCondition(condition, [this](const std::string& name) { return resolveName(name); }, error);
            if (truth == 0) return continueAutomatically();
            description = truth > 0 ? "breakpoint condicional '" + condition + "' verdadeira"
                                    : "erro ao avaliar a condição '" + condition + "': " + error;
        }
    } else if (stopForPause) {
        // A pause for a change of breakpoints, or one the client's request no longer
        // wants (an earlier stop answered it): the program goes on unseen.
        return continueAutomatically();
    }
    pauseRequested = false;
    if (currentThread == stepThread) stepPending = false;
    sendStopped(reason, description);
}

void DapServer::sendStopped(const std::string& reason, const std::string& description) {
    JsonValue body = JsonValue::object();
    body["reason"] = reason;
    if (!description.empty()) body["description"] = description;
    body["threadId"] = currentThread;
    // Only the thread that reports stops: the program's other threads run on until
    // they reach a breakpoint of their own.
    body["allThreadsStopped"] = false;
    sendNotification("stopped", body);
}

void DapServer::continueAutomatically() {
    pauseRequested = false;
    // A stop the client does not see leaves the stepping thread's step under way.
    resumeAgent(stepPending && currentThread == stepThread ? "resume" : "continue");
}

bool DapServer::resumeAgent(const std::string& command) {
    if (!sendRuntime(command)) return false;
    agentListening = false;
    stopped = false;
    stopFrames.clear();
    otherThreads.clear();
    otherFrames.clear();
    if (holdResume_) holdAfterResume();
    return true;
}

void DapServer::holdAfterResume() {
    std::unique_lock<std::mutex> lock(queueMutex);
    queueCondition.wait_for(lock, kResumeHoldLimit, [this] { return !runtimeLines.empty() || targetEnded; });
}

}  // namespace kvor
