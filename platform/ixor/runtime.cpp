// The runtime's C functions: DSO registration, the process object, error search, array storage.
#include "framework/abi/runtime.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "standin-internal.h"

// Serves the exported C calls over a tagged array record, which is either SMALL, with its elements
// inside the record, or LARGE, with its first words naming a heap block. Each exported call enters
// through EnterOp, which counts it; the error search and the capacity change return an armed
// failure before looking at their arguments. LARGE blocks come from AllocBlock and go back through
// FreeBlock, whether they hold array elements or the type list that the error search reads from an
// error object.
#define IXOR_STANDIN_EXPORT __attribute__((visibility("default")))

using IError = ixor::iface::com::ulmeda::ixor::IError;
using IProcess = ixor::iface::com::ulmeda::ixor::IProcess;

namespace ixor_standin::internal {
namespace {

// Larger blocks are refused up front: far beyond any test's need, and below what the sanitizers'
// allocators abort on instead of failing.
constexpr uint64_t kMaxBlockBytes = uint64_t{1} << 40;

struct Schema {
  uint64_t elsz;
  uint64_t align;
  uint64_t z;
};

// Bits 0-15 give the element size, bits 16-18 the log2 of the alignment and bit 21 the terminator
// count. kStringSchema, 0x00380001, decodes to size 1, alignment 1 and one terminator; the other
// bits are ignored here.
Schema Decode(IxorArraySchema schema) {
  return {schema & 0xffffu, uint64_t{1} << ((schema >> 16) & 7u), (schema >> 21) & 1u};
}

uint64_t Word(const IxorAbiArray& record, int i) {
  uint64_t word;
  std::memcpy(&word, record.bytes + 8 * i, 8);
  return word;
}

void SetWord(IxorAbiArray* record, int i, uint64_t word) { std::memcpy(record->bytes + 8 * i, &word, 8); }

bool IsLarge(const IxorAbiArray& record) { return (record.bytes[0] & 1u) != 0; }

// A SMALL record keeps size * 2 in its first byte, so 5 elements read as 10; a LARGE one keeps
// size * 2 + 1 in word 0, so 40 elements read as 81.
uint64_t SizeOf(const IxorAbiArray& record) { return IsLarge(record) ? Word(record, 0) >> 1 : record.bytes[0] >> 1; }

// Moves `count` elements through the caller's callback, or bytewise when it has none.
void MoveElements(const IxorArrayElementCallback& cb, uint64_t elsz, unsigned char* src, unsigned char* dst,
                  uint64_t count) {
  // Returns before the pointers are used, since an empty record may come with a null source.
  if (count == 0) return;
  if (cb.fn != nullptr) {
    cb.fn(src, dst, count, cb.user);
  } else {
    std::memmove(dst, src, count * elsz);
  }
}

IError* AsError(void* error) { return static_cast<IError*>(error); }

IError* Fail(const char* types, const std::string& message) { return AsError(NewErrorOrAbort(types, message)); }

}  // namespace

// 32-bit FNV-1a: xor first, then a multiply that wraps modulo 2^32. Bytes are read unsigned so
// that those above 0x7f are not sign-extended, which would change the hash.
uint32_t Fnv1aHash32(std::string_view bytes) noexcept {
  uint32_t hash = 0x811c9dc5u;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x01000193u;
  }
  return hash;
}

void* AllocBlock(uint64_t bytes, uint64_t alignment) noexcept {
  // malloc(0) may answer null, which the callers would take for a failed allocation.
  if (bytes == 0) bytes = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes);
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at alignment 64
  // become 128.
  uint64_t rounded = (bytes + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded);
}

void FreeBlock(void* block) noexcept { std::free(block); }

void FillString(IxorAbiArray* out, std::string_view text) {
  // The tag byte, 30 characters and the terminator take 32 bytes, the four words a LARGE record
  // uses.
  if (text.size() <= 30) {
    out->bytes[0] = static_cast<unsigned char>(text.size() << 1);
    if (!text.empty()) std::memcpy(out->bytes + 1, text.data(), text.size());
    out->bytes[1 + text.size()] = 0;
    return;
  }
  uint64_t bytes = text.size() + 1;
  auto* block = static_cast<unsigned char*>(AllocBlock(bytes, 1));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = 0;
  // For 40 characters the words become 81, the block, capacity 40 and 41 bytes; the capacity
  // leaves out the terminator.
  SetWord(out, 0, (uint64_t{text.size()} << 1) | 1);
  SetWord(out, 1, reinterpret_cast<uint64_t>(block));
  SetWord(out, 2, text.size());
  SetWord(out, 3, bytes);
}

