/*
 * Tests String, which keeps up to 30 characters inside the object (SMALL) and longer text in a
 * block obtained from the runtime (LARGE). Growth goes through IxorArrayChangeCapacity and the end
 * of a block through IxorArrayFinishDestroy; tests count those calls, and RuntimeSpy records their
 * arguments or makes them misbehave. Several tests expect absolute call counts, so the counts have
 * to be zero when a test starts. Many cases run once on inline text and once on a block, with
 * std::string giving the expected result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "framework/detail/array-impl.h"
#include "ixor_standin.h"
#include "support/assertion_report.h"
#include "support/runtime_spy.h"

// Global operator new of this program only, counting while a test asks: the library must not
// allocate for short strings. The runtime's blocks are counted through its call counts instead.
namespace {
// Atomic because the replaced operators below serve the whole program, whichever thread allocates.
std::atomic<bool> counting{false};
std::atomic<uint64_t> allocations{0};

// malloc(0) may return null, which the callers would take for exhaustion, so a request for zero
// bytes becomes one byte.
void* CountedAlloc(size_t size) {
  if (counting) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// The ordinary form must throw on failure and never return null; the nothrow forms below pass the
// null on.
void* operator new(size_t size) {
  if (void* p = CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
// All the new forms get their memory from malloc, so every delete form has to be replaced as well
// and end in free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace ixor::detail {
namespace {

using pictavo_test::AssertionReport;
using pictavo_test::ChangeCapacityCall;
using pictavo_test::RuntimeSpy;
using pictavo_test::ScopedRuntimeSpy;

// Copies by length, so embedded NUL bytes survive the conversion.
std::string Str(const String& s) { return std::string(s.data(), s.size()); }

// "0123456789012..." of length n: every position tells where it came from.
std::string Digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

uint64_t ChangeCapacityCount() { return ixor_standin::CallCount("IxorArrayChangeCapacity"); }
uint64_t FinishDestroyCount() { return ixor_standin::CallCount("IxorArrayFinishDestroy"); }

using StringTest = pictavo_test::ArrayRuntimeTest;

// The storage is filled with 0xAA first, so any byte the constructor writes beyond the first two
// shows up. Byte 0 holds the length and byte 1 is the terminator of the empty text.
TEST_F(StringTest, NewStringWritesOnlyTheLengthByteAndTheTerminator) {
  alignas(String) unsigned char storage[sizeof(String)];
  std::memset(storage, 0xAA, sizeof storage);
  String* s = new (storage) String;
  EXPECT_EQ(storage[0], 0);
  EXPECT_EQ(storage[1], 0);
  for (size_t i = 2; i < sizeof storage; ++i) EXPECT_EQ(storage[i], 0xAA) << "byte " << i;
  EXPECT_EQ(s->storage(), ArrayStorage::SMALL);
  EXPECT_TRUE(s->empty());
  EXPECT_STREQ(s->c_str(), "");
  EXPECT_EQ(s->capacity(), 30u);
  EXPECT_EQ(s->data(), reinterpret_cast<char*>(storage) + 1);
  EXPECT_EQ(static_cast<void*>(s->Abi()), static_cast<void*>(storage));
  // Placement new needs an explicit destructor call, and for a SMALL string that must not reach
  // the runtime.
  s->~String();
  EXPECT_EQ(ChangeCapacityCount() + FinishDestroyCount(), 0u);
}

TEST_F(StringTest, AppendingWithinThirtyCharactersAllocatesNothing) {
  allocations = 0;
  counting = true;
  {
    String s;
    for (int i = 0; i < 30; ++i) s.append("x");
    String t{StringView(s)};
    // The copy, the move, the cut to 10 and the insertion of 10 more all stay within the inline
    // 30, ending at 20 characters.
    t = std::move(s);
    t.resize(10);
    t.insert(0, "abcdefghij");
    EXPECT_EQ(t.size(), 20u);
  }
  // Switched off only after both strings are destroyed, so their destructors are covered too.
  counting = false;
  EXPECT_EQ(allocations.load(), 0u);
  EXPECT_EQ(ChangeCapacityCount(), 0u);
  EXPECT_EQ(FinishDestroyCount(), 0u);
}

// One runtime call with the pending hole, whichever side moves the tail; the library moves it only
// when the runtime has not.
class StringGrowthTest : public StringTest, public ::testing::WithParamInterface<std::tuple<bool, uint64_t>> {};

TEST_P(StringGrowthTest, ThirtyToThirtyOneCallsTheRuntimeOnceWithTheHole) {
  const auto [hole_done, pos] = GetParam();
  ixor_standin::SetHoleDone(hole_done);
  String s(StringView(Digits(30)));
  ASSERT_EQ(s.storage(), ArrayStorage::SMALL);
  std::string want = Digits(30);
  want.insert(pos, "X");

  ScopedRuntimeSpy spy;
  s.insert(pos, "X");

  const auto calls = RuntimeSpy::ChangeCapacityCalls();
  ASSERT_EQ(calls.size(), 1u);
  const ChangeCapacityCall& c = calls[0];
  EXPECT_EQ(c.array, s.Abi());
  EXPECT_EQ(c.schema, 0x00380001u);
  EXPECT_EQ(c.callback.fn, nullptr);
  EXPECT_EQ(c.callback.user, nullptr);
  // The request is for the exact size needed, 30 + 1; the runtime may grant more, hence the looser
  // check on capacity() below.
  EXPECT_EQ(c.new_capacity, 31u);
  EXPECT_EQ(c.flags, 0u);
  ASSERT_TRUE(c.has_hole);
  EXPECT_EQ(c.hole_before.pos, pos);
  EXPECT_EQ(c.hole_before.count, 1u);
  // The library hands the hole over as not done. The runtime's answer in the same field decides
  // who moves the tail; moving it twice or not at all would garble the text.
  EXPECT_EQ(c.hole_before.done, 0);
  EXPECT_EQ(c.hole_after.done, hole_done ? 1 : 0);

  EXPECT_EQ(s.storage(), ArrayStorage::LARGE);
  EXPECT_EQ(Str(s), want);
  EXPECT_EQ(s.c_str()[31], '\0');
  EXPECT_GE(s.capacity(), 31u);
}

// Six cases: both answers for the hole at the front, in the middle and at the end, where there is
// no tail to move.
INSTANTIATE_TEST_SUITE_P(HoleDoneAndPosition, StringGrowthTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(uint64_t{0}, uint64_t{7}, uint64_t{30})));

TEST_F(StringTest, LargeStringGrowsAgainThroughTheHole) {
  for (const bool hole_done : {true, false}) {
    ixor_standin::SetHoleDone(hole_done);
    String s(StringView(Digits(40)));
    const uint64_t capacity = s.capacity();
    const std::string insert(capacity, 'Z');  // forces a second capacity change
    std::string want = Digits(40);
    want.insert(5, insert);
    // The text grows to 40 plus the whole old capacity, which cannot fit, so this time the hole
    // opens during a move from one block to another.
    s.insert(5, StringView(insert));
    EXPECT_EQ(Str(s), want) << hole_done;
    EXPECT_EQ(s.c_str()[want.size()], '\0');
  }
}

TEST_F(StringTest, ResizeKeepsTheTerminatorAfterTheLastCharacter) {
  struct Case {
    size_t from, to;
  };
  // The pairs cover shrinking and growing inline, the limit itself (20 to 30), the step into a
  // block (20 to 31), a block cut to a length that would fit inline (40 to 3), and no change.
  for (const Case c : {Case{10, 4}, Case{10, 0}, Case{4, 25}, Case{20, 30}, Case{20, 31}, Case{40, 35}, Case{40, 3},
                       Case{40, 100}, Case{7, 7}}) {
    String s(StringView(Digits(c.from)));
    s.resize(c.to);
    ASSERT_EQ(s.size(), c.to);
    EXPECT_EQ(s.c_str()[c.to], '\0') << c.from << " -> " << c.to;
    // Only the characters present before and after are compared; what growth puts in the new
    // places is not checked.
    const size_t kept = std::min(c.from, c.to);
    EXPECT_EQ(std::string(s.data(), kept), Digits(kept)) << c.from << " -> " << c.to;
  }
}

// Two characters would fit inline, yet the string stays LARGE with its old capacity. The single
// runtime call is the one that built it.
TEST_F(StringTest, ShrinkingNeverGivesBackTheBlock) {
  String s(StringView(Digits(40)));
  const uint64_t capacity = s.capacity();
  s.resize(2);
  s.reserve(1);
  EXPECT_EQ(s.storage(), ArrayStorage::LARGE);
  EXPECT_EQ(s.capacity(), capacity);
  EXPECT_EQ(ChangeCapacityCount(), 1u);
}

TEST_F(StringTest, EraseRemovesARangeAndReturnsItsPosition) {
  for (const size_t length : {10u, 45u}) {
    String s(StringView(Digits(length)));
    // Removes positions 2 to 4, so "0123456789" becomes "0156789"; the result points at the
    // character that moved into position 2.
    char* const it = s.erase(s.cbegin() + 2, s.cbegin() + 5);
    EXPECT_EQ(it, s.data() + 2);
    std::string want = Digits(length);
    want.erase(2, 3);
    EXPECT_EQ(Str(s), want);
    EXPECT_EQ(s.c_str()[want.size()], '\0');

    s.erase(s.cbegin(), s.cend());
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.c_str()[0], '\0');
  }
}

TEST_F(StringTest, EraseOfAnEmptyRangeReturnsItsEndAndChangesNothing) {
  String s("abcdef");
  // Front, middle and end; at 6 the returned pointer equals cend().
  for (size_t at : {0u, 3u, 6u}) {
    const char* const p = s.cbegin() + at;
    EXPECT_EQ(s.erase(p, p), p);
    EXPECT_EQ(s, "abcdef");
  }
}

// insert returns the address of the first inserted character, or of the index itself for empty
// text. Nothing here exceeds 30 characters, so data() stays put and can be compared in the same
// expression.
TEST_F(StringTest, InsertPlacesTheBytesAtTheIndex) {
  String s("held");
  EXPECT_EQ(s.insert(0, ">>"), s.data());
  EXPECT_EQ(s.insert(4, "-"), s.data() + 4);
  EXPECT_EQ(s.insert(s.size(), "<<"), s.data() + 7);
  EXPECT_EQ(s, ">>he-ld<<");
  EXPECT_EQ(s.insert(3, ""), s.data() + 3);
  EXPECT_EQ(s, ">>he-ld<<");
  // Embedded NUL bytes are ordinary bytes.
  s.insert(1, StringView("\0\0", 2));
  EXPECT_EQ(s.size(), 11u);
  EXPECT_EQ(s, StringView(">\0\0>he-ld<<", 11));
}

// Index 3 would append; 4 is past the end and is refused even for empty text, before the runtime
// is asked for anything.
TEST_F(StringTest, InsertBeyondTheSizeIsOutOfRangeAndChangesNothing) {
  String s("abc");
  for (const char* text : {"x", ""}) {
    try {
      s.insert(4, text);
      FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "index out of range");
    }
    EXPECT_EQ(s, "abc");
  }
  EXPECT_EQ(ChangeCapacityCount(), 0u);
}

// A view of the string's own bytes must survive the move of those bytes, inline or in a block.
TEST_F(StringTest, ViewsOfItselfAreCopiedBeforeTheyMove) {
  struct Case {
    size_t length;
    size_t pos, from, count;  // insert s[from, from + count) at pos
  };
  // In {12, 3, 6, 4} the source "6789" lies behind the insertion point, so opening the hole shifts
  // it by four before it could be copied. In {30, 10, 0, 30} it spans the insertion point and the
  // text also leaves the inline storage.
  for (const Case c : {Case{5, 5, 0, 5}, Case{20, 20, 0, 20}, Case{40, 40, 0, 40}, Case{12, 3, 6, 4},
                       Case{25, 0, 20, 5}, Case{30, 10, 0, 30}}) {
    String s(StringView(Digits(c.length)));
    std::string want = Digits(c.length);
    want.insert(c.pos, want.substr(c.from, c.count));
    s.insert(c.pos, StringView(s.data() + c.from, c.count));
    EXPECT_EQ(Str(s), want) << c.length << " " << c.pos << " " << c.from << " " << c.count;
  }

  String doubled("abcdef");
  doubled.append(doubled);
  EXPECT_EQ(doubled, "abcdefabcdef");
  // The lengths go 12, 24, 48, so the last doubling moves the text into a block while its source
  // is the inline text.
  doubled += doubled;
  doubled += doubled;
  EXPECT_EQ(doubled.size(), 48u);
  EXPECT_EQ(Str(doubled), std::string("abcdefabcdef") + "abcdefabcdef" + "abcdefabcdefabcdefabcdef");
}

TEST_F(StringTest, AssignmentFromItsOwnBytes) {
  String s(StringView(Digits(40)));
  const char* const block = s.data();  // assignment reuses the target's block
  // Source and destination overlap: 33 characters move down by 3 within the same block.
  s = StringView(s.data() + 3, 33);
  EXPECT_EQ(Str(s), Digits(40).substr(3, 33));
  const String& same = s;
  s = same;
  EXPECT_EQ(Str(s), Digits(40).substr(3, 33));
  // The text now starts with "3456", so three characters from index 1 are "456".
  s = StringView(s.data() + 1, 3);
  EXPECT_EQ(s, "456");
  s = "replaced";
  EXPECT_EQ(s, "replaced");
  EXPECT_EQ(s.c_str()[8], '\0');
  EXPECT_EQ(s.data(), block);
}

TEST_F(StringTest, CopyIsIndependentOfItsSource) {
  String a(StringView(Digits(40)));
  String b(a);
  b[0] = 'X';
  EXPECT_EQ(Str(a), Digits(40));
  // A LARGE copy needs a block of its own; a shared one would be changed through b and finished
  // twice.
  EXPECT_NE(a.data(), b.data());
  String c;
  c = b;
  EXPECT_EQ(c, b);
}

TEST_F(StringTest, MoveTransfersTheBlockAndEmptiesTheSource) {
  String a(StringView(Digits(40)));
  const char* const block = a.data();
  String b(std::move(a));
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(Str(b), Digits(40));
  EXPECT_EQ(a.storage(), ArrayStorage::SMALL);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  // The source must be reset to length 0 with a terminator, or its destructor would finish the
  // block that b now owns.
  EXPECT_EQ(a.Abi()->bytes[0], 0);
  EXPECT_EQ(a.Abi()->bytes[1], 0);

  String& self = b;
  // A self-move must neither finish nor lose the block, so it has to be recognised before the old
  // content is destroyed.
  b = std::move(self);
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(Str(b), Digits(40));
  EXPECT_EQ(FinishDestroyCount(), 0u);

  String small("short");
  small = std::move(b);  // the target's old content is destroyed: nothing to free for a SMALL one
  EXPECT_EQ(FinishDestroyCount(), 0u);
  String other(StringView(Digits(35)));
  other = std::move(small);  // ... and a LARGE one gives its block back at once
  EXPECT_EQ(FinishDestroyCount(), 1u);
  // The same block has passed through a, b, small and other without being copied.
  EXPECT_EQ(other.data(), block);
}

TEST_F(StringTest, DestroyingALargeStringFinishesOnceAndASmallOneCallsNothing) {
  {
    ScopedRuntimeSpy spy;
    { String small(StringView(Digits(30))); }
    EXPECT_TRUE(RuntimeSpy::FinishDestroyCalls().empty());
    // Kept only for comparing addresses after the string is gone; it is never dereferenced.
    const IxorAbiArray* record = nullptr;
    {
      // 31 characters is the shortest text that needs a block, one more than the string above.
      String large(StringView(Digits(31)));
      record = large.Abi();
    }
    const auto calls = RuntimeSpy::FinishDestroyCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].array, record);
    EXPECT_EQ(calls[0].schema, 0x00380001u);
  }
  EXPECT_EQ(FinishDestroyCount(), 1u);
}

// Nothing can be thrown from a destructor, but an error object the runtime hands back carries a
// reference all the same, and that reference is given back.
TEST_F(StringTest, AnErrorFromFinishingADestroyIsGivenBack) {
  // An error object that is not given back would leave this number higher at the end.
  const int64_t live = ixor_standin::LiveObjects();
  ScopedRuntimeSpy spy;
  RuntimeSpy::SetFailingFinishDestroy(true);
  { String large(StringView(Digits(40))); }
  String target(StringView(Digits(35)));
  target = String(StringView(Digits(45)));  // the target's old block is finished here
  EXPECT_EQ(Str(target), Digits(45));
  { StringArray keys{String(StringView(Digits(31))), String("k")}; }
  // The first string, the target's old block, the list's long string and its copy in the array, and
  // the array's block.
  EXPECT_EQ(RuntimeSpy::FinishDestroyCalls().size(), 5u);
  EXPECT_EQ(ixor_standin::LiveObjects(), live);
}

TEST_F(StringTest, ReserveGrowsOnceAndNeverShrinks) {
  String s("abc");
  s.reserve(30);
  EXPECT_EQ(ChangeCapacityCount(), 0u);
  s.reserve(100);
  EXPECT_EQ(ChangeCapacityCount(), 1u);
  EXPECT_GE(s.capacity(), 100u);
  EXPECT_EQ(s, "abc");
  const char* const block = s.data();
  // 3 + 97 fills the reserved 100 characters exactly, so no second capacity change is due.
  for (int i = 0; i < 97; ++i) s.append("y");
  s.reserve(50);
  EXPECT_EQ(ChangeCapacityCount(), 1u);
  EXPECT_EQ(s.data(), block);
}

TEST_F(StringTest, CapacityAtTheMaximumSizeIsLengthErrorWithoutARuntimeCall) {
  String s("abc");
  // 2147483647 itself is already refused, so the largest capacity that can be asked for lies below
  // it.
  for (const uint64_t n : {uint64_t{2147483647}, uint64_t{1} << 40, ~uint64_t{0}}) {
    try {
      s.reserve(n);
      FAIL() << n;
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), "");
    }
  }
  EXPECT_EQ(ChangeCapacityCount(), 0u);
  EXPECT_EQ(s, "abc");
}

TEST_F(StringTest, SizePlusCountOverflowIsRangeError) {
  String s("abc");
  // 3 + (2^64 - 2) wraps round to 1, which would look like a size that fits. The sum has to be
  // checked before it is compared with the capacity.
  EXPECT_THROW(s.OpenHole(1, ~uint64_t{0} - 1, [](char*) { return uint64_t{0}; }), std::range_error);
  EXPECT_EQ(s, "abc");
}

TEST_F(StringTest, RuntimeFailureLeavesTheStringAsItWas) {
  for (const size_t length : {30u, 50u}) {
    String s(StringView(Digits(length)));
    // Only the next capacity change fails. The insertion must not touch the text before the
    // runtime has agreed, and the append below shows that the string still works.
    ixor_standin::FailNth("IxorArrayChangeCapacity", 1, "com.ulmeda.ixor.OutOfMemoryError", "no memory");
    const std::string more(100, 'm');
    EXPECT_THROW(s.insert(3, StringView(more)), std::exception);
    EXPECT_EQ(Str(s), Digits(length));
    EXPECT_EQ(s.c_str()[length], '\0');
    s.append("ok");
    EXPECT_EQ(Str(s), Digits(length) + "ok");
  }
}

TEST_F(StringTest, FillThatThrowsClosesTheWholeHole) {
  // 8 + 3 characters stay inline, while 8 + 40 need a block. In both cases the hole is closed
  // again, including the byte the fill had already written, and the exception goes on to the
  // caller.
  for (const uint64_t count : {3u, 40u}) {  // without and with a capacity change
    String s("abcdefgh");
    EXPECT_THROW(s.OpenHole(2, count,
                            [](char* hole) -> uint64_t {
                              hole[0] = '!';
                              throw std::runtime_error("fill failed");
                            }),
                 std::runtime_error);
    EXPECT_EQ(s, "abcdefgh");
    EXPECT_EQ(s.c_str()[8], '\0');
  }
}

TEST_F(StringTest, FillThatMakesFewerClosesTheRest) {
  String s("abcdefgh");
  // The fill returns how many of the 5 places it used. The 3 unused ones are closed, leaving 8 + 2
  // characters.
  char* const hole = s.OpenHole(3, 5, [](char* at) {
    at[0] = '1';
    at[1] = '2';
    return uint64_t{2};
  });
  EXPECT_EQ(hole, s.data() + 3);
  EXPECT_EQ(s, "abc12defgh");
  EXPECT_EQ(s.c_str()[10], '\0');
}

TEST_F(StringTest, ComparesWithViewsByLengthAndBytes) {
  const String s("key");
  EXPECT_TRUE(s == "key");
  EXPECT_TRUE(StringView("key") == s);
  EXPECT_TRUE(s == std::string("key"));
  EXPECT_FALSE(s == "ke");
  EXPECT_FALSE(s == "keys");
  EXPECT_FALSE(s == "kez");
  // A trailing NUL counts as a character: the lengths 3 and 4 differ although both would look
  // equal as C strings.
  EXPECT_FALSE(s == StringView("key\0", 4));
  EXPECT_TRUE(String(StringView("a\0b", 3)) == StringView("a\0b", 3));
  EXPECT_FALSE(String(StringView("a\0b", 3)) == "a");
  EXPECT_TRUE(String() == "");
  EXPECT_TRUE(s == String("key"));
  EXPECT_TRUE(s != String("kay"));
}

TEST_F(StringTest, ConcatenationReservesOnceForTheWholeText) {
  EXPECT_EQ(Concat("St12out_of_range", ": ", "index out of range"), "St12out_of_range: index out of range");
  // 16 + 2 + 18 is 36 characters, too many for inline storage. Appending piece by piece without a
  // reservation could call the runtime more than once.
  EXPECT_EQ(ChangeCapacityCount(), 1u);
  EXPECT_EQ(Concat("", "", ""), "");
  EXPECT_EQ(Concat("a", "", "c"), "ac");
  ixor_standin::ResetCounts();

  ScopedRuntimeSpy spy;
  // The temporary strings live until the end of the full expression, so their c_str() pointers
  // stay valid throughout Concat.
  const String long_text = Concat(Digits(20).c_str(), Digits(20).c_str(), Digits(20).c_str());
  EXPECT_EQ(Str(long_text), Digits(20) + Digits(20) + Digits(20));
  const auto calls = RuntimeSpy::ChangeCapacityCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The text has 60 characters and the request is for one more. There is no hole, since space is
  // reserved before anything is appended.
  EXPECT_EQ(calls[0].new_capacity, 61u);
  EXPECT_FALSE(calls[0].has_hole);
}

class StringDeathTest : public StringTest {};

// Covers a reversed range, a start before the text and an end one past cend(). Each breaks a
// different assertion.
TEST_F(StringDeathTest, EraseOutsideTheStringEndsTheProcess) {
  String s("abcdef");
  const char* const b = s.cbegin();
  EXPECT_DEATH(s.erase(b + 4, b + 2), AssertionReport("array-impl.h", "first <= last"));
  EXPECT_DEATH(s.erase(b - 1, b + 2), AssertionReport("array-impl.h", "this->cbegin() <= first"));
  EXPECT_DEATH(s.erase(b + 2, b + 7), AssertionReport("array-impl.h", "last <= this->cend()"));
}

TEST_F(StringDeathTest, FillThatMakesMoreThanTheHoleEndsTheProcess) {
  String s("abcdef");
  // The fill claims 3 characters in a hole of 2, which would mean that it had written over the
  // tail.
  EXPECT_DEATH(s.OpenHole(1, 2, [](char*) { return uint64_t{3}; }),
               AssertionReport("array-impl.h", "final_hole_size <= initial_hole_size"));
}

TEST_F(StringDeathTest, RuntimeThatGrantsLessCapacityEndsTheProcess) {
  String s(StringView(Digits(30)));
  EXPECT_DEATH(
      {
        RuntimeSpy::Start();
        RuntimeSpy::SetShortChange(true);
        s.append("x");
      },
      AssertionReport("array-impl.h", "this->capacity() >= desired_size"));
}

}  // namespace
}  // namespace ixor::detail
