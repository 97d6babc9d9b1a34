// Real loads end to end: the toolkit reads and decodes the shipped pictures on its worker threads and
// the view's events arrive through the host's emitter.
#include <string>
#include <vector>

#include "support/component_test.h"

namespace component_test {
namespace {

using Strings = std::vector<std::string>;

// Runs whole loads and checks what comes out at both ends: the events the host receives and the
// picture the view holds afterwards. SetUp starts the library with one view laid out at 320 by
// 180, and LoadInto sends a source to a view and returns that load's events. The tests cover a
// good picture, files that fail, a preferred size and a second view that shares the toolkit's
// memory cache.
class RealLoadTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    view_ = StartWithView();
    ASSERT_TRUE(host.SetLayout(view_, 320, 180));
  }

  // Sets the source and waits for the load to end; the events of the view, in order.
  std::vector<reacthost_standin::Event> LoadInto(void* v, const JsValue& source) {
    // Drops what earlier loads left behind, since one test sends four sources to the same view and
    // judges each load by its own events.
    reacthost_standin::ClearEvents();
    const auto result = host.SetProps(v, JsValue::Obj({{"source", source}}));
    EXPECT_TRUE(result) << result.error;
    // The load goes on after SetProps returns, so taking the events before the toolkit is idle
    // could cut the list short.
    EXPECT_TRUE(uitoolkit_standin::WaitIdle());
    return reacthost_standin::TakeEvents();
  }

  void* view_ = nullptr;
};

TEST_F(RealLoadTest, APngSendsStartProgressLoadAndEndInOrder) {
  uitoolkit_standin::SetReadChunkSize(256);
  const auto events = LoadInto(view_, Source({{"uri", DataUri("pattern.png")}}));
  ASSERT_GE(events.size(), 4u) << ::testing::PrintToString(Names(events));
  EXPECT_EQ(events.front().name, "onPictavoLoadStart");
  // Counts past the progress events, so i ends on the index of the load event: with three progress
  // events i stops at 4 and the list holds 6 entries, i + 2.
  size_t i = 1;
  for (; i < events.size() && events[i].name == "onPictavoProgress"; ++i) {
    ASSERT_EQ(events[i].payloads.size(), 1u);
    const JsValue& p = events[i].payloads[0];
    ASSERT_NE(p.find("loaded"), nullptr);
    EXPECT_EQ(*p.find("total"), JsValue(100.0));
    EXPECT_GE(p.find("loaded")->dbl(), 0.0);
    EXPECT_LE(p.find("loaded")->dbl(), 100.0);
  }
  EXPECT_GT(i, 1u) << "at least one progress event";
  ASSERT_EQ(events.size(), i + 2) << ::testing::PrintToString(Names(events));
  EXPECT_EQ(events[i].name, "onPictavoLoad");
  ASSERT_EQ(events[i].payloads.size(), 1u);
  // The payload carries the size the view was laid out at, not the 128 by 96 pixels of the picture
  // checked below.
  EXPECT_EQ(events[i].payloads[0], JsValue::Obj({{"width", 320.0}, {"height", 180.0}}));
  EXPECT_EQ(events[i + 1].name, "onPictavoLoadEnd");
  for (const auto& e : events) EXPECT_EQ(e.view, view_);

  uitoolkit_standin::ViewState state;
  ASSERT_TRUE(uitoolkit_standin::ReadView(view_, &state));
  EXPECT_EQ(state.imageWidth, 128);
  EXPECT_EQ(state.imageHeight, 96);
}

TEST_F(RealLoadTest, AMissingOrBrokenFileSendsErrorThenEnd) {
  for (const char* file : {"no-such-file.png", "corrupt.png", "truncated.jpg", "not-an-image.txt"}) {
    const auto events = LoadInto(view_, Source({{"uri", DataUri(file)}}));
    Strings names = Names(events);
    // Start and progress may come first; the last two are the failure's.
    ASSERT_GE(names.size(), 2u) << file;
    EXPECT_EQ(Strings(names.end() - 2, names.end()), (Strings{"onPictavoError", "onPictavoLoadEnd"})) << file;
    for (const auto& name : names) EXPECT_NE(name, "onPictavoLoad") << file;
  }
}

TEST_F(RealLoadTest, AJpegWithAPreferredSizeIsDecodedWithinIt) {
  const auto events = LoadInto(view_, Source({{"uri", DataUri("photo.jpg")}, {"width", 64.0}, {"height", 64.0}}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "onPictavoLoadEnd");
  uitoolkit_standin::ViewState state;
  ASSERT_TRUE(uitoolkit_standin::ReadView(view_, &state));
  ASSERT_NE(state.image, nullptr);
  EXPECT_LE(state.imageWidth, 64);
  EXPECT_LE(state.imageHeight, 64);
  // An upper bound alone would also pass for a size of zero.
  EXPECT_GT(state.imageWidth, 0);
}

TEST_F(RealLoadTest, ASecondViewWithTheSameUriIsServedFromTheMemoryCache) {
  const JsValue source = Source({{"uri", DataUri("pattern.png")}});
  ASSERT_EQ(LoadInto(view_, source).back().name, "onPictavoLoadEnd");
  // Forgets the first load's counts, so that one hit and no source read can only come from the
  // second view.
  uitoolkit_standin::ResetCacheCounters();
  void* second = nullptr;
  ASSERT_TRUE(host.MakeView(&second));
  ASSERT_TRUE(host.SetLayout(second, 10, 20));
  const auto events = LoadInto(second, source);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "onPictavoLoadEnd");
  const auto counters = uitoolkit_standin::GetCacheCounters();
  EXPECT_EQ(counters.memoryHits, 1u);
  EXPECT_EQ(counters.sourceReads, 0u);
  uitoolkit_standin::ViewState state;
  ASSERT_TRUE(uitoolkit_standin::ReadView(second, &state));
  EXPECT_EQ(state.imageWidth, 128);
}

}  // namespace
}  // namespace component_test
