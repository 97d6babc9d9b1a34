// The loader: the events that each callback of a load sends, their payloads, and callbacks that come
// late, twice or out of order. The toolkit holds the loads (MANUAL) and the test calls back.
#include <string>
#include <vector>

#include "support/component_test.h"

namespace component_test {
namespace {

using uitoolkit_standin::LoadMode;
using Strings = std::vector<std::string>;

// Each test starts with one view, laid out at 300 by 200, and one load held by the toolkit. The
// tests drive that load by its id and then read the recorded events and the view's state.
class LoaderTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    uitoolkit_standin::SetLoadMode(LoadMode::kManual);
    view_ = StartWithView();
    // This size is the one that the load payloads are expected to report, so changing it means
    // changing those expectations.
    ASSERT_TRUE(host.SetLayout(view_, 300, 200));
    load_ = StartLoad("file:///a.png");
  }

  // Starts a load through the props, as a host would, and returns the id by which the test calls
  // back. Events recorded so far are dropped, so a test sees only what its own callbacks send. The
  // id is 0 when no load came.
  uint64_t StartLoad(const std::string& uri) {
    EXPECT_TRUE(host.UpdateProps(view_, JsValue::Obj({{"source", Source({{"uri", uri}})}})));
    const auto calls = uitoolkit_standin::TakeLoadCalls();
    EXPECT_EQ(calls.size(), 1u);
    reacthost_standin::ClearEvents();
    return calls.empty() ? 0 : calls[0].id;
  }

  void* view_ = nullptr;
  uint64_t load_ = 0;
};

// All the cases run on the same load, one after the other, so a success or failure must not keep
// later callbacks from working. An empty error text means that the callback succeeded.
TEST_F(LoaderTest, EachCallbackSendsItsEventsForTheView) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, because the lambdas take the load's id as an argument
    // and capture nothing.
    std::string (*call)(uint64_t);
    Strings events;
  };
  const Case cases[] = {
      {"start", [](uint64_t id) { return uitoolkit_standin::CallOnStart(id); }, {"onPictavoLoadStart"}},
      {"progress", [](uint64_t id) { return uitoolkit_standin::CallOnProgress(id, 0.5f); }, {"onPictavoProgress"}},
      {"success", [](uint64_t id) { return uitoolkit_standin::CallOnSuccess(id, 64, 48); },
       {"onPictavoLoad", "onPictavoLoadEnd"}},
      {"failure", [](uint64_t id) { return uitoolkit_standin::CallOnFailure(id, uitoolkit_standin::kDecodingError); },
       {"onPictavoError", "onPictavoLoadEnd"}},
      {"canceled", [](uint64_t id) { return uitoolkit_standin::CallOnCanceled(id); }, {}},
      {"prefetch complete", [](uint64_t id) { return uitoolkit_standin::CallOnPrefetchComplete(id); }, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(load_), "") << c.what;
    const auto events = reacthost_standin::TakeEvents();
    EXPECT_EQ(Names(events), c.events) << c.what;
    for (const auto& e : events) EXPECT_EQ(e.view, view_) << c.what << " " << e.name;
  }
}

// The value passes through as it is: 1.0f is sent as loaded 1 of 100, and 100.0f as 100 of 100.
TEST_F(LoaderTest, ProgressIsSentUnscaledWithATotalOfOneHundred) {
  for (float progress : {0.25f, 1.0f, 0.0f, 100.0f, 0.1f}) {
    ASSERT_EQ(uitoolkit_standin::CallOnProgress(load_, progress), "");
    const auto events = reacthost_standin::TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].payloads.size(), 1u);
    // The expected value is the float widened to double. For 0.1f that is about 0.1000000015 and
    // not 0.1, so a literal 0.1 would not compare equal.
    EXPECT_EQ(events[0].payloads[0],
              JsValue::Obj({{"loaded", static_cast<double>(progress)}, {"total", 100.0}}))
        << progress;
  }
}

