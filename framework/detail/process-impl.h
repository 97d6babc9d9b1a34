// Internal header of the framework: the process object, the way to components, error objects and
// loggers.
#pragma once

#include <stdexcept>

#include "framework/abi/interfaces-gen.h"
#include "framework/detail/ptr-impl.h"

namespace ixor::detail {

// The runtime has no process object of the interface this library was built for. Not a framework
// error: it cannot have an error object, since those come from the process object.
template <class = void>
class ProcessAbiMismatchErrorT : public virtual std::runtime_error {
 public:
  ProcessAbiMismatchErrorT() : std::runtime_error("IXOR ABI mismatch") {}
};

// The process object, asked for on first use and kept for the life of the process. Never null; a
// failed lookup throws and is tried again at the next call. No reference is ever taken or dropped.
View<iface::com::ulmeda::ixor::IProcess> GetProcess();

}  // namespace ixor::detail

namespace ixor {
using detail::GetProcess;
}  // namespace ixor
