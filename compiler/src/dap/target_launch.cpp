// "launch": the debug build, the target process with its standard streams on pipes,
// the debug socket and its one peer, the threads that serve the target, the
// handshake; and the target's end.
#include <cerrno>
#include <utility>
#include <unistd.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include "dap/dap_server.h"
#include "foundation/utf8.h"
#include "platform/process.h"

namespace kvor {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void joinIfRunning(std::thread& thread) {
    if (thread.joinable()) thread.join();
}

}  // namespace

void DapServer::handleLaunch(const JsonValue& id, const JsonValue& params) {
    programPath = params.get("program").asString("");
    if (programPath.empty()) return sendError(id, DapError::kLaunchArgument, "launch: campo 'program' (caminho do .kvor) ausente");
    // One target at a time: an earlier one is ended and its threads joined first.
    if (target) endTarget();
    launched = false;
    std::string error;
    if (!buildDebugTarget(error)) return sendError(id, DapError::kLaunchBuild, error);
    if (!spawnTarget(error)) {
        endTarget();
        return sendError(id, DapError::kLaunchProcess, "launch: " + error);
    }
    if (!handshake(error)) {
        endTarget();
        return sendError(id, DapError::kLaunchHandshake, "launch: " + error);
    }
    launched = true;
    sendResult(id, JsonValue::object());
    sendNotification("initialized", JsonValue::object());
}

bool DapServer::spawnTarget(std::string& error) {
    target = std::make_unique<DebugTarget>();
    DebugTarget& t = *target;
    const std::string name = "kvor_dbg_" + std::to_string(getpid()) + "_" + std::to_string(launchNumber++);
    std::string detail;
    if (!t.socketServer.listenAt(name, detail)) {
        error = "criação do socket do debugger falhou: " + detail;
        return false;
    }
    // The socket's path reaches the child through its own environment alone.
    if (!t.child.start({exePath}, environmentWith({"KVOR_DBG_PIPE=" + t.socketServer.path()}), detail)) {
        error = "falha ao iniciar o processo: " + exePath + ": " + detail;
        return false;
    }
    t.socket = t.socketServer.acceptPeer(t.child.pid(), t.child.pidfd(), debugConnectTimeoutMs(), detail);
    if (t.socket < 0) {
        error = "o executável não conectou no pipe do debugger";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        runtimeLines.clear();
        pipeClosed = false;
        targetEnded = false;
    }
    terminatedSent = false;
    const int socket = t.socket;
    const int out = t.child.takeStdout();
    const int err = t.child.takeStderr();
    const int in = t.child.takeStdin();
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) | O_NONBLOCK);
    t.pipeReader = std::thread([this, socket] { readRuntimeLines(socket); });
    t.stdoutForwarder = std::thread([this, out] { forwardOutput(out, "stdout"); });
    t.stderrForwarder = std::thread([this, err] { forwardOutput(err, "stderr"); });
    t.exitWatcher = std::thread([this] { watchProcessExit(); });
    t.stdinWriter = std::thread([this, in] { writeChildInput(in); });
    return true;
}

bool DapServer::handshake(std::string& error) {
    meta = DebugMetadata{};
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(debugConnectTimeoutMs());
    const std::string first = nextRuntimeLine(deadline);
    if (first != "ready") {
        bool closed = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            closed = pipeClosed;
        }
        error = first.empty() && !closed && Clock::now() >= deadline
                    ? "handshake: tempo esgotado"
                    : "handshake: esperado 'ready', recebido '" + first + "'";
        return false;
    }
    HandshakeReader reader;
    for (;;) {
        const std::string line = nextRuntimeLine(deadline);
        if (line.empty()) {
            error = Clock::now() >= deadline ? "handshake: tempo esgotado" : "handshake: pipe fechado";
            return false;
        }
        const HandshakeReader::Step step = reader.feed(line);
        if (step == HandshakeReader::Step::Failed) {
            error = reader.error();
            return false;
        }
        if (step == HandshakeReader::Step::Done) break;
    }
    meta = std::move(reader.metadata());
    views.clear();
    // A new agent: empty tables and no stop yet.
    breakpoints.clear();
    functionBreakpoints.clear();
    dataBreakpoints.clear();
    deferredChanges.clear();
    stopFrames.clear();
    otherThreads.clear();
    otherFrames.clear();
    stopped = false;
    stopForPause = false;
    stopForPoll = false;
    pauseRequested = false;
    stepPending = false;
    exceptionCode = -1;
    exceptionMessage.clear();
    agentListening = true;
    return true;
}

void DapServer::readRuntimeLines(int socket) {
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(queueMutex);
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                runtimeLines.push_back(std::move(line));
                line.clear();
            } else if (c != '\r') {
                line += c;
            }
        }
        queueCondition.notify_all();
    }
    std::lock_guard<std::mutex> lock(queueMutex);
    pipeClosed = true;
    queueCondition.notify_all();
}

