#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "framework/abi/array-inl.h"
#include "framework/detail/array-impl.h"
#include "ixor_standin.h"
#include "support/assertion_report.h"
#include "support/runtime_spy.h"

namespace ixor::detail {
namespace {

using pictavo_test::AssertionReport;
using pictavo_test::RuntimeSpy;
using pictavo_test::ScopedRuntimeSpy;

constexpr IxorArraySchema kStringSchema = 0x00380001;
constexpr IxorArraySchema kStringArraySchema = 0x00030020;

// The text repeats after ten characters: Digits(12) is "012345678901". A string holds 30
// characters inline, so a length of 31 or more gives it a block of its own, and the tests below
// choose their lengths by that.
std::string Digits(size_t n, char first = '0') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 10);
  return s;
}

String Text(const std::string& s) { return String(StringView(s)); }

// A record laid out by hand; the untyped operations read and write it in place.
ArrayTe LargeRecord(uint64_t size, void* block, uint64_t capacity) {
  ArrayTe rec;
  std::memset(rec.bytes, 0, sizeof rec.bytes);
  // The low bit marks a LARGE record and the size sits above it: size 5 gives 11.
  SetArrayWord(&rec, 0, (size << 1) | 1);
  SetArrayWord(&rec, 1, reinterpret_cast<uintptr_t>(block));
  SetArrayWord(&rec, 2, capacity);
  // A recognisable pattern in the last word, so that a stray write to it is noticed.
  SetArrayWord(&rec, 3, 0x0123456789abcdefu);
  return rec;
}

ArrayTe SmallRecord(uint8_t size) {
  ArrayTe rec;
  // The filler lets a test see that changing the length touches byte 0 alone. That byte holds the
  // size shifted left with the low bit clear, which marks SMALL: size 3 gives 6.
  std::memset(rec.bytes, 0x5A, sizeof rec.bytes);
  rec.bytes[0] = static_cast<unsigned char>(size << 1);
  return rec;
}

TEST(ArraySchema, DecodesTheFieldsOfBothSchemasInUse) {
  const ArraySchema s(kStringSchema);
  EXPECT_EQ(s.elsz, 1u);
  EXPECT_EQ(s.align, 1u);
  EXPECT_TRUE(s.chars);
  EXPECT_TRUE(s.no_destroy);
  EXPECT_EQ(s.z, 1u);
  const ArraySchema a(kStringArraySchema);
  EXPECT_EQ(a.elsz, 32u);
  EXPECT_EQ(a.align, 8u);
  EXPECT_FALSE(a.chars);
  EXPECT_FALSE(a.no_destroy);
  EXPECT_EQ(a.z, 0u);
  EXPECT_EQ(String::kSchema, kStringSchema);
  EXPECT_EQ(StringArray::kSchema, kStringArraySchema);
}

TEST(ArrayRecord, InlineGeometryFollowsSizeAndAlignment) {
  struct Case {
    IxorArraySchema schema;
    uint64_t small_raw, small_capacity;
    size_t data_offset;
  };
  // The record is 32 bytes with the length in byte 0, so elements start at 1 rounded up to their
  // alignment. The raw capacity is what fits from there, and the usable one leaves out the
  // terminator: for 4-byte elements (32 - 4) / 4 = 7 raw, 6 usable; for 3-byte ones 31 / 3 = 10
  // for both.
  const Case cases[] = {
      {kStringSchema, 31, 30, 1},       // characters and their terminator
      {kStringArraySchema, 0, 0, 8},    // a string record never fits inline
      {0x00220004, 7, 6, 4},            // 4-byte elements, aligned 4, terminated
      {0x00000003, 10, 10, 1},          // 3-byte elements, no terminator
      {0x00030018, 1, 1, 8},            // 24 bytes at byte 8: one fits
      {0x00030019, 0, 0, 8},            // 25 bytes at byte 8 do not
  };
  for (const Case& c : cases) {
    const ArraySchema schema(c.schema);
    ArrayTe rec = SmallRecord(0);
    EXPECT_EQ(ArrayTe::SmallCapacityRaw(schema), c.small_raw) << std::hex << c.schema;
    EXPECT_EQ(rec.CapacityRaw(schema), c.small_raw) << std::hex << c.schema;
    EXPECT_EQ(rec.Capacity(schema), c.small_capacity) << std::hex << c.schema;
    EXPECT_EQ(ArrayTe::MaxSize(schema), 2147483647u) << std::hex << c.schema;
    EXPECT_EQ(rec.Data(schema), rec.bytes + c.data_offset) << std::hex << c.schema;
    EXPECT_EQ(IxorArrayGetData(&rec, c.schema), rec.bytes + c.data_offset);
  }
}

