// Internal header of the framework: turning an error object returned by another component into the
// registered exception.
#pragma once

namespace ixor::iface::com::ulmeda::ixor {
struct IError;
}

namespace ixor::detail {

// Takes over the reference of `error` (never null) and throws the registered exception that stands for
// it, or BaseError when none matches. Fallback is the second try after a failed search.
template <bool Fallback>
[[noreturn]] void ThrowErrorAsException(iface::com::ulmeda::ixor::IError* error);
extern template void ThrowErrorAsException<false>(iface::com::ulmeda::ixor::IError*);
extern template void ThrowErrorAsException<true>(iface::com::ulmeda::ixor::IError*);

// Used after every runtime call that returns an error object: returns when it is null, throws otherwise.
inline void ThrowIfError(iface::com::ulmeda::ixor::IError* error) {
  if (error != nullptr) ThrowErrorAsException<false>(error);
}

}  // namespace ixor::detail