void DapServer::forwardOutput(int fd, const char* category) {
    // A character cut by a read boundary waits for the rest; ill-formed bytes become
    // U+FFFD, so every event carries valid UTF-8.
    std::string pending;
    auto send = [&](bool last) {
        const std::size_t keep = last ? 0 : incompleteUtf8Tail(pending);
        if (pending.size() == keep) return;
        JsonValue body = JsonValue::object();
        body["category"] = category;
        body["output"] = toValidUtf8(std::string_view(pending).substr(0, pending.size() - keep));
        sendNotification("output", body);
        pending.erase(0, pending.size() - keep);
    };
    char buffer[4096];
    bool stopping = false;
    for (;;) {
        if (!stopping && waitReady(fd, POLLIN, target->stop, -1) < 0) stopping = true;
        if (stopping) {
            // The target has ended: take what is already there, never wait for more
            // (a process the target started may still hold the pipe open).
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) != 1) break;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        send(false);
    }
    send(true);
    close(fd);
    std::lock_guard<std::mutex> lock(target->endMutex);
    --target->openOutputs;
    target->endCondition.notify_all();
}

void DapServer::watchProcessExit() {
    DebugTarget& t = *target;
    if (waitReady(t.child.pidfd(), POLLIN, t.stop, -1) < 0) return;
    // Everything the program wrote is in its pipes now. The forwarders take that and
    // end without waiting for the end of the pipes, which a process the program started
    // may hold open long after; the program's input has no reader left.
    t.stop.raise();
    {
        // The program's last output goes out before "terminated".
        std::unique_lock<std::mutex> lock(t.endMutex);
        t.endCondition.wait(lock, [&] { return t.openOutputs == 0 || t.ending; });
        if (t.ending) return;
    }
    // The status is read before the program is collected, which only endTarget does.
    const int status = t.child.endedStatus();
    // The loop sends "exited" and "terminated" between two requests: never ahead of
    // the answer to the request that let the program run to its end.
    std::lock_guard<std::mutex> lock(queueMutex);
    targetEnded = true;
    targetExitStatus = status;
    queueCondition.notify_all();
}

void DapServer::reportTargetEnd() {
    int status = -1;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (!std::exchange(targetEnded, false)) return;
        status = targetExitStatus;
    }
    if (sessionEnded || terminatedSent.exchange(true)) return;
    if (status >= 0) {
        JsonValue exited = JsonValue::object();
        exited["exitCode"] = static_cast<int64_t>(status);
        sendNotification("exited", exited);
    }
    JsonValue body = JsonValue::object();
    body["reason"] = "program";
    sendNotification("terminated", body);
}

void DapServer::writeChildInput(int fd) {
    DebugTarget& t = *target;
    for (;;) {
        std::string text;
        {
            std::unique_lock<std::mutex> lock(t.stdinMutex);
            t.stdinCondition.wait(lock, [&] { return !t.stdinQueue.empty() || t.stdinDone; });
            if (t.stdinQueue.empty()) break;
            text = std::move(t.stdinQueue.front());
            t.stdinQueue.pop_front();
        }
        std::size_t done = 0;
        while (done < text.size()) {
            if (waitReady(fd, POLLOUT, t.stop, -1) < 0) break;
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (done < text.size()) break;  // the reader is gone or the target is ending
    }
    close(fd);
}

void DapServer::endTarget() {
    DebugTarget& t = *target;
    {
        std::lock_guard<std::mutex> lock(t.endMutex);
        t.ending = true;
        t.endCondition.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(t.stdinMutex);
        t.stdinDone = true;
        t.stdinCondition.notify_all();
    }
    if (t.socket >= 0) {
        sendRuntime("quit");
        shutdown(t.socket, SHUT_RDWR);  // wakes the socket reader
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        pipeClosed = true;
        queueCondition.notify_all();
    }
    joinIfRunning(t.pipeReader);
    if (t.child.running()) {
        if (!t.child.waitExit(quitGraceMs())) t.child.kill();
    }
    // The watcher sees the end first when it came by itself; on disconnect the
    // session has ended and it stays silent.
    if (t.child.running()) t.child.waitExit(-1);
    t.stop.raise();
    joinIfRunning(t.exitWatcher);
    joinIfRunning(t.stdinWriter);
    joinIfRunning(t.stdoutForwarder);
    joinIfRunning(t.stderrForwarder);
    t.child.reap();
    closeFd(t.socket);
    t.socketServer.close();
    target.reset();
    // An end the loop had not reported yet goes with its target.
    std::lock_guard<std::mutex> lock(queueMutex);
    targetEnded = false;
}

}  // namespace kvor
