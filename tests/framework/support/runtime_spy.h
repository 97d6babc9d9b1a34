// A pass-through spy on the runtime's two array functions, linked into every framework test program.
// The library's calls land here first (a definition in the program wins over the runtime's); the spy
// forwards them to libixor.so and, while recording, keeps their arguments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/abi/array-inl.h"

namespace pictavo_test {

struct ChangeCapacityCall {
  const IxorAbiArray* array;
  IxorArraySchema schema;
  IxorArrayElementCallback callback;
  uint64_t new_capacity;
  bool has_hole;
  IxorArrayHole hole_before;  // as the library handed it over
  IxorArrayHole hole_after;   // as the runtime left it
  uint32_t flags;
  bool failed;  // the runtime returned an error object
};

struct FinishDestroyCall {
  const IxorAbiArray* array;
  IxorArraySchema schema;
};

class RuntimeSpy {
 public:
  // Starts recording afresh; Stop (or the next Start) ends it. Every mode goes back to pass-through.
  static void Start();
  static void Stop();
  static std::vector<ChangeCapacityCall> ChangeCapacityCalls();
  static std::vector<FinishDestroyCall> FinishDestroyCalls();
  // While set, IxorArrayChangeCapacity answers success without touching the record: a runtime that
  // breaks its promise of the new capacity.
  static void SetShortChange(bool enabled);
  // While set, IxorArrayFinishDestroy frees the block and then answers a new error object all the same:
  // a runtime reporting a failure that the library cannot throw from a destructor.
  static void SetFailingFinishDestroy(bool enabled);
};

// Stops recording when it leaves scope.
struct ScopedRuntimeSpy {
  ScopedRuntimeSpy() { RuntimeSpy::Start(); }
  ~ScopedRuntimeSpy() { RuntimeSpy::Stop(); }
  ScopedRuntimeSpy(const ScopedRuntimeSpy&) = delete;
  ScopedRuntimeSpy& operator=(const ScopedRuntimeSpy&) = delete;
};

// A fixture for array tests: the spy passing through and the stand-in at its defaults, before and after.
class ArrayRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

 private:
  static void Reset();
};

}  // namespace pictavo_test