// The view borrows its characters. For a SMALL record they lie in the record itself, so it must
// stay in place and unreleased while the view is used.
std::string_view StringContents(const IxorAbiArray& record) noexcept {
  uint64_t size = SizeOf(record);
  if (size == 0) return {};
  if (!IsLarge(record)) return {reinterpret_cast<const char*>(record.bytes + 1), size};
  return {reinterpret_cast<const char*>(Word(record, 1)), size};
}

void ReleaseStringRecord(IxorAbiArray* record) noexcept {
  if (IsLarge(*record)) FreeBlock(reinterpret_cast<void*>(Word(*record, 1)));
  record->bytes[0] = 0;
  record->bytes[1] = 0;
}

}  // namespace ixor_standin::internal

using namespace ixor_standin::internal;

extern "C" {

IXOR_STANDIN_EXPORT void IxorRegisterDso(const void* registration) {
  EnterOp(Op::RegisterDso);
  NoteDsoRegistration(registration);
}

IXOR_STANDIN_EXPORT IProcess* IxorGetProcessObject(uint32_t processTypeHash) {
  EnterOp(Op::GetProcessObject);
  if (processTypeHash != kIProcessHash || !ProcessAvailable()) return nullptr;
  return static_cast<IProcess*>(ProcessObject());
}

// Reads the error's comma-separated type list and looks up each type in turn among the
// descriptors. The result is the matching position plus one, so 0 means that no descriptor
// matched.
IXOR_STANDIN_EXPORT ixor::detail::ErrorSearchResult IxorErrorSearch(IError* error, uint64_t count,
                                                                    const uint32_t* index,
                                                                    const ixor::detail::ErrorDescriptor* descriptors) {
  if (void* injected = EnterOp(Op::ErrorSearch)) return {0, AsError(injected)};
  if (error == nullptr) return {0, Fail(kInvalidArgumentTypes, "IxorErrorSearch of a null error object")};
  if (count > 0 && (index == nullptr || descriptors == nullptr)) {
    return {0, Fail(kInvalidArgumentTypes, "IxorErrorSearch without its index or descriptors")};
  }
  IxorAbiArray record{};
  using GetTypes = void* (*)(void*, IxorAbiArray*);
  void* self = error;
  // Calls the fourth entry of the object's function table, which fills the record or returns an
  // error object.
  void* failure = reinterpret_cast<GetTypes>((*static_cast<void* const* const*>(self))[3])(self, &record);
  if (failure != nullptr) {
    ReleaseStringRecord(&record);
    return {0, AsError(failure)};
  }
  std::string_view types = StringContents(record);
  uint64_t found = 0;
  // Most derived first: the list order; the first type that some registered class owns decides.
  while (found == 0) {
    size_t comma = types.find(',');
    std::string_view type = types.substr(0, comma);
    uint32_t hash = Fnv1aHash32(type);
    for (uint64_t i = 0; i < count; ++i) {
      const auto& d = descriptors[i];
      // The hash only narrows the search; equal length and bytes decide, so colliding hashes
      // cannot give a false match. A descriptor's own id is the first id_len bytes of its types.
      if (index[i] != hash || d.id_len != type.size() || d.id_len > d.types_len) continue;
      if (d.id_len == 0 || std::memcmp(d.types, type.data(), d.id_len) == 0) {
        found = i + 1;
        break;
      }
    }
    // Must leave before the prefix is removed: npos + 1 wraps to 0, and the same type would be
    // searched again without end.
    if (comma == std::string_view::npos) break;
    types.remove_prefix(comma + 1);
  }
  // Only now, because `types` points into the record or its block.
  ReleaseStringRecord(&record);
  return {found, nullptr};
}

// Moves the contents to a fresh block even when the capacity stays the same, so a SMALL record
// always ends up LARGE. Every error return comes before the first move, leaving the record and its
// elements as they were.
IXOR_STANDIN_EXPORT IError* IxorArrayChangeCapacity(IxorAbiArray* array, IxorArraySchema schema,
                                                    IxorArrayElementCallback callback, uint64_t newCapacity,
                                                    IxorArrayHole* hole, uint32_t flags) {
  if (void* injected = EnterOp(Op::ArrayChangeCapacity)) return AsError(injected);
  if (array == nullptr) return Fail(kInvalidArgumentTypes, "IxorArrayChangeCapacity of a null record");
  if (flags != 0) {
    return Fail(kInvalidArgumentTypes, "IxorArrayChangeCapacity with unknown flags " + std::to_string(flags));
  }
  Schema s = Decode(schema);
  if (s.elsz == 0) return Fail(kInvalidArgumentTypes, "IxorArrayChangeCapacity with element size 0");

  const bool large = IsLarge(*array);
  const uint64_t size = SizeOf(*array);
  const uint64_t moved = size + s.z;  // elements and terminator
  // Inline elements start at offset `align`: three 8-byte elements need 8 + 24 = 32 bytes. A SMALL
  // size is at most 127, so the product cannot overflow.
  if (!large && moved > 0 && s.align + moved * s.elsz > sizeof(IxorAbiArray)) {
    return Fail(kInvalidArgumentTypes, "IxorArrayChangeCapacity of a malformed SMALL record");
  }
  unsigned char* old = large       ? reinterpret_cast<unsigned char*>(Word(*array, 1))
                       : moved > 0 ? array->bytes + s.align
                                   : nullptr;  // an empty record with A >= 32 has no inline area
  if (large && old == nullptr && moved > 0) {
    return Fail(kInvalidArgumentTypes, "IxorArrayChangeCapacity of a LARGE record without a block");
  }
  // A hole at pos == size is allowed and appends. The count check keeps size + hole->count from
  // wrapping in the room test below.
  if (hole != nullptr && (hole->pos > size || hole->count > UINT64_MAX - size)) {
    return Fail(kInvalidArgumentTypes, "IxorArrayChangeCapacity with a hole outside the array");
  }

  const uint64_t capacity = newCapacity < size ? size : newCapacity;  // never below what it holds
  // Dividing avoids overflow in the product computed next. The element size is at most 65535, so
  // the quotient stays far above s.z and the subtraction cannot wrap.
  if (capacity > kMaxBlockBytes / s.elsz - s.z) {
    return Fail(kOutOfBoundsTypes, "array capacity " + std::to_string(newCapacity) + " does not fit");
  }
  const uint64_t bytes = (capacity + s.z) * s.elsz;
  auto* block = static_cast<unsigned char*>(AllocBlock(bytes, s.align));
  if (block == nullptr) return Fail(kOutOfMemoryTypes, "cannot allocate " + std::to_string(bytes) + " bytes");

  // Opens the hole only when the new block has room for it; otherwise the caller moves the tail.
  if (hole != nullptr && HoleDone() && size + hole->count <= capacity) {
    // With 5 characters, a terminator and a hole of 3 at position 2, the first 2 elements stay at
    // offset 0 and the other 4 go to offset 5. The recorded size remains 5.
    MoveElements(callback, s.elsz, old, block, hole->pos);
    MoveElements(callback, s.elsz, old + hole->pos * s.elsz, block + (hole->pos + hole->count) * s.elsz,
                 moved - hole->pos);
    hole->done = 1;
  } else {
    MoveElements(callback, s.elsz, old, block, moved);
  }
  // A SMALL record's elements lie inside the record, so there is nothing to free, and the words
  // may be overwritten only after the move.
  if (large) FreeBlock(old);
  SetWord(array, 0, (size << 1) | 1);
  SetWord(array, 1, reinterpret_cast<uint64_t>(block));
  SetWord(array, 2, capacity);
  SetWord(array, 3, bytes);
  return nullptr;
}

// Frees the storage only; no element callback runs here.
IXOR_STANDIN_EXPORT IError* IxorArrayFinishDestroy(IxorAbiArray* array, IxorArraySchema schema) {
  EnterOp(Op::ArrayFinishDestroy);
  if (array == nullptr || !IsLarge(*array)) return nullptr;
  FreeBlock(reinterpret_cast<void*>(Word(*array, 1)));
  // Left as an empty SMALL record, so that a second destroy frees nothing twice.
  std::memset(array->bytes, 0, sizeof(IxorAbiArray));
  return nullptr;
}

}  // extern "C"
