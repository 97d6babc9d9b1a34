// TEMPORARY stand-in for ThrowErrorAsException until framework/error_throw.cpp lands; the lead deletes
// this file then. It compiles to nothing once the real source exists, so it can never shadow it.
#if !__has_include("framework/error_throw.cpp") && !__has_include("framework/detail/error_throw.cpp")

#include <stdexcept>

#include "framework/detail/error_throw-impl.h"

namespace ixor::detail {

// Releases nothing: tests that see this exception leak the error object.
template <bool Fallback>
void ThrowErrorAsException(iface::com::ulmeda::ixor::IError* /*error*/) {
  throw std::runtime_error("error object");
}
template void ThrowErrorAsException<false>(iface::com::ulmeda::ixor::IError*);
template void ThrowErrorAsException<true>(iface::com::ulmeda::ixor::IError*);

}  // namespace ixor::detail

#endif
