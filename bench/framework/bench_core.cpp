// The framework core's call roads against the plain calls they stand for. A pair is "<pair>/subject"
// and "<pair>/baseline", with its target ratio in the context as "target:<pair>"; other benchmarks
// are reported as times. Every object pointer goes through DoNotOptimize on each iteration, so that
// neither side can be devirtualised or inlined away.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "framework/detail/error-impl.h"
#include "framework/detail/ixor_base-impl.h"
#include "standin_abi.h"

namespace {

using ixor::Ptr;
using ixor::View;
using ixor::detail::AbiPair;
using ixor::iface::com::ulmeda::ixor::IError;
using ixor::iface::com::ulmeda::ixor::ILogger;
using ixor::iface::com::ulmeda::ixor::LogLevel;
namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;

// ---- a platform method through its facade and slot caller, against a raw call of the slot ----------

struct FakePeer {
  // Must stay the first member: the facade and the raw call both take the object's address and
  // read the table pointer from its start.
  const void* const* table;
  int32_t threshold = 1;
  uint32_t priority = 0;
};

void NoCount(void*) noexcept {}
// Returns the answer and a null error together. With the default threshold of 1, level 1 gives {1,
// nullptr} and level 0 gives {0, nullptr}.
AbiPair<uint64_t> FakeIsEnabled(void* self, int32_t level) noexcept {
  return {level >= static_cast<FakePeer*>(self)->threshold ? 1u : 0u, nullptr};
}
// Stores the argument so that the call has an effect that can be read back after the loop.
IError* FakePriority(void* self, uint32_t priority) noexcept {
  static_cast<FakePeer*>(self)->priority = priority;
  return nullptr;
}

// A function's index is its slot number: 0 and 1 are the reference counting, 4 is isEnabled. The
// null slots must not be called.
const void* const kLoggerTable[6] = {reinterpret_cast<const void*>(&NoCount), reinterpret_cast<const void*>(&NoCount),
                                     nullptr, nullptr, reinterpret_cast<const void*>(&FakeIsEnabled), nullptr};
// Only slots 0, 1 and 3 are filled. The initialiser lists four entries, so slots 4 to 11 are null
// as well.
const void* const kBuilderTable[12] = {reinterpret_cast<const void*>(&NoCount),
                                       reinterpret_cast<const void*>(&NoCount),
                                       nullptr,
                                       reinterpret_cast<const void*>(&FakePriority)};

void FacadeIsEnabled(benchmark::State& state) {
  FakePeer peer{kLoggerTable};
  // The peer is no real ILogger; the cast works only because the facade goes through the table, so
  // the loop may call nothing but slot 4 on it.
  ILogger* logger = reinterpret_cast<ILogger*>(&peer);
  for (auto _ : state) {
    benchmark::DoNotOptimize(logger);
    bool enabled = logger->isEnabled(LogLevel::INFO);
    benchmark::DoNotOptimize(enabled);
  }
}
BENCHMARK(FacadeIsEnabled)->Name("facade_isEnabled/subject");

void RawIsEnabled(benchmark::State& state) {
  FakePeer peer{kLoggerTable};
  void* logger = &peer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(logger);
    // The function type spelled out here has to match FakeIsEnabled exactly, since the table holds
    // untyped pointers and the compiler can't check the call. Level 1 meets the peer's threshold,
    // so the answer is 1.
    const AbiPair<uint64_t> r = standin::SlotOf<AbiPair<uint64_t> (*)(void*, int32_t)>(logger, 4)(logger, 1);
    if (r.error != nullptr) std::abort();
    // Only the lowest bit of the returned value counts as the boolean.
    bool enabled = (r.value & 1) != 0;
    benchmark::DoNotOptimize(enabled);
  }
}
BENCHMARK(RawIsEnabled)->Name("facade_isEnabled/baseline");

void FacadePriority(benchmark::State& state) {
  FakePeer peer{kBuilderTable};
  auto* builder = reinterpret_cast<view::IImageOptionsBuilder*>(&peer);
  uint32_t priority = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(builder);
    // The argument changes on each pass, 1, 2, 3 and so on, so the store can't be treated as a
    // repeat. The unsigned counter wraps to 0 without harm.
    builder->priority(++priority);
  }
  benchmark::DoNotOptimize(peer.priority);
}
BENCHMARK(FacadePriority)->Name("facade_priority/subject");

void RawPriority(benchmark::State& state) {
  FakePeer peer{kBuilderTable};
  void* builder = &peer;
  uint32_t priority = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(builder);
    // Tests the returned error on each call, so the baseline carries that branch too; FakePriority
    // returns null and the abort isn't reached.
    if (standin::SlotOf<IError* (*)(void*, uint32_t)>(builder, 3)(builder, ++priority) != nullptr) std::abort();
  }
  benchmark::DoNotOptimize(peer.priority);
}
BENCHMARK(RawPriority)->Name("facade_priority/baseline");

