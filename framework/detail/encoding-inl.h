// Internal header of the framework: UTF-8 checking and repair of text bound for the logger, which
// takes valid UTF-8 only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/detail/array-impl.h"
#include "framework/detail/assert-impl.h"
#include "framework/detail/string_view-impl.h"

namespace ixor::detail {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr StringView kUtf8Replacement{"\xEF\xBF\xBD", 3};

// Walks [begin, end) and hands `sink` the text piece by piece: each byte that belongs to a valid
// sequence as itself (`replaced` false), and `replacement` (`replaced` true) in place of each broken
// piece. `sink(StringView piece, bool replaced)` returns true to stop the walk.
//
// A broken piece is a byte that cannot start a sequence, a lead byte without enough bytes after it,
// a lead byte whose continuation breaks off (the breaking byte is then looked at afresh), or a whole
// sequence that is overlong, a surrogate or above U+10FFFF. No byte of a valid sequence is dropped.
template <class Sink>
void ReplaceInvalidUtf8(const char* begin, const char* end, Sink&& sink, StringView replacement = kUtf8Replacement) {
  IXOR_ASSERT(end >= begin);
  const auto* const in = reinterpret_cast<const unsigned char*>(begin);
  const size_t length = static_cast<size_t>(end - begin);
  size_t pos = 0;
  while (pos < length) {
    const unsigned char b = in[pos];
    if (b <= 0x7F) {
      if (sink(StringView(begin + pos, 1), false)) return;
      ++pos;
      continue;
    }
    size_t need;
    uint32_t value;
    if ((b & 0xE0) == 0xC0) {
      need = 1;
      value = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      need = 2;
      value = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      need = 3;
      value = b & 0x07;
    } else {
      // A continuation byte without a lead, or 0xF8-0xFF.
      if (sink(replacement, true)) return;
      ++pos;
      continue;
    }
    if (pos + need >= length) {
      // Too few bytes left: only the lead is broken; whatever follows is looked at on its own.
      if (sink(replacement, true)) return;
      ++pos;
      continue;
    }
    size_t broken_at = 0;
    for (size_t i = 1; i <= need; ++i) {
      const unsigned char c = in[pos + i];
      if ((c & 0xC0) != 0x80) {
        broken_at = i;
        break;
      }
      value = (value << 6) | (c & 0x3F);
    }
    if (broken_at != 0) {
      if (sink(replacement, true)) return;
      pos += broken_at;  // the byte that broke the sequence may start the next one
      continue;
    }
    const bool overlong = (need == 1 && value < 0x80) || (need == 2 && value < 0x800) || (need == 3 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (overlong || surrogate || value > 0x10FFFF) {
      if (sink(replacement, true)) return;
    } else {
      for (size_t i = 0; i <= need; ++i) {
        if (sink(StringView(begin + pos + i, 1), false)) return;
      }
    }
    pos += need + 1;
  }
}

// Whether the text needs no repair.
inline bool IsValidUtf8(ArrayView<const char> text) {
  bool valid = true;
  ReplaceInvalidUtf8(text.begin(), text.end(), [&valid](StringView, bool replaced) {
    if (replaced) valid = false;
    return replaced;
  });
  return valid;
}

// The text with every broken piece replaced by U+FFFD.
inline String CopyReplacingInvalidUtf8(ArrayView<const char> text) {
  String out;
  out.reserve(text.size() + kUtf8Replacement.size());
  ReplaceInvalidUtf8(text.begin(), text.end(), [&out](StringView piece, bool) {
    // Geometric growth: the pieces are single bytes, and a capacity change per byte would be quadratic.
    const uint64_t needed = CheckedAddOrThrow(out.size(), uint64_t{piece.size()});
    if (needed > out.capacity()) out.reserve(needed > out.capacity() * 2 ? needed : out.capacity() * 2);
    out.append(piece);
    return false;
  });
  return out;
}

}  // namespace ixor::detail
