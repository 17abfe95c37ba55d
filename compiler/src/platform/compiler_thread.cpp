/*
 * Starts a pthread with a large stack, falling back to default attributes, and passes the callable
 * to it through a heap pointer that runBody frees. started_ tells whether thread_ names a thread
 * still to be joined: the constructor sets it, a move hands it over and join() clears it.
 * Destroying or assigning over an object while it is set terminates the process.
 */
#include "platform/compiler_thread.h"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace kvor {

namespace {

void* runBody(void* data) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(data));
    (*body)();
    return nullptr;
}

}  // namespace

CompilerThread::CompilerThread(std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    int status = pthread_attr_init(&attributes);
    if (status == 0) {
        status = pthread_attr_setstacksize(&attributes, kCompilerStackBytes);
        if (status == 0) status = pthread_create(&thread_, &attributes, runBody, owned.get());
        pthread_attr_destroy(&attributes);
    }
    // Without the large stack (a limit on address space) the thread still runs.
    if (status != 0) status = pthread_create(&thread_, nullptr, runBody, owned.get());
    // When both attempts fail, no thread received the callable, so `owned` still frees it during
    // this throw.
    if (status != 0) throw std::system_error(status, std::generic_category(), "pthread_create");
    owned.release();  // the thread owns it now
    started_ = true;
}

CompilerThread::CompilerThread(CompilerThread&& other) noexcept
    : thread_(other.thread_), started_(std::exchange(other.started_, false)) {}

CompilerThread& CompilerThread::operator=(CompilerThread&& other) noexcept {
    if (started_) std::terminate();
    thread_ = other.thread_;
    started_ = std::exchange(other.started_, false);
    return *this;
}

CompilerThread::~CompilerThread() {
    if (started_) std::terminate();
}

void CompilerThread::join() {
    if (!started_) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "join");
    const int status = pthread_join(thread_, nullptr);
    // Cleared before the status check, so an object whose pthread_join failed can still be
    // destroyed without terminating the process.
    started_ = false;
    if (status != 0) throw std::system_error(status, std::generic_category(), "pthread_join");
}

}  // namespace kvor
