// Where a function's safe-point poll for recursion goes. A function polls on entry so that
// recursion without loops still reaches a safe point in bounded time; statements at the start
// of its body that can neither loop nor reach generated code (a base case that returns) run
// in bounded time, so the poll may wait until after them, and the paths that return there
// pass no poll at all.
#pragma once

#include <cstddef>

#include "frontend/hir.h"

namespace kvor {

// The index of the first top-level statement of `body` that may loop or call (a function,
// a method, a closure, a property, a user-defined comparison): the entry poll goes before
// it. body.stmts.size() when no statement may, and the function needs no entry poll.
size_t entryPollStatement(const HirBlock& body);

}  // namespace kvor
