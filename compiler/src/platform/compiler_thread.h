// A thread for compiler work on a stack as deep as that of kvorc's own compiling thread.
#pragma once

#include <cstddef>
#include <functional>

#include <pthread.h>

namespace kvor {

// The stack of a thread that runs the compiler's passes: they walk syntax trees and the
// HIR recursively, and a flat chain of operators nests as deep as it is long. Only the
// pages a compilation reaches are committed.
inline constexpr std::size_t kCompilerStackBytes = std::size_t{1} << 30;

// Runs `body` on a new thread with a stack of `kCompilerStackBytes` (the system's default
// stack when that much address space is refused). Must be joined before it is destroyed,
// like std::thread; movable, not copyable.
class CompilerThread {
public:
    CompilerThread() = default;
    explicit CompilerThread(std::function<void()> body);
    CompilerThread(CompilerThread&& other) noexcept;
    CompilerThread& operator=(CompilerThread&& other) noexcept;
    CompilerThread(const CompilerThread&) = delete;
    CompilerThread& operator=(const CompilerThread&) = delete;
    ~CompilerThread();

    bool joinable() const { return started_; }
    void join();

private:
    pthread_t thread_{};
    bool started_ = false;
};

}  // namespace kvor
