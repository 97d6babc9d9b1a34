// A reload, from one updateProps with a source {uri, priority, width, height} and a resize mode up to
// the load call (the toolkit only records it), against the same platform calls made directly through
// the tables: the pair "component_reload". Then the heap that the library adds per reload, and what of
// it is left once the load's callbacks are over: "figures/component_reload_heap".
//
// Both sides run in this process over the same stand-in objects, with every log level off (a log site
// then costs its isEnabled call, which the baseline makes too). The heap is counted by replacing the
// allocator; the library's share is the subject's bytes minus the baseline's, which makes the same
// platform calls and so the same allocations inside the stand-ins. What is left is the net change of
// live heap bytes over held loads driven through their callbacks and finished: a loader kept by
// mistake would leave its 32 bytes and its references per load.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "framework/detail/call-impl.h"
#include "framework/detail/process-impl.h"
#include "framework/log-inl.h"
#include "ixor_standin.h"
#include "reacthost_standin.h"
#include "src/PictavoComponent/PictavoComponentViewManager.h"
#include "uitoolkit_standin.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_realloc(void*, size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Heap counters: bytes handed out, and bytes live (by usable size, so that frees can be subtracted).
std::atomic<uint64_t> allocatedBytes{0};
std::atomic<int64_t> liveBytes{0};

void Count(void* p, size_t requested) {
  if (p == nullptr) return;
  allocatedBytes.fetch_add(requested, std::memory_order_relaxed);
  liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}
void Uncount(void* p) {
  if (p != nullptr) liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {
[[gnu::visibility("default")]] void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Count(p, n);
  return p;
}
[[gnu::visibility("default")]] void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  Count(p, n * size);
  return p;
}
[[gnu::visibility("default")]] void* realloc(void* old, size_t n) {
  const int64_t oldBytes = old != nullptr ? static_cast<int64_t>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  if (p == nullptr && n != 0) return nullptr;  // the old block stays
  liveBytes.fetch_sub(oldBytes, std::memory_order_relaxed);
  Count(p, n);
  return p;
}
[[gnu::visibility("default")]] void* aligned_alloc(size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  Count(p, n);
  return p;
}
[[gnu::visibility("default")]] int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  Count(p, n);
  *out = p;
  return 0;
}
[[gnu::visibility("default")]] void free(void* p) {
  Uncount(p);
  __libc_free(p);
}
}

namespace {

using ixor::detail::AbiPair;
using ixor::detail::CallSlot;
using ixor::detail::IError;
using reacthost_standin::JsValue;
namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;
namespace react = ixor::iface::com::ulmeda::tavrin::uitoolkit::react;
using Size = ixor::iface::com::ulmeda::tavrin::uitoolkit::graphics::Size;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_reload: %s failed\n", what);
  std::abort();
}
void Check(IError* error, const char* what) {
  if (error != nullptr) Die(what);
}
template <class V>
V Value(AbiPair<V> result, const char* what) {
  Check(result.error, what);
  return result.value;
}

// The objects both sides work on: a view module, an image view, a context, and the update.
struct World {
  void* module = nullptr;
  void* imageView = nullptr;
  void* context = nullptr;
  void* update = nullptr;
  void* listener = nullptr;  // the baseline's: a table that answers nothing, never called in RECORD mode
  void* source = nullptr;    // the baseline's kept source
  ixor::Ptr<pictavo::PictavoComponentViewManager> manager;
};

void NoCount(void*) noexcept {}
const void* const kListenerTable[9] = {reinterpret_cast<const void*>(&NoCount), reinterpret_cast<const void*>(&NoCount)};
const void* const* listenerObject = kListenerTable;

World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    for (int level = 0; level <= 4; ++level) ixor_standin::SetLogLevelEnabled("", level, false);
    uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kRecord);
    w->module = uitoolkit_standin::NewViewModule();
    w->imageView = uitoolkit_standin::NewImageView();
    w->context = reacthost_standin::MakeContext();
    w->update = reacthost_standin::MakeJsObject(JsValue::Obj(
        {{"resizeMode", "contain"},
         {"source", JsValue::Obj({{"uri", "file:///images/poster.png"}, {"priority", "high"}, {"width", 640.0},
                                  {"height", 360.0}})}}));
    w->listener = &listenerObject;
    w->manager = ixor::make<pictavo::PictavoComponentViewManager>(
        ixor::View<view::IViewModule>(static_cast<view::IViewModule*>(w->module)));
    w->manager->updateContext(ixor::View<react::IContext>(static_cast<react::IContext*>(w->context)));
    return w;
  }();
  return *world;
}

