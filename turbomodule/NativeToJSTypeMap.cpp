/*
 * Answers whether a JavaScript value may stand for a native type by pairing the napi_typeof result
 * with exact type identity. The first switch settles functions, objects and numbers, asking
 * Node-API again only to tell array buffers and arrays from other objects. What it leaves open
 * falls through to the any-value rule and then to the one-to-one kinds.
 */
#include "turbomodule/NativeToJSTypeMap.h"

#include <cstdint>
#include <string>
#include <typeindex>
#include <vector>

#include "turbomodule/JsonContainer.h"
#include "turbomodule/NativeJsValue.h"
#include "turbomodule/StaticEnumMap.h"
#include "turbomodule/TurboModuleLog.h"

namespace com::ulmeda::tavrin::turbomodule {
namespace {

template <class... T>
bool isOneOf(const std::type_info& type) {
  // typeid ignores inheritance, so JSArray does not match as the std::vector it derives from and
  // needs its own entry in a list.
  return ((type == typeid(T)) || ...);
}

// Only the type counts, not the value: 1.5 passes for int32_t, while int8_t is not listed and gets
// no number.
bool isNumberType(const std::type_info& type) { return isOneOf<int32_t, int64_t, uint32_t, double, float>(type); }

bool isArrayType(const std::type_info& type) {
  return isOneOf<std::vector<int32_t>, std::vector<int64_t>, std::vector<float>, std::vector<double>,
                 std::vector<bool>, std::vector<std::string>, std::vector<ArrayBuffer>, std::vector<JSObject>,
                 std::vector<proxy::JSObject>, std::vector<Callback>, std::vector<Error>,
                 std::vector<utils::json::JsonContainer>, std::vector<BigInt>, JSArray, proxy::JSArray>(type);
}

}  // namespace

bool isTypeCompatible(napi_env env, const std::type_info& nativeType, napi_value value) {
  napi_valuetype valueType = napi_undefined;
  TURBOMODULE_NAPI_OR_STOP(env, napi_typeof(env, value, &valueType), "Failed to get type of value");

  // A NativeJsValue parameter stands for any JavaScript value, as JsonContainer does; its conversion
  // refuses what it cannot hold.
  const bool acceptsAnyValue = nativeType == typeid(utils::json::JsonContainer) || nativeType == typeid(NativeJsValue);
  switch (valueType) {
    case napi_function:
      if (nativeType == typeid(Callback)) return true;
      break;
    case napi_object: {
      // Arrays are objects to Node-API.
      if (acceptsAnyValue || nativeType == typeid(JSObject) || nativeType == typeid(proxy::JSObject)) return true;
      if (nativeType == typeid(ArrayBuffer)) {
        bool isArrayBuffer = false;
        TURBOMODULE_NAPI_OR_STOP(env, napi_is_arraybuffer(env, value, &isArrayBuffer),
                                 "Failed to check if value is ArrayBuffer");
        return isArrayBuffer;
      }
      if (isArrayType(nativeType)) {
        bool isArray = false;
        TURBOMODULE_NAPI_OR_STOP(env, napi_is_array(env, value, &isArray), "Failed to check if value is Array");
        return isArray;
      }
      break;
    }
    case napi_number:
      if (isNumberType(nativeType)) return true;
      break;
    default:
      break;
  }
  // Tested after the first switch so that functions, symbols and BigInts pass too; for a BigInt,
  // the NativeJsValue conversion then refuses it.
  if (acceptsAnyValue) return true;
  switch (valueType) {
    case napi_bigint: return nativeType == typeid(BigInt);
    case napi_boolean: return nativeType == typeid(bool);
    case napi_string: return nativeType == typeid(std::string);
    // Accepted whatever the native type, so null passes even for double.
    case napi_null:
    case napi_undefined: return true;
    default: return false;
  }
}

}  // namespace com::ulmeda::tavrin::turbomodule
