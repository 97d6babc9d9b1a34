// Internal to the stand-in runtime: what its sources share. Not installed, not included by tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/abi/array-inl.h"

namespace ixor_standin::internal {

// Type hashes and ids that the stand-in answers or reports.
inline constexpr uint32_t kIStandardHash = 0xb9e8c75c;
inline constexpr uint32_t kIProcessHash = 0xa27169e6;
inline constexpr uint32_t kILoggerHash = 0xd5dfbba4;
inline constexpr uint32_t kIErrorHash = 0x6813ccad;
inline constexpr uint32_t kIDsoHash = 0x3ffd22f1;
inline constexpr std::string_view kIStandardName = "com.ulmeda.ixor.IStandard";
inline constexpr std::string_view kIProcessName = "com.ulmeda.ixor.IProcess";
inline constexpr std::string_view kILoggerName = "com.ulmeda.ixor.ILogger";
inline constexpr std::string_view kIErrorName = "com.ulmeda.ixor.IError";
inline constexpr const char* kInvalidArgumentTypes = "com.ulmeda.ixor.InvalidArgumentError";
inline constexpr const char* kOutOfBoundsTypes =
    "com.ulmeda.ixor.OutOfBoundsError,com.ulmeda.ixor.InvalidArgumentError";
inline constexpr const char* kOutOfMemoryTypes = "com.ulmeda.ixor.OutOfMemoryError";
inline constexpr const char* kAbiBreakTypes = "com.ulmeda.ixor.AbiBreakError";
inline constexpr const char* kForeignTypes = "com.ulmeda.ixor.ForeignError";

inline constexpr uint32_t kStringSchema = 0x00380001;

// Two-word results of fallible slots with a value, returned in rax:rdx (value first).
struct WordPair {
  uintptr_t value;
  void* error;
};
// A bool result crosses as one byte whose low bit is the answer; held as a byte so that the stand-in can
// answer any byte, as a peer whose other bits are not cleared would.
struct BytePair {
  uint8_t value;
  void* error;
};
static_assert(sizeof(WordPair) == 16 && sizeof(BytePair) == 16);

// Operations that are counted and that failures can be armed for.
enum class Op : int {
  RegisterDso,
  GetProcessObject,
  ErrorSearch,
  ArrayChangeCapacity,
  ArrayFinishDestroy,
  GetComponent,
  MakeError,
  GetTypes,
  GetMessage,
  Log,
  IsEnabled,
  GetChild,
  TryQueryInterface,
  Count,
};

// Counts one call of `op`; returns the new error object (one reference) that the call must return when
// a failure was armed for it, else null. Never throws: an error object that cannot be made aborts.
void* EnterOp(Op op) noexcept;
// A misbehaving peer: true when this makeError is to answer null without an error object.
bool TakeNullMakeError() noexcept;

// Error objects. NewError throws std::bad_alloc; NewErrorOrAbort is for places that cannot fail.
void* NewError(std::string_view types, std::string_view message);
void* NewErrorOrAbort(std::string_view types, std::string_view message) noexcept;
// The error object for the exception being handled (call only inside a catch handler).
void* CurrentExceptionAsErrorObject() noexcept;

// Calls through any object's IStandard slots.
void AddRef(void* iface) noexcept;
void Release(void* iface) noexcept;

// Reads types and message of any IError through its table. On a failure the field gets "" and the
// failure's error object is released; returns false then.
bool ReadErrorText(void* error, std::string* types, std::string* message) noexcept;
// "[types]: message" of an error object, for reports.
std::string DescribeError(void* error);

// Heap blocks of LARGE records: one allocator for every block the stand-in hands out or takes back.
void* AllocBlock(uint64_t bytes, uint64_t alignment) noexcept;
void FreeBlock(void* block) noexcept;

// Fills an empty String record with `text` (SMALL up to 30 bytes, else LARGE); throws std::bad_alloc.
void FillString(IxorAbiArray* out, std::string_view text);
// The characters of a String record that a callee filled.
std::string_view StringContents(const IxorAbiArray& record) noexcept;
// Frees a LARGE record's block and leaves the record empty; calls nothing and counts nothing.
void ReleaseStringRecord(IxorAbiArray* record) noexcept;

// Logging state, kept by the control side.
bool IsLevelEnabled(std::string_view logger, int level);
// The byte every isEnabled answers in place of the levels, or -1 when the levels answer.
int IsEnabledRawAnswer() noexcept;
void CaptureLine(std::string logger, int level, std::string text, bool hasError, std::string errorTypes,
                 std::string errorMessage);
bool HoleDone() noexcept;
bool ProcessAvailable() noexcept;
bool ProcessOffersLogger() noexcept;
void NoteDsoRegistration(const void* record) noexcept;
// Registrations whose record lies in the shared object mapped at `base`, and the latest such record.
uint64_t DsoRegistrationsAt(const void* base, const void** lastRecord);

// Live stand-in objects.
void ObjectMade() noexcept;
void ObjectGone() noexcept;

// The process object's IProcess pointer.
void* ProcessObject() noexcept;
// Releases every registered component.
void ClearComponents();

uint32_t Fnv1aHash32(std::string_view bytes) noexcept;

}  // namespace ixor_standin::internal
