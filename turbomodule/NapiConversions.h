// Conversions between Node-API values and native values.
//
// From JavaScript: eager and deep, so the native value owns copies of everything before a method
// runs. A value nested deeper than kMaxNestingDepth containers, one that contains itself, or one larger
// than the conversion budget is refused like a BigInt: with a check message, never by running out of
// stack or memory. Two keys that read as the same UTF-8 are logged at WARNING; the later value is kept.
// To JavaScript: a native value nested deeper than kMaxNestingDepth is refused the same way.
// To JavaScript: every conversion makes new JavaScript values.
//
// All of them run on the JavaScript thread. A failed Node-API call or a refused value is reported at
// ERROR and throws CheckFailure: the conversion goes no further and produces nothing.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "turbomodule/NativeJsValue.h"

namespace com::ulmeda::tavrin::turbomodule {

// Containers nested deeper than this are refused, in both directions: the conversions recurse once
// per level.
inline constexpr size_t kMaxNestingDepth = 64;
// What one conversion from JavaScript may take: values (array elements, holes included, and
// properties; each visit of a shared sub-object counts again) and bytes of strings (keys included).
// Far above any real argument (a preload of 10,000 sources is about 60,000 values); a larger one is
// refused with a check message before it is walked further.
inline constexpr size_t kMaxConversionValues = size_t{1} << 20;
inline constexpr size_t kMaxConversionBytes = size_t{64} << 20;

// JavaScript to native -----------------------------------------------------------------------------

// Converts args[index] to T; `argc` is not consulted (the caller has checked the count). Defined for
// std::string, bool, double, JSArray, JSObject, NativeJsValue and std::vector<JSObject>.
template <class T>
T convertFromNapiValue(napi_value* args, size_t index, size_t argc, napi_env env);

template <>
std::string convertFromNapiValue<std::string>(napi_value* args, size_t index, size_t argc, napi_env env);
template <>
bool convertFromNapiValue<bool>(napi_value* args, size_t index, size_t argc, napi_env env);
template <>
double convertFromNapiValue<double>(napi_value* args, size_t index, size_t argc, napi_env env);
template <>
JSArray convertFromNapiValue<JSArray>(napi_value* args, size_t index, size_t argc, napi_env env);
template <>
JSObject convertFromNapiValue<JSObject>(napi_value* args, size_t index, size_t argc, napi_env env);
template <>
NativeJsValue convertFromNapiValue<NativeJsValue>(napi_value* args, size_t index, size_t argc, napi_env env);
template <>
std::vector<JSObject> convertFromNapiValue<std::vector<JSObject>>(napi_value* args, size_t index, size_t argc,
                                                                  napi_env env);

// The elements of a JavaScript array; E is NativeJsValue (holes and undefined become null) or JSObject.
template <class E>
std::vector<E> convertFromNapiValueToVector(napi_value array, napi_env env);

template <>
std::vector<NativeJsValue> convertFromNapiValueToVector<NativeJsValue>(napi_value array, napi_env env);
template <>
std::vector<JSObject> convertFromNapiValueToVector<JSObject>(napi_value array, napi_env env);

// Any JavaScript value: undefined and null give null, numbers double; BigInt is refused; arrays give
// JSArray and every other object JSObject (its enumerable string-keyed properties, undefined ones
// left out).
NativeJsValue nativeJsValueFromNapiValue(napi_env env, napi_value value);

// Native to JavaScript -----------------------------------------------------------------------------

napi_value convertToNapiValue(napi_env env, const std::string& value);  // keeps NUL bytes
napi_value convertToNapiValue(napi_env env, const char* value);
napi_value convertToNapiValue(napi_env env, bool value);
napi_value convertToNapiValue(napi_env env, int32_t value);
napi_value convertToNapiValue(napi_env env, uint32_t value);
napi_value convertToNapiValue(napi_env env, int64_t value);  // a number, not a BigInt
napi_value convertToNapiValue(napi_env env, float value);    // widened to double
napi_value convertToNapiValue(napi_env env, double value);
// An array that cannot be made, or an element that cannot be set, gives undefined without a report.
napi_value convertToNapiValue(napi_env env, const JSArray& value);
napi_value convertToNapiValue(napi_env env, const JSObject& value);
napi_value convertToNapiValue(napi_env env, const NativeJsValue& value);

napi_value napiValueFromNativeJsValue(napi_env env, const NativeJsValue& value);

}  // namespace com::ulmeda::tavrin::turbomodule
