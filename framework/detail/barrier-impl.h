// Internal header of the framework: the exception barrier at every function-table entry.
#pragma once

#include "framework/detail/ptr-impl.h"

namespace ixor::iface::com::ulmeda::ixor {
struct IError;
}

namespace ixor::detail {

// Turns the exception in flight into an error object for the caller: a framework error gives its own
// error object (one more reference), a standard exception the framework error of its kind, anything
// else a ForeignError "unknown error". Never throws and never returns null; call it only inside a
// catch handler (called outside one, it ends the process through the library's terminate).
Ptr<iface::com::ulmeda::ixor::IError> CurrentExceptionAsError() noexcept;

}  // namespace ixor::detail
