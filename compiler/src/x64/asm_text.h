// kvor::AsmText: the code generator's output streams. An append-only buffer of assembly
// text whose lines are written from their pieces (text, characters and integers in
// decimal) straight into the buffer, without a temporary string per instruction.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kvor {

class AsmText {
 public:
  AsmText() = default;
  AsmText(AsmText&& other) noexcept { swap(other); }
  AsmText& operator=(AsmText&& other) noexcept {
    swap(other);
    return *this;
  }
  AsmText(const AsmText&) = delete;
  AsmText& operator=(const AsmText&) = delete;

  // Appends every piece, then one line feed. A piece is text (a string, a view, a
  // C string, a string literal), a single character, or an integer written as signed or
  // unsigned decimal.
  template <class... Pieces>
  void line(const Pieces&... pieces) {
    (appendPiece(pieces), ...);
    append('\n');
  }

  AsmText& operator<<(std::string_view text) {
    append(text);
    return *this;
  }
  AsmText& operator<<(char c) {
    append(c);
    return *this;
  }

  std::string_view view() const { return std::string_view(data_.get(), size_); }
  // A copy of the text so far.
  std::string str() const { return std::string(view()); }
  // Replaces the text.
  void str(std::string_view text) {
    clear();
    append(text);
  }
  // Removes the first `bytes` bytes and keeps the buffer's room.
  void dropFront(size_t bytes) {
    if (bytes == 0) return;
    std::memmove(data_.get(), data_.get() + bytes, size_ - bytes);
    size_ -= bytes;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Empties the text and keeps the buffer's room.
  void clear() { size_ = 0; }
  void reserve(size_t bytes) {
    if (bytes > capacity_) grow(bytes - size_);
  }
  void swap(AsmText& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  // The appends are forced in line: a line is a handful of short pieces, and a library
  // call per piece (with a strlen per literal) cost more than copying the bytes. A
  // literal's length is known from its type; every character array handed in as a piece
  // is a literal.
  [[gnu::always_inline]] void appendBytes(const char* bytes, size_t count) {
    // `<=`: an empty buffer grows even for no bytes, so its storage is never null. An empty
    // piece may come without storage of its own (a default string_view): nothing is copied.
    if (capacity_ - size_ <= count) grow(count);
    if (count != 0) std::memcpy(data_.get() + size_, bytes, count);
    size_ += count;
  }
  [[gnu::always_inline]] void append(std::string_view text) { appendBytes(text.data(), text.size()); }
  [[gnu::always_inline]] void append(char c) {
    if (capacity_ == size_) grow(1);
    data_[size_++] = c;
  }
  // A piece of a line, by its exact type: a character array is a string literal, whose
  // length its type gives (no piece is a filled character buffer).
  template <class Piece>
  [[gnu::always_inline]] void appendPiece(const Piece& piece) {
    if constexpr (std::is_array_v<Piece>) {
      static_assert(std::is_same_v<std::remove_extent_t<Piece>, char>, "a string literal");
      appendBytes(piece, std::extent_v<Piece> - 1);
    } else if constexpr (std::is_same_v<Piece, char>) {
      append(piece);
    } else if constexpr (std::is_integral_v<Piece>) {
      static_assert(!std::is_same_v<Piece, bool>, "a bool is no piece of a line");
      // 24 bytes hold any 64-bit integer in decimal with its sign.
      if (capacity_ - size_ < 24) grow(24);
      char* const at = data_.get() + size_;
      size_ += static_cast<size_t>(std::to_chars(at, at + 24, piece).ptr - at);
    } else {
      append(std::string_view(piece));
    }
  }

  // Room for `more` bytes beyond the text, at least doubling the buffer. The new room is
  // left uninitialised: it is written before it is read.
  [[gnu::noinline]] void grow(size_t more) {
    size_t capacity = capacity_ < 256 ? 256 : capacity_ * 2;
    if (capacity < size_ + more) capacity = size_ + more;
    std::unique_ptr<char[]> bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace kvor
