// Internal header of the framework: the non-owning byte ranges that cross interfaces.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace ixor::detail {

// A pointer and a length over elements that somebody else owns; no terminator is read or written.
template <class T>
struct ArrayView {
  T* data_ = nullptr;
  size_t size_ = 0;

  constexpr ArrayView() noexcept = default;
  constexpr ArrayView(T* data, size_t size) noexcept : data_(data), size_(size) {}
  constexpr T* data() const noexcept { return data_; }
  constexpr size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr T* begin() const noexcept { return data_; }
  constexpr T* end() const noexcept { return data_ + size_; }
  constexpr T& operator[](size_t i) const noexcept { return data_[i]; }
};

// Bytes of a string as they cross an interface: pointer and length, no terminator, no ownership.
struct StringView {
  const char* data_ = nullptr;
  size_t size_ = 0;

  constexpr StringView() noexcept = default;
  constexpr StringView(const char* data, size_t size) noexcept : data_(data), size_(size) {}
  constexpr StringView(const char* text) noexcept  // NOLINT: terminated texts convert implicitly
      : data_(text), size_(std::char_traits<char>::length(text)) {}
  StringView(const std::string& s) noexcept : data_(s.data()), size_(s.size()) {}  // NOLINT
  constexpr StringView(std::string_view s) noexcept : data_(s.data()), size_(s.size()) {}  // NOLINT

  constexpr const char* data() const noexcept { return data_; }
  constexpr size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const char* begin() const noexcept { return data_; }
  constexpr const char* end() const noexcept { return data_ + size_; }
  constexpr std::string_view sv() const noexcept { return {data_, size_}; }
  std::string str() const { return std::string(data_, size_); }

  // Equal when the lengths are equal and then the bytes are equal.
  friend constexpr bool operator==(StringView a, StringView b) noexcept {
    if (a.size_ != b.size_) return false;
    for (size_t i = 0; i < a.size_; ++i) {
      if (a.data_[i] != b.data_[i]) return false;
    }
    return true;
  }
};

}  // namespace ixor::detail

namespace ixor {
using detail::ArrayView;
using detail::StringView;
}  // namespace ixor
