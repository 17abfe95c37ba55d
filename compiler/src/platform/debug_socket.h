// The adapter's end of the debug pipe: a Unix-domain stream socket in a private
// directory (mode 0700), accepting exactly one peer, which must run as this user with
// the expected process id. The socket and its directory are removed by close().
#pragma once

#include <string>

#include <sys/types.h>

namespace kvor {

class DebugSocketServer {
public:
    DebugSocketServer() = default;
    ~DebugSocketServer() { close(); }
    DebugSocketServer(const DebugSocketServer&) = delete;
    DebugSocketServer& operator=(const DebugSocketServer&) = delete;

    // Makes the directory under $XDG_RUNTIME_DIR (or /tmp when that is unset, not
    // absolute or too long) and listens on `name` inside it. False with `error` set.
    bool listenAt(const std::string& name, std::string& error);

    // The socket's full path (at most 107 bytes); "" before listenAt.
    const std::string& path() const { return path_; }

    // Accepts connections until one comes from process `pid` of this user, the
    // pidfd `childPidfd` becomes readable (the child ended), or `timeoutMs` passes.
    // Connections from any other peer are closed. The connected descriptor
    // (close-on-exec), or -1 with `error` naming the cause.
    int acceptPeer(pid_t pid, int childPidfd, int timeoutMs, std::string& error);

    // Stops listening; removes the socket file and the directory.
    void close();

private:
    int listener_ = -1;
    std::string directory_;
    std::string path_;
};

// The signal with which the adapter asks the debugger agent in a running program to
// pause at the next statement any thread reaches (the agent's handler turns it into
// its pause request).
int debugPauseSignal();

// Writes a whole text on a connected socket without raising SIGPIPE.
bool sendAll(int fd, const std::string& text);

}  // namespace kvor
