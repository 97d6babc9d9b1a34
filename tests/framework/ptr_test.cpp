/*
 * Exercises the owning handle Ptr and the borrowing handle View against a fake object that counts
 * the reference calls it receives. A test builds handles on the fake, then reads its counters to
 * see which operations add, release or merely transfer a reference. Later tests cover interface
 * queries, which may refuse, add a reference or take the caller's, and handles to objects
 * implemented with the library itself. The FakeObject instances are locals, so tests often end
 * with Detach, which empties a handle without a release.
 */
#include <gtest/gtest.h>

#include "framework/detail/error-impl.h"
#include "framework/detail/ixor_base-impl.h"
#include "framework/detail/process-impl.h"
#include "ixor_standin.h"
#include "support/fake_object.h"
#include "support/quiet_listener.h"

namespace {

using ixor::Ptr;
using ixor::View;
using fake::FakeObject;
using fake::QueryMode;
namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;
namespace core = ixor::iface::com::ulmeda::ixor;
using view::IImage;

// Runs each kind of construction and assignment with nothing to point at, including assigning to
// the moved-from a. A handle must check for null before it adds or releases a reference, as there
// is no object to call.
TEST(InterfacePointer, NullHandlesCallNothingAndStayNull) {
  Ptr<IImage> a;
  Ptr<IImage> b = a;
  Ptr<IImage> c = std::move(a);
  a = b;
  View<IImage> v = a;
  Ptr<IImage> d(v);
  d = v;
  Ptr<IImage> e(nullptr);
  e = std::move(d);
  EXPECT_FALSE(a || b || c || d || e || v);
  EXPECT_TRUE(!a && !e);
}

// The count goes 1, 2, 1, 0: adoption adds nothing, the copy adds one, and each destructor gives
// one back. That is why two releases stand against a single add.
TEST(InterfacePointer, AdoptionCopyAndDestructionCount) {
  FakeObject o;
  {
    Ptr<IImage> p(o.As<IImage>());  // adopts the creation reference
    EXPECT_EQ(o.addRefs, 0);
    {
      Ptr<IImage> copy = p;
      EXPECT_EQ(o.addRefs, 1);
      EXPECT_EQ(copy.get(), p.get());
    }
    EXPECT_EQ(o.releases, 1);
  }
  EXPECT_EQ(o.releases, 2);
  EXPECT_EQ(o.count, 0);
}

TEST(InterfacePointer, MovesTransferTheReferenceWithoutCalls) {
  FakeObject o;
  Ptr<IImage> p(o.As<IImage>());
  Ptr<IImage> q = std::move(p);
  EXPECT_FALSE(p);
  EXPECT_EQ(q.get(), o.As<IImage>());
  Ptr<IImage>& alias = q;
  q = std::move(alias);  // self move-assignment changes nothing
  EXPECT_EQ(q.get(), o.As<IImage>());
  Ptr<IImage> r;
  r = std::move(q);
  EXPECT_FALSE(q);
  // One sum covers both counters: three moves and a self-move made neither an add nor a release
  // call.
  EXPECT_EQ(o.addRefs + o.releases, 0);
  (void)r.Detach();
}

TEST(InterfacePointer, ViewsBorrowAndPtrsFromViewsCount) {
  FakeObject o;
  Ptr<IImage> p(o.As<IImage>());
  View<IImage> v = p;
  View<IImage> v2 = v;
  EXPECT_EQ(v2.get(), p.get());
  EXPECT_EQ(o.addRefs, 0);
  // A view owns nothing, so an owning handle built from it must take a reference of its own
  // instead of adopting one.
  Ptr<IImage> fromView(v2);
  EXPECT_EQ(o.addRefs, 1);
  fromView.Reset();
  EXPECT_EQ(o.releases, 1);
  // Resetting a view only forgets the pointer; the release count stays at the 1 that fromView
  // caused.
  v.Reset();
  EXPECT_FALSE(v);
  EXPECT_EQ(o.releases, 1);
  (void)p.Detach();
}

TEST(InterfacePointer, AssigningAViewOfTheHeldObjectKeepsItAlive) {
  FakeObject o;  // count 1: the Ptr's reference is the last one
  Ptr<IImage> p(o.As<IImage>());
  // The new reference must be taken before the old one is released: the count goes 1, 2, 1. In the
  // other order it would reach 0 and the object would die while p still points at it.
  p = View<IImage>(p);
  EXPECT_FALSE(o.died);
  EXPECT_EQ(o.count, 1);
  EXPECT_EQ(o.addRefs, 1);
  EXPECT_EQ(o.releases, 1);
  EXPECT_EQ(p.get(), o.As<IImage>());
  (void)p.Detach();
}

TEST(InterfacePointer, AssignmentReleasesTheOldObjectAfterTakingTheNew) {
  FakeObject a, b;
  Ptr<IImage> p(a.As<IImage>());
  Ptr<IImage> q(b.As<IImage>());
  // Object a loses the only reference p held, while b goes from 1 to 2, shared by p and q.
  // Assigning nullptr then brings b back to q's single reference.
  p = q;
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(b.addRefs, 1);
  EXPECT_EQ(b.count, 2);
  p = nullptr;
  EXPECT_EQ(b.count, 1);
  (void)q.Detach();
}

TEST(InterfacePointer, DetachHandsOverTheReference) {
  FakeObject o;
  Ptr<IImage> p(o.As<IImage>());
  IImage* raw = p.Detach();
  EXPECT_EQ(raw, o.As<IImage>());
  EXPECT_FALSE(p);
  // Ownership has passed to raw, so neither Detach nor the later destructor of the emptied p may
  // release.
  EXPECT_EQ(o.releases, 0);
}

TEST(InterfacePointer, DerivedInterfaceConvertsToItsBaseUnchanged) {
  FakeObject o;
  Ptr<view::IImageView> imageView(o.As<view::IImageView>());
  Ptr<view::IView> asView = std::move(imageView);
  // Converting to a base interface must leave the address alone: the handle still points at the
  // start of the fake's table.
  EXPECT_EQ(static_cast<void*>(asView.get()), static_cast<void*>(&o.table));
  Ptr<core::IStandard> asStandard = asView;  // a converting copy adds a reference
  // The count of 1 comes from the copy just made, so the converting move before it added nothing.
  EXPECT_EQ(o.addRefs, 1);
  asStandard.Reset();
  (void)asView.Detach();
}

// A query through a view lends no reference, which the object sees as flags 0. A refusal comes
// back as an empty handle, not as an exception.
TEST(InterfaceQuery, ConstQueryAsksWithFlagsZeroAndLeavesTheSource) {
  FakeObject o;
  View<IImage> v(o.As<IImage>());
  Ptr<view::IImageView> refused = v.TryQueryInterface<view::IImageView>();
  EXPECT_FALSE(refused);
  EXPECT_EQ(o.lastName, "com.ulmeda.tavrin.uitoolkit.view.IImageView");
  EXPECT_EQ(static_cast<uint32_t>(o.lastHash), 0xaf094872u);
  EXPECT_EQ(o.lastFlags, 0);
  o.mode = QueryMode::kAddReference;
  Ptr<view::IImageView> got = v.TryQueryInterface<view::IImageView>();
  ASSERT_TRUE(got);
  // One reference is the fake's initial one, the other belongs to got and goes when got is reset.
  EXPECT_EQ(o.count, 2);
  got.Reset();
  EXPECT_EQ(o.count, 1);
}

struct MoveQueryCase {
  QueryMode mode;
  bool resultSet;
  bool sourceKept;
  // References on the object while both handles are still in place: 1 if refused or handed over, 2
  // if the object added one for the result.
  int64_t countAfter;
};

class MoveQuery : public ::testing::TestWithParam<MoveQueryCase> {};

// A query on an rvalue handle passes flags 2, and the object decides what becomes of the offered
// reference. The source may be emptied only if the object took it; otherwise the source still owns
// it.
TEST_P(MoveQuery, OffersTheSourceReference) {
  const MoveQueryCase& c = GetParam();
  FakeObject o;
  o.mode = c.mode;
  Ptr<IImage> source(o.As<IImage>());
  Ptr<view::IImageView> result = std::move(source).TryQueryInterface<view::IImageView>();
  EXPECT_EQ(o.lastFlags, 2);
  EXPECT_EQ(static_cast<bool>(result), c.resultSet);
  EXPECT_EQ(static_cast<bool>(source), c.sourceKept);
  EXPECT_EQ(o.count, c.countAfter);
  // In none of the three cases is a reference released: a taken one moves on to the result.
  EXPECT_EQ(o.releases, 0);
  // The raw answer can carry tag bits, as the death test on raw_ret below shows, so the pointer
  // handed out must have its two low bits clear.
  if (result) EXPECT_EQ(reinterpret_cast<uint64_t>(result.get()) & 3, 0u);
  (void)result.Detach();
  (void)source.Detach();
}

INSTANTIATE_TEST_SUITE_P(InterfaceQuery, MoveQuery,
                         ::testing::Values(MoveQueryCase{QueryMode::kRefuse, false, true, 1},
                                           MoveQueryCase{QueryMode::kTakeReference, true, false, 1},
                                           MoveQueryCase{QueryMode::kAddReference, true, true, 2}));

TEST(InterfaceQuery, QueryInterfaceThrowsNoSuchInterface) {
  ixor_standin::SetProcessOffersLogger(false);
  try {
    (void)ixor::GetProcess().QueryInterface<core::ILogger>();
    // ADD_FAILURE does not leave the test, unlike FAIL, so the logger is switched on again below
    // even if nothing was thrown.
    ADD_FAILURE() << "no exception";
  } catch (const ixor::errors::NoSuchInterfaceError<>& e) {
    EXPECT_STREQ(e.what(), "[com.ulmeda.ixor.NoSuchInterfaceError]: no such interface: com.ulmeda.ixor.ILogger");
  }
  ixor_standin::SetProcessOffersLogger(true);
  EXPECT_TRUE(ixor::GetProcess().QueryInterface<core::ILogger>());
}

struct Listener : support::QuietListener<Listener> {};

TEST(InterfacePointer, ImplementationHandlesConvertThroughTheCore) {
  Ptr<Listener> none;
  Ptr<view::IImageLoadListener> fromNull = std::move(none);  // no static query of a null object
  EXPECT_FALSE(fromNull);

  Ptr<Listener> object = ixor::make<Listener>();
  View<view::IImageLoadListener> v = object;
  EXPECT_EQ(static_cast<void*>(v.get()), static_cast<void*>(object.get()));
  EXPECT_EQ(object->RefCountForTesting(), 1u);
  Listener* raw = object.get();
  Ptr<view::IImageLoadListener> counted(*raw);  // a new reference through the table
  EXPECT_EQ(object->RefCountForTesting(), 2u);
  // The converting move takes over object's reference, so the count stays at 2, now held by
  // counted and moved.
  Ptr<view::IImageLoadListener> moved = std::move(object);
  EXPECT_FALSE(object);
  EXPECT_EQ(counted->kSlotCount, 9u);
  counted.Reset();
  // raw may still be used because moved keeps the object alive with the last reference.
  EXPECT_EQ(raw->RefCountForTesting(), 1u);
}

// An object of the library's own kind that holds a handle to another object.
struct Holder : support::QuietListener<Holder> {
  ~Holder() { ++destroyed; }
  Ptr<core::IStandard> standard;
  Ptr<IImage> image;
  // Runs on across both cases of the test below, which therefore compares it with a value saved
  // before the move.
  static inline int destroyed = 0;
};

// The target's reference is the last one of the holder, and the source handle lives in the holder:
// the move must take the source's pointer before the holder goes, for the plain and the converting
// move assignment alike.
TEST(InterfacePointer, MoveAssignmentFromInsideTheReleasedObjectKeepsTheSource) {
  struct Case {
    const char* what;
    void (*move)(Ptr<core::IStandard>& target, Holder& holder);
  } cases[] = {
      {"same type", [](Ptr<core::IStandard>& target, Holder& holder) { target = std::move(holder.standard); }},
      {"converting", [](Ptr<core::IStandard>& target, Holder& holder) { target = std::move(holder.image); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeObject o;
    Ptr<Holder> made = ixor::make<Holder>();
    Holder& holder = *made.get();
    // Both handles adopt the same fake, and adoption adds nothing, so the count has to be set by
    // hand to match two owners.
    holder.standard = Ptr<core::IStandard>(o.As<core::IStandard>());
    holder.image = Ptr<IImage>(o.As<IImage>());
    o.count = 2;  // the two handles' references
    Ptr<core::IStandard> target = std::move(made);
    const int destroyedBefore = Holder::destroyed;

    // The target takes the moved pointer and drops the holder's last reference. The holder's
    // destructor then releases the handle that was not moved, taking o.count from 2 to 1.
    c.move(target, holder);  // the holder is gone after this line

    EXPECT_EQ(Holder::destroyed, destroyedBefore + 1);
    EXPECT_EQ(static_cast<void*>(target.get()), static_cast<void*>(&o.table));
    EXPECT_EQ(o.count, 1) << "the moved reference is the target's, the other handle's is given back";
    EXPECT_EQ(o.releases, 1);
    EXPECT_FALSE(o.died);
    (void)target.Detach();
  }
}

using InterfacePointerDeathTest = ::testing::Test;

TEST(InterfacePointerDeathTest, QueriesOnANullHandleAndTaggedAnswersAbort) {
  // The threadsafe style runs the test program anew for each death statement instead of only
  // forking it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        View<IImage> none;
        (void)none.TryQueryInterface<view::IImageView>();
      },
      R"(ptr-impl\.h:[0-9]+: .*Assertion `\*this' failed)");
  EXPECT_DEATH((void)Ptr<IImage>().TryQueryInterface<view::IImageView>(), R"(ptr-impl\.h:[0-9]+: .*Assertion `\*this' failed)");
  // An answer with bit 0 set must stop the process before it is used as a pointer.
  EXPECT_DEATH(
      {
        FakeObject o;
        o.mode = QueryMode::kTagUnknown;
        Ptr<IImage> p(o.As<IImage>());
        (void)std::move(p).TryQueryInterface<view::IImageView>();
      },
      R"(ptr-impl\.h:[0-9]+: .*Assertion `\(raw_ret & 1\) == 0' failed)");
}

}  // namespace
