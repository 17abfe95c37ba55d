// The one place of the x64 back end that knows the target: Linux x86-64, ELF objects,
// System V C library. Generated code keeps the Microsoft x64 convention inside the
// program; this file bridges it at the boundaries: the C library's entry into `main`,
// calls of C-library functions (through the runtime's Microsoft-convention trampolines)
// and calls of user extern functions (through a stub emitted per called extern).
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "frontend/compile_error.h"
#include "x64/codegen.h"

namespace kvor {

namespace {

// C-library functions that generated code calls by name and the runtime bridges with a
// trampoline "kvor_crt_" + name: the allocation functions and every row of the runtime's
// trampoline table.
const std::set<std::string, std::less<>>& crtNames() {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> n = {"malloc", "calloc", "realloc", "free"};
#define KVOR_CRT_TRAMPOLINE(ret, name, params, args) n.insert(#name);
#include "runtime/core/crt_trampolines.def"
#undef KVOR_CRT_TRAMPOLINE
    return n;
  }();
  return names;
}

const char* const kSysVIntRegs[] = {"%rdi", "%rsi", "%rdx", "%rcx", "%r8", "%r9"};
constexpr int kMaxIntArgs = 6;
constexpr int kMaxFloatArgs = 8;

bool isFloatParam(const Param& param) {
  return param.type.kind == TypeKind::Float && !param.isRef && !param.isOut && !param.isIn;
}

bool isNarrowFloat(const Type& type) { return type.kind == TypeKind::Float && type.bits == 32; }

// The instruction that extends a narrow integer result in %rax to 64 bits, or "".
std::string resultExtension(const Type& type) {
  const int32_t bits = type.isUntypedLiteral() ? 64 : type.bits;
  switch (type.kind) {
    case TypeKind::Bool: return "movzbl %al, %eax";
    case TypeKind::Char: return bits == 8 ? "movzbl %al, %eax" : "movl %eax, %eax";
    case TypeKind::Int:
      if (bits <= 8) return "movsbq %al, %rax";
      if (bits <= 16) return "movswq %ax, %rax";
      if (bits <= 32) return "movslq %eax, %rax";
      return "";
    case TypeKind::UInt:
      if (bits <= 8) return "movzbl %al, %eax";
      if (bits <= 16) return "movzwl %ax, %eax";
      if (bits <= 32) return "movl %eax, %eax";
      return "";
    default: return "";
  }
}

}  // namespace

const char* Codegen::readOnlySection() { return ".section .rodata"; }

const char* Codegen::stackNoteLine() { return ".section .note.GNU-stack,\"\",@progbits"; }

void Codegen::emitEntryArgumentMoves() {
  emit(textOut, "movq %rdi, %rcx");
  emit(textOut, "movq %rsi, %rdx");
}

std::string Codegen::crtSymbol(const std::string& name) {
  return crtNames().count(name) ? "kvor_crt_" + name : name;
}

void Codegen::appendCrtMappedLine(std::string_view line, std::string& out) {
  size_t indent = 0;
  while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
  if (line.size() >= indent + 5 && line[indent] == 'c' && line.substr(indent, 5) == "call ") {
    const std::string_view callee = line.substr(indent + 5);
    out.append(line.substr(0, indent)).append("call ");
    if (crtNames().find(callee) != crtNames().end()) out.append("kvor_crt_");
    out.append(callee);
  } else {
    out.append(line);
  }
}

std::string Codegen::externStubSymbol(const FunctionDecl* decl) {
  auto known = externStubNames.find(decl->name);
  if (known != externStubNames.end()) return known->second;
  int ints = 0;
  int floats = 0;
  for (const auto& param : decl->params) (isFloatParam(*param) ? floats : ints) += 1;
  if (ints > kMaxIntArgs || floats > kMaxFloatArgs) {
    throw sourceError(decl, decl->line, "a função extern '" + decl->name +
                                      "' não pode ser chamada: no máximo 6 argumentos inteiros e 8 de ponto "
                                      "flutuante");
  }
  const std::string symbol = "__kvor_ext_" + sanitizeSymbol(decl->name);
  externStubNames[decl->name] = symbol;
  externStubs.push_back(decl);
  return symbol;
}

// Stub frame: saved %rbp, %rsi, %rdi and a 160-byte area for %xmm6-%xmm15, which keeps
// %rsp 16-byte aligned at the inner call. The Microsoft caller's home area (16..47(%rbp))
// receives the register arguments, so argument p is at 16 + 8p(%rbp) for every p.
void Codegen::emitExternStubs(std::ostream& out) {
  for (const FunctionDecl* decl : externStubs) {
    const std::string symbol = externStubNames.at(decl->name);
    emit(out, "# extern bridge " + decl->name);
    emit(out, symbol + ":");
    emit(out, "pushq %rbp");
    emit(out, "movq %rsp, %rbp");
    emit(out, "pushq %rsi");
    emit(out, "pushq %rdi");
    emit(out, "subq $160, %rsp");
    for (int x = 6; x <= 15; ++x) {
      emit(out, "movdqu %xmm" + std::to_string(x) + ", " + std::to_string(16 * (x - 6)) + "(%rsp)");
    }
    static const char* const msIntRegs[] = {"%rcx", "%rdx", "%r8", "%r9"};
    for (size_t p = 0; p < decl->params.size() && p < 4; ++p) {
      const std::string home = std::to_string(16 + 8 * p) + "(%rbp)";
      if (isFloatParam(*decl->params[p])) {
        emit(out, "movsd %xmm" + std::to_string(p) + ", " + home);
      } else {
        emit(out, std::string("movq ") + msIntRegs[p] + ", " + home);
      }
    }
    int ints = 0;
    int floats = 0;
    for (size_t p = 0; p < decl->params.size(); ++p) {
      const Param& param = *decl->params[p];
      const std::string slot = std::to_string(16 + 8 * p) + "(%rbp)";
      if (isFloatParam(param)) {
        const std::string reg = "%xmm" + std::to_string(floats++);
        emit(out, (isNarrowFloat(param.type) ? "cvtsd2ss " : "movsd ") + slot + ", " + reg);
      } else {
        emit(out, "movq " + slot + ", " + kSysVIntRegs[ints++]);
      }
    }
    emit(out, "movl $" + std::to_string(floats) + ", %eax");
    emit(out, "call " + decl->name);
    if (decl->hasReturnType || decl->returnType.kind != TypeKind::Void) {
      if (isNarrowFloat(decl->returnType)) {
        emit(out, "cvtss2sd %xmm0, %xmm0");
      } else {
        const std::string extension = resultExtension(decl->returnType);
        if (!extension.empty()) emit(out, extension);
      }
    }
    for (int x = 6; x <= 15; ++x) {
      emit(out, "movdqu " + std::to_string(16 * (x - 6)) + "(%rsp), %xmm" + std::to_string(x));
    }
    emit(out, "addq $160, %rsp");
    emit(out, "popq %rdi");
    emit(out, "popq %rsi");
    emit(out, "popq %rbp");
    emit(out, "ret");
  }
}

void Codegen::emitExceptionHeadAddress() { emitRuntimeCall(Builtin::ExcHandlerAddress); }

}  // namespace kvor
