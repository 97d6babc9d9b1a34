// Internal header of the framework: the registration sections of this shared object, found through
// the start and end symbols that the link script defines for each.
#pragma once

#include <cstddef>

#include "framework/detail/string_view-impl.h"

#define IXOR_SECTION_BOUNDS(NAME)                                                   \
  extern "C" [[gnu::visibility("hidden")]] const char __ixor_##NAME##_start[];      \
  extern "C" [[gnu::visibility("hidden")]] const char __ixor_##NAME##_end[];

IXOR_SECTION_BOUNDS(GetErrorIndex)
IXOR_SECTION_BOUNDS(GetErrDesc)
IXOR_SECTION_BOUNDS(GetErrHandlers)
IXOR_SECTION_BOUNDS(GetCompIndex)
IXOR_SECTION_BOUNDS(GetCompReg)
IXOR_SECTION_BOUNDS(GetTypeBlobs)
IXOR_SECTION_BOUNDS(GetTestList)

#undef IXOR_SECTION_BOUNDS

namespace ixor::detail {

// The entries of one section as an array of T.
template <class T>
ArrayView<const T> SectionEntries(const char* start, const char* end) noexcept {
  return ArrayView<const T>(reinterpret_cast<const T*>(start), static_cast<size_t>(end - start) / sizeof(T));
}

}  // namespace ixor::detail

#define IXOR_SECTION(T, NAME) ::ixor::detail::SectionEntries<T>(__ixor_##NAME##_start, __ixor_##NAME##_end)
