// kvor::Type: the one value type that stands for every Kvor type inside the compiler,
// with its structural equality and byte-size rules.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/compact_members.h"
#include "frontend/interned_name.h"
#include "frontend/node_pool.h"

namespace kvor {

// What a Type is. The numbers are fixed: code tests kinds by number and by range
// (1..3 numeric, 20..23 synchronisation objects).
namespace TypeKind {
enum Value : int32_t {
  Void = 0,
  Int = 1,        // int<bits>: bits, policy
  UInt = 2,       // uint<bits>: bits, policy
  Float = 3,      // float<bits>: bits, policy
  Bool = 4,
  Char = 5,
  String = 6,
  Ptr = 7,
  Class = 8,      // class, struct, interface or actor: name, args
  Enum = 9,       // name
  Array = 10,     // fixed array T[N]: elem, count, countName
  List = 11,      // elem
  Map = 12,       // elem (key), second (value)
  Tuple = 13,     // elems
  ConstInt = 14,  // constant integer type argument: count
  Module = 15,    // module reference: name
  Option = 16,    // elem
  Result = 17,    // elem (Ok), second (Err)
  Task = 18,      // elem (absent for a task without result)
  Channel = 19,   // elem
  Mutex = 20,
  Semaphore = 21,
  Event = 22,
  Barrier = 23,
  TypeParam = 24, // generic type parameter: name, args
  Function = 25,  // args (parameter types), elem (return type; absent when none)
  Unknown = 26,
};
}  // namespace TypeKind

// Overflow policy of a numeric type (the word of int<N, word>).
namespace OverflowPolicy {
enum Value : int32_t {
  Default = 0,     // none given, "fixed" or "none"
  Unassigned = 1,  // no word gives it; treated as Default
  Checked = 2,
  Wrap = 3,
  Saturate = 4,
  Promote = 5,
};
}  // namespace OverflowPolicy

class Type;

// A nested component type (elem, second) shared between copies of a Type: one pointer to a
// counted box, half the size of a std::shared_ptr. Reads like the shared_ptr it replaces;
// makeSharedType makes one.
class SharedType {
 public:
  SharedType() = default;
  SharedType(std::nullptr_t) {}  // NOLINT: reads like the pointer
  SharedType(const SharedType& other) noexcept : box_(other.box_) { retain(); }
  SharedType(SharedType&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  SharedType& operator=(const SharedType& other) noexcept {
    SharedType(other).swap(*this);
    return *this;
  }
  SharedType& operator=(SharedType&& other) noexcept {
    SharedType(std::move(other)).swap(*this);
    return *this;
  }
  SharedType& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  ~SharedType() { release(); }

  inline Type* get() const noexcept;
  Type& operator*() const noexcept { return *get(); }
  Type* operator->() const noexcept { return get(); }
  explicit operator bool() const noexcept { return box_ != nullptr; }
  // How many SharedTypes hold the box; 0 when empty.
  inline long use_count() const noexcept;  // NOLINT: the shared_ptr spelling
  void reset() noexcept {
    release();
    box_ = nullptr;
  }
  void swap(SharedType& other) noexcept { std::swap(box_, other.box_); }

  friend bool operator==(const SharedType& a, const SharedType& b) { return a.box_ == b.box_; }
  friend bool operator==(const SharedType& a, std::nullptr_t) { return a.box_ == nullptr; }

  template <typename... A>
  friend SharedType makeSharedType(A&&... a);

 private:
  struct Box;
  explicit SharedType(Box* box) : box_(box) {}
  inline void retain() const noexcept;
  inline void release() noexcept;

  Box* box_ = nullptr;
};

// A Kvor type, passed and stored by value. Copying copies countName and the member
// sequences (elems, args) but shares the name and the nested component types (elem, second).
// Invariant: nested component types are never modified after being shared.
// The members that most types leave empty (elems, countName, args) take one pointer each
// until they hold something, and the numbers come first so that nothing is padded: a large
// program holds millions of Types (one in every expression).
class Type {
 public:
  int32_t kind = TypeKind::Unknown;
  int32_t bits = 64;       // width of int/uint/float; 64 elsewhere unless a maker sets another
  int32_t count = 0;       // fixed-array length (-1: given by countName); constant type argument
  int32_t policy = OverflowPolicy::Default;
  InternedName name;       // class/enum (possibly "module.Name"), type parameter or module name
  SharedType elem;         // element, map key, Ok type, function return type
  SharedType second;       // map value, Err type
  CompactVector<Type> elems;     // tuple members in order
  CompactString countName;   // value parameter giving a symbolic array length
  CompactVector<Type> args;  // class type arguments; function parameter types

  // The unknown type: kind 26, bits 64, everything else empty.
  Type() = default;
  // A plain type of the given kind and width (int<64> is {Int, 64}, bool {Bool, 8}).
  explicit Type(int32_t kindValue, int32_t bitsValue = 64) : kind(kindValue), bits(bitsValue) {}

  Type(const Type&) = default;
  Type& operator=(const Type&) = default;
  // A moved-from Type keeps kind, bits, count and policy; its strings, sequences and
  // nested types are left empty.
  Type(Type&& other) noexcept;
  Type& operator=(Type&& other) noexcept;
  ~Type() = default;

