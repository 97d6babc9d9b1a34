// Raw calls into the stand-in UI toolkit's tables, a hand-laid image load listener that records its
// callbacks, and a fixture that starts every test from the defaults and checks that nothing is left.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/abi/runtime.h"
#include "ixor_standin.h"
#include "standin_abi.h"
#include "uitoolkit_standin.h"

namespace uitoolkit_test {

using standin::BytePair;
using standin::CallSlot;
using standin::SizePair;
using standin::SizeValue;
using standin::WordPair;

inline constexpr uint32_t kIProcessHash = 0xa27169e6;
inline constexpr const char* kIViewModule = "com.ulmeda.tavrin.uitoolkit.view.IViewModule";
inline constexpr uint32_t kIViewModuleHash = 0x950b96e8;
inline constexpr const char* kIImageView = "com.ulmeda.tavrin.uitoolkit.view.IImageView";
inline constexpr uint32_t kIImageViewHash = 0xaf094872;
inline constexpr const char* kIView = "com.ulmeda.tavrin.uitoolkit.view.IView";
inline constexpr uint32_t kIViewHash = 0xe950d027;
inline constexpr const char* kIImageLoadListener = "com.ulmeda.tavrin.uitoolkit.view.IImageLoadListener";
inline constexpr uint32_t kIImageLoadListenerHash = 0xcc22b4fc;

// Slots, restated from the interfaces' own numbering.
enum : int {
  kMakeImageView = 12, kMakeImageLoader = 13, kMakeImageOptionsBuilder = 14, kGetImageCacheManager = 15,
  kSetSize = 10, kGetSize = 14, kSetImage = 42, kSetFit = 45, kGetFit = 46,
  kPriority = 3, kCachePreference = 4, kPreferredSize = 5, kAspectRatioMode = 7, kBuild = 11,
  kLoad = 3, kPrefetch = 4, kClear = 3,
};

// "" for no error, else "[types]: message"; the error is released.
inline std::string Consume(void* error) {
  if (error == nullptr) return "";
  std::string text = standin::DescribeError(error);
  standin::Release(error);
  return text;
}

// The value of a successful call (one reference for the caller); a failure fails the test.
inline void* Take(WordPair r) {
  EXPECT_EQ(Consume(r.error), "");
  return reinterpret_cast<void*>(r.value);
}

inline std::string Types(const std::string& described) {
  return described.empty() ? "" : described.substr(1, described.find(']') - 1);
}

// The view module as the library finds it: getComponent, then a query that moves the reference.
inline void* FindViewModule() {
  void* process = IxorGetProcessObject(kIProcessHash);
  const std::string path = uitoolkit_standin::kViewModulePath;
  void* component = Take(CallSlot<WordPair>(process, 3, path.data(), uint64_t{path.size()}));
  if (component == nullptr) return nullptr;
  WordPair r = standin::Query(component, kIViewModule, kIViewModuleHash, 2);
  if (r.error != nullptr || r.value == 0) {
    standin::Release(component);
    Consume(r.error);
    return nullptr;
  }
  return reinterpret_cast<void*>(r.value & ~uintptr_t{3});
}

inline void* Make(void* module, int slot) { return Take(CallSlot<WordPair>(module, slot)); }

inline void* SetSize(void* view, float w, float h) { return CallSlot<void*>(view, kSetSize, SizeValue{w, h}); }
inline void* SetFit(void* view, uint8_t fit) { return CallSlot<void*>(view, kSetFit, &fit); }

// Builds options from a list of settings (nullopt-like: negative priority leaves it unset).
struct OptionsToSet {
  int priority = -1;
  int cache = -1;
  float width = -1, height = -1;  // set when both are >= 0
  int aspect = -1;
};
inline void* BuildOptions(void* module, const OptionsToSet& toSet) {
  void* builder = Make(module, kMakeImageOptionsBuilder);
  if (toSet.priority >= 0) EXPECT_EQ(Consume(CallSlot<void*>(builder, kPriority, uint32_t(toSet.priority))), "");
  if (toSet.cache >= 0) {
    uint8_t v = uint8_t(toSet.cache);
    EXPECT_EQ(Consume(CallSlot<void*>(builder, kCachePreference, &v)), "");
  }
  if (toSet.width >= 0 && toSet.height >= 0) {
    EXPECT_EQ(Consume(CallSlot<void*>(builder, kPreferredSize, SizeValue{toSet.width, toSet.height})), "");
  }
  if (toSet.aspect >= 0) {
    uint8_t v = uint8_t(toSet.aspect);
    EXPECT_EQ(Consume(CallSlot<void*>(builder, kAspectRatioMode, &v)), "");
  }
  void* options = Take(CallSlot<WordPair>(builder, kBuild));
  standin::Release(builder);
  return options;
}

// One callback the listener received.
struct Event {
  std::string name;
  float progress = 0;
  int width = 0;   // onSuccess: the image's size
  int height = 0;
  const void* image = nullptr;
  int code = -1;   // onFailure
  const void* request = nullptr;
};

// An IImageLoadListener laid by hand, as the library would offer one. Counted references; callbacks
// recorded under a lock (they come from the worker threads); an error can be armed per callback.
class Listener {
 public:
  Listener() : word_{Table(), this} {}
  void* iface() { return &word_; }
  int64_t refs() const { return refs_.load(); }

