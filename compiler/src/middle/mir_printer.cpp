/*
 * Turns finished MIR functions into text without changing them: a header with the parameter names,
 * then each block's label and its instructions, one per line. Block order and names are printed as
 * stored.
 */
#include "middle/mir.h"

namespace kvor {

namespace {

std::string join(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += list[i];
  }
  return out;
}

// The meaning of `dst` depends on the instruction: for Store, Ret and CondBr it is the value read,
// not a destination. An unknown op gives an empty line.
std::string instLine(const MirInst& i) {
  switch (i.op) {
    case MirOp::IntConst:
      return i.dst + " = " + std::to_string(i.imm);
    case MirOp::FloatConst:
      return i.dst + " = f:" + i.text;
    case MirOp::StringConst:
      return i.dst + " = s:" + i.text;
    case MirOp::Copy:
      return i.dst + " = " + i.a;
    case MirOp::BinOp:
    case MirOp::Cmp:
      return i.dst + " = " + i.a + " " + i.text + " " + i.b;
    case MirOp::Unary:
      return i.dst + " = " + i.text + i.a;
    case MirOp::Call:
      return (i.dst.empty() ? std::string() : i.dst + " = ") + "call " + i.text + "(" + join(i.args) + ")";
    case MirOp::Store:
      // The slot is printed without '%', so a store reads `x = %t1` while a copy reads `%t1 = %x`.
      return i.a + " = " + i.dst;
    case MirOp::Ret:
      return i.dst.empty() ? std::string("ret") : "ret " + i.dst;
    case MirOp::Br:
      return "br " + i.a;
    case MirOp::CondBr:
      return "br " + i.dst + " ? " + i.a + " : " + i.b;
    case MirOp::Phi:
      // The two escaped bytes are the UTF-8 form of the Greek letter phi.
      return i.dst + " = \xCF\x86(" + join(i.args) + ")";
    case MirOp::Opaque:
      return "opaque /* " + i.text + " */";
    default:
      return "";
  }
}

}  // namespace

std::string printMir(const std::vector<MirFunction>& functions) {
  std::string out;
  for (const auto& f : functions) {
    out += "func " + f.name + "(";
    for (size_t i = 0; i < f.params.size(); ++i) {
      if (i) out += ", ";
      out += "%" + f.params[i].name;
    }
    out += ") {\n";
    for (const auto& b : f.blocks) {
      out += "  " + b.label + ":\n";
      for (const auto& i : b.insts) out += "    " + instLine(i) + "\n";
    }
    out += "}\n";
  }
  return out;
}

}  // namespace kvor
