// The work list of the iterative tree destruction in ast.cpp and hir.cpp: a stack of
// owned nodes whose first few entries live inline, so destroying a small subtree
// allocates nothing.
#pragma once

#include <cstddef>
#include <vector>

namespace kvor {

template <typename T>
class OwnedStack {
 public:
  OwnedStack() = default;
  OwnedStack(const OwnedStack&) = delete;
  OwnedStack& operator=(const OwnedStack&) = delete;
  ~OwnedStack() = default;  // drained before it ends

  void push(T* node) {
    if (inlineCount_ < kInline) {
      inline_[inlineCount_++] = node;
    } else {
      spill_.push_back(node);
    }
  }
  // The last node pushed; null when none is left.
  T* pop() {
    if (!spill_.empty()) {
      T* node = spill_.back();
      spill_.pop_back();
      return node;
    }
    return inlineCount_ > 0 ? inline_[--inlineCount_] : nullptr;
  }
  bool empty() const { return inlineCount_ == 0 && spill_.empty(); }

 private:
  static constexpr std::size_t kInline = 16;
  T* inline_[kInline];
  std::size_t inlineCount_ = 0;
  std::vector<T*> spill_;
};

}  // namespace kvor
