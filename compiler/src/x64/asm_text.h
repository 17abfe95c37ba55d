// kvor::AsmText: the code generator's output streams. An append-only buffer of assembly
// text whose lines are written from their pieces (text, characters and integers in
// decimal) straight into the buffer, without a temporary string per instruction.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kvor {

class AsmText {
 public:
  // Appends every piece, then one line feed. A piece is text (a string, a view, a
  // C string), a single character, or an integer written as signed or unsigned decimal.
  template <class... Pieces>
  void line(const Pieces&... pieces) {
    (append(pieces), ...);
    buffer_.push_back('\n');
  }

  AsmText& operator<<(std::string_view text) {
    buffer_.append(text);
    return *this;
  }
  AsmText& operator<<(char c) {
    buffer_.push_back(c);
    return *this;
  }

  std::string_view view() const { return buffer_; }
  // A copy of the text so far.
  std::string str() const { return buffer_; }
  // Replaces the text.
  void str(std::string text) { buffer_ = std::move(text); }
  // Hands the text over and leaves the buffer empty.
  std::string take() {
    std::string text = std::move(buffer_);
    buffer_.clear();
    return text;
  }
  // Removes the first `bytes` bytes and keeps the buffer's room.
  void dropFront(size_t bytes) { buffer_.erase(0, bytes); }
  size_t size() const { return buffer_.size(); }
  bool empty() const { return buffer_.empty(); }
  void clear() { buffer_.clear(); }
  void reserve(size_t bytes) { buffer_.reserve(bytes); }

 private:
  void append(std::string_view text) { buffer_.append(text); }
  void append(const std::string& text) { buffer_.append(text); }
  void append(const char* text) { buffer_.append(text); }
  void append(char c) { buffer_.push_back(c); }
  template <class Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, char> &&
                                            !std::is_same_v<Int, bool>,
                                        int> = 0>
  void append(Int value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    buffer_.append(digits, static_cast<size_t>(result.ptr - digits));
  }

  std::string buffer_;
};

}  // namespace kvor
