// Error objects returned by other components become the registered exceptions; framework errors made
// from a message get their error object from the process object.
#include <cstdlib>
#include <stdexcept>

#include "framework/detail/error-impl.h"
#include "framework/detail/error_throw-impl.h"
#include "framework/detail/format-impl.h"
#include "framework/detail/ixor_base-impl.h"
#include "framework/detail/process-impl.h"
#include "framework/detail/sections-impl.h"

namespace ixor::detail {

using namespace iface::com::ulmeda::ixor::_ixor_;

Ptr<IError> MakeErrorObject(StringView types, StringView message) {
  Ptr<IError> error = GetProcess()->makeError(types, message);
  // A framework error without an error object would reach callers as success.
  if (!error) throw std::runtime_error("makeError returned no error object");
  return error;
}

// Takes over the caller's reference to `error` and always leaves by throwing. Fallback is false
// for the error as received and true when the error being converted is the failure of a first
// search, so the conversion nests at most one level deep.
template <bool Fallback>
void ThrowErrorAsException(IError* error) {
  IXOR_ASSERT(error);
  Ptr<IError> owned(error);
  auto index = IXOR_SECTION(uint32_t, GetErrorIndex);
  auto descriptions = IXOR_SECTION(ErrorDescriptor, GetErrDesc);
  // The two sections are parallel arrays: the search gets one count for both.
  IXOR_ASSERT(index.size() == descriptions.size());
  ErrorSearchResult result = IxorErrorSearch(owned.get(), descriptions.size(), index.data(), descriptions.data());
  if (result.failure != nullptr) {
    if constexpr (!Fallback) {
      // From here on only the search's own failure is reported, so the original error is given
      // back first.
      owned.Reset();
      ThrowErrorAsException<true>(result.failure);
    } else {
      // The second failure is adopted just to release it; a fixed text then ends the recursion.
      Ptr<IError>(result.failure).Reset();
      ThrowMalformedError("[recursive]");
    }
  }
  auto handlers = IXOR_SECTION(ErrorHandlerFn, GetErrHandlers);
  IXOR_ASSERT(result.index_offset <= handlers.size());
  // The offset counts from one: 3 selects handlers[2], and 0 means that no handler was found, so
  // the error leaves as the BaseError below. This is why an offset equal to handlers.size() is
  // still valid.
  if (result.index_offset > 0) {
    Ptr<IError> moved(std::move(owned));
    handlers[result.index_offset - 1](moved);
    moved.Reset();
    std::abort();  // a handler always throws
  }
  throw BaseError<>(std::move(owned));
}

template void ThrowErrorAsException<false>(IError*);
template void ThrowErrorAsException<true>(IError*);

void ThrowMalformedError(StringView message) { throw MalformedErrorError<>(message); }

void ThrowNoSuchInterface(StringView interfaceName) {
  static constexpr StringView kPrefix = "no such interface: ";
  String message;
  message.reserve(kPrefix.size() + interfaceName.size());
  message.append(kPrefix);
  message.append(interfaceName);
  throw NoSuchInterfaceError<>(StringView(message.data(), message.size()));
}

}  // namespace ixor::detail

namespace ixor::detail::ixor_base {

void ThrowWrongInterfaceHash(StringView interfaceName) {
  String name;
  // A StringView need not end in NUL, which %s relies on, so the name is copied first.
  name.append(interfaceName);
  String message = Format("wrong interface hash for %s", name.c_str());
  throw iface::com::ulmeda::ixor::_ixor_::AbiBreakError<>(StringView(message.data(), message.size()));
}

}  // namespace ixor::detail::ixor_base
