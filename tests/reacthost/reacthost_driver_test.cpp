// The host driver over a small hand-laid view library: the start-up steps in order, each step's failure
// as the host received it (text and error object), prop diffs, layouts, and a Stop that gives back
// everything.
#include <dlfcn.h>

#include "host_driver.h"
#include "host_test.h"
#include "ixor_standin.h"

namespace reacthost_test {
namespace {

using reacthost_standin::HostDriver;
using reacthost_standin::HostResult;
using reacthost_standin::PropKind;

// The fake library's control functions.
struct Fake {
  // Names the operation that refuses its next call; an empty string disarms it.
  void (*failNext)(const char*);
  // Address of the error object the library returned last, for comparing identity only.
  const void* (*lastError)();
  // Names an interface the manager stops offering when queried; an empty string offers it again.
  void (*withhold)(const char*);
  // Makes the next view come out at the given address, so a test can reuse the address of a view
  // that was unmounted.
  void (*handOutAgain)(void*);
  // Empties the log into the vector. A std::vector crosses the library boundary here, so both
  // sides must be built with the same C++ standard library.
  void (*takeLog)(std::vector<std::string>*);
  // Counts the factory, the manager and the views still alive; references to the library itself
  // are counted by dsoRefs.
  int64_t (*live)();
  int64_t (*dsoRefs)();

  // Reading clears, so a test also calls this just to drop the lines of steps it does not check.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    takeLog(&lines);
    return lines;
  }
};

class DriverTest : public HostTest {
 protected:
  static void SetUpTestSuite() {
    // Loaded once as the platform loads it; its control functions are then found in the loaded copy.
    std::string why;
    void* dso = ixor_standin::LoadDso(FAKE_VIEW_LIBRARY, &why);
    ASSERT_NE(dso, nullptr) << why;
    // The suite keeps no reference from this load; the lookup below still finds the library in
    // memory.
    standin::Release(dso);
    // RTLD_NOLOAD gives a handle only if the library is already loaded. The control functions
    // therefore act on the same globals as the copy HostDriver drives, not on a second one. The
    // handle stays open, which keeps the pointers in fake_ valid for the whole suite.
    void* handle = dlopen(FAKE_VIEW_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << dlerror();
    // dlsym looks up the plain name, so the library must export these without C++ mangling, and
    // nothing checks the cast against the real signature. A changed signature has to be changed
    // here, in Fake and in the library together.
    fake_.failNext = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "FakeViewFailNext"));
    fake_.lastError = reinterpret_cast<const void* (*)()>(dlsym(handle, "FakeViewLastError"));
    fake_.withhold = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "FakeViewWithhold"));
    fake_.handOutAgain = reinterpret_cast<void (*)(void*)>(dlsym(handle, "FakeViewHandOutAgain"));
    fake_.takeLog = reinterpret_cast<void (*)(std::vector<std::string>*)>(dlsym(handle, "FakeViewTakeLog"));
    fake_.live = reinterpret_cast<int64_t (*)()>(dlsym(handle, "FakeViewLive"));
    fake_.dsoRefs = reinterpret_cast<int64_t (*)()>(dlsym(handle, "FakeViewDsoRefs"));
  }
  void SetUp() override {
    HostTest::SetUp();
    // The library stays loaded between tests, so a failure or a withheld interface left by the
    // previous test would otherwise carry over, as would its log lines.
    fake_.failNext("");
    fake_.withhold("");
    fake_.Log();
    // Compared with the count after Stop, because the number of references held between tests need
    // not be zero.
    dsoRefs_ = fake_.dsoRefs();
  }
  void TearDown() override {
    // Stop comes first: the checks after it, here and in HostTest::TearDown, expect the driver to
    // have let go of its views, context and registry.
    host_.Stop();
    EXPECT_EQ(fake_.live(), 0) << "library objects left alive";
    EXPECT_EQ(fake_.dsoRefs(), dsoRefs_);
    HostTest::TearDown();
  }

  // Shared by all tests, since the library is looked up once; the driver below is new for each
  // test.
  static Fake fake_;
  HostDriver host_;
  int64_t dsoRefs_ = 0;
};
Fake DriverTest::fake_;

