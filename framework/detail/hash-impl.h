// Internal header of the framework: the 32-bit FNV-1a hash of component and error ids.
#pragma once

#include <cstdint>

#include "framework/detail/string_view-impl.h"

namespace ixor::detail {

// Over the bytes of a name without terminator; the empty name hashes to the basis 0x811c9dc5.
constexpr uint32_t Fnv1aHash32(StringView name) noexcept {
  uint32_t hash = 0x811c9dc5u;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x01000193u;
  }
  return hash;
}

}  // namespace ixor::detail
