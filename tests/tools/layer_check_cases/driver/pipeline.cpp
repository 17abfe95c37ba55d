// Planted: the driver reaches the x64 generator past its entry header, LLVM through it.
#include "x64/x64.h"
#include "x64/codegen.h"
#include "llvm/llvm.h"
#include "middle/lower.h"
