// The adapter's own evaluator of watch, hover, console and breakpoint-condition
// expressions: literals, names of the paused program, + - * / %, comparisons, && and
// ||. Names are resolved by the caller, so the evaluator itself reads nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kvor {

struct EvalValue {
    enum Kind : int32_t { Int = 0, UInt = 1, Float = 2, Bool = 3, String = 4 };
    int32_t kind = Int;
    int64_t integer = 0;  // kinds Int and UInt (UInt reads it as unsigned)
    double floating = 0;
    bool boolean = false;
    std::string text;
    std::string enumMember;  // set only on a bare enum variable's value
    bool ok = true;
    std::string error;

    static EvalValue failure(std::string message);
};

// Resolves a name that is not a literal to the variable's value, or to an error value
// ("não há execução parada", "não foi possível ler …", "… não é uma variável visível").
using NameResolver = std::function<EvalValue(const std::string& name)>;

struct EvalResult {
    bool ok = false;
    std::string text;  // the display text when ok, else the message
};

// Evaluates the whole text. Integer arithmetic wraps modulo 2^64; no input makes it
// fail other than with an error result.
EvalResult evaluateExpression(const std::string& expression, const NameResolver& resolve);

// 1 true, 0 false, -1 error (with the message in `error`).
int evaluateCondition(const std::string& condition, const NameResolver& resolve, std::string& error);

}  // namespace kvor
