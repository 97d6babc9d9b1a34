// The exported DSO entry.
#include "framework/detail/error-impl.h"
#include "framework/dso-inl.h"

using ixor::detail::IError;

extern "C" IError* IxorGetDsoObject2(void** out, int32_t idsoHash, int32_t processHash) noexcept {
  *out = nullptr;
  if (static_cast<uint32_t>(processHash) != ixor::iface::com::ulmeda::ixor::IProcess::kTypeHash) {
    // A runtime of another generation could not read an error object of ours: say nothing.
    return nullptr;
  }
  return ixor::detail::Entry<ixor::detail::RVoid>([out, idsoHash] {
    if (static_cast<uint32_t>(idsoHash) != ixor::detail::IDso::kTypeHash) {
      throw ixor::errors::AbiBreakError<>("IDso changed unexpectedly");
    }
    ixor::Ptr<ixor::detail::IDso> dso = ixor::make<ixor::DsoObject<>>();
    *out = dso.Detach();
  });
}
