// Texts of the run-time errors of null operands.
#include "middle/null_operands.h"

#include <string_view>

namespace kvor {

std::string nullOperandText(const std::string& operation, const Type& operandType) {
  switch (operandType.kind) {
    case TypeKind::List: return operation + " em list nulo";
    case TypeKind::Map: return operation + " em map nulo";
    case TypeKind::String: return operation + " em string nula";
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

bool libraryCallRefusesNull(const std::string& runtimeSymbol) {
  const std::string_view s = runtimeSymbol;
  return (s.substr(0, 9) == "kvor_str_" && s != "kvor_str_eq" && s != "kvor_str_cmp") || s == "kvor_split" ||
         s == "kvor_join" || s == "kvor_parse_int" || s == "kvor_parse_f64" || s == "kvor_is_numeric";
}

}  // namespace kvor
