#include "support/component_test.h"

#include <dlfcn.h>

#include <ostream>

namespace component_test {

LiveCounts LiveNow() {
  return {ixor_standin::LiveObjects(), uitoolkit_standin::LiveObjects(), reacthost_standin::LiveObjects()};
}

std::ostream& operator<<(std::ostream& out, const LiveCounts& live) {
  return out << "{runtime " << live.runtime << ", toolkit " << live.toolkit << ", host " << live.host << "}";
}

std::string DataUri(const std::string& file) { return std::string("file://") + TEST_DATA_DIR + "/" + file; }

JsValue Source(JsValue::ObjectItems items) { return JsValue::Obj(std::move(items)); }

std::vector<std::string> Names(const std::vector<reacthost_standin::Event>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  return names;
}

std::vector<std::string> ImageLogLines() {
  std::vector<std::string> lines;
  for (const auto& line : ixor_standin::TakeLog()) {
    if (line.logger == kImageLogger) lines.push_back(std::to_string(line.level) + " " + line.text);
  }
  return lines;
}

void ComponentTest::SetUpTestSuite() {
  // Node-API comes from node in a real process; here from stubs, before the product needs them.
  ASSERT_NE(dlopen(NAPI_STUBS, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  // The image code's logger is looked up on first use and kept for the life of the process: make that
  // happen before any test counts live objects.
  uitoolkit_standin::Install();
  HostDriver warmUp;
  ASSERT_TRUE(warmUp.Start(PICTAVO_LIBRARY));
  void* view = nullptr;
  ASSERT_TRUE(warmUp.MakeView(&view));
  ASSERT_TRUE(warmUp.UpdateProps(view, JsValue::Obj({{"resizeMode", "cover"}})));
  warmUp.Stop();
  uitoolkit_standin::Uninstall();
}

void ComponentTest::SetUp() {
  uitoolkit_standin::Uninstall();
  ixor_standin::ResetAll();
  uitoolkit_standin::ResetAll();
  reacthost_standin::ResetAll();
  uitoolkit_standin::Install();
  live_ = LiveNow();
}

void ComponentTest::TearDown() {
  host.Stop();
  EXPECT_TRUE(uitoolkit_standin::WaitIdle());
  uitoolkit_standin::FinishAllLoads();
  reacthost_standin::ResetAll();
  uitoolkit_standin::ClearCaches();
  EXPECT_EQ(LiveNow(), live_) << "a reference was kept or lost";
}

void* ComponentTest::StartWithView() {
  const auto started = host.Start(PICTAVO_LIBRARY);
  EXPECT_TRUE(started) << started.error;
  void* v = nullptr;
  const auto made = host.MakeView(&v);
  EXPECT_TRUE(made) << made.error;
  return v;
}

}  // namespace component_test