TEST_F(DriverTest, AMissingLibraryOrComponentIsReported) {
  HostResult r = host_.Start("/nonexistent/libnothing.so");
  EXPECT_FALSE(r);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // loader's own wording open.
  EXPECT_EQ(r.error.rfind("cannot load /nonexistent/libnothing.so: ", 0), 0u) << r.error;
  EXPECT_EQ(r.errorObject, nullptr);
  EXPECT_EQ(host_.Dso(), nullptr);

  // Accepted on the same driver because the failed Start left no library behind; a loaded one
  // would be refused.
  ASSERT_TRUE(host_.LoadLibrary(FAKE_VIEW_LIBRARY));
  r = host_.MakeFactory("/com.example.nothing");
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, "the library has no component /com.example.nothing");
  EXPECT_EQ(host_.Factory(), nullptr);
}

TEST_F(DriverTest, StartMakesTheManagerGivesTheContextAndKeepsTheRegistry) {
  // The streamed part is evaluated only when the assertion fails, so the second Start does not run
  // on success.
  ASSERT_TRUE(host_.Start(FAKE_VIEW_LIBRARY)) << host_.Start(FAKE_VIEW_LIBRARY).error;
  EXPECT_NE(host_.Manager(), nullptr);
  EXPECT_NE(host_.ContextDelegate(), nullptr);
  EXPECT_NE(host_.LayoutDelegate(), nullptr);
  EXPECT_EQ(fake_.Log(), std::vector<std::string>{"updateContext"});
  EXPECT_EQ(reacthost_standin::LiveObjects("IContext"), 1);
  EXPECT_EQ(reacthost_standin::LiveObjects("IPropsRegistry"), 1);
  EXPECT_EQ(reacthost_standin::LiveObjects("IPropsRegistryBuilder"), 0) << "builders released after registering";

  auto props = host_.RegisteredProps();
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].name, "source");
  EXPECT_EQ(props[0].kind, PropKind::Object);
  // An object prop defaults to an empty object, which is not the same as a null value.
  EXPECT_EQ(props[0].defaultValue, JsValue::Obj());
  EXPECT_EQ(props[1].name, "resizeMode");
  EXPECT_EQ(props[2].name, "tintColor");
  EXPECT_EQ(reacthost_standin::Declarations(host_.Registry()).size(), 3u);

  host_.Stop();
  // Checked here as well as in TearDown, because the second Start below must begin from nothing.
  EXPECT_EQ(reacthost_standin::LiveObjects(), 0);
  EXPECT_EQ(fake_.live(), 0);
  EXPECT_EQ(host_.Manager(), nullptr);
  // And it starts again.
  EXPECT_TRUE(host_.Start(FAKE_VIEW_LIBRARY));
}

// The cases run in start-up order on one driver. Each step is refused once and then repeated
// successfully, and that success is what the next case builds on, so the order cannot be changed.
TEST_F(DriverTest, EachStepReportsTheErrorObjectTheLibraryReturned) {
  struct Case {
    const char* op;  // the fake's operation that fails
    std::function<HostResult(HostDriver&)> step;
  };
  // Captured by reference: the makeView case fills it and the two cases after it use the new
  // value.
  void* view = nullptr;
  const Case cases[] = {
      {"tryMakeComponent", [](HostDriver& h) { return h.MakeFactory(); }},
      {"makeViewManager", [](HostDriver& h) { return h.MakeManager(); }},
      {"updateContext", [](HostDriver& h) { return h.GiveContext(); }},
      {"registerProps", [](HostDriver& h) { return h.RegisterProps(); }},
      {"makeView", [&](HostDriver& h) { return h.MakeView(&view); }},
      {"updateProps", [&](HostDriver& h) { return h.SetProps(view, JsValue::Obj({{"resizeMode", "cover"}})); }},
      {"updateLayout", [&](HostDriver& h) { return h.SetLayout(view, 10, 10); }},
  };
  ASSERT_TRUE(host_.LoadLibrary(FAKE_VIEW_LIBRARY));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    fake_.failNext(c.op);
    HostResult r = c.step(host_);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, std::string("[com.example.FakeLibraryError]: ") + c.op + " refused");
    // Compares addresses: the driver reports the very object the library returned, not a copy with
    // the same text.
    EXPECT_EQ(r.errorObject, fake_.lastError());
    // The step goes through once the library lets it.
    HostResult again = c.step(host_);
    EXPECT_TRUE(again) << again.error;
  }
}