// The image is 64 by 48 and the view 300 by 200, so the payload shows which of the two sizes was
// read.
TEST_F(LoaderTest, SuccessSetsTheImageAndReportsTheViewsSizeNotTheImages) {
  ASSERT_EQ(uitoolkit_standin::CallOnSuccess(load_, 64, 48), "");
  uitoolkit_standin::ViewState state;
  ASSERT_TRUE(uitoolkit_standin::ReadView(view_, &state));
  EXPECT_NE(state.image, nullptr);
  EXPECT_EQ(state.imageWidth, 64);
  const auto events = reacthost_standin::TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  ASSERT_EQ(events[0].payloads.size(), 1u);
  EXPECT_EQ(events[0].payloads[0], JsValue::Obj({{"width", 300.0}, {"height", 200.0}}));
  EXPECT_FALSE(events[1].hasPayload);
}

// 200 stands beside the four named codes to show that an unfamiliar value takes the same path. The
// code itself reaches no event, as neither carries a payload.
TEST_F(LoaderTest, EveryFailureCodeSendsTheSameTwoEvents) {
  const uint8_t codes[] = {uitoolkit_standin::kUnsupportedFormat, uitoolkit_standin::kInvalidInput,
                           uitoolkit_standin::kDecodingError, uitoolkit_standin::kInternalError, 200};
  for (uint8_t code : codes) {
    ASSERT_EQ(uitoolkit_standin::CallOnFailure(load_, code), "");
    const auto events = reacthost_standin::TakeEvents();
    EXPECT_EQ(Names(events), (Strings{"onPictavoError", "onPictavoLoadEnd"})) << int(code);
    for (const auto& e : events) EXPECT_FALSE(e.hasPayload);
  }
}

// The log is emptied first, so the two lines expected are exactly those of these two callbacks, in
// the order they were made.
TEST_F(LoaderTest, CancelAndPrefetchCompleteAreOnlyLogged) {
  ixor_standin::ClearLog();
  ASSERT_EQ(uitoolkit_standin::CallOnCanceled(load_), "");
  ASSERT_EQ(uitoolkit_standin::CallOnPrefetchComplete(load_), "");
  EXPECT_EQ(ImageLogLines(), (Strings{"1 PictavoLoaderListener::onCanceled", "1 PictavoLoaderListener::onPrefetchComplete"}));
  EXPECT_TRUE(reacthost_standin::TakeEvents().empty());
}

TEST_F(LoaderTest, CallbacksNeedNoOrderAndMayRepeat) {
  // No onStart first; two successes set the image twice and send both events twice.
  ASSERT_EQ(uitoolkit_standin::CallOnSuccess(load_, 10, 10), "");
  ASSERT_EQ(uitoolkit_standin::CallOnSuccess(load_, 20, 20), "");
  ASSERT_EQ(uitoolkit_standin::CallOnStart(load_), "");
  EXPECT_EQ(Names(reacthost_standin::TakeEvents()),
            (Strings{"onPictavoLoad", "onPictavoLoadEnd", "onPictavoLoad", "onPictavoLoadEnd", "onPictavoLoadStart"}));
  uitoolkit_standin::ViewState state;
  ASSERT_TRUE(uitoolkit_standin::ReadView(view_, &state));
  // The later success replaces the first image, so the width is 20 and not 10.
  EXPECT_EQ(state.imageWidth, 20);
}

// The image follows the order of the callbacks, not of the requests: the newer load sets width 30,
// then the older one finishes and leaves 40. Both send their full pair of events.
TEST_F(LoaderTest, AnOlderLoadFinishingAfterANewerOneStillSetsItsImage) {
  const uint64_t newer = StartLoad("file:///b.png");
  ASSERT_EQ(uitoolkit_standin::CallOnSuccess(newer, 30, 30), "");
  ASSERT_EQ(uitoolkit_standin::CallOnSuccess(load_, 40, 40), "");
  uitoolkit_standin::ViewState state;
  ASSERT_TRUE(uitoolkit_standin::ReadView(view_, &state));
  EXPECT_EQ(state.imageWidth, 40);
  EXPECT_EQ(Names(reacthost_standin::TakeEvents()),
            (Strings{"onPictavoLoad", "onPictavoLoadEnd", "onPictavoLoad", "onPictavoLoadEnd"}));
}

