// Many threads at once: loads started from several threads while the workers run them and the caches
// are cleared, views changed while they are drawn, and held loads driven from threads of their own.
// Run under ThreadSanitizer.
#include <thread>

#include "uitoolkit_support.h"

namespace uitoolkit_test {
namespace {

using Race = UitoolkitTest;

TEST_F(Race, LoadsFromManyThreadsWhileCachesAreCleared) {
  constexpr int kThreads = 4, kLoadsEach = 12;
  void* manager = Make(module_, kGetImageCacheManager);
  std::vector<std::unique_ptr<Listener>> listeners;
  // All 48 listeners exist before any thread starts, so the vector does not grow while the threads
  // index into it.
  for (int i = 0; i < kThreads * kLoadsEach; ++i) listeners.push_back(std::make_unique<Listener>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void* loader = Make(module_, kMakeImageLoader);
      for (int i = 0; i < kLoadsEach; ++i) {
        const char* files[] = {"pattern.png", "photo.jpg", "corrupt.png"};
        void* options = BuildOptions(module_, {1 + i % 3, i % 2});
        // Each load has a listener to itself: thread 2 with i = 5 takes index 2 * 12 + 5 = 29, and
        // no other pair gives that number.
        Listener& listener = *listeners[t * kLoadsEach + i];
        // Every fourth load is a prefetch: i = 3, 7 and 11 in each thread. The options and the
        // loader are released without waiting, so a running load cannot count on the caller's
        // references.
        EXPECT_EQ(Start(loader, i % 4 == 3 ? kPrefetch : kLoad, DataUri(files[i % 3]), listener, options), "");
        standin::Release(options);
      }
      standin::Release(loader);
    });
  }
  // Clears with types 0 and 1 in turn while loads are being started and run.
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      uint8_t type = uint8_t(i % 2);
      EXPECT_EQ(Consume(CallSlot<void*>(manager, kClear, &type)), "");
    }
  });
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(uitoolkit_standin::WaitIdle(std::chrono::seconds(30)));
  for (auto& listener : listeners) {
    std::vector<std::string> names = listener->Names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "onStart");
    // The ending depends on the file and the slot, so any of the three will do, but it must come
    // last.
    EXPECT_TRUE(names.back() == "onSuccess" || names.back() == "onPrefetchComplete" || names.back() == "onFailure");
    EXPECT_EQ(listener->refs(), 1);
  }
  standin::Release(manager);
}

TEST_F(Race, ViewsChangeWhileTheyAreDrawn) {
  void* view = Make(module_, kMakeImageView);
  // Written by the writer thread and read by the drawing loop, so it has to be atomic.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      void* image = uitoolkit_standin::MakeImage(1 + i % 7, 1 + i % 5, 0xff0000ffu);
      EXPECT_EQ(Consume(CallSlot<void*>(view, kSetImage, image)), "");
      // The view now holds the only lasting reference, so the next setImage can drop an image
      // while a drawing is using it.
      standin::Release(image);
      EXPECT_EQ(Consume(SetSize(view, float(10 + i % 20), 12)), "");
      // Stays within 0 to 4, the accepted fits, so each call must succeed.
      EXPECT_EQ(Consume(SetFit(view, uint8_t(i % 5))), "");
    }
    done = true;
  });
  const std::string path = std::string(::testing::TempDir()) + "/uitoolkit-race.png";
  while (!done) {
    std::string error;
    EXPECT_TRUE(uitoolkit_standin::RenderScreen(40, 40, {{view, 2, 2}}, path, &error)) << error;
  }
  writer.join();
  standin::Release(view);
}

TEST_F(Race, HeldLoadsAreDrivenAndFinishedFromOtherThreads) {
  uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kManual);
  void* loader = Make(module_, kMakeImageLoader);
  constexpr int kLoads = 16;
  std::vector<std::unique_ptr<Listener>> listeners;
  for (int i = 0; i < kLoads; ++i) {
    listeners.push_back(std::make_unique<Listener>());
    EXPECT_EQ(Start(loader, kLoad, "file:///x.png", *listeners.back()), "");
  }
  std::vector<uint64_t> ids = uitoolkit_standin::PendingLoads();
  ASSERT_EQ(ids.size(), size_t{kLoads});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The loads are dealt out in strides of four: thread 1 drives 1, 5, 9 and 13. No two of
      // these threads drive the same load.
      for (int i = t; i < kLoads; i += 4) {
        EXPECT_EQ(uitoolkit_standin::CallOnStart(ids[i]), "");
        EXPECT_EQ(uitoolkit_standin::CallOnProgress(ids[i], 50), "");
      }
    });
  }
  // Finishing races the callbacks: each callback either runs on a held listener or finds the load gone.
  threads.emplace_back([&] {
    // Loads at even positions also get a success from this fifth thread, so their listeners can be
    // called from two threads at once.
    for (int i = 0; i < kLoads; i += 2) uitoolkit_standin::CallOnSuccess(ids[i], 3, 3);
  });
  for (std::thread& t : threads) t.join();
  // Comes after the joins, so the callbacks above, which expect no error, cannot meet a finished
  // load.
  uitoolkit_standin::FinishAllLoads();
  for (auto& listener : listeners) EXPECT_EQ(listener->refs(), 1);
  standin::Release(loader);
}

}  // namespace
}  // namespace uitoolkit_test
