// The 32-byte array record shared byte for byte with the framework runtime, and its schema.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/detail/assert-impl.h"

// The storage bit is the only bit of word 0 (byte 0 for SMALL) that is not length.
inline constexpr uint64_t IxorArrayLengthBitMask = 1;

// Word 0 (byte 0 for SMALL) of a record from its length and storage bit.
constexpr uint64_t IxorArrayMakeLengthWord(uint64_t length, uint64_t lsb) noexcept {
  IXOR_ASSERT(lsb <= IxorArrayLengthBitMask);
  return (length << 1) | lsb;
}

extern "C" {

// Four little-endian 64-bit words. Bit 0 of byte 0 is the storage kind: SMALL keeps the length in
// bits 1-7 of byte 0 and the elements inline from byte A (the element alignment); LARGE keeps the
// length in bits 1-63 of word 0, the heap block in word 1 and the capacity in word 2. Word 3 is the
// runtime's.
struct alignas(8) IxorAbiArray {
  unsigned char bytes[32];
};

// bits 0-15 element size, 16-18 log2 of the alignment, 19 character schema, 20 no element
// destruction, 21 one terminator element follows the elements.
typedef uint32_t IxorArraySchema;

// {fn, user}: fn(source, destination or null, count, user) moves `count` elements to an uninitialised
// destination and destroys the sources, or only destroys them when the destination is null.
struct IxorArrayElementCallback {
  void (*fn)(void* source, void* destination, uint64_t count, void* user);
  void* user;
};

// A hole of `count` elements at `pos` opened while the capacity changes; the runtime sets `done` when
// it has already moved the tail up by `count`.
struct IxorArrayHole {
  uint64_t pos;
  uint64_t count;
  uint8_t done;
  uint8_t unused[7];
};

}  // extern "C"

static_assert(sizeof(IxorAbiArray) == 32);
static_assert(sizeof(IxorArrayElementCallback) == 16);
static_assert(sizeof(IxorArrayHole) == 24);

namespace ixor::detail {

// Bit 0 of byte 0 of a record.
enum class ArrayStorage : uint8_t { SMALL = 0, LARGE = 1 };

// The fields of an IxorArraySchema, decoded once; `bits` is what the runtime is handed.
struct ArraySchema {
  IxorArraySchema bits;
  uint32_t elsz;        // element size in bytes
  uint32_t align;       // element alignment A; SMALL elements start at byte A
  bool chars;           // the character schema (meaningful to the runtime only)
  bool no_destroy;      // elements need no destruction: no callback on destroy
  uint32_t z;           // 1 when one terminator element follows the elements

  constexpr explicit ArraySchema(IxorArraySchema raw) noexcept
      : bits(raw),
        elsz(raw & 0xffffu),
        align(1u << ((raw >> 16) & 7u)),
        chars(((raw >> 19) & 1u) != 0),
        no_destroy(((raw >> 20) & 1u) != 0),
        z((raw >> 21) & 1u) {}
};

// Little-endian words of the record; memcpy keeps the byte array free of aliasing questions.
inline uint64_t ArrayWord(const IxorAbiArray* array, int index) noexcept {
  uint64_t word;
  std::memcpy(&word, array->bytes + 8 * index, sizeof word);
  return word;
}

inline void SetArrayWord(IxorAbiArray* array, int index, uint64_t word) noexcept {
  std::memcpy(array->bytes + 8 * index, &word, sizeof word);
}

}  // namespace ixor::detail

using IxorArrayStorage = ixor::detail::ArrayStorage;

inline IxorArrayStorage IxorArrayGetStorage(const IxorAbiArray* array) noexcept {
  return static_cast<IxorArrayStorage>(array->bytes[0] & IxorArrayLengthBitMask);
}

// Address of the first element: the heap block of a LARGE record (null only while it is empty), the
// inline area from byte A of a SMALL one.
inline void* IxorArrayGetData(IxorAbiArray* array, IxorArraySchema raw_schema) noexcept {
  const ixor::detail::ArraySchema schema(raw_schema);
  IXOR_ASSERT(schema.elsz >= 1);
  if (IxorArrayGetStorage(array) == IxorArrayStorage::LARGE) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(ixor::detail::ArrayWord(array, 1)));
  }
  return array->bytes + schema.align;
}
