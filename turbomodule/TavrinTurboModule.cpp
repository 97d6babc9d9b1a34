/*
 * Supplies the non-template half of module registration and method dispatch. Registration stores
 * the environment through setEnv, hands the module to the runtime with moduleFinalizer as its
 * deleter, and gives each method property methodCallback, with that method's container as data.
 * Both callbacks catch what is thrown inside them, since no C++ exception may unwind into the
 * runtime that called them. The detail helpers turn failures into log lines or pending JavaScript
 * errors.
 */
#include "turbomodule/TavrinTurboModule.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "turbomodule/StaticEnumMap.h"

namespace com::ulmeda::tavrin::turbomodule {

TavrinTurboModule::TavrinTurboModule(const std::string& name) : name(name) {}

TavrinTurboModule::~TavrinTurboModule() = default;

void TavrinTurboModule::registerMethods(MethodRegistrar&) {}

void TavrinTurboModule::setEnv(napi_env env) {
  TURBOMODULE_ASSERT_OR_ABORT(env != nullptr, "Unable to set env since argument is nullptr");
  this->env = env;
}

void moduleFinalizer(napi_env, void* data, void*) {
  try {
    // The virtual destructor runs the derived module's too, and the method table goes with it,
    // freeing the containers that the method properties point to.
    delete static_cast<TavrinTurboModule*>(data);
  } catch (...) {
    detail::reportCheck(__FILE__, __LINE__, "[moduleFinalizer] Module destructor threw", "false");
  }
}

napi_value methodCallback(napi_env env, napi_callback_info info) {
  // Zero capacity and a null argument array fetch only the data pointer; invoke reads the
  // arguments itself, as the container knows how many slots it needs.
  size_t argc = 0;
  void* data = nullptr;
  if (!TURBOMODULE_CHECK_NAPI(env, napi_get_cb_info(env, info, &argc, nullptr, nullptr, &data),
                              "[methodCallback] Unable to get method callback info")) {
    return nullptr;
  }
  try {
    return static_cast<MethodContainerInterface*>(data)->invoke(env, info);
  } catch (...) {
    // invoke handles everything itself; this only keeps the promise that nothing crosses into node.
    return detail::throwNativeException(env, "unknown error");
  }
}

void recordJsThreadId() noexcept {
  try {
    std::ostringstream text;
    text << "JS Thread Id: " << std::this_thread::get_id();
    detail::logNoThrow(1, text.str());
  } catch (...) {
  }
}

namespace detail {

std::string demangledTypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so free must release it.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

napi_value throwNativeException(napi_env env, const char* message) noexcept {
  logNoThrow(3, "Turbo Module native method threw an exception. Throwing JS error.");
  // Fails if the method left a JavaScript exception pending before it threw; that earlier
  // exception then stays the one JavaScript sees.
  if (napi_throw_error(env, nullptr, message) != napi_ok) {
    logNoThrow(0,
               "Turbo Module native method threw an exception that couldn't be translated to a JS error. This could "
               "be because because there was already a pending exception.");
  }
  return nullptr;
}

void logCountMismatch(const std::string& name) noexcept {
  // Joining the strings may throw for lack of memory, which would end the process if it left a
  // noexcept function.
  try {
    logNoThrow(3, "The 'MethodArgumentCount' passed to 'addMethod' for '" + name + "' does not match its signature.");
  } catch (...) {
  }
}

void logRegistered(const std::string& name) noexcept {
  try {
    logNoThrow(1, "Registered " + name);
  } catch (...) {
  }
}

napi_value failRegistration(napi_env env, const char* message) noexcept {
  // When this throw succeeds nothing is logged here: the pending error alone carries the message.
  const napi_status status = napi_throw_error(env, nullptr, message);
  if (status != napi_ok) {
    // A worker ending while it loads the module: nobody is left to catch the error.
    if (isEnvironmentEnding(env, status)) {
      logNoThrow(0, "[registerTavrinTurboModule] The module could not be made; the environment is ending");
      return nullptr;
    }
    reportCheck(__FILE__, __LINE__,
                "[registerTavrinTurboModule] The module could not be made and the error could not be thrown", "false");
  }
  return nullptr;
}

}  // namespace detail
}  // namespace com::ulmeda::tavrin::turbomodule
