// Text helpers of the IR emitter: names, string bytes, operands, float constants and
// the conversion instruction between two value types.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "llvm/ir_gen.h"

namespace kvor {

namespace {

// Builds and inspects fragments of LLVM IR purely as text, with no LLVM objects and no state kept
// between calls. Names and string bytes share one escaping scheme, and conversions are picked from
// type spellings alone. The volatile rewrite scans finished body text line by line, so it depends
// on the exact spelling of loads and stores. Address words and the word-list initialiser are a
// pair: the second recognises the first's output by its leading type text.
bool isNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '$' || c == '-';
}

// The buffer holds a backslash, two digits and the terminator exactly; the unsigned parameter
// keeps the value within two digits. Byte 10 gives \0A.
std::string hexByte(unsigned char c) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, "\\%02X", c);
  return buffer;
}

// Width in bits of an LLVM scalar type text; 0 for anything else.
int32_t widthOf(const std::string& type) {
  if (type == "i1") return 1;
  if (type == "i8") return 8;
  if (type == "i16") return 16;
  if (type == "i32") return 32;
  if (type == "i64") return 64;
  return 0;
}

bool isFloatText(const std::string& type) { return type == "float" || type == "double"; }

}  // namespace

std::string llvmGlobalName(const std::string& name) {
  // A leading digit forces quotes because LLVM reads unquoted digits as the number of an unnamed
  // value. An empty name comes out as a pair of quotes.
  bool bare = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (unsigned char c : name) bare = bare && isNameByte(c);
  if (bare) return name;
  std::string quoted = "\"";
  for (unsigned char c : name) quoted += (c == '"' || c == '\\' || c < 32 || c >= 127) ? hexByte(c) : std::string(1, c);
  return quoted + "\"";
}

std::string llvmEscapeBytes(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) text += (c == '"' || c == '\\' || c < 32 || c >= 127) ? hexByte(c) : std::string(1, c);
  return text;
}

bool llvmIsBareOperand(const std::string& text) {
  if (text.empty()) return false;
  // A space means more than one operand's text, so "%a" passes and "%a, i32 1" does not.
  if (text[0] == '%' || text[0] == '@') return text.find(' ') == std::string::npos;
  if (text == "null" || text == "true" || text == "false" || text == "undef" || text == "poison" ||
      text == "zeroinitializer") {
    return true;
  }
  // A lone "-" leaves nothing after the sign and is refused.
  size_t i = text[0] == '-' ? 1 : 0;
  if (i >= text.size()) return false;
  if (text.compare(i, 2, "0x") == 0) return text.size() > i + 2;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
  }
  return true;
}

std::string llvmDoubleConstant(double value) {
  // Copying the bits keeps the value exact, infinities and NaNs included: 1.0 becomes
  // 0x3FF0000000000000.
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%016llX", static_cast<unsigned long long>(bits));
  return buffer;
}

std::string llvmConversion(const std::string& from, const std::string& to, bool isUnsigned) {
  // An empty result tells the caller that no instruction is needed.
  if (from == to) return "";
  const bool fromFloat = isFloatText(from);
  const bool toFloat = isFloatText(to);
  if (fromFloat && toFloat) return from == "float" ? "fpext" : "fptrunc";
  if (fromFloat) return isUnsigned ? "fptoui" : "fptosi";
  if (toFloat) return isUnsigned ? "uitofp" : "sitofp";
  const int32_t a = widthOf(from);
  const int32_t b = widthOf(to);
  if (a == 0 || b == 0) return (from == "ptr") ? "ptrtoint" : (to == "ptr" ? "inttoptr" : "bitcast");
  if (a > b) return "trunc";
  // i1 widens with zeros even when signed, since sign extension would turn true into -1.
  return isUnsigned || a == 1 ? "zext" : "sext";
}

std::string llvmVolatileSlotAccesses(const std::string& body, const std::set<std::string>& plainSlots,
                                     bool everyAccess) {
  std::string result;
  result.reserve(body.size() + body.size() / 8);
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    const size_t ptr = line.find(", ptr %");
    // Skips ", ptr " to land on the percent sign. When nothing was found the sum wraps, but the
    // check below stops before using it.
    const size_t name = ptr + 6;
    const bool frameSlot = ptr != std::string::npos &&
                           (line.compare(name, 3, "%.l") == 0 || line.compare(name, 4, "%\".l") == 0);
    if (frameSlot) {
      // The slot name ends at the comma before the alignment, or at the ordering of an
      // atomic access; `volatile` follows `atomic` where there is one.
      const std::string slot = line.substr(name, line.find_first_of(", ", name) - name);
      auto qualifierAt = [&](size_t at) {
        return line.compare(at, 7, "atomic ") == 0 ? at + 7 : at;
      };
      const size_t load = line.find(" = load ");
      if (load != std::string::npos) {
        const size_t at = qualifierAt(load + 8);
        // Loads change only under everyAccess; stores also change when their slot is not in
        // plainSlots. Testing for an existing qualifier keeps a second run from doubling it.
        if (everyAccess && line.compare(at, 9, "volatile ") != 0) line.insert(at, "volatile ");
      } else if (line.rfind("  store ", 0) == 0) {
        const size_t at = qualifierAt(8);
        if (line.compare(at, 9, "volatile ") != 0 && (everyAccess || plainSlots.count(slot) == 0)) {
          line.insert(at, "volatile ");
        }
      }
    }
    result += line;
    // A last line without a newline stays without one.
    if (end < body.size()) result += '\n';
    start = end + 1;
  }
  return result;
}

namespace {

// The type of an address word where pointers take 4 bytes.
constexpr std::string_view kPackedAddressType = "<{ ptr, i32 }>";

}  // namespace

std::string llvmAddressWord(const std::string& symbol, int32_t pointerBytes) {
  if (pointerBytes == 8) return "i64 ptrtoint (ptr " + symbol + " to i64)";
  // The zero i32 fills the 4-byte pointer up to the 8 bytes of an i64 word.
  return std::string(kPackedAddressType) + " <{ ptr " + symbol + ", i32 0 }>";
}

std::string llvmWordsInitialiser(const std::vector<std::string>& words) {
  std::string types;
  std::string values;
  bool plain = true;
  for (const std::string& word : words) {
    const bool address = word.compare(0, kPackedAddressType.size(), kPackedAddressType) == 0;
    plain = plain && !address;
    types += std::string(types.empty() ? "" : ", ") + (address ? std::string(kPackedAddressType) : "i64");
    values += std::string(values.empty() ? "" : ", ") + word;
  }
  // One address word turns the whole list into a struct, as array elements must share a type;
  // packing rules out padding between words. Words 1 and 2 alone give "[2 x i64] [i64 1, i64 2]".
  if (plain) return "[" + std::to_string(words.size()) + " x i64] [" + values + "]";
  return "<{ " + types + " }> <{ " + values + " }>";
}

}  // namespace kvor
