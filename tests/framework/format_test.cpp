#include "framework/detail/format-impl.h"

#include <gtest/gtest.h>
#include <printf.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <system_error>

#include "ixor_standin.h"
#include "support/assertion_report.h"

namespace ixor::detail {
namespace {

// The glibc conversion %W: it writes nothing and reports whatever length the test asks for, or writes
// one more character on every call. It lets a test reach vsnprintf lengths near 2^31 at once and give
// an argument list that formats differently the second time.
int reported_length = 0;
bool grow_each_call = false;
int calls = 0;

int PrintW(FILE* stream, const printf_info*, const void* const*) {
  ++calls;
  if (!grow_each_call) return reported_length;
  for (int i = 0; i < calls; ++i) std::fputc('w', stream);
  return calls;
}

int ArgInfoW(const printf_info*, size_t, int*, int*) { return 0; }

// Format without the printf attribute, so that %W passes the compiler's format check.
String FormatUnchecked(const char* format, ...) {
  va_list args;
  va_start(args, format);
  String text = FormatV(format, args);
  va_end(args);
  return text;
}

class FormatTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(register_printf_specifier('W', PrintW, ArgInfoW), 0); }
  void SetUp() override {
    ixor_standin::ResetAll();
    reported_length = 0;
    grow_each_call = false;
    calls = 0;
  }
};

TEST_F(FormatTest, ShortTextIsASmallStringWithItsTerminator) {
  const String text = Format("[%s]: %s", "a", "b");
  EXPECT_EQ(text, "[a]: b");
  EXPECT_EQ(text.size(), 6u);
  EXPECT_EQ(text.storage(), ArrayStorage::SMALL);
  EXPECT_EQ(text.c_str()[6], '\0');
  EXPECT_EQ(ixor_standin::CallCount("IxorArrayChangeCapacity"), 0u);
}

// The string first holds the length plus one (vsnprintf's own terminator), so 30 characters no longer
// fit inline although a 30-character string would.
TEST_F(FormatTest, StorageFollowsTheLengthPlusOne) {
  struct Case {
    size_t length;
    ArrayStorage storage;
  };
  for (const Case c : {Case{0, ArrayStorage::SMALL}, Case{29, ArrayStorage::SMALL}, Case{30, ArrayStorage::LARGE},
                       Case{31, ArrayStorage::LARGE}, Case{1000, ArrayStorage::LARGE}}) {
    const std::string want(c.length, 'x');
    const String text = Format("%s", want.c_str());
    EXPECT_EQ(text.storage(), c.storage) << c.length;
    EXPECT_EQ(text.size(), c.length);
    EXPECT_EQ(text, want);
    EXPECT_EQ(text.c_str()[c.length], '\0') << c.length;
  }
}

TEST_F(FormatTest, FormatsLikeTheSystemVsnprintf) {
  char want[128];
  std::snprintf(want, sizeof want, "%d|%5.2f|%-6s|%x|%c|%%|%lld", -42, 3.14159, "ab", 255u, 'z', -1LL << 40);
  EXPECT_EQ(Format("%d|%5.2f|%-6s|%x|%c|%%|%lld", -42, 3.14159, "ab", 255u, 'z', -1LL << 40), want);
  EXPECT_EQ(Format("wrong interface hash for %s", "com.ulmeda.ixor.IStandard"),
            "wrong interface hash for com.ulmeda.ixor.IStandard");
  // Text after a NUL argument byte is not cut by the library: vsnprintf decides.
  EXPECT_EQ(Format("%c%s", '\0', "tail").size(), 5u);
}

TEST_F(FormatTest, VsnprintfErrorBecomesSystemError) {
  // The C locale cannot encode U+20AC, so vsnprintf fails with EILSEQ.
  try {
    Format("%lc", static_cast<wint_t>(0x20AC));
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::error_code(EILSEQ, std::system_category()));
    EXPECT_EQ(std::string(e.what()).rfind("vsnprintf", 0), 0u) << e.what();
  }
  EXPECT_EQ(ixor_standin::CallCount("IxorArrayChangeCapacity"), 0u);
}

TEST_F(FormatTest, LengthOfTwoToTheThirtyOneMinusOneIsRangeError) {
  reported_length = INT_MAX;
  try {
    FormatUnchecked("%W");
    FAIL() << "no exception";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(), "overflow/underflow");
  }
  EXPECT_EQ(calls, 1);  // refused before the string is made
  EXPECT_EQ(ixor_standin::CallCount("IxorArrayChangeCapacity"), 0u);
}

TEST_F(FormatTest, LengthAtTheArrayLimitIsLengthError) {
  // Room for INT_MAX - 1 characters plus one is the array's maximum size, which no capacity reaches.
  reported_length = INT_MAX - 1;
  EXPECT_THROW(FormatUnchecked("%W"), std::length_error);
  EXPECT_EQ(ixor_standin::CallCount("IxorArrayChangeCapacity"), 0u);
}

TEST_F(FormatTest, RuntimeFailureWhileGrowingPropagates) {
  ixor_standin::FailNth("IxorArrayChangeCapacity", 1, "com.ulmeda.ixor.OutOfMemoryError", "no memory");
  const std::string text(40, 'y');
  EXPECT_THROW(Format("%s", text.c_str()), std::exception);
  EXPECT_EQ(ixor_standin::CallCount("IxorArrayFinishDestroy"), 0u);
  EXPECT_EQ(Format("%s", text.c_str()), text);
}

TEST_F(FormatTest, FormattedLargeStringIsFreedOnce) {
  { const String text = Format("%s", std::string(64, 'q').c_str()); }
  EXPECT_EQ(ixor_standin::CallCount("IxorArrayChangeCapacity"), 1u);
  EXPECT_EQ(ixor_standin::CallCount("IxorArrayFinishDestroy"), 1u);
}

TEST_F(FormatTest, ArgumentsThatFormatDifferentlyTheSecondTimeEndTheProcess) {
  EXPECT_DEATH(
      {
        grow_each_call = true;
        FormatUnchecked("%W");
      },
      pictavo_test::AssertionReport("format-impl.cpp", "n == n2"));
}

}  // namespace
}  // namespace ixor::detail
