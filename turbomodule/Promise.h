// A promise that a TurboModule method hands to JavaScript and that any thread may settle.
//
// A method returns a Promise built from an executor. The bridge makes the JavaScript promise, builds
// a second Promise for it under shared ownership and runs the executor at once on the JavaScript
// thread with a shared pointer to that one. The executor, or any thread it hands the pointer to,
// settles it with resolve() or rejectWithMessage(). A settlement never touches Node-API on the
// settling thread: it is posted through the promise's thread-safe function and carried out on the
// JavaScript thread, where the value is converted. The first settlement wins; a later one posts
// nothing and is logged at ERROR. A promise destroyed unsettled rejects itself with
// {message: "Promise destroyed before it was settled. This is a developer error."}.
#pragma once

#include <node_api.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "turbomodule/NapiConversions.h"
#include "turbomodule/NativeJsValue.h"

namespace com::ulmeda::tavrin::turbomodule {

// Holds one settlement value until the JavaScript thread converts it.
class CallbackParamInterface {
 public:
  virtual ~CallbackParamInterface() = default;
  // JavaScript thread: converts the held value and appends it to `values`.
  virtual void appendNapiValue(napi_env env, std::vector<napi_value>& values) = 0;
};

template <class T>
class CallbackParam final : public CallbackParamInterface {
 public:
  explicit CallbackParam(T value) : value(std::move(value)) {}
  void appendNapiValue(napi_env env, std::vector<napi_value>& values) override {
    values.push_back(convertToNapiValue(env, value));
  }

 private:
  T value;
};

// One posted settlement: created by the settling thread, owned by the thread-safe function's queue
// while it waits, deleted on the JavaScript thread once handled (or by the settling thread when the
// post fails).
struct PromiseCallData {
  std::unique_ptr<CallbackParamInterface> param;
  bool isResolve;
  napi_deferred deferred;
};

namespace detail {

// The promise's use of its thread-safe function, shared with the function's finaliser: the runtime
// finalises the function when the environment ends even while another thread still holds the
// promise, and from then on the handle must not be touched.
struct TsfnLink {
  std::mutex mutex;
  napi_threadsafe_function tsfn = nullptr;  // null once the runtime has finalised it or our use ended
};

}  // namespace detail

class Promise {
 public:
  using Executor = std::function<void(std::shared_ptr<Promise>)>;

  // The form a method returns; only the executor is held.
  explicit Promise(Executor executor);
  // The form made for JavaScript (JavaScript thread, by the conversion only). A failure to create the
  // thread-safe function is reported and throws CheckFailure.
  Promise(napi_env env, napi_deferred deferred);
  // Moves everything; the source is left without executor and handles.
  Promise(Promise&& other) noexcept;
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;
  Promise& operator=(Promise&&) = delete;
  // Any thread. Unsettled, it rejects itself first; then it gives up its thread-safe function.
  virtual ~Promise();

  // Any thread. Settles the promise as resolved with `value` (anything convertToNapiValue takes).
  template <class T>
  void resolve(T value) {
    settle(std::move(value), true);
  }
  // Any thread. Settles the promise as rejected with {message: `message`}.
  void rejectWithMessage(std::string message);

  // Any thread. The first settlement is posted; a later one, or one on a promise that has not been
  // handed to JavaScript, posts nothing and is logged at ERROR.
  template <class T>
  void settle(T value, bool isResolve) {
    // Relaxed: the exchange only picks the one settlement that is posted. The value travels through
    // the queue's lock, and the destructor runs after the last shared reference is dropped, which
    // orders every exchange before it.
    if (settled.exchange(true, std::memory_order_relaxed)) {
      reportSettledTwice(isResolve);
      return;
    }
    invokeInternal(std::make_unique<CallbackParam<T>>(std::move(value)), isResolve);
  }

 private:
  friend napi_value convertToNapiValue(napi_env env, Promise&& promise);

  void invokeInternal(std::unique_ptr<CallbackParamInterface> param, bool isResolve);
  void reportSettledTwice(bool isResolve) noexcept;
  static void napiThreadsafeFunctionCallJs(napi_env env, napi_value jsCallback, void* context, void* data);
  static void tsfnFinalized(napi_env env, void* data, void* hint);

  Executor executor;
  napi_env env = nullptr;
  napi_deferred deferred = nullptr;
  std::shared_ptr<detail::TsfnLink> tsfn;  // null in a promise built from an executor
  std::atomic<bool> settled{false};
};

}  // namespace com::ulmeda::tavrin::turbomodule
