/*
 * Checks the integer helpers on both sides of their limits: addition and multiplication that
 * report overflow, addition that throws, and narrowing casts. The checked operations return a
 * value with an overflow flag, and the cases compare both, so an overflow must also give the value
 * 0. IntCast answers a value that does not fit with nullopt, while IntCastAssume ends the process,
 * which needs death tests.
 */
#include "framework/detail/int_cast-inl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "framework/abi/array-inl.h"
#include "support/assertion_report.h"

namespace ixor::detail {
namespace {

constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
// Half of 2^63: doubled it is one past the int64_t maximum, while its negative doubled is exactly
// the minimum.
constexpr int64_t k2p62 = int64_t{1} << 62;

// Usable where the array code needs them at compile time.
static_assert(CheckedAdd(2, 3) == CheckedResult<int32_t>{5, false});
static_assert(IntCast<uint8_t>(256) == std::nullopt);

TEST(CheckedAdd, SignedThirtyTwoBitOverflowsOnlyOutsideItsRange) {
  struct Case {
    int32_t a, b;
    CheckedResult<int32_t> want;
  };
  // Operands of opposite sign cannot overflow, so the maximum plus the minimum is a plain -1.
  const Case cases[] = {
      {2, 3, {5, false}},
      {kI32Max, 1, {0, true}},
      {kI32Min, -1, {0, true}},
      {kI32Max, kI32Min, {-1, false}},
      {kI32Max, 0, {kI32Max, false}},
      {kI32Min, kI32Min, {0, true}},
      {-5, 3, {-2, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckedAdd(c.a, c.b), c.want) << c.a << " + " << c.b;
  }
}

TEST(CheckedAdd, UnsignedSixtyFourBitOverflowsOnCarry) {
  struct Case {
    uint64_t a, b;
    CheckedResult<uint64_t> want;
  };
  // kU64Max / 2 + 1 is 2^63. Two of them make 2^64, which carries out, while 2^63 - 1 plus 2^63 is
  // 2^64 - 1 and just fits.
  const Case cases[] = {
      {2, 3, {5, false}},
      {kU64Max, 1, {0, true}},
      {kU64Max, 0, {kU64Max, false}},
      {kU64Max / 2 + 1, kU64Max / 2 + 1, {0, true}},
      {kU64Max / 2, kU64Max / 2 + 1, {kU64Max, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckedAdd(c.a, c.b), c.want) << c.a << " + " << c.b;
  }
}

TEST(CheckedMul, SignedSixtyFourBitOverflowsWhenTheFullProductDoesNotFit) {
  struct Case {
    int64_t a, b;
    CheckedResult<int64_t> want;
  };
  // Negating the minimum gives 2^63, which does not fit; it is tried with -1 on either side. 2^32
  // times 2^31 reaches the same 2^63 from two harmless-looking factors.
  const Case cases[] = {
      {k2p62, 2, {0, true}},
      {-k2p62, 2, {kI64Min, false}},
      {kI64Min, -1, {0, true}},
      {-1, kI64Min, {0, true}},
      {kI64Max, -1, {-kI64Max, false}},
      {int64_t{1} << 32, int64_t{1} << 31, {0, true}},
      {3, -4, {-12, false}},
      {0, kI64Min, {0, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckedMul(c.a, c.b), c.want) << c.a << " * " << c.b;
  }
}

TEST(CheckedAddOrThrow, ThrowsRangeErrorOnOverflowInBothWidths) {
  EXPECT_EQ(CheckedAddOrThrow(kI32Max - 1, 1), kI32Max);
  EXPECT_EQ(CheckedAddOrThrow(kU64Max - 1, uint64_t{1}), kU64Max);
  // ADD_FAILURE does not leave the test, so a missing throw in one width still lets the other be
  // tried.
  for (int width : {32, 64}) {
    try {
      if (width == 32) {
        CheckedAddOrThrow(kI32Max, 1);
      } else {
        CheckedAddOrThrow(kU64Max, uint64_t{1});
      }
      ADD_FAILURE() << width << "-bit overflow did not throw";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "overflow/underflow");
    }
  }
}

TEST(IntCast, KeepsValuesThatFitAndRefusesTheRest) {
  EXPECT_EQ(IntCast<uint8_t>(255), uint8_t{255});
  EXPECT_EQ(IntCast<uint8_t>(256), std::nullopt);
  EXPECT_EQ(IntCast<uint8_t>(-1), std::nullopt);
  EXPECT_EQ(IntCast<uint8_t>(uint64_t{255}), uint8_t{255});
  EXPECT_EQ(IntCast<uint8_t>(kU64Max), std::nullopt);
  // As an int64_t these bits would read as -1, so the check must look at the value before
  // converting it.
  EXPECT_EQ(IntCast<int64_t>(kU64Max), std::nullopt);
  EXPECT_EQ(IntCast<int64_t>(uint64_t{kI64Max}), kI64Max);
  EXPECT_EQ(IntCast<int32_t>(int64_t{kI32Max}), kI32Max);
  EXPECT_EQ(IntCast<int32_t>(int64_t{kI32Max} + 1), std::nullopt);
  EXPECT_EQ(IntCast<int8_t>(127), int8_t{127});
  EXPECT_EQ(IntCast<int8_t>(128), std::nullopt);
  // Sizes and kinds only: a negative value never fits, even a signed destination.
  EXPECT_EQ(IntCast<int8_t>(-1), std::nullopt);
  EXPECT_EQ(IntCast<uint64_t>(kI64Min), std::nullopt);
  EXPECT_EQ(IntCast<uint32_t>(uint32_t{0}), uint32_t{0});
}

TEST(IntCast, ConvertsEnumerationsThroughTheirUnderlyingValue) {
  EXPECT_EQ(IntCast<uint64_t>(ArrayStorage::LARGE), uint64_t{1});
  EXPECT_EQ(IntCast<uint8_t>(ArrayStorage::SMALL), uint8_t{0});
  EXPECT_EQ(IntCastAssume<uint64_t>(ArrayStorage::LARGE), uint64_t{1});
}

TEST(IntCastAssume, ReturnsAFittingValue) {
  EXPECT_EQ(IntCastAssume<uint8_t>(uint64_t{254}), uint8_t{254});
  EXPECT_EQ(IntCastAssume<int32_t>(int64_t{-0} + 7), 7);
}

TEST(IntCastAssumeDeathTest, AValueThatDoesNotFitEndsTheProcess) {
  // volatile makes the value a run-time one, so the check cannot be settled while compiling.
  volatile uint64_t too_big = 256;
  EXPECT_DEATH(IntCastAssume<uint8_t>(too_big), pictavo_test::AssertionReport("int_cast-inl.h", "ret"));
  volatile int negative = -1;
  EXPECT_DEATH(IntCastAssume<uint32_t>(negative), pictavo_test::AssertionReport("int_cast-inl.h", "ret"));
}

}  // namespace
}  // namespace ixor::detail
