// kvor::InternedName: a name (of a class, an enum, a module, a type parameter) held as one
// pointer to its text, interned once per distinct text for the life of the process. Copying
// and destroying one are free, two names are equal when their pointers are, and it reads
// like the std::string it stands for.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kvor {

class InternedName {
 public:
  // The empty name; it takes no entry in the table.
  InternedName() = default;
  InternedName(std::string_view text) : text_(intern(text)) {}  // NOLINT: reads like the string
  InternedName(const std::string& text) : text_(intern(text)) {}  // NOLINT
  InternedName(const char* text) : text_(intern(text)) {}         // NOLINT

  // The text; the empty name reads as a shared empty string. The reference stays valid for
  // the life of the process.
  const std::string& str() const { return text_ ? *text_ : emptyString(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads like the string
  operator std::string_view() const { return str(); }    // NOLINT

  bool empty() const { return text_ == nullptr; }
  size_t size() const { return text_ ? text_->size() : 0; }
  const char* c_str() const { return str().c_str(); }
  const char* data() const { return str().data(); }
  char operator[](size_t i) const { return (*text_)[i]; }
  char front() const { return text_->front(); }
  char back() const { return text_->back(); }
  size_t find(std::string_view part, size_t from = 0) const { return str().find(part, from); }
  size_t find(char c, size_t from = 0) const { return str().find(c, from); }
  size_t rfind(std::string_view part, size_t from = std::string::npos) const {
    return str().rfind(part, from);
  }
  size_t rfind(char c, size_t from = std::string::npos) const { return str().rfind(c, from); }
  std::string substr(size_t from, size_t n = std::string::npos) const { return str().substr(from, n); }
  bool starts_with(std::string_view part) const { return str().starts_with(part); }  // NOLINT
  bool ends_with(std::string_view part) const { return str().ends_with(part); }      // NOLINT
  void clear() { text_ = nullptr; }

  // Interning makes equal texts share one entry, so equality is a pointer comparison.
  friend bool operator==(InternedName a, InternedName b) { return a.text_ == b.text_; }
  friend bool operator==(InternedName a, std::string_view b) { return a.str() == b; }
  friend bool operator==(InternedName a, const std::string& b) { return a.str() == b; }
  friend bool operator==(InternedName a, const char* b) { return a.str() == b; }
  // Ordered by text, like the strings.
  friend std::strong_ordering operator<=>(InternedName a, InternedName b) {
    return a.text_ == b.text_ ? std::strong_ordering::equal : a.str() <=> b.str();
  }
  friend std::strong_ordering operator<=>(InternedName a, const std::string& b) { return a.str() <=> b; }

  friend std::string operator+(InternedName a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, InternedName b) { return a + b.str(); }
  friend std::string operator+(InternedName a, const char* b) { return a.str() + b; }
  friend std::string operator+(const char* a, InternedName b) { return a + b.str(); }
  friend std::string operator+(InternedName a, char b) { return a.str() + b; }
  friend std::string operator+(char a, InternedName b) { return a + b.str(); }
  friend std::ostream& operator<<(std::ostream& out, InternedName name);

 private:
  // The one entry for `text`, made on first use; null for the empty text. Safe to call from
  // several threads at once.
  static const std::string* intern(std::string_view text);
  static const std::string& emptyString();

  const std::string* text_ = nullptr;  // the table's entry; null for the empty name
};

}  // namespace kvor

// Hashed by text, so containers keyed by names iterate in the same order on every run.
template <>
struct std::hash<kvor::InternedName> {
  size_t operator()(kvor::InternedName name) const noexcept {
    return std::hash<std::string_view>()(name);
  }
};
