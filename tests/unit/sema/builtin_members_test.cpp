// The rules of the built-in member table (sema/builtin_members.def) that its readers
// rely on.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sema/builtin_members.h"

namespace kvor {
namespace {

// A type of `kind` over one or two type arguments.
Type generic(int32_t kind, const Type& elem, const Type* second = nullptr) {
  Type type(kind, 64);
  type.elem = makeSharedType(elem);
  if (second != nullptr) type.second = makeSharedType(*second);
  return type;
}

TEST(BuiltinMembersTest, RowsKeepTheRulesTheirReadersRelyOn) {
  std::set<std::pair<int32_t, std::string>> reads, calls;
  for (const BuiltinMember& row : builtinMemberTable()) {
    const std::string name = row.name;
    SCOPED_TRACE(name);
    // The analysis reports an unknown member with its owner's messages.
    const BuiltinMemberOwner* owner = builtinMemberOwner(row.owner);
    ASSERT_NE(owner, nullptr);
    // The checker finds a member by owner, name and shape: one row each.
    auto& seen = row.shape == MemberShape::Read ? reads : calls;
    EXPECT_TRUE(seen.emplace(row.owner, name).second) << "two rows of one owner share a name and a shape";
    EXPECT_NE(*row.doc, '\0') << "hover and signature help show a documentation line";
    const MemberLowering& lowering = row.lowering;
    const int marks = (lowering.runtime != kNoBuiltin) + (lowering.callMark != nullptr) +
                      (lowering.readMark != nullptr) + (lowering.syncOp != 0);
    EXPECT_EQ(marks, 1) << "a row becomes exactly one thing for the lowering";
    if (row.shape == MemberShape::Read) {
      // A value read has no arguments and marks the member expression.
      EXPECT_TRUE(row.params.empty());
      EXPECT_NE(lowering.readMark, nullptr);
      EXPECT_NE(row.result, MemberType::Void);
      continue;
    }
    EXPECT_EQ(lowering.readMark, nullptr);
    // A runtime row takes the receiver first, then the arguments.
    if (lowering.runtime != kNoBuiltin) {
      const BuiltinSig& runtime = builtinRow(lowering.runtime);
      EXPECT_TRUE(runtime.has(BuiltinTrait::Receiver));
      EXPECT_EQ(runtime.paramKinds.size(), row.params.size() + 1);
    }
    // A parameter of a type argument's type has its owner's mismatch message.
    for (const MemberParam& param : row.params) {
      if (param.type == MemberType::Elem) {
        EXPECT_NE(*owner->elemMismatch, '\0') << param.name;
      }
      if (param.type == MemberType::Second) {
        EXPECT_NE(*owner->secondMismatch, '\0') << param.name;
      }
    }
  }
  EXPECT_TRUE(reads.count({TypeKind::List, "Length"}));
  EXPECT_TRUE(calls.count({TypeKind::List, "Add"}));
  EXPECT_TRUE(calls.count({TypeKind::Barrier, "Wait"}));
}

TEST(BuiltinMembersTest, SignaturesReadTheReceiversTypeArguments) {
  const Type text(TypeKind::String, 64), number(TypeKind::Int, 32), none(TypeKind::Void, 64);
  const Type map = generic(TypeKind::Map, text, &number);
  const BuiltinMember* put = findBuiltinMember(map, "Put", MemberShape::Call);
  ASSERT_NE(put, nullptr);
  ASSERT_EQ(put->params.size(), 2u);
  EXPECT_EQ(builtinMemberType(put->params[0].type, map).kind, TypeKind::String);
  EXPECT_EQ(builtinMemberType(put->params[1].type, map).kind, TypeKind::Int);
  EXPECT_EQ(findBuiltinMember(map, "Put", MemberShape::Read), nullptr);
  EXPECT_EQ(findBuiltinMember(map, "Add", MemberShape::Call), nullptr);
  // A Result whose Ok type is void has no unwrap_or to offer.
  auto names = [](const Type& receiver) {
    std::set<std::string> out;
    for (const BuiltinMember* row : builtinMembersOf(receiver)) out.insert(row->name);
    return out;
  };
  const Type ok = generic(TypeKind::Result, number, &text);
  const Type done = generic(TypeKind::Result, none, &text);
  EXPECT_TRUE(names(ok).count("unwrap_or"));
  EXPECT_FALSE(names(done).count("unwrap_or"));
  EXPECT_TRUE(names(done).count("unwrap_err"));
  EXPECT_EQ(builtinMemberMessage("map não possui método '%s'", "Swap"), "map não possui método 'Swap'");
}

TEST(BuiltinMembersTest, AnEnumHasFromIntAndSerializeWhereItDerivesSerializable) {
  Type color(TypeKind::Enum, 64);
  color.name = "Color";
  auto names = [&](const std::vector<std::string>& derives) {
    std::set<std::string> out;
    for (const BuiltinMember* row : builtinMembersOf(color, derives)) out.insert(row->name);
    return out;
  };
  EXPECT_EQ(names({}), (std::set<std::string>{"FromInt"}));
  EXPECT_EQ(names({"Equatable", "Serializable"}), (std::set<std::string>{"FromInt", "Serialize"}));
  // FromInt takes any integer and gives an Option of the enum.
  const BuiltinMember* fromInt = findBuiltinMember(color, "FromInt", MemberShape::Call);
  ASSERT_NE(fromInt, nullptr);
  ASSERT_EQ(fromInt->params.size(), 1u);
  EXPECT_EQ(fromInt->params[0].type, MemberType::Integer);
  EXPECT_NE(fromInt->params[0].mismatch, nullptr);
  const Type result = builtinMemberType(fromInt->result, color);
  ASSERT_EQ(result.kind, TypeKind::Option);
  EXPECT_EQ(result.elem->name, "Color");
  EXPECT_EQ(builtinMemberMessage(builtinMemberOwner(TypeKind::Enum)->unknownCall, "Nope", "Color"),
            "variante 'Nope' não existe no enum 'Color'");
}

}  // namespace
}  // namespace kvor
