// MANUAL and RECORD loads: the test drives the listener's callbacks, from any thread, and finishes the
// load; RECORD keeps nothing.
#include <thread>

#include "uitoolkit_support.h"

namespace uitoolkit_test {
namespace {

class Manual : public UitoolkitTest {
 protected:
  void SetUp() override {
    UitoolkitTest::SetUp();
    uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kManual);
    loader_ = Make(module_, kMakeImageLoader);
  }
  void TearDown() override {
    // Released before the base tears down, in the reverse order of SetUp.
    standin::Release(loader_);
    UitoolkitTest::TearDown();
  }
  // Starts one load and returns its id. TakeLoadCalls empties the record, so a second StartOne in
  // the same test again sees exactly one call. If nothing was recorded it returns 0, and the
  // failed size check reports the problem instead of back() running on an empty vector.
  uint64_t StartOne(Listener& listener, int slot = kLoad) {
    EXPECT_EQ(Start(loader_, slot, "file:///nowhere.png", listener), "");
    std::vector<uitoolkit_standin::LoadCall> calls = uitoolkit_standin::TakeLoadCalls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? 0 : calls.back().id;
  }
  void* loader_ = nullptr;
};

TEST_F(Manual, AHeldLoadCallsNothingUntilDriven) {
  Listener listener;
  uint64_t id = StartOne(listener);
  EXPECT_EQ(uitoolkit_standin::PendingLoads(), std::vector<uint64_t>{id});
  // One reference is the listener's own and one belongs to the pending load; finishing the load
  // drops the second.
  EXPECT_EQ(listener.refs(), 2);
  EXPECT_TRUE(listener.Events().empty());
  // The URI is never opened in this mode, which is why a path that does not exist will do.
  EXPECT_EQ(uitoolkit_standin::GetCacheCounters().sourceReads, 0u);
  uitoolkit_standin::FinishAllLoads();
  EXPECT_EQ(listener.refs(), 1);
}

TEST_F(Manual, EachCallbackReachesTheListenerInTheOrderDriven) {
  Listener listener;
  uint64_t id = StartOne(listener);
  EXPECT_EQ(uitoolkit_standin::CallOnStart(id), "");
  EXPECT_EQ(uitoolkit_standin::CallOnProgress(id, 42.5f), "");
  // No outcome ends the load by itself: failure and cancellation still reach the listener after
  // success, and the id stays valid until FinishLoad.
  EXPECT_EQ(uitoolkit_standin::CallOnSuccess(id, 64, 48), "");
  EXPECT_EQ(uitoolkit_standin::CallOnFailure(id, uitoolkit_standin::kDecodingError), "");
  EXPECT_EQ(uitoolkit_standin::CallOnCanceled(id), "");
  EXPECT_EQ(uitoolkit_standin::CallOnPrefetchComplete(id), "");  // late ones too: the test decides
  std::vector<Event> events = listener.Events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(listener.Names(), (std::vector<std::string>{"onStart", "onProgress", "onSuccess", "onFailure",
                                                        "onCanceled", "onPrefetchComplete"}));
  EXPECT_EQ(events[1].progress, 42.5f);
  EXPECT_EQ(events[2].width, 64);
  EXPECT_EQ(events[2].height, 48);
  EXPECT_EQ(events[3].code, uitoolkit_standin::kDecodingError);
  EXPECT_EQ(uitoolkit_standin::LiveObjects("Image"), 0) << "the stand-in kept the synthetic image";
  EXPECT_TRUE(uitoolkit_standin::FinishLoad(id));
  EXPECT_EQ(listener.refs(), 1);
  EXPECT_TRUE(uitoolkit_standin::PendingLoads().empty());
}

TEST_F(Manual, TheListenersErrorIsReturnedAsText) {
  Listener listener;
  listener.FailOn("onSuccess", "com.example.ListenerError");
  uint64_t id = StartOne(listener);
  // The driving call hands back the listener's own error as "[type]: message", so a test can check
  // what the listener returned.
  EXPECT_EQ(uitoolkit_standin::CallOnSuccess(id, 2, 2), "[com.example.ListenerError]: listener refused onSuccess");
  uitoolkit_standin::FinishAllLoads();
}

TEST_F(Manual, UnknownAndFinishedLoadsAreRefused) {
  Listener listener;
  uint64_t id = StartOne(listener);
  EXPECT_TRUE(uitoolkit_standin::FinishLoad(id));
  // An id works for FinishLoad once; after that it is treated like 999 below, which was never
  // issued.
  EXPECT_FALSE(uitoolkit_standin::FinishLoad(id));
  EXPECT_EQ(uitoolkit_standin::CallOnStart(id), "[unknown load]");
  EXPECT_EQ(uitoolkit_standin::CallOnSuccess(999, 1, 1), "[unknown load]");
  EXPECT_TRUE(listener.Events().empty());
}

TEST_F(Manual, ASyntheticImageOfABadSizeIsRefused) {
  Listener listener;
  uint64_t id = StartOne(listener);
  // One zero dimension is enough for refusal, and the check comes before the listener is called.
  // The load itself is still pending, so it must be finished below.
  EXPECT_EQ(uitoolkit_standin::CallOnSuccess(id, 0, 5), "[bad image size]");
  EXPECT_TRUE(listener.Events().empty());
  uitoolkit_standin::FinishAllLoads();
}

TEST_F(Manual, CallbacksMayComeFromAnotherThreadAfterTheCallerLetGo) {
  // The load holds a reference until the driver thread finishes it, so the delete at the end must
  // come after the join and after the count is back to 1.
  auto* listener = new Listener;
  uint64_t id = StartOne(*listener, kPrefetch);
  std::thread driver([&] {
    EXPECT_EQ(uitoolkit_standin::CallOnStart(id), "");
    EXPECT_EQ(uitoolkit_standin::CallOnPrefetchComplete(id), "");
    EXPECT_TRUE(uitoolkit_standin::FinishLoad(id));
  });
  driver.join();
  EXPECT_EQ(listener->Names(), (std::vector<std::string>{"onStart", "onPrefetchComplete"}));
  EXPECT_EQ(listener->refs(), 1);
  delete listener;
}

TEST_F(Manual, ResetAllFinishesHeldLoads) {
  Listener a, b;
  StartOne(a);
  StartOne(b);
  // No load is finished by hand here: ResetAll must drop both listener references itself, and it
  // also puts the load mode back to real.
  uitoolkit_standin::ResetAll();
  EXPECT_EQ(a.refs(), 1);
  EXPECT_EQ(b.refs(), 1);
  EXPECT_EQ(uitoolkit_standin::GetLoadMode(), uitoolkit_standin::LoadMode::kReal);
}

TEST_F(Manual, RecordModeKeepsNothing) {
  // Overrides the manual mode chosen in SetUp; the loader made there follows the new mode.
  uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kRecord);
  Listener listener;
  uint64_t id = StartOne(listener);
  // A recorded load still gets a nonzero id, so an id alone does not mean that a load is pending.
  EXPECT_NE(id, 0u);
  EXPECT_EQ(listener.refs(), 1);
  EXPECT_TRUE(uitoolkit_standin::PendingLoads().empty());
  EXPECT_EQ(uitoolkit_standin::LiveObjects("ImageLoadRequest"), 0);
}

}  // namespace
}  // namespace uitoolkit_test
