// Allocator settings for a process that runs one compilation and then exits.
#pragma once

namespace kvor {

// Tunes the C heap for a short-lived process that builds large trees and frees little:
// every thread allocates from the one main heap, which grows in large steps; freed memory
// stays in the heap for reuse instead of going back to the operating system to be faulted
// in again; and the first part of the heap asks for large pages, so a compilation costs
// one page fault per 2 MB instead of one per 4 KB where the system grants them. Untouched
// heap costs no memory. Call it first thing in `main`, before any other thread starts.
// Every mode works without it; nothing depends on it.
void tuneHeapForOneShotProcess();

}  // namespace kvor
