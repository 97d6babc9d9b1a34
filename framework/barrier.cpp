// The exception barrier: the exception in flight becomes an error object for the caller.
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "framework/detail/barrier-impl.h"
#include "framework/detail/error-impl.h"

namespace ixor::detail {

namespace {

using namespace iface::com::ulmeda::ixor::_ixor_;

// A new framework error E whose message is the exception's mangled type name, ": " and its text.
template <class E>
Ptr<IError> FromStandard(const std::exception& e) {
  const char* name = typeid(e).name();
  const char* what = e.what();
  size_t nameLength = std::strlen(name);
  size_t whatLength = std::strlen(what);
  String text;
  text.reserve(nameLength + 2 + whatLength + 1);
  text.append(StringView(name, nameLength));
  text.append(StringView(": ", 2));
  text.append(StringView(what, whatLength));
  E error(StringView(text.data(), text.size()));
  return std::move(error.error);
}

template <class E>
Ptr<IError> FromMessage(StringView message) {
  E error(message);
  return std::move(error.error);
}

}  // namespace

Ptr<IError> CurrentExceptionAsError() noexcept {
  // Rethrowing with nothing in flight would end the process in the C++ runtime, through the host's
  // handler instead of this library's.
  if (std::current_exception() == nullptr) [[unlikely]] std::terminate();
  try {
    try {
      throw;
    } catch (const BaseError<>& e) {
      return e.error;  // the same error object, one more reference
    } catch (const std::invalid_argument& e) {
      return FromStandard<ForeignInvalidArgumentError<>>(e);
    } catch (const std::domain_error& e) {
      return FromStandard<ForeignOutOfBoundsError<>>(e);
    } catch (const std::length_error& e) {
      return FromStandard<ForeignOutOfBoundsError<>>(e);
    } catch (const std::out_of_range& e) {
      return FromStandard<ForeignOutOfBoundsError<>>(e);
    } catch (const std::overflow_error& e) {
      return FromStandard<ForeignOutOfBoundsError<>>(e);
    } catch (const std::underflow_error& e) {
      return FromStandard<ForeignOutOfBoundsError<>>(e);
    } catch (const std::runtime_error& e) {
      return FromStandard<ForeignRuntimeError<>>(e);
    } catch (const std::logic_error& e) {
      return FromStandard<ForeignLogicError<>>(e);
    } catch (const std::bad_alloc& e) {
      return FromStandard<OutOfMemoryError<>>(e);
    } catch (const std::exception& e) {
      return FromStandard<ForeignError<>>(e);
    } catch (...) {
      return FromMessage<ForeignError<>>("unknown error");
    }
  } catch (...) {
    try {
      return FromMessage<ForeignError<>>("error forming error object");
    } catch (...) {
      std::terminate();
    }
  }
}

}  // namespace ixor::detail
