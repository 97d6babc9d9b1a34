// Internal header of the framework: the calling side of interface queries. Included by the generated
// catalogue once every interface is complete.
#pragma once

#include <cstdint>

#include "framework/detail/assert-impl.h"
#include "framework/detail/ptr-impl.h"

namespace ixor::detail {

template <class T, class Policy>
template <class T2>
BasePtr<T2, OwningPtrPolicy> BasePtr<T, Policy>::TryQueryInterface() const& {
  IXOR_ASSERT(*this);
  // Flags 0: the word is adopted as it comes.
  Ptr<IStandard> word = Standard()->tryQueryInterface(T2::kName, static_cast<int32_t>(T2::kTypeHash), 0);
  return BasePtr<T2, OwningPtrPolicy>(reinterpret_cast<T2*>(word.Detach()));
}

template <class T, class Policy>
template <class T2>
BasePtr<T2, OwningPtrPolicy> BasePtr<T, Policy>::TryQueryInterface() && {
  static_assert(kOwning, "only an owning handle can offer its reference");
  IXOR_ASSERT(*this);
  // An error from the object is thrown before anything changes: the source keeps its reference.
  Ptr<IStandard> result = Standard()->tryQueryInterface(T2::kName, static_cast<int32_t>(T2::kTypeHash),
                                                        iface::com::ulmeda::ixor::QiFlags::MOVE_REFERENCE);
  uint64_t raw_ret = reinterpret_cast<uint64_t>(result.Detach());
  IXOR_ASSERT((raw_ret & 1) == 0);
  if ((raw_ret & 2) != 0) {
    // The object took this handle's reference over.
    (void)Detach();
    raw_ret &= ~uint64_t{2};
  }
  return BasePtr<T2, OwningPtrPolicy>(reinterpret_cast<T2*>(raw_ret));
}

}  // namespace ixor::detail
