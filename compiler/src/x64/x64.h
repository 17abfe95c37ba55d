// The x64 back end as the driver sees it: one call from an analysed program to the
// AT&T assembly text of the whole program (Microsoft x64 convention inside it).
#pragma once

#include <string>

namespace kvor {

class Semantic;

// The assembly text for `semantic` (analysed, lowered, after the HIR simplifier);
// `sourcePath` names the root file in diagnostics and debug tables, `debug` adds the
// debugger's tables and line hooks. Throws kvor::CompileError for a program this back
// end cannot express. `forceAst` (a test switch) generates every function from the
// syntax tree instead of its HIR.
//
// Generation consumes the HIR: the bodies of lambdas, spawn expressions and parallel
// branches are moved out of `semantic.hir` into the functions the generator lifts from
// them, and each function's body is destroyed once its code is written. One analysis
// therefore serves exactly one back-end run; a second run (another back end, another
// debug setting) needs a fresh analysis.
std::string generateX64Assembly(Semantic& semantic, const std::string& sourcePath, bool debug,
                                bool forceAst = false);

}  // namespace kvor