  static Type makeOption(const Type& t);
  static Type makeList(const Type& t);
  // A task of void has no element.
  static Type makeTask(const Type& t);
  static Type makeClass(const std::string& className);
  // A function type over `params` returning `result`: a void result leaves elem absent (the
  // function returns nothing); an unknown one is kept as an unknown elem, a return type
  // still to be inferred (the func<R, T> a generic parameter expects before R is fixed).
  static Type makeFunction(std::vector<Type> params, const Type& result);
  // The type of an integer (TypeKind::Int) or floating (TypeKind::Float) literal whose
  // width the context has not fixed yet: width 0 until the literal takes the type it meets.
  static Type makeUntypedLiteral(int32_t literalKind) { return Type(literalKind, 0); }

  // True for the type of a literal whose width is not fixed yet (see makeUntypedLiteral);
  // where nothing fixes it, an integer literal reads as int and a floating one as double,
  // and code treats both as 64 bits wide.
  bool isUntypedLiteral() const { return (kind == TypeKind::Int || kind == TypeKind::Float) && bits == 0; }

  // For a function type: it returns nothing (func<void, ...>, no elem).
  bool returnsVoid() const { return kind == TypeKind::Function && !elem; }
  // For a function type: its return type is still to be inferred (an unknown elem); such a
  // type only says what a lambda's context knows so far, and is never a value's type.
  bool returnPending() const { return kind == TypeKind::Function && elem && elem->kind == TypeKind::Unknown; }

  // Structural equality: kind, bits and name, then the components the kind uses.
  // policy and countName never take part.
  bool operator==(const Type& other) const;
  bool operator!=(const Type& other) const { return !(*this == other); }
};

// The counted box of a SharedType; boxes come from the node pool like the nodes whose types
// hold them.
struct SharedType::Box {
  std::atomic<int64_t> refs{1};
  Type value;

  template <typename... A>
  explicit Box(A&&... a) : value(std::forward<A>(a)...) {}
  static void* operator new(size_t bytes) { return allocateNodeBlock(bytes); }
  static void operator delete(void* block, size_t bytes) noexcept { freeNodeBlock(block, bytes); }
};

Type* SharedType::get() const noexcept { return box_ ? &box_->value : nullptr; }

long SharedType::use_count() const noexcept {
  return box_ ? static_cast<long>(box_->refs.load(std::memory_order_relaxed)) : 0;
}

void SharedType::retain() const noexcept {
  if (box_) box_->refs.fetch_add(1, std::memory_order_relaxed);
}

void SharedType::release() noexcept {
  if (box_ && box_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box_;
}

// A new shared component type made from the arguments of a Type constructor.
template <typename... A>
SharedType makeSharedType(A&&... a) {
  return SharedType(new SharedType::Box(std::forward<A>(a)...));
}

// A Type member that few records ever set (the field type of an identifier, the callee type
// of a call): one pointer until it is written, read as the unknown Type while unset.
class LazyType {
 public:
  LazyType() = default;
  LazyType(const LazyType& other) : value_(other.value_ ? std::make_unique<Type>(*other.value_) : nullptr) {}
  LazyType(LazyType&& other) noexcept = default;
  LazyType& operator=(const LazyType& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<Type>(*other.value_) : nullptr;
    return *this;
  }
  LazyType& operator=(LazyType&& other) noexcept = default;
  LazyType& operator=(const Type& type) {
    if (value_) {
      *value_ = type;
    } else {
      value_ = std::make_unique<Type>(type);
    }
    return *this;
  }
  LazyType& operator=(Type&& type) {
    if (value_) {
      *value_ = std::move(type);
    } else {
      value_ = std::make_unique<Type>(std::move(type));
    }
    return *this;
  }
  ~LazyType() = default;

  // The Type; the shared unknown Type while unset.
  const Type& get() const { return value_ ? *value_ : unknown(); }
  operator const Type&() const { return get(); }  // NOLINT: reads like the Type
  const Type* operator->() const { return &get(); }
  bool isSet() const { return value_ != nullptr; }

 private:
  static const Type& unknown();

  std::unique_ptr<Type> value_;  // null while unset
};

// Byte size of a value of the type in memory: a fixed array is element size times count,
// a tuple the plain sum of its members, int/uint/float wider than 64 bits (bits+7)/8,
// every other type 8. A fixed array whose length is still symbolic (count < 0) has size 0;
// a size beyond the 32-bit range saturates at INT32_MAX instead of wrapping.
int32_t typeSize(const Type& t);

// Byte size of a tuple: the sum of typeSize over its members, no padding.
int32_t structByteSize(const Type& t);

// ---- integer ranges and overflow policies: every folding and every back end asks here ----

// The values an int<n> (two's complement) or uint<n> holds.
struct IntRange {
  int64_t min = 0;
  int64_t max = 0;
};

// The range of a narrow integer type: int or uint with 0 < bits < 64. Nothing for other
// kinds and widths (64-bit values, and policies, act on the full register).
std::optional<IntRange> narrowIntRange(const Type& type);

// True for the policies under which an integer result is left as computed: Default,
// Unassigned and Promote. Checked, Wrap and Saturate act on narrow results.
bool overflowPolicyKeepsResult(int32_t policy);

// The value a 64-bit word takes in the narrow int or uint `type` under `policy`, as the
// generated code computes it: Wrap keeps the low bits (sign- or zero-extended), Saturate
// clamps to the range (comparing signed words), Checked gives nothing outside the range;
// the keeping policies, and types without a narrow range, leave the word as it is.
std::optional<int64_t> narrowIntegerValue(int64_t value, const Type& type, int32_t policy);

// The policy a cast into the integer `type` narrows with: its own, where the keeping
// policies wrap (a cast always gives a value of its type).
int32_t integerCastPolicy(const Type& type);

}  // namespace kvor
