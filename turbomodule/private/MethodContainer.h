// Internal header of the TurboModule bridge: the dispatch of one JavaScript method to a member
// function. Modules use it through addMethod (TavrinTurboModule.h).
//
// A call fetches its arguments, checks their number and JavaScript types, converts them into native
// values, calls the member function and converts its result. A check that fails is logged at ERROR and
// the member function is not called; JavaScript then receives undefined. A C++ exception from the
// member function (or from a promise's executor) becomes a thrown JavaScript error with its text.
#pragma once

#include <node_api.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "turbomodule/NapiConversions.h"
#include "turbomodule/NativeJsValue.h"
#include "turbomodule/NativeToJSTypeMap.h"
#include "turbomodule/Promise.h"
#include "turbomodule/TurboModuleLog.h"

namespace com::ulmeda::tavrin::turbomodule {

class TavrinTurboModule;

// Dispatches the calls of one JavaScript method. Owned by the module's method table; JavaScript
// thread only.
class MethodContainerInterface {
 public:
  MethodContainerInterface(std::string name, size_t methodArgumentCount)
      : name(std::move(name)), methodArgumentCount(methodArgumentCount) {}
  virtual ~MethodContainerInterface() = default;
  MethodContainerInterface(const MethodContainerInterface&) = delete;
  MethodContainerInterface& operator=(const MethodContainerInterface&) = delete;

  // Never throws: every failure has become a log line or a pending JavaScript exception.
  virtual napi_value invoke(napi_env env, napi_callback_info info) = 0;

  const std::string name;           // the JavaScript name
  const size_t methodArgumentCount;  // the count declared to addMethod
};

using MethodTable = std::unordered_map<std::string, std::unique_ptr<MethodContainerInterface>>;

// What a module's registerMethods receives: the module and its method table.
struct MethodRegistrar {
  TavrinTurboModule* module;
  MethodTable* methods;
};

namespace detail {

template <class T>
inline constexpr bool isParameterType =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, double> ||
    std::is_same_v<T, JSObject> || std::is_same_v<T, JSArray> || std::is_same_v<T, NativeJsValue> ||
    std::is_same_v<T, std::vector<JSObject>>;

// The demangled name of `type`, or its raw name when it cannot be demangled.
std::string demangledTypeName(const std::type_info& type);
// Logs the exception and leaves a JavaScript error with `message` pending. Returns null.
napi_value throwNativeException(napi_env env, const char* message) noexcept;
void logCountMismatch(const std::string& name) noexcept;

// Argument slots: inline for the usual handful, on the heap beyond.
class ArgumentSlots {
 public:
  explicit ArgumentSlots(size_t count) {
    if (count > inlineSlots.size()) {
      heapSlots.resize(count);
      slots = heapSlots.data();
    }
  }
  napi_value* data() noexcept { return slots; }

 private:
  std::array<napi_value, 8> inlineSlots{};
  std::vector<napi_value> heapSlots;
  napi_value* slots = inlineSlots.data();
};

}  // namespace detail

template <class T, class R, class... Args>
class MethodContainer final : public MethodContainerInterface {
  static_assert((detail::isParameterType<std::decay_t<Args>> && ...),
                "addMethod: parameters must be std::string, bool, double, JSObject, JSArray, NativeJsValue or "
                "std::vector<JSObject>");

 public:
  using Method = std::function<R(T&, Args...)>;

  MethodContainer(T* instance, std::string name, size_t methodArgumentCount, Method method)
      : MethodContainerInterface(std::move(name), methodArgumentCount), instance(instance), method(std::move(method)) {}

  napi_value invoke(napi_env env, napi_callback_info info) override {
    // At least one slot per parameter even when fewer were declared, so no check or conversion reads
    // past what Node-API filled (it fills missing arguments with undefined).
    const size_t slotCount = std::max(methodArgumentCount, parameterCount);
    detail::ArgumentSlots slots(slotCount);
    napi_value* args = slots.data();
    size_t providedArgCount = slotCount;
    if (!TURBOMODULE_CHECK_NAPI(env, napi_get_cb_info(env, info, &providedArgCount, args, nullptr, nullptr),
                                "unable to retrieve callback info for method")) {
      return nullptr;
    }
    try {
      if (!checkArgCount(providedArgCount)) return nullptr;
      if (!areParamsTypeCompatible(env, args)) {
        detail::logNoThrow(
            3, formatCheckMessage(__FILE__, __LINE__,
                                  "unable to invoke a method which accepts types: " + getParamTypeNames(),
                                  "areParamsTypeCompatible(env, args, paramsTuple_, AllNativeParamIndexSequences{})"));
        return nullptr;
      }
      // The converted arguments belong to this call alone: a getter run by the conversion may call
      // the same method again.
      Params params = convertArgs(env, args, providedArgCount, AllNativeParamIndexSequences{});
      return callNativeMethod(env, std::move(params));
    } catch (const CheckFailure&) {
      return nullptr;
    } catch (const std::exception& e) {
      return detail::throwNativeException(env, e.what());
    } catch (...) {
      return detail::throwNativeException(env, "unknown error");
    }
  }

