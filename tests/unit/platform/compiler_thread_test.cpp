// Compiler threads: the body runs once on its own thread, which is joined like a
// std::thread, and has room for recursion far deeper than a default thread stack.
#include "platform/compiler_thread.h"

#include <atomic>
#include <cstddef>
#include <utility>

#include <gtest/gtest.h>

namespace {

// Recurses `depth` times with a kilobyte of locals in each frame; returns depth.
__attribute__((noinline)) std::size_t recurse(std::size_t depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == 0) return frame[0];
    return 1 + recurse(depth - 1) + (frame[0] & 0);
}

TEST(CompilerThreadTest, RunsTheBodyOnceAndJoins) {
    std::atomic<int> runs{0};
    kvor::CompilerThread thread([&runs] { ++runs; });
    kvor::CompilerThread moved = std::move(thread);
    EXPECT_FALSE(thread.joinable());
    ASSERT_TRUE(moved.joinable());
    moved.join();
    EXPECT_FALSE(moved.joinable());
    EXPECT_EQ(runs.load(), 1);
}

TEST(CompilerThreadTest, StackHoldsRecursionBeyondTheDefaultThreadStack) {
    // 64 MB of frames: eight times a default thread stack.
    std::size_t reached = 0;
    kvor::CompilerThread thread([&reached] { reached = recurse(64 * 1024); });
    thread.join();
    EXPECT_EQ(reached, 64u * 1024u);
}

}  // namespace
