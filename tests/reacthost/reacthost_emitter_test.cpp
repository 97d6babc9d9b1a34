// The host's context and its one event emitter: what emit and emitWithPayload record, how the payload
// delegate is called (once, several times, or kept and called again later), and how its errors travel.
#include <map>
#include <thread>

#include "host_test.h"

namespace reacthost_test {
namespace {

using namespace std::chrono_literals;
using reacthost_standin::Event;
using reacthost_standin::EventEmitter;
using reacthost_standin::TakeEvents;

// A stand-in for the view the library passes: only its address is recorded.
int gViewA, gViewB;
// Two different addresses, so that an event recorded for the wrong view is noticed.
void* const kViewA = &gViewA;
void* const kViewB = &gViewB;

// Returns the raw error object, which the caller owns; the tests pass it to TakeError, which
// releases it.
void* Emit(void* view, std::string_view name) {
  return CallSlot<void*>(EventEmitter(), 3, view, name.data(), uint64_t{name.size()});
}
void* EmitWithPayload(void* view, std::string_view name, void* delegate) {
  return CallSlot<void*>(EventEmitter(), 4, view, name.data(), uint64_t{name.size()}, delegate);
}

class EmitterTest : public HostTest {};

TEST_F(EmitterTest, TheContextHandsOutTheOneEmitterWithAReferencePerCall) {
  void* context = reacthost_standin::MakeContext();
  // Taken after the context is made, so that any reference the context itself holds is already in
  // the baseline.
  uint64_t before = reacthost_standin::RefCount(EventEmitter());
  void* first = ValueOf(CallSlot<WordPair>(context, 3));
  void* second = ValueOf(CallSlot<WordPair>(context, 3));
  EXPECT_EQ(first, EventEmitter());
  EXPECT_EQ(second, EventEmitter());
  EXPECT_EQ(reacthost_standin::RefCount(EventEmitter()), before + 2);
  standin::Release(first);
  standin::Release(second);

  // Its builder is fresh: build gives an empty object.
  void* builder = ValueOf(CallSlot<WordPair>(context, 5));
  void* built = ValueOf(Build(builder));
  EXPECT_EQ(reacthost_standin::ReadJsObject(built), JsValue::Obj());
  standin::Release(built);
  standin::Release(builder);
  standin::Release(context);
}

TEST_F(EmitterTest, RecordsEventsInOrderWithViewNameAndPayload) {
  Delegate delegate(TwoKeyPayload(300, 200));
  EXPECT_EQ(TakeError(Emit(kViewA, "onPictavoLoadStart")), "");
  EXPECT_EQ(TakeError(EmitWithPayload(kViewA, "onPictavoLoad", delegate.iface())), "");
  EXPECT_EQ(TakeError(Emit(kViewB, "onPictavoLoadEnd")), "");

  std::vector<Event> events = TakeEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "onPictavoLoadStart");
  EXPECT_EQ(events[0].view, kViewA);
  EXPECT_FALSE(events[0].hasPayload);
  EXPECT_TRUE(events[0].payloads.empty());
  EXPECT_EQ(events[1].name, "onPictavoLoad");
  EXPECT_TRUE(events[1].hasPayload);
  // The payload passed through setDouble, so 300 and 200 come back as doubles.
  EXPECT_EQ(events[1].payloads, std::vector<JsValue>{JsValue::Obj({{"width", 300.0}, {"height", 200.0}})});
  EXPECT_EQ(events[2].view, kViewB);
  for (size_t i = 0; i < events.size(); ++i) {
    // Numbering starts at 1 because the fixture's ResetAll restarts it before each test.
    EXPECT_EQ(events[i].sequence, i + 1);
    EXPECT_EQ(events[i].thread, std::this_thread::get_id());
    EXPECT_FALSE(events[i].recalled);
  }
  EXPECT_TRUE(TakeEvents().empty()) << "taking clears";
  // Called during the call only: the emitter took no reference of its own.
  EXPECT_EQ(delegate.calls.load(), 1);
  EXPECT_EQ(delegate.refs.load(), 1);
}

TEST_F(EmitterTest, CallsTheDelegateAsOftenAsAskedEachTimeWithAFreshBuilder) {
  std::vector<void*> builders;
  // Wraps the usual payload to note which builder each call was given.
  Delegate delegate([&](void* builder) {
    builders.push_back(builder);
    return TwoKeyPayload(1.5, 2.5)(builder);
  });
  // Two calls for one emit still make one event, with both payloads in it.
  reacthost_standin::SetPayloadCallsPerEmit(2);
  EXPECT_EQ(TakeError(EmitWithPayload(kViewA, "onPictavoProgress", delegate.iface())), "");
  std::vector<Event> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].payloads.size(), 2u);
  EXPECT_EQ(events[0].payloads[0], events[0].payloads[1]);
  EXPECT_EQ(delegate.calls.load(), 2);
  // Only the number is checked. A released builder's address may be reused for the next one, so
  // equal addresses would prove nothing.
  ASSERT_EQ(builders.size(), 2u);

  // None: the event is recorded with no payload read.
  reacthost_standin::SetPayloadCallsPerEmit(0);
  EXPECT_EQ(TakeError(EmitWithPayload(kViewA, "onPictavoProgress", delegate.iface())), "");
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  // hasPayload tells that the emit came with a delegate, not that a payload was read from it.
  EXPECT_TRUE(events[0].hasPayload);
  EXPECT_TRUE(events[0].payloads.empty());
  EXPECT_EQ(delegate.calls.load(), 2);
}