TEST(ArrayRecord, ReadsAndWritesTheLengthKeepingEverythingElse) {
  char block[16];
  ArrayTe large = LargeRecord(5, block, 9);
  const ArraySchema s(kStringSchema);
  EXPECT_EQ(IxorArrayGetStorage(&large), IxorArrayStorage::LARGE);
  EXPECT_EQ(large.Size(s), 5u);
  EXPECT_EQ(large.Data(s), block);
  // The capacity word holds usable elements, 9, and the raw figure adds the terminator.
  EXPECT_EQ(large.CapacityRaw(s), 10u);
  EXPECT_EQ(large.Capacity(s), 9u);
  large.SetSize(s, 7);
  // 7 shifted left, with the LARGE bit kept: 14 + 1.
  EXPECT_EQ(ArrayWord(&large, 0), 15u);
  EXPECT_EQ(ArrayWord(&large, 1), reinterpret_cast<uintptr_t>(block));
  EXPECT_EQ(ArrayWord(&large, 2), 9u);
  EXPECT_EQ(ArrayWord(&large, 3), 0x0123456789abcdefu);  // the runtime's word is never touched

  ArrayTe small = SmallRecord(3);
  EXPECT_EQ(IxorArrayGetStorage(&small), IxorArrayStorage::SMALL);
  EXPECT_EQ(small.Size(s), 3u);
  small.SetSize(s, 30);
  // 30 shifted left is 60. The low bit stays clear, so the record is still SMALL.
  EXPECT_EQ(small.bytes[0], 60);
  for (size_t i = 1; i < sizeof small.bytes; ++i) EXPECT_EQ(small.bytes[i], 0x5A) << i;

  EXPECT_EQ(IxorArrayMakeLengthWord(5, 1), 11u);
  EXPECT_EQ(IxorArrayMakeLengthWord(5, 0), 10u);
  // A size of 2 to the 62nd still fits: its only bit moves to the top of the word and is not lost.
  EXPECT_EQ(IxorArrayMakeLengthWord(uint64_t{1} << 62, 1), (uint64_t{1} << 63) | 1);
}

TEST(ArrayRecord, EmptyLargeRecordMayHaveNoBlock) {
  // Only a size of zero allows the null block; the death test below gives the same record a size
  // of 2 and expects the process to end.
  ArrayTe rec = LargeRecord(0, nullptr, 0);
  EXPECT_EQ(rec.Data(ArraySchema(kStringArraySchema)), nullptr);
  EXPECT_EQ(rec.Size(ArraySchema(kStringArraySchema)), 0u);
}

TEST(ArrayRecordDeathTest, BrokenRecordsAndSchemasEndTheProcess) {
  EXPECT_DEATH(IxorArrayMakeLengthWord(1, 2), AssertionReport("array-inl.h", "lsb <= IxorArrayLengthBitMask"));

  ArrayTe small = SmallRecord(0);
  // Being volatile, the schema is read at run time, so the compiler cannot work out the check in
  // advance.
  volatile IxorArraySchema no_size = 0x00380000;
  EXPECT_DEATH(IxorArrayGetData(&small, no_size), AssertionReport("array-inl.h", "schema.elsz >= 1"));
  EXPECT_DEATH(ArrayTe::SmallCapacityRaw(ArraySchema(no_size)), AssertionReport("array-impl.h", "schema.elsz >= 1"));
  EXPECT_DEATH(ArrayTe::MaxSize(ArraySchema(no_size)), AssertionReport("array-impl.h", "schema.elsz >= 1"));

  // Terminated 32-byte elements leave no inline room even for the terminator.
  EXPECT_DEATH(small.Capacity(ArraySchema(0x00230020)), AssertionReport("array-impl.h", "raw_capacity >= schema.z"));

  ArrayTe no_block = LargeRecord(2, nullptr, 4);
  EXPECT_DEATH(no_block.Data(ArraySchema(kStringArraySchema)),
               AssertionReport("array-impl.h", "this->Size(schema) == 0"));

  // A SMALL length byte holds at most 127.
  EXPECT_DEATH(small.SetSize(ArraySchema(kStringSchema), 128), AssertionReport("int_cast-inl.h", "ret"));
}

