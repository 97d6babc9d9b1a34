// Array storage: growth from inline to heap and between heap blocks, holes, element callbacks, limits.
#include <vector>

#include "slots.h"

namespace standin_test {
namespace {

using ixor_standin::CallCount;

// Read with the other schemas in these tests, the low 16 bits hold the element size in bytes and
// the next bits the alignment as a power of two: 0x0020 is 32 bytes, and 3 gives 1 << 3 = 8.
constexpr uint32_t kStringArraySchema = 0x00030020;  // 32-byte elements, alignment 8, no terminator

// Builds the inline form by hand: the first byte is the length doubled, so its low bit stays
// clear, which tells an inline record from a heap one. "hello" gives 5 << 1 = 10, then the five
// characters and a zero. The text has to leave room in the record for the length byte and the
// terminator; nothing here checks that.
IxorAbiArray SmallString(std::string_view text) {
  IxorAbiArray record{};
  record.bytes[0] = static_cast<unsigned char>(text.size() << 1);
  std::memcpy(record.bytes + 1, text.data(), text.size());
  record.bytes[1 + text.size()] = 0;
  return record;
}

// Meaningful only once the record is in heap form, where word 0 is length and flag, word 1 the
// block's address and word 2 the capacity. On an inline record the same word holds text bytes.
const char* Block(const IxorAbiArray& record) { return reinterpret_cast<const char*>(Word(record, 1)); }

class ArrayTest : public StandinTest {};

TEST_F(ArrayTest, GrowsSmallStringIntoLargeAndLargeIntoLarger) {
  IxorAbiArray record = SmallString("hello");
  ASSERT_EQ(Consume(IxorArrayChangeCapacity(&record, kStringSchema, {}, 40, nullptr, 0)), "");
  // A set low bit marks the heap form, so length 5 is stored as 11. The capacity in word 2 is
  // exactly the one asked for and does not count the terminator.
  EXPECT_EQ(Word(record, 0), (5u << 1) | 1);
  EXPECT_EQ(Word(record, 2), 40u);
  EXPECT_EQ(std::string(Block(record), 6), std::string("hello\0", 6));  // terminator moved too

  // Kept for the comparison of addresses only; after the second growth this block no longer
  // belongs to the record and must not be read.
  const char* first = Block(record);
  ASSERT_EQ(Consume(IxorArrayChangeCapacity(&record, kStringSchema, {}, 1000, nullptr, 0)), "");
  EXPECT_NE(Block(record), first);
  EXPECT_EQ(Word(record, 2), 1000u);
  EXPECT_EQ(std::string(Block(record), 6), std::string("hello\0", 6));

  // Destroying a heap record also clears its first byte, so what remains reads as an empty inline
  // record.
  EXPECT_EQ(IxorArrayFinishDestroy(&record, kStringSchema), nullptr);
  EXPECT_EQ(record.bytes[0], 0);
  EXPECT_EQ(CallCount("IxorArrayChangeCapacity"), 2u);
  EXPECT_EQ(CallCount("IxorArrayFinishDestroy"), 1u);
}

// A request below the length is raised to it rather than refused: asking for 3 with 10 characters
// held gives capacity 10. The block still has an eleventh byte for the terminator.
TEST_F(ArrayTest, NeverShrinksBelowTheElementsItHolds) {
  IxorAbiArray record = SmallString("0123456789");
  ASSERT_EQ(Consume(IxorArrayChangeCapacity(&record, kStringSchema, {}, 3, nullptr, 0)), "");
  EXPECT_EQ(Word(record, 2), 10u);
  EXPECT_EQ(std::string(Block(record), 11), std::string("0123456789\0", 11));
  IxorArrayFinishDestroy(&record, kStringSchema);
}

// An inline record owns no block, so there is nothing to free and all its bytes must stay as they
// were, the text included.
TEST_F(ArrayTest, FinishDestroyLeavesSmallRecordsAlone) {
  IxorAbiArray record = SmallString("abc");
  IxorAbiArray before = record;
  EXPECT_EQ(IxorArrayFinishDestroy(&record, kStringSchema), nullptr);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}

TEST_F(ArrayTest, HonoursTheElementAlignment) {
  // The alignment field is 6, and 1 << 6 = 64. That is more than plain malloc promises on common
  // platforms, so the runtime has to ask for the alignment explicitly.
  constexpr uint32_t kAligned64 = 0x00060008;  // 8-byte elements aligned to 64
  IxorAbiArray record{};
  ASSERT_EQ(Consume(IxorArrayChangeCapacity(&record, kAligned64, {}, 3, nullptr, 0)), "");
  EXPECT_EQ(Word(record, 1) % 64, 0u);
  IxorArrayFinishDestroy(&record, kAligned64);
}

struct HoleCase {
  const char* name;
  bool holeDone;
  // All three count elements, which for these strings are single bytes. The hole starts at pos,
  // and newCapacity has to cover the length plus count for the tail to move.
  uint64_t pos, count, newCapacity;
  uint8_t expectDone;
  // The new block's first bytes; '.' marks bytes whose content is not defined.
  std::string expect;
};

class HoleTest : public StandinTest, public ::testing::WithParamInterface<HoleCase> {};

TEST_P(HoleTest, MovesTheTailOnlyWhenAskedAndItFits) {
  const HoleCase& c = GetParam();
  ixor_standin::SetHoleDone(c.holeDone);
  IxorAbiArray record = SmallString("abcdef");
  // The done field starts at 0, so a 1 found afterwards can only have been written by the call.
  IxorArrayHole hole{c.pos, c.count, 0, {}};
  ASSERT_EQ(Consume(IxorArrayChangeCapacity(&record, kStringSchema, {}, c.newCapacity, &hole, 0)), "");
  EXPECT_EQ(hole.done, c.expectDone);
  EXPECT_EQ(Word(record, 0) >> 1, 6u) << "the length stays the caller's to change";
  for (size_t i = 0; i < c.expect.size(); ++i) {
    // In the expected text '0' stands for the zero terminator, because a real zero would cut the
    // literal short. The terminator travels with the tail, so it is found after the hole and the
    // moved characters.
    if (c.expect[i] != '.') EXPECT_EQ(Block(record)[i], c.expect[i] == '0' ? '\0' : c.expect[i]) << "byte " << i;
  }
  IxorArrayFinishDestroy(&record, kStringSchema);
}

// The string is "abcdef" throughout. With pos 2 and count 3, "ab" stays in front, three bytes are
// left open and "cdef" lands at index 5. The last case needs 6 + 3 = 9 elements but asks for 7, so
// the text is copied in one piece and done stays 0.
INSTANTIATE_TEST_SUITE_P(Holes, HoleTest,
                         ::testing::Values(HoleCase{"DoneInTheMiddle", true, 2, 3, 40, 1, "ab...cdef0"},
                                           HoleCase{"DoneAtTheEnd", true, 6, 4, 40, 1, "abcdef....0"},
                                           HoleCase{"DoneAtTheStart", true, 0, 2, 40, 1, "..abcdef0"},
                                           HoleCase{"NotDoneWhenSwitchedOff", false, 2, 3, 40, 0, "abcdef0"},
                                           HoleCase{"NotDoneWhenTheHoleDoesNotFit", true, 2, 3, 7, 0, "abcdef0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Elements with a relocation callback: a record of 32-byte slots that remember where they were moved.
struct Moves {
  struct Call {
    const unsigned char* src;
    const unsigned char* dst;
    uint64_t count;
  };
  std::vector<Call> calls;
  // Must really copy as well as record, since the tests read the new block afterwards. The count
  // is in elements, hence the factor 32, which has to match the size in kStringArraySchema. The
  // user pointer is the Moves object passed beside the function.
  static void Fn(void* src, void* dst, uint64_t count, void* user) {
    static_cast<Moves*>(user)->calls.push_back(
        {static_cast<unsigned char*>(src), static_cast<unsigned char*>(dst), count});
    std::memcpy(dst, src, count * 32);
  }
};

// A LARGE record of `n` elements whose first byte is 'A' + index.
IxorAbiArray LargeElements(uint64_t n) {
  IxorAbiArray record{};
  // EXPECT rather than ASSERT, because ASSERT returns from the function without a value and so
  // cannot be used in one that returns a record.
  EXPECT_EQ(Consume(IxorArrayChangeCapacity(&record, kStringArraySchema, {}, n, nullptr, 0)), "");
  auto* block = reinterpret_cast<unsigned char*>(Word(record, 1));
  for (uint64_t i = 0; i < n; ++i) block[32 * i] = static_cast<unsigned char>('A' + i);
  // Changing the capacity leaves the length alone, so it is set here once the elements are
  // written. For three elements word 0 becomes (3 << 1) | 1 = 7; without this a later growth would
  // see nothing to move.
  SetWord(&record, 0, (n << 1) | 1);
  return record;
}

// Without a hole, the elements go over in a single callback covering all three. Byte 64 is the
// start of the third element, 2 * 32, and so holds 'C'.
TEST_F(ArrayTest, MovesElementsThroughTheCallback) {
  IxorAbiArray record = LargeElements(3);
  auto* old = reinterpret_cast<unsigned char*>(Word(record, 1));
  Moves moves;
  ASSERT_EQ(Consume(IxorArrayChangeCapacity(&record, kStringArraySchema, {&Moves::Fn, &moves}, 8, nullptr, 0)), "");
  auto* block = reinterpret_cast<unsigned char*>(Word(record, 1));
  ASSERT_EQ(moves.calls.size(), 1u);
  EXPECT_EQ(moves.calls[0].src, old);
  EXPECT_EQ(moves.calls[0].dst, block);
  EXPECT_EQ(moves.calls[0].count, 3u);
  EXPECT_EQ(block[64], 'C');
  IxorArrayFinishDestroy(&record, kStringArraySchema);
}

TEST_F(ArrayTest, OpensAHoleThroughTheCallbackInTwoMoves) {
  IxorAbiArray record = LargeElements(3);
  auto* old = reinterpret_cast<unsigned char*>(Word(record, 1));
  Moves moves;
  // Two free elements before index 1. Three held plus two opened is exactly the capacity of 5, so
  // this also checks that a hole which just fits is accepted.
  IxorArrayHole hole{1, 2, 0, {}};
  ASSERT_EQ(Consume(IxorArrayChangeCapacity(&record, kStringArraySchema, {&Moves::Fn, &moves}, 5, &hole, 0)), "");
  auto* block = reinterpret_cast<unsigned char*>(Word(record, 1));
  EXPECT_EQ(hole.done, 1);
  ASSERT_EQ(moves.calls.size(), 2u);
  EXPECT_EQ(moves.calls[0].src, old);
  EXPECT_EQ(moves.calls[0].dst, block);
  EXPECT_EQ(moves.calls[0].count, 1u);
  // The tail starts one element into the old block and lands at slot 1 + 2 = 3 of the new one,
  // leaving slots 1 and 2 for the caller to fill.
  EXPECT_EQ(moves.calls[1].src, old + 32);
  EXPECT_EQ(moves.calls[1].dst, block + 3 * 32);
  EXPECT_EQ(moves.calls[1].count, 2u);
  EXPECT_EQ(block[0], 'A');
  EXPECT_EQ(block[3 * 32], 'B');
  EXPECT_EQ(block[4 * 32], 'C');
  IxorArrayFinishDestroy(&record, kStringArraySchema);
}

TEST_F(ArrayTest, AnEmptyRecordMovesNothing) {
  IxorAbiArray record{};
  Moves moves;
  ASSERT_EQ(Consume(IxorArrayChangeCapacity(&record, kStringArraySchema, {&Moves::Fn, &moves}, 4, nullptr, 0)), "");
  EXPECT_TRUE(moves.calls.empty());
  // Length 0 with the heap flag set: the record has a block now, though there was no element to
  // pass to the callback.
  EXPECT_EQ(Word(record, 0), 1u);
  IxorArrayFinishDestroy(&record, kStringArraySchema);
}

TEST_F(ArrayTest, RefusesBadRequestsWithAnErrorAndLeavesTheRecord) {
  struct Case {
    const char* what;
    uint32_t schema;
    uint64_t capacity;
    bool withHole;
    uint32_t flags;
    // Compared as the beginning of the error text after "[". The trailing comma in some entries
    // demands that further types follow the first in the list.
    const char* types;
  } cases[] = {
      {"capacity that cannot be allocated", kStringSchema, UINT64_MAX, false, 0, "com.ulmeda.ixor.OutOfBoundsError,"},
      {"capacity that overflows the byte size", 0x00000008, uint64_t{1} << 61, false, 0,
       "com.ulmeda.ixor.OutOfBoundsError,"},
      {"inline elements that cannot fit the record", kStringArraySchema, 40, false, 0,
       "com.ulmeda.ixor.InvalidArgumentError"},
      {"element size 0", 0x00380000, 40, false, 0, "com.ulmeda.ixor.InvalidArgumentError"},
      {"unknown flags", kStringSchema, 40, false, 1, "com.ulmeda.ixor.InvalidArgumentError"},
      {"hole beyond the end", kStringSchema, 40, true, 0, "com.ulmeda.ixor.InvalidArgumentError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IxorAbiArray record = SmallString("abc");
    IxorAbiArray before = record;
    // Position 4 lies past the length of 3; position 3 would still be the end, where a hole is
    // allowed. Only the case with withHole set passes it on.
    IxorArrayHole hole{4, 1, 0, {}};
    std::string error =
        Consume(IxorArrayChangeCapacity(&record, c.schema, {}, c.capacity, c.withHole ? &hole : nullptr, c.flags));
    EXPECT_EQ(error.rfind(std::string("[") + c.types, 0), 0u) << error;
    // A refused request must not leave a half-changed record. As it is still inline, it owns no
    // block and the loop has nothing to destroy.
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  }
}

TEST_F(ArrayTest, InjectedFailureLeavesTheRecordAsItWas) {
  ixor_standin::FailNth("IxorArrayChangeCapacity", 1, "com.ulmeda.ixor.OutOfMemoryError", "no room");
  IxorAbiArray record = SmallString("abc");
  IxorAbiArray before = record;
  EXPECT_EQ(Consume(IxorArrayChangeCapacity(&record, kStringSchema, {}, 40, nullptr, 0)),
            "[com.ulmeda.ixor.OutOfMemoryError]: no room");
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  // The same request succeeds now, as the armed failure was used up by the first call and left
  // nothing behind that hinders a retry.
  ASSERT_EQ(Consume(IxorArrayChangeCapacity(&record, kStringSchema, {}, 40, nullptr, 0)), "");
  IxorArrayFinishDestroy(&record, kStringSchema);
}

}  // namespace
}  // namespace standin_test
