// What the stand-in host's tests share: raw slot calls (standin_abi.h), a payload delegate of the
// test's own making, and a fixture that starts from defaults and checks that a test leaves no object
// of the stand-in alive.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "framework/abi/runtime.h"
#include "reacthost_standin.h"
#include "standin_abi.h"

namespace reacthost_test {

using reacthost_standin::JsValue;
using standin::CallSlot;
using standin::DoublePair;
using standin::WordPair;

inline constexpr std::string_view kReact = "com.ulmeda.tavrin.uitoolkit.react.";
inline constexpr uint32_t kIJsObjectHash = 0x1fe6ac97;
inline constexpr uint32_t kIJsObjectBuilderHash = 0x5135f5f2;
inline constexpr uint32_t kIEventEmitterHash = 0x5c583729;
inline constexpr uint32_t kIContextHash = 0x7d23ee50;
inline constexpr uint32_t kIPropsRegistryBuilderHash = 0x8ecf4248;
inline constexpr uint32_t kIPropsRegistryHash = 0x770049ea;
inline constexpr uint32_t kILayoutHash = 0x2883cdb6;
inline constexpr uint32_t kIFrameHash = 0xf2f6d9df;
inline constexpr uint32_t kIPayloadDelegateHash = 0xa7192b07;

inline void* AsPtr(uintptr_t word) { return reinterpret_cast<void*>(word); }

// "[types]: message" of an error object, which is then released; "" for null.
inline std::string TakeError(void* error) {
  if (error == nullptr) return "";
  std::string text = standin::DescribeError(error);
  standin::Release(error);
  return text;
}

// The interface pointer of a successful two-word result (the test fails on an error).
inline void* ValueOf(WordPair r) {
  EXPECT_EQ(r.error, nullptr) << TakeError(r.error);
  return AsPtr(r.value);
}

// IJsObject calls.
inline std::vector<std::string> Keys(void* object) {
  IxorAbiArray record{};
  void* error = CallSlot<void*>(object, 3, &record);
  EXPECT_EQ(error, nullptr) << TakeError(error);
  std::vector<std::string> keys = standin::StringArrayContents(record);
  standin::DestroyStringArray(&record);
  return keys;
}
inline standin::BytePair TypeOf(void* object, std::string_view key) {
  return CallSlot<standin::BytePair>(object, 4, key.data(), uint64_t{key.size()});
}
// getString: the text, or the error's text after "error ".
inline std::string StringOf(void* object, std::string_view key) {
  IxorAbiArray record{};
  void* error = CallSlot<void*>(object, 7, &record, key.data(), uint64_t{key.size()});
  if (error != nullptr) return "error " + TakeError(error);
  std::string text = standin::StringContents(record);
  IxorArrayFinishDestroy(&record, standin::kStringSchema);
  return text;
}
inline DoublePair DoubleOf(void* object, std::string_view key) {
  return CallSlot<DoublePair>(object, 9, key.data(), uint64_t{key.size()});
}
inline WordPair ObjectOf(void* object, std::string_view key) {
  return CallSlot<WordPair>(object, 12, key.data(), uint64_t{key.size()});
}

// IJsObjectBuilder calls.
inline WordPair SetDouble(void* builder, std::string_view key, double value) {
  return CallSlot<WordPair>(builder, 7, key.data(), uint64_t{key.size()}, value);
}
inline WordPair Build(void* builder) { return CallSlot<WordPair>(builder, 11); }

// A payload delegate laid by hand, as the library's would be: its getPayload runs `body` with the
// builder it is given. Counts its references and calls; it must outlive every caller.
struct Delegate {
  const void* const* table;
  std::atomic<int64_t> refs{1};
  std::atomic<int> calls{0};
  std::function<WordPair(void* builder)> body;

  explicit Delegate(std::function<WordPair(void*)> b);
  void* iface() { return this; }
};

// A payload body giving {"width", "height"} through the builder, the second key set on the
// builder that setDouble returned, as the library's load payload does.
inline std::function<WordPair(void*)> TwoKeyPayload(double width, double height) {
  return [=](void* builder) -> WordPair {
    WordPair next = SetDouble(builder, "width", width);
    if (next.error != nullptr) return {0, next.error};
    WordPair last = SetDouble(AsPtr(next.value), "height", height);
    standin::Release(AsPtr(next.value));
    if (last.error != nullptr) return {0, last.error};
    standin::Release(AsPtr(last.value));
    return Build(builder);
  };
}

namespace detail {
inline void DelegateAddRef(void* self) { static_cast<Delegate*>(self)->refs.fetch_add(1); }
inline void DelegateRelease(void* self) { static_cast<Delegate*>(self)->refs.fetch_sub(1); }
inline WordPair DelegateQuery(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) {
  static const std::string kName = std::string(kReact) + "IPayloadDelegate";
  const standin::Offer offers[] = {{kName, kIPayloadDelegateHash, self},
                                   {standin::kIStandardName, standin::kIStandardHash, self}};
  return standin::AnswerQuery(name, len, hash, flags, offers);
}
inline WordPair DelegateGetPayload(void* self, void* builder) {
  auto* d = static_cast<Delegate*>(self);
  d->calls.fetch_add(1);
  return d->body(builder);
}
inline const void* const kDelegateTable[4] = {STANDIN_SLOT(DelegateAddRef), STANDIN_SLOT(DelegateRelease),
                                              STANDIN_SLOT(DelegateQuery), STANDIN_SLOT(DelegateGetPayload)};
}  // namespace detail

inline Delegate::Delegate(std::function<WordPair(void*)> b) : table(detail::kDelegateTable), body(std::move(b)) {}

// Starts each test from the stand-in's defaults and checks that it leaves no stand-in object alive.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reacthost_standin::ResetAll();
    emitterRefs_ = reacthost_standin::RefCount(reacthost_standin::EventEmitter());
  }
  void TearDown() override {
    reacthost_standin::ResetAll();
    EXPECT_EQ(reacthost_standin::LiveObjects(), 0) << "stand-in objects left alive";
    EXPECT_EQ(reacthost_standin::RefCount(reacthost_standin::EventEmitter()), emitterRefs_)
        << "emitter references left";
  }

 private:
  uint64_t emitterRefs_ = 0;
};

}  // namespace reacthost_test