class StringArrayTest : public pictavo_test::ArrayRuntimeTest {
 protected:
  // Counts arrays whose block is given back. Strings held inline do not add to it, so the expected
  // figures below count long strings only, plus the outer array where it is destroyed too.
  static uint64_t FinishDestroyCount() { return ixor_standin::CallCount("IxorArrayFinishDestroy"); }
};

// Copies by length into std::string, so whole arrays compare in one step and a mismatch prints as
// text.
std::vector<std::string> Contents(const StringArray& a) {
  std::vector<std::string> out;
  for (const String& s : a) out.emplace_back(s.data(), s.size());
  return out;
}

TEST_F(StringArrayTest, EmptyArrayHasNoInlineRoomAndNeedsNoRuntime) {
  {
    StringArray a;
    EXPECT_EQ(a.storage(), ArrayStorage::SMALL);
    EXPECT_EQ(a.Abi()->bytes[0], 0);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.begin(), a.end());
  }
  // Read after the scope has closed, so that the destructor is covered as well. Both counts are
  // unsigned, so a sum of zero means that each is zero.
  EXPECT_EQ(ixor_standin::CallCount("IxorArrayChangeCapacity") + FinishDestroyCount(), 0u);
}

TEST_F(StringArrayTest, RangeConstructionCopiesEachStringIntoOneBlock) {
  const String items[] = {Text("a"), Text(Digits(40)), Text("")};
  // Started once the items exist; otherwise the block of the long item would be recorded as well.
  ScopedRuntimeSpy spy;
  const StringArray a(std::begin(items), std::end(items));

  const auto calls = RuntimeSpy::ChangeCapacityCalls();
  ASSERT_EQ(calls.size(), 2u);  // the array's block, then the copy of the long string
  EXPECT_EQ(calls[0].array, a.Abi());
  EXPECT_EQ(calls[0].schema, kStringArraySchema);
  EXPECT_EQ(calls[0].callback.fn, &StringArray::RelocateElements);
  EXPECT_EQ(calls[0].callback.user, nullptr);
  // Room for exactly the three strings is asked for in one call, and the hole covers all of it,
  // since nothing was there before.
  EXPECT_EQ(calls[0].new_capacity, 3u);
  ASSERT_TRUE(calls[0].has_hole);
  EXPECT_EQ(calls[0].hole_before.pos, 0u);
  EXPECT_EQ(calls[0].hole_before.count, 3u);
  EXPECT_EQ(calls[1].schema, kStringSchema);

  EXPECT_EQ(a.storage(), ArrayStorage::LARGE);
  EXPECT_EQ(Contents(a), (std::vector<std::string>{"a", Digits(40), ""}));
  // The copy has its own block; sharing one would free it twice.
  EXPECT_NE(a[1].data(), items[1].data());
}

