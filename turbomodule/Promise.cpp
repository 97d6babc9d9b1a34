#include "turbomodule/Promise.h"

#include <exception>

#include "turbomodule/StaticEnumMap.h"
#include "turbomodule/TurboModuleLog.h"

namespace com::ulmeda::tavrin::turbomodule {

namespace {

napi_value undefinedValue(napi_env env) noexcept {
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}

// The JavaScript exception pending now, cleared (Node-API refuses to conclude a deferred while one is
// pending), or null when there is none.
napi_value takePendingException(napi_env env) noexcept {
  bool pending = false;
  napi_value exception = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    TURBOMODULE_CHECK_NAPI(env, napi_get_and_clear_last_exception(env, &exception),
                           "[Promise] Unable to clear the pending exception");
  }
  return exception;
}

// Concludes the deferred of a JavaScript promise that was never handed to JavaScript. Nothing can
// observe it, so it is resolved (a rejection would be reported as unhandled) just to free the
// deferred. A JavaScript exception pending now, which is what the failing call will throw, is set
// aside meanwhile.
void concludeUnreturned(napi_env env, napi_deferred deferred) noexcept {
  const napi_value exception = takePendingException(env);
  TURBOMODULE_CHECK_NAPI(env, napi_resolve_deferred(env, deferred, undefinedValue(env)),
                         "[convertToNapiValue] Unable to conclude the promise that JavaScript never received");
  if (exception != nullptr) {
    TURBOMODULE_CHECK_NAPI(env, napi_throw(env, exception), "[convertToNapiValue] Unable to throw the exception again");
  }
}

// Rejects rather than leaves pending for ever a promise whose settlement value cannot be made. A
// conversion that failed may have left a JavaScript exception pending, which would stop the rejection
// and then escape the delivery as uncaught: its report has been written, so it is dropped.
void rejectUnconvertible(napi_env env, napi_deferred deferred) noexcept {
  takePendingException(env);
  napi_value message = nullptr;
  napi_value reason = nullptr;
  if (napi_create_string_utf8(env, "[Promise] Unable to convert the settlement value", NAPI_AUTO_LENGTH, &message) !=
          napi_ok ||
      napi_create_error(env, nullptr, message, &reason) != napi_ok) {
    reason = undefinedValue(env);
  }
  TURBOMODULE_CHECK_NAPI(env, napi_reject_deferred(env, deferred, reason),
                         "[Promise::napiThreadsafeFunctionCallJs] napi_reject_deferred failed");
}

}  // namespace

Promise::Promise(Executor executor) : executor(std::move(executor)) {}

Promise::Promise(napi_env env, napi_deferred deferred) : env(env) {
  auto shared = std::make_shared<detail::PromiseLink>();
  JSObject error;
  error.emplace("message", "Promise destroyed before it was settled. This is a developer error.");
  selfRejection = std::make_unique<PromiseCallData>(
      PromiseCallData{std::make_unique<CallbackParam<JSObject>>(std::move(error)), false, shared});
  // The finaliser's own reference to the link.
  auto finalizeData = std::make_unique<std::shared_ptr<detail::PromiseLink>>(shared);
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
  shared->tsfn = handle;
  shared->deferred = deferred;
  link = std::move(shared);
}

Promise::Promise(Promise&& other) noexcept
    : executor(std::move(other.executor)),
      env(std::exchange(other.env, nullptr)),
      link(std::move(other.link)),
      selfRejection(std::move(other.selfRejection)),
      settled(other.settled.load(std::memory_order_relaxed)) {}