void SubjectReload(World& w) {
  w.manager->updateProps(ixor::View<view::IView>(static_cast<view::IView*>(w.imageView)),
                         ixor::View<react::IJsObject>(static_cast<react::IJsObject*>(w.update)));
}

// ---- the same platform calls, made directly ----------------------------------------------------------

bool IsEnabled(void* logger, ixor::LogLevel level) {
  return (Value(CallSlot<AbiPair<uint8_t>>(logger, 4, static_cast<int32_t>(level)), "isEnabled") & 1) != 0;
}
void* Query(void* object, ixor::StringView name, uint32_t hash) {
  return reinterpret_cast<void*>(
      Value(CallSlot<AbiPair<uint64_t>>(object, 2, name.data(), uint64_t{name.size()}, static_cast<int32_t>(hash), 0),
            "tryQueryInterface"));
}
ixor::String GetString(void* object, std::string_view key) {
  ixor::String out;
  Check(CallSlot<IError*>(object, 7, out.Abi(), key.data(), uint64_t{key.size()}), "getString");
  return out;
}
bool Has(const ixor::detail::StringArray& keys, std::string_view key) {
  for (const auto& k : keys) {
    if (k == ixor::StringView(key)) return true;
  }
  return false;
}

void BaselineReload(World& w, void* logger) {
  using ixor::LogLevel;
  {
    ixor::detail::StringArray keys;
    Check(CallSlot<IError*>(w.update, 3, keys.Abi()), "getAllKeys");
    for (const auto& key : keys) {
      if (key == ixor::StringView("resizeMode")) {
        ixor::String mode = GetString(w.update, "resizeMode");
        (void)IsEnabled(logger, LogLevel::INFO);
        void* imageView = Query(w.imageView, view::IImageView::kName, view::IImageView::kTypeHash);
        (void)IsEnabled(logger, LogLevel::INFO);
        const view::Fit fit = mode == ixor::StringView("contain") ? view::Fit::CONTAIN : view::Fit::COVER;
        Check(CallSlot<IError*>(imageView, 45, &fit), "setFit");
        ixor::detail::RawRelease(imageView);
      }
      if (key == ixor::StringView("source")) {
        void* object = Value(CallSlot<AbiPair<void*>>(w.update, 12, "source", uint64_t{6}), "getObject");
        (void)IsEnabled(logger, LogLevel::INFO);
        ixor::detail::RawAddRef(object);
        if (w.source != nullptr) ixor::detail::RawRelease(w.source);
        w.source = object;
        ixor::detail::RawRelease(object);
      }
    }
  }
  (void)IsEnabled(logger, LogLevel::DEBUG);
  void* imageView = Query(w.imageView, view::IImageView::kName, view::IImageView::kTypeHash);
  void* builder = Value(CallSlot<AbiPair<void*>>(w.module, 14), "makeImageOptionsBuilder");
  {
    ixor::detail::StringArray keys;
    Check(CallSlot<IError*>(w.source, 3, keys.Abi()), "getAllKeys");
    const ixor::String uri = Has(keys, "uri") ? GetString(w.source, "uri") : ixor::String();
    const ixor::String priority = Has(keys, "priority") ? GetString(w.source, "priority") : ixor::String();
    const ixor::String cache = Has(keys, "cache") ? GetString(w.source, "cache") : ixor::String();
    (void)IsEnabled(logger, LogLevel::INFO);
    Check(CallSlot<IError*>(builder, 3, uint32_t{priority == ixor::StringView("high") ? 3u : 2u}), "priority");
    (void)IsEnabled(logger, LogLevel::INFO);
    const view::ImageCachePreference preference = view::ImageCachePreference::DEFAULT;
    Check(CallSlot<IError*>(builder, 4, &preference), "cachePreference");
    const uint8_t fit = Value(CallSlot<AbiPair<uint8_t>>(imageView, 46), "getFit");
    if (fit != 3 && fit != 4) {
      if (Has(keys, "height") && Has(keys, "width") &&
          Value(CallSlot<AbiPair<uint8_t>>(w.source, 4, "height", uint64_t{6}), "getElementValueType") == 4 &&
          Value(CallSlot<AbiPair<uint8_t>>(w.source, 4, "width", uint64_t{5}), "getElementValueType") == 4) {
        const double height = Value(CallSlot<AbiPair<double>>(w.source, 9, "height", uint64_t{6}), "getDouble");
        const double width = Value(CallSlot<AbiPair<double>>(w.source, 9, "width", uint64_t{5}), "getDouble");
        Check(CallSlot<IError*>(builder, 5, Size{static_cast<float>(width), static_cast<float>(height)}), "preferredSize");
      }
      const view::AspectRatioMode mode = view::AspectRatioMode::KEEP_ASPECT_RATIO;
      Check(CallSlot<IError*>(builder, 7, &mode), "aspectRatioMode");
    }
    void* emitter = Value(CallSlot<AbiPair<void*>>(w.context, 3), "getEventEmitter");
    void* loader = Value(CallSlot<AbiPair<void*>>(w.module, 13), "makeImageLoader");
    void* options = Value(CallSlot<AbiPair<void*>>(builder, 11), "build");
    void* request = Value(CallSlot<AbiPair<void*>>(loader, 3, uri.data(), uint64_t{uri.size()}, w.listener, options), "load");
    ixor::detail::RawRelease(request);
    ixor::detail::RawRelease(options);
    ixor::detail::RawRelease(loader);
    ixor::detail::RawRelease(emitter);
  }
  ixor::detail::RawRelease(builder);
  ixor::detail::RawRelease(imageView);
}

