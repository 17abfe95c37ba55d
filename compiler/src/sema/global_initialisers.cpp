// The static data globals start with: every back end writes the words this computes, and
// the analysis refuses an initialiser that is not a constant, so that no generator
// leaves a global silently zero and the editor reports the same error.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/check.h"
#include "sema/checker.h"

namespace kvor {

namespace {

class GlobalData {
 public:
  explicit GlobalData(const Checker& semantic) : semantic_(semantic) {}

  // The words of `expr` stored into `type`; false when it is not a constant.
  bool words(const Expr* expr, const Type& type, std::vector<GlobalDataWord>& out) const {
    if (expr == nullptr) return false;
    if (type.kind == TypeKind::Array) return arrayWords(expr, type, out);
    if (type.kind == TypeKind::Float) {
      const std::optional<double> v = floatValue(expr);
      if (!v) return false;
      int64_t bits = 0;
      std::memcpy(&bits, &*v, sizeof bits);
      out.push_back({bits, false, {}});
      return true;
    }
    switch (type.kind) {
      case TypeKind::String:
        if (const VarDecl* constant = semantic_.constantGlobalOf(expr)) {
          // Another string constant: its text (cycles were refused when it was checked).
          return constant->type.kind == TypeKind::String && words(constant->init.get(), type, out);
        }
        if (expr->kind == ExprKind::StringLit) {
          out.push_back({0, true, static_cast<const StringLitExpr*>(expr)->value});
          return true;
        }
        if (expr->kind != ExprKind::NullLit) return false;
        out.push_back({});
        return true;
      case TypeKind::Int:
      case TypeKind::UInt:
      case TypeKind::Bool:
      case TypeKind::Char:
      case TypeKind::Enum: {
        if (type.kind == TypeKind::Enum && expr->kind == ExprKind::Member &&
            static_cast<const MemberExpr*>(expr)->isPayloadVariant) {
          return false;
        }
        const std::optional<int64_t> v = semantic_.integerConstantWord(expr);
        if (!v) return false;
        out.push_back({*v, false, {}});
        // A wide integer takes one word per 8 bytes, sign- or zero-extended.
        for (int32_t extra = 8; extra < typeSize(type); extra += 8) {
          out.push_back({type.kind == TypeKind::Int && *v < 0 ? -1 : 0, false, {}});
        }
        return true;
      }
      case TypeKind::Option:
      case TypeKind::Result:
        // None and Ok/Err are cells made at run time, not a null word.
        return false;
      default:
        // References of every other kind can only start out null.
        if (expr->kind != ExprKind::NullLit) return false;
        out.push_back({});
        return true;
    }
  }

 private:
  bool arrayWords(const Expr* expr, const Type& type, std::vector<GlobalDataWord>& out) const {
    if (expr->kind != ExprKind::ArrayLit) return false;
    const auto* literal = static_cast<const ArrayLitExpr*>(expr);
    const Type elem = type.elem ? *type.elem : Type();
    if (type.count >= 0 && static_cast<int64_t>(literal->elements.size()) > type.count) return false;
    const int32_t elemSize = typeSize(elem);
    if (elemSize % 8 != 0 || elem.kind == TypeKind::Tuple) return false;
    for (const ExprPtr& element : literal->elements) {
      const size_t before = out.size();
      if (!words(element.get(), elem, out)) return false;
      // A nested literal shorter than its array is padded to the element's size.
      while ((out.size() - before) * 8 < static_cast<size_t>(elemSize)) out.push_back({});
    }
    return true;
  }

