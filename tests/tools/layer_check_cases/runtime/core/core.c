#include "runtime.h"
#include "core/checks.h"
#include "frontend/ast.h"
