// Planted: the driver reaches x64 past its entry header (LLVM through it) and sema past its interface.
#include "x64/x64.h"
#include "x64/codegen.h"
#include "llvm/llvm.h"
#include "middle/lower.h"
#include "sema/checker.h"
#include "sema/semantic.h"
#include "sema/match_check.h"
