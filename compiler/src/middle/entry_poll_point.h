// The entry-poll rule: where a function's safe-point poll for recursion goes. It is stated
// here once, and every generator follows it as far as it can see.
//
// Loops poll on their own. A function polls once on entry so that recursion without loops
// still reaches a safe point in bounded time. Statements at the start of its body that can
// neither loop nor call (a base case that returns) run in bounded time, so the poll may
// wait until after them, and the paths that return there pass no poll at all. A body made
// only of such statements needs no entry poll: no call of it can come back to it. Polling
// earlier than the rule says is always sound; later never is.
//
// How each generator follows it:
// - x64 from HIR places the poll where entryPoll says.
// - x64 from the syntax tree has no HIR to find a bounded start in: it polls at entry, the
//   earliest place the rule allows (ast_functions.cpp).
// - LLVM: the emitter marks each function whose body needs no entry poll with
//   kNoEntryPollMark (llvm/entry_poll_mark.h). The poll pass runs after optimisation, when statements are gone, so
//   it polls at entry (never after a start) every other function that a call may still
//   come back to: one that calls code of the module or through a pointer, or whose address
//   is taken. That test also covers the functions the emitter writes without HIR
//   (llvm/safepoint_polls_plugin.cpp).
#pragma once

#include <cstddef>

#include "frontend/hir.h"

namespace kvor {

// Where the rule puts the entry poll of a function.
struct EntryPoll {
  enum class Place {
    AtEntry,          // before the body (no body, an empty one, or one that may call at once)
    BeforeStatement,  // before `statement`, after the bounded start
    None,             // the whole body is a bounded start
  };
  Place place = Place::AtEntry;
  size_t statement = 0;  // BeforeStatement: the first top-level statement that may loop or call
};

// The entry poll of a function whose HIR body is `body` (null for a function without one).
EntryPoll entryPoll(const HirBlock* body);

// The index of the first top-level statement of `body` that may loop or call (a function,
// a method, a closure, a property, a user-defined comparison): the entry poll goes before
// it. body.stmts.size() when no statement may.
size_t entryPollStatement(const HirBlock& body);

}  // namespace kvor