  // The value of a constant expression stored into a float: float arithmetic where the
  // expression computes in floats, otherwise the integer constant converted.
  std::optional<double> floatValue(const Expr* expr) const {
    if (expr->kind == ExprKind::FloatLit) return static_cast<const FloatLitExpr*>(expr)->value;
    if (expr->type.kind == TypeKind::Float) {
      if (const VarDecl* constant = semantic_.constantGlobalOf(expr)) {
        const std::optional<int64_t> bits = semantic_.constantGlobalWord(*constant);
        if (!bits || constant->type.kind != TypeKind::Float || constant->type.bits != 64) return std::nullopt;
        double d = 0;
        std::memcpy(&d, &*bits, sizeof d);
        return d;
      }
      if (expr->kind == ExprKind::Unary) {
        const auto* u = static_cast<const UnaryExpr*>(expr);
        if (u->op != UnaryOp::Negate) return std::nullopt;
        const std::optional<double> v = floatValue(u->operand.get());
        if (!v) return std::nullopt;
        return -*v;
      }
      if (expr->kind == ExprKind::Cast) return floatValue(static_cast<const CastExpr*>(expr)->operand.get());
      if (expr->kind == ExprKind::Call) {
        // A `compiletime` call gives the double's bits.
        const ConstValue v = semantic_.evalConstExpr(expr, {}, 0);
        if (!v.known || expr->type.bits != 64) return std::nullopt;
        double d = 0;
        std::memcpy(&d, &v.value, sizeof d);
        return d;
      }
      if (expr->kind != ExprKind::Binary) return std::nullopt;
      const auto* b = static_cast<const BinaryExpr*>(expr);
      const std::optional<double> l = floatValue(b->lhs.get());
      const std::optional<double> r = floatValue(b->rhs.get());
      if (!l || !r) return std::nullopt;
      switch (b->op) {
        case BinaryOp::Add: return *l + *r;
        case BinaryOp::Sub: return *l - *r;
        case BinaryOp::Mul: return *l * *r;
        case BinaryOp::Div: return *l / *r;
        default: return std::nullopt;
      }
    }
    const std::optional<int64_t> word = semantic_.integerConstantWord(expr);
    if (!word) return std::nullopt;
    if (expr->type.kind == TypeKind::UInt) return static_cast<double>(static_cast<uint64_t>(*word));
    return static_cast<double>(*word);
  }

