// Which barrier a store needs: the one rule that the lowering writes into each HIR
// assignment and that the syntax-tree generator applies to its own targets.
#pragma once

#include <functional>
#include <string>

#include "frontend/hir.h"
#include "frontend/type.h"

namespace kvor {

// Where a stored word lands, as far as the collector cares.
enum class StoreTarget {
  Local,        // a local variable or temporary (read by every scan of the stacks)
  Global,       // a global or module variable (a permanent root)
  RefParam,     // the target of a `ref` or `out` parameter: any address
  ListItem,     // an item of a list
  MapSlot,      // a slot of a map (written by the runtime)
  ObjectField,  // a word inside a managed object: a field, a field of `this`, an element
                // of a fixed array held by an object
  Other,        // anything else that is stored through an address
};

// The barrier of a store of a `stored` value into `target`: none when the value names no
// managed block or the target is a root; else the card of a list item, the runtime's
// card of a map slot, the remembered set of an object, or the barrier of an address.
StoreBarrier::Value storeBarrierFor(StoreTarget target, const Type& stored);

// The target kind of a HIR store target; `isByRefParam` says whether a variable name is a
// `ref` or `out` parameter of the function being lowered.
StoreTarget storeTargetOf(const HirExpr& target, const std::function<bool(const std::string&)>& isByRefParam);

}  // namespace kvor