// Here the library's step succeeds until it calls back into a host object that fails. The library
// must hand that error on unchanged for the driver to see the injected object.
TEST_F(DriverTest, AFailureInsideTheHostsOwnObjectsReachesTheDriverAsInjected) {
  ASSERT_TRUE(host_.LoadLibrary(FAKE_VIEW_LIBRARY));
  ASSERT_TRUE(host_.MakeFactory());
  ASSERT_TRUE(host_.MakeManager());
  ASSERT_TRUE(host_.GiveContext());
  struct Case {
    const char* op;
    std::function<HostResult()> step;
  };
  void* view = nullptr;
  ASSERT_TRUE(host_.MakeView(&view));
  const Case cases[] = {
      {"IContext.makeJsObjectBuilder", [&] { return host_.RegisterProps(); }},
      {"IPropsRegistryBuilder.objectPropWithDefault", [&] { return host_.RegisterProps(); }},
      {"IPropsRegistryBuilder.build", [&] { return host_.RegisterProps(); }},
      {"IJsObject.getAllKeys", [&] { return host_.SetProps(view, JsValue::Obj({{"a", 1}})); }},
      {"ILayout.getContentFrame", [&] { return host_.SetLayout(view, 1, 1); }},
      {"IFrame.getSize", [&] { return host_.SetLayout(view, 1, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // Also empties InjectedErrors, so the single entry expected below belongs to this case.
    reacthost_standin::ClearFailures();
    reacthost_standin::FailNth(c.op, 1, "com.example.HostError", c.op);
    HostResult r = c.step();
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, std::string("[com.example.HostError]: ") + c.op);
    ASSERT_EQ(reacthost_standin::InjectedErrors().size(), 1u);
    EXPECT_EQ(r.errorObject, reacthost_standin::InjectedErrors()[0]);
  }
  // The first three cases each made RegisterProps fail, at a different point of the registration.
  EXPECT_EQ(host_.Registry(), nullptr) << "no registry from a failed registration";
}

TEST_F(DriverTest, StepsOutOfOrderAndRefusalsAreReportedWithoutLeaks) {
  EXPECT_EQ(host_.MakeFactory().error, "no library yet: call LoadLibrary first");
  // Starts as its own address, simply to be non-null, so that null afterwards shows MakeView
  // cleared it.
  void* view = &view;
  EXPECT_EQ(host_.MakeView(&view).error, "no manager yet: call MakeManager first");
  EXPECT_EQ(view, nullptr);
  ASSERT_TRUE(host_.LoadLibrary(FAKE_VIEW_LIBRARY));
  EXPECT_EQ(host_.LoadLibrary(FAKE_VIEW_LIBRARY).error, "a library is loaded already: Stop first");
  ASSERT_TRUE(host_.MakeFactory());

  HostResult r = host_.MakeManager("nativepictavoview");
  EXPECT_EQ(r.error, "[com.ulmeda.ixor.InvalidArgumentError]: Cannot make UI component");
  EXPECT_NE(r.errorObject, nullptr);

  // The library does make a manager here, but the driver needs all its interfaces. With one
  // missing it keeps nothing, not even the context delegate that was offered.
  fake_.withhold("com.ulmeda.tavrin.uitoolkit.react.ILayoutDelegate");
  r = host_.MakeManager();
  EXPECT_EQ(r.error, "the manager does not offer com.ulmeda.tavrin.uitoolkit.react.ILayoutDelegate");
  EXPECT_EQ(host_.Manager(), nullptr);
  EXPECT_EQ(host_.ContextDelegate(), nullptr);
  EXPECT_EQ(fake_.live(), 1) << "only the factory: the refused manager was released";
  fake_.withhold("");
  ASSERT_TRUE(host_.MakeManager());

  // The address of an int was never handed out as a view, so the driver must turn it down before
  // calling through it.
  int other = 0;
  EXPECT_EQ(host_.SetProps(&other, JsValue::Obj()).error, "unknown view");
  EXPECT_EQ(host_.SetLayout(&other, 1, 1).error, "unknown view");
  EXPECT_EQ(host_.UnmountView(&other).error, "unknown view");
}

TEST_F(DriverTest, SetPropsSendsOnlyWhatChangedAndANullForWhatIsGone) {
  ASSERT_TRUE(host_.Start(FAKE_VIEW_LIBRARY));
  fake_.Log();
  void* view = nullptr;
  ASSERT_TRUE(host_.MakeView(&view));
  // Used again in later steps to show that nested objects are compared by value.
  const JsValue source = JsValue::Obj({{"uri", "https://a/b.png"}, {"width", 300.0}});
  struct Step {
    JsValue props;
    std::vector<std::string> sent;  // the fake's log: key=JsType of each key passed
  };
  // The number after a key is the type the fake read: 7 object, 2 string, 5 integer, 4 double, 0
  // null. Step 2 repeats step 1, so updateProps is not called at all. Step 4 drops source, so a
  // null goes out for it. Step 5 turns tintColor from 5 into 5.0, which counts as a change because
  // the type differs.
  const Step steps[] = {
      {JsValue::Obj({{"source", source}, {"resizeMode", "cover"}}), {"updateProps source=7,resizeMode=2"}},
      {JsValue::Obj({{"source", source}, {"resizeMode", "cover"}}), {}},
      {JsValue::Obj({{"source", source}, {"resizeMode", "center"}, {"tintColor", 5}}),
       {"updateProps resizeMode=2,tintColor=5"}},
      {JsValue::Obj({{"resizeMode", "center"}, {"tintColor", 5}}), {"updateProps source=0"}},
      {JsValue::Obj({{"resizeMode", "center"}, {"tintColor", 5.0}}), {"updateProps tintColor=4"}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    HostResult r = host_.SetProps(view, steps[i].props);
    EXPECT_TRUE(r) << r.error;
    EXPECT_EQ(fake_.Log(), steps[i].sent);
    // The driver stores the full set, not the difference it sent; the next step is compared with
    // that.
    EXPECT_EQ(host_.PropsOf(view), steps[i].props);
  }

  // A refused update leaves the previous props, so the same change is sent again next time.
  fake_.failNext("updateProps");
  // tintColor equals the last accepted value, so resizeMode alone is due.
  const JsValue stretched = JsValue::Obj({{"resizeMode", "stretch"}, {"tintColor", 5.0}});
  EXPECT_FALSE(host_.SetProps(view, stretched));
  EXPECT_EQ(host_.PropsOf(view), steps[4].props);
  EXPECT_TRUE(host_.SetProps(view, stretched));
  // One line for two tries: the refused update logged nothing.
  EXPECT_EQ(fake_.Log(), std::vector<std::string>{"updateProps resizeMode=2"});

  // UpdateProps sends as it is, even what did not change.
  EXPECT_TRUE(host_.UpdateProps(view, JsValue::Obj({{"resizeMode", "stretch"}})));
  EXPECT_EQ(fake_.Log(), std::vector<std::string>{"updateProps resizeMode=2"});
  EXPECT_EQ(host_.SetProps(view, JsValue("no object")).error, "props must be an object, not \"no object\"");
  EXPECT_EQ(reacthost_standin::LiveObjects("IJsObject"), 0) << "the update objects were released";
}

TEST_F(DriverTest, LayoutsAndViewsComeAndGo) {
  ASSERT_TRUE(host_.Start(FAKE_VIEW_LIBRARY));
  fake_.Log();
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_TRUE(host_.MakeView(&first));
  ASSERT_TRUE(host_.MakeView(&second));
  EXPECT_NE(first, second);
  EXPECT_EQ(host_.Views(), (std::vector<void*>{first, second}));
  EXPECT_EQ(fake_.live(), 4);  // factory, manager, two views

  EXPECT_TRUE(host_.SetLayout(first, 1920, 1080));
  // The size travels from the layout through its content frame to the library, which reads it back
  // with getSize.
  EXPECT_EQ(fake_.Log(), std::vector<std::string>{"updateLayout 1920x1080"});
  // Both are released by the time SetLayout returns, so a library that kept either would show up
  // here.
  EXPECT_EQ(reacthost_standin::LiveObjects("ILayout"), 0);
  EXPECT_EQ(reacthost_standin::LiveObjects("IFrame"), 0);

  EXPECT_TRUE(host_.UnmountView(first));
  EXPECT_EQ(fake_.live(), 3);
  EXPECT_EQ(host_.Views(), std::vector<void*>{second});
  // Asking for the props of a view that is gone is no error; it gives a default JsValue.
  EXPECT_EQ(host_.PropsOf(first), JsValue());
  // Stop (in TearDown) releases the view still mounted.
}

// Reduces events to their names, in order, so that a whole list can be compared at once.
std::vector<std::string> Names(const std::vector<reacthost_standin::Event>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  return names;
}

// Emits as the library would, straight through the emitter's slot; an emit for an unmounted view
// must also succeed.
void Emit(void* view, std::string_view name) {
  EXPECT_EQ(TakeError(CallSlot<void*>(reacthost_standin::EventEmitter(), 3, view, name.data(), uint64_t{name.size()})), "");
}

void EmitWithPayload(void* view, std::string_view name, Delegate& delegate) {
  EXPECT_EQ(TakeError(CallSlot<void*>(reacthost_standin::EventEmitter(), 4, view, name.data(), uint64_t{name.size()},
                                      delegate.iface())),
            "");
}

// A view the host let go of may still be emitted for (the library's loads hold it), but nobody can take
// those events any more: none is kept however many come, while the other views' are.
TEST_F(DriverTest, EventsOfAViewThatIsGoneAreNotKept) {
  ASSERT_TRUE(host_.Start(FAKE_VIEW_LIBRARY));
  void* gone = nullptr;
  void* mounted = nullptr;
  ASSERT_TRUE(host_.MakeView(&gone));
  ASSERT_TRUE(host_.MakeView(&mounted));
  standin::AddRef(gone);  // the library's own reference, as a load still running keeps its view
  int sunk = 0;
  reacthost_standin::SetEventSink([&](const reacthost_standin::Event&) { ++sunk; });
  Delegate delegate(TwoKeyPayload(4, 3));
  Emit(gone, "before");
  Emit(mounted, "mounted");

  ASSERT_TRUE(host_.UnmountView(gone));
  // Peeking leaves the event in place; the TakeEvents further down expects it still to be first.
  EXPECT_EQ(Names(reacthost_standin::PeekEvents()), std::vector<std::string>{"mounted"})
      << "the unmounted view's events went with it";
  for (int i = 0; i < 1000; ++i) {
    Emit(gone, "late");
    EmitWithPayload(gone, "late", delegate);
  }
  EXPECT_EQ(reacthost_standin::PeekEvents().size(), 1u);
  // Only before and mounted reached the sink; the 2000 late emits were withheld from it too.
  EXPECT_EQ(sunk, 2);
  // Of each pair of late emits only the second has a payload, so 2000 emits make 1000 calls.
  EXPECT_EQ(delegate.calls.load(), 1000) << "the library's payloads are still asked for";
  EXPECT_EQ(delegate.refs.load(), 1);

  // A view handed out at that address again is heard again.
  fake_.handOutAgain(gone);
  void* again = nullptr;
  ASSERT_TRUE(host_.MakeView(&again));
  ASSERT_EQ(again, gone);
  Emit(again, "again");
  EXPECT_EQ(Names(reacthost_standin::TakeEvents()), (std::vector<std::string>{"mounted", "again"}));

  // Stop lets go of every view.
  Emit(mounted, "unheard");
  host_.Stop();
  EXPECT_TRUE(reacthost_standin::TakeEvents().empty());
  Emit(again, "after stop");
  EXPECT_TRUE(reacthost_standin::TakeEvents().empty());
  // before, mounted, again and unheard. The last was heard when emitted and dropped by Stop; the
  // emit after Stop was not heard.
  EXPECT_EQ(sunk, 4);
  // Pairs with the AddRef above; without it TearDown would count the view as still alive.
  standin::Release(gone);
}

}  // namespace
}  // namespace reacthost_test
