// The process object: how it is found, its queries, its components and the error objects it makes.
#include "slots.h"

namespace standin_test {
namespace {

using namespace std::string_literals;
using ixor_standin::CallCount;
using ixor_standin::MakeErrorObject;
using ixor_standin::RefCount;

// Checks the process object from outside: lookup by interface hash, queries through both of its
// interface pointers, the component registry and the making of error objects. Slot calls return a
// value word and an error word, and an object in either one carries a reference that the test must
// give back. The process and logger pointers share one reference count, which is why the query
// test watches only the process. Switches and registrations that a test leaves changed are undone
// by the base fixture's reset.
class ProcessTest : public StandinTest {};

TEST_F(ProcessTest, IsFoundOnlyByItsHashAndWhileAvailable) {
  void* process = IxorGetProcessObject(kIProcessHash);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(IxorGetProcessObject(kIProcessHash), process);
  // The hash must match exactly; this one is off by one.
  EXPECT_EQ(IxorGetProcessObject(0xa27169e7), nullptr);
  ixor_standin::SetProcessAvailable(false);
  EXPECT_EQ(IxorGetProcessObject(kIProcessHash), nullptr);
  ixor_standin::SetProcessAvailable(true);
  EXPECT_EQ(IxorGetProcessObject(kIProcessHash), process);
  // Lookups that gave null are counted too.
  EXPECT_EQ(CallCount("IxorGetProcessObject"), 5u);
}

// One query and its expected outcome. The expect field decides which of the last two fields is
// read: word for WORD, error for FAILS, neither for the others. NONE means a zero value with no
// error, the answer for an interface that is not offered.
struct QueryCase {
  const char* what;
  std::string name;
  uint32_t hash;
  int32_t flags;
  enum { PROCESS, LOGGER, NONE, WORD, FAILS } expect;
  uint64_t word;      // WORD: the raw answer
  const char* error;  // FAILS: "[types]: message"
};

// Answers through each of the process object's two interface pointers must agree.
class ProcessQueryTest : public StandinTest, public ::testing::WithParamInterface<std::tuple<QueryCase, bool>> {};

TEST_P(ProcessQueryTest, AnswersLikeAFrameworkObject) {
  const auto& [c, throughLogger] = GetParam();
  void* process = Process();
  void* logger = RootLogger();
  void* self = throughLogger ? logger : process;
  // Read after RootLogger has added its reference, which is held until the last check, so only the
  // query itself can change the count.
  uint64_t before = RefCount(process);
  WordPair r = Query(self, c.name, c.hash, c.flags);
  switch (c.expect) {
    case QueryCase::PROCESS:
    case QueryCase::LOGGER:
      EXPECT_EQ(reinterpret_cast<void*>(r.value & ~uintptr_t{2}), c.expect == QueryCase::PROCESS ? process : logger);
      // With flag 2 the answer reuses the caller's reference and says so by setting bit 2 in the
      // pointer, which is masked off above before comparing. The count stays put and nothing is
      // released; without the flag, the query adds a reference.
      if ((c.flags & 2) != 0) {
        EXPECT_EQ(r.value & 3, 2u) << "the caller's reference was taken over";
        EXPECT_EQ(RefCount(process), before);
      } else {
        EXPECT_EQ(RefCount(process), before + 1);
        Release(reinterpret_cast<void*>(r.value));
      }
      EXPECT_EQ(r.error, nullptr);
      break;
    case QueryCase::NONE:
      EXPECT_EQ(r.value, 0u);
      EXPECT_EQ(r.error, nullptr);
      break;
    case QueryCase::WORD:
      EXPECT_EQ(r.value, c.word);
      EXPECT_EQ(r.error, nullptr);
      break;
    case QueryCase::FAILS:
      EXPECT_EQ(r.value, 0u);
      EXPECT_EQ(Consume(r.error), c.error);
      break;
  }
  EXPECT_EQ(RefCount(process), before);
  Release(logger);
}

// Flag 1 asks for unknown flags to be returned, flag 2 moves the reference, and other bits are
// unknown. So 4 fails, while 5 returns 5 and 7 returns 5, as the move bit is left out; -1 widens
// to 64 one bits and loses the same bit. The name "x" with hash 0 shows that this answer comes
// before any name lookup. A known name with a wrong hash fails, but an unknown name gives no
// error.
const QueryCase kQueryCases[] = {
    {"IProcess", "com.ulmeda.ixor.IProcess", kIProcessHash, 0, QueryCase::PROCESS, 0, nullptr},
    {"IStandard", "com.ulmeda.ixor.IStandard", kIStandardHash, 0, QueryCase::PROCESS, 0, nullptr},
    {"ILogger", "com.ulmeda.ixor.ILogger", kILoggerHash, 0, QueryCase::LOGGER, 0, nullptr},
    {"MoveReference", "com.ulmeda.ixor.ILogger", kILoggerHash, 2, QueryCase::LOGGER, 0, nullptr},
    {"ReturnUnknownFlagsWithoutUnknownBits", "com.ulmeda.ixor.IProcess", kIProcessHash, 1, QueryCase::PROCESS, 0,
     nullptr},
    {"WrongHash", "com.ulmeda.ixor.ILogger", kIProcessHash, 0, QueryCase::FAILS, 0,
     "[com.ulmeda.ixor.AbiBreakError]: wrong interface hash for com.ulmeda.ixor.ILogger"},
    {"Prefix", "com.ulmeda.ixor.IProces", kIProcessHash, 0, QueryCase::NONE, 0, nullptr},
    {"TrailingZero", "com.ulmeda.ixor.IProcess\0"s, kIProcessHash, 0, QueryCase::NONE, 0, nullptr},
    {"OtherCase", "com.ulmeda.ixor.iprocess", kIProcessHash, 0, QueryCase::NONE, 0, nullptr},
    {"NotOffered", "com.ulmeda.ixor.IError", kIErrorHash, 0, QueryCase::NONE, 0, nullptr},
    {"UnknownFlags", "com.ulmeda.ixor.IProcess", kIProcessHash, 4, QueryCase::FAILS, 0,
     "[com.ulmeda.ixor.InvalidArgumentError]: unknown flags"},
    {"UnknownFlagsReturned", "com.ulmeda.ixor.IProcess", kIProcessHash, 5, QueryCase::WORD, 5, nullptr},
    {"UnknownFlagsReturnedWithoutMove", "x", 0, 7, QueryCase::WORD, 5, nullptr},
    {"AllFlagsReturned", "x", 0, -1, QueryCase::WORD, 0xfffffffffffffffdu, nullptr},
};

// Each case runs once per pointer. The names must be unique and alphanumeric for gtest, as in
// "PrefixThroughLogger".
INSTANTIATE_TEST_SUITE_P(Queries, ProcessQueryTest,
                         ::testing::Combine(::testing::ValuesIn(kQueryCases), ::testing::Bool()), [](const auto& info) {
                           return std::string(std::get<0>(info.param).what) +
                                  (std::get<1>(info.param) ? "ThroughLogger" : "ThroughProcess");
                         });

TEST_F(ProcessTest, CanBeMadeToRefuseTheLogger) {
  ixor_standin::SetProcessOffersLogger(false);
  // A refused logger looks like an interface that is not offered: zero and no error. That leaves
  // no reference to give back, so the single Release below belongs to the second query.
  WordPair r = Query(Process(), "com.ulmeda.ixor.ILogger", kILoggerHash);
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(r.error, nullptr);
  r = Query(Process(), "com.ulmeda.ixor.IProcess", kIProcessHash);
  EXPECT_EQ(reinterpret_cast<void*>(r.value), Process());
  Release(Process());
}

TEST_F(ProcessTest, MakesErrorObjectsThatReportWhatTheyWereGiven) {
  struct Case {
    std::string types, message;
  } cases[] = {
      {"com.ulmeda.ixor.InvalidArgumentError", "short"},
      {"com.ulmeda.ixor.ForeignOutOfBoundsError,com.ulmeda.ixor.OutOfBoundsError", std::string(200, 'm')},
      {"", ""},
      {"t", "with\0zero and \xc3\xa9"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types);
    // Lengths travel beside the pointers, so the text with a zero byte inside arrives whole.
    WordPair r = CallSlot<WordPair>(Process(), 5, c.types.data(), uint64_t{c.types.size()}, c.message.data(),
                                    uint64_t{c.message.size()});
    ASSERT_EQ(r.error, nullptr);
    void* error = reinterpret_cast<void*>(r.value);
    EXPECT_EQ(RefCount(error), 1u);
    EXPECT_EQ(Types(error), c.types);
    EXPECT_EQ(Message(error), c.message);
    // The query adds a second reference to the error, hence the two releases.
    WordPair self = Query(error, "com.ulmeda.ixor.IError", kIErrorHash);
    EXPECT_EQ(reinterpret_cast<void*>(self.value), error);
    EXPECT_EQ(RefCount(error), 2u);
    Release(error);
    Release(error);
  }
  EXPECT_EQ(CallCount("makeError"), 4u);
}

TEST_F(ProcessTest, ErrorObjectsAreCountedWhileAlive) {
  int64_t before = ixor_standin::LiveObjects();
  void* error = MakeErrorObject("t", "m");
  EXPECT_EQ(ixor_standin::LiveObjects(), before + 1);
  AddRef(error);
  Release(error);
  EXPECT_EQ(ixor_standin::LiveObjects(), before + 1);
  Release(error);
  EXPECT_EQ(ixor_standin::LiveObjects(), before);
  // MakeErrorObject does not count as a makeError call; only calls through the slot do.
  EXPECT_EQ(CallCount("makeError"), 0u);
}

// On success the value carries a reference for the caller; an unknown path gives an error object
// to consume instead.
WordPair GetComponent(std::string_view path) {
  return CallSlot<WordPair>(Process(), 3, path.data(), uint64_t{path.size()});
}

TEST_F(ProcessTest, HandsOutRegisteredComponentsWithAReference) {
  // An error object will do as a component, since only its address and count matter here. The
  // count goes from 1 to 2 on registering, to 3 on lookup, back to 2 on Release and to 1 on
  // unregistering.
  void* component = MakeErrorObject("any.IStandard", "stands in for a component");
  ixor_standin::RegisterComponent("/test.component", component);
  EXPECT_EQ(RefCount(component), 2u);
  WordPair r = GetComponent("/test.component");
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(r.value), component);
  EXPECT_EQ(RefCount(component), 3u);
  Release(component);