  const Checker& semantic_;
};

// An empty container initialiser: the entry function creates the container at start-up.
bool isEmptyContainerInit(const Expr* expr) {
  if (expr->kind == ExprKind::NullLit) return true;
  if (expr->kind == ExprKind::ArrayLit) return static_cast<const ArrayLitExpr*>(expr)->elements.empty();
  if (expr->kind == ExprKind::New) {
    const auto* n = static_cast<const NewExpr*>(expr);
    // A capacity argument of a new list changes nothing that a program can observe.
    return n->isBuiltinNew && !n->isChannel;
  }
  return false;
}

// The words of a global's initialiser, or nothing when it is not a constant.
std::optional<std::vector<GlobalDataWord>> initialWords(const Checker& semantic, const VarDecl& global) {
  std::vector<GlobalDataWord> out;
  const Expr* init = global.init.get();
  if (init == nullptr) return out;
  if (global.type.kind == TypeKind::List || global.type.kind == TypeKind::Map) {
    if (!isEmptyContainerInit(init)) return std::nullopt;
    return out;
  }
  if (!GlobalData(semantic).words(init, global.type, out)) return std::nullopt;
  return out;
}

// True when the evaluator can say why an initialiser is not a constant: it calls a
// `compiletime` function or casts.
bool callsCompileTime(const Expr* expr) {
  if (expr == nullptr) return false;
  switch (expr->kind) {
    case ExprKind::Call: {
      const FunctionDecl* target = static_cast<const CallExpr*>(expr)->target;
      return target != nullptr && target->isCompileTime;
    }
    case ExprKind::Binary: {
      const auto* b = static_cast<const BinaryExpr*>(expr);
      return callsCompileTime(b->lhs.get()) || callsCompileTime(b->rhs.get());
    }
    case ExprKind::Unary: return callsCompileTime(static_cast<const UnaryExpr*>(expr)->operand.get());
    case ExprKind::Cast: return true;
    case ExprKind::Ternary: {
      const auto* t = static_cast<const TernaryExpr*>(expr);
      return callsCompileTime(t->cond.get()) || callsCompileTime(t->thenExpr.get()) || callsCompileTime(t->elseExpr.get());
    }
    default: return false;
  }
}

}  // namespace

const VarDecl* Checker::constantGlobalOf(const Expr* expr) const {
  if (expr == nullptr) return nullptr;
  const VarDecl* global = nullptr;
  if (expr->kind == ExprKind::Ident) {
    const auto* id = static_cast<const IdentExpr*>(expr);
    if (id->binding.kind == BindingKind::Global) global = dynamic_cast<const VarDecl*>(id->binding.decl());
  } else if (expr->kind == ExprKind::Member) {
    const auto* m = static_cast<const MemberExpr*>(expr);
    if (m->isModuleVar) global = m->moduleVar;
  }
  return global != nullptr && global->isConst ? global : nullptr;
}

std::optional<int64_t> Checker::constantGlobalWord(const VarDecl& global) const {
  const auto found = constantGlobalWords.find(&global);
  if (found == constantGlobalWords.end()) return std::nullopt;
  return found->second;
}

void Checker::noteConstantGlobal(const VarDecl& global) {
  if (!global.isConst) return;
  switch (global.type.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Bool:
    case TypeKind::Char: break;
    case TypeKind::Float:
      if (global.type.bits != 64) return;
      break;
    default: return;
  }
  const std::optional<std::vector<GlobalDataWord>> words = initialWords(*this, global);
  if (words && words->size() == 1) constantGlobalWords[&global] = (*words)[0].bits;
}

const std::vector<GlobalDataWord>& Semantic::globalDataWords(const VarDecl& global) const {
  const std::vector<GlobalDataWord>* words = findGlobalData(global);
  KVOR_ASSERT(words != nullptr, "the static data of a global the analysis did not see");
  return *words;
}

void Checker::checkGlobalInitialisers() {
  for (VarDecl* global : globals) {
    std::optional<std::vector<GlobalDataWord>> words = initialWords(*this, *global);
    if (!words) {
      // A `compiletime` call says why its evaluation stopped.
      const std::string why = callsCompileTime(global->init.get()) ? constEvaluationFailure(global->init.get()) : "";
      throw errorIn(*global, global->line, "o inicializador da global '" + global->name + "' não é uma constante" +
                                               (why.empty() ? "" : " (" + why + ")") + "; atribua o valor em Main");
    }
    if (global->policy == MemoryPolicy::ThreadLocal && words->size() > 1) {
      // A thread's block holds one word per thread-local global.
      throw errorIn(*global, global->line, "o inicializador da global threadlocal '" + global->name +
                                               "' não cabe em uma palavra; atribua o valor em cada thread");
    }
    // A constant integer global holds the word every global of its type would hold (the
    // exact value fitted by the type's policy, `compiletime` calls evaluated on checked
    // bodies) and becomes that literal.
    if (global->isConst && words->size() == 1 &&
        (global->type.kind == TypeKind::Int || global->type.kind == TypeKind::UInt) &&
        global->init->kind != ExprKind::IntLit) {
      auto literal = newIntLitExpr();
      literal->line = global->init->line;
      literal->type = global->type;
      literal->value = (*words)[0].bits;
      literal->isUnsigned = literal->value < 0 && global->type.kind == TypeKind::UInt;
      global->init = std::move(literal);
    }
    globalData[global] = std::move(*words);
  }
}

std::vector<GlobalDataWord> Semantic::threadLocalImage() const {
  std::vector<GlobalDataWord> image;
  for (const VarDecl* global : globals) {
    if (global->policy != MemoryPolicy::ThreadLocal) continue;
    const std::vector<GlobalDataWord>& words = globalDataWords(*global);
    image.push_back(words.empty() ? GlobalDataWord{} : words[0]);
    image.resize(image.size() + threadLocalBytes(global->type) / 8 - 1);
  }
  return image;
}

int32_t threadLocalBytes(const Type& type) {
  if (type.kind != TypeKind::Array) return 8;
  const int32_t size = typeSize(type);
  return size > 8 ? (size + 7) / 8 * 8 : 8;
}

}  // namespace kvor
