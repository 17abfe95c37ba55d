// The pure rules behind breakpoints: which source path names a function's file,
// which statement a requested line lands on, when a hit count meets its condition,
// and the form of a log message the agent may be given.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kvor {

// Linux paths: '/' separators, case kept. Equal paths match; otherwise the shorter one
// matches when the longer ends with it right after a '/'.
bool pathMatches(const std::string& a, const std::string& b);

// Hit conditions: "" always; "N" or ">=N" count >= N; "==N"/"=N", "<N", "<=N", ">N";
// "%N" every N-th hit (never for N = 0). An operator alone is met.
bool hitConditionMet(const std::string& text, int64_t count);

// Whether `text` is a hit count: empty, or an optional operator (">=", "==", "=", "<",
// "<=", ">", "%") followed by decimal digits that fit in 63 bits, blanks allowed around
// the number. Anything else ("x", "-1", ">=" alone) is refused with kBadHitCondition.
bool hitConditionValid(const std::string& text);
inline constexpr const char* kBadHitCondition =
    "hitCondition inválida: esperava um número de acertos (N, >=N, ==N, <N, <=N, >N ou %N)";

// A function's name without the type arguments of its generics: "coll.Stack<int>.Push"
// is "coll.Stack.Push". The instances of one generic share it.
std::string withoutTypeArguments(const std::string& name);

// A function's name with its type arguments written as the module that declares them
// writes them, without their modules: "inv.Bag<inv.Item>.Put" is "inv.Bag<Item>.Put".
std::string withoutArgumentModules(const std::string& name);

// Whether a function breakpoint asked for by `wanted` names the function shown as `name`:
// that name, the name without its type arguments ("largest" for "largest<int>",
// "Box.Get" for "Box<string>.Get") or without the modules inside them ("Bag<Item>.Put"
// for "inv.Bag<inv.Item>.Put"), or the last parts of any of them after a dot
// ("Stack.Push" for "coll.Stack<int>.Push", "mapSum" for "coll.mapSum").
bool functionBreakpointNames(const std::string& name, const std::string& wanted);

// The last runtime line a breakpoint may name (2^31); the first is 1.
inline constexpr int64_t kMaxBreakpointLine = int64_t{1} << 31;

// Where a requested line lands: the statement on that line or the nearest one up to
// three lines after it. Lines here are the agent's (from 1), one more than the client's;
// a line outside 1..kMaxBreakpointLine lands nowhere.
struct SnappedLine {
    bool verified = false;
    int64_t runtimeLine = 0;
    int64_t function = -1;
};
SnappedLine snapBreakpointLine(const std::map<int64_t, int64_t>& lineToFunction, int64_t runtimeLine);

// The agent prints a log message as it is and reads commands by line, so CR, LF and
// NUL become blanks, and the text is cut to 255 bytes on a UTF-8 boundary.
std::string sanitizeLogMessage(const std::string& message);

}  // namespace kvor
