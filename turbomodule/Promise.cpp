#include "turbomodule/Promise.h"

#include <exception>

#include "turbomodule/StaticEnumMap.h"
#include "turbomodule/TurboModuleLog.h"

namespace com::ulmeda::tavrin::turbomodule {

Promise::Promise(Executor executor) : executor(std::move(executor)) {}

Promise::Promise(napi_env env, napi_deferred deferred) : env(env), deferred(deferred) {
  auto link = std::make_shared<detail::TsfnLink>();
  // The finaliser's own reference to the link; node requires a resource name.
  auto finalizeData = std::make_unique<std::shared_ptr<detail::TsfnLink>>(link);
  napi_value resourceName = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_create_string_utf8(env, "PictavoPromise", NAPI_AUTO_LENGTH, &resourceName),
                           "[Promise::ctor] napi_create_string_utf8 failed");
  napi_threadsafe_function handle = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env,
                           napi_create_threadsafe_function(env, nullptr, nullptr, resourceName, 0, 1,
                                                           finalizeData.get(), &Promise::tsfnFinalized, nullptr,
                                                           &Promise::napiThreadsafeFunctionCallJs, &handle),
                           "[Promise::ctor] napi_create_threadsafe_function failed");
  finalizeData.release();
  // Nobody else sees the link yet.
  link->tsfn = handle;
  tsfn = std::move(link);
}

Promise::Promise(Promise&& other) noexcept
    : executor(std::move(other.executor)),
      env(std::exchange(other.env, nullptr)),
      deferred(std::exchange(other.deferred, nullptr)),
      tsfn(std::move(other.tsfn)),
      settled(other.settled.load(std::memory_order_relaxed)) {}

Promise::~Promise() {
  if (!tsfn) return;
  try {
    if (!settled.exchange(true, std::memory_order_relaxed)) {
      JSObject error;
      error.emplace("message", "Promise destroyed before it was settled. This is a developer error.");
      invokeInternal(std::make_unique<CallbackParam<JSObject>>(std::move(error)), false);
    }
  } catch (...) {
    detail::logNoThrow(3, formatCheckMessage(__FILE__, __LINE__, "[Promise::dtor] Unable to post the rejection",
                                             "false"));
  }
  // A settlement queued before, the self-rejection included, is still delivered.
  std::lock_guard<std::mutex> lock(tsfn->mutex);
  if (tsfn->tsfn != nullptr) {
    const napi_status status = napi_release_threadsafe_function(tsfn->tsfn, napi_tsfn_release);
    tsfn->tsfn = nullptr;
    // Any thread: the environment's last-error record is not ours to read here.
    TURBOMODULE_CHECK_NAPI(nullptr, status, "[Promise::dtor] napi_release_threadsafe_function failed");
  }
}

void Promise::rejectWithMessage(std::string message) {
  JSObject error;
  error.emplace("message", std::move(message));
  settle(std::move(error), false);
}

void Promise::reportSettledTwice(bool isResolve) noexcept {
  detail::logNoThrow(3, formatCheckMessage(__FILE__, __LINE__,
                                           isResolve ? "[Promise::resolve] Promise was already settled; "
                                                       "this settlement is dropped"
                                                     : "[Promise::reject] Promise was already settled; "
                                                       "this settlement is dropped",
                                           "!settled"));
}

void Promise::invokeInternal(std::unique_ptr<CallbackParamInterface> param, bool isResolve) {
  if (!tsfn) {
    detail::logNoThrow(3, formatCheckMessage(__FILE__, __LINE__,
                                             "[Promise::invokeInternal] Promise has not been handed to JavaScript; "
                                             "the settlement is dropped",
                                             "tsfn != nullptr"));
    return;
  }
  auto* data = new PromiseCallData{std::move(param), isResolve, deferred};
  napi_status status = napi_closing;
  {
    std::lock_guard<std::mutex> lock(tsfn->mutex);
    if (tsfn->tsfn != nullptr) {
      status = napi_call_threadsafe_function(tsfn->tsfn, data, napi_tsfn_nonblocking);
      // A closing function has already dropped this thread's use of it: it must not be released.
      if (status == napi_closing) tsfn->tsfn = nullptr;
    }
  }
  if (status != napi_ok) {
    delete data;
    TURBOMODULE_CHECK_NAPI(nullptr, status,
                           "[Promise::invokeInternal] napi_call_threadsafe_function failed. Deleting data");
  }
}

void Promise::tsfnFinalized(napi_env, void* data, void*) {
  std::unique_ptr<std::shared_ptr<detail::TsfnLink>> link(static_cast<std::shared_ptr<detail::TsfnLink>*>(data));
  std::lock_guard<std::mutex> lock((*link)->mutex);
  (*link)->tsfn = nullptr;
}

namespace {

// Leaves the JavaScript promise rejected rather than pending for ever when the value cannot be made.
void rejectUnconvertible(napi_env env, napi_deferred deferred) noexcept {
  napi_value message = nullptr;
  napi_value error = nullptr;
  if (napi_create_string_utf8(env, "[Promise] Unable to convert the settlement value", NAPI_AUTO_LENGTH, &message) ==
          napi_ok &&
      napi_create_error(env, nullptr, message, &error) == napi_ok) {
    napi_reject_deferred(env, deferred, error);
  }
}

}  // namespace

void Promise::napiThreadsafeFunctionCallJs(napi_env env, napi_value, void*, void* data) {
  TURBOMODULE_ASSERT_OR_ABORT(data != nullptr, "[Promise::napiThreadsafeFunctionCallJs] data can't be nullptr");
  std::unique_ptr<PromiseCallData> record(static_cast<PromiseCallData*>(data));
  // The function is being torn down: only the data is to be freed.
  if (env == nullptr) return;

  std::vector<napi_value> argv;
  try {
    record->param->appendNapiValue(env, argv);
  } catch (const CheckFailure&) {
    rejectUnconvertible(env, record->deferred);
    return;
  } catch (...) {
    detail::logNoThrow(3, formatCheckMessage(__FILE__, __LINE__,
                                             "[Promise::napiThreadsafeFunctionCallJs] Unable to convert the value",
                                             "false"));
    rejectUnconvertible(env, record->deferred);
    return;
  }
  TURBOMODULE_ASSERT_OR_ABORT(argv.size() == 1, "[Promise::napiThreadsafeFunctionCallJs] argv size has to be 1");
  if (record->isResolve) {
    TURBOMODULE_CHECK_NAPI(env, napi_resolve_deferred(env, record->deferred, argv[0]),
                           "[Promise::napiThreadsafeFunctionCallJs] napi_resolve_deferred failed");
  } else {
    TURBOMODULE_CHECK_NAPI(env, napi_reject_deferred(env, record->deferred, argv[0]),
                           "[Promise::napiThreadsafeFunctionCallJs] napi_reject_deferred failed");
  }
}

}  // namespace com::ulmeda::tavrin::turbomodule
