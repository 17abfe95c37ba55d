// kvor::SafepointPolls: the collector's safe-point polls of the function being generated.
// A poll, at a loop's back edge or the function's entry, compares the runtime's stop-request
// word with 0 and branches, only while a collection asks every thread to stop, to a slow
// path placed after the function's return, which calls kvor_gc_poll and jumps back.
// kvor_gc_poll keeps every register and the flags are dead where polls go, so a poll
// changes nothing the code around it keeps.
#pragma once

#include <string>
#include <vector>

#include "x64/asm_text.h"

namespace kvor {

class SafepointPolls {
 public:
  // The fast path at the current point of `out`: a load and compare, and a branch that is
  // not taken while no stop is requested. `label` is a fresh label of the function.
  void emitPoll(AsmText& out, const std::string& label);
  // The slow paths of the polls emitted since the last call, after the function's code.
  void emitSlowPaths(AsmText& out);

 private:
  std::vector<std::string> pending_;
};

}  // namespace kvor
