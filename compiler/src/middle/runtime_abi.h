// What generated code and the runtime library agree on, for every back end: the ABI
// version a program checks at start-up, the key codes of kvor_map_new and the type texts
// of the debugger's tables. The values
// come from the runtime's own interface header, so the two sides cannot drift apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/builtin_id.h"
#include "frontend/type.h"
#include "runtime/runtime_api.h"

namespace kvor {

// The runtime ABI version; the entry of a program compares kvor_runtime_abi_version()
// with it before anything else runs.
inline constexpr int64_t kRuntimeAbiVersion = KVOR_RUNTIME_ABI_VERSION;

// Where a task's environment starts inside the record kvor_task_new returns: generated
// code fills it there before kvor_task_start queues the task.
inline constexpr int64_t kTaskEnvOffset = KVOR_TASK_ENV_OFFSET;

// Key codes for kvor_map_new. The runtime compares string keys by text and every
// other code by 64-bit identity; bool and char keep their own codes for the tables.
namespace MapKeyCode {
enum Value : int32_t { Identity = 0, String = KVOR_MAP_KEY_STRING, Bool = 2, Char = 3 };
}  // namespace MapKeyCode

// The key code of a map type's key (its `elem`): String, Bool, Char, else Identity.
int32_t mapKeyCode(const Type& mapType);

// True for the kinds whose values may hold managed references, which the collector
// traces: string, class, enum, fixed array, list, map, tuple, option, result, task,
// channel, function.
bool isGcRefKind(const Type& type);

// True for the kinds whose values are addresses already (string, ptr, list, map, class,
// fixed array, tuple): a standard-library `Ptr` parameter takes such a value as it is,
// and the address of the variable that holds any other value.
bool passesAsAddress(const Type& type);

// The byte offsets of the words of a global of the type that the collector takes as
// permanent roots: word 0 of a traced kind; each word of a fixed array whose innermost
// elements are of a traced kind (up to a million words); none for anything else.
std::vector<int64_t> globalRootOffsets(const Type& type);

// The runtime function of a synchronisation call's operation code (1 mutex lock,
// 2 unlock, 3 semaphore wait, 4 signal, 5 event wait, 6 set, 7 reset, 8 barrier wait),
// taking the object (and the call's line where its row says so); kNoBuiltin for any
// other code.
Builtin syncRuntimeCall(int32_t syncOp);

// The debugger agent's text for a type: "int", "class:Name", "list:int", "int[3][4]",
// "map:K:V", and "ptr" for every kind the agent shows as a plain word.
std::string debugTypeName(const Type& type);

}  // namespace kvor
