// A component index entry that is not the hash of its name: the registry refuses to go on. The pair
// is laid by hand, as no registration through the framework can produce it.
#include <gtest/gtest.h>

#include "framework/dso-inl.h"
#include "ixor_standin.h"
#include "support/assertion_report.h"

namespace {

using ixor::Ptr;
using ixor::detail::IError;
using ixor::detail::IStandard;

IError* MakeNothing(Ptr<IStandard>*) { return nullptr; }

[[gnu::section(".ixor_GetCompIndex"), gnu::used, clang::no_sanitize("address")]]
const ixor::detail::ComponentIndexEntry kIndex{0x12345678u};
[[gnu::section(".ixor_GetCompReg"), gnu::used, clang::no_sanitize("address")]]
const ixor::detail::ComponentRegistration kRegistration{"/test.broken", &MakeNothing};

TEST(DsoBrokenSections, IndexEntryThatIsNotItsNamesHashIsAnAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ixor::DsoObject<> dso;
  // Checked for every entry up to the one that matches, so any request meets it.
  EXPECT_DEATH((void)dso.tryMakeComponent("/test.other", 1),
               pictavo_test::AssertionReport("dso-inl.h", "detail::Fnv1aHash32(creg[i].name) == cindex[i].hash"));
  EXPECT_DEATH((void)dso.tryMakeComponent("/test.broken", 0x12345678),
               pictavo_test::AssertionReport("dso-inl.h", "detail::Fnv1aHash32(creg[i].name) == cindex[i].hash"));
}

}  // namespace
