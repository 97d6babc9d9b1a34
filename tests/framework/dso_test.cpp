// The DSO door: the exported entry's outcomes, the DSO object, and the component registry over
// components that this program registers itself.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "framework/detail/error-impl.h"
#include "framework/dso-inl.h"
#include "ixor_standin.h"
#include "support/assertion_report.h"

namespace {

using ixor::Ptr;
using ixor::StringView;
using ixor::View;
using ixor::detail::Fnv1aHash32;
using ixor::detail::IDso;
using ixor::detail::IError;
using ixor::detail::IStandard;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IViewManager;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IViewManagerFactory;

// The entry answers in three ways. This hash together with kIProcessHash gives an object, a wrong
// process hash gives null, and a wrong IDso hash under the right process hash gives an
// AbiBreakError.
constexpr int32_t kIDsoHash = 0x3ffd22f1;
// The literal lies above INT32_MAX, so it is cast explicitly to the signed type in which the tests
// pass hashes to the entry.
constexpr int32_t kIProcessHash = static_cast<int32_t>(0xa27169e6u);

// A component object that says which make function made it.
struct Tagged : ixor::detail::Core<Tagged, IViewManagerFactory> {
  // Objects built and not yet destroyed. It is shared by all tests, so SetUp sets it back to 0 and
  // the tests then read it to detect a leaked component.
  static inline int live = 0;
  Tagged() { ++live; }
  ~Tagged() { --live; }
  Ptr<IViewManager> makeViewManager(StringView) { throw std::logic_error("not a real factory"); }
  int tag = 0;
};

// Make function for the components that must be told apart: the tag tells a test which
// registration answered (1 for the widget, 2 and 3 for the twins). PlainComponent goes through the
// generic function and keeps tag 0.
template <int Tag>
IError* MakeTagged(Ptr<IStandard>* out) noexcept {
  // The function is noexcept, so an exception that escaped would end the process. The catch turns
  // it into the returned error object instead.
  try {
    Ptr<Tagged> object = ixor::make<Tagged>();
    object->tag = Tag;
    *out = std::move(object);
    return nullptr;
  } catch (...) {
    // Detach gives the reference up to the caller; without it the temporary handle would release
    // the error on return.
    return ixor::detail::CurrentExceptionAsError().Detach();
  }
}

struct WidgetComponent {
  static constexpr char kName[] = "/test.widget";
  static IError* Make(Ptr<IStandard>* out) noexcept { return MakeTagged<1>(out); }
};
// Two names with the same FNV-1a hash (0x026605a8).
struct TwinA {
  static constexpr char kName[] = "/test.twin.4808";
  static IError* Make(Ptr<IStandard>* out) noexcept { return MakeTagged<2>(out); }
};
// Registered after TwinA, so a search in registration order meets TwinA's equal hash first and
// must go on to compare names.
struct TwinB {
  static constexpr char kName[] = "/test.twin.941916";
  static IError* Make(Ptr<IStandard>* out) noexcept { return MakeTagged<3>(out); }
};
// Stores an object, then fails: the registry must release what the handle holds.
struct FailingComponent {
  static constexpr char kName[] = "/test.failing";
  static IError* Make(Ptr<IStandard>* out) noexcept {
    *out = ixor::make<Tagged>();
    // Nothing is thrown here. The exception is built only for the error object inside it, which
    // Detach takes out so that it outlives this local.
    ixor::errors::InvalidArgumentError<> error("cannot make it");
    return error.error.Detach();
  }
};
// Reports success without an object.
struct LiarComponent {
  static constexpr char kName[] = "/test.liar";
  static IError* Make(Ptr<IStandard>*) noexcept { return nullptr; }
};
// The generic make function of a plain object-core component.
struct PlainComponent {
  static constexpr char kName[] = "/test.plain";
  static IError* Make(Ptr<IStandard>* out) noexcept { return ixor::detail::MakeComponentObject<Tagged>(out); }
};

}  // namespace

IXOR_REGISTER_COMPONENT(WidgetComponent);
IXOR_REGISTER_COMPONENT(TwinA);
IXOR_REGISTER_COMPONENT(TwinB);
IXOR_REGISTER_COMPONENT(FailingComponent);
IXOR_REGISTER_COMPONENT(LiarComponent);
IXOR_REGISTER_COMPONENT(PlainComponent);

