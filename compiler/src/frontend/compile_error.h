// kvor::CompileError: the one exception by which the lexer, parser, module loader,
// semantic analysis and driver stop a compilation.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kvor {

// Thrown by value, caught by reference. It derives from nothing on purpose, so handlers
// of the standard exception hierarchy never intercept it. `message` is complete and
// normally begins with its own location (file:line:col for lexer and parser errors,
// file:line for semantic errors, "kvorc: " for loader and driver errors).
struct CompileError {
  CompileError() = default;
  CompileError(int32_t atLine, int32_t atColumn, std::string text, std::string inFile = {})
      : line(atLine), column(atColumn), message(std::move(text)), file(std::move(inFile)) {}

  int32_t line = 0;    // 0 when the error has no position
  int32_t column = 0;  // 0 when absent
  std::string message;
  // The file the position is in when it is not the root source of the compilation
  // (an imported module); empty otherwise. `message` names it too.
  std::string file;
  // The construct the error names, where the analysis knows it: its 1-based line (0 when
  // unknown) and its text as written on that line (a module's name, a type). Editors mark
  // it; `line`, `column` and `message` stay as they are.
  int32_t constructLine = 0;
  std::string construct;
  // The construct's columns on `constructLine`, counted from 1: its first byte and the
  // byte just past its last one (0 when it ends on a later line). `constructColumn` is 0
  // when the analysis knows no columns. With `constructEncloses` the columns are those of
  // the statement the error arose in rather than of the construct itself: a name the
  // message quotes is looked for inside them first.
  int32_t constructColumn = 0;
  int32_t constructEndColumn = 0;
  bool constructEncloses = false;
};

// "<location>: semantic error: <message>", the prefix in the chosen message language;
// `location` is "<path>:<line>", or "<path>" for an error of the whole file.
std::string semanticErrorText(const std::string& location, const std::string& message);

// The error of semantic analysis (and of a back end refusing a construct) at `line` of
// `path`: semanticErrorText("<path>:<line>", message), column 0.
CompileError semanticError(const std::string& path, int32_t line, const std::string& message);

}  // namespace kvor
