// Heap settings for concurrent compilations: every compiling thread allocates from a heap
// of its own, and a thread that starts after one ended takes over that one's heap.
#include "platform/heap_settings.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The allocator's heaps for threads other than the main one are mappings of this size,
// aligned to it.
constexpr uintptr_t kThreadHeap = uintptr_t{64} << 20;

uintptr_t heapOf(uintptr_t address) { return address & ~(kThreadHeap - 1); }

// Runs in a process of its own: the allocator fixes its number of heaps when a second
// thread first allocates, so the settings must come before any thread.
int separateHeapsThenReuse() {
    kvor::tuneHeapForOneShotProcess(2);
    const auto brk = reinterpret_cast<uintptr_t>(sbrk(0));
    uintptr_t first = 0, second = 0, third = 0;
    std::latch bothAllocated(2);
    auto allocateTogether = [&bothAllocated](uintptr_t& address) {
        void* block = std::malloc(64);
        address = reinterpret_cast<uintptr_t>(block);
        bothAllocated.arrive_and_wait();
        std::free(block);
    };
    std::thread a(allocateTogether, std::ref(first));
    std::thread b(allocateTogether, std::ref(second));
    a.join();
    b.join();
    std::thread c([&third] {
        void* block = std::malloc(64);
        third = reinterpret_cast<uintptr_t>(block);
        std::free(block);
    });
    c.join();
    const bool own = first > brk && second > brk && heapOf(first) != heapOf(second);
    const bool reused = heapOf(third) == heapOf(first) || heapOf(third) == heapOf(second);
    return (own ? 0 : 1) | (reused ? 0 : 2);
}

TEST(HeapSettingsTest, ConcurrentCompilesEachHaveAHeapAndLeaveItToTheNextThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator replaces the C heap";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 1: threads shared a heap; 2: a new thread got a fresh heap.
    EXPECT_EXIT(std::exit(separateHeapsThenReuse()), testing::ExitedWithCode(0), "");
}

}  // namespace
