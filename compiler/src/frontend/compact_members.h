// Members for values that most records leave empty: a sequence and a string that take one
// pointer while empty and read like the standard containers they wrap, and a record made
// on first write. kvor::Type holds its
// rarely used members in them, so the millions of Types in a large program stay small.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvor {

// A std::vector<T> that is stored only once it holds something. Reading an empty one needs
// no storage; copying copies the elements. Code that needs the vector itself gets it through
// the conversion to `const std::vector<T>&` or through `vec()`.
template <typename T>
class CompactVector {
 public:
  using value_type = T;
  using size_type = size_t;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  CompactVector() = default;
  CompactVector(std::initializer_list<T> items) { assign(std::vector<T>(items)); }
  CompactVector(const std::vector<T>& items) { assign(items); }  // NOLINT: reads like the vector
  CompactVector(std::vector<T>&& items) { assign(std::move(items)); }  // NOLINT
  CompactVector(const CompactVector& other) { assign(other.vec()); }
  CompactVector(CompactVector&& other) noexcept = default;
  CompactVector& operator=(const CompactVector& other) {
    if (this != &other) assign(other.vec());
    return *this;
  }
  CompactVector& operator=(CompactVector&& other) noexcept = default;
  CompactVector& operator=(const std::vector<T>& items) {
    assign(items);
    return *this;
  }
  CompactVector& operator=(std::vector<T>&& items) {
    assign(std::move(items));
    return *this;
  }
  CompactVector& operator=(std::initializer_list<T> items) {
    assign(std::vector<T>(items));
    return *this;
  }
  ~CompactVector() = default;

  // The elements as a vector; an empty one is shared and read-only.
  const std::vector<T>& vec() const { return items_ ? *items_ : emptyVector(); }
  operator const std::vector<T>&() const { return vec(); }  // NOLINT: reads like the vector
  // The vector itself, created on first use.
  std::vector<T>& mut() {
    if (!items_) items_ = std::make_unique<std::vector<T>>();
    return *items_;
  }

  size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return !items_ || items_->empty(); }
  const T& operator[](size_t i) const { return (*items_)[i]; }
  T& operator[](size_t i) { return (*items_)[i]; }
  const T& at(size_t i) const { return vec().at(i); }
  const T& front() const { return items_->front(); }
  T& front() { return items_->front(); }
  const T& back() const { return items_->back(); }
  T& back() { return items_->back(); }
  const_iterator begin() const { return vec().begin(); }
  const_iterator end() const { return vec().end(); }
  iterator begin() { return mut().begin(); }
  iterator end() { return mut().end(); }

  void push_back(const T& item) { mut().push_back(item); }
  void push_back(T&& item) { mut().push_back(std::move(item)); }
  template <typename... A>
  T& emplace_back(A&&... a) {
    return mut().emplace_back(std::forward<A>(a)...);
  }
  iterator insert(const_iterator pos, const T& item) {
    const auto at = pos - vec().begin();
    return mut().insert(mut().begin() + at, item);
  }
  iterator erase(const_iterator pos) {
    const auto at = pos - vec().begin();
    return mut().erase(mut().begin() + at);
  }
  void reserve(size_t n) {
    if (n > 0) mut().reserve(n);
  }
  void resize(size_t n) {
    if (n == 0) {
      items_.reset();
    } else {
      mut().resize(n);
    }
  }
  void pop_back() { items_->pop_back(); }
  void clear() { items_.reset(); }

  bool operator==(const CompactVector& other) const { return vec() == other.vec(); }
  bool operator==(const std::vector<T>& other) const { return vec() == other; }

 private:
  void assign(const std::vector<T>& items) {
    if (items.empty()) {
      items_.reset();
    } else if (items_) {
      *items_ = items;
    } else {
      items_ = std::make_unique<std::vector<T>>(items);
    }
  }
  void assign(std::vector<T>&& items) {
    if (items.empty()) {
      items_.reset();
    } else {
      items_ = std::make_unique<std::vector<T>>(std::move(items));
    }
  }
  static const std::vector<T>& emptyVector() {
    static const std::vector<T> empty;
    return empty;
  }

  std::unique_ptr<std::vector<T>> items_;  // null while empty
};

// A std::string that is stored only once it is not empty, with the reading operations of
// the string and the conversion to `const std::string&`.
class CompactString {
 public:
  CompactString() = default;
  CompactString(const std::string& text) { assign(text); }  // NOLINT: reads like the string
  CompactString(const char* text) { assign(std::string(text)); }  // NOLINT
  CompactString(const CompactString& other) { assign(other.str()); }
  CompactString(CompactString&& other) noexcept = default;
  CompactString& operator=(const CompactString& other) {
    if (this != &other) assign(other.str());
    return *this;
  }
  CompactString& operator=(CompactString&& other) noexcept = default;
  CompactString& operator=(const std::string& text) {
    assign(text);
    return *this;
  }
  CompactString& operator=(const char* text) {
    assign(std::string(text));
    return *this;
  }
  ~CompactString() = default;

  // The text; an empty one is shared and read-only.
  const std::string& str() const { return text_ ? *text_ : emptyString(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads like the string
  operator std::string_view() const { return str(); }     // NOLINT

  bool empty() const { return !text_; }
  size_t size() const { return text_ ? text_->size() : 0; }
  const char* c_str() const { return str().c_str(); }
  void clear() { text_.reset(); }

  friend bool operator==(const CompactString& a, const CompactString& b) { return a.str() == b.str(); }
  friend bool operator==(const CompactString& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const CompactString& a, const char* b) { return a.str() == b; }
  friend std::string operator+(const CompactString& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const CompactString& b) { return a + b.str(); }
  friend std::string operator+(const char* a, const CompactString& b) { return a + b.str(); }
  friend std::string operator+(const CompactString& a, const char* b) { return a.str() + b; }
  friend std::ostream& operator<<(std::ostream& out, const CompactString& text) { return out << text.str(); }

 private:
  void assign(const std::string& text) {
    if (text.empty()) {
      text_.reset();
    } else if (text_) {
      *text_ = text;
    } else {
      text_ = std::make_unique<std::string>(text);
    }
  }
  static const std::string& emptyString() {
    static const std::string empty;
    return empty;
  }

  std::unique_ptr<std::string> text_;  // null while empty
};

// A record of rarely set data (an identifier's member annotation, a global's symbol): one
// pointer until it is first written, read as a shared default-made T while unset. Copying
// copies the record.
template <typename T>
class OnDemand {
 public:
  OnDemand() = default;
  OnDemand(const OnDemand& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  OnDemand(OnDemand&& other) noexcept = default;
  OnDemand& operator=(const OnDemand& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  OnDemand& operator=(OnDemand&& other) noexcept = default;
  ~OnDemand() = default;

  // The record; the shared default one while unset.
  const T& get() const { return value_ ? *value_ : unset(); }
  // The record for writing, made on first use.
  T& mut() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }
  bool isSet() const { return value_ != nullptr; }

 private:
  static const T& unset() {
    static const T none{};
    return none;
  }

  std::unique_ptr<T> value_;  // null while unset
};

}  // namespace kvor
