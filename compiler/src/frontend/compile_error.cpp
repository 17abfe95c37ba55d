// The texts of semantic errors.
#include "frontend/compile_error.h"

#include "foundation/messages.h"

namespace kvor {

std::string semanticErrorText(const std::string& location, const std::string& message) {
  return location + ": " + messages().text("semantic_error_prefix") + ": " + message;
}

CompileError semanticError(const std::string& path, int32_t line, const std::string& message) {
  return CompileError{line, 0, semanticErrorText(path + ":" + std::to_string(line), message)};
}

}  // namespace kvor
