#include "turbomodule/Promise.h"

#include <exception>

#include "turbomodule/StaticEnumMap.h"
#include "turbomodule/TurboModuleLog.h"

namespace com::ulmeda::tavrin::turbomodule {

Promise::Promise(Executor executor) : executor(std::move(executor)) {}

Promise::Promise(napi_env env, detail::Resolvers& resolvers) : env(env) {
  auto link = std::make_shared<detail::TsfnLink>();
  JSObject error;
  error.emplace("message", "Promise destroyed before it was settled. This is a developer error.");
  abandonment = std::make_unique<PromiseCallData>(
      PromiseCallData{std::make_unique<CallbackParam<JSObject>>(std::move(error)), false, link});
  // The finaliser's own reference to the link.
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
  link->resolvers = std::exchange(resolvers, {});
  tsfn = std::move(link);
}

Promise::Promise(Promise&& other) noexcept
    : executor(std::move(other.executor)),
      env(std::exchange(other.env, nullptr)),
      tsfn(std::move(other.tsfn)),
      abandonment(std::move(other.abandonment)),
      settled(other.settled.load(std::memory_order_relaxed)) {}

Promise::~Promise() {
  if (!tsfn) return;
  if (!settled.exchange(true, std::memory_order_relaxed)) invokeInternal(std::move(abandonment));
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
  detail::reportCheck(__FILE__, __LINE__,
                      isResolve ? "[Promise::resolve] Promise was already settled; this settlement is dropped"
                                : "[Promise::reject] Promise was already settled; this settlement is dropped",
                      "!settled");
}

napi_status Promise::post(PromiseCallData* record) noexcept {
  std::lock_guard<std::mutex> lock(tsfn->mutex);
  if (tsfn->tsfn == nullptr) return napi_closing;
  const napi_status status = napi_call_threadsafe_function(tsfn->tsfn, record, napi_tsfn_nonblocking);
  // A closing function has already dropped this thread's use of it: it must not be released.
  if (status == napi_closing) tsfn->tsfn = nullptr;
  return status;
}

void Promise::invokeInternal(std::unique_ptr<PromiseCallData> record) noexcept {
  if (!tsfn) {
    detail::reportCheck(__FILE__, __LINE__,
                        "[Promise::invokeInternal] Promise has not been handed to JavaScript; the settlement is "
                        "dropped",
                        "tsfn != nullptr");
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
  if (abandonment && post(abandonment.get()) == napi_ok) abandonment.release();
}

void Promise::tsfnFinalized(napi_env env, void* data, void*) {
  std::unique_ptr<std::shared_ptr<detail::TsfnLink>> link(static_cast<std::shared_ptr<detail::TsfnLink>*>(data));
  {
    std::lock_guard<std::mutex> lock((*link)->mutex);
    (*link)->tsfn = nullptr;
  }
  // Left only when the environment ends first: the JavaScript promise stays pending, and what it held
  // is freed.
  detail::releaseResolvers(env, (*link)->resolvers);
}

namespace detail {

void releaseResolvers(napi_env env, Resolvers& resolvers) noexcept {
  if (resolvers.resolve != nullptr) napi_delete_reference(env, resolvers.resolve);
  if (resolvers.reject != nullptr) napi_delete_reference(env, resolvers.reject);
  resolvers = {};
}

}  // namespace detail

namespace {

napi_value undefinedValue(napi_env env) noexcept {
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}

// Calls the resolving function `function` with `value`.
napi_status callResolver(napi_env env, napi_ref function, napi_value value) noexcept {
  napi_value callee = nullptr;
  const napi_status status = napi_get_reference_value(env, function, &callee);
  if (status != napi_ok) return status;
  if (callee == nullptr) return napi_generic_failure;
  return napi_call_function(env, undefinedValue(env), callee, 1, &value, nullptr);
}

// Leaves the JavaScript promise rejected rather than pending for ever when the value cannot be made.
void rejectUnconvertible(napi_env env, napi_ref reject) noexcept {
  napi_value message = nullptr;
  napi_value error = nullptr;
  if (napi_create_string_utf8(env, "[Promise] Unable to convert the settlement value", NAPI_AUTO_LENGTH, &message) ==
          napi_ok &&
      napi_create_error(env, nullptr, message, &error) == napi_ok) {
    callResolver(env, reject, error);
  }
}

}  // namespace

void Promise::napiThreadsafeFunctionCallJs(napi_env env, napi_value, void*, void* data) {
  TURBOMODULE_ASSERT_OR_ABORT(data != nullptr, "[Promise::napiThreadsafeFunctionCallJs] data can't be nullptr");
  std::unique_ptr<PromiseCallData> record(static_cast<PromiseCallData*>(data));
  // The function is being torn down: only the data is to be freed.
  if (env == nullptr) return;
  // Whatever follows concludes the promise, or cannot: the functions are freed either way.
  detail::Resolvers resolvers = std::exchange(record->link->resolvers, {});
  struct Release {
    napi_env env;
    detail::Resolvers& resolvers;
    ~Release() { detail::releaseResolvers(env, resolvers); }
  } release{env, resolvers};
  if (resolvers.resolve == nullptr) return;

  std::vector<napi_value> argv;
  try {
    record->param->appendNapiValue(env, argv);
  } catch (const CheckFailure&) {
    rejectUnconvertible(env, resolvers.reject);
    return;
  } catch (...) {
    detail::reportCheck(__FILE__, __LINE__, "[Promise::napiThreadsafeFunctionCallJs] Unable to convert the value",
                        "false");
    rejectUnconvertible(env, resolvers.reject);
    return;
  }
  TURBOMODULE_ASSERT_OR_ABORT(argv.size() == 1, "[Promise::napiThreadsafeFunctionCallJs] argv size has to be 1");
  if (record->isResolve) {
    TURBOMODULE_CHECK_NAPI(env, callResolver(env, resolvers.resolve, argv[0]),
                           "[Promise::napiThreadsafeFunctionCallJs] Unable to resolve the promise");
  } else {
    TURBOMODULE_CHECK_NAPI(env, callResolver(env, resolvers.reject, argv[0]),
                           "[Promise::napiThreadsafeFunctionCallJs] Unable to reject the promise");
  }
}

namespace {

// The promise made for a call whose executor threw reaches no JavaScript code, and its self-rejection
// would end a node process as an unhandled rejection: give it a handler that ignores the rejection.
// A JavaScript exception pending now (the executor's) is set aside meanwhile and thrown again after,
// so that the call throws it.
void ignoreRejection(napi_env env, napi_value promise) noexcept {
  bool pending = false;
  napi_value exception = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    TURBOMODULE_CHECK_NAPI(env, napi_get_and_clear_last_exception(env, &exception),
                           "[convertToNapiValue] Unable to set the pending exception aside");
  }
  napi_value then = nullptr;
  napi_value ignore = nullptr;
  napi_value result = nullptr;
  if (TURBOMODULE_CHECK_NAPI(env, napi_get_named_property(env, promise, "then", &then),
                             "[convertToNapiValue] Unable to get then of the abandoned promise") &&
      TURBOMODULE_CHECK_NAPI(
          env,
          napi_create_function(
              env, "ignoreRejection", NAPI_AUTO_LENGTH, [](napi_env, napi_callback_info) -> napi_value { return nullptr; },
              nullptr, &ignore),
          "[convertToNapiValue] Unable to create the rejection handler")) {
    napi_value argv[2] = {undefinedValue(env), ignore};
    TURBOMODULE_CHECK_NAPI(env, napi_call_function(env, promise, then, 2, argv, &result),
                           "[convertToNapiValue] Unable to attach the rejection handler");
  }
  if (exception != nullptr) {
    TURBOMODULE_CHECK_NAPI(env, napi_throw(env, exception), "[convertToNapiValue] Unable to throw the exception again");
  }
}

// The JavaScript promise's executor: references the resolving functions it is given.
napi_value captureResolvers(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  void* data = nullptr;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, &data) != napi_ok || argc < 2) return nullptr;
  auto* resolvers = static_cast<detail::Resolvers*>(data);
  if (napi_create_reference(env, argv[0], 1, &resolvers->resolve) != napi_ok ||
      napi_create_reference(env, argv[1], 1, &resolvers->reject) != napi_ok) {
    detail::releaseResolvers(env, *resolvers);
  }
  return nullptr;
}

