// A successful call into one of the library's objects through its table, and a platform call through
// its facade, allocate nothing.
//
// Counted: every form of the global operator new of this program, which is what the library's code
// allocates with. malloc is not interposed: the stand-in runtime is a separate library that a test of
// the library's own road need not count, and the runner's allocations would need filtering out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "framework/detail/error-impl.h"
#include "framework/detail/ixor_base-impl.h"
#include "ixor_standin.h"
#include "standin_abi.h"
#include "support/quiet_listener.h"

namespace {
// Off except inside NewsDuring, so set-up and gtest's own work outside it do not disturb the
// count.
std::atomic<bool> g_counting{false};
std::atomic<long> g_news{0};

// The replaced forms of operator new end here, directly or through another form, so one counter
// covers them. The default alignment is what malloc already guarantees; only a larger one takes
// the aligned_alloc road.
void* Counted(size_t n, std::align_val_t align = std::align_val_t{alignof(std::max_align_t)}) {
  if (g_counting.load(std::memory_order_relaxed)) g_news.fetch_add(1, std::memory_order_relaxed);
  const size_t a = static_cast<size_t>(align);
  // malloc(0) may return null, which the next line would take for a failure, so one byte is asked
  // for instead. aligned_alloc wants a size that is a multiple of the alignment: 40 bytes at 32
  // become (40 + 31) / 32 * 32 = 64.
  void* p = a <= alignof(std::max_align_t) ? std::malloc(n ? n : 1) : std::aligned_alloc(a, (n + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(size_t n) { return Counted(n); }
void* operator new[](size_t n) { return Counted(n); }
void* operator new(size_t n, std::align_val_t a) { return Counted(n, a); }
void* operator new[](size_t n, std::align_val_t a) { return Counted(n, a); }
// The nothrow form reports failure as null, so the bad_alloc from Counted has to stop here;
// leaving a noexcept function it would end the process.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
// Memory from malloc and from aligned_alloc alike goes back through free, so the forms below can
// ignore size and alignment. They are replaced together with the news, or a block could reach a
// delete that does not match it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using ixor::Ptr;
using ixor::StringView;
using ixor::View;
using ixor::detail::AbiPair;
using ixor::iface::com::ulmeda::ixor::IError;
using ixor::iface::com::ulmeda::ixor::ILogger;
using ixor::iface::com::ulmeda::ixor::LogLevel;
namespace react = ixor::iface::com::ulmeda::tavrin::uitoolkit::react;
namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;

struct Listener : support::QuietListener<Listener> {
  float last = 0;
  void onProgress(View<view::IImageLoadRequest>, float progress) { last = progress; }
};

struct Manager : ixor::detail::Core<Manager, react::IViewManager> {
  Ptr<view::IView> makeView() { return nullptr; }
};

// Hands out another reference to a manager made beforehand, so the entry is measured without the
// cost of making an object.
struct Factory : ixor::detail::Core<Factory, react::IViewManagerFactory> {
  Ptr<react::IViewManager> manager;
  Ptr<react::IViewManager> makeViewManager(StringView) { return manager; }
};

// operator new calls made by `call`, run many times.
long NewsDuring(const std::function<void()>& call) {
  // Zero first, then switch on. The call is already wrapped in a std::function by now, so the
  // wrapping is not counted. A single allocation in the first of the thousand runs is enough to
  // fail a check for zero.
  g_news = 0;
  g_counting = true;
  for (int i = 0; i < 1000; ++i) call();
  g_counting = false;
  return g_news.load();
}

// A platform logger laid by hand: isEnabled answers yes, log accepts.
void* FakeLog(void*, int32_t, const char*, uint64_t, void*) noexcept { return nullptr; }
AbiPair<uint64_t> FakeIsEnabled(void*, int32_t) noexcept { return {1, nullptr}; }
// Serves as both addRef and release: the logger lives on the stack and has no count to keep.
void FakeCount(void*) noexcept {}
// In slot order: addRef, release, query, log, isEnabled, getChild. The two null slots are ones the
// test does not call.
const void* const kLoggerTable[6] = {reinterpret_cast<const void*>(&FakeCount),
                                     reinterpret_cast<const void*>(&FakeCount),
                                     nullptr,
                                     reinterpret_cast<const void*>(&FakeLog),
                                     reinterpret_cast<const void*>(&FakeIsEnabled),
                                     nullptr};

TEST(Allocation, EntryCallsOfOwnObjectsAllocateNothing) {
  ixor_standin::ResetAll();
  auto listener = ixor::make<Listener>();
  auto factory = ixor::make<Factory>();
  auto manager = ixor::make<Manager>();
  factory->manager = Ptr<react::IViewManager>(manager);
  void* listenerSelf = ixor::detail::StaticQueryInterface<view::IImageLoadListener>(listener.get());
  void* factorySelf = ixor::detail::StaticQueryInterface<react::IViewManagerFactory>(factory.get());

  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"void entry with a float",
       [&] {
         IError* e = standin::SlotOf<IError* (*)(void*, void*, float)>(listenerSelf, 4)(listenerSelf, nullptr, 42.0f);
         EXPECT_EQ(e, nullptr);
       }},
      {"entry returning an interface",
       [&] {
         auto r = standin::SlotOf<AbiPair<void*> (*)(void*, const char*, uint64_t)>(factorySelf, 3)(factorySelf, "name", 4);
         ASSERT_EQ(r.error, nullptr);
         standin::SlotOf<void (*)(void*)>(r.value, 1)(r.value);  // the caller's reference given back
       }},
      {"query that hits",
       [&] {
         const StringView name = view::IImageLoadListener::kName;
         auto r = standin::SlotOf<AbiPair<uint64_t> (*)(void*, const char*, uint64_t, int32_t, int32_t)>(listenerSelf, 2)(
             listenerSelf, name.data(), name.size(), static_cast<int32_t>(view::IImageLoadListener::kTypeHash), 0);
         ASSERT_EQ(r.error, nullptr);
         // A hit has added a reference, returned as an integer in the value word. Without this
         // release the listener's final count would be 1001, not 1.
         standin::SlotOf<void (*)(void*)>(reinterpret_cast<void*>(r.value), 1)(reinterpret_cast<void*>(r.value));
       }},
      {"addRef and release",
       [&] {
         // Add before release: the other way round the count would fall from 1 to 0 and the
         // listener would be destroyed under the test.
         standin::SlotOf<void (*)(void*)>(listenerSelf, 0)(listenerSelf);
         standin::SlotOf<void (*)(void*)>(listenerSelf, 1)(listenerSelf);
       }},
      {"own object through its facade",
       [&] { reinterpret_cast<view::IImageLoadListener*>(listenerSelf)->onProgress(nullptr, 1.0f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NewsDuring(c.call), 0);
  }
  // The first case left 42 here, so 1 proves that the facade call reached the object too.
  EXPECT_EQ(listener->last, 1.0f);
  EXPECT_EQ(listener->RefCountForTesting(), 1u);
  EXPECT_EQ(manager->RefCountForTesting(), 2u);  // ours and the factory's
}

TEST(Allocation, PlatformCallsThroughTheirFacadesAllocateNothing) {
  // An interface pointer addresses a word that holds the table's address, so a struct of one
  // pointer is enough to act as an object.
  struct {
    const void* const* table = kLoggerTable;
  } logger;
  auto* iface = reinterpret_cast<ILogger*>(&logger);
  const std::string text(100, 't');
  EXPECT_EQ(NewsDuring([&] { EXPECT_TRUE(iface->isEnabled(LogLevel::WARNING)); }), 0);
  EXPECT_EQ(NewsDuring([&] { iface->log(LogLevel::ERROR, text, View<IError>{}); }), 0);
}

TEST(Allocation, TheCounterSeesTheLibrarysAllocations) {
  // make is counted: a zero above is not a blind counter.
  EXPECT_GE(NewsDuring([] { (void)ixor::make<Listener>(); }), 1000);
}

}  // namespace
