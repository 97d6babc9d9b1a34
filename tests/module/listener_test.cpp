/*
 * Drives the listener as a foreign caller would, through the slots of its function table instead
 * of its C++ methods. The tests take a raw interface pointer from a listener they keep alive, then
 * query it, call its callbacks or count references through it. What the callbacks did is read from
 * the log, which ImageLines empties on each call, so a check sees only the lines written since the
 * one before.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ixor_standin.h"
#include "src/PictavoModuleListener.h"
#include "standin_abi.h"
#include "support/standin_test.h"

namespace {

using pictavo::PictavoModuleListener;
constexpr const char* kImageLogger = "com.ulmeda.tavrin.uitoolkit.react.pictavo";

// The image logger's lines since the last call, as their texts; every one must be at INFO.
std::vector<std::string> ImageLines() {
  std::vector<std::string> texts;
  for (const ixor_standin::LogLine& line : ixor_standin::TakeLog()) {
    if (line.logger != kImageLogger) continue;
    EXPECT_EQ(line.level, 1) << line.text;
    texts.push_back(line.text);
  }
  return texts;
}

class ListenerTest : public support::StandinTest {
 protected:
  // The image logger, made by the first line on it, lives as long as the process: made before the count.
  void SetUp() override {
    // The listener itself is gone at the end of this statement; the logger it caused to be made
    // remains.
    ixor::make<PictavoModuleListener>();
    support::StandinTest::SetUp();
  }
};

TEST_F(ListenerTest, AnswersItsInterfaceAndIStandardOnly) {
  ixor::Ptr<PictavoModuleListener> listener = ixor::make<PictavoModuleListener>();
  // A borrowed pointer: it stays valid because listener is in scope to the end of the test.
  void* self = ixor::View<pictavo::view::IImageLoadListener>(listener).get();
  struct Case {
    std::string_view name;
    uint32_t hash;
    bool answered;
  };
  const Case cases[] = {
      {"com.ulmeda.tavrin.uitoolkit.view.IImageLoadListener", 0xcc22b4fc, true},
      {"com.ulmeda.ixor.IStandard", 0xb9e8c75c, true},
      {"com.ulmeda.tavrin.uitoolkit.view.IImageView", 0xaf094872, false},
      {"com.ulmeda.tavrin.uitoolkit.view.IViewModule", 0x950b96e8, false},
  };
  for (const Case& c : cases) {
    const standin::WordPair answer = standin::Query(self, c.name, c.hash);
    EXPECT_EQ(answer.error, nullptr) << c.name;
    // An interface it does not have is no error: both words of the answer come back zero.
    EXPECT_EQ(answer.value != 0, c.answered) << c.name;
    if (answer.value != 0) {
      EXPECT_EQ(reinterpret_cast<void*>(answer.value), self) << c.name;
      // A positive answer carries a reference of its own, which is given back here.
      standin::Release(self);
    }
  }
  // The right name with a wrong hash is an ABI break, reported as an error.
  const standin::WordPair broken = standin::Query(self, "com.ulmeda.tavrin.uitoolkit.view.IImageLoadListener", 0x1234);
  EXPECT_EQ(broken.value, 0u);
  // Asserted rather than expected, since the next line releases through this pointer.
  ASSERT_NE(broken.error, nullptr);
  standin::Release(broken.error);
}

TEST_F(ListenerTest, LogsItsMakingAndEachCallbackOnTheImageLogger) {
  ixor::Ptr<PictavoModuleListener> listener = ixor::make<PictavoModuleListener>();
  // Reading also empties the log, so the check at the end finds the six callbacks alone.
  EXPECT_EQ(ImageLines(), std::vector<std::string>{"PictavoModuleListener::PictavoModuleListener"});
  void* self = ixor::View<pictavo::view::IImageLoadListener>(listener).get();
  const uint8_t error = 2;
  // Slots 3 to 8; the request, the image and the error are never read, so null and a local do.
  EXPECT_EQ(standin::CallSlot<void*>(self, 3, nullptr), nullptr);
  EXPECT_EQ(standin::CallSlot<void*>(self, 4, nullptr, 0.5f), nullptr);
  EXPECT_EQ(standin::CallSlot<void*>(self, 5, nullptr, nullptr), nullptr);
  EXPECT_EQ(standin::CallSlot<void*>(self, 6, nullptr, &error), nullptr);
  EXPECT_EQ(standin::CallSlot<void*>(self, 7, nullptr), nullptr);
  EXPECT_EQ(standin::CallSlot<void*>(self, 8, nullptr), nullptr);
  EXPECT_EQ(ImageLines(), (std::vector<std::string>{"PictavoModuleListener::onStart", "PictavoModuleListener::onProgress",
                                                    "PictavoModuleListener::onSuccess", "PictavoModuleListener::onFailure",
                                                    "PictavoModuleListener::onCanceled",
                                                    "PictavoModuleListener::onPrefetchComplete"}));
}

TEST_F(ListenerTest, CallbacksFromManyThreadsWhileReferencesComeAndGo) {
  // This reference outlives the threads, so their releases never bring the count to zero.
  ixor::Ptr<PictavoModuleListener> listener = ixor::make<PictavoModuleListener>();
  void* self = ixor::View<pictavo::view::IImageLoadListener>(listener).get();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([self] {
      for (int i = 0; i < 200; ++i) {
        standin::AddRef(self);
        standin::CallSlot<void*>(self, 4, nullptr, float(i));
        standin::Release(self);
      }
    });
  }
  // Joined before the log is read, or lines could still be coming in.
  for (std::thread& thread : threads) thread.join();
  // One line from the making, then one per callback: 1 + 4 * 200 = 801. A lost or doubled line
  // changes the sum.
  EXPECT_EQ(ImageLines().size(), 1u + 4 * 200);
}

}  // namespace