// A new pending JavaScript promise and its resolving functions (`resolvers`, empty before).
napi_value makeJsPromise(napi_env env, detail::Resolvers& resolvers) {
  napi_value global = nullptr;
  napi_value constructor = nullptr;
  napi_value executor = nullptr;
  napi_value jsPromise = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_get_global(env, &global), "[convertToNapiValue] Unable to get the global object.");
  TURBOMODULE_NAPI_OR_STOP(env, napi_get_named_property(env, global, "Promise", &constructor),
                           "[convertToNapiValue] Unable to get the Promise constructor.");
  TURBOMODULE_NAPI_OR_STOP(
      env, napi_create_function(env, "captureResolvers", NAPI_AUTO_LENGTH, &captureResolvers, &resolvers, &executor),
      "[convertToNapiValue] Unable to create the promise's executor.");
  const napi_status status = napi_new_instance(env, constructor, 1, &executor, &jsPromise);
  if (status != napi_ok) detail::releaseResolvers(env, resolvers);
  TURBOMODULE_NAPI_OR_STOP(env, status, "[convertToNapiValue] Unable to create the promise.");
  TURBOMODULE_CHECK_OR_STOP(resolvers.resolve != nullptr && resolvers.reject != nullptr,
                            "[convertToNapiValue] Unable to reference the promise's resolving functions.");
  return jsPromise;
}

}  // namespace

napi_value convertToNapiValue(napi_env env, Promise&& promise) {
  detail::Resolvers resolvers;
  napi_value jsPromise = makeJsPromise(env, resolvers);
  std::shared_ptr<Promise> shared;
  try {
    shared = std::make_shared<Promise>(env, resolvers);
  } catch (...) {
    // The JavaScript promise is returned to nobody: it may stay pending, but holds nothing.
    detail::releaseResolvers(env, resolvers);
    throw;
  }
  Promise::Executor executor = std::move(promise.executor);
  if (executor) {
    try {
      executor(shared);
    } catch (...) {
      ignoreRejection(env, jsPromise);
      throw;  // `shared` drops on the way out; unsettled, it rejects itself
    }
  }
  executor = nullptr;
  shared.reset();
  return jsPromise;
}

}  // namespace com::ulmeda::tavrin::turbomodule
