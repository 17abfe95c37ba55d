// Facts of a function body that every generator reads before generating its code: which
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
  // Locals whose object may outlive the function, which therefore never releases it: the
  // one rule every generator (x64 from HIR and from the syntax tree, LLVM) reads. A
  // local's object stays with the function only when every use reads it in place (an
  // element or field access, a length, a comparison, a unary operator, a dropped value
  // or a condition, a print or text of it, a library row whose result is of another
  // kind, the receiver of a list, map, channel or task operation, a class method's
  // receiver) or copies it into another plain local, whose fate it then shares. Every
  // other use lets it escape:
  // a return or throw, a store into a field, element, global or by-reference parameter,
  // an argument of a user function (by-reference ones too), an Add, Put or Send, a
  // literal, an option, result or variant, a closure or task capture, and any form not
  // named here. Conditional and match values, `??` and rest patterns reach their place
  // through lowering temporaries, so they share the place's fate.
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
