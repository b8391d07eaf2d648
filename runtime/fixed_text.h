// fixed_text: a text value of fixed capacity, the shape every configuration
// and call value of the door has.
//
// A fixed_text<N> holds at most N bytes (plus the terminator the on-screen
// and on-disk forms expect). Assigning a longer value keeps the first N bytes
// and reports the cut through the return value, so that no value can ever
// grow past its capacity. Bytes are code page 437; no encoding is assumed.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace dialvet {

template <std::size_t N>
class fixed_text {
 public:
  static constexpr std::size_t capacity = N;

  fixed_text() { bytes_[0] = '\0'; }
  explicit fixed_text(std::string_view v) { (void)assign(v); }

  // Stores v, cut to the capacity. Returns false when v had to be cut.
  bool assign(std::string_view v) {
    const std::size_t n = v.size() < N ? v.size() : N;
    if (n > 0) std::memcpy(bytes_.data(), v.data(), n);
    bytes_[n] = '\0';
    size_ = n;
    return n == v.size();
  }

  // Appends v as far as the capacity allows. Returns false when cut.
  bool append(std::string_view v) {
    const std::size_t room = N - size_;
    const std::size_t n = v.size() < room ? v.size() : room;
    if (n > 0) std::memcpy(bytes_.data() + size_, v.data(), n);
    size_ += n;
    bytes_[size_] = '\0';
    return n == v.size();
  }

  void clear() { (void)assign({}); }

  std::string_view view() const { return {bytes_.data(), size_}; }
  std::string str() const { return std::string(view()); }
  const char* c_str() const { return bytes_.data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](std::size_t i) const { return i < size_ ? bytes_[i] : '\0'; }

  friend bool operator==(const fixed_text& a, std::string_view b) { return a.view() == b; }

 private:
  std::array<char, N + 1> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace dialvet
