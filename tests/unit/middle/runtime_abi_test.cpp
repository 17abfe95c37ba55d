// Map key codes as the runtime reads them, and the root words of globals.
#include "middle/runtime_abi.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sema/stdlib_table.h"

namespace kvor {
namespace {

Type mapWithKey(int32_t keyKind) {
  Type map(TypeKind::Map);
  map.elem = makeSharedType(keyKind);
  map.second = makeSharedType(TypeKind::Int);
  return map;
}

TEST(RuntimeAbi, MapKeyCodesFollowTheKeyType) {
  // The runtime compares keys of code KVOR_MAP_KEY_STRING by text.
  EXPECT_EQ(mapKeyCode(mapWithKey(TypeKind::String)), KVOR_MAP_KEY_STRING);
  EXPECT_EQ(mapKeyCode(mapWithKey(TypeKind::Bool)), MapKeyCode::Bool);
  EXPECT_EQ(mapKeyCode(mapWithKey(TypeKind::Char)), MapKeyCode::Char);
  for (int32_t kind : {TypeKind::Int, TypeKind::Float, TypeKind::Class, TypeKind::Enum})
    EXPECT_EQ(mapKeyCode(mapWithKey(kind)), MapKeyCode::Identity) << kind;
  EXPECT_EQ(mapKeyCode(Type(TypeKind::Map)), MapKeyCode::Identity);  // no key type yet
}

Type arrayOf(const Type& elem, int32_t count) {
  Type array(TypeKind::Array);
  array.elem = makeSharedType(elem);
  array.count = count;
  return array;
}

TEST(RuntimeAbi, GlobalRootsAreTracedWordsAndEachWordOfATracedArray) {
  using Offsets = std::vector<int64_t>;
  EXPECT_EQ(globalRootOffsets(Type(TypeKind::String)), Offsets{0});
  EXPECT_EQ(globalRootOffsets(Type(TypeKind::Option)), Offsets{0});
  EXPECT_EQ(globalRootOffsets(Type(TypeKind::Int)), Offsets{});
  EXPECT_EQ(globalRootOffsets(arrayOf(Type(TypeKind::String), 3)), (Offsets{0, 8, 16}));
  // A two-level array roots every word of its innermost elements.
  EXPECT_EQ(globalRootOffsets(arrayOf(arrayOf(Type(TypeKind::List), 2), 2)), (Offsets{0, 8, 16, 24}));
  EXPECT_EQ(globalRootOffsets(arrayOf(Type(TypeKind::Float), 4)), Offsets{});
  EXPECT_EQ(globalRootOffsets(arrayOf(Type(TypeKind::String), 0)), Offsets{});
  EXPECT_EQ(globalRootOffsets(arrayOf(Type(TypeKind::String), 2000000)), Offsets{});  // too many to root one by one
}

// Each synchronisation operation is a row of the runtime function table taking the
// object; whether it takes the call's line is the row's (and the runtime's) own word.
TEST(RuntimeAbi, SynchronisationCallsAreRowsOfOneObject) {
  for (int32_t op = 1; op <= 8; ++op) {
    const Builtin call = syncRuntimeCall(op);
    ASSERT_NE(call, kNoBuiltin) << op;
    const BuiltinSig& row = builtinRow(call);
    EXPECT_EQ(row.paramKinds, std::vector<BuiltinParam>{BuiltinParam::Handle}) << row.runtimeSymbol;
    EXPECT_EQ(row.retKind, BuiltinResult::Void) << row.runtimeSymbol;
  }
  EXPECT_TRUE(builtinRow(syncRuntimeCall(1)).takesLine);  // a mutex reports its misuse at the line
  EXPECT_FALSE(builtinRow(syncRuntimeCall(8)).takesLine);
  EXPECT_EQ(syncRuntimeCall(0), kNoBuiltin);
  EXPECT_EQ(syncRuntimeCall(9), kNoBuiltin);
}

}  // namespace
}  // namespace kvor
