// The library's terminate handler as a host meets it: the product (and a probe built the same way)
// opened with dlopen and RTLD_LOCAL by a program that installs its own handler and carries none of the
// library's code. Every ending that passes through the library's code writes the library's one line
// and aborts; the host's handler is never called and stays installed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "ixor_standin.h"
#include "support/child_process.h"

namespace {

using support::Ending;
using support::RunInChild;

constexpr const char* kLine = "Ixor terminate called\n";
// The DSO entry's expected IProcess hash, restated; its IDso hash is given wrong on purpose below.
constexpr int32_t kIProcessHash = static_cast<int32_t>(0xa27169e6u);

void HostHandler() {
  std::fputs("host handler\n", stderr);
  std::_Exit(3);
}

using TerminateFn = void (*)();
using SetTerminateFn = TerminateFn (*)(TerminateFn);
using DsoEntry = void* (*)(void** out, int32_t idsoHash, int32_t processHash);

void* product = nullptr;
void* probe = nullptr;

template <class Fn>
Fn Symbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (address == nullptr) {
    std::fprintf(stderr, "no symbol %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(address);
}

class HostTerminate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::set_terminate(&HostHandler);
    // Node-API comes from node in a real process; here from stubs that trap.
    ASSERT_NE(dlopen(NAPI_STUBS, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    product = dlopen(PICTAVO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(product, nullptr) << dlerror();
    probe = dlopen(PROBE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
  }
  void SetUp() override {
    if (product == nullptr || probe == nullptr) GTEST_SKIP() << "a library did not load";
    ixor_standin::ResetAll();
  }
};

TEST_F(HostTerminate, TheLibrarysHandlerIsItsOwnAndLeavesTheHostsInstalled) {
  const auto terminate = Symbol<TerminateFn>(product, "_ZSt9terminatev");
  const auto setTerminate = Symbol<SetTerminateFn>(product, "_ZSt13set_terminatePFvvE");
  const auto getTerminate = Symbol<TerminateFn (*)()>(product, "_ZSt13get_terminatev");
  EXPECT_NE(terminate, &std::terminate) << "the host's own terminate is the C++ runtime's";
  for (TerminateFn handler : {static_cast<TerminateFn>(nullptr), &HostHandler}) {
    EXPECT_EQ(setTerminate(handler), terminate);
    EXPECT_EQ(getTerminate(), terminate);
  }
  EXPECT_EQ(std::get_terminate(), &HostHandler) << "the host's handler is untouched";
}

struct EndingCase {
  const char* name;  // the test's name: which path ends
  void (*run)();
};

void CallExportedTerminate() { Symbol<TerminateFn>(product, "_ZSt9terminatev")(); }

// Without a process object the entry can make no error object for its refusal of a foreign IDso hash
// (0): the barrier's last fallback gives up.
void DsoEntryWithoutErrorObjects() {
  ixor_standin::SetProcessAvailable(false);
  void* out = nullptr;
  (void)Symbol<DsoEntry>(product, "IxorGetDsoObject2")(&out, 0, kIProcessHash);
  std::fputs("the entry returned\n", stderr);
}

void LogWithoutLogger() {
  ixor_standin::SetProcessAvailable(false);
  Symbol<void (*)()>(probe, "ProbeLogWithoutLogger")();
}

template <const char* kName>
void CallProbe() {
  Symbol<void (*)()>(probe, kName)();
}
constexpr char kEscape[] = "ProbeEscapeNoexcept";
constexpr char kBarrier[] = "ProbeBarrierWithoutException";
constexpr char kJoinable[] = "ProbeJoinableThreadDestroyed";
constexpr char kUnwinding[] = "ProbeThrowWhileUnwinding";

class HostTerminateEnding : public HostTerminate, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(HostTerminateEnding, WritesTheOneLineAndAborts) {
  const Ending ending = RunInChild([] {
    GetParam().run();
    std::fputs("returned\n", stderr);
  });
  EXPECT_EQ(ending.err, kLine);
  EXPECT_EQ(ending.out, "");
  EXPECT_TRUE(WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == SIGABRT) << "status " << ending.status;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostTerminateEnding,
    ::testing::Values(EndingCase{"ExportedTerminateCalled", &CallExportedTerminate},
                      EndingCase{"DsoEntryWithoutErrorObjects", &DsoEntryWithoutErrorObjects},
                      EndingCase{"ExceptionLeavingANoexceptFunction", &CallProbe<kEscape>},
                      EndingCase{"BarrierWithNoExceptionInFlight", &CallProbe<kBarrier>},
                      EndingCase{"FirstLineOnALoggerThatCannotBeFound", &LogWithoutLogger},
                      EndingCase{"JoinableThreadHandleDestroyed", &CallProbe<kJoinable>},
                      EndingCase{"DestructorThrowingDuringUnwinding", &CallProbe<kUnwinding>}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST_F(HostTerminate, TheHostsOwnEndingsStayTheHosts) {
  const Ending ending = RunInChild([] { std::terminate(); });
  EXPECT_EQ(ending.err, "host handler\n");
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 3) << "status " << ending.status;
}

}  // namespace
