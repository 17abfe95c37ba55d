#include "middle/hir_walk.h"
// The back ends do not include each other.
#include "llvm/emit.h"
#include "runtime/runtime_api.h"
#include "runtime/core/table.def"
#include "runtime/core/core.h"