TEST_F(EmitterTest, AKeptDelegateIsCalledAgainAfterTheEmitAndThenReleased) {
  Delegate delegate(TwoKeyPayload(4, 5));
  // The delegate is a local of the test, so a kept reference must be given up, by a recall or a
  // reset, before the body ends. TearDown's ResetAll would come too late, after the delegate is
  // destroyed.
  reacthost_standin::SetKeepDelegates(true);
  EXPECT_EQ(TakeError(EmitWithPayload(kViewA, "onPictavoLoad", delegate.iface())), "");
  EXPECT_EQ(delegate.refs.load(), 2) << "the emitter keeps its own reference";
  EXPECT_EQ(reacthost_standin::KeptDelegateCount(), 1u);

  // The return value is the number of delegates called. Each is called once more and then
  // released, so the second recall at the end finds none.
  EXPECT_EQ(reacthost_standin::RecallKeptDelegates(), 1u);
  EXPECT_EQ(delegate.refs.load(), 1);
  EXPECT_EQ(reacthost_standin::KeptDelegateCount(), 0u);
  std::vector<Event> events = TakeEvents();
  // A recall adds an event of its own, with the view and name of the emit that brought the
  // delegate.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].recalled);
  EXPECT_TRUE(events[1].recalled);
  EXPECT_EQ(events[1].view, kViewA);
  EXPECT_EQ(events[1].name, "onPictavoLoad");
  EXPECT_EQ(events[1].payloads, events[0].payloads);
  EXPECT_EQ(reacthost_standin::RecallKeptDelegates(), 0u);
}

TEST_F(EmitterTest, ResetReleasesKeptDelegatesWithoutCallingThem) {
  Delegate delegate(TwoKeyPayload(4, 5));
  reacthost_standin::SetKeepDelegates(true);
  EXPECT_EQ(TakeError(EmitWithPayload(kViewA, "onPictavoLoad", delegate.iface())), "");
  reacthost_standin::ResetAll();
  EXPECT_EQ(delegate.refs.load(), 1);
  // The one call was made by the emit itself; the reset added none.
  EXPECT_EQ(delegate.calls.load(), 1);
}

