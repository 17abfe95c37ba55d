// Texts of the run-time errors of null operands.
#include "middle/null_operands.h"

namespace kvor {

std::string nullOperandText(const std::string& operation, const Type& operandType) {
  switch (operandType.kind) {
    case TypeKind::List: return operation + " em list nulo";
    case TypeKind::Map: return operation + " em map nulo";
    default: return operation + " em objeto nulo";
  }
}

std::string nullFieldText(const std::string& field) { return "campo '" + field + "' em objeto nulo"; }

std::string nullMethodText(const std::string& method) { return "método '" + method + "' em objeto nulo"; }

const char* nullRefusingCallOperation(int32_t callKind) {
  switch (callKind) {
    case HirCallKind::ListAdd: return "Add";
    case HirCallKind::MapPut: return "Put";
    case HirCallKind::MapGet: return "Get";
    case HirCallKind::MapContains: return "Contains";
    case HirCallKind::MapRemove: return "Remove";
    case HirCallKind::MapClear: return "Clear";
    default: return nullptr;
  }
}

}  // namespace kvor
