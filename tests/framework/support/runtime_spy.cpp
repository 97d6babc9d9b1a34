/*
 * Interposes the two array functions: each finds the next definition of its own name, forwards the
 * call and, while recording, keeps the arguments. The mode switches are atomics read on every
 * call, and the mutex guards just the two vectors of recorded calls.
 */
#include "support/runtime_spy.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "framework/abi/runtime.h"
#include "ixor_standin.h"

namespace pictavo_test {
namespace {

using IError = ixor::iface::com::ulmeda::ixor::IError;
using ChangeCapacityFn = IError* (*)(IxorAbiArray*, IxorArraySchema, IxorArrayElementCallback, uint64_t,
                                     IxorArrayHole*, uint32_t);
using FinishDestroyFn = IError* (*)(IxorAbiArray*, IxorArraySchema);

std::atomic<bool> recording{false};
std::atomic<bool> short_change{false};
std::atomic<bool> failing_destroy{false};
std::mutex mutex;
std::vector<ChangeCapacityCall> change_calls;
std::vector<FinishDestroyCall> destroy_calls;

// RTLD_NEXT starts the search after the object that holds this code; a plain lookup could find the
// spy's own definition and recurse without end.
template <class Fn>
Fn Next(const char* name) {
  void* const fn = dlsym(RTLD_NEXT, name);
  if (fn == nullptr) {
    std::fprintf(stderr, "runtime spy: no %s after the test program\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(fn);
}

}  // namespace

void RuntimeSpy::Start() {
  std::lock_guard lock(mutex);
  change_calls.clear();
  destroy_calls.clear();
  short_change = false;
  failing_destroy = false;
  // Set last, so that a call on another thread does not record before the old calls and modes are
  // cleared.
  recording = true;
}

// The recorded calls stay readable after this; the next Start clears them.
void RuntimeSpy::Stop() {
  recording = false;
  short_change = false;
  failing_destroy = false;
}

std::vector<ChangeCapacityCall> RuntimeSpy::ChangeCapacityCalls() {
  std::lock_guard lock(mutex);
  return change_calls;
}

std::vector<FinishDestroyCall> RuntimeSpy::FinishDestroyCalls() {
  std::lock_guard lock(mutex);
  return destroy_calls;
}

void RuntimeSpy::SetShortChange(bool enabled) { short_change = enabled; }

void RuntimeSpy::SetFailingFinishDestroy(bool enabled) { failing_destroy = enabled; }

}  // namespace pictavo_test

using pictavo_test::ChangeCapacityCall;
using pictavo_test::FinishDestroyCall;

extern "C" ixor::iface::com::ulmeda::ixor::IError* IxorArrayChangeCapacity(IxorAbiArray* array, IxorArraySchema schema,
                                                                            IxorArrayElementCallback callback,
                                                                            uint64_t newCapacity, IxorArrayHole* hole,
                                                                            uint32_t flags) {
  using namespace pictavo_test;
  static const auto next = Next<ChangeCapacityFn>("IxorArrayChangeCapacity");
  if (!recording) return next(array, schema, callback, newCapacity, hole, flags);
  ChangeCapacityCall call{array, schema, callback, newCapacity, hole != nullptr, {}, {}, flags, false};
  if (hole != nullptr) call.hole_before = *hole;
  // With short_change the runtime is not called, so hole_after equals hole_before and the call is
  // kept as not failed.
  IError* const error = short_change ? nullptr : next(array, schema, callback, newCapacity, hole, flags);
  if (hole != nullptr) call.hole_after = *hole;
  call.failed = error != nullptr;
  // Locked after the runtime returns, so element callbacks run without the mutex held. A nested
  // call is therefore recorded before the outer one.
  std::lock_guard lock(mutex);
  change_calls.push_back(call);
  return error;
}

extern "C" ixor::iface::com::ulmeda::ixor::IError* IxorArrayFinishDestroy(IxorAbiArray* array, IxorArraySchema schema) {
  using namespace pictavo_test;
  static const auto next = Next<FinishDestroyFn>("IxorArrayFinishDestroy");
  if (recording) {
    std::lock_guard lock(mutex);
    destroy_calls.push_back({array, schema});
  }
  IError* const error = next(array, schema);
  // Just a success is replaced; a real error passes through unchanged. The switch works without
  // recording too, until Start or Stop clears it.
  if (error == nullptr && failing_destroy) {
    return static_cast<IError*>(ixor_standin::MakeErrorObject("com.ulmeda.ixor.ForeignError", "destroy failed"));
  }
  return error;
}

namespace pictavo_test {

void ArrayRuntimeTest::Reset() {
  RuntimeSpy::Stop();
  ixor_standin::ResetAll();
}

}  // namespace pictavo_test