TEST_F(StringArrayTest, DestroyingDestroysEveryStringThenFinishesTheArray) {
  std::vector<const IxorAbiArray*> elements;
  const IxorAbiArray* record = nullptr;
  {
    StringArray a{Text(Digits(31)), Text("short"), Text(Digits(50))};
    // The addresses are kept for comparison only. By the time they are used the array is gone, so
    // they must not be read through.
    for (const String& s : a) elements.push_back(s.Abi());
    record = a.Abi();
    // Started last in the scope: the temporaries that filled the array are already destroyed, and
    // what follows is the array's destructor alone.
    RuntimeSpy::Start();
  }
  const auto calls = RuntimeSpy::FinishDestroyCalls();
  // The strings of 31 and 50 characters have blocks and "short" has none, which makes two calls.
  // The array comes last because its strings live inside its block.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].array, elements[0]);
  EXPECT_EQ(calls[0].schema, kStringSchema);
  EXPECT_EQ(calls[1].array, elements[2]);
  EXPECT_EQ(calls[1].schema, kStringSchema);
  EXPECT_EQ(calls[2].array, record);
  EXPECT_EQ(calls[2].schema, kStringArraySchema);
}

// The runtime moves whole string records with the relocation function: the strings keep their own
// blocks, none is freed or copied.
class StringArrayGrowthTest : public StringArrayTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StringArrayGrowthTest, GrowthMovesRecordsAndKeepsTheirBlocks) {
  ixor_standin::SetHoleDone(GetParam());
  StringArray a{Text(Digits(40, 'a')), Text(Digits(35, 'b')), Text("c")};
  const char* const block0 = a[0].data();
  const char* const block1 = a[1].data();
  const IxorAbiArray* const old_first = a[0].Abi();
  const String more[] = {Text("x"), Text(Digits(33, 'y'))};
  ixor_standin::ResetCounts();

  // Two strings go in at index 1, so the old element 1 ends up at index 3. That is why block1 is
  // looked for there.
  const String* at = a.insert(a.cbegin() + 1, std::begin(more), std::end(more));

  EXPECT_EQ(at, a.data() + 1);
  EXPECT_NE(a[0].Abi(), old_first);  // the array did grow into a new block
  EXPECT_EQ(Contents(a), (std::vector<std::string>{Digits(40, 'a'), "x", Digits(33, 'y'), Digits(35, 'b'), "c"}));
  EXPECT_EQ(a[0].data(), block0);
  EXPECT_EQ(a[3].data(), block1);
  EXPECT_EQ(FinishDestroyCount(), 0u);
  // The array's own growth and the copy of the long string.
  EXPECT_EQ(ixor_standin::CallCount("IxorArrayChangeCapacity"), 2u);
}

TEST_P(StringArrayGrowthTest, FailedCopyDestroysTheCopiesMadeAndClosesTheHole) {
  ixor_standin::SetHoleDone(GetParam());
  StringArray a{Text("keep"), Text(Digits(45, 'k'))};
  const String more[] = {Text(Digits(40, 'p')), Text(Digits(41, 'q')), Text(Digits(42, 'r'))};
  ixor_standin::ResetCounts();
  // Call 1 grows the array, call 2 copies the first string, call 3 would copy the second.
  ixor_standin::FailNth("IxorArrayChangeCapacity", 3, "com.ulmeda.ixor.OutOfMemoryError", "no memory");

  // Opening room for three strings moves the long "k" string from index 1 to 4. When the second
  // copy fails, the first has to be destroyed and the "k" string moved back to index 1 before the
  // exception leaves.
  EXPECT_THROW(a.insert(a.cbegin() + 1, std::begin(more), std::end(more)), std::exception);

  EXPECT_EQ(Contents(a), (std::vector<std::string>{"keep", Digits(45, 'k')}));
  EXPECT_EQ(FinishDestroyCount(), 1u);  // the one finished copy
  // A further insert shows that the array is still usable after the failure, not merely readable.
  a.insert(a.cend(), std::begin(more), std::begin(more) + 1);
  EXPECT_EQ(Contents(a), (std::vector<std::string>{"keep", Digits(45, 'k'), Digits(40, 'p')}));
}

INSTANTIATE_TEST_SUITE_P(HoleDone, StringArrayGrowthTest, ::testing::Bool());

