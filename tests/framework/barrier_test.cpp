// The exception barrier: whatever leaves one of the library's entries reaches the caller as an error
// object of the right class.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>

#include "framework/detail/barrier-impl.h"
#include "framework/detail/error-impl.h"
#include "framework/detail/ixor_base-impl.h"
#include "ixor_standin.h"
#include "standin_abi.h"
#include "support/quiet_listener.h"
#include "support/standin_test.h"

namespace {

using ixor::Ptr;
using ixor::StringView;
using ixor::View;
using ixor::detail::AbiPair;
using ixor::detail::CurrentExceptionAsError;
using ixor::iface::com::ulmeda::ixor::IError;
namespace errors = ixor::iface::com::ulmeda::ixor::_ixor_;
namespace react = ixor::iface::com::ulmeda::tavrin::uitoolkit::react;
namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;

// The types text may name several classes separated by commas. The tests compare the whole of it,
// so the order counts too.
constexpr const char* kForeignOutOfBounds =
    "com.ulmeda.ixor.ForeignOutOfBoundsError,com.ulmeda.ixor.OutOfBoundsError,com.ulmeda.ixor.InvalidArgumentError";
constexpr const char* kForeignRuntime = "com.ulmeda.ixor.ForeignRuntimeError";
constexpr const char* kForeign = "com.ulmeda.ixor.ForeignError";

std::string Text(const ixor::String& s) { return std::string(s.data(), s.size()); }

// Types and message through the error object's own table.
struct Reported {
  std::string types;
  std::string message;
};
// Reads through the pointer without taking over its reference; the caller still has to hold one.
Reported Report(IError* error) { return {Text(error->getTypes()), Text(error->getMessage())}; }

// Runs `raise` and maps what it throws, as an entry's catch-all does.
Ptr<IError> Mapped(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    // The conversion looks at the exception in flight, so it has to be called inside the handler.
    return CurrentExceptionAsError();
  }
  // Reached only when raise returns normally. Without this failure a case that throws nothing
  // could be mistaken for a mapping problem.
  ADD_FAILURE() << "nothing was thrown";
  return nullptr;
}

using BarrierTest = support::StandinTest;

struct CustomError : std::exception {
  const char* what() const noexcept override { return "custom text"; }
};
// Adds nothing but a type of its own, to show that the reported name follows the object thrown and
// not the base that matched.
struct CustomRuntime : std::runtime_error {
  CustomRuntime() : std::runtime_error("derived text") {}
};
struct NotAnException {};

