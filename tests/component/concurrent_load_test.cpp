// labels: tsan
// 64 views loading at once: the loaders' callbacks run on the toolkit's worker threads while the host
// thread goes on making views and setting props.
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/component_test.h"

namespace component_test {
namespace {

using ConcurrentLoadTest = ComponentTest;

// View i ends with width i + 1, file i % 3 and a priority by i's parity. The checks at the end
// derive what each view must have received from i alone, whichever thread finished first.
TEST_F(ConcurrentLoadTest, SixtyFourViewsLoadAtOnceOnTheWorkerThreads) {
  constexpr int kViews = 64;
  ASSERT_TRUE(host.Start(PICTAVO_LIBRARY));
  uitoolkit_standin::SetReadChunkSize(512);
  std::vector<void*> views;
  for (int i = 0; i < kViews; ++i) {
    void* v = nullptr;
    ASSERT_TRUE(host.MakeView(&v));
    // The widths run from 1 to 64, each different, so a load event that carried another view's
    // size would fail the payload comparison below.
    ASSERT_TRUE(host.SetLayout(v, static_cast<float>(i + 1), 10));
    views.push_back(v);
  }
  const char* files[] = {"pattern.png", "photo.jpg", "corrupt.png"};
  for (int i = 0; i < kViews; ++i) {
    // The cycles of three files and two priorities combine every six views, so each file loads at
    // both priorities. View 5, for example, gets corrupt.png (5 % 3 = 2) with "high" (5 % 2 = 1).
    const auto r = host.SetProps(views[i], JsValue::Obj({{"source", Source({{"uri", DataUri(files[i % 3])},
                                                                             {"priority", i % 2 ? "high" : "low"}})},
                                                         {"resizeMode", "contain"}}));
    ASSERT_TRUE(r) << r.error;
  }
  // Events may be taken only once the toolkit is idle; a load still running would leave its view
  // with an incomplete sequence.
  ASSERT_TRUE(uitoolkit_standin::WaitIdle(std::chrono::seconds(60)));

  // Events of different views may interleave, so order is checked only within one view.
  std::map<const void*, std::vector<std::string>> byView;
  std::set<std::thread::id> threads;
  for (const auto& e : reacthost_standin::TakeEvents()) {
    byView[e.view].push_back(e.name);
    threads.insert(e.thread);
    if (e.name == "onPictavoLoad") {
      ASSERT_EQ(e.payloads.size(), 1u);
      uitoolkit_standin::ViewState state;
      ASSERT_TRUE(uitoolkit_standin::ReadView(const_cast<void*>(e.view), &state));
      EXPECT_EQ(e.payloads[0], JsValue::Obj({{"width", static_cast<double>(state.width)}, {"height", 10.0}}));
    }
  }
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "callbacks come on the workers";
  ASSERT_EQ(byView.size(), static_cast<size_t>(kViews));
  for (int i = 0; i < kViews; ++i) {
    const auto& names = byView[views[i]];
    // The sequence may hold further events between the start and the final pair, so three is a
    // minimum. It also keeps the index size() - 2 below in range.
    ASSERT_GE(names.size(), 3u) << i;
    EXPECT_EQ(names.front(), "onPictavoLoadStart") << i;
    EXPECT_EQ(names.back(), "onPictavoLoadEnd") << i;
    // For i = 2 the file is corrupt.png, so the event before the end must be the error; for i = 0
    // and 1 it is the load.
    EXPECT_EQ(names[names.size() - 2], i % 3 == 2 ? "onPictavoError" : "onPictavoLoad") << i;
  }
}

}  // namespace
}  // namespace component_test