TEST_F(EmitterTest, ADelegateErrorIsReturnedAndNothingIsRecorded) {
  void* own = nullptr;
  // Keeps the address of the error while returning it, so the test can check that the same object
  // comes back.
  Delegate failing([&](void*) { return WordPair{0, own = standin::NewError("com.example.PayloadError", "no payload")}; });
  void* error = EmitWithPayload(kViewA, "onPictavoLoad", failing.iface());
  EXPECT_EQ(error, own) << "the delegate's own error object, passed on";
  EXPECT_EQ(TakeError(error), "[com.example.PayloadError]: no payload");
  EXPECT_TRUE(TakeEvents().empty());

  // A builder failure inside the delegate reaches the emitter's caller the same way.
  reacthost_standin::FailNth("IJsObjectBuilder.setDouble", 2, "com.example.BuildError", "second key");
  Delegate building(TwoKeyPayload(1, 2));
  error = EmitWithPayload(kViewA, "onPictavoLoad", building.iface());
  EXPECT_EQ(error, reacthost_standin::InjectedErrors().at(0));
  EXPECT_EQ(TakeError(error), "[com.example.BuildError]: second key");
  EXPECT_TRUE(TakeEvents().empty());

  // A kept delegate that fails is not kept; a recall that fails is recorded with its error.
  reacthost_standin::SetKeepDelegates(true);
  EXPECT_NE(TakeError(EmitWithPayload(kViewA, "onPictavoLoad", failing.iface())), "");
  EXPECT_EQ(reacthost_standin::KeptDelegateCount(), 0u);
  EXPECT_EQ(failing.refs.load(), 1);
  int calls = 0;
  // Succeeds with an empty object during the emit, which gets it kept, and fails on the second
  // call, the recall.
  Delegate secondFails([&](void* builder) -> WordPair {
    if (++calls == 2) return {0, standin::NewError("com.example.Late", "gone")};
    return Build(builder);
  });
  EXPECT_EQ(TakeError(EmitWithPayload(kViewB, "late", secondFails.iface())), "");
  // Counts the delegates called, so one that failed is included.
  EXPECT_EQ(reacthost_standin::RecallKeptDelegates(), 1u);
  std::vector<Event> events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].recallError, "[com.example.Late]: gone");
  EXPECT_TRUE(events[1].payloads.empty());
  // A failed recall still releases the delegate.
  EXPECT_EQ(secondFails.refs.load(), 1);
}

TEST_F(EmitterTest, BadArgumentsAndABadDelegateAreRefusedWithoutRecording) {
  // Breaks the delegate's contract by giving neither an object nor an error; the emitter has to
  // answer with an error of its own.
  Delegate noObject([](void*) { return WordPair{0, nullptr}; });
  struct Case {
    const char* what;
    std::function<void*()> call;
    std::string error;
  };
  const std::string bad = "[com.ulmeda.ixor.InvalidArgumentError]: ";
  // The null name goes through CallSlot directly, because a string_view may not pair a null
  // pointer with length 1.
  const Case cases[] = {
      {"null view", [] { return Emit(nullptr, "e"); }, bad + "null view"},
      {"null view with payload", [&] { return EmitWithPayload(nullptr, "e", noObject.iface()); }, bad + "null view"},
      {"null name",
       [] { return CallSlot<void*>(EventEmitter(), 3, kViewA, static_cast<const char*>(nullptr), uint64_t{1}); },
       bad + "null event name with a non-zero length"},
      {"null delegate", [] { return EmitWithPayload(kViewA, "e", nullptr); }, bad + "null payload delegate"},
      {"no object, no error", [&] { return EmitWithPayload(kViewA, "e", noObject.iface()); },
       bad + "getPayload gave no object and no error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TakeError(c.call()), c.error);
  }
  EXPECT_TRUE(TakeEvents().empty());
  // An empty name is a name.
  EXPECT_EQ(TakeError(Emit(kViewA, "")), "");
  EXPECT_EQ(TakeEvents().size(), 1u);
}

TEST_F(EmitterTest, EventsCanBeAwaitedAndSunkAsTheyArrive) {
  std::vector<std::string> sunk;
  std::thread::id sinkThread;
  reacthost_standin::SetEventSink([&](const Event& e) {
    sunk.push_back(e.name);
    sinkThread = std::this_thread::get_id();
  });
  // Nothing has been emitted yet, so this runs into its timeout and returns false.
  EXPECT_FALSE(reacthost_standin::WaitForEvents(1, 1ms));
  std::thread emitter([] {
    // Gives the main thread time to be waiting already, so that the events arrive during the wait.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(TakeError(Emit(kViewA, "one")), "");
    EXPECT_EQ(TakeError(Emit(kViewA, "two")), "");
  });
  // Read before join, after which get_id no longer gives the thread's id.
  std::thread::id emitterId = emitter.get_id();
  // The 10 seconds are only a ceiling; the wait ends as soon as the second event is recorded.
  EXPECT_TRUE(reacthost_standin::WaitForEvents(2, 10s));
  // The sink writes plain variables on the emitting thread. Joining it is what makes them readable
  // here; the wait alone would not prove that the last sink call has finished.
  emitter.join();
  EXPECT_EQ(sunk, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(sinkThread, emitterId) << "the sink runs on the emitting thread";
  std::vector<Event> events = reacthost_standin::PeekEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].thread, emitterId);

  reacthost_standin::SetEventSink(nullptr);
  EXPECT_EQ(TakeError(Emit(kViewA, "three")), "");
  // Still the two from before: a null sink stops delivery, while events go on being recorded.
  EXPECT_EQ(sunk.size(), 2u);

  // A sink that throws loses nothing: the emit succeeds and the event is recorded.
  reacthost_standin::SetEventSink([](const Event&) { throw std::runtime_error("sink broke"); });
  EXPECT_EQ(TakeError(Emit(kViewA, "four")), "");
  EXPECT_EQ(reacthost_standin::PeekEvents().back().name, "four");
  reacthost_standin::ClearEvents();
  EXPECT_TRUE(reacthost_standin::PeekEvents().empty());
}