TEST_F(BarrierTest, EachKindOfExceptionGivesItsErrorClass) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    const char* types;
    std::string message;
  };
  // The standard library words this message, so the expected text is built from the code itself
  // and not written out.
  const std::error_code code = std::make_error_code(std::errc::invalid_argument);
  // A message is the mangled type name, a colon and a space, then what(); with an empty text the
  // colon and space remain. The mapping has to try derived classes first: out_of_range,
  // domain_error and length_error are all logic_error, and overflow_error is a runtime_error, yet
  // each must give the bounds class. A plain logic_error or runtime_error gets the broader one.
  const Case cases[] = {
      {"invalid_argument", [] { throw std::invalid_argument("bad"); }, "com.ulmeda.ixor.ForeignInvalidArgumentError",
       "St16invalid_argument: bad"},
      {"domain_error", [] { throw std::domain_error("domain"); }, kForeignOutOfBounds, "St12domain_error: domain"},
      {"length_error with no text", [] { throw std::length_error(""); }, kForeignOutOfBounds, "St12length_error: "},
      {"out_of_range", [] { throw std::out_of_range("index out of range"); }, kForeignOutOfBounds,
       "St12out_of_range: index out of range"},
      {"overflow_error", [] { throw std::overflow_error("over"); }, kForeignOutOfBounds, "St14overflow_error: over"},
      {"underflow_error", [] { throw std::underflow_error("under"); }, kForeignOutOfBounds,
       "St15underflow_error: under"},
      // A runtime_error that none of the bounds rows catch.
      {"range_error", [] { throw std::range_error("overflow/underflow"); }, kForeignRuntime,
       "St11range_error: overflow/underflow"},
      {"system_error", [code] { throw std::system_error(code, "ctx"); }, kForeignRuntime,
       std::string("St12system_error: ctx: ") + code.message()},
      {"runtime_error", [] { throw std::runtime_error("run"); }, kForeignRuntime, "St13runtime_error: run"},
      {"logic_error", [] { throw std::logic_error("logic"); }, "com.ulmeda.ixor.ForeignLogicError",
       "St11logic_error: logic"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, "com.ulmeda.ixor.OutOfMemoryError", "St9bad_alloc: std::bad_alloc"},
      {"custom std::exception", [] { throw CustomError(); }, kForeign,
       std::string(typeid(CustomError).name()) + ": custom text"},
      // The name is the dynamic type's, not the row's.
      {"class derived from runtime_error", [] { throw CustomRuntime(); }, kForeignRuntime,
       std::string(typeid(CustomRuntime).name()) + ": derived text"},
      {"int", [] { throw 7; }, kForeign, "unknown error"},
      {"class not derived from std::exception", [] { throw NotAnException(); }, kForeign, "unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<IError> error = Mapped(c.raise);
    ASSERT_TRUE(error);
    // One reference, owned by the returned Ptr: the mapping keeps none back.
    EXPECT_EQ(ixor_standin::RefCount(error.get()), 1u);
    const Reported r = Report(error.get());
    EXPECT_EQ(r.types, c.types);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST_F(BarrierTest, ALongTextIsKeptWhole) {
  // Long enough to expose a fixed buffer that would cut the text.
  const std::string text(300, 'x');
  Ptr<IError> error = Mapped([&] { throw std::runtime_error(text); });
  EXPECT_EQ(Report(error.get()).message, "St13runtime_error: " + text);
}

TEST_F(BarrierTest, AFrameworkErrorGivesItsOwnObjectWithOneMoreReference) {
  // The Ptr below takes over the reference this object is made with, so the exception holds
  // exactly one.
  IError* raw = static_cast<IError*>(ixor_standin::MakeErrorObject("com.ulmeda.ixor.InvalidOperationError", "own"));
  try {
    throw errors::InvalidOperationError<>(Ptr<IError>(raw));
  } catch (...) {
    // The exception stays alive for the whole handler. Its reference and the new one make the 2
    // expected below.
    Ptr<IError> error = CurrentExceptionAsError();
    EXPECT_EQ(error.get(), raw);
    EXPECT_EQ(ixor_standin::RefCount(raw), 2u);
    error.Reset();
    // The exception's own reference is intact.
    EXPECT_EQ(ixor_standin::RefCount(raw), 1u);
  }
  // The wrapped object is passed on as it is; making another would lose its identity for the
  // caller.
  EXPECT_EQ(ixor_standin::CallCount("makeError"), 0u);
}

TEST_F(BarrierTest, AnErrorObjectThatCannotBeMadeGivesTheFallback) {
  // Only the first attempt fails. The second, which makes the fallback, goes through, and the
  // count of 2 at the end confirms that there was just one retry.
  ixor_standin::FailNth("makeError", 1, "com.ulmeda.ixor.OutOfMemoryError", "no room");
  Ptr<IError> error = Mapped([] { throw std::out_of_range("index out of range"); });
  // The fallback says nothing of the out_of_range that started it: both class and text are fixed.
  const Reported r = Report(error.get());
  EXPECT_EQ(r.types, kForeign);
  EXPECT_EQ(r.message, "error forming error object");
  EXPECT_EQ(ixor_standin::CallCount("makeError"), 2u);
}

// A process object whose makeError answers neither an object nor an error is a broken peer: the
// barrier must not hand back a null error word, which the caller would read as success.
TEST_F(BarrierTest, AMakeErrorAnsweringNothingGivesTheFallback) {
  ixor_standin::AnswerNullMakeErrorNth(1);
  Ptr<IError> error = Mapped([] { throw std::logic_error("x"); });
  ASSERT_TRUE(error);
  const Reported r = Report(error.get());
  EXPECT_EQ(r.types, kForeign);
  EXPECT_EQ(r.message, "error forming error object");
  // Armed again for the other road to makeError, the constructor of an error class from a text.
  // With no object to wrap it has to throw something else, here a runtime_error.
  ixor_standin::AnswerNullMakeErrorNth(1);
  EXPECT_THROW(errors::InvalidArgumentError<>("no object"), std::runtime_error);
}

using BarrierDeathTest = BarrierTest;

TEST_F(BarrierDeathTest, WithoutAnErrorObjectTheProcessEndsThroughTerminate) {
  // This style starts the test program afresh for the death check, so the child does not depend on
  // threads that the parent may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto both_fail = [] {
    ixor_standin::FailNth("makeError", 1, "com.ulmeda.ixor.OutOfMemoryError");
    ixor_standin::FailNth("makeError", 2, "com.ulmeda.ixor.OutOfMemoryError");
    (void)Mapped([] { throw std::runtime_error("lost"); });
  };
  // The anchors demand that this line is the whole error output of the child, with nothing before
  // or after it.
  EXPECT_DEATH(both_fail(), "^Ixor terminate called\n$");
}

TEST_F(BarrierDeathTest, MakeErrorAnsweringNothingThenFailingEndsThroughTerminate) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto null_then_failing = [] {
    ixor_standin::AnswerNullMakeErrorNth(1);
    // The null answer counts as the first call, so the second is the attempt at the fallback.
    ixor_standin::FailNth("makeError", 2, "com.ulmeda.ixor.OutOfMemoryError");
    (void)Mapped([] { throw std::runtime_error("lost"); });
  };
  EXPECT_DEATH(null_then_failing(), "^Ixor terminate called\n$");
}

