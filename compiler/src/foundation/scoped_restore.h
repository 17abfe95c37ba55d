// Scoped save-and-restore: a member that a recursive walk changes for a nested part (a
// variable given another value, a stack given one more entry) is found again as it was
// afterwards, also when a CompileError unwinds through the walk.
#pragma once

#include <utility>

namespace kvor {

// Gives `target` the value `replacement` for the guard's lifetime; the old value comes back
// when the guard is destroyed, however the scope is left. The target must outlive the guard.
template <class T>
class ScopedRestore {
 public:
  ScopedRestore(T& target, T replacement) : target_(target), saved_(std::exchange(target, std::move(replacement))) {}
  ~ScopedRestore() { target_ = std::move(saved_); }
  ScopedRestore(const ScopedRestore&) = delete;
  ScopedRestore& operator=(const ScopedRestore&) = delete;

 private:
  T& target_;
  T saved_;
};

// Pushes `value` onto the stack `target` for the guard's lifetime; the entry is popped when
// the guard is destroyed. Whatever is pushed above it must be gone by then.
template <class Stack>
class ScopedPush {
 public:
  ScopedPush(Stack& target, typename Stack::value_type value) : target_(target) { target_.push_back(std::move(value)); }
  ~ScopedPush() { target_.pop_back(); }
  ScopedPush(const ScopedPush&) = delete;
  ScopedPush& operator=(const ScopedPush&) = delete;

 private:
  Stack& target_;
};

}  // namespace kvor
