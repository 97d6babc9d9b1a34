// A promise that a TurboModule method hands to JavaScript and that any thread may settle.
//
// A method returns a Promise built from an executor. The bridge makes the JavaScript promise (the
// engine's own, with its deferred: nothing an app can replace, and no function handed to JavaScript),
// builds a second Promise for it under shared ownership and runs the executor at once on the
// JavaScript thread with a shared pointer to that one. The executor, or any thread it hands the pointer to,
// settles it with resolve() or rejectWithMessage(). A settlement owns its value (pointers and views are
// refused at compile time) and never touches Node-API on the settling thread: it is posted through the
// promise's thread-safe function and carried out on the JavaScript thread, where the value is
// converted. The first settlement wins; a later one posts nothing and is logged at ERROR. A promise
// destroyed unsettled rejects itself with
// {message: "Promise destroyed before it was settled. This is a developer error."}.
// A settlement that arrives after the JavaScript environment has ended, or for a promise that JavaScript
// never received because the call that made it failed, is dropped quietly.
//
//   Promise clear() {
//     return Promise([this](std::shared_ptr<Promise> promise) {
//       cache.clear();
//       promise->resolve(true);
//     });
//   }
#pragma once

#include <node_api.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "turbomodule/NapiConversions.h"
#include "turbomodule/NativeJsValue.h"

namespace com::ulmeda::tavrin::turbomodule {

// The types a promise can be settled with: values the settlement can own. A pointer or a view (a
// `const char*`, a std::string_view) would be read on the JavaScript thread after its owner may be
// gone: make a std::string of it.
template <class T>
concept OwnedSettlementValue =
    std::is_same_v<std::remove_cvref_t<T>, bool> || std::is_same_v<std::remove_cvref_t<T>, std::nullptr_t> ||
    std::is_same_v<std::remove_cvref_t<T>, int8_t> || std::is_same_v<std::remove_cvref_t<T>, uint8_t> ||
    std::is_same_v<std::remove_cvref_t<T>, int16_t> || std::is_same_v<std::remove_cvref_t<T>, uint16_t> ||
    std::is_same_v<std::remove_cvref_t<T>, int32_t> || std::is_same_v<std::remove_cvref_t<T>, uint32_t> ||
    std::is_same_v<std::remove_cvref_t<T>, int64_t> || std::is_same_v<std::remove_cvref_t<T>, float> ||
    std::is_same_v<std::remove_cvref_t<T>, double> || std::is_same_v<std::remove_cvref_t<T>, std::string> ||
    std::is_same_v<std::remove_cvref_t<T>, JSArray> || std::is_same_v<std::remove_cvref_t<T>, JSObject> ||
    std::is_same_v<std::remove_cvref_t<T>, NativeJsValue>;

// Holds one settlement value until the JavaScript thread converts it.
class CallbackParamInterface {
 public:
  virtual ~CallbackParamInterface() = default;
  // JavaScript thread: converts the held value and appends it to `values`.
  virtual void appendNapiValue(napi_env env, std::vector<napi_value>& values) = 0;
};

template <class T>
class CallbackParam final : public CallbackParamInterface {
  static_assert(OwnedSettlementValue<T>, "a settlement holds its own copy of a value type");

 public:
  explicit CallbackParam(T value) : value(std::move(value)) {}
  void appendNapiValue(napi_env env, std::vector<napi_value>& values) override {
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
      values.push_back(convertToNapiValue(env, NativeJsValue(nullptr)));
    } else {
      values.push_back(convertToNapiValue(env, value));
    }
  }

 private:
  T value;
};

namespace detail {

// What a promise made for JavaScript shares with its thread-safe function's finaliser and with the
// settlements in its queue: the runtime finalises the function when the environment ends even while
// another thread still holds the promise, and from then on the handle must not be touched.
struct PromiseLink {
  std::mutex mutex;
  napi_threadsafe_function tsfn = nullptr;  // null once the runtime has finalised it or our use ended
  // The JavaScript promise's deferred, until a delivered settlement concludes it. Null as well once the
  // promise is abandoned (JavaScript never received it) or its environment has ended. JavaScript
  // thread only, so outside the mutex.
  napi_deferred deferred = nullptr;
};

}  // namespace detail

