// Global variables as static data: one definition per global in the data section, the
// constant texts of their initialisers, and the table of global string cells that the
// entry function registers with the collector as permanent roots.
//
// Invariant: a global's definition holds exactly the value its initialiser gives. An
// initialiser that static data cannot express is a compile error, never a silent zero.
#include <cstring>
#include <optional>
#include <string>

#include "frontend/compile_error.h"
#include "x64/codegen.h"

namespace kvor {

namespace {

std::string bitsOf(double value) {
  int64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return std::to_string(bits);
}

std::optional<int64_t> foldInt(const Semantic& semantic, const Expr* expr);

std::optional<int64_t> foldBinary(const Semantic& semantic, const BinaryExpr* bin) {
  auto l = foldInt(semantic, bin->lhs.get());
  auto r = foldInt(semantic, bin->rhs.get());
  if (!l || !r) return std::nullopt;
  const int64_t a = *l;
  const int64_t b = *r;
  int64_t v = 0;
  switch (bin->op) {
    case BinaryOp::Add: if (__builtin_add_overflow(a, b, &v)) return std::nullopt; return v;
    case BinaryOp::Sub: if (__builtin_sub_overflow(a, b, &v)) return std::nullopt; return v;
    case BinaryOp::Mul: if (__builtin_mul_overflow(a, b, &v)) return std::nullopt; return v;
    case BinaryOp::Div:
      if (b == 0 || (a == INT64_MIN && b == -1)) return std::nullopt;
      return a / b;
    case BinaryOp::Mod:
      if (b == 0 || (a == INT64_MIN && b == -1)) return std::nullopt;
      return a % b;
    case BinaryOp::Eq: return a == b;
    case BinaryOp::Ne: return a != b;
    case BinaryOp::Lt: return a < b;
    case BinaryOp::Gt: return a > b;
    case BinaryOp::Le: return a <= b;
    case BinaryOp::Ge: return a >= b;
    case BinaryOp::LogicalAnd: return (a != 0) && (b != 0);
    case BinaryOp::LogicalOr: return (a != 0) || (b != 0);
    case BinaryOp::BitAnd: return a & b;
    case BinaryOp::BitOr: return a | b;
    case BinaryOp::BitXor: return a ^ b;
    case BinaryOp::Shl:
      if (b < 0 || b > 63) return std::nullopt;
      return static_cast<int64_t>(static_cast<uint64_t>(a) << b);
    case BinaryOp::Shr:
      if (b < 0 || b > 63) return std::nullopt;
      return a >> b;
    default:
      return std::nullopt;
  }
}

// The integer value of a constant expression, or nothing.
std::optional<int64_t> foldInt(const Semantic& semantic, const Expr* expr) {
  if (expr == nullptr) return std::nullopt;
  switch (expr->kind) {
    case ExprKind::IntLit: return static_cast<const IntLitExpr*>(expr)->value;
    case ExprKind::CharLit: return static_cast<const CharLitExpr*>(expr)->value;
    case ExprKind::BoolLit: return static_cast<const BoolLitExpr*>(expr)->value ? 1 : 0;
    case ExprKind::NullLit: return 0;
    case ExprKind::Member: {
      const auto* m = static_cast<const MemberExpr*>(expr);
      if (m->isEnumConst || m->isConstMember || m->isArrayLength) return m->constValue;
      return std::nullopt;
    }
    case ExprKind::Unary: {
      const auto* u = static_cast<const UnaryExpr*>(expr);
      auto v = foldInt(semantic, u->operand.get());
      if (!v) return std::nullopt;
      if (u->op == UnaryOp::Negate) {
        if (*v == INT64_MIN) return std::nullopt;
        return -*v;
      }
      if (u->op == UnaryOp::BitNot) return ~*v;
      if (u->op == UnaryOp::Not) return *v == 0 ? 1 : 0;
      return std::nullopt;
    }
    case ExprKind::Binary: return foldBinary(semantic, static_cast<const BinaryExpr*>(expr));
    case ExprKind::Call: {
      ConstValue v = semantic.evalConstExpr(expr, {}, 0);
      if (v.known) return v.value;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> foldFloat(const Semantic& semantic, const Expr* expr) {
  if (expr == nullptr) return std::nullopt;
  switch (expr->kind) {
    case ExprKind::FloatLit: return static_cast<const FloatLitExpr*>(expr)->value;
    case ExprKind::Unary: {
      const auto* u = static_cast<const UnaryExpr*>(expr);
      if (u->op != UnaryOp::Negate) return std::nullopt;
      auto v = foldFloat(semantic, u->operand.get());
      if (!v) return std::nullopt;
      return -*v;
    }
    case ExprKind::Binary: {
      const auto* b = static_cast<const BinaryExpr*>(expr);
      auto l = foldFloat(semantic, b->lhs.get());
      auto r = foldFloat(semantic, b->rhs.get());
      if (!l || !r) return std::nullopt;
      switch (b->op) {
        case BinaryOp::Add: return *l + *r;
        case BinaryOp::Sub: return *l - *r;
        case BinaryOp::Mul: return *l * *r;
        case BinaryOp::Div: return *l / *r;
        default: return std::nullopt;
      }
    }
    default: {
      auto v = foldInt(semantic, expr);
      if (!v) return std::nullopt;
      return static_cast<double>(*v);
    }
  }
}

bool isFloatExpr(const Expr* expr) {
  while (expr != nullptr && expr->kind == ExprKind::Unary) expr = static_cast<const UnaryExpr*>(expr)->operand.get();
  return expr != nullptr && expr->kind == ExprKind::FloatLit;
}

// An empty container initialiser: the entry function creates the container at start-up.
bool isEmptyContainerInit(const Expr* expr) {
  if (expr->kind == ExprKind::ArrayLit) return static_cast<const ArrayLitExpr*>(expr)->elements.empty();
  if (expr->kind == ExprKind::New) {
    const auto* n = static_cast<const NewExpr*>(expr);
    // A capacity argument of a new list changes nothing that a program can observe.
    return n->isBuiltinNew && !n->isChannel;
  }
  return false;
}

}  // namespace

// The 64-bit words of one constant scalar initialiser, or false when the expression is
// not a constant the data section can hold. Wide integers take one word per 8 bytes,
// sign- or zero-extended.
static bool scalarWords(Codegen& cg, const Expr* expr, const Type& type, std::vector<std::string>& out) {
  const Semantic& semantic = *cg.semantic;
  if (expr == nullptr) return false;
  if (type.kind == TypeKind::Float || (type.kind == TypeKind::Unknown && isFloatExpr(expr))) {
    auto v = foldFloat(semantic, expr);
    if (!v) return false;
    out.push_back(bitsOf(*v));
    return true;
  }
  if (expr->kind == ExprKind::StringLit) {
    if (type.kind != TypeKind::String && type.kind != TypeKind::Unknown) return false;
    out.push_back(cg.internString(static_cast<const StringLitExpr*>(expr)->value));
    return true;
  }
  switch (type.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::Enum:
    case TypeKind::Unknown: {
      if (type.kind == TypeKind::Enum && expr->kind == ExprKind::Member &&
          static_cast<const MemberExpr*>(expr)->isPayloadVariant) {
        return false;
      }
      auto v = foldInt(semantic, expr);
      if (!v) return false;
      out.push_back(std::to_string(*v));
      const int32_t size = typeSize(type);
      for (int32_t extra = 8; extra < size; extra += 8) {
        out.push_back(type.kind == TypeKind::Int && *v < 0 ? "-1" : "0");
      }
      return true;
    }
    case TypeKind::Option:
    case TypeKind::Result:
      // None and Ok/Err are cells made at run time, not a null word.
      return false;
    default:
      // References of every other kind can only start out null.
      if (expr->kind == ExprKind::NullLit) {
        out.push_back("0");
        return true;
      }
      return false;
  }
}

// Flattens a (nested) array literal into words; false when an element is not constant
// or the literal does not fit the declared array.
static bool arrayWords(Codegen& cg, const Expr* expr, const Type& type, std::vector<std::string>& out) {
  if (type.kind != TypeKind::Array || expr == nullptr || expr->kind != ExprKind::ArrayLit) {
    return scalarWords(cg, expr, type, out);
  }
  const auto* lit = static_cast<const ArrayLitExpr*>(expr);
  const Type elem = type.elem ? *type.elem : Type();
  if (type.count >= 0 && static_cast<int64_t>(lit->elements.size()) > type.count) return false;
  const int32_t elemSize = typeSize(elem);
  if (elemSize % 8 != 0 || elem.kind == TypeKind::Tuple) return false;
  for (const ExprPtr& element : lit->elements) {
    const size_t before = out.size();
    if (!arrayWords(cg, element.get(), elem, out)) return false;
    // A nested literal shorter than its array is padded to the element's size.
    while ((out.size() - before) * 8 < static_cast<size_t>(elemSize)) out.push_back("0");
  }
  return true;
}

void Codegen::collectConstInit(const Expr* expr, std::vector<std::string>& out) {
  if (expr == nullptr) {
    out.push_back("0");
    return;
  }
  switch (expr->kind) {
    case ExprKind::IntLit: out.push_back(std::to_string(static_cast<const IntLitExpr*>(expr)->value)); return;
    case ExprKind::FloatLit: out.push_back(bitsOf(static_cast<const FloatLitExpr*>(expr)->value)); return;
    case ExprKind::StringLit: out.push_back(internString(static_cast<const StringLitExpr*>(expr)->value)); return;
    case ExprKind::CharLit: out.push_back(std::to_string(static_cast<const CharLitExpr*>(expr)->value)); return;
    case ExprKind::BoolLit: out.push_back(static_cast<const BoolLitExpr*>(expr)->value ? "1" : "0"); return;
    case ExprKind::ArrayLit:
      for (const ExprPtr& element : static_cast<const ArrayLitExpr*>(expr)->elements) {
        collectConstInit(element.get(), out);
      }
      return;
    default: {
      // Folded constants (a negated literal, a constant member, constant arithmetic).
      if (isFloatExpr(expr)) {
        if (auto v = foldFloat(*semantic, expr)) {
          out.push_back(bitsOf(*v));
          return;
        }
      } else if (auto v = foldInt(*semantic, expr)) {
        out.push_back(std::to_string(*v));
        return;
      }
      out.push_back("0");
      return;
    }
  }
}

void Codegen::emitGlobal(const VarDecl* var) {
  const std::string label = globalLabel(var);
  if (var->policy == MemoryPolicy::ThreadLocal) return;
  if (debug) addDebugGlobal(var->name, var->type, label);
  const Expr* init = var->init.get();
  const Type& type = var->type;
  auto reject = [&]() {
    throw sourceError(var, var->line, "o inicializador da global '" + var->name +
                                     "' não é uma constante; atribua o valor em Main");
  };
  if (type.kind == TypeKind::Array) {
    const int32_t size = typeSize(type);
    if (init == nullptr) {
      emit(dataOut, label, ": .zero ", std::to_string(size));
      return;
    }
    std::vector<std::string> words;
    if (init->kind != ExprKind::ArrayLit || !arrayWords(*this, init, type, words)) reject();
    std::string line = label + ": .quad";
    for (const std::string& word : words) line += " " + word + ",";
    if (!words.empty()) line.pop_back();
    emit(dataOut, line);
    const int64_t rest = static_cast<int64_t>(size) - static_cast<int64_t>(words.size()) * 8;
    if (rest > 0) emit(dataOut, "  .zero ", std::to_string(rest));
    return;
  }
  if (init == nullptr && type.kind == TypeKind::Option) {
    // An option global without a value holds None: a static, never freed cell {tag 0, payload 0}.
    emit(dataOut, label, ": .quad ", label, "_none");
    emit(dataOut, label, "_none: .quad 0, 0");
    return;
  }
  if (init == nullptr) {
    emit(dataOut, label, ": .quad 0");
    return;
  }
  if (type.kind == TypeKind::List || type.kind == TypeKind::Map) {
    // The entry function creates the container; only an empty initialiser agrees with it.
    if (!isEmptyContainerInit(init) && init->kind != ExprKind::NullLit) reject();
    emit(dataOut, label, ": .quad 0");
    return;
  }
  std::vector<std::string> words;
  if (!scalarWords(*this, init, type, words)) reject();
  std::string line = label + ": .quad";
  for (const std::string& word : words) line += " " + word + ",";
  line.pop_back();
  emit(dataOut, line);
}

void Codegen::emitGcStringRoots() {
  // Every global word that may hold a managed reference is a permanent root: strings,
  // objects, structs, lists, maps, enum cells, options, results, tuples, closures, tasks,
  // channels, and each word of a fixed array whose elements hold them. A root word that
  // holds no managed block is harmless.
  std::vector<std::string> cells;
  for (const VarDecl* var : semantic->globals) {
    if (var->policy == MemoryPolicy::ThreadLocal) continue;
    const std::string label = globalLabel(var);
    for (int64_t offset : globalRootOffsets(var->type)) cells.push_back(label + "+" + std::to_string(offset));
  }
  if (cells.empty()) return;
  const std::string table = ".LgcStrRoots_" + std::to_string(labelCounter++);
  emit(dataOut, table, ":");
  for (const std::string& cell : cells) emit(dataOut, "  .quad ", cell);
  emit(textOut, "leaq ", table, "(%rip), %rcx");
  emit(textOut, "movq $", std::to_string(cells.size()), ", %rdx");
  emitRuntimeCall("kvor_gc_add_roots_batch");
}

}  // namespace kvor