// The toolkit keeps a bounded record of load calls, the same work for both sides.
void Subject(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) SubjectReload(w);
}
BENCHMARK(Subject)->Name("component_reload/subject");

void Baseline(benchmark::State& state) {
  World& w = TheWorld();
  void* logger = ixor::imageLogger.GetLoggerPointer();
  for (auto _ : state) BaselineReload(w, logger);
}
BENCHMARK(Baseline)->Name("component_reload/baseline");

// Bytes allocated by one reload of each side, and the bytes still live after `body`.
template <class F>
void Measure(F&& body, uint64_t* allocated, int64_t* left) {
  const uint64_t a0 = allocatedBytes.load();
  const int64_t l0 = liveBytes.load();
  body();
  *allocated = allocatedBytes.load() - a0;
  *left = liveBytes.load() - l0;
}

// Set when a load left heap memory behind; the program then fails (an error inside a repeated
// benchmark would spoil its aggregates instead).
bool heapLeft = false;

void HeapFigures(benchmark::State& state) {
  World& w = TheWorld();
  void* logger = ixor::imageLogger.GetLoggerPointer();
  constexpr int kRounds = 64;
  uint64_t subjectBytes = 0, baselineBytes = 0;
  int64_t subjectLeft = 0;
  for (auto _ : state) {
    // Warm both sides up: the stand-ins' books grow on first use of a name.
    SubjectReload(w);
    BaselineReload(w, logger);
    (void)uitoolkit_standin::TakeLoadCalls();
    int64_t ignored = 0;
    Measure([&] { for (int i = 0; i < kRounds; ++i) BaselineReload(w, logger); }, &baselineBytes, &ignored);
    (void)uitoolkit_standin::TakeLoadCalls();
    Measure([&] { for (int i = 0; i < kRounds; ++i) SubjectReload(w); }, &subjectBytes, &ignored);
    (void)uitoolkit_standin::TakeLoadCalls();

    // What is left once a held load's callbacks are over: the loader and everything it holds go with
    // the toolkit's last reference.
    uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kManual);
    reacthost_standin::SetPayloadCallsPerEmit(1);
    auto oneLoad = [&] {
      SubjectReload(w);
      for (const auto& call : uitoolkit_standin::TakeLoadCalls()) {
        (void)uitoolkit_standin::CallOnStart(call.id);
        (void)uitoolkit_standin::CallOnProgress(call.id, 50.0f);
        (void)uitoolkit_standin::CallOnSuccess(call.id, 8, 8);
        (void)uitoolkit_standin::FinishLoad(call.id);
      }
      reacthost_standin::ClearEvents();
    };
    // Warm up until the stand-ins' own records have reached their size, so that what stays is ours.
    for (int i = 0; i < 2 * kRounds; ++i) oneLoad();
    uint64_t unused = 0;
    Measure([&] { for (int i = 0; i < kRounds; ++i) oneLoad(); }, &unused, &subjectLeft);
    uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kRecord);
  }
  if (subjectLeft != 0) heapLeft = true;
  state.counters["library_bytes_per_reload"] =
      static_cast<double>(static_cast<int64_t>(subjectBytes) - static_cast<int64_t>(baselineBytes)) / kRounds;
  state.counters["subject_bytes_per_reload"] = static_cast<double>(subjectBytes) / kRounds;
  state.counters["baseline_bytes_per_reload"] = static_cast<double>(baselineBytes) / kRounds;
  state.counters["bytes_left_after_callbacks"] = static_cast<double>(subjectLeft);
}
BENCHMARK(HeapFigures)->Name("figures/component_reload_heap")->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("target:component_reload", "1.3");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (heapLeft) {
    std::fprintf(stderr, "bench_reload: heap memory is left once the loads' callbacks are over\n");
    return 1;
  }
  return 0;
}
