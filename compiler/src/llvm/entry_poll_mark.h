// The mark by which the LLVM emitter hands the entry-poll rule's answer
// (middle/entry_poll_point.h) to the poll pass, which runs on the optimised module. Kept
// free of other headers: the LLVM object module includes it too.
#pragma once

namespace kvor {

// The string attribute of a function whose body, by the rule, needs no entry poll.
inline constexpr const char kNoEntryPollMark[] = "kvor-no-entry-poll";

}  // namespace kvor
