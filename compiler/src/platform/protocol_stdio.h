// Standard input and output as the byte channel of a protocol server: the protocol gets
// a private descriptor for what was standard output, while descriptor 1 is pointed at
// standard error, so that a stray print anywhere in the process can never corrupt the
// protocol stream. A client that vanishes mid-write ends the server's writes, not the
// process.
#pragma once

#include <streambuf>

#include "platform/wakeup.h"

namespace kvor {

// Ignores SIGPIPE for the whole process: a write to a closed pipe then fails with EPIPE.
void ignoreBrokenPipe();

// Moves standard output out of the way: returns a new descriptor (close-on-exec) for what
// descriptor 1 was, and makes descriptor 1 a copy of descriptor 2. Pending C and C++
// output is flushed first. Returns -1 (and changes nothing) when a descriptor cannot be
// duplicated.
int takeOverStandardOutput();

// An unbuffered output stream buffer over a file descriptor it does not own. Every
// write goes to the descriptor at once (retried on EINTR and short writes); a failed
// write makes the owning stream bad.
class FdOutputBuffer : public std::streambuf {
public:
    explicit FdOutputBuffer(int fd) : fd_(fd) {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type ch) override;

private:
    int fd_;
};

// A buffered input stream buffer over a file descriptor it does not own, which another
// thread can stop: after stop() a blocked or later read reports the end of input, so
// the reading thread can be joined.
class FdInputBuffer : public std::streambuf {
public:
    explicit FdInputBuffer(int fd) : fd_(fd) {}
    void stop() { wakeup_.raise(); }

protected:
    int_type underflow() override;

private:
    int fd_;
    Wakeup wakeup_;
    char buffer_[4096];
};

}  // namespace kvor
