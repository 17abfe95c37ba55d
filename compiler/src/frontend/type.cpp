// kvor::Type: move operations, factories, structural equality and byte sizes.
#include "frontend/type.h"

#include <algorithm>
#include <limits>

namespace kvor {

// Equality follows single-element wrappers in a loop and hands kinds with several components to
// helpers that call operator== again. Sizes recurse through arrays and tuples in clamped 64-bit
// arithmetic and become 32-bit values only in the two public size functions. Integer narrowing
// first asks narrowIntRange whether the type has a narrow range, and only then applies the policy.
// The factories place a copy of each component in a new shared box, so later changes to the
// argument do not reach the made type.
Type::Type(Type&& other) noexcept
    : kind(other.kind),
      bits(other.bits),
      count(other.count),
      policy(other.policy),
      name(std::move(other.name)),
      elem(std::move(other.elem)),
      second(std::move(other.second)),
      elems(std::move(other.elems)),
      countName(std::move(other.countName)),
      args(std::move(other.args)) {
  other.name.clear();
  other.elems.clear();
  other.countName.clear();
  other.args.clear();
}

Type& Type::operator=(Type&& other) noexcept {
  // Without this test a self-move would reach the clears below and wipe the type.
  if (this == &other) return *this;
  kind = other.kind;
  bits = other.bits;
  name = std::move(other.name);
  elem = std::move(other.elem);
  second = std::move(other.second);
  elems = std::move(other.elems);
  count = other.count;
  countName = std::move(other.countName);
  args = std::move(other.args);
  policy = other.policy;
  other.name.clear();
  other.elem.reset();
  other.second.reset();
  other.elems.clear();
  other.countName.clear();
  other.args.clear();
  return *this;
}

const Type& LazyType::unknown() {
  // One instance, built on the first call, serves every unset LazyType, so get() can return a
  // reference without allocating.
  static const Type unknownType;
  return unknownType;
}

Type Type::makeOption(const Type& t) {
  Type r(TypeKind::Option);
  r.elem = makeSharedType(t);
  return r;
}

Type Type::makeList(const Type& t) {
  Type r(TypeKind::List);
  r.elem = makeSharedType(t);
  return r;
}

Type Type::makeTask(const Type& t) {
  Type r(TypeKind::Task);
  // Equality depends on leaving elem absent: a task holding an explicit Void element would differ
  // from one holding none.
  if (t.kind != TypeKind::Void) r.elem = makeSharedType(t);
  return r;
}

Type Type::makeFunction(std::vector<Type> params, const Type& result) {
  Type r(TypeKind::Function);
  r.args = std::move(params);
  if (result.kind != TypeKind::Void) r.elem = makeSharedType(result);
  return r;
}

Type Type::makeClass(const std::string& className) {
  Type r(TypeKind::Class);
  r.name = className;
  return r;
}

namespace {

bool sameHead(const Type& a, const Type& b) {
  return a.kind == b.kind && a.bits == b.bits && a.name == b.name;
}

// Both absent, or both present and equal.
bool sameOptional(const SharedType& a, const SharedType& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

bool sameList(const std::vector<Type>& a, const std::vector<Type>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

bool isSingleElementKind(int32_t kind) {
  return kind == TypeKind::Array || kind == TypeKind::List || kind == TypeKind::Option ||
         kind == TypeKind::Task || kind == TypeKind::Channel;
}

}  // namespace

bool Type::operator==(const Type& other) const {
  const Type* a = this;
  const Type* b = &other;
  // Chains of single-element kinds (array, list, option, task, channel) are followed in a
  // loop rather than by recursion.
  for (;;) {
    if (!sameHead(*a, *b)) return false;
    if (!isSingleElementKind(a->kind)) break;
    // Arrays of symbolic length both carry count -1, so they compare equal here even when their
    // countName differs.
    if ((a->kind == TypeKind::Array || a->kind == TypeKind::List) && a->count != b->count) {
      return false;
    }
    // A chain may end early, as in a task without result; two such ends match only when both lack
    // the element.
    if (!a->elem || !b->elem) return !a->elem && !b->elem;
    a = a->elem.get();
    b = b->elem.get();
  }
  switch (a->kind) {
    case TypeKind::Class:
      return sameList(a->args, b->args);
    case TypeKind::Map:
      return sameOptional(a->elem, b->elem) && sameOptional(a->second, b->second);
    case TypeKind::Tuple:
      return sameList(a->elems, b->elems);
    case TypeKind::ConstInt:
      return a->count == b->count;
    case TypeKind::Result:
      // An absent Ok type makes the types unequal, even to themselves.
      if (!a->elem || !b->elem || !(*a->elem == *b->elem)) return false;
      return sameOptional(a->second, b->second);
    case TypeKind::TypeParam:
      // Only the number of arguments is compared, not the arguments themselves; the name was
      // already matched by sameHead.
      return a->args.size() == b->args.size();
    case TypeKind::Function:
      return sameOptional(a->elem, b->elem) && sameList(a->args, b->args);
    default:
      return true;
  }
}

namespace {

constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();

// Sizes are computed in 64 bits and saturate at the largest 32-bit value, so an absurd
// declared length (int[2000000000][8]) yields a size that layout checks can reject instead
// of a wrapped, possibly negative one.
int64_t sizeOf(const Type& t);

int64_t tupleSize(const Type& t) {
  int64_t total = 0;
  // Both the running total and each member size are at most kMaxSize, so the 64-bit sum cannot
  // overflow before it is clamped.
  for (const Type& member : t.elems) total = std::min(kMaxSize, total + sizeOf(member));
  return total;
}

int64_t sizeOf(const Type& t) {
  switch (t.kind) {
    case TypeKind::Array: {
      if (t.count < 0 || !t.elem) return 0;  // symbolic length: size not known yet
      // Both factors are below 2^31, so the product fits in 64 bits and the clamp sees its true
      // value: 2000000000 elements of 8 bytes make 16000000000, which becomes 2147483647.
      return std::min(kMaxSize, sizeOf(*t.elem) * static_cast<int64_t>(t.count));
    }
    case TypeKind::Tuple:
      return tupleSize(t);
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
      // Rounds up to whole bytes: 128 bits give 16 and 65 bits give 9. Narrow widths still take 8,
      // so int<8> has size 8.
      if (t.bits > 64) return (static_cast<int64_t>(t.bits) + 7) / 8;
      return 8;
    default:
      return 8;
  }
}

}  // namespace

// Sums elems without looking at the kind, so a type with no members gives 0.
int32_t structByteSize(const Type& t) { return static_cast<int32_t>(tupleSize(t)); }

int32_t typeSize(const Type& t) { return static_cast<int32_t>(sizeOf(t)); }

std::optional<IntRange> narrowIntRange(const Type& type) {
  if (type.kind != TypeKind::Int && type.kind != TypeKind::UInt) return std::nullopt;
  const int32_t n = type.bits;
  // Also shuts out the width 0 of an untyped literal, for which the shift by n - 1 below would be
  // undefined.
  if (n <= 0 || n >= 64) return std::nullopt;
  if (type.kind == TypeKind::UInt) return IntRange{0, static_cast<int64_t>((uint64_t{1} << n) - 1)};
  // For n = 8 this gives -128..127, and the unsigned case above gives 0..255.
  return IntRange{-(int64_t{1} << (n - 1)), (int64_t{1} << (n - 1)) - 1};
}

bool overflowPolicyKeepsResult(int32_t policy) {
  return policy == OverflowPolicy::Default || policy == OverflowPolicy::Unassigned || policy == OverflowPolicy::Promote;
}

std::optional<int64_t> narrowIntegerValue(int64_t value, const Type& type, int32_t policy) {
  const std::optional<IntRange> range = narrowIntRange(type);
  if (!range || overflowPolicyKeepsResult(policy)) return value;
  const int32_t n = type.bits;
  switch (policy) {
    case OverflowPolicy::Checked:
      // The comparison is signed, so for uint<8> the word -1 counts as below 0 and gives nothing.
      if (value < range->min || value > range->max) return std::nullopt;
      return value;
    case OverflowPolicy::Wrap: {
      // Moves the low n bits to the top, dropping the rest; shifting back down fills with zeros or
      // with the sign bit. For n = 8, 300 becomes 44 in a uint, and 200 becomes -56 in an int. The
      // range check above keeps the shift between 1 and 63.
      const uint64_t shifted = static_cast<uint64_t>(value) << (64 - n);
      if (type.kind == TypeKind::UInt) return static_cast<int64_t>(shifted >> (64 - n));
      return static_cast<int64_t>(shifted) >> (64 - n);
    }
    default:  // Saturate
      // For uint<8>, -5 gives 0 and 300 gives 255.
      if (value < range->min) return range->min;
      if (value > range->max) return range->max;
      return value;
  }
}

int32_t integerCastPolicy(const Type& type) {
  // Passing a keeping policy through would let narrowIntegerValue return 300 unchanged for an
  // int<8> cast; with Wrap it gives 44.
  return overflowPolicyKeepsResult(type.policy) ? int32_t{OverflowPolicy::Wrap} : type.policy;
}

}  // namespace kvor
