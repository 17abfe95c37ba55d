// The members of the built-in types (rows in builtin_members.def): the one description
// the analysis checks a member of a list, map, option ... against and the language server
// offers and explains.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast.h"
#include "sema/stdlib_table.h"

namespace kvor {

// A type of a member's signature, in terms of the receiver's type arguments.
// Integer (a parameter only): any integer type, the argument kept as it is.
// OptionOfReceiver: an Option of the receiver's own type.
enum class MemberType : int8_t { Elem, Second, Bool, Int32, Int64, Integer, OptionOfReceiver, Void };

// How a member is used: read as a value or called.
enum class MemberShape : int8_t { Read, Call };

enum class MemberTrait : int8_t {
  Plain,
  Constant,   // the value is the fixed array's length, known when checked
  ValueElem,  // refused when the receiver's Ok type is void
  Serializable,  // only on a type that derives Serializable
};

// Where an argument that does not fit its parameter is reported.
enum class MismatchAt : int8_t { Argument, ArgumentLine, CallLine };

struct MemberParam {
  MemberType type;
  const char* name;
  const char* mismatch = nullptr;  // a fixed type's own message for an argument that does not fit
};

// What the analysis records for the lowering: one of a runtime row (the receiver its
// first argument), a flag of the call or of the member expression, or a synchronisation
// operation.
struct MemberLowering {
  Builtin runtime = kNoBuiltin;
  bool CallExpr::*callMark = nullptr;
  bool MemberExpr::*readMark = nullptr;
  int32_t syncOp = 0;
};

struct BuiltinMember {
  int32_t owner;  // the receiver's TypeKind
  const char* name;
  MemberShape shape;
  std::vector<MemberParam> params;
  MemberType result;
  MemberLowering lowering;
  MemberTrait trait;
  const char* arityMessage;  // "" for the owner's unknown-call message
  const char* doc;
};

// The messages of one receiver type.
struct BuiltinMemberOwner {
  int32_t kind;             // a TypeKind
  const char* unknownRead;  // "%s" stands for the member's name
  const char* unknownCall;
  const char* elemMismatch;
  const char* secondMismatch;
  MismatchAt mismatchAt;
};

// Every row, in table order; built once, read-only afterwards.
const std::vector<BuiltinMember>& builtinMemberTable();
const std::vector<BuiltinMemberOwner>& builtinMemberOwners();

// The owner row of a type kind, or null when that kind has no built-in members.
const BuiltinMemberOwner* builtinMemberOwner(int32_t kind);

// The row of `receiver`'s kind named `name` with `shape`, or null.
const BuiltinMember* findBuiltinMember(const Type& receiver, std::string_view name, MemberShape shape);

// Whether `receiver`, a type deriving the traits `derives`, has the member `row`:
// a Serializable row only where Serializable is derived.
bool builtinMemberDerived(const BuiltinMember& row, const std::vector<std::string>& derives);

// The rows a receiver of this type offers, in table order (ValueElem rows left out where
// the Ok type is void; Serializable rows where `derives` lacks Serializable).
std::vector<const BuiltinMember*> builtinMembersOf(const Type& receiver, const std::vector<std::string>& derives = {});

// A signature type made concrete for `receiver` (Elem: its first type argument, void
// when it has none).
Type builtinMemberType(MemberType type, const Type& receiver);

// `message` with "%s" replaced by `name` and "%t" by `typeName`, the receiver type's name.
std::string builtinMemberMessage(std::string_view message, std::string_view name, std::string_view typeName = "");

}  // namespace kvor