namespace {

// The twin cases in ComponentsAreFoundByNameAndHash prove nothing unless these names collide, so
// changing either name must keep the hashes equal.
static_assert(Fnv1aHash32("/test.twin.4808") == Fnv1aHash32("/test.twin.941916"));

// Presumes that the pointer came from IxorGetDsoObject2 and that IDso lies at the start of the
// object, since reinterpret_cast adjusts no address.
uint64_t DsoCount(IDso* dso) { return reinterpret_cast<ixor::DsoObject<>*>(dso)->RefCountForTesting(); }
// Valid only for components whose make function builds a Tagged, as those in this program do. On
// another object, reading the tag would be undefined.
Tagged* AsTagged(IStandard* object) { return reinterpret_cast<Tagged*>(object); }

class DsoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ixor_standin::ResetAll();
    Tagged::live = 0;
    void* out = reinterpret_cast<void*>(1);
    ASSERT_EQ(IxorGetDsoObject2(&out, kIDsoHash, kIProcessHash), nullptr);
    // The handle adopts the reference that came with the object and adds none, which is why a
    // later test can expect a count of exactly 1.
    dso = Ptr<IDso>(static_cast<IDso*>(out));
    ASSERT_TRUE(dso);
  }

  Ptr<IDso> dso;
};

// The process hash decides first: even when the IDso hash is wrong as well, the outcome is a quiet
// null and not the ABI error.
TEST_F(DsoTest, ForeignProcessHashGivesNeitherObjectNorError) {
  for (int32_t idsoHash : {kIDsoHash, 0, 0x12345678}) {
    for (int32_t processHash : {0, kIProcessHash ^ 1, -1}) {
      // Starts non-null, so the null expected below can only have been written by the entry
      // itself.
      void* out = reinterpret_cast<void*>(1);
      EXPECT_EQ(IxorGetDsoObject2(&out, idsoHash, processHash), nullptr);
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(ixor_standin::CallCount("makeError"), 0u);
}

TEST_F(DsoTest, ForeignDsoHashIsAnAbiBreak) {
  for (int32_t idsoHash : {0, kIDsoHash + 1}) {
    void* out = reinterpret_cast<void*>(1);
    Ptr<IError> error(IxorGetDsoObject2(&out, idsoHash, kIProcessHash));
    EXPECT_EQ(out, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->getTypes(), StringView("com.ulmeda.ixor.AbiBreakError"));
    EXPECT_EQ(error->getMessage(), StringView("IDso changed unexpectedly"));
  }
}

TEST_F(DsoTest, EveryCallMakesANewObjectThatAnswersItsQueries) {
  void* out = nullptr;
  ASSERT_EQ(IxorGetDsoObject2(&out, kIDsoHash, kIProcessHash), nullptr);
  Ptr<IDso> second(static_cast<IDso*>(out));
  ASSERT_TRUE(second);
  // A new object on each call, not a shared one: different addresses, and one reference held on
  // each.
  EXPECT_NE(second.get(), dso.get());
  EXPECT_EQ(DsoCount(dso.get()), 1u);
  EXPECT_EQ(DsoCount(second.get()), 1u);

  Ptr<IDso> asDso = second.TryQueryInterface<IDso>();
  Ptr<IStandard> asStandard = second.TryQueryInterface<IStandard>();
  EXPECT_EQ(asDso.get(), second.get());
  EXPECT_EQ(static_cast<void*>(asStandard.get()), static_cast<void*>(second.get()));
  // The original handle plus the two from the queries above makes 3.
  EXPECT_EQ(DsoCount(second.get()), 3u);
  EXPECT_FALSE(second.TryQueryInterface<IViewManagerFactory>());
  // An interface that the object lacks gives null, as the line above shows. A known name with the
  // wrong hash is different: it means the two sides disagree on the interface, and it throws.
  EXPECT_THROW(second->tryQueryInterface(IDso::kName, 0, 0), ixor::errors::AbiBreakError<>);
}

TEST_F(DsoTest, OffersNoTypeResolver) { EXPECT_FALSE(dso->getTypeResolver()); }

TEST_F(DsoTest, ComponentsAreFoundByNameAndHash) {
  const int32_t widget = static_cast<int32_t>(Fnv1aHash32("/test.widget"));
  const int32_t twin = static_cast<int32_t>(Fnv1aHash32("/test.twin.4808"));
  // A component is found only if both name and hash match. The name with a NUL is 13 bytes, the 12
  // of the registered name and the NUL, so a comparison that stopped at the NUL would wrongly
  // accept it. The empty name comes with 0x811c9dc5, the FNV-1a value of no bytes at all.
  struct Case {
    const char* why;
    std::string name;
    int32_t hash;
    int tag;  // 0: no component
  } cases[] = {
      {"registered", "/test.widget", widget, 1},
      {"another hash", "/test.widget", widget + 1, 0},
      {"another component's hash", "/test.widget", twin, 0},
      {"one byte differs", "/test.widgeT", widget, 0},
      {"a prefix", "/test.widge", widget, 0},
      {"longer", "/test.widget2", widget, 0},
      {"with a NUL inside", std::string("/test.widget\0", 13), widget, 0},
      {"empty name", "", static_cast<int32_t>(0x811c9dc5u), 0},
      {"first twin", "/test.twin.4808", twin, 2},
      {"second twin: a matching hash with another name does not end the search", "/test.twin.941916", twin, 3},
      {"not registered here", "/com.ulmeda.tavrin.uitoolkit.react.pictavo",
       static_cast<int32_t>(Fnv1aHash32("/com.ulmeda.tavrin.uitoolkit.react.pictavo")), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Ptr<IStandard> component = dso->tryMakeComponent(c.name, c.hash);
    if (c.tag == 0) {
      EXPECT_FALSE(component);
    } else {
      ASSERT_TRUE(component);
      EXPECT_EQ(AsTagged(component.get())->tag, c.tag);
      EXPECT_EQ(AsTagged(component.get())->RefCountForTesting(), 1u);
      EXPECT_TRUE(component.TryQueryInterface<IViewManagerFactory>());
    }
  }
  // Each handle ended with its pass of the loop, so no component may be left.
  EXPECT_EQ(Tagged::live, 0);
}

TEST_F(DsoTest, EachRequestMakesANewComponent) {
  const int32_t hash = static_cast<int32_t>(Fnv1aHash32("/test.plain"));
  Ptr<IStandard> a = dso->tryMakeComponent("/test.plain", hash);
  Ptr<IStandard> b = dso->tryMakeComponent("/test.plain", hash);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(Tagged::live, 2);
  EXPECT_EQ(AsTagged(a.get())->RefCountForTesting(), 1u);
}

// FailingComponent fills the out handle before it returns its error. The caller must get the error
// and the stored object must still be released.
TEST_F(DsoTest, MakeFunctionFailureIsTheResultAndWhatItStoredIsReleased) {
  const int32_t hash = static_cast<int32_t>(Fnv1aHash32("/test.failing"));
  try {
    (void)dso->tryMakeComponent("/test.failing", hash);
    ADD_FAILURE() << "no error";
  } catch (const ixor::errors::InvalidArgumentError<>& e) {
    EXPECT_EQ(e.error->getMessage(), StringView("cannot make it"));
  }
  // Had the stored Tagged leaked, this would be 1.
  EXPECT_EQ(Tagged::live, 0);

  // As the runtime sees it: the same error object in the error word, no component.
  std::string error;
  EXPECT_EQ(ixor_standin::MakeComponent(dso.get(), "/test.failing", static_cast<uint32_t>(hash), &error), nullptr);
  EXPECT_EQ(error, "[com.ulmeda.ixor.InvalidArgumentError]: cannot make it");
  EXPECT_EQ(Tagged::live, 0);
}

TEST_F(DsoTest, RuntimeMakesComponentsThroughTheTable) {
  std::string error;
  // Returns a bare pointer that carries a reference, so the test has to give it back.
  void* component = ixor_standin::MakeComponent(dso.get(), "/test.widget", Fnv1aHash32("/test.widget"), &error);
  ASSERT_NE(component, nullptr) << error;
  EXPECT_EQ(AsTagged(static_cast<IStandard*>(component))->tag, 1);
  // Wrapping the pointer adopts that reference, and Reset drops it.
  Ptr<IStandard>(static_cast<IStandard*>(component)).Reset();
  EXPECT_EQ(ixor_standin::MakeComponent(dso.get(), "/test.nothing", 1, &error), nullptr);
  // An unknown component is no failure: the result is null as for a failing make function, but the
  // error text stays empty.
  EXPECT_EQ(error, "");
}

// A make function may return an error or store an object. Doing neither breaks the contract, and
// the registry ends the process rather than report the component as not found.
TEST_F(DsoTest, SuccessWithoutAnObjectIsAnAssertion) {
  // In this style the child process runs the test again from its start, SetUp included, so it has
  // its own DSO object.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int32_t hash = static_cast<int32_t>(Fnv1aHash32("/test.liar"));
  EXPECT_DEATH((void)dso->tryMakeComponent("/test.liar", hash), pictavo_test::AssertionReport("dso-inl.h", "ret"));
}

}  // namespace