  // The listener's creator reference goes; the object lives on while the stand-in holds it.
  void ReleaseOwn() { standin::Release(iface()); }

  void FailOn(const std::string& callback, const std::string& types) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_[callback] = types;
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Event& e : Events()) names.push_back(e.name);
    return names;
  }
  // The last event, once a final one (success, failure, prefetch complete) arrived; waits on a condition.
  Event Final(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    bool ok = cv_.wait_for(lock, timeout, [&] { return final_; });
    EXPECT_TRUE(ok) << "no final callback";
    return ok ? events_.back() : Event{};
  }

 private:
  using Tbl = const void* const*;
  // The interface pointer is the address of a table word that knows its listener.
  struct Word {
    Tbl table;
    Listener* owner;
  };
  static Listener* Self(void* self) { return static_cast<Word*>(self)->owner; }
  static void AddRef(void* self) { Self(self)->refs_.fetch_add(1); }
  static void Release(void* self) { Self(self)->refs_.fetch_sub(1); }  // lives on the test's stack or heap
  static WordPair Query(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) {
    const standin::Offer offers[] = {{kIImageLoadListener, kIImageLoadListenerHash, self},
                                     {standin::kIStandardName, standin::kIStandardHash, self}};
    return standin::AnswerQuery(name, len, hash, flags, offers);
  }
  void* Record(Event e, bool final) {
    std::lock_guard<std::mutex> lock(mu_);
    std::string name = e.name;
    events_.push_back(std::move(e));
    final_ = final_ || final;
    cv_.notify_all();
    auto it = fail_.find(name);
    return it == fail_.end() ? nullptr : standin::NewError(it->second, "listener refused " + name);
  }
  static void* OnStart(void* self, void* req) { return Self(self)->Record({"onStart", 0, 0, 0, nullptr, -1, req}, false); }
  static void* OnProgress(void* self, void* req, float p) {
    return Self(self)->Record({"onProgress", p, 0, 0, nullptr, -1, req}, false);
  }
  static void* OnSuccess(void* self, void* req, void* image) {
    Event e{"onSuccess", 0, 0, 0, image, -1, req};
    uitoolkit_standin::ReadImage(image, &e.width, &e.height);
    return Self(self)->Record(e, true);
  }
  static void* OnFailure(void* self, void* req, const uint8_t* code) {
    return Self(self)->Record({"onFailure", 0, 0, 0, nullptr, *code, req}, true);
  }
  static void* OnCanceled(void* self, void* req) { return Self(self)->Record({"onCanceled", 0, 0, 0, nullptr, -1, req}, true); }
  static void* OnPrefetchComplete(void* self, void* req) {
    return Self(self)->Record({"onPrefetchComplete", 0, 0, 0, nullptr, -1, req}, true);
  }
  static Tbl Table() {
    static const void* const table[9] = {STANDIN_SLOT(AddRef),     STANDIN_SLOT(Release),   STANDIN_SLOT(Query),
                                         STANDIN_SLOT(OnStart),    STANDIN_SLOT(OnProgress), STANDIN_SLOT(OnSuccess),
                                         STANDIN_SLOT(OnFailure),  STANDIN_SLOT(OnCanceled), STANDIN_SLOT(OnPrefetchComplete)};
    return table;
  }

  Word word_;
  std::atomic<int64_t> refs_{1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::map<std::string, std::string> fail_;
  bool final_ = false;
};

inline std::string DataPath(const std::string& name) { return std::string(PICTAVO_TEST_DATA) + "/" + name; }
inline std::string DataUri(const std::string& name) { return "file://" + DataPath(name); }

// Starts a load or prefetch; returns the error text ("" on success) and releases the request.
inline std::string Start(void* loader, int slot, const std::string& uri, Listener& listener, void* options = nullptr) {
  WordPair r = CallSlot<WordPair>(loader, slot, uri.data(), uint64_t{uri.size()}, listener.iface(), options);
  if (r.error == nullptr) standin::Release(reinterpret_cast<void*>(r.value));
  return Consume(r.error);
}

// Every test begins from the defaults with the view module installed, and ends with every object the
// stand-ins made given back.
class UitoolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ixor_standin::ResetAll();
    uitoolkit_standin::ResetAll();
    uitoolkit_standin::Install();
    live_ = uitoolkit_standin::LiveObjects();
    errors_ = ixor_standin::LiveObjects();
    module_ = FindViewModule();
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    standin::Release(module_);
    uitoolkit_standin::ResetAll();
    EXPECT_EQ(uitoolkit_standin::LiveObjects(), live_) << "stand-in toolkit objects left alive";
    EXPECT_EQ(ixor_standin::LiveObjects(), errors_) << "error objects left alive";
  }

  void* module_ = nullptr;
  int64_t live_ = 0;
  int64_t errors_ = 0;
};

}  // namespace uitoolkit_test
