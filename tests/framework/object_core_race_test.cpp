// labels: tsan
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "framework/detail/ixor_base-impl.h"
#include "support/quiet_listener.h"

namespace {

using ixor::Ptr;
namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;

constexpr int kThreads = 8;
std::atomic<int> g_sum{-1};

// Each holder writes its own slot without synchronisation, then drops its reference; the destructor,
// on whichever thread takes the count to zero, must see every write (release order on every release,
// acquire before the destruction).
struct Shared : support::QuietListener<Shared> {
  std::array<int, kThreads> slots{};
  ~Shared() {
    int sum = 0;
    for (int v : slots) sum += v;
    g_sum.store(sum, std::memory_order_relaxed);
  }
};

TEST(ObjectCoreRace, TheLastReleaseSeesEveryHoldersWrites) {
  for (int round = 0; round < 50; ++round) {
    g_sum.store(-1);
    Ptr<Shared> creator = ixor::make<Shared>();
    std::vector<Ptr<view::IImageLoadListener>> references;
    for (int t = 0; t < kThreads; ++t) references.emplace_back(*creator.get());
    Shared* object = creator.get();
    creator.Reset();  // the threads now hold every reference
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, object, reference = std::move(references[t])]() mutable {
        for (int i = 0; i < 100; ++i) {
          Ptr<view::IImageLoadListener> extra = reference;  // addRef and release through the table
        }
        object->slots[t] = t + 1;
        reference.Reset();
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(g_sum.load(), kThreads * (kThreads + 1) / 2);
  }
}

}  // namespace