// Own objects whose members throw, called through their tables as a peer would.
struct Factory : ixor::detail::Core<Factory, react::IViewManagerFactory> {
  // The object thrown for the name "own". Any other name makes a fresh error from a text, so one
  // factory covers both origins.
  Ptr<IError> held;
  Ptr<react::IViewManager> makeViewManager(StringView name) {
    // Throws a copy of the Ptr, so the factory keeps its reference when the exception is gone.
    if (name == StringView("own")) throw errors::InvalidArgumentError<>(Ptr<IError>(held));
    throw errors::InvalidArgumentError<>("Cannot make UI component");
  }
};

struct Listener : support::QuietListener<Listener> {
  void onProgress(View<view::IImageLoadRequest>, float progress) {
    // The limit itself passes: 50 gives success and 101 an error.
    if (progress > 100.0f) throw std::out_of_range("index out of range");
  }
};

TEST_F(BarrierTest, AFailedEntryLeavesTheValueWordZeroAndCarriesTheError) {
  auto factory = ixor::make<Factory>();
  void* self = ixor::detail::StaticQueryInterface<react::IViewManagerFactory>(factory.get());
  // The pair's registers, read as plain words.
  struct Words {
    // An integer in place of a pointer, so the check for zero covers the whole word.
    uint64_t value;
    IError* error;
  };
  using MakeFn = Words (*)(void*, const char*, uint64_t);
  const Words r = standin::SlotOf<MakeFn>(self, 3)(self, "other", 5);
  EXPECT_EQ(r.value, 0u);
  ASSERT_NE(r.error, nullptr);
  // Takes over the reference that came with the error word, so the object is released when the
  // test ends.
  Ptr<IError> error(r.error);
  const Reported reported = Report(error.get());
  EXPECT_EQ(reported.types, "com.ulmeda.ixor.InvalidArgumentError");
  EXPECT_EQ(reported.message, "Cannot make UI component");
  // The failed call left no reference to the factory behind.
  EXPECT_EQ(factory->RefCountForTesting(), 1u);
}

TEST_F(BarrierTest, AFrameworkErrorLeavingAnEntryIsTheVeryObjectItWraps) {
  auto factory = ixor::make<Factory>();
  IError* raw = static_cast<IError*>(ixor_standin::MakeErrorObject("com.ulmeda.ixor.InvalidArgumentError", "held"));
  factory->held = Ptr<IError>(raw);
  void* self = ixor::detail::StaticQueryInterface<react::IViewManagerFactory>(factory.get());
  using MakeFn = AbiPair<void*> (*)(void*, const char*, uint64_t);
  const AbiPair<void*> r = standin::SlotOf<MakeFn>(self, 3)(self, "own", 3);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(r.error, raw);
  // The factory's reference and the caller's; the exception's is gone with it.
  EXPECT_EQ(ixor_standin::RefCount(raw), 2u);
  // The caller's reference has to be given back too; this Ptr does so at the end of the test.
  Ptr<IError> returned(r.error);
}

TEST_F(BarrierTest, AVoidEntryReturnsTheErrorWordAlone) {
  auto listener = ixor::make<Listener>();
  void* self = ixor::detail::StaticQueryInterface<view::IImageLoadListener>(listener.get());
  using ProgressFn = IError* (*)(void*, void*, float);
  EXPECT_EQ(standin::SlotOf<ProgressFn>(self, 4)(self, nullptr, 50.0f), nullptr);
  // The result goes straight into a Ptr, because a void entry's error word carries a reference
  // that the caller must release.
  Ptr<IError> error(standin::SlotOf<ProgressFn>(self, 4)(self, nullptr, 101.0f));
  ASSERT_TRUE(error);
  const Reported r = Report(error.get());
  EXPECT_EQ(r.types, kForeignOutOfBounds);
  EXPECT_EQ(r.message, "St12out_of_range: index out of range");
}

}  // namespace
