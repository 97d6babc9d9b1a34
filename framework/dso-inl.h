// The DSO door: the DSO object through which the framework runtime makes this shared object's
// components, the component registration sections it reads, and the exported entry that hands out
// DSO objects.
//
// A component is registered once, in one source file, from a class that names it and makes it:
//
//   struct WidgetComponent {
//     static constexpr char kName[] = "/com.example.widget";
//     static IError* Make(Ptr<IStandard>* out) noexcept { return MakeComponentObject<Widget>(out); }
//   };
//   IXOR_REGISTER_COMPONENT(WidgetComponent);
//
// which places the name's hash in .ixor_GetCompIndex and {name, make function} at the same position in
// .ixor_GetCompReg.
#pragma once

#include <cstdint>

#include "framework/abi/interfaces-gen.h"
#include "framework/detail/assert-impl.h"
#include "framework/detail/barrier-impl.h"
#include "framework/detail/error_throw-impl.h"
#include "framework/detail/hash-impl.h"
#include "framework/detail/ixor_base-impl.h"
#include "framework/detail/ptr-impl.h"
#include "framework/detail/sections-impl.h"
#include "framework/detail/string_view-impl.h"

namespace ixor::detail {

using IDso = iface::com::ulmeda::ixor::IDso;

// A component's make function. On success it stores the new object's IStandard pointer with its only
// reference in *out (null on entry) and returns null; otherwise it returns the error object, whose
// reference passes to the caller. It lets no exception escape.
using MakeComponentFn = IError* (*)(Ptr<IStandard>* out);

// One entry of .ixor_GetCompIndex: the FNV-1a hash of the component's name.
struct ComponentIndexEntry {
  uint32_t hash;
};
static_assert(sizeof(ComponentIndexEntry) == 4 && alignof(ComponentIndexEntry) == 4);

// One entry of .ixor_GetCompReg. Entries lie 16 bytes apart in a section aligned to 4, so the pointers
// need not be 8-byte aligned.
struct [[gnu::packed, gnu::aligned(4)]] ComponentRegistration {
  const char* name;  // NUL-terminated, in read-only data
  MakeComponentFn make;
};
static_assert(sizeof(ComponentRegistration) == 16 && alignof(ComponentRegistration) == 4);

// The make function of a component that is a new object-core object of class Impl.
template <class Impl>
IError* MakeComponentObject(Ptr<IStandard>* out) noexcept {
  try {
    *out = make<Impl>();
    return nullptr;
  } catch (...) {
    return CurrentExceptionAsError().Detach();
  }
}

// Instantiated once per component (IXOR_REGISTER_COMPONENT), it emits the component's two parallel
// entries; the link keeps them although no code names them. AddressSanitizer must not pad them with
// redzones: the sections are arrays.
template <class C>
struct ForceComponentLinkerListEntries {
  [[gnu::section(".ixor_GetCompIndex"), gnu::used, clang::no_sanitize("address")]]
  static inline const ComponentIndexEntry kIndexEntry{Fnv1aHash32(StringView(C::kName))};
  [[gnu::section(".ixor_GetCompReg"), gnu::used, clang::no_sanitize("address")]]
  static inline const ComponentRegistration kRegistrationEntry{C::kName, &C::Make};
};

}  // namespace ixor::detail

// Registers the component that class C names (C::kName) and makes (C::Make). Use it once per
// component, at namespace scope of one source file.
#define IXOR_REGISTER_COMPONENT(C) template struct ::ixor::detail::ForceComponentLinkerListEntries<C>

namespace ixor {

// The object through which the framework runtime makes this shared object's components. It has no
// state besides its count; every DSO entry call makes a new one.
template <class Dummy = void>
class DsoObject : public detail::Core<DsoObject<Dummy>, detail::IDso> {
 public:
  // A new object of the registered component whose name and name hash match, or null when none does.
  // A failing make function's error is thrown (and becomes the slot's error result).
  Ptr<detail::IStandard> tryMakeComponent(StringView name, int32_t hash) {
    const auto cindex = IXOR_SECTION(detail::ComponentIndexEntry, GetCompIndex);
    const auto creg = IXOR_SECTION(detail::ComponentRegistration, GetCompReg);
    IXOR_ASSERT(cindex.size() == creg.size());
    for (size_t i = 0; i < cindex.size(); ++i) {
      IXOR_ASSERT(detail::Fnv1aHash32(creg[i].name) == cindex[i].hash);
      // The hash first: it rules out nearly every entry without touching the name's bytes.
      if (cindex[i].hash != static_cast<uint32_t>(hash) || !(StringView(creg[i].name) == name)) continue;
      Ptr<detail::IStandard> ret;
      detail::IError* const error = creg[i].make(&ret);
      if (error != nullptr) {
        ret.Reset();
        detail::ThrowIfError(error);
      }
      IXOR_ASSERT(ret);
      return ret;
    }
    return nullptr;
  }

  // This shared object offers no type resolver.
  Ptr<detail::IStandard> getTypeResolver() { return nullptr; }
};

}  // namespace ixor

// The framework runtime's entry. `*out` receives a new DSO object (its only reference passes to the
// caller) when both expected type hashes are this library's; a foreign IProcess hash gives neither an
// object nor an error, a foreign IDso hash an AbiBreakError.
extern "C" [[gnu::weak, gnu::visibility("default")]] ixor::detail::IError* IxorGetDsoObject2(
    void** out, int32_t idsoHash, int32_t processHash) noexcept;
