// What every stand-in of the platform shares: raw table calls, the two-word results of fallible slots,
// the query answer, string records, and the book of named operations that tests can count and fail.
// Test and demo infrastructure, never shipped. Stand-ins lay their tables by hand with these helpers;
// nothing here comes from the library's object core.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/abi/array-inl.h"

namespace standin {

inline constexpr uint32_t kIStandardHash = 0xb9e8c75c;
inline constexpr std::string_view kIStandardName = "com.ulmeda.ixor.IStandard";
inline constexpr const char* kInvalidArgumentTypes = "com.ulmeda.ixor.InvalidArgumentError";
inline constexpr const char* kAbiBreakTypes = "com.ulmeda.ixor.AbiBreakError";
// Framework string arrays: element size 1, character schema, one terminator element.
inline constexpr IxorArraySchema kStringSchema = 0x00380001;

// Two-word results of fallible slots with a value, returned in registers (value first).
struct WordPair {
  uintptr_t value;
  void* error;
};
struct BoolPair {
  bool value;
  void* error;
};
struct BytePair {
  uint8_t value;
  void* error;
};
struct DoublePair {
  double value;
  void* error;
};
struct SizeValue {
  float width;
  float height;
};
struct SizePair {
  SizeValue value;
  void* error;
};
static_assert(sizeof(WordPair) == 16 && sizeof(SizePair) == 16 && sizeof(DoublePair) == 16);

// A plain cast keeps hand-laid tables statically initialised.
#define STANDIN_SLOT(fn) reinterpret_cast<const void*>(&fn)

using Table = const void* const*;

// Slot `slot` of any object's table, as a function of the caller's chosen type.
template <typename Fn>
Fn SlotOf(const void* iface, int slot) {
  return reinterpret_cast<Fn>((*static_cast<void* const* const*>(iface))[slot]);
}
template <typename R, typename... A>
R CallSlot(void* iface, int slot, A... args) {
  return SlotOf<R (*)(void*, A...)>(iface, slot)(iface, args...);
}

inline void AddRef(void* iface) noexcept { CallSlot<void>(iface, 0); }
inline void Release(void* iface) noexcept { CallSlot<void>(iface, 1); }
inline WordPair Query(void* iface, std::string_view name, uint32_t hash, int32_t flags = 0) noexcept {
  return CallSlot<WordPair>(iface, 2, name.data(), uint64_t{name.size()}, static_cast<int32_t>(hash), flags);
}

// A slot nobody may call: the caller broke the contract, and the test run must say so loudly.
[[noreturn]] inline void NotImplemented(const char* iface, int slot) {
  std::fprintf(stderr, "stand-in: %s slot %d is not implemented\n", iface, slot);
  std::abort();
}

inline std::string_view ArgView(const char* data, uint64_t len) {
  return len == 0 ? std::string_view() : std::string_view(data, len);
}

inline uint32_t Fnv1aHash32(std::string_view bytes) noexcept {
  uint32_t h = 0x811c9dc5u;
  for (unsigned char c : bytes) h = (h ^ c) * 0x01000193u;
  return h;
}

// Error objects come from the runtime stand-in (one reference for the caller).
void* NewError(const std::string& types, const std::string& message) noexcept;
// "[types]: message" of any error object, read through its table; the object is not released.
std::string DescribeError(void* error);

// One interface an object offers to queries.
struct Offer {
  std::string_view name;
  uint32_t hash;
  void* iface;  // null: not offered
};

// The query of a stand-in object: unknown flag bits, then the offers in order; a name with the wrong
// hash is an ABI break; MOVE_REFERENCE takes the caller's reference over (result tagged with 2).
WordPair AnswerQuery(const char* name, uint64_t len, int32_t hash, int32_t flags, const Offer* offers,
                     size_t count) noexcept;
template <size_t N>
WordPair AnswerQuery(const char* name, uint64_t len, int32_t hash, int32_t flags, const Offer (&offers)[N]) noexcept {
  return AnswerQuery(name, len, hash, flags, offers, N);
}

// String records: filled by a callee (SMALL up to 30 bytes, else a LARGE block from the runtime's own
// allocation function, so that the caller's IxorArrayFinishDestroy frees it). Returns an error object
// or null.
void* FillString(IxorAbiArray* out, std::string_view text) noexcept;
// An array of String records in one LARGE block from the runtime; elements are SMALL or LARGE strings.
void* FillStringArray(IxorAbiArray* out, const std::vector<std::string>& texts) noexcept;
std::string StringContents(const IxorAbiArray& record);
// The texts of an array of String records (as FillStringArray lays it out); the record is not destroyed.
std::vector<std::string> StringArrayContents(const IxorAbiArray& record);
// Schema of such an array.
inline constexpr IxorArraySchema kStringArraySchema = 32u | (3u << 16);
// Destroys such an array as its receiver must: each element, then the block.
void DestroyStringArray(IxorAbiArray* record) noexcept;

// Named operations: counted, and failed on demand. Every function may be called from any thread.
class OpBook {
 public:
  // Counts one call and adds it to the stand-ins' trace while that is on (as `traced` when given, e.g.
  // with the object it was made on); returns the error object (one reference) that the call must
  // return when a failure was armed for this call, else null.
  void* Enter(std::string_view op) noexcept { return Enter(op, op); }
  void* Enter(std::string_view op, std::string_view traced) noexcept;
  void FailNth(const std::string& op, int n, const std::string& types, const std::string& message);
  // A misbehaving peer: makes the n-th next call of the operation answer neither an object nor an
  // error. The call asks TakeAnswerNothing after Enter; true means this call is the armed one.
  void AnswerNothingNth(const std::string& op, int n);
  bool TakeAnswerNothing(std::string_view op) noexcept;
  // Disarms failures and answers of nothing alike.
  void ClearFailures();
  uint64_t CallCount(std::string_view op) const;
  void ResetCounts();
  // The error objects handed out by Enter, in order (not referenced: for identity checks only).
  std::vector<const void*> InjectedErrors() const;

 private:
  struct Armed {
    int remaining;  // calls to let through before this one fails
    std::string types;
    std::string message;
  };
  mutable std::mutex mu_;
  std::map<std::string, uint64_t, std::less<>> counts_;
  std::map<std::string, std::vector<Armed>, std::less<>> armed_;
  std::map<std::string, std::vector<int>, std::less<>> nothing_;  // calls still to let through
  std::vector<const void*> injected_;
};

// Adds "<kind> release" to the stand-ins' trace while that is on: each release of one of their objects.
void TraceRelease(std::string_view kind) noexcept;

// Live objects per kind.
class LiveBook {
 public:
  void Made(std::string_view kind) noexcept;
  void Gone(std::string_view kind) noexcept;
  int64_t Live(std::string_view kind) const;  // "" for every kind together
 private:
  mutable std::mutex mu_;
  std::map<std::string, int64_t, std::less<>> live_;
};

}  // namespace standin
