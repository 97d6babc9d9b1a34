// labels: tsan
// The process object: asked for on first use, asked again after a failure, then kept. The tests run in
// declaration order in one process and depend on it: the first GetProcess of the program fails.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "framework/abi/runtime.h"
#include "framework/detail/error-impl.h"
#include "framework/detail/process-impl.h"
#include "ixor_standin.h"

namespace {

using ixor::detail::ProcessAbiMismatchErrorT;
using ixor::iface::com::ulmeda::ixor::IProcess;
namespace errors = ixor::iface::com::ulmeda::ixor::_ixor_;

static_assert(std::is_base_of_v<std::runtime_error, ProcessAbiMismatchErrorT<>>);
static_assert(!std::is_base_of_v<errors::BaseError<>, ProcessAbiMismatchErrorT<>>,
              "not a framework error: it cannot have an error object");

uint64_t Asked() { return ixor_standin::CallCount("IxorGetProcessObject"); }

// The process object as the runtime hands it out, and its count before the library touched it.
struct Baseline {
  IProcess* process = nullptr;
  uint64_t refs = 0;
};
Baseline& Base() {
  static Baseline base = [] {
    Baseline b;
    b.process = IxorGetProcessObject(IProcess::kTypeHash);
    b.refs = ixor_standin::RefCount(b.process);
    return b;
  }();
  return base;
}

void ExpectCountUnchanged() { EXPECT_EQ(ixor_standin::RefCount(Base().process), Base().refs); }

TEST(Process, AFirstCallWithoutAProcessObjectThrowsAbiMismatch) {
  ASSERT_NE(Base().process, nullptr);
  ixor_standin::ResetAll();
  ixor_standin::SetProcessAvailable(false);
  try {
    (void)ixor::GetProcess();
    ADD_FAILURE() << "no exception";
  } catch (const ProcessAbiMismatchErrorT<>& e) {
    EXPECT_STREQ(e.what(), "IXOR ABI mismatch");
  }
  EXPECT_EQ(Asked(), 1u);
  // Still failing: asked again, every time.
  EXPECT_THROW((void)ixor::GetProcess(), std::runtime_error);
  EXPECT_EQ(Asked(), 2u);
  ExpectCountUnchanged();
}

TEST(Process, ConcurrentFailingCallsEachAskAgain) {
  ixor_standin::ResetCounts();
  ixor_standin::SetProcessAvailable(false);
  constexpr int kThreads = 8;
  std::atomic<int> thrown{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      try {
        (void)ixor::GetProcess();
      } catch (const ProcessAbiMismatchErrorT<>&) {
        ++thrown;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(thrown.load(), kThreads);
  EXPECT_EQ(Asked(), static_cast<uint64_t>(kThreads));
}

TEST(Process, TheNextCallAsksAgainAndSucceeds) {
  ixor_standin::ResetCounts();
  ixor_standin::SetProcessAvailable(true);
  EXPECT_EQ(ixor::GetProcess().get(), Base().process);
  EXPECT_EQ(Asked(), 1u);
  ExpectCountUnchanged();
}

TEST(Process, LaterCallsDoNotAskAndTheObjectIsKept) {
  ixor_standin::ResetCounts();
  // Even a runtime that has lost it since: the first answer is kept for the life of the process.
  ixor_standin::SetProcessAvailable(false);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ixor::GetProcess().get(), Base().process);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 1000; ++j) EXPECT_EQ(ixor::GetProcess().get(), Base().process);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Asked(), 0u);
  ixor_standin::SetProcessAvailable(true);
  ExpectCountUnchanged();
}

TEST(Process, UsingTheObjectThroughItsViewTakesNoReference) {
  {
    auto process = ixor::GetProcess();
    auto copy = process;
    auto error = process->makeError("com.ulmeda.ixor.ForeignError", "m");
    EXPECT_TRUE(error);
  }
  ExpectCountUnchanged();
}

}  // namespace
