// The base of a TurboModule and its registration with Node-API.
//
// A TurboModule derives from TavrinTurboModule, adds its methods in registerMethods with addMethod,
// and is registered by registerTavrinTurboModule<Module>, the Node-API register function of its module
// record (TAVRIN_TURBO_MODULE_AUTOLINK makes the record and the auto-link entry). Registration makes
// one module object per JavaScript environment and hands it to the environment, which deletes it when
// it ends. Each method becomes an own, non-enumerable, read-only property of the exports object. All of
// it runs on the JavaScript thread.
//
//   class MyModule : public TavrinTurboModule {
//    public:
//     MyModule() : TavrinTurboModule("MyModule") {}
//     void registerMethods(MethodRegistrar& registrar) override {
//       addMethod(registrar, "greet", 1, &MyModule::greet);
//     }
//     std::string greet(std::string name) { return "hello " + name; }
//   };
//   TAVRIN_TURBO_MODULE_AUTOLINK(MyModule, "MyModule")
#pragma once

#include <node_api.h>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "turbomodule/TurboModuleLog.h"
#include "turbomodule/private/MethodContainer.h"

namespace com::ulmeda::tavrin::turbomodule {

class TavrinTurboModule;

namespace detail {
// Takes `module` over and finishes its registration. Never throws. Here rather than in the source, as
// part of registerTavrinTurboModule, whose failure reports name this header.
inline napi_value registerModuleObject(napi_env env, napi_value exports, TavrinTurboModule* module) noexcept;
// Turns a module constructor's failure into a thrown JavaScript error. Returns null.
napi_value failRegistration(napi_env env, const char* message) noexcept;
// The "Registered <name>" line; a line that cannot be written is lost, registration goes on.
void logRegistered(const std::string& name) noexcept;
}  // namespace detail

class TavrinTurboModule {
 public:
  explicit TavrinTurboModule(const std::string& name);
  virtual ~TavrinTurboModule();
  TavrinTurboModule(const TavrinTurboModule&) = delete;
  TavrinTurboModule& operator=(const TavrinTurboModule&) = delete;

  // Adds the module's methods; empty in the base.
  virtual void registerMethods(MethodRegistrar& registrar);

  // A null environment breaks the runtime's contract: the process ends.
  void setEnv(napi_env env);
  napi_env getEnv() const noexcept { return env; }
  const std::string& getName() const noexcept { return name; }

 private:
  friend napi_value detail::registerModuleObject(napi_env, napi_value, TavrinTurboModule*) noexcept;

  std::string name;
  napi_env env = nullptr;
  MethodTable methods;
};

// The instance data's finaliser: deletes the module (a null pointer does nothing).
void moduleFinalizer(napi_env env, void* data, void* hint);
// The Node-API callback of every method property; its data is the method's container.
napi_value methodCallback(napi_env env, napi_callback_info info);
// Logs the calling thread's identity as that of the JavaScript thread; a line that cannot be written
// is lost, registration goes on.
void recordJsThreadId() noexcept;

namespace detail {

inline napi_value registerModuleObject(napi_env env, napi_value exports, TavrinTurboModule* module) noexcept {
  std::unique_ptr<TavrinTurboModule> owned(module);
  module->setEnv(env);
  // From here on the environment owns the module.
  if (!TURBOMODULE_CHECK_NAPI(env, napi_set_instance_data(env, module, &moduleFinalizer, nullptr),
                              "Unable to set instance data in registerTavrinTurboModule")) {
    return nullptr;
  }
  owned.release();
  try {
    MethodRegistrar registrar{module, &module->methods};
    module->registerMethods(registrar);

    // In the table's order; the names stay owned by the table, the containers live as long as the module.
    std::vector<napi_property_descriptor> properties;
    properties.reserve(module->methods.size());
    for (const auto& [name, container] : module->methods) {
      properties.push_back(
          {name.c_str(), nullptr, &methodCallback, nullptr, nullptr, nullptr, napi_default, container.get()});
    }
    if (!TURBOMODULE_CHECK_NAPI(env, napi_define_properties(env, exports, properties.size(), properties.data()),
                                "Unable to define properties in registerTavrinTurboModule")) {
      return nullptr;
    }
    logRegistered(module->name);
    recordJsThreadId();
    return exports;
  } catch (const CheckFailure&) {
    return nullptr;
  } catch (const std::exception& e) {
    return failRegistration(env, e.what());
  } catch (...) {
    return failRegistration(env, "unknown error");
  }
}

}  // namespace detail

// The Node-API register function of a module record: makes a Module with its default constructor and
// registers it. A constructor that throws becomes a JavaScript error thrown from the register
// function, and nothing is defined.
template <class Module>
napi_value registerTavrinTurboModule(napi_env env, napi_value exports) noexcept {
  static_assert(std::is_base_of_v<TavrinTurboModule, Module>, "registerTavrinTurboModule: Module must derive from "
                                                              "TavrinTurboModule");
  Module* module = nullptr;
  try {
    module = new Module();
  } catch (const std::exception& e) {
    return detail::failRegistration(env, e.what());
  } catch (...) {
    return detail::failRegistration(env, "unknown error");
  }
  return detail::registerModuleObject(env, exports, module);
}

}  // namespace com::ulmeda::tavrin::turbomodule

// The Node-API module record of `ModuleClass` under `moduleName` (a string literal), and the exported
// auto-link entry that registers it with the JavaScript runtime. Once per library, at namespace scope.
#define TAVRIN_TURBO_MODULE_AUTOLINK(ModuleClass, moduleName)                                              \
  static napi_module tavrinTurboModuleRecord = {                                                           \
      .nm_version = 1,                                                                                     \
      .nm_flags = 0,                                                                                       \
      .nm_filename = __FILE__,                                                                             \
      .nm_register_func = &::com::ulmeda::tavrin::turbomodule::registerTavrinTurboModule<ModuleClass>,     \
      .nm_modname = moduleName,                                                                            \
      .nm_priv = nullptr,                                                                                  \
      .reserved = {nullptr, nullptr, nullptr, nullptr},                                                    \
  };                                                                                                       \
  extern "C" [[gnu::visibility("default")]] void autoLinkTavrinTurboModulesV1() noexcept {                \
    napi_module_register(&tavrinTurboModuleRecord);                                                        \
    /* A line that cannot be written is lost; the entry never fails. */                                   \
    ::com::ulmeda::tavrin::turbomodule::detail::logNoThrow(1, "AutoLink entry function called for " moduleName); \
  }
