// Load-time registration, as this program's own load performed it: one IxorRegisterDso call with an
// 80-byte record that points at the type-blob entries, and nothing more on a second call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "framework/detail/registration-impl.h"
#include "framework/detail/sections-impl.h"
#include "framework/typelib/type_library.h"
#include "ixor_standin.h"

namespace {

using ixor::detail::DsoRegistration;
using ixor::detail::TypeBlobEntry;
using ixor::detail::TypeBlobRange;

// Reads the record as raw bytes, so its layout is checked independently of the struct's
// declaration.
TEST(DsoRegistration, LoadingRegisteredOneWellFormedRecord) {
  ASSERT_EQ(ixor_standin::DsoRegistrationCount(), 1u);
  const void* record = ixor_standin::LastDsoRegistration();
  ASSERT_EQ(record, &ixor::detail::DsoRegistrationRecord());

  unsigned char bytes[80];
  std::memcpy(bytes, record, sizeof bytes);
  uint64_t words[4];
  std::memcpy(words, bytes, sizeof words);
  EXPECT_EQ(words[0], 80u);
  EXPECT_EQ(words[1], 1u);
  // The range is given as begin and end; 8 bytes between them is room for one pointer-sized entry.
  EXPECT_EQ(words[3], words[2] + 8);
  // The four words fill the first 32 bytes; the other 48 must be zero.
  for (int i = 32; i < 80; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;

  // The record names exactly the entries of .ixor_GetTypeBlobs.
  const auto entries = IXOR_SECTION(TypeBlobEntry, GetTypeBlobs);
  EXPECT_EQ(words[2], reinterpret_cast<uint64_t>(entries.data()));
  EXPECT_EQ(entries.size(), 1u);
}

TEST(DsoRegistration, TheEntryCoversTheTypeLibrary) {
  const auto& registration = ixor::detail::DsoRegistrationRecord();
  ASSERT_EQ(registration.type_blob_count, 1u);
  const TypeBlobRange* range = registration.first[0].range;
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->begin, pictavo_type_library_start);
  EXPECT_EQ(range->end, pictavo_type_library_end);
  // Two states are valid: a non-empty library aligned to 16 bytes, or both ends null. One null end
  // alone fails in either branch.
  if (range->begin != nullptr) {
    EXPECT_LT(range->begin, range->end);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(range->begin) % 16, 0u);
  } else {
    EXPECT_EQ(range->end, nullptr) << "a program without the type library registers an empty range";
  }
}

// The start and end symbols of the section must coincide, as this program puts nothing in it.
TEST(DsoRegistration, TheTestListIsEmpty) {
  EXPECT_EQ(__ixor_GetTestList_end - __ixor_GetTestList_start, 0);
}

// Load time has already registered the program, so both calls here must be no-ops. The saved 80
// bytes show that the record is not rewritten either.
TEST(DsoRegistration, CallingTheInitialiserAgainDoesNothing) {
  unsigned char before[80];
  std::memcpy(before, &ixor::detail::DsoRegistrationRecord(), sizeof before);
  const uint64_t calls = ixor_standin::DsoRegistrationCount();
  ixor::detail::RegisterDsoAtLoad();
  ixor::detail::RegisterDsoAtLoad();
  EXPECT_EQ(ixor_standin::DsoRegistrationCount(), calls);
  EXPECT_EQ(std::memcmp(before, &ixor::detail::DsoRegistrationRecord(), sizeof before), 0);
}

}  // namespace
