// The control side: failures armed for the n-th next call of each operation, call counts, resets.
#include <functional>
#include <string>
#include <vector>

#include "slots.h"

namespace standin_test {
namespace {

using ixor_standin::CallCount;
using ixor_standin::FailNth;

// One call of an operation; returns the error it gave and cleans up whatever it made on success.
struct Operation {
  const char* name;
  // Returns null on success, otherwise an error that the caller has to consume. Both arguments are
  // borrowed from the fixture.
  std::function<void*(void* logger, void* error)> call;
};

// Drops the object a successful call handed over, so that only the error is left to look at. A
// value of 0 or one with the low bit set is not released as an object. Bit 1 is a flag beside the
// pointer and is masked off first: 0x1002 releases 0x1000.
void* ValueOrError(WordPair r) {
  if (r.error == nullptr && r.value != 0 && (r.value & 1) == 0) {
    Release(reinterpret_cast<void*>(r.value & ~uintptr_t{2}));
  }
  return r.error;
}

// Each entry makes its operation's call once, by its slot number or by the runtime function,
// because Expect compares the call count with the number of runs. The "/c" asked for by
// getComponent is the error object that SetUp registers.
const Operation kOperations[] = {
    {"getComponent", [](void*, void*) { return ValueOrError(CallSlot<WordPair>(Process(), 3, "/c", uint64_t{2})); }},
    {"makeError",
     [](void*, void*) { return ValueOrError(CallSlot<WordPair>(Process(), 5, "t", uint64_t{1}, "m", uint64_t{1})); }},
    {"getTypes",
     [](void*, void* error) {
       IxorAbiArray record{};
       void* e = CallSlot<void*>(error, 3, &record);
       // Run whether or not the call failed: a record that is still zeroed counts as an empty
       // inline one, which the destroy call leaves alone.
       IxorArrayFinishDestroy(&record, kStringSchema);
       return e;
     }},
    {"getMessage",
     [](void*, void* error) {
       IxorAbiArray record{};
       void* e = CallSlot<void*>(error, 4, &record);
       IxorArrayFinishDestroy(&record, kStringSchema);
       return e;
     }},
    {"tryQueryInterface",
     [](void* logger, void*) { return ValueOrError(Query(logger, "com.ulmeda.ixor.ILogger", kILoggerHash)); }},
    {"getChild", [](void* logger, void*) { return ValueOrError(CallSlot<WordPair>(logger, 5, "c", uint64_t{1})); }},
    {"isEnabled", [](void* logger, void*) { return IsEnabled(logger, 1).error; }},
    {"log", [](void* logger, void*) { return Log(logger, 1, "line"); }},
    {"IxorErrorSearch",
     [](void*, void* error) {
       // Searches an index of zero classes, so no match is possible and just the failure matters.
       return static_cast<void*>(
           IxorErrorSearch(static_cast<ixor::iface::com::ulmeda::ixor::IError*>(error), 0, nullptr, nullptr).failure);
     }},
    {"IxorArrayChangeCapacity",
     [](void*, void*) {
       IxorAbiArray record{};
       void* e = IxorArrayChangeCapacity(&record, kStringSchema, {}, 64, nullptr, 0);
       IxorArrayFinishDestroy(&record, kStringSchema);
       return static_cast<void*>(e);
     }},
};

class FailNthTest : public StandinTest, public ::testing::WithParamInterface<Operation> {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    logger_ = RootLogger();
    error_ = ixor_standin::MakeErrorObject("com.test.Subject", "subject");
    ixor_standin::RegisterComponent("/c", error_);
    // Comes last so that the calls made while setting up do not show in the counts that Expect
    // compares.
    ixor_standin::ResetCounts();
  }
  // Undoes SetUp in reverse: the component is unregistered before the fixture gives up its own
  // references, and the base class comes last.
  void TearDown() override {
    ixor_standin::UnregisterComponent("/c");
    Release(error_);
    Release(logger_);
    StandinTest::TearDown();
  }
  // Runs the operation once per entry of `expected` ("" = succeeds, else the error's "[types]: message").
  // Errors are read only afterwards: reading them calls getTypes and getMessage, which may be armed too.
  void Expect(const std::vector<std::string>& expected) {
    std::vector<void*> errors;
    for (size_t i = 0; i < expected.size(); ++i) errors.push_back(GetParam().call(logger_, error_));
    // Failed calls count as well as successful ones. The count has to be 0 on entry, so a test
    // that uses Expect twice must reset the counts in between. It is read before the errors are,
    // since that raises the count of getTypes and getMessage.
    EXPECT_EQ(CallCount(GetParam().name), expected.size());
    ixor_standin::ClearFailures();
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Consume(errors[i]), expected[i]) << "call " << i + 1;
  }
  void* logger_ = nullptr;
  void* error_ = nullptr;
};

// Three runs with the second armed: the first shows that the failure does not fire early, the
// third that it is spent after firing once.
TEST_P(FailNthTest, FailsExactlyTheArmedCall) {
  FailNth(GetParam().name, 2, "com.test.Injected,com.ulmeda.ixor.InvalidArgumentError", "boom");
  Expect({"", "[com.test.Injected,com.ulmeda.ixor.InvalidArgumentError]: boom", ""});
}

// Both positions count from the arming, not from the failure before: 1 and 3 hit the first and
// third call, with a success between them. The first is armed without a message and so gets the
// default text.
TEST_P(FailNthTest, SeveralArmedFailuresEachFireOnce) {
  FailNth(GetParam().name, 1, "com.test.First");
  FailNth(GetParam().name, 3, "com.test.Third", "third");
  Expect({"[com.test.First]: injected failure", "", "[com.test.Third]: third", ""});
}

