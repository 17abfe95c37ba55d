// Relations between types: assignability, subclassing, interface implementation,
// sendability, arithmetic promotion, field lookup through the class chain, enum variant
// indices and type-parameter substitution. None of them changes the analyser's tables.
#include <algorithm>

#include "sema/checker.h"

namespace kvor {

namespace {

// Limit on the steps that isSubclassOf and implementsInterface take up the base chain. A circular
// chain therefore ends in false instead of looping; lookupFieldType uses a visited set for the
// same purpose.
constexpr int kMaxChain = 64;

bool isNumericKind(int32_t kind) {
  return kind == TypeKind::Int || kind == TypeKind::UInt || kind == TypeKind::Float;
}

}  // namespace

bool bothNumericKinds(int32_t a, int32_t b) { return isNumericKind(a) && isNumericKind(b); }

// Looks up the exact key, with no suffix matching. The pointer refers to the entry inside
// `classes`, so it must not be kept past the removal of that entry; null means the name is not
// registered.
ClassInfo* Semantic::findClass(const std::string& qualifiedName) {
  auto it = classes.find(qualifiedName);
  return it == classes.end() ? nullptr : &it->second;
}

const ClassInfo* Semantic::findClass(const std::string& qualifiedName) const {
  auto it = classes.find(qualifiedName);
  return it == classes.end() ? nullptr : &it->second;
}

// Whether a value of `source` can be stored where `target` is expected; the relation is
// directional. Void and equality are settled first, then the target's kind decides for classes and
// composite types, and what remains is judged by the source's kind.
bool Semantic::isAssignable(const Type& target, const Type& source) const {
  if (target.kind == TypeKind::Void) return source.kind == TypeKind::Void;
  // These six kinds accept a Void source. Every other target, such as Int, Option or Tuple,
  // refuses it here, before any structural rule is tried.
  if (source.kind == TypeKind::Void) {
    switch (target.kind) {
      case TypeKind::String:
      case TypeKind::Ptr:
      case TypeKind::Class:
      case TypeKind::List:
      case TypeKind::Map:
      case TypeKind::Function:
        return true;
      default:
        return false;
    }
  }
  if (target == source) return true;

  // Variance rule between two instances of one generic interface template.
  auto varianceMatches = [this](const ClassInfo& targetInfo, const ClassInfo& sourceInfo) {
    // Variance relates only instances of the same template; a plain class or an instance of
    // another template is left to the caller's next test.
    if (!targetInfo.isInstance || !sourceInfo.isInstance || targetInfo.templateName != sourceInfo.templateName) {
      return false;
    }
    const ClassInfo* templ = findClass(targetInfo.templateName);
    if (!templ || targetInfo.typeArgs.size() != sourceInfo.typeArgs.size()) return false;
    for (size_t i = 0; i < targetInfo.typeArgs.size(); ++i) {
      int32_t variance = 0;
      if (templ->decl && i < templ->decl->typeParams.size()) variance = templ->decl->typeParams[i].variance;
      const Type& t = targetInfo.typeArgs[i];
      const Type& s = sourceInfo.typeArgs[i];
      // With variance 1 the target's argument must accept the source's, with 2 the test is
      // reversed, and otherwise both must be equal. For t = Float 64 and s = Int 32, variance 1
      // accepts and variance 0 refuses; variance 2 accepts the swapped pair.
      bool ok = variance == 1 ? isAssignable(t, s) : variance == 2 ? isAssignable(s, t) : t == s;
      if (!ok) return false;
    }
    return true;
  };

  switch (target.kind) {
    case TypeKind::Class: {
      if (source.kind != TypeKind::Class) return false;
      // Equality has already failed, so two classes of the same name differ in some other part.
      // Without this line isSubclassOf would accept them, because it returns true for equal names.
      if (source.name == target.name) return false;
      const ClassInfo* targetInfo = findClass(target.name);
      // A target that is not a known interface can be reached only through the base class chain.
      if (!targetInfo || !targetInfo->decl || !targetInfo->decl->isInterface) {
        return isSubclassOf(source.name, target.name);
      }
      const ClassInfo* sourceInfo = findClass(source.name);
      if (!sourceInfo) return false;
      // Two instances of one interface template need not list each other as bases, so variance is
      // tried before the walk over declared interfaces. If it fails, an interface source can still
      // match through its own bases.
      if (sourceInfo->decl && sourceInfo->decl->isInterface && varianceMatches(*targetInfo, *sourceInfo)) return true;
      // A struct is not assignable to an interface, even when its declaration names that
      // interface.
      if (sourceInfo->decl && sourceInfo->decl->isStruct) return false;
      return implementsInterface(source.name, target.name);
    }
    case TypeKind::Tuple: {
      if (source.kind != TypeKind::Tuple || source.elems.size() != target.elems.size()) return false;
      for (size_t i = 0; i < target.elems.size(); ++i) {
        if (!isAssignable(target.elems[i], source.elems[i])) return false;
      }
      return true;
    }
    case TypeKind::Option:
      if (source.kind != TypeKind::Option) return false;
      if (!target.elem || !source.elem) return !target.elem && !source.elem;
      return isAssignable(*target.elem, *source.elem);
    case TypeKind::Result:
      if (source.kind != TypeKind::Result) return false;
      if (target.elem && source.elem) {
        if (!isAssignable(*target.elem, *source.elem)) return false;
      } else if (target.elem || source.elem) {
        return false;
      }
      if (target.second && source.second) return isAssignable(*target.second, *source.second);
      return !target.second && !source.second;
    case TypeKind::Task:
    case TypeKind::Channel:
      if (source.kind != target.kind) return false;
      if (!target.elem) return !source.elem;
      if (!source.elem) return false;
      return isAssignable(*target.elem, *source.elem);
    // The return type follows the direction of the assignment and the parameters go against it,
    // since the stored function receives the target's arguments. A source taking Int 64 fits a
    // target taking Int 32 (64 >= 32), but not the reverse.
    case TypeKind::Function: {
      if (source.kind != TypeKind::Function) return false;
      if (target.elem && source.elem) {
        if (!isAssignable(*target.elem, *source.elem)) return false;
      } else if (target.elem || source.elem) {
        return false;
      }
      if (target.args.size() != source.args.size()) return false;
      for (size_t i = 0; i < target.args.size(); ++i) {
        if (!isAssignable(source.args[i], target.args[i])) return false;
      }
      return true;
    }
    // List, Map and Array have no case above, so a source of the same kind passes only by
    // equality: a List of Int 32 is not assignable to a List of Int 64.
    default:
      break;
  }

  switch (source.kind) {
    case TypeKind::Int:
      // An untyped literal adapts to the target, so widths are not compared here. This is also the
      // only way an integer source reaches an Enum.
      if (source.isUntypedLiteral()) {
        return target.kind == TypeKind::Int || target.kind == TypeKind::UInt || target.kind == TypeKind::Float ||
               target.kind == TypeKind::Ptr || target.kind == TypeKind::Enum;
      }
      // A typed Int widens only to Int: Int 32 goes to Int 64, but not to UInt 64. Float and Ptr
      // targets take it at any width.
      if (target.kind == TypeKind::Int) return target.bits >= source.bits;
      return target.kind == TypeKind::Float || target.kind == TypeKind::Ptr;
    case TypeKind::UInt:
      // A signed integer wider than 64 bits is one signed word on every code path: it
      // cannot hold the unsigned 64-bit values from 2^63 up, so it takes no such source.
      if (target.kind == TypeKind::Int && target.bits > 64 && source.bits >= 64) return false;
      if (target.kind == TypeKind::Int || target.kind == TypeKind::UInt) return target.bits >= source.bits;
      return target.kind == TypeKind::Float || target.kind == TypeKind::Ptr;
    case TypeKind::Float:
      return target.kind == TypeKind::Float && target.bits >= source.bits;
    case TypeKind::Ptr:
      return (target.kind == TypeKind::Int || target.kind == TypeKind::UInt) && target.bits > 63;
    case TypeKind::String:
      return target.kind == TypeKind::Ptr;
    case TypeKind::Bool:
      return target.kind == TypeKind::Bool;
    case TypeKind::Char:
      return target.kind == TypeKind::Char && target.bits >= source.bits;
    default:
      return false;
  }
}

// Follows `base` by exact name and ignores the interfaces in the declaration. A name counts as its
// own subclass even when it is not registered; an unknown class further along ends the walk with
// false.
bool Semantic::isSubclassOf(const std::string& derived, const std::string& base) const {
  if (derived == base) return true;
  std::string current = derived;
  for (int step = 0; step < kMaxChain; ++step) {
    const ClassInfo* info = findClass(current);
    if (!info || info->base.empty()) return false;
    current = info->base;
    if (current == base) return true;
  }
  return false;
}

bool Semantic::implementsInterface(const std::string& className, const std::string& interfaceName) const {
  const ClassInfo* wanted = findClass(interfaceName);
  // An open template is not something a class can implement; only its instances can match.
  if (wanted && wanted->isGenericTemplate && !wanted->isInstance) return false;
  std::string current = className;
  for (int examined = 0; examined < kMaxChain; ++examined) {
    const ClassInfo* info = findClass(current);
    if (!info || !info->decl) return false;
    // Argument lists recorded on the class take precedence over those written in the declaration.
    // Either one runs parallel to `bases` by index and may be shorter, so each use checks k
    // against its size.
    const auto& argLists = info->interfaceTypeArgs.empty() ? info->decl->baseTypeArgs : info->interfaceTypeArgs;
    const auto& names = info->decl->bases;
    for (size_t k = 0; k < names.size(); ++k) {
      std::string candidate = names[k];
      // Builds the instance name so that it can be compared with interfaceName; a base without
      // arguments is compared by its plain name.
      if (k < argLists.size() && !argLists[k].empty()) candidate = genericInstanceName(names[k], argLists[k]);
      if (candidate == interfaceName) return true;
      // The class implements the template over its own arguments; that instance need not
      // exist for the variance rule to compare them.
      if (!wanted || !wanted->isInstance || k >= argLists.size() || argLists[k].empty()) continue;
      const std::vector<Type>& sourceArgs = argLists[k];
      if (names[k] != wanted->templateName || sourceArgs.size() != wanted->typeArgs.size()) continue;
      const ClassInfo* templ = findClass(wanted->templateName);
      if (!templ) continue;
      bool all = true;
      for (size_t i = 0; i < wanted->typeArgs.size() && all; ++i) {
        int32_t variance = 0;
        if (templ->decl && i < templ->decl->typeParams.size()) variance = templ->decl->typeParams[i].variance;
        const Type& t = wanted->typeArgs[i];
        const Type& s = sourceArgs[i];
        // This is the same rule as varianceMatches in isAssignable, applied to the listed
        // arguments instead of a registered instance. The two must change together, or direct and
        // inherited matches would disagree.
        all = variance == 1 ? isAssignable(t, s) : variance == 2 ? isAssignable(s, t) : t == s;
      }
      if (all) return true;
    }
    if (info->base.empty()) return false;
    current = info->base;
  }
  return false;
}

// Composite types are sendable when their parts are. Kinds without a case, among them Function,
// Ptr, Tuple, Array, Task and Channel, are refused, so a new kind stays unsendable until it is
// added here.
bool Checker::isSendable(const Type& type) const {
  switch (type.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Enum:
      return true;
    case TypeKind::Class: {
      if (derivesTrait(type.name, "Sendable")) return true;
      // The type may carry a short name while the keys are qualified. "Msg" matches "main.Msg" but
      // not "main.ErrMsg", because the character before the suffix must be a dot. The first
      // matching key decides the answer.
      for (const auto& [key, info] : classes) {
        if (key.size() > type.name.size() && key.compare(key.size() - type.name.size(), type.name.size(), type.name) == 0 &&
            key[key.size() - type.name.size() - 1] == '.') {
          return std::find(info.derives.begin(), info.derives.end(), "Sendable") != info.derives.end();
        }
      }
      return false;
    }
    case TypeKind::List:
      // A List with no element type is refused, whereas an Option or Result lacking a part treats
      // that part as sendable.
      return type.elem && isSendable(*type.elem);
    case TypeKind::Map:
      return type.elem && isSendable(*type.elem) && (!type.second || isSendable(*type.second));
    case TypeKind::Option:
      return !type.elem || isSendable(*type.elem);
    case TypeKind::Result:
      return (!type.elem || isSendable(*type.elem)) && (!type.second || isSendable(*type.second));
    default:
      return false;
  }
}

Type Checker::promoteNumeric(const Type& left, const Type& right) const {
  auto rank = [](const Type& t) -> int64_t {
    // The offset places every float above the integers: Float 32 ranks 100032 and Int 64 ranks 64,
    // so their promotion is Float 32.
    if (t.kind == TypeKind::Float) return static_cast<int64_t>(t.bits) + 100000;
    if (t.kind == TypeKind::Int || t.kind == TypeKind::UInt) return t.bits;
    return 0;
  };
  // A tie keeps the left type, so Int 32 with UInt 32 gives Int 32 and the swapped operands give
  // UInt 32.
  const Type& chosen = rank(left) >= rank(right) ? left : right;
  if (!isNumericKind(chosen.kind)) return Type(TypeKind::Int, 64);
  Type result = chosen;
  if (chosen.kind == TypeKind::Float) return result;
  // A non-default policy on the left overrides that of the chosen type; otherwise the chosen type
  // keeps its own. Under Promote, Int 32 with Int 16 gives 64 bits. Float results have already
  // returned and are unaffected.
  if (left.policy != OverflowPolicy::Default) {
    result.policy = left.policy;
    if (left.policy == OverflowPolicy::Promote) result.bits = 64;
  }
  return result;
}

// The chain is followed iteratively; a circular chain (rejected later by class layout)
// ends after every class was visited once.
Type Semantic::lookupFieldType(const ClassInfo& info, const std::string& name, int32_t* offsetOut) const {
  const ClassInfo* current = &info;
  std::set<const ClassInfo*> seen;
  while (current && seen.insert(current).second) {
    // The search starts at the class itself, so its field hides one of the same name in a base.
    auto it = current->fields.find(name);
    if (it != current->fields.end()) {
      if (offsetOut) *offsetOut = it->second.offset;
      return it->second.type;
    }
    if (current->base.empty()) break;
    current = findClass(current->base);
  }
  // Void reports that no class in the chain has the field; offsetOut is then left unwritten, so
  // callers must test the type before using the offset.
  return Type(TypeKind::Void, 64);
}

// Returns the variant's position in declaration order, or -1 when there is none. Only the text
// after the last dot is compared, so "Shape.Circle" is searched as "Circle" and the prefix is not
// checked against `decl`.
int32_t Checker::variantIndex(const EnumDecl& decl, const std::string& name) const {
  size_t cut = name.rfind('.');
  std::string shortName = cut == std::string::npos ? name : name.substr(cut + 1);
  for (size_t i = 0; i < decl.variants.size(); ++i) {
    if (decl.variants[i].name == shortName) return static_cast<int32_t>(i);
  }
  return -1;
}

// Returns a copy with bound parameters replaced. Unbound ones stay as they are, which lets
// readyLambda detect them with hasTypeParam. A replacement is not substituted again, so binding T
// to a List of T terminates.
Type substituteType(const Type& type, const std::map<std::string, Type>& bindings) {
  if (type.kind == TypeKind::TypeParam) {
    auto it = bindings.find(type.name);
    return it != bindings.end() ? it->second : type;
  }
  // A parameter can also arrive as a class name, as the parser writes it. Only a bare name without
  // arguments qualifies: with T bound, "T" is replaced and "main.T" is not.
  if (type.kind == TypeKind::Class && type.args.empty() && type.name.find('.') == std::string::npos) {
    auto it = bindings.find(type.name);
    if (it != bindings.end()) return it->second;
  }
  // Every part is substituted: class arguments, elements (list, option, channel, task,
  // array, map key, result Ok, function return), second parts (map value, result Err),
  // tuple members and function parameter types.
  Type result = type;
  auto substitutePart = [&bindings](SharedType& part) {
    // Installs a new part instead of writing through the old one, so the type passed in is not
    // altered.
    if (part) part = makeSharedType(substituteType(*part, bindings));
  };
  substitutePart(result.elem);
  substitutePart(result.second);
  for (Type& arg : result.args) arg = substituteType(arg, bindings);
  for (Type& member : result.elems) member = substituteType(member, bindings);
  // An array length given by name has a negative count until it is bound. With N bound to a
  // ConstInt of count 4, count becomes 4 and the name is cleared; any other binding leaves the
  // length open.
  if (type.kind == TypeKind::Array && type.count < 0 && !type.countName.empty()) {
    auto it = bindings.find(type.countName);
    if (it != bindings.end() && it->second.kind == TypeKind::ConstInt) {
      result.count = it->second.count;
      result.countName.clear();
    }
  }
  return result;
}

}  // namespace kvor
