// The call checker: call_check.cpp (the callee's forms, argument rules, overloads),
// builtins.cpp (built-ins, standard-library calls, methods of built-in types) and
// type_inference.cpp (type arguments of generic calls). What one of those files needs of
// another is declared here; the expression checker enters through checkCall. Private to
// sema/, like checker.h.
#pragma once

#include "sema/checker.h"

namespace kvor {

// A call by the bare name of a language built-in (list<T>(n), print, toString, ...): its
// type; `handled` false, and nothing checked, when `name` names no such built-in.
Type checkBuiltinCall(Checker& c, CallExpr* call, const std::string& name, bool& handled);
// A call of the standard-library function `name` (of `moduleName`, "" for a bare name):
// binds the overload its argument types choose.
Type checkStdlibCall(Checker& c, CallExpr* call, const std::string& name, const std::string& moduleName);
// A reflection query `name(Type)`.
Type checkReflectionQuery(Checker& c, CallExpr* call, const std::string& name);
// A method call on a value of a built-in type (enum, list, map, option, result, task,
// channel, synchronisation object).
Type checkBuiltinMethod(Checker& c, CallExpr* call, const Type& receiver, const std::string& method);

// The type arguments of a call of the generic `templ` written without them, from the
// types of its arguments.
std::vector<Type> inferTypeArgs(Checker& c, FunctionDecl* templ, const std::vector<ExprPtr>& args, int32_t line);

Type checkCall(Checker& c, CallExpr* call);
// An argument passed `out` or `ref` (`use`) must be a place the callee can write to.
void requireLvalueArg(Checker& c, Expr* arg, const std::string& use);

}  // namespace kvor
