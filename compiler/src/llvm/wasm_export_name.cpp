// WebAssembly export names of function symbols (also compiled into the LLVM object module).
#include <cctype>
#include <string>

#include "llvm/ir_object.h"

namespace kvor {

std::string wasmExportName(const std::string& symbol) {
  size_t end = symbol.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(symbol[end - 1]))) --end;
  if (end == symbol.size() || end < 2 || symbol[end - 1] != '.') return symbol;
  return symbol.substr(0, end - 1);
}

}  // namespace kvor
