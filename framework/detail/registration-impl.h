// Internal header of the framework: the record with which this shared object announces itself to the
// framework runtime while it is loaded. Everything here is a wire format shared with the runtime.
#pragma once

#include <cstdint>

namespace ixor::detail {

// The first and past-last byte of one type library.
struct TypeBlobRange {
  const unsigned char* begin;
  const unsigned char* end;
};
static_assert(sizeof(TypeBlobRange) == 16);

// One entry of .ixor_GetTypeBlobs (8 bytes, section alignment 4).
struct [[gnu::packed, gnu::aligned(4)]] TypeBlobEntry {
  const TypeBlobRange* range;
};
static_assert(sizeof(TypeBlobEntry) == 8 && alignof(TypeBlobEntry) == 4);

// Handed to IxorRegisterDso. The library writes the first four words once; the runtime may keep the
// address for as long as the library is loaded.
struct DsoRegistration {
  uint64_t size;                // 80
  uint64_t type_blob_count;     // entries of .ixor_GetTypeBlobs
  const TypeBlobEntry* first;   // its first entry
  const TypeBlobEntry* last;    // first + type_blob_count
  unsigned char reserved[48];   // never written: the zero of static storage
};
static_assert(sizeof(DsoRegistration) == 80);

// Fills the record and registers it; constructed once, by the registration initialiser.
class DsoRegistrar {
 public:
  DsoRegistrar() noexcept;
};

// The registration initialiser: runs while the dynamic loader initialises this shared object, before
// the other static initialisers; a second call does nothing.
void RegisterDsoAtLoad() noexcept;

// The record, as registered.
const DsoRegistration& DsoRegistrationRecord() noexcept;

}  // namespace ixor::detail
