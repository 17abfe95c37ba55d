// The members of the built-in types (rows in builtin_members.def).
#include "sema/builtin_members.h"

#include <algorithm>

#include "foundation/check.h"

namespace kvor {

namespace {

// A row's columns are written with bare enumerator and flag names.
// clang-format off
#define KVOR_MEMBER_PARAMS(...) [] { using enum MemberType; return std::vector<MemberParam>{__VA_ARGS__}; }()
// These four macros are the forms a row's lowering column can take. Each fills one slot of
// MemberLowering and gives the others their neutral value. The slots are filled by position, so
// the order must match the fields of the struct.
#define Runtime(row) MemberLowering{Builtin::row, nullptr, nullptr, 0}
#define CallMark(flag) MemberLowering{kNoBuiltin, &CallExpr::flag, nullptr, 0}
#define ReadMark(flag) MemberLowering{kNoBuiltin, nullptr, &MemberExpr::flag, 0}
#define Sync(op) MemberLowering{kNoBuiltin, nullptr, nullptr, op}

// The row file is included twice, here and in buildOwners. In each pass one of the two row macros
// builds an entry and the other expands to nothing, so member and owner rows can share one file.
// That file must not have an include guard, and both macros are undefined afterwards so the other
// pass can define them anew.
std::vector<BuiltinMember> buildMembers() {
  return {
#define KVOR_MEMBER_OWNER(...)
#define KVOR_MEMBER(owner, name, shape, params, result, lowering, trait, arity, doc)                               \
  BuiltinMember{TypeKind::owner, name, MemberShape::shape, KVOR_MEMBER_PARAMS params, MemberType::result, lowering, \
                MemberTrait::trait, arity, doc},
#include "sema/builtin_members.def"
#undef KVOR_MEMBER
#undef KVOR_MEMBER_OWNER
  };
}
// clang-format on

std::vector<BuiltinMemberOwner> buildOwners() {
  return {
#define KVOR_MEMBER(...)
#define KVOR_MEMBER_OWNER(kind, unknownRead, unknownCall, elemMismatch, secondMismatch, at) \
  BuiltinMemberOwner{TypeKind::kind, unknownRead, unknownCall, elemMismatch, secondMismatch, MismatchAt::at},
#include "sema/builtin_members.def"
#undef KVOR_MEMBER_OWNER
#undef KVOR_MEMBER
  };
}

#undef Sync
#undef ReadMark
#undef CallMark
#undef Runtime
#undef KVOR_MEMBER_PARAMS

}  // namespace

// Built on the first call; C++ makes that initialization thread-safe. The vector is const and
// lives until the program ends, so the row pointers handed out by the lookups below stay valid.
const std::vector<BuiltinMember>& builtinMemberTable() {
  static const std::vector<BuiltinMember> table = buildMembers();
  return table;
}

const std::vector<BuiltinMemberOwner>& builtinMemberOwners() {
  static const std::vector<BuiltinMemberOwner> owners = buildOwners();
  return owners;
}

const BuiltinMemberOwner* builtinMemberOwner(int32_t kind) {
  for (const BuiltinMemberOwner& owner : builtinMemberOwners()) {
    if (owner.kind == kind) return &owner;
  }
  return nullptr;
}

// The shape is part of the key, so a name can have one row for reading and another for calling.
// The row's trait is not tested: a caller that cares about Serializable has to ask
// builtinMemberDerived as well.
const BuiltinMember* findBuiltinMember(const Type& receiver, std::string_view name, MemberShape shape) {
  for (const BuiltinMember& row : builtinMemberTable()) {
    if (row.owner == receiver.kind && row.shape == shape && name == row.name) return &row;
  }
  return nullptr;
}

bool builtinMemberDerived(const BuiltinMember& row, const std::vector<std::string>& derives) {
  if (row.trait != MemberTrait::Serializable) return true;
  return std::find(derives.begin(), derives.end(), "Serializable") != derives.end();
}

std::vector<const BuiltinMember*> builtinMembersOf(const Type& receiver, const std::vector<std::string>& derives) {
  std::vector<const BuiltinMember*> rows;
  // Also true when the receiver has no element type, because builtinMemberType answers Void in
  // that case.
  const bool voidElem = builtinMemberType(MemberType::Elem, receiver).kind == TypeKind::Void;
  for (const BuiltinMember& row : builtinMemberTable()) {
    if (row.owner != receiver.kind || !builtinMemberDerived(row, derives)) continue;
    // The last test separates the two cases: a receiver whose element type is void loses the row,
    // while one with no element type given keeps it.
    if (row.trait == MemberTrait::ValueElem && voidElem && receiver.elem) continue;
    rows.push_back(&row);
  }
  return rows;
}

// Integer has no single concrete type, so a 32-bit Int stands in for it.
Type builtinMemberType(MemberType type, const Type& receiver) {
  switch (type) {
    case MemberType::Elem: return receiver.elem ? *receiver.elem : Type(TypeKind::Void, 64);
    case MemberType::Second: return receiver.second ? *receiver.second : Type(TypeKind::Void, 64);
    case MemberType::Bool: return Type(TypeKind::Bool, 8);
    case MemberType::Int32: return Type(TypeKind::Int, 32);
    case MemberType::Int64: return Type(TypeKind::Int, 64);
    case MemberType::Integer: return Type(TypeKind::Int, 32);
    case MemberType::OptionOfReceiver: return Type::makeOption(receiver);
    case MemberType::Void: return Type(TypeKind::Void, 64);
  }
  // The switch has no default, so a compiler can warn when a new enumerator lacks a case; this
  // line catches values outside the enum.
  KVOR_UNREACHABLE("a member type outside MemberType");
}

// Only the first of each marker is replaced, and "%s" goes first. "no %s in %t" with "size" and
// "list" gives "no size in list". A message without a marker comes back unchanged.
std::string builtinMemberMessage(std::string_view message, std::string_view name, std::string_view typeName) {
  std::string out(message);
  if (const std::size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, name);
  if (const std::size_t at = out.find("%t"); at != std::string::npos) out.replace(at, 2, typeName);
  return out;
}

}  // namespace kvor