  EXPECT_EQ(Consume(GetComponent("/test.componen").error),
            "[com.ulmeda.ixor.InvalidArgumentError]: no such component: /test.componen");
  ixor_standin::UnregisterComponent("/test.component");
  EXPECT_EQ(RefCount(component), 1u);
  EXPECT_EQ(Consume(GetComponent("/test.component").error),
            "[com.ulmeda.ixor.InvalidArgumentError]: no such component: /test.component");
  Release(component);
}

TEST_F(ProcessTest, RegisteringAPathAgainOrResettingReleasesTheHeldComponent) {
  void* first = MakeErrorObject("a", "");
  void* second = MakeErrorObject("b", "");
  ixor_standin::RegisterComponent("/c", first);
  ixor_standin::RegisterComponent("/c", second);
  // The test's own references keep both objects alive, so their counts can still be read after the
  // registry lets go.
  EXPECT_EQ(RefCount(first), 1u);
  EXPECT_EQ(RefCount(second), 2u);
  ixor_standin::ResetAll();
  EXPECT_EQ(RefCount(second), 1u);
  Release(first);
  Release(second);
}

TEST_F(ProcessTest, ItsCountMovesButItNeverDies) {
  uint64_t before = RefCount(Process());
  AddRef(Process());
  EXPECT_EQ(RefCount(Process()), before + 1);
  Release(Process());
  // Releases once more than was added, taking the count below its start; the AddRef further down
  // restores it. Process() adds no reference, or these exact counts would not hold.
  Release(Process());
  EXPECT_EQ(RefCount(Process()), before - 1);
  AddRef(Process());
  EXPECT_NE(IxorGetProcessObject(kIProcessHash), nullptr);
}

TEST(ProcessDeathTest, UnimplementedSlotAbortsNamingInterfaceAndSlot) {
  // This style runs the test binary anew for the child instead of only forking, which is sound
  // even if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CallSlot<void>(Process(), 4), "ixor stand-in: IProcess slot 4 is not implemented");
}

}  // namespace
}  // namespace standin_test
