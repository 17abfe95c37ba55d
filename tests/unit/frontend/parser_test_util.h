// Helpers shared by the parser tests: parse a source text, fetch the first declaration
// of a kind, and capture the message of an expected syntax error.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "frontend/ast.h"
#include "frontend/compile_error.h"
#include "frontend/parser.h"

namespace kvor::test {

inline std::unique_ptr<Program> parse(const std::string& source) {
  return parseSource(source, "t.kvor");
}

// The message of the CompileError that parsing `source` throws; "" (and a test failure)
// when it parses.
inline std::string parseError(const std::string& source) {
  try {
    parse(source);
  } catch (const CompileError& e) {
    return e.message;
  }
  ADD_FAILURE() << "expected a syntax error for: " << source;
  return "";
}

// The i-th top-level declaration, cast to T (a test failure when it is not one).
template <typename T>
T& declAt(const Program& program, size_t i) {
  T* decl = i < program.decls.size() ? dynamic_cast<T*>(program.decls[i].get()) : nullptr;
  if (!decl) throw std::runtime_error("declaration " + std::to_string(i) + " missing or of another class");
  return *decl;
}

// The statements of the body of the only function in `source`'s first declaration.
inline const std::vector<StmtPtr>& bodyOf(const Program& program) {
  return declAt<FunctionDecl>(program, 0).body->stmts;
}

template <typename T>
T& as(Node* node) {
  T* typed = dynamic_cast<T*>(node);
  if (!typed) throw std::runtime_error("node missing or of another class");
  return *typed;
}

// Parses `expr` as the initializer of a local variable and returns it.
struct ParsedExpr {
  std::unique_ptr<Program> program;
  Expr* expr = nullptr;
};

inline ParsedExpr parseExpr(const std::string& expr) {
  ParsedExpr out;
  out.program = parse("void f() { var v = " + expr + "; }");
  auto& stmt = as<StmtVarDecl>(bodyOf(*out.program).at(0).get());
  out.expr = stmt.decls.at(0)->init.get();
  return out;
}

}  // namespace kvor::test
