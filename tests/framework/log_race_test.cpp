// labels: tsan
// The first use of a logger by several threads at once: each racing thread makes its own child, one
// is kept for good, the others are released, and every thread's line reaches the kept one.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/log-inl.h"
#include "ixor_standin.h"

namespace {

using ixor::CxxLogger;
using ixor::LogLevel;
using ixor::LogMessage;

TEST(LoggerFirstUse, RacingThreadsShareOneChild) {
  ixor_standin::ResetAll();
  constexpr int kRounds = 60;
  constexpr int kThreads = 8;
  // Records are never destroyed, and keep their child for good: these stay reachable to the end.
  static const CxxLogger* records[kRounds];
  for (int r = 0; r < kRounds; ++r) records[r] = new CxxLogger("race");

  {
    LogMessage warm(ixor::imageLogger, LogLevel::DEBUG);  // the process object is found before counting
  }
  const int64_t live = ixor_standin::LiveObjects();
  ixor_standin::ResetCounts();

  for (int r = 0; r < kRounds; ++r) {
    const CxxLogger& record = *records[r];
    std::atomic<int> arrived{0};
    std::vector<ixor::ILogger*> used(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        arrived.fetch_add(1);
        while (arrived.load() < kThreads) {
        }
        used[t] = record.GetLogger().get();
        LogMessage m(record, LogLevel::INFO);
        if (m.IsEnabled()) m.GetStream() << "round " << r << " thread " << t;
      });
    }
    for (auto& th : threads) th.join();

    ixor::ILogger* stored = record.logger.load();
    ASSERT_NE(stored, nullptr);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(used[t], stored) << "round " << r << " thread " << t;
    EXPECT_EQ(ixor_standin::RefCount(stored), 1u) << "round " << r;
  }

  // Exactly one child per record stays alive; every line was written through it.
  EXPECT_EQ(ixor_standin::LiveObjects(), live + kRounds);
  const auto lines = ixor_standin::TakeLog();
  EXPECT_EQ(lines.size(), static_cast<size_t>(kRounds * kThreads));
  for (const auto& line : lines) EXPECT_EQ(line.logger, "race");
  // More children were made than kept: the race really happened (all threads start together).
  EXPECT_GT(ixor_standin::CallCount("getChild"), static_cast<uint64_t>(kRounds));
}

}  // namespace
