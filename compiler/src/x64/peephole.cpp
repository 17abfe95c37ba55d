// The two text passes over the finished text section: uniform spacing of register moves,
// and folding a comparison whose 0/1 result only feeds the following conditional jump
// into the compare and one conditional jump.
#include <string>
#include <vector>

#include "x64/codegen.h"

namespace kvor {

namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trimLeft(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}

std::string trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

const char* inverseCondition(const std::string& c) {
  static const char* const pairs[][2] = {{"a", "be"}, {"b", "ae"}, {"e", "ne"}, {"g", "le"}, {"l", "ge"},
                                         {"ae", "b"}, {"be", "a"}, {"ge", "l"}, {"le", "g"}, {"ne", "e"}};
  for (const auto& pair : pairs) {
    if (c == pair[0]) return pair[1];
  }
  return nullptr;
}

}  // namespace

std::string Codegen::normalizeRegisterMoves(const std::string& text) {
  std::vector<std::string> lines = splitLines(text);
  for (std::string& line : lines) {
    const std::string t = trimLeft(line);
    if (t.size() < 7 || !startsWith(t, "movq")) continue;
    const size_t comma = t.find(',');
    if (comma == std::string::npos) continue;
    const std::string left = t.substr(0, comma);
    const size_t blank = left.rfind(' ');
    if (blank == std::string::npos) continue;
    const std::string source = trim(left.substr(blank + 1));
    const std::string destination = trim(t.substr(comma + 1));
    if (source == destination || source.size() < 2 || source[0] != '%' ||
        destination.find('(') != std::string::npos) {
      continue;
    }
    line = "  movq " + source + ", " + destination;
  }
  return joinLines(lines);
}

std::string Codegen::foldCompareBranches(const std::string& text) {
  const std::vector<std::string> lines = splitLines(text);
  std::vector<std::string> out;
  out.reserve(lines.size());
  size_t i = 0;
  while (i < lines.size()) {
    if (i + 4 < lines.size()) {
      const std::string l0 = trimLeft(lines[i]);
      const std::string l1 = trimLeft(lines[i + 1]);
      const std::string l2 = trimLeft(lines[i + 2]);
      const std::string l3 = trimLeft(lines[i + 3]);
      const std::string l4 = trimLeft(lines[i + 4]);
      const bool shape = l0.size() >= 4 && l1.size() >= 3 && l2.size() >= 6 && l3.size() >= 5 && l4.size() >= 1 &&
                         (startsWith(l0, "cmpq") || startsWith(l0, "comisd")) && startsWith(l1, "set") &&
                         startsWith(l2, "movzbl") && startsWith(l3, "testq") && startsWith(l4, "j");
      if (shape) {
        size_t p = 3;
        while (p < l1.size() && l1[p] == ' ') ++p;
        const size_t q = l1.find(' ', p);
        const std::string cond = l1.substr(p, q == std::string::npos ? std::string::npos : q - p);
        const char* inverse = inverseCondition(cond);
        size_t cut = 0;
        while (cut < l4.size() && !isBlank(l4[cut])) ++cut;
        std::string mnemonic = l4.substr(0, cut);
        const std::string target = cut < l4.size() ? l4.substr(cut + 1) : std::string();
        if (mnemonic == "je") mnemonic = "jz";
        if (mnemonic == "jne") mnemonic = "jnz";
        if (inverse != nullptr && (mnemonic == "jz" || mnemonic == "jnz")) {
          out.push_back(l0);
          out.push_back(std::string("j") + (mnemonic == "jz" ? inverse : cond.c_str()) + " " + target);
          i += 5;
          continue;
        }
      }
    }
    out.push_back(lines[i]);
    ++i;
  }
  return joinLines(out);
}

}  // namespace kvor
