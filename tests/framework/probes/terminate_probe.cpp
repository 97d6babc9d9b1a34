// A shared object built from the library's framework objects the way the product is, with entries
// that reach the termination paths the product's own entries do not expose.
#include <stdexcept>
#include <thread>

#include "framework/detail/barrier-impl.h"
#include "framework/log-inl.h"

namespace {

constinit const ixor::CxxLogger probeLogger{"pictavo.probe"};

[[gnu::noinline]] void Throws() { throw std::runtime_error("escaped a noexcept function"); }

}  // namespace

extern "C" {

[[gnu::visibility("default")]] void ProbeEscapeNoexcept() noexcept { Throws(); }

// The barrier asked with no exception in flight.
[[gnu::visibility("default")]] void ProbeBarrierWithoutException() noexcept {
  (void)ixor::detail::CurrentExceptionAsError();
}

// The first line on a logger whose lookup fails.
[[gnu::visibility("default")]] void ProbeLogWithoutLogger() noexcept {
  ixor::LogMessage m(probeLogger, ixor::LogLevel::INFO);
  if (m.IsEnabled()) m.GetStream() << "never";
}

// A thread handle destroyed while its thread can still be joined.
[[gnu::visibility("default")]] void ProbeJoinableThreadDestroyed() noexcept {
  std::thread t([] {});
}

// A destructor that throws while another exception unwinds it.
[[gnu::visibility("default")]] void ProbeThrowWhileUnwinding() noexcept {
  struct ThrowsOnDestruction {
    ~ThrowsOnDestruction() noexcept(false) { throw std::logic_error("second exception"); }
  };
  try {
    ThrowsOnDestruction d;
    Throws();
  } catch (...) {
  }
}

}