 private:
  using Params = std::tuple<std::decay_t<Args>...>;
  using AllNativeParamIndexSequences = std::index_sequence_for<Args...>;
  static constexpr size_t parameterCount = sizeof...(Args);

  // No parameter of this bridge is supplied by the runtime rather than by JavaScript.
  static constexpr size_t runtimeParamCount = 0;

  bool checkArgCount(size_t providedArgCount) const {
    const size_t requiredNativeArgCount = parameterCount - runtimeParamCount;
    if (providedArgCount >= requiredNativeArgCount) return true;
    detail::logNoThrow(
        3, formatCheckMessage(__FILE__, __LINE__,
                              "Native method requests " + std::to_string(requiredNativeArgCount) + " args (" +
                                  std::to_string(parameterCount) + " total, " + std::to_string(runtimeParamCount) +
                                  " runtime), but received only " + std::to_string(providedArgCount) +
                                  " JavaScript args",
                              "providedArgCount >= requiredNativeArgCount"));
    return false;
  }

  bool areParamsTypeCompatible(napi_env env, napi_value* args) const {
    return areParamsTypeCompatible(env, args, AllNativeParamIndexSequences{});
  }

  template <size_t... I>
  static bool areParamsTypeCompatible(napi_env env, napi_value* args, std::index_sequence<I...>) {
    return (isTypeCompatible(env, typeid(std::decay_t<Args>), args[I]) && ...);
  }

  static std::string getParamTypeNames() {
    std::string names;
    ((names += (names.empty() ? "" : ", ") + detail::demangledTypeName(typeid(std::decay_t<Args>))), ...);
    return names;
  }

  template <size_t... I>
  static Params convertArgs(napi_env env, napi_value* args, size_t argc, std::index_sequence<I...>) {
    // Braced initialisation converts in parameter order.
    return Params{convertFromNapiValue<std::decay_t<Args>>(args, I, argc, env)...};
  }

  napi_value callNativeMethod(napi_env env, Params&& params) {
    if constexpr (std::is_void_v<R>) {
      std::apply([&](auto&&... arg) { method(*instance, std::move(arg)...); }, std::move(params));
      return nullptr;
    } else {
      // decltype(auto): a result returned by reference is converted from where it lies, not copied first.
      R result = std::apply([&](auto&&... arg) -> decltype(auto) { return method(*instance, std::move(arg)...); },
                            std::move(params));
      // A JavaScript exception left pending by the method wins: the result is dropped unconverted (a
      // promise's executor then never runs).
      bool exceptionPending = false;
      if (napi_is_exception_pending(env, &exceptionPending) != napi_ok || exceptionPending) return nullptr;
      // Unqualified, so a module's own result types can bring their conversion along.
      using turbomodule::convertToNapiValue;
      return convertToNapiValue(env, std::move(result));
    }
  }

  T* instance;  // the module, which owns this container
  Method method;
};

// Adds the member function `method` as the JavaScript method `name`, replacing an earlier one of that
// name. `MethodArgumentCount` is the number of JavaScript arguments it declares; a count that differs
// from the member function's is logged at ERROR and the method is added all the same.
template <class T, class R, class... Args>
void addMethod(MethodRegistrar& registrar, const std::string& name, const size_t& MethodArgumentCount,
               R (T::*method)(Args...)) {
  static_assert(std::is_base_of_v<TavrinTurboModule, T>, "addMethod: the method must be a TurboModule's");
  if (MethodArgumentCount != sizeof...(Args)) detail::logCountMismatch(name);
  (*registrar.methods)[name] = std::make_unique<MethodContainer<T, R, Args...>>(
      static_cast<T*>(registrar.module), name, MethodArgumentCount, std::mem_fn(method));
}

template <class T, class R, class... Args>
void addMethod(MethodRegistrar& registrar, const std::string& name, const size_t& MethodArgumentCount,
               R (T::*method)(Args...) const) {
  static_assert(std::is_base_of_v<TavrinTurboModule, T>, "addMethod: the method must be a TurboModule's");
  if (MethodArgumentCount != sizeof...(Args)) detail::logCountMismatch(name);
  (*registrar.methods)[name] = std::make_unique<MethodContainer<T, R, Args...>>(
      static_cast<T*>(registrar.module), name, MethodArgumentCount, std::mem_fn(method));
}

}  // namespace com::ulmeda::tavrin::turbomodule
