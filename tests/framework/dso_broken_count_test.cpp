// Component sections whose counts differ: the registry refuses to read them. The stray index entry
// is laid by hand, as no registration through the framework can produce it.
#include <gtest/gtest.h>

#include "framework/dso-inl.h"
#include "ixor_standin.h"
#include "support/assertion_report.h"

namespace {

[[gnu::section(".ixor_GetCompIndex"), gnu::used, clang::no_sanitize("address")]]
const ixor::detail::ComponentIndexEntry kStrayIndex{0x12345678u};

TEST(DsoBrokenSections, SectionsOfDifferentCountsAreAnAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ixor::DsoObject<> dso;
  EXPECT_DEATH((void)dso.tryMakeComponent("/test.any", 1),
               pictavo_test::AssertionReport("dso-inl.h", "cindex.size() == creg.size()"));
}

}  // namespace