// The payload is made by a delegate that the emitter calls, so it may be asked for more than once.
// Each request has to give a complete object with the same values, not the rest of a builder
// already used.
TEST_F(LoaderTest, AnEmitterThatAsksTwiceGetsTwoEqualPayloads) {
  reacthost_standin::SetPayloadCallsPerEmit(2);
  ASSERT_EQ(uitoolkit_standin::CallOnProgress(load_, 0.75f), "");
  ASSERT_EQ(uitoolkit_standin::CallOnSuccess(load_, 8, 8), "");
  const auto events = reacthost_standin::TakeEvents();
  ASSERT_EQ(events.size(), 3u);
  ASSERT_EQ(events[0].payloads.size(), 2u);
  EXPECT_EQ(events[0].payloads[0], JsValue::Obj({{"loaded", 0.75}, {"total", 100.0}}));
  EXPECT_EQ(events[0].payloads[1], events[0].payloads[0]);
  ASSERT_EQ(events[1].payloads.size(), 2u);
  EXPECT_EQ(events[1].payloads[1], JsValue::Obj({{"width", 300.0}, {"height", 200.0}}));
}

// A kept delegate must hold all it needs by itself. The load is finished before the second
// request, and the payloads still have to show progress 0.5 and the view's size of 300 by 200.
TEST_F(LoaderTest, AnEmitterThatKeepsTheDelegateCanAskAfterTheEmitReturned) {
  reacthost_standin::SetKeepDelegates(true);
  ASSERT_EQ(uitoolkit_standin::CallOnProgress(load_, 0.5f), "");
  ASSERT_EQ(uitoolkit_standin::CallOnSuccess(load_, 8, 8), "");
  // The loader and its load are gone before the emitter asks again.
  EXPECT_TRUE(uitoolkit_standin::FinishLoad(load_));
  // Drops the events of the original emits, so that those taken below come from the recalls alone.
  reacthost_standin::ClearEvents();
  // Two and not three: progress and load carry a payload delegate, while the closing load end
  // event is sent without one.
  EXPECT_EQ(reacthost_standin::RecallKeptDelegates(), 2u);
  const auto events = reacthost_standin::TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].recalled);
  EXPECT_EQ(events[0].recallError, "");
  ASSERT_EQ(events[0].payloads.size(), 1u);
  EXPECT_EQ(events[0].payloads[0], JsValue::Obj({{"loaded", 0.5}, {"total", 100.0}}));
  ASSERT_EQ(events[1].payloads.size(), 1u);
  EXPECT_EQ(events[1].payloads[0], JsValue::Obj({{"width", 300.0}, {"height", 200.0}}));
}

// A callback must hand the error back and skip its remaining steps. That is why no case expects an
// event, not even the load end event that otherwise closes a success or failure.
TEST_F(LoaderTest, AFailingStepStopsTheCallbackThere) {
  struct Case {
    const char* op;
    bool toolkit;  // failed by the toolkit stand-in, else by the host's
    std::string (*call)(uint64_t);
    Strings events;
  };
  auto success = [](uint64_t id) { return uitoolkit_standin::CallOnSuccess(id, 5, 5); };
  auto failure = [](uint64_t id) { return uitoolkit_standin::CallOnFailure(id, uitoolkit_standin::kInvalidInput); };
  auto progress = [](uint64_t id) { return uitoolkit_standin::CallOnProgress(id, 0.5f); };
  // The success cases follow the order of its work: set the image, read the size, emit, fill the
  // payload. A payload that fails inside the emit leaves no event either. For the failure case the
  // first of two emits fails, so the second must not follow.
  const Case cases[] = {
      {"IImageView.setImage", true, success, {}},
      {"IView.getSize", true, success, {}},
      {"IEventEmitter.emitWithPayload", false, success, {}},
      {"IJsObjectBuilder.setDouble", false, success, {}},
      {"IJsObjectBuilder.build", false, progress, {}},
      {"IEventEmitter.emit", false, failure, {}},
  };
  for (const auto& c : cases) {
    const std::string message = std::string("failed ") + c.op;
    if (c.toolkit) {
      uitoolkit_standin::FailNth(c.op, 1, "com.ulmeda.ixor.InvalidArgumentError", message);
    } else {
      reacthost_standin::FailNth(c.op, 1, "com.ulmeda.ixor.InvalidArgumentError", message);
    }
    const std::string error = c.call(load_);
    // The armed message names the operation, so finding it shows that the callback stopped at the
    // intended step and not at an earlier one.
    EXPECT_NE(error.find(message), std::string::npos) << c.op << ": " << error;
    EXPECT_EQ(Names(reacthost_standin::TakeEvents()), c.events) << c.op;
  }
}

}  // namespace
}  // namespace component_test
