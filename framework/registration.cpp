// Load-time registration of this shared object with the framework runtime.
#include <new>

#include "framework/abi/runtime.h"
#include "framework/detail/registration-impl.h"
#include "framework/detail/sections-impl.h"
#include "framework/typelib/type_library.h"

namespace ixor::detail {

namespace {

// In writable data: the loader fills in the addresses.
TypeBlobRange type_library_range{pictavo_type_library_start, pictavo_type_library_end};

// Not padded by AddressSanitizer: the section is an array.
[[gnu::section(".ixor_GetTypeBlobs"), gnu::used, clang::no_sanitize("address")]] const TypeBlobEntry type_library_entry{
    &type_library_range};

// Zero-initialised static storage; never moved or freed while the library is loaded.
DsoRegistration registration;

alignas(DsoRegistrar) unsigned char registrar[sizeof(DsoRegistrar)];
unsigned char registrar_guard = 0;  // plain byte: only the loading thread runs initialisers

}  // namespace

DsoRegistrar::DsoRegistrar() noexcept {
  const auto entries = IXOR_SECTION(TypeBlobEntry, GetTypeBlobs);
  registration.size = sizeof(DsoRegistration);
  registration.type_blob_count = entries.size();
  registration.first = entries.data();
  registration.last = entries.data() + entries.size();
  IxorRegisterDso(&registration);  // nothing comes back worth looking at
}

// Priority 101: before every other static initialiser of the image, so the runtime knows this shared
// object before any of its code can be reached.
[[gnu::constructor(101)]] void RegisterDsoAtLoad() noexcept {
  if (registrar_guard != 0) return;
  new (registrar) DsoRegistrar();
  registrar_guard = 1;
}

const DsoRegistration& DsoRegistrationRecord() noexcept { return registration; }

}  // namespace ixor::detail