// One posted settlement: created by the settling thread, owned by the thread-safe function's queue
// while it waits, deleted on the JavaScript thread once handled (or by the settling thread when the
// post fails).
struct PromiseCallData {
  std::unique_ptr<CallbackParamInterface> param;
  bool isResolve;
  std::shared_ptr<detail::PromiseLink> link;
};

class Promise {
 public:
  using Executor = std::function<void(std::shared_ptr<Promise>)>;

  // The form a method returns; only the executor is held.
  explicit Promise(Executor executor);
  // The form made for JavaScript (JavaScript thread, by the conversion only); takes the deferred over
  // once it is made. A failure to create the thread-safe function is reported and throws CheckFailure,
  // and the deferred stays the caller's.
  Promise(napi_env env, napi_deferred deferred);
  // Moves everything; the source is left without executor and handles.
  Promise(Promise&& other) noexcept;
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;
  Promise& operator=(Promise&&) = delete;
  // Any thread. Unsettled, it rejects itself first; then it gives up its thread-safe function.
  virtual ~Promise();

  // Any thread. Settles the promise as resolved with a copy of `value`.
  template <OwnedSettlementValue T>
  void resolve(T&& value) {
    settle(std::forward<T>(value), true);
  }
  // Any thread. Settles the promise as rejected with {message: `message`}.
  void rejectWithMessage(std::string message);

  // Any thread. The first settlement is posted; a later one, or one on a promise that has not been
  // handed to JavaScript, posts nothing and is logged at ERROR. A settlement that cannot be allocated
  // throws std::bad_alloc and leaves the promise unsettled (so it still rejects itself when destroyed).
  template <OwnedSettlementValue T>
  void settle(T&& value, bool isResolve) {
    using Value = std::remove_cvref_t<T>;
    // Made before the settlement is claimed, so that a failure here claims nothing.
    auto record = std::make_unique<PromiseCallData>(
        PromiseCallData{std::make_unique<CallbackParam<Value>>(Value(std::forward<T>(value))), isResolve, link});
    // Relaxed: the exchange only picks the one settlement that is posted. The value travels through
    // the queue's lock, and the destructor runs after the last shared reference is dropped, which
    // orders every exchange before it.
    if (settled.exchange(true, std::memory_order_relaxed)) {
      reportSettledTwice(isResolve);
      return;
    }
    invokeInternal(std::move(record));
  }

 private:
  friend napi_value convertToNapiValue(napi_env env, Promise&& promise);

  // Posts the claimed settlement; every failure is reported, none is thrown.
  void invokeInternal(std::unique_ptr<PromiseCallData> record) noexcept;
  // The post itself: napi_ok, or why the record was not queued (it is then still the caller's).
  napi_status post(PromiseCallData* record) noexcept;
  void reportSettledTwice(bool isResolve) noexcept;
  // JavaScript thread: the call that made the promise fails, so JavaScript never receives it. Its
  // deferred is concluded now, quietly; settlements that arrive later are dropped.
  void abandon() noexcept;
  static void napiThreadsafeFunctionCallJs(napi_env env, napi_value jsCallback, void* context, void* data);
  static void tsfnFinalized(napi_env env, void* data, void* hint);

  Executor executor;
  napi_env env = nullptr;
  std::shared_ptr<detail::PromiseLink> link;  // null in a promise built from an executor
  // The self-rejection, made with the promise so that neither destruction nor a failed post needs
  // memory to keep JavaScript from waiting for ever. Null in a promise built from an executor.
  std::unique_ptr<PromiseCallData> selfRejection;
  std::atomic<bool> settled{false};
};

// Makes the JavaScript promise, the engine's own (no global an app can replace is consulted), and runs
// the promise's executor at once (JavaScript thread). An executor that throws makes the call throw; a
// JavaScript exception it left pending is the one thrown, and one left pending without a throw makes
// the call throw it and return nothing. Either way JavaScript never receives the promise, which is
// then concluded quietly: no rejection is raised that nobody could handle.
napi_value convertToNapiValue(napi_env env, Promise&& promise);

}  // namespace com::ulmeda::tavrin::turbomodule
