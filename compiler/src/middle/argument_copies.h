// Which struct arguments of a call the caller copies: a struct is a value, so the callee
// must see it as it was when its argument was evaluated, even when a later argument of
// the same call changes the struct. The one rule the lowering and the syntax-tree
// generator read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frontend/ast.h"

namespace kvor {

// True for `++` and `--`, before or after their operand: they write it.
bool changesOperandInPlace(int32_t unaryOp);

// True when evaluating `expr` cannot write memory: literals, names of locals, parameters,
// globals and fields (no property), field reads, list, array and string items, operators
// on scalars and strings (no `++`/`--`, no user operator method), conditionals and casts
// of such operands. A null expression (a parameter's zero default) writes nothing. Any
// other form (a call, an assignment, `new`, a lambda, a match ...) may write.
bool cannotWriteMemory(const Expr* expr);

// Whether the struct argument `args[index]`, passed by value, must be copied by the
// caller when it is evaluated: some argument after it (defaults included) may write
// memory, and it is not a value of its own already (a `new` or a user call's result).
bool structArgumentNeedsCopy(const std::vector<const Expr*>& args, size_t index);

}  // namespace kvor
