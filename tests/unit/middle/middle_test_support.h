// Test helpers for the middle end: compile a source text through the front end, the
// analyser and the lowering, and read the results as the dumps print them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/compile_error.h"
#include "frontend/import_loader.h"
#include "middle/analysis.h"
#include "middle/hir_dump.h"
#include "middle/hir_simplifier.h"
#include "middle/mir.h"
#include "sema/semantic.h"

namespace kvor::test {

// One compiled program: the objects live as long as this value.
struct Compiled {
  Program program;
  ImportLoader loader;
  std::unique_ptr<Semantic> semantic;
  std::string error;  // the compile error's text, empty when analysis succeeded
};

inline std::unique_ptr<Compiled> compileSource(const std::string& source, bool simplify = true,
                                               LoweredSyntax lowered = LoweredSyntax::Keep) {
  auto c = std::make_unique<Compiled>();
  c->loader.rootFile = "t.kvor";
  c->loader.sourceProvider = [source](const std::string& path) -> std::optional<std::string> {
    if (path == "t.kvor") return source;
    return std::nullopt;
  };
  try {
    c->loader.load("t.kvor", c->program);
    c->semantic = makeSemantic(c->program, "t.kvor");
    analyzeProgram(*c->semantic, lowered);
    if (simplify) optimizeProgramHir(*c->semantic);
  } catch (const CompileError& e) {
    c->error = e.message;
  }
  return c;
}

// The --dump-hir text of a program (without the driver's final newline).
inline std::string hirText(const std::string& source, bool simplify = true) {
  auto c = compileSource(source, simplify);
  if (!c->error.empty()) return "ERROR: " + c->error;
  return dumpHir(c->semantic->hir);
}

inline std::string mirText(const std::string& source, bool ssa = false) {
  auto c = compileSource(source, true);
  if (!c->error.empty()) return "ERROR: " + c->error;
  auto mir = buildMir(c->semantic->hir);
  if (ssa) mir = buildSsa(mir);
  return printMir(mir);
}

// The dump of one function of the program.
inline std::string hirOfFunction(const std::string& source, const std::string& name, bool simplify = true) {
  auto c = compileSource(source, simplify);
  if (!c->error.empty()) return "ERROR: " + c->error;
  for (const auto& f : c->semantic->hir.functions) {
    if (f.name != name) continue;
    HirProgram one;
    one.functions.push_back(HirFunction{f.name, f.decl, f.isMethod, f.className, f.returnType, f.hasReturnType,
                                        f.params, f.module, f.file, nullptr});
    std::string head = dumpHir(one);
    return head + " " + hirBlockToString(f.body.get(), 0);
  }
  return "NO FUNCTION " + name;
}

}  // namespace kvor::test