// ---- one of the library's own objects through its table entry, against a C++ virtual call ----------

struct Listener : ixor::detail::Core<Listener, view::IImageLoadListener> {
  // Written by onProgress alone; the other callbacks are empty because the benchmarks don't call
  // them.
  float last = 0;
  void onStart(View<view::IImageLoadRequest>) {}
  void onProgress(View<view::IImageLoadRequest>, float progress) { last = progress; }
  void onSuccess(View<view::IImageLoadRequest>, View<view::IImage>) {}
  void onFailure(View<view::IImageLoadRequest>, const view::ImageLoadError&) {}
  void onCanceled(View<view::IImageLoadRequest>) {}
  void onPrefetchComplete(View<view::IImageLoadRequest>) {}
};

// The same member as an ordinary virtual function.
struct VirtualListener {
  virtual ~VirtualListener() = default;
  virtual void onProgress(void* request, float progress) = 0;
};
// Although the class is final, the benchmark calls it through a VirtualListener pointer, so the
// call still goes through the vtable.
struct VirtualListenerImpl final : VirtualListener {
  float last = 0;
  void onProgress(void*, float progress) override { last = progress; }
};

void EntryOnProgress(benchmark::State& state) {
  auto listener = ixor::make<Listener>();
  // The loop needs the address of the interface part, where the table pointer lies, and not that
  // of the Listener itself. The local listener stays in scope until the loop is over.
  void* self = ixor::detail::StaticQueryInterface<view::IImageLoadListener>(listener.get());
  float progress = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(self);
    // Slot 4 is onProgress in the listener's table. The null request is fine here because
    // Listener::onProgress ignores it.
    IError* error = standin::SlotOf<IError* (*)(void*, void*, float)>(self, 4)(self, nullptr, progress);
    if (error != nullptr) std::abort();
    // Past 16777216 adding 1 no longer changes a float, so a long run keeps storing the same
    // value. The baseline counts the same way, which keeps the two loops alike.
    progress += 1.0f;
  }
  benchmark::DoNotOptimize(listener->last);
}
BENCHMARK(EntryOnProgress)->Name("own_entry_onProgress/subject");

void VirtualOnProgress(benchmark::State& state) {
  VirtualListenerImpl impl;
  VirtualListener* listener = &impl;
  float progress = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(listener);
    listener->onProgress(nullptr, progress);
    progress += 1.0f;
  }
  // Reading the last stored value after the loop keeps the stores from being dropped as unused.
  benchmark::DoNotOptimize(impl.last);
}
BENCHMARK(VirtualOnProgress)->Name("own_entry_onProgress/baseline");

// ---- times only -----------------------------------------------------------------------------------

void AddRefRelease(benchmark::State& state) {
  auto listener = ixor::make<Listener>();
  void* self = ixor::detail::StaticQueryInterface<view::IImageLoadListener>(listener.get());
  for (auto _ : state) {
    benchmark::DoNotOptimize(self);
    // Adding comes before releasing, so the count never drops below the reference that listener
    // holds, and each pass leaves it where it started.
    standin::SlotOf<void (*)(void*)>(self, 0)(self);
    standin::SlotOf<void (*)(void*)>(self, 1)(self);
  }
}
BENCHMARK(AddRefRelease)->Name("own_addRef_release");

void QueryHit(benchmark::State& state) {
  auto listener = ixor::make<Listener>();
  // Starts from the base interface, so that the query in the loop has to look up the listener
  // interface by its identity. The object does implement it, which makes this the successful case.
  View<ixor::iface::com::ulmeda::ixor::IStandard> object(
      ixor::detail::StaticQueryInterface<ixor::iface::com::ulmeda::ixor::IStandard>(listener.get()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(object);
    // The result is owned by found and released at the end of each pass, so the time covers the
    // query together with that release.
    Ptr<view::IImageLoadListener> found = object.TryQueryInterface<view::IImageLoadListener>();
    benchmark::DoNotOptimize(found.get());
  }
}
BENCHMARK(QueryHit)->Name("own_query_hit");

}  // namespace

int main(int argc, char** argv) {
  // Has to come first: it removes the flags it knows from argv, and whatever remains is reported
  // as unrecognised and ends the program with 1 before anything runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The part after "target:" must equal the pair's name in the BENCHMARK lines, or the ratio can't
  // be matched to its subject and baseline. The two benchmarks that are times only have no entry.
  benchmark::AddCustomContext("target:facade_isEnabled", "1.3");
  benchmark::AddCustomContext("target:facade_priority", "1.3");
  benchmark::AddCustomContext("target:own_entry_onProgress", "1.3");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
