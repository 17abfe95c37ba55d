// Facts of a function body that every back end reads before generating its code: which
// locals have their storage addressed, which locals' objects may be held elsewhere once
// the function returns (so the function never frees them), and whether a try statement
// occurs; which values are new objects nobody else holds; which are integers made text.
#pragma once

#include <set>
#include <string>

#include "frontend/ast.h"
#include "frontend/hir.h"

namespace kvor {

struct HirBodyFacts {
  // Locals whose storage is addressed: by-reference arguments, increments and compound
  // assignments, element and field writes, address-of and pointer arguments.
  std::set<std::string> addressedNames;
  // Locals whose object escapes: passed to a call, stored into a field, element, global,
  // by-reference parameter, collection, literal or option, captured, returned.
  std::set<std::string> escapingNames;
  bool hasTry = false;
};

// Walks `body` (nested blocks, spawn and parallel bodies included; lambda and spawn
// expression bodies not). `decl` may be null.
HirBodyFacts collectHirBodyFacts(const FunctionDecl* decl, const HirBlock* body);

// True when the value of `e` is a new object that nobody else holds: a construction, a
// literal, or a call result other than the reads that hand out stored objects (map get,
// channel receive, task wait, option and result unwraps). False for null.
bool isFreshHirValue(const HirExpr* e);

// True for a call kind whose result is an object stored elsewhere: the reads above.
bool handsOutStoredValue(int32_t callKind);

// The integer operand of a conversion to text (to_str of an int or uint value), or null:
// a concatenation appends such an integer's digits without making its text first.
const HirExpr* integerMadeText(const HirExpr* e);

}  // namespace kvor
