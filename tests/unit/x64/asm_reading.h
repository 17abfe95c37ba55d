// Generated assembly read as instructions rather than as text: one function's code, each
// instruction's mnemonic and operands, the calls it makes and what a call receives in its
// argument registers. Tests state a property of the code through these, so that register
// choice, slot numbering and unrelated instructions do not decide whether they pass.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kvor::x64test {

struct Instruction {
  std::string mnemonic;               // "movq"; a label's line has the label's name here
  std::vector<std::string> operands;  // as written, "%rax", "-8(%rbp)", "$3"
  bool isLabel = false;
};

inline std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Splits an instruction's operands at the commas outside parentheses.
inline std::vector<std::string> splitOperands(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char c : s) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(trimmed(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!trimmed(cur).empty()) out.push_back(trimmed(cur));
  return out;
}

// The instructions and labels of a stretch of text; comments, blank lines and directives
// are left out.
inline std::vector<Instruction> instructions(const std::string& text) {
  std::vector<Instruction> out;
  std::istringstream in(text);
  for (std::string raw; std::getline(in, raw);) {
    const std::string line = trimmed(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '.' && line.back() != ':') continue;  // a directive
    if (line.back() == ':' && line.find(' ') == std::string::npos) {
      out.push_back({line.substr(0, line.size() - 1), {}, true});
      continue;
    }
    const size_t space = line.find_first_of(" \t");
    Instruction ins;
    ins.mnemonic = line.substr(0, space);
    if (space != std::string::npos) ins.operands = splitOperands(line.substr(space + 1));
    out.push_back(std::move(ins));
  }
  return out;
}

// The code of the function whose entry label is `symbol`: from that label to the next
// function's banner (or the end of the text). Empty when there is no such label.
inline std::vector<Instruction> functionCode(const std::string& text, const std::string& symbol) {
  const std::string label = symbol + ":\n";
  size_t start = 0;
  if (text.rfind(label, 0) != 0) {
    start = text.find("\n" + label);
    if (start == std::string::npos) return {};
    ++start;
  }
  const size_t end = text.find("# ===== função", start);
  return instructions(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// The symbol the function named `name` in the source was given: the label that follows
// its banner.
inline std::string functionSymbolOf(const std::string& text, const std::string& name) {
  const size_t banner = text.find("# ===== função " + name + " =====");
  if (banner == std::string::npos) return "";
  std::istringstream in(text.substr(banner));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const std::string t = trimmed(line);
    if (!t.empty() && t.back() == ':' && t[0] != '.') return t.substr(0, t.size() - 1);
  }
  return "";
}

// The targets of the calls in `code`, in order.
inline std::vector<std::string> callTargets(const std::vector<Instruction>& code) {
  std::vector<std::string> out;
  for (const Instruction& i : code) {
    if (!i.isLabel && i.mnemonic == "call" && !i.operands.empty()) out.push_back(i.operands[0]);
  }
  return out;
}

inline size_t countCalls(const std::vector<Instruction>& code, const std::string& target) {
  size_t n = 0;
  for (const std::string& t : callTargets(code)) n += t == target ? 1 : 0;
  return n;
}

// Index of the first call to `target` at or after `from`, or code.size().
inline size_t findCall(const std::vector<Instruction>& code, const std::string& target, size_t from = 0) {
  for (size_t i = from; i < code.size(); ++i) {
    if (!code[i].isLabel && code[i].mnemonic == "call" && !code[i].operands.empty() &&
        code[i].operands[0] == target) {
      return i;
    }
  }
  return code.size();
}

// What the call at `callIndex` receives in each register a mov or lea wrote since the
// previous call: register -> source operand (the last write wins).
inline std::map<std::string, std::string> callArguments(const std::vector<Instruction>& code, size_t callIndex) {
  size_t start = callIndex;
  while (start > 0 && !(code[start - 1].mnemonic == "call" && !code[start - 1].isLabel)) --start;
  std::map<std::string, std::string> regs;
  for (size_t i = start; i < callIndex; ++i) {
    const Instruction& ins = code[i];
    if (ins.isLabel || ins.operands.size() != 2) continue;
    if (ins.mnemonic.rfind("mov", 0) == 0 || ins.mnemonic.rfind("lea", 0) == 0) {
      regs[ins.operands[1]] = ins.operands[0];
    }
  }
  return regs;
}

// The frame offset of an operand "-8(%rbp)", if it is a frame slot.
inline std::optional<int64_t> frameOffset(const std::string& operand) {
  const size_t paren = operand.find("(%rbp)");
  if (paren == std::string::npos || paren + 6 != operand.size()) return std::nullopt;
  try {
    return std::stoll(operand.substr(0, paren));
  } catch (...) {
    return std::nullopt;
  }
}


// A function's prologue: the frame it reserves below the saved %rbp and the registers it
// pushes after that.
struct Frame {
  bool found = false;
  int64_t size = 0;
  std::vector<std::string> pushed;
};

inline Frame frameOf(const std::vector<Instruction>& code) {
  Frame f;
  size_t i = 0;
  while (i < code.size() && !(code[i].mnemonic == "movq" && code[i].operands.size() == 2 &&
                              code[i].operands[0] == "%rsp" && code[i].operands[1] == "%rbp")) {
    ++i;
  }
  if (i == code.size()) return f;
  f.found = true;
  ++i;
  if (i < code.size() && code[i].mnemonic == "subq" && code[i].operands.size() == 2 &&
      code[i].operands[1] == "%rsp" && code[i].operands[0].rfind('$', 0) == 0) {
    f.size = std::stoll(code[i].operands[0].substr(1));
    ++i;
  }
  for (; i < code.size() && code[i].mnemonic == "pushq"; ++i) f.pushed.push_back(code[i].operands.at(0));
  return f;
}

// The words of a data table: the `.quad` values that follow `label:`, on its line and the
// lines after it, up to the next label.
inline std::vector<std::string> quadWords(const std::string& text, const std::string& label) {
  std::vector<std::string> out;
  std::istringstream in(text);
  bool inside = false;
  for (std::string raw; std::getline(in, raw);) {
    std::string line = trimmed(raw.substr(0, raw.find('#')));
    if (!inside) {
      if (line.rfind(label + ":", 0) != 0) continue;
      inside = true;
      line = trimmed(line.substr(label.size() + 1));
      if (line.empty()) continue;
    } else if (line.rfind(".quad", 0) != 0) {
      break;
    }
    if (line.rfind(".quad", 0) != 0) break;
    for (const std::string& w : splitOperands(line.substr(5))) out.push_back(w);
  }
  return out;
}

inline std::vector<int64_t> quadTable(const std::string& text, const std::string& label) {
  std::vector<int64_t> out;
  for (const std::string& w : quadWords(text, label)) out.push_back(std::stoll(w));
  return out;
}

}  // namespace kvor::x64test
