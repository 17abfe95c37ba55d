// The names a function body declares for itself (parameters, locals, loop and catch
// variables, match bindings and lambda parameters), with the lines on which each is
// seen: what hover, definition and completion follow inside a body.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/ast.h"

namespace kvor {

struct VisibleName {
    enum class Kind { Local, Parameter, LambdaParameter };
    Kind kind = Kind::Local;
    const std::string* name = nullptr;
    const Type* type = nullptr;  // as the analyser left it: unknown for an untyped name it never reached
    int32_t line = 0;            // 1-based line of the declaration
};

// The names of `fn` seen on the 1-based `line`: declared at or before it, inside a block
// (or lambda) whose statements reach that line. Parameters first, then in source order,
// so the last of a name is the one the line sees.
std::vector<VisibleName> namesVisibleAt(const FunctionDecl& fn, int32_t line);

// The last of `names` called `name`, else null.
const VisibleName* findVisibleName(const std::vector<VisibleName>& names, std::string_view name);

// The innermost function of `program` written in the file with normalised path `key`
// around the 1-based `line`: the last one (methods and constructors included) that starts
// at or before it, when its body reaches that line. Its class, when it is a method, goes
// to `owner`.
const FunctionDecl* functionAroundLine(const Program& program, const std::string& key, int32_t line,
                                       const ClassDecl** owner = nullptr);

}  // namespace kvor
