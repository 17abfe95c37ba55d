// The debug pipe's server socket (see debug_socket.h).
#include "platform/debug_socket.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kvor {

namespace {

// A socket path must fit sockaddr_un::sun_path with its terminating NUL.
constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// The 12 counts "/kvor-XXXXXX" and the 1 the slash before the name. With a 5-byte name and the
// 107-byte limit, a runtime directory of up to 107 - 12 - 1 - 5 = 89 bytes is used; a longer one
// falls back to /tmp.
std::string privateDirectoryBase(const std::string& name) {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    // Room for the directory's own name ("/kvor-XXXXXX") and the socket's ("/" + name).
    if (runtimeDir != nullptr && runtimeDir[0] == '/' &&
        std::strlen(runtimeDir) + 12 + 1 + name.size() <= kMaxSocketPath)
        return runtimeDir;
    return "/tmp";
}

}  // namespace

bool DebugSocketServer::listenAt(const std::string& name, std::string& error) {
    // Drops the socket and directory of an earlier call, so their names aren't lost when the
    // members are overwritten.
    close();
    std::string pattern = privateDirectoryBase(name) + "/kvor-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer ending in NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {  // mkdtemp makes it with mode 0700
        error = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    // Recorded as soon as the directory exists, so that close() can remove it on each failure
    // below.
    directory_ = buffer.data();
    path_ = directory_ + "/" + name;
    // The /tmp fallback was chosen without measuring the name, so the full path is checked here.
    // This must precede the memcpy, which copies the path and its NUL into the fixed-size
    // sun_path.
    if (path_.size() > kMaxSocketPath) {
        error = "caminho do socket longo demais: " + path_;
        close();
        return false;
    }
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 4) != 0) {
        // The message is built before close(), whose own system calls may overwrite errno.
        error = std::string("socket: ") + std::strerror(errno);
        close();
        return false;
    }
    return true;
}

int DebugSocketServer::acceptPeer(pid_t pid, int childPidfd, int timeoutMs, std::string& error) {
    using Clock = std::chrono::steady_clock;
    // One fixed deadline covers the whole loop, so rejected peers and interrupted polls don't
    // extend the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Rounds down to whole milliseconds: with 0.4 ms left this is 0 and counts as expired. The
        // check also keeps negative values from poll, which would take them as no limit. A
        // `timeoutMs` of 0 fails without looking at the socket.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            error = "tempo esgotado";
            return -1;
        }
        pollfd fds[2] = {{listener_, POLLIN, 0}, {childPidfd, POLLIN, 0}};
        const int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return -1;
        }
        if (n == 0) continue;
        // The listener is looked at before the pidfd, so a connection the child made just before
        // ending is still accepted.
        if (fds[0].revents & POLLIN) {
            // The listener is non-blocking, so a connection that vanished after poll gives an
            // error here instead of a hang. On Linux the accepted socket doesn't inherit that flag
            // and is blocking.
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ucred cred{};
            socklen_t length = sizeof cred;
            // The kernel fills in these credentials when the peer connects; the peer doesn't
            // supply them itself. Both the user and the process id must match.
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == getuid() &&
                cred.pid == pid)
                return fd;
            ::close(fd);  // another process found the socket: not our child
            continue;
        }
        if (fds[1].revents != 0) {
            error = "o processo terminou";
            return -1;
        }
    }
}

void DebugSocketServer::close() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    // The socket file goes first because rmdir removes only an empty directory. If bind never ran
    // there is no file, and the failed unlink is ignored.
    if (!path_.empty()) unlink(path_.c_str());
    if (!directory_.empty()) rmdir(directory_.c_str());
    path_.clear();
    directory_.clear();
}

int debugPauseSignal() { return SIGUSR1; }

// send may take only part of the text, so the loop goes on from `done`. A closed peer gives false,
// possibly after some of the text has gone out; an empty text gives true without a call.
bool sendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace kvor
