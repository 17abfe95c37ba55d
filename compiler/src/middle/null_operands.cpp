// Texts of the run-time errors of null operands, and the null guard the lowering writes.
#include "middle/null_operands.h"

#include "middle/hir_build.h"
#include "sema/semantic.h"

namespace kvor {

// Appends the operand's kind to the operation: "match" on a Result gives "match em Result nulo".
// Kinds without a case of their own are called "objeto".
std::string nullOperandText(const std::string& operation, const Type& operandType) {
  switch (operandType.kind) {
    case TypeKind::List: return operation + " em list nulo";
    case TypeKind::Map: return operation + " em map nulo";
    case TypeKind::Channel: return operation + " em channel nulo";
    case TypeKind::Task: return operation + " em task nula";
    case TypeKind::Function: return operation + " em função nula";
    case TypeKind::Enum: return operation + " em enum nulo";
    case TypeKind::Option: return operation + " em Option nulo";
    case TypeKind::Result: return operation + " em Result nulo";
    default: return operation + " em objeto nulo";
  }
}

std::string nullFieldText(const std::string& field) { return "campo '" + field + "' em objeto nulo"; }

std::string nullMethodText(const std::string& method) { return "método '" + method + "' em objeto nulo"; }

// Returns null for a call kind not listed, so the result must be tested before it is used as text.
const char* nullRefusingCallOperation(int32_t callKind) {
  switch (callKind) {
    case HirCallKind::ListAdd: return "Add";
    case HirCallKind::MapPut: return "Put";
    case HirCallKind::MapGet: return "Get";
    case HirCallKind::MapContains: return "Contains";
    case HirCallKind::MapRemove: return "Remove";
    case HirCallKind::MapClear: return "Clear";
    case HirCallKind::TaskWait: return "Wait";
    case HirCallKind::ChannelSend: return "Send";
    case HirCallKind::ChannelReceive: return "Receive";
    default: return nullptr;
  }
}

// An enum counts when at least its declaration is found and has payload variants; otherwise, or
// without semantic data, the answer is false and match compares the value itself, not a tag.
bool isTaggedCellType(const Type& type, const Semantic* semantic) {
  if (type.kind == TypeKind::Option || type.kind == TypeKind::Result) return true;
  if (type.kind != TypeKind::Enum || semantic == nullptr) return false;
  auto it = semantic->enums.find(type.name);
  return it != semantic->enums.end() && it->second != nullptr && it->second->hasPayloadVariants;
}

std::unique_ptr<HirCall> makeNullGuard(HirExprPtr value, const std::string& what, int32_t line) {
  // The type must be copied before `value` is moved into the arguments. It becomes the guard's
  // type too, so the guard can stand where the value stood.
  const Type type = value->type;
  std::vector<HirExprPtr> args;
  args.push_back(std::move(value));
  auto guard = makeRuntimeCall(kNullGuardSymbol, args, type);
  guard->qualName = what;
  // The line travels in constValue. Setting hasConstValue as well would make the MIR builder
  // replace the call with that number.
  guard->constValue = line;
  return guard;
}

}  // namespace kvor