Promise::~Promise() {
  if (!link) return;
  if (!settled.exchange(true, std::memory_order_relaxed)) invokeInternal(std::move(selfRejection));
  // A settlement queued before, the self-rejection included, is still delivered.
  std::lock_guard<std::mutex> lock(link->mutex);
  if (link->tsfn != nullptr) {
    const napi_status status = napi_release_threadsafe_function(link->tsfn, napi_tsfn_release);
    link->tsfn = nullptr;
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
  detail::reportCheck(__FILE__, __LINE__,
                      isResolve ? "[Promise::resolve] Promise was already settled; this settlement is dropped"
                                : "[Promise::reject] Promise was already settled; this settlement is dropped",
                      "!settled");
}

void Promise::abandon() noexcept {
  const napi_deferred deferred = std::exchange(link->deferred, nullptr);
  if (deferred != nullptr) concludeUnreturned(env, deferred);
}

napi_status Promise::post(PromiseCallData* record) noexcept {
  std::lock_guard<std::mutex> lock(link->mutex);
  if (link->tsfn == nullptr) return napi_closing;
  const napi_status status = napi_call_threadsafe_function(link->tsfn, record, napi_tsfn_nonblocking);
  // A closing function has already dropped this thread's use of it: it must not be released.
  if (status == napi_closing) link->tsfn = nullptr;
  return status;
}

void Promise::invokeInternal(std::unique_ptr<PromiseCallData> record) noexcept {
  if (!link) {
    detail::reportCheck(__FILE__, __LINE__,
                        "[Promise::invokeInternal] Promise has not been handed to JavaScript; the settlement is "
                        "dropped",
                        "link != nullptr");
    return;
  }
  const napi_status status = post(record.get());
  if (status == napi_ok) {
    record.release();  // the queue's now
    return;
  }
  record.reset();
  if (status == napi_closing) {
    // The environment has ended: nobody is left to receive the settlement, and that is no error.
    detail::logNoThrow(0, "[Promise::invokeInternal] The environment has ended; the settlement is dropped");
    return;
  }
  TURBOMODULE_CHECK_NAPI(nullptr, status,
                         "[Promise::invokeInternal] napi_call_threadsafe_function failed. Deleting data");
  // Still try the self-rejection, made in advance, so that JavaScript is not left waiting.
  if (selfRejection && post(selfRejection.get()) == napi_ok) selfRejection.release();
}

void Promise::tsfnFinalized(napi_env, void* data, void*) {
  std::unique_ptr<std::shared_ptr<detail::PromiseLink>> link(static_cast<std::shared_ptr<detail::PromiseLink>*>(data));
  std::lock_guard<std::mutex> lock((*link)->mutex);
  (*link)->tsfn = nullptr;
  // Still set only when the environment ends first: the JavaScript promise stays pending, and a
  // deferred can no longer be concluded once JavaScript has stopped.
  (*link)->deferred = nullptr;
}

void Promise::napiThreadsafeFunctionCallJs(napi_env env, napi_value, void*, void* data) {
  TURBOMODULE_ASSERT_OR_ABORT(data != nullptr, "[Promise::napiThreadsafeFunctionCallJs] data can't be nullptr");
  std::unique_ptr<PromiseCallData> record(static_cast<PromiseCallData*>(data));
  // The function is being torn down: only the data is to be freed.
  if (env == nullptr) return;
  // Whatever follows concludes the deferred, or cannot; it is never used again.
  const napi_deferred deferred = std::exchange(record->link->deferred, nullptr);
  // Abandoned: JavaScript never received the promise, and nobody waits for this settlement.
  if (deferred == nullptr) return;

  std::vector<napi_value> argv;
  try {
    record->param->appendNapiValue(env, argv);
  } catch (const CheckFailure& failure) {
    // An ending environment can take no rejection either: the deferred is left to node.
    if (!failure.environmentEnding) rejectUnconvertible(env, deferred);
    return;
  } catch (...) {
    detail::reportCheck(__FILE__, __LINE__, "[Promise::napiThreadsafeFunctionCallJs] Unable to convert the value",
                        "false");
    rejectUnconvertible(env, deferred);
    return;
  }
  TURBOMODULE_ASSERT_OR_ABORT(argv.size() == 1, "[Promise::napiThreadsafeFunctionCallJs] argv size has to be 1");
  if (record->isResolve) {
    TURBOMODULE_CHECK_NAPI(env, napi_resolve_deferred(env, deferred, argv[0]),
                           "[Promise::napiThreadsafeFunctionCallJs] napi_resolve_deferred failed");
  } else {
    TURBOMODULE_CHECK_NAPI(env, napi_reject_deferred(env, deferred, argv[0]),
                           "[Promise::napiThreadsafeFunctionCallJs] napi_reject_deferred failed");
  }
}

napi_value convertToNapiValue(napi_env env, Promise&& promise) {
  napi_deferred deferred = nullptr;
  napi_value jsPromise = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_create_promise(env, &deferred, &jsPromise),
                           "[convertToNapiValue] napi_create_promise failed.");
  std::shared_ptr<Promise> shared;
  try {
    shared = std::make_shared<Promise>(env, deferred);
  } catch (...) {
    concludeUnreturned(env, deferred);
    throw;
  }
  Promise::Executor executor = std::move(promise.executor);
  if (executor) {
    try {
      executor(shared);
    } catch (...) {
      shared->abandon();
      throw;  // `shared` drops on the way out; unsettled, it posts a self-rejection that is dropped
    }
  }
  executor = nullptr;
  // An exception the executor left pending is what the call throws: JavaScript never sees the promise.
  bool exceptionPending = false;
  if (!TURBOMODULE_CHECK_NAPI(env, napi_is_exception_pending(env, &exceptionPending),
                              "[convertToNapiValue] Unable to ask for a pending exception") ||
      exceptionPending) {
    shared->abandon();
    return nullptr;
  }
  shared.reset();
  return jsPromise;
}

}  // namespace com::ulmeda::tavrin::turbomodule
