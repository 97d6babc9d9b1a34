// One-shot lambda objects: what a conversion makes, who keeps it alive, and the second use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

#include "framework/detail/error-impl.h"
#include "framework/fn-inl.h"
#include "ixor_standin.h"
#include "support/fake_object.h"

namespace {

using ixor::FnImpl;
using ixor::Ptr;
using ixor::View;
using ixor::iface::com::ulmeda::ixor::IStandard;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IJsObject;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IJsObjectBuilder;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IPayloadDelegate;

// A capture that counts its live copies, so a test sees when the lambda's copy in the object dies.
struct Tracker {
  static inline int live = 0;
  // Counts constructions and is not lowered by a destructor, so it reveals a copy that has already
  // died, which live cannot show.
  static inline int made = 0;
  float value;
  explicit Tracker(float v) : value(v) {
    ++live;
    ++made;
  }
  // Declaring the copy constructor suppresses the implicit move constructor. Moving a lambda that
  // holds a Tracker therefore copies it and is counted too.
  Tracker(const Tracker& other) : value(other.value) {
    ++live;
    ++made;
  }
  ~Tracker() { --live; }
};

class FnTest : public ::testing::Test {
 protected:
  // The counters are static and would otherwise carry over from one test to the next.
  void SetUp() override {
    ixor_standin::ResetAll();
    Tracker::live = Tracker::made = 0;
    payload.mode = fake::QueryMode::kRefuse;
  }

  // The lambda's result: a new reference to a counted stand-in object.
  Ptr<IJsObject> NewPayload() { return Ptr<IJsObject>(View<IJsObject>(payload.As<IJsObject>())); }