TEST_P(FailNthTest, ClearedFailuresDoNotFireAndCountResetsKeepThem) {
  FailNth(GetParam().name, 1, "com.test.Cleared");
  ixor_standin::ClearFailures();
  Expect({""});
  FailNth(GetParam().name, 1, "com.test.Kept");
  // Resetting after arming is the point here: the count goes back to 0, yet the failure stays
  // armed. The position is relative too, as 1 means the next call although one was already made in
  // this test.
  ixor_standin::ResetCounts();
  Expect({"[com.test.Kept]: injected failure"});
}

INSTANTIATE_TEST_SUITE_P(Operations, FailNthTest, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

class ControlTest : public StandinTest {};

TEST_F(ControlTest, UnknownOperationsAndNonPositiveCountsArmNothing) {
  FailNth("noSuchOperation", 1, "t");
  FailNth("makeError", 0, "t");
  FailNth("makeError", -3, "t");
  void* error = nullptr;
  // makeError hands back the new error as its value and keeps the error field for its own failure.
  // A null error field thus shows that neither 0 nor -3 armed anything.
  WordPair r = CallSlot<WordPair>(Process(), 5, "t", uint64_t{1}, "m", uint64_t{1});
  EXPECT_EQ(r.error, nullptr);
  error = reinterpret_cast<void*>(r.value);
  Release(error);
  EXPECT_EQ(CallCount("noSuchOperation"), 0u);
}

TEST_F(ControlTest, ResetAllRestoresEverySwitch) {
  ixor_standin::SetProcessAvailable(false);
  ixor_standin::SetProcessOffersLogger(false);
  ixor_standin::SetLogLevelEnabled("", 1, false);
  ixor_standin::SetHoleDone(false);
  ixor_standin::SetIsEnabledAnswer(0x00);
  FailNth("log", 1, "t");
  // Made only to raise the count, so that the 0 expected after ResetAll proves something; the
  // result is not needed.
  IxorGetProcessObject(kIProcessHash);
  ixor_standin::ResetAll();

  // Checked before the further calls below, which may go through the same function and raise the
  // count again.
  EXPECT_EQ(CallCount("IxorGetProcessObject"), 0u);
  ASSERT_NE(Process(), nullptr);
  void* logger = RootLogger();
  ASSERT_NE(logger, nullptr);
  EXPECT_TRUE(IsEnabled(logger, 1).value);
  // Covers two things undone at once: the failure armed for the next log call no longer fires, and
  // the line is recorded because level 1 is enabled again.
  EXPECT_EQ(Consume(Log(logger, 1, "line")), "");
  EXPECT_EQ(ixor_standin::TakeLog().size(), 1u);
  Release(logger);

  IxorAbiArray record{};
  // A hole of one element in an empty record. It fits easily in 40, so done depends just on the
  // switch that was turned off above.
  IxorArrayHole hole{0, 1, 0, {}};
  ASSERT_EQ(Consume(IxorArrayChangeCapacity(&record, kStringSchema, {}, 40, &hole, 0)), "");
  EXPECT_EQ(hole.done, 1);
  IxorArrayFinishDestroy(&record, kStringSchema);
}

TEST_F(ControlTest, TheTraceKeepsOperationsAndReleasesInOrderOnlyWhileOn) {
  standin::OpBook book;
  (void)book.Enter("A.before");
  ixor_standin::SetTracing(true);
  EXPECT_TRUE(ixor_standin::IsTracing());
  (void)book.Enter("A.first");
  standin::TraceRelease("Thing");
  (void)book.Enter("A.second", "A.second on #1");
  ixor_standin::SetTracing(false);
  (void)book.Enter("A.after");
  standin::TraceRelease("Thing");
  // The second Enter argument replaces the operation's name in the trace, while a release adds its
  // own suffix. What happened before tracing was on or after it was off is missing.
  EXPECT_EQ(ixor_standin::TakeTrace(), (std::vector<std::string>{"A.first", "Thing release", "A.second on #1"}));
  EXPECT_TRUE(ixor_standin::TakeTrace().empty()) << "taking clears";
  EXPECT_EQ(book.CallCount("A.second"), 1u) << "counted by its operation, not by its trace text";

  // Leaves tracing on and an entry untaken, so that ResetAll has both to undo.
  ixor_standin::SetTracing(true);
  (void)book.Enter("A.left");
  ixor_standin::ResetAll();
  EXPECT_FALSE(ixor_standin::IsTracing());
  EXPECT_TRUE(ixor_standin::TakeTrace().empty());
}

TEST_F(ControlTest, AnAnswerOfNothingFiresOnceOnTheArmedCallAndIsClearedWithTheFailures) {
  standin::OpBook book;
  book.AnswerNothingNth("A.make", 2);
  book.AnswerNothingNth("A.make", 0);  // arms nothing
  std::vector<bool> fired;
  // Each query counts as one call of the operation. With 2 armed, the first gives false, the
  // second true, and the later ones false again as the answer is used up.
  for (int i = 0; i < 4; ++i) fired.push_back(book.TakeAnswerNothing("A.make"));
  EXPECT_EQ(fired, (std::vector<bool>{false, true, false, false}));
  EXPECT_FALSE(book.TakeAnswerNothing("A.other"));
  // Armed for the very next call, so the false below can only come from ClearFailures having
  // dropped it.
  book.AnswerNothingNth("A.make", 1);
  book.ClearFailures();
  EXPECT_FALSE(book.TakeAnswerNothing("A.make"));
}

}  // namespace
}  // namespace standin_test
