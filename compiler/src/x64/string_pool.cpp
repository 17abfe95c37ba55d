// The pool of string literals: one read-only ".Lstr_" label per distinct contents,
// written once at first use, escaped so that the assembler reads exactly those bytes,
// in the literal section behind the tag and header through which the runtime reads
// its length (runtime_api.h).
#include <cstdio>
#include <string>

#include "runtime/runtime_api.h"
#include "x64/codegen.h"

namespace kvor {

namespace {

bool isHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The assembler reads every hex digit after "\x" and up to three digits (8 and 9
// included) after a backslash and a digit; where the next byte would extend an escape,
// the escape is written as three octal digits, which nothing can extend.
std::string escapeAsciz(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const bool hasNext = i + 1 < bytes.size();
    const auto next = hasNext ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    char buf[8];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case 0:
        out += hasNext && next >= '0' && next <= '9' ? "\\000" : "\\0";
        break;
      default:
        if (c < 0x20) {
          if (hasNext && isHexDigit(next)) {
            std::snprintf(buf, sizeof buf, "\\%03o", c);
          } else {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
          }
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
        break;
    }
  }
  return out;
}

}  // namespace

std::string Codegen::internString(const std::string& contents) {
  auto it = stringPool.find(contents);
  if (it != stringPool.end()) return it->second;
  std::string label = ".Lstr_" + std::to_string(stringCounter++);
  stringPool.emplace(contents, label);
  uint64_t header = (contents.size() + 1) | KVOR_HDR_TEXT;
  if (contents.find('\0') != std::string::npos || contents.size() + 1 > KVOR_HDR_SIZE_MASK) {
    header |= KVOR_HDR_TEXT_UNSIZED;
  }
  emit(literalOut, "  .balign 8");
  emit(literalOut, "  .quad __start_" KVOR_LITERAL_SECTION " - .");
  emit(literalOut, "  .quad ", std::to_string(header));
  emit(literalOut, label, ": .asciz \"", escapeAsciz(contents), "\"");
  return label;
}

std::string Codegen::literalSection() const {
  if (literalOut.empty()) return "";
  return std::string("\n.section " KVOR_LITERAL_SECTION ",\"a\"\n.balign 8\n").append(literalOut.view());
}

}  // namespace kvor
