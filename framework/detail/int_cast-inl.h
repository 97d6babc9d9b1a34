// Internal header of the framework: narrowing conversions that must not lose bits, and additions and
// multiplications that report overflow instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "framework/detail/assert-impl.h"

namespace ixor::detail {

// Result of a checked operation: on overflow `value` is 0 and `overflow` is set.
template <class T>
struct CheckedResult {
  T value;
  bool overflow;

  friend constexpr bool operator==(const CheckedResult&, const CheckedResult&) = default;
};

constexpr CheckedResult<int32_t> CheckedAdd(int32_t a, int32_t b) noexcept {
  int32_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return {0, true};
  return {sum, false};
}

constexpr CheckedResult<uint64_t> CheckedAdd(uint64_t a, uint64_t b) noexcept {
  uint64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return {0, true};
  return {sum, false};
}

constexpr CheckedResult<int64_t> CheckedMul(int64_t a, int64_t b) noexcept {
  int64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return {0, true};
  return {product, false};
}

[[noreturn]] inline void ThrowOverflow() { throw std::range_error("overflow/underflow"); }

// For callers that cannot go on with a wrapped value.
inline int32_t CheckedAddOrThrow(int32_t a, int32_t b) {
  const auto r = CheckedAdd(a, b);
  if (r.overflow) ThrowOverflow();
  return r.value;
}

inline uint64_t CheckedAddOrThrow(uint64_t a, uint64_t b) {
  const auto r = CheckedAdd(a, b);
  if (r.overflow) ThrowOverflow();
  return r.value;
}

// `value` as D when it fits, nothing otherwise. These convert sizes and kinds, never negative
// quantities: a signed source fits only from 0 up. Enumerations convert through their underlying type.
template <class D, class S>
constexpr std::optional<D> IntCast(S value) noexcept {
  static_assert(std::is_integral_v<D> && !std::is_same_v<D, bool>, "IntCast converts to an integer type");
  if constexpr (std::is_enum_v<S>) {
    return IntCast<D>(static_cast<std::underlying_type_t<S>>(value));
  } else {
    static_assert(std::is_integral_v<S>, "IntCast converts from an integer or an enumeration");
    if constexpr (std::is_signed_v<S>) {
      if (value < 0) return std::nullopt;
    }
    if (static_cast<uintmax_t>(value) > static_cast<uintmax_t>(std::numeric_limits<D>::max())) return std::nullopt;
    return static_cast<D>(value);
  }
}

// A narrowing that the caller guarantees; a value that does not fit ends the process.
template <class D, class S>
constexpr D IntCastAssume(S value) noexcept {
  const std::optional<D> ret = IntCast<D>(value);
  IXOR_ASSERT(ret);
  return *ret;
}

}  // namespace ixor::detail
