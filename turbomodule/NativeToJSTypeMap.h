// Whether a JavaScript value may stand for a native parameter type: the cheap screen that a method
// container runs on each argument before it converts any. Only the outer value is looked at; the
// conversion can still refuse what it finds inside.
#pragma once

#include <node_api.h>

#include <typeinfo>

namespace com::ulmeda::tavrin::turbomodule {

// Native types that the check knows by identity only; this library gives them no contents.
namespace proxy {
class JSObject {};
class JSArray {};
}  // namespace proxy
class ArrayBuffer {};
class BigInt {};
class Callback {};
class Error {};

// True when `value` is acceptable for `nativeType`. JavaScript thread only. A failed Node-API call is
// reported and throws CheckFailure: the check gives no answer.
bool isTypeCompatible(napi_env env, const std::type_info& nativeType, napi_value value);

}  // namespace com::ulmeda::tavrin::turbomodule
