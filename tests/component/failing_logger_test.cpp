// A logger that answers with errors loses its lines and nothing else: every operation that logs still
// does all of its work.
#include <string>
#include <vector>

#include "support/component_test.h"

namespace component_test {
namespace {

using FailingLoggerTest = ComponentTest;

// The loads are held, so the test itself makes the callbacks, including the two that do nothing
// but log. One pass breaks only isEnabled and the other only log, so each is met on its own.
TEST_F(FailingLoggerTest, EveryOperationThatLogsStillSucceeds) {
  uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kManual);
  for (const char* op : {"isEnabled", "log"}) {
    SCOPED_TRACE(op);
    // Each call number is armed separately, so the operation keeps failing throughout a pass that
    // makes up to 200 calls of it.
    for (int n = 1; n <= 200; ++n) ixor_standin::FailNth(op, n, "com.ulmeda.ixor.ForeignError", "logger down");
    ASSERT_TRUE(host.LoadLibrary(PICTAVO_LIBRARY));
    ASSERT_TRUE(host.MakeFactory());
    // The caller must see the refusal's own error, not the "logger down" error met while logging
    // it.
    EXPECT_EQ(host.MakeManager("Other").error, "[com.ulmeda.ixor.InvalidArgumentError]: Cannot make UI component");
    ASSERT_TRUE(host.MakeManager());
    ASSERT_TRUE(host.GiveContext());
    ASSERT_TRUE(host.RegisterProps());
    void* v = nullptr;
    ASSERT_TRUE(host.MakeView(&v));
    EXPECT_TRUE(host.SetLayout(v, 300, 200));
    EXPECT_TRUE(host.UpdateProps(v, JsValue::Obj({{"resizeMode", "center"}, {"source", Source({{"uri", "u"}})}})));
    uitoolkit_standin::ViewState state;
    ASSERT_TRUE(uitoolkit_standin::ReadView(v, &state));
    EXPECT_EQ(state.width, 300.0f);
    EXPECT_EQ(state.fit, uitoolkit_standin::kCenter);
    const auto calls = uitoolkit_standin::TakeLoadCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].options.priority, 2u);
    EXPECT_EQ(uitoolkit_standin::CallOnCanceled(calls[0].id), "");
    EXPECT_EQ(uitoolkit_standin::CallOnPrefetchComplete(calls[0].id), "");
    EXPECT_EQ(uitoolkit_standin::CallOnSuccess(calls[0].id, 2, 2), "");
    // Cancel and prefetch complete send no events, so only the pair from the success remains.
    EXPECT_EQ(Names(reacthost_standin::TakeEvents()), (std::vector<std::string>{"onPictavoLoad", "onPictavoLoadEnd"}));
    // Without at least one call of the broken operation, the pass would have proved nothing.
    EXPECT_GT(ixor_standin::CallCount(op), 0u);
    host.Stop();
    uitoolkit_standin::FinishAllLoads();
    // Failures not yet used up and old counts must not reach the second pass, which has to meet
    // only its own broken operation.
    ixor_standin::ClearFailures();
    ixor_standin::ResetCounts();
  }
}

}  // namespace
}  // namespace component_test
