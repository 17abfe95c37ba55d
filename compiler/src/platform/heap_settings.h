// Allocator settings for a process that runs one build and then exits.
#pragma once

namespace kvor {

// Tunes the C heap for a short-lived process that builds large trees and frees little.
// Freed memory stays in the heap for reuse instead of going back to the operating system
// to be faulted in again, and heaps ask for large pages, so a compilation costs one page
// fault per 2 MB instead of one per 4 KB where the system grants them. Untouched heap
// costs no memory. `concurrentCompiles` is how many compilations may run at the same time
// on threads of their own (the jobs of a project build), 1 for everything else:
// - 1: every thread allocates from the one main heap, which grows in large steps.
// - more: each thread gets a heap of its own, so concurrent compilations never wait on a
//   shared allocator lock; a thread that ends leaves its heap, with the memory its
//   compilation freed, to the next thread that starts. Such a thread calls
//   `adviseLargePagesForThreadHeap` first.
// Call it first thing in `main`, before any other thread starts: the allocator fixes its
// number of heaps when the second thread first allocates. Every mode works without it;
// nothing depends on it.
void tuneHeapForOneShotProcess(unsigned concurrentCompiles = 1);

// Asks for large pages over the heap that the calling thread allocates from, when that is
// a heap of its own (see above). Harmless anywhere else.
void adviseLargePagesForThreadHeap();

}  // namespace kvor
