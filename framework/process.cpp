#include "framework/abi/runtime.h"
#include "framework/detail/process-impl.h"

namespace ixor::detail {

View<iface::com::ulmeda::ixor::IProcess> GetProcess() {
  // A throwing initialiser leaves the static uninitialised, so the next call asks the runtime again.
  static const View<iface::com::ulmeda::ixor::IProcess> process = [] {
    auto* raw = IxorGetProcessObject(iface::com::ulmeda::ixor::IProcess::kTypeHash);
    if (raw == nullptr) throw ProcessAbiMismatchErrorT<>();
    return View<iface::com::ulmeda::ixor::IProcess>(raw);
  }();
  return process;
}

}  // namespace ixor::detail