TEST_F(EmitterTest, ConcurrentEmitsAreAllRecordedWithTheirThreads) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  // Atomic because the sink runs on whichever thread causes the event: the emitters, or the reader
  // when it recalls.
  std::atomic<int> sunk{0};
  reacthost_standin::SetEventSink([&](const Event&) { sunk.fetch_add(1); });
  reacthost_standin::SetKeepDelegates(true);
  Delegate delegate(TwoKeyPayload(1, 2));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread uses one name, t0 to t7, and alternates: 100 plain emits for view A and 100
        // with a payload for view B.
        void* error = (i % 2 == 0) ? Emit(kViewA, "t" + std::to_string(t))
                                   : EmitWithPayload(kViewB, "t" + std::to_string(t), delegate.iface());
        EXPECT_EQ(TakeError(error), "");
      }
    });
  }
  // Read and recall while the others emit.
  std::thread reader([] {
    for (int i = 0; i < 50; ++i) {
      reacthost_standin::PeekEvents();
      reacthost_standin::RecallKeptDelegates();
    }
  });
  for (auto& t : threads) t.join();
  reader.join();
  reacthost_standin::SetKeepDelegates(false);
  // Picks up the delegates kept after the reader's last round. Without it the emitter would still
  // hold references to a local that is about to be destroyed.
  reacthost_standin::RecallKeptDelegates();
  EXPECT_EQ(delegate.refs.load(), 1);

  std::vector<Event> events = TakeEvents();
  size_t emitted = 0;
  std::map<std::string, std::thread::id> threadOf;
  for (size_t i = 0; i < events.size(); ++i) {
    // Checked before recalls are skipped, because they share the numbering: the list must have no
    // gaps and be in order, whichever thread added the event.
    EXPECT_EQ(events[i].sequence, i + 1);
    // A recall runs on the reader or the main thread, not on the one that emitted, and is not one
    // of the emits counted below.
    if (events[i].recalled) continue;
    ++emitted;
    // emplace leaves an existing entry alone and returns it, so the first event of a name sets the
    // thread that later ones are compared with.
    auto [it, fresh] = threadOf.emplace(events[i].name, events[i].thread);
    EXPECT_EQ(it->second, events[i].thread) << "each name comes from one thread";
  }
  // 8 threads times 200 emits make 1600, however many recalls came in between.
  EXPECT_EQ(emitted, size_t{kThreads * kEach});
  // The sink hears recalls too, so it is compared with all events and not with emitted.
  EXPECT_EQ(sunk.load(), static_cast<int>(events.size()));
}

}  // namespace
}  // namespace reacthost_test
