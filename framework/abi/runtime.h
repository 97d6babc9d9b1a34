// The functions of the framework runtime library (libixor.so) that the library calls.
#pragma once

#include <cstdint>

#include "framework/abi/array-inl.h"

namespace ixor::iface::com::ulmeda::ixor {
struct IError;
struct IProcess;
}  // namespace ixor::iface::com::ulmeda::ixor

namespace ixor::detail {

// Result of IxorErrorSearch, returned in the two integer result registers.
struct ErrorSearchResult {
  uint64_t index_offset;  // 0: no registered class matches; i > 0: the class at position i - 1
  iface::com::ulmeda::ixor::IError* failure;  // the search's own failure (reference passes), or null
};

// One entry of .ixor_GetErrDesc.
struct ErrorDescriptor {
  const char* types;   // the types list; a terminating zero may follow
  uint16_t types_len;  // bytes of the types list
  uint16_t id_len;     // bytes of the own id (prefix up to the first ',')
  uint32_t zero;
};
static_assert(sizeof(ErrorDescriptor) == 16);

}  // namespace ixor::detail

extern "C" {
void IxorRegisterDso(const void* registration);
ixor::iface::com::ulmeda::ixor::IProcess* IxorGetProcessObject(uint32_t processTypeHash);
ixor::detail::ErrorSearchResult IxorErrorSearch(ixor::iface::com::ulmeda::ixor::IError* error, uint64_t count,
                                                const uint32_t* index, const ixor::detail::ErrorDescriptor* descriptors);
ixor::iface::com::ulmeda::ixor::IError* IxorArrayChangeCapacity(IxorAbiArray* array, IxorArraySchema schema,
                                                                 IxorArrayElementCallback callback, uint64_t newCapacity,
                                                                 IxorArrayHole* hole, uint32_t flags);
ixor::iface::com::ulmeda::ixor::IError* IxorArrayFinishDestroy(IxorAbiArray* array, IxorArraySchema schema);
}