  fake::FakeObject payload;
  fake::FakeObject builder;
};

// The object core's count of the object behind a converted pointer.
template <class L>
uint64_t CountOf(View<IPayloadDelegate> v) {
  // The cast is valid only if L is exactly the type of the lambda that was converted. It can't be
  // deduced from the view, so tests that read the count keep the lambda in a named variable and
  // pass its decltype.
  return reinterpret_cast<ixor::detail::fn_impl::FnImpl<IPayloadDelegate, L>*>(v.get())->RefCountForTesting();
}

TEST_F(FnTest, UnconvertedMakesNothing) {
  {
    Tracker t(1.5f);
    // The temporary lambda dies at the end of this statement, after its capture was copied into
    // fn. Three copies are made and two remain.
    FnImpl fn([t](View<IJsObjectBuilder>) -> Ptr<IJsObject> { return nullptr; });
    EXPECT_EQ(Tracker::live, 2) << "the original and the FnImpl's copy of the lambda";
  }
  EXPECT_EQ(Tracker::live, 0);
  EXPECT_EQ(Tracker::made, 3) << "the original, the lambda, the FnImpl's copy: no object copied it";
}

TEST_F(FnTest, ConversionMakesAnObjectWhoseOnlyReferenceTheFnImplHolds) {
  View<IJsObjectBuilder> seen;
  int calls = 0;
  auto lambda = [this, &seen, &calls](View<IJsObjectBuilder> b) {
    seen = b;
    ++calls;
    return NewPayload();
  };
  {
    FnImpl fn(lambda);
    const int liveBefore = Tracker::live;
    // std::move is only a cast: fn stays the owner of the new object, and the view holds no
    // reference. The delegate is therefore valid only as long as fn lives.
    View<IPayloadDelegate> delegate = std::move(fn);
    ASSERT_TRUE(delegate);
    EXPECT_EQ(CountOf<decltype(lambda)>(delegate), 1u);
    EXPECT_EQ(Tracker::live, liveBefore);

    // getPayload calls the lambda each time, with the builder it was given, and hands over the result.
    for (int i = 1; i <= 2; ++i) {
      // The result is destroyed at the end of each round, so the payload's count goes from 1 to 2
      // and back both times.
      Ptr<IJsObject> result = delegate->getPayload(View<IJsObjectBuilder>(builder.As<IJsObjectBuilder>()));
      EXPECT_EQ(result.get(), payload.As<IJsObject>());
      EXPECT_EQ(calls, i);
      EXPECT_EQ(seen.get(), builder.As<IJsObjectBuilder>());
      EXPECT_EQ(payload.count, 2) << "the result's reference came with it";
    }
    EXPECT_EQ(payload.count, 1);
    EXPECT_EQ(builder.count, 1) << "the builder is borrowed";
  }
}

TEST_F(FnTest, QueriesAnswerTheDelegateAndIStandardWithOnePointer) {
  FnImpl fn([](View<IJsObjectBuilder>) -> Ptr<IJsObject> { return nullptr; });
  View<IPayloadDelegate> delegate = std::move(fn);
  Ptr<IPayloadDelegate> asDelegate = delegate.TryQueryInterface<IPayloadDelegate>();
  Ptr<IStandard> asStandard = delegate.TryQueryInterface<IStandard>();
  EXPECT_EQ(asDelegate.get(), delegate.get());
  EXPECT_EQ(static_cast<void*>(asStandard.get()), static_cast<void*>(delegate.get()));
  EXPECT_FALSE(delegate.TryQueryInterface<IJsObject>());
  // The name is one the object knows, but the hash beside it is not the interface's. That mismatch
  // must raise an error instead of a null answer, which would look like an unsupported interface.
  EXPECT_THROW(delegate->tryQueryInterface(IPayloadDelegate::kName, 0x1234, 0), ixor::errors::AbiBreakError<>);
}

TEST_F(FnTest, SecondConversionThrowsAndLeavesTheFirstObject) {
  // The capture is built in place, so this lambda accounts for the one Tracker that is still alive
  // at the end.
  auto lambda = [t = Tracker(2.0f)](View<IJsObjectBuilder>) -> Ptr<IJsObject> { return nullptr; };
  {
    FnImpl fn(lambda);
    View<IPayloadDelegate> first = std::move(fn);
    // Read after the first conversion, which may copy the lambda itself, so that the comparison
    // below concerns the second attempt alone.
    const int made = Tracker::made;
    try {
      View<IPayloadDelegate> second = std::move(fn);
      ADD_FAILURE() << "a second conversion succeeded";
    } catch (const ixor::errors::InvalidOperationError<>& e) {
      EXPECT_EQ(e.error->getMessage(), ixor::StringView("interface lambda used more than once"));
    }
    EXPECT_EQ(Tracker::made, made) << "no second object";
    EXPECT_EQ(CountOf<decltype(lambda)>(first), 1u);
    EXPECT_EQ(first->getPayload(View<IJsObjectBuilder>(builder.As<IJsObjectBuilder>())).get(), nullptr);
  }
  EXPECT_EQ(Tracker::live, 1) << "only the test's own lambda is left";
}

// A callee that only borrows the delegate: the object dies with the calling expression.
int liveDuringCall = -1;
// Records the count while the argument's temporaries still exist. They are destroyed at the
// semicolon of the calling statement, once this function has returned.
void Borrow(View<IPayloadDelegate> delegate) {
  liveDuringCall = Tracker::live;
  ASSERT_TRUE(delegate);
}

TEST_F(FnTest, BorrowedObjectDiesAtTheEndOfTheCallingExpression) {
  {
    Tracker t(3.0f);
    Borrow(FnImpl([t](View<IJsObjectBuilder>) -> Ptr<IJsObject> { return nullptr; }));
    EXPECT_EQ(liveDuringCall, 4) << "t, the lambda, the FnImpl's copy, the object's copy";
    EXPECT_EQ(Tracker::live, 1);
  }
  EXPECT_EQ(Tracker::live, 0);
}

// A callee that keeps its own reference: the object outlives the FnImpl and still answers.
Ptr<IPayloadDelegate> kept;
// Assigning a view to a Ptr takes a reference, which is what keeps the object alive after its
// FnImpl is gone.
void Keep(View<IPayloadDelegate> delegate) { kept = delegate; }

TEST_F(FnTest, KeptObjectOutlivesTheFnImplWithItsCapturedValues) {
  float got = 0;
  // The Tracker is captured by value and goes with the object, while got and this are references
  // into the test and must outlive every call to the delegate.
  Keep(FnImpl([t = Tracker(4.25f), &got, this](View<IJsObjectBuilder>) {
    got = t.value;
    return NewPayload();
  }));
  ASSERT_TRUE(kept);
  EXPECT_EQ(Tracker::live, 1) << "only the object's copy";
  Ptr<IJsObject> result = kept->getPayload(View<IJsObjectBuilder>(builder.As<IJsObjectBuilder>()));
  EXPECT_EQ(got, 4.25f);
  EXPECT_EQ(result.get(), payload.As<IJsObject>());
  kept.Reset();
  EXPECT_EQ(Tracker::live, 0) << "freed with the last reference";
}

TEST_F(FnTest, LambdaFailureBecomesTheReturnedErrorAndTheObjectStaysUsable) {
  bool fail = true;
  FnImpl fn([&fail, this](View<IJsObjectBuilder>) -> Ptr<IJsObject> {
    if (fail) throw std::out_of_range("no such key");
    return NewPayload();
  });
  View<IPayloadDelegate> delegate = std::move(fn);
  try {
    (void)delegate->getPayload(View<IJsObjectBuilder>(builder.As<IJsObjectBuilder>()));
    ADD_FAILURE() << "no error";
  } catch (const ixor::errors::ForeignOutOfBoundsError<>& e) {
    EXPECT_THAT(e.error->getMessage().c_str(), ::testing::HasSubstr("no such key"));
  }
  // Through the raw slot: a null value word beside the error.
  using Slot = ixor::detail::AbiPair<void*> (*)(void*, void*) noexcept;
  void* self = delegate.get();
  // Makes the call a foreign caller would make: it loads the table from the object's first word,
  // indexes it with the slot constant and passes self explicitly. This bypasses the facade, which
  // would turn the returned error into an exception.
  auto raw = (*reinterpret_cast<Slot* const*>(self))[IPayloadDelegate::k_getPayload_slot](self, builder.As<void>());
  EXPECT_EQ(raw.value, nullptr);
  ASSERT_NE(raw.error, nullptr);
  // The raw call handed over a reference to the error; the temporary Ptr adopts it and releases it
  // at once.
  Ptr<ixor::detail::IError>(static_cast<ixor::detail::IError*>(raw.error)).Reset();

  // The lambda captured the flag by reference, so the same object sees the change and succeeds on
  // its third call.
  fail = false;
  EXPECT_TRUE(delegate->getPayload(View<IJsObjectBuilder>(builder.As<IJsObjectBuilder>())));
}

}  // namespace
