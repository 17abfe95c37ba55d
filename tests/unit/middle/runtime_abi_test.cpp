// Map key codes as the runtime reads them.
#include "middle/runtime_abi.h"

#include <gtest/gtest.h>

namespace kvor {
namespace {

Type mapWithKey(int32_t keyKind) {
  Type map(TypeKind::Map);
  map.elem = std::make_shared<Type>(keyKind);
  map.second = std::make_shared<Type>(TypeKind::Int);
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

}  // namespace
}  // namespace kvor
