// The library's own terminate handler: it cannot be replaced, and every way of giving up on an exception
// ends the process with exactly one line on standard error. The endings run in a forked child whose
// standard output and error are compared byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/detail/barrier-impl.h"
#include "framework/detail/error-impl.h"
#include "ixor_standin.h"
#include "support/child_process.h"

namespace {

constexpr const char* kLine = "Ixor terminate called\n";

using support::Ending;
using support::RunInChild;

void ExpectTheOneLine(const Ending& ending) {
  EXPECT_EQ(ending.err, kLine);
  EXPECT_EQ(ending.out, "");
  EXPECT_TRUE(WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == SIGABRT) << "status " << ending.status;
}

[[gnu::noinline]] void Throws() { throw std::runtime_error("escaped a noexcept function"); }

[[gnu::noinline]] void Escapes() noexcept { Throws(); }

void ForeignHandler() {
  std::fputs("foreign handler\n", stderr);
  std::_Exit(3);
}

TEST(Terminate, SetTerminateIgnoresEveryHandler) {
  // Twice the same handler: a second call would hand back the first if anything were stored.
  for (std::terminate_handler handler :
       {static_cast<std::terminate_handler>(nullptr), &ForeignHandler, &ForeignHandler}) {
    EXPECT_EQ(std::set_terminate(handler), &std::terminate);
    EXPECT_EQ(std::get_terminate(), &std::terminate);
  }
}

TEST(Terminate, AnExceptionLeavingANoexceptFunctionWritesTheOneLine) {
  ExpectTheOneLine(RunInChild([] { Escapes(); }));
}

TEST(Terminate, AnInstalledHandlerIsNeverCalled) {
  ExpectTheOneLine(RunInChild([] {
    std::set_terminate(&ForeignHandler);
    Escapes();
  }));
}

TEST(Terminate, AnExceptionThatNobodyCatchesWritesTheOneLine) {
  // Thrown on a thread of its own, outside the test runner's handlers.
  ExpectTheOneLine(RunInChild([] {
    std::thread([] { throw std::logic_error("uncaught"); }).join();
  }));
}

TEST(Terminate, ACallOfTerminateWritesTheOneLine) {
  ExpectTheOneLine(RunInChild([] { std::terminate(); }));
}

TEST(Terminate, TheBarriersLastFallbackWritesTheOneLine) {
  ExpectTheOneLine(RunInChild([] {
    ixor_standin::FailNth("makeError", 1, "com.ulmeda.ixor.OutOfMemoryError");
    ixor_standin::FailNth("makeError", 2, "com.ulmeda.ixor.OutOfMemoryError");
    try {
      throw std::runtime_error("no error object for this");
    } catch (...) {
      (void)ixor::detail::CurrentExceptionAsError();
    }
  }));
}

}  // namespace
