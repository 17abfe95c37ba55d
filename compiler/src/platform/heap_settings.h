// Allocator settings for a process that runs one compilation and then exits.
#pragma once

namespace kvor {

// Tunes the C heap for a short-lived process that builds large trees and frees little:
// every thread allocates from the one main heap, which grows in large steps, and freed
// memory (large blocks included) stays in the heap for reuse instead of going back to
// the operating system to be faulted in again. Call it first thing in `main`, before
// any other thread starts. Long-running modes work either way; nothing depends on it.
void tuneHeapForOneShotProcess();

}  // namespace kvor