TEST_F(StringArrayTest, EraseDestroysTheErasedStringsAndCloses) {
  StringArray a{Text("a"), Text(Digits(40)), Text(Digits(31)), Text("d")};
  // This string has a block of its own, so finding the same address at index 1 afterwards proves
  // that closing the gap moved the record and did not copy the text.
  const char* const kept = a[2].data();
  ixor_standin::ResetCounts();
  String* next = a.erase(a.cbegin() + 1, a.cbegin() + 2);
  EXPECT_EQ(next, a.data() + 1);
  EXPECT_EQ(FinishDestroyCount(), 1u);
  EXPECT_EQ(Contents(a), (std::vector<std::string>{"a", Digits(31), "d"}));
  EXPECT_EQ(a[1].data(), kept);
  // An empty range at the end erases nothing and returns the same position.
  EXPECT_EQ(a.erase(a.cbegin() + 3, a.cbegin() + 3), a.data() + 3);
  EXPECT_EQ(a.size(), 3u);
}

TEST_F(StringArrayTest, ResizeAddsEmptyStringsOrDestroysTheTail) {
  StringArray a{Text("a"), Text(Digits(40))};
  a.resize(4);
  EXPECT_EQ(Contents(a), (std::vector<std::string>{"a", Digits(40), "", ""}));
  EXPECT_EQ(a[3].storage(), ArrayStorage::SMALL);
  ixor_standin::ResetCounts();
  // Indexes 1 to 3 are destroyed, but only the 40-character string at index 1 has a block, hence
  // one call.
  a.resize(1);
  EXPECT_EQ(Contents(a), (std::vector<std::string>{"a"}));
  EXPECT_EQ(FinishDestroyCount(), 1u);
}

TEST_F(StringArrayTest, CopyIsDeepAndIndependent) {
  const StringArray a{Text("uri"), Text(Digits(40))};
  StringArray b(a);
  b[1].append("!");
  b[0] = "priority";
  EXPECT_EQ(Contents(a), (std::vector<std::string>{"uri", Digits(40)}));
  EXPECT_EQ(Contents(b), (std::vector<std::string>{"priority", Digits(40) + "!"}));
  StringArray c;
  c = a;
  EXPECT_EQ(Contents(c), Contents(a));
  // Assigning an array to itself must not destroy its strings before they are copied.
  const StringArray& same = c;
  c = same;
  EXPECT_EQ(Contents(c), Contents(a));
}

TEST_F(StringArrayTest, MoveTransfersTheBlockAndEmptiesTheSource) {
  StringArray a{Text("a"), Text(Digits(40))};
  const String* const block = a.data();
  ixor_standin::ResetCounts();
  StringArray b(std::move(a));
  // The same address means that the block changed hands. The source is left empty and SMALL, so
  // its destructor has nothing to give back.
  EXPECT_EQ(b.data(), block);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_EQ(a.storage(), ArrayStorage::SMALL);
  StringArray& self = b;
  b = std::move(self);
  EXPECT_EQ(Contents(b), (std::vector<std::string>{"a", Digits(40)}));
  EXPECT_EQ(FinishDestroyCount(), 0u);
}

TEST_F(StringArrayTest, RelocationFunctionMovesRecordsOrOnlyDestroys) {
  // Raw storage gets no automatic String destructors. The first relocation ends the life of the
  // sources and the second that of the destinations, so both calls are needed to leave nothing
  // alive.
  alignas(String) unsigned char source[2 * sizeof(String)];
  alignas(String) unsigned char destination[2 * sizeof(String)];
  String* const src = reinterpret_cast<String*>(source);
  String* const dst = reinterpret_cast<String*>(destination);
  new (src) String("small");
  new (src + 1) String(StringView(Digits(40)));
  const char* const block = src[1].data();

  StringArray::RelocateElements(src, dst, 2, nullptr);
  EXPECT_EQ(dst[0], "small");
  EXPECT_EQ(dst[1].data(), block);
  EXPECT_EQ(FinishDestroyCount(), 0u);  // the moved-from sources were empty when destroyed

  // A null destination asks for destruction only. Of the two strings just the 40-character one has
  // a block, which makes one call.
  StringArray::RelocateElements(dst, nullptr, 2, nullptr);
  EXPECT_EQ(FinishDestroyCount(), 1u);
}

}  // namespace
}  // namespace ixor::detail
