// libFuzzer target for the lexer and the parser: any byte string must end in a parsed
// program or a kvor::CompileError, never in a crash, a hang or a stack overflow.
#include <cstddef>
#include <cstdint>
#include <string>

#include "frontend/compile_error.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);
  try {
    kvor::Lexer lexer(source, "fuzz.kvor");
    kvor::Parser parser(lexer.tokenize(), "fuzz.kvor");
    parser.parseProgram();
  } catch (const kvor::CompileError&) {
    // Rejected input is an expected outcome.
  }
  return 0;
}
