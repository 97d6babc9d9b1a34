// Internal header of the framework: the framework errors, exceptions that carry an error object, and
// their registration entries.
//
// Every class is a class template with one defaulted parameter (AbiBreakError<>, ...). ErrorImpl holds
// the error object and the cached `what` text; ErrorCrtp places each registered class's three entries
// in the error registration sections, through which the runtime maps an error object back to the most
// derived class the library knows.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>

#include "framework/abi/interfaces-gen.h"
#include "framework/abi/runtime.h"
#include "framework/detail/array-impl.h"
#include "framework/detail/format-impl.h"
#include "framework/detail/hash-impl.h"
#include "framework/detail/ptr-impl.h"
#include "framework/detail/string_view-impl.h"

namespace ixor::detail {

using iface::com::ulmeda::ixor::IError;

// Makes a new error object with these types and message through the process object.
Ptr<IError> MakeErrorObject(StringView types, StringView message);

struct FromMessageTag {};

// Length of the own id: the types list up to its first ','.
constexpr uint16_t IdLength(const char* types) {
  uint16_t n = 0;
  while (types[n] != '\0' && types[n] != ',') ++n;
  return n;
}

template <class = void>
class ErrorImpl : public virtual std::exception {
 public:
  // Takes over the reference of `error_object`.
  explicit ErrorImpl(Ptr<IError>&& error_object) noexcept : error(std::move(error_object)) {}
  ErrorImpl(FromMessageTag, StringView types, StringView message) : error(MakeErrorObject(types, message)) {}
  // Copies made by the exception machinery share the error object and make their own text.
  ErrorImpl(const ErrorImpl& other) noexcept : std::exception(other), error(other.error) {}
  ErrorImpl& operator=(const ErrorImpl&) = delete;
  ~ErrorImpl() override = default;

  // "[<types>]: <message>", made once; "[error making error message]" if that fails.
  const char* what() const noexcept override;

  Ptr<IError> error;

 private:
  mutable std::mutex mutex_;
  mutable String what_cache_;
};

template <class T>
struct ErrorTraits;  // kTypes (types list), kIdLength, Parent

template <class T, class = void>
struct ForceErrorLinkerListEntries;

template <class T>
class ErrorCrtp;

// Moves the error pointer into a new exception of class T and throws it.
template <class T>
[[noreturn]] void ErrorHandler(Ptr<IError>& error) {
  throw T(std::move(error));
}
using ErrorHandlerFn = void (*)(Ptr<IError>&);

// Instantiated for a registered T, it emits T's entry in each of the three sections; the link keeps
// them although no code names them, once per shared object. AddressSanitizer must not pad them with
// redzones: the sections are arrays without gaps.
template <class T, class>
struct ForceErrorLinkerListEntries {
  [[gnu::section(".ixor_GetErrorIndex"), gnu::used, clang::no_sanitize("address")]] static inline const uint32_t kIndexEntry =
      Fnv1aHash32(StringView(ErrorTraits<T>::kTypes, ErrorTraits<T>::kIdLength));
  [[gnu::section(".ixor_GetErrDesc"), gnu::used, clang::no_sanitize("address")]] static inline const ErrorDescriptor kDescriptorEntry{
      ErrorTraits<T>::kTypes, static_cast<uint16_t>(sizeof(ErrorTraits<T>::kTypes) - 1),
      ErrorTraits<T>::kIdLength, 0};
  [[gnu::section(".ixor_GetErrHandlers"), gnu::used, clang::no_sanitize("address")]] static inline const ErrorHandlerFn kHandlerEntry =
      &ErrorHandler<T>;

  ForceErrorLinkerListEntries() noexcept {
    (void)&kIndexEntry;
    (void)&kDescriptorEntry;
    (void)&kHandlerEntry;
  }
};

}  // namespace ixor::detail

namespace ixor::iface::com::ulmeda::ixor::_ixor_ {
template <class = void>
class BaseError;
}

namespace ixor::detail {

template <class D>
class ErrorCrtp<iface::com::ulmeda::ixor::_ixor_::BaseError<D>> : public ErrorImpl<> {
 public:
  explicit ErrorCrtp(Ptr<IError>&& error_object) noexcept : ErrorImpl<>(std::move(error_object)) {}

 protected:
  ErrorCrtp(FromMessageTag tag, StringView types, StringView message) : ErrorImpl<>(tag, types, message) {}
};

template <class T>
class ErrorCrtp : public ErrorTraits<T>::Parent, private ForceErrorLinkerListEntries<T, void> {
  using Parent = typename ErrorTraits<T>::Parent;

 public:
  explicit ErrorCrtp(Ptr<IError>&& error_object) noexcept : Parent(std::move(error_object)) {}
  // A new error object with T's types list and this message, made through the process object.
  explicit ErrorCrtp(StringView message) : Parent(FromMessageTag{}, ErrorTraits<T>::kTypes, message) {}

 protected:
  ErrorCrtp(FromMessageTag tag, StringView types, StringView message) : Parent(tag, types, message) {}
};

}  // namespace ixor::detail

namespace ixor::iface::com::ulmeda::ixor::_ixor_ {
// The root of every framework error; thrown when no registered class matches an error object.
template <class D>
class BaseError : public ::ixor::detail::ErrorCrtp<BaseError<D>> {
 public:
  using ::ixor::detail::ErrorCrtp<BaseError<D>>::ErrorCrtp;
};
}  // namespace ixor::iface::com::ulmeda::ixor::_ixor_

// Declares one registered error class: its namespace, name, parent class and types list (own id
// first, then each ancestor's up to but not including BaseError).
#define IXOR_DECLARE_ERROR(NS, NAME, PARENT, TYPES)                                                     \
  namespace ixor::iface::NS::_ixor_ {                                                                 \
  template <class = void>                                                                             \
  class NAME;                                                                                         \
  }                                                                                                   \
  template <>                                                                                         \
  struct ixor::detail::ErrorTraits<ixor::iface::NS::_ixor_::NAME<void>> {                             \
    static constexpr char kTypes[] = TYPES;                                                           \
    static constexpr uint16_t kIdLength = ::ixor::detail::IdLength(TYPES);                            \
    using Parent = PARENT;                                                                            \
  };                                                                                                  \
  namespace ixor::iface::NS::_ixor_ {                                                                 \
  template <class D>                                                                                  \
  class NAME : public ::ixor::detail::ErrorCrtp<NAME<D>> {                                            \
   public:                                                                                            \
    using ::ixor::detail::ErrorCrtp<NAME<D>>::ErrorCrtp;                                              \
  };                                                                                                  \
  }

// The registered classes, from the interface catalogue's error list.
#include "framework/abi/errors-gen.h"

namespace ixor::detail {

// Throws MalformedErrorError made from the message.
[[noreturn]] void ThrowMalformedError(StringView message);

template <class D>
const char* ErrorImpl<D>::what() const noexcept {
  std::unique_lock lock(mutex_);
  if (what_cache_.empty()) {
    // The error object is asked without the lock held.
    lock.unlock();
    String text;
    try {
      Ptr<IError> copy = error;
      String types = copy->getTypes();
      String message = copy->getMessage();
      text = Format("[%s]: %s", types.c_str(), message.c_str());
    } catch (...) {
      text = "[error making error message]";
    }
    lock.lock();
    if (what_cache_.empty()) what_cache_ = std::move(text);
  }
  return what_cache_.c_str();
}

}  // namespace ixor::detail

namespace ixor {
namespace errors = iface::com::ulmeda::ixor::_ixor_;
}  // namespace ixor
