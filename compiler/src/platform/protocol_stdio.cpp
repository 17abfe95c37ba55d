// Descriptor plumbing for the protocol servers (see protocol_stdio.h).
#include "platform/protocol_stdio.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace kvor {

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

int takeOverStandardOutput() {
    // Both flushes come before the dup2 below: text still buffered at that point would otherwise
    // come out on standard error.
    std::cout.flush();
    std::fflush(stdout);
    // The minimum of 3 keeps the copy off descriptors 0 to 2 even when one of those is closed.
    const int protocol = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocol < 0) return -1;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(protocol);
        return -1;
    }
    return protocol;
}

std::streamsize FdOutputBuffer::xsputn(const char* data, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        // Ending here returns the short count, which is how the caller learns that the write
        // failed.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type ch) {
    // An eof argument carries no character to write, so success is reported with a value other
    // than eof.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

FdInputBuffer::int_type FdInputBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
        // Waiting before the read is what lets stop() interrupt it; the wake-up is not cleared
        // here, so later calls end too.
        if (waitReady(fd_, POLLIN, wakeup_, -1) < 0) return traits_type::eof();
        const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return traits_type::eof();
        // After a read of 10 bytes the next 10 characters come from buffer_ without another system
        // call.
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(*gptr());
    }
}

}  // namespace kvor
