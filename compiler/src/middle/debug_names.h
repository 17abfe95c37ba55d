// The names under which the debugger shows the functions of a program: as the program
// writes them, type arguments included.
#pragma once

#include <string>

#include "frontend/decl.h"
#include "sema/semantic.h"

namespace kvor {

// "largest<int>", "Stack<int>.Push", "Box.Show<int>" for code of the program's own file;
// an imported module's functions and methods behind its name, "coll.mapSum",
// "coll.Stack<string>.Push". Lifted lambda and task bodies are named by liftedFrameName.
std::string debugFunctionName(const Semantic& semantic, const FunctionDecl& decl);

}  // namespace kvor
