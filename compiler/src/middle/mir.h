// MIR: a small untyped three-address form with basic blocks, built from the simplified
// HIR for --dump-mir (optionally in SSA form). No back end reads it. Forms the MIR does
// not model become Opaque instructions; building never fails.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frontend/hir.h"

namespace kvor {

namespace MirOp {
enum Value : int32_t {
  IntConst = 0, FloatConst = 1, StringConst = 2, Copy = 3, BinOp = 4, Cmp = 5, Unary = 6, Call = 7,
  Store = 8, Ret = 9, Br = 10, CondBr = 11, Phi = 12, Opaque = 13,
};
}  // namespace MirOp

// One instruction. Operands are strings: "%name" a local, "%tN" a temporary, "%this",
// a decimal literal, "g:name" a global, "" no value.
struct MirInst {
  int32_t op = MirOp::IntConst;
  std::string dst;   // destination; the value of Store, Ret and CondBr
  std::string a;     // first operand; stored-to variable; Br target; CondBr true label
  std::string b;     // second operand; CondBr false label; Phi variable
  std::string text;  // operator, callee, constant text, phi mark, opaque description
  int64_t imm = 0;   // IntConst value
  std::vector<std::string> args;  // call arguments, phi inputs
};

struct MirBlock {
  std::string label;
  std::vector<MirInst> insts;
};

struct MirFunction {
  std::string name;
  Type returnType;
  bool hasReturnType = false;
  std::vector<HirParam> params;
  bool isMethod = false;
  std::string className;
  std::vector<MirBlock> blocks;  // the first is the entry
};

// Ret, Br and CondBr end a block.
bool isMirTerminator(int32_t op);

// The builder state of one build run. `cur` is an index into `fn->blocks` (always the
// last block), so it stays valid while blocks are appended.
class MirBuilder {
 public:
  int32_t tempCounter = 0;
  int32_t labelCounter = 0;
  MirFunction* fn = nullptr;
  size_t cur = 0;
  std::vector<std::pair<std::string, std::string>> loops;  // {break label, continue label}

  std::string nextTempName();
  std::string freshName(const std::string& prefix);
  // Starts a block, first branching to it from an unterminated current block.
  void block(const std::string& label);
  void emitOpaque(const std::string& text);
  void emit(MirInst inst);
  bool currentTerminated() const;
  std::string lowerExpr(const HirExpr* expr);
  void lowerStmt(const HirStmt* stmt);

 private:
  MirBlock& current() { return fn->blocks[cur]; }
  std::string lowerCall(const HirCall& call);
  std::string lowerBinary(const HirBinary& bin);
  std::string lowerAssign(const HirAssign& assign);
  void branch(const std::string& label);
  void condBranch(const std::string& cond, const std::string& ifTrue, const std::string& ifFalse);
  // Stores `value` into the slot named `slot` (written without its '%').
  void store(const std::string& slot, const std::string& value);
  // Lowers a loop body, with break and continue going to the given labels.
  void lowerLoopBody(const HirStmt* body, const std::string& breakLabel, const std::string& continueLabel);
};

// One MirFunction per HIR function with a body, in program order.
std::vector<MirFunction> buildMir(const HirProgram& program);
// The --dump-mir text.
std::string printMir(const std::vector<MirFunction>& functions);
// The same functions in SSA form (the input is not changed).
std::vector<MirFunction> buildSsa(const std::vector<MirFunction>& functions);

}  // namespace kvor
