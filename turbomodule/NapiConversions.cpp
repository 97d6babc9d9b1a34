#include "turbomodule/NapiConversions.h"

#include <array>
#include <cstdio>
#include <iterator>
#include <type_traits>
#include <utility>

#include "turbomodule/StaticEnumMap.h"
#include "turbomodule/TurboModuleLog.h"

namespace com::ulmeda::tavrin::turbomodule {
namespace {

static_assert(kMaxNestingDepth == 64, "the refusal text names the limit");
static_assert(kMaxConversionValues == 1048576 && kMaxConversionBytes == 64 * 1024 * 1024,
              "the refusal texts name the limits");

// One conversion from JavaScript: the containers enclosing the value being converted, outermost
// first, and what is left of its budget.
struct Nesting {
  size_t depth = 0;
  std::array<napi_value, kMaxNestingDepth> ancestors;
  std::array<bool, kMaxNestingDepth> ancestorIsArray;
  size_t valuesLeft = kMaxConversionValues;
  size_t bytesLeft = kMaxConversionBytes;
};

// A container takes its elements (holes included) or properties from the budget before it reads or
// allocates any, so a graph that shares sub-objects, or a sparse array, is refused after work in
// proportion to the budget, not to what it would expand to.
void takeValues(Nesting& nesting, size_t count) {
  TURBOMODULE_CHECK_OR_STOP(count <= nesting.valuesLeft,
                            "[nativeJsValueFromNapiValue] Value holds more than 1048576 values.");
  nesting.valuesLeft -= count;
}

void takeBytes(Nesting& nesting, size_t count) {
  TURBOMODULE_CHECK_OR_STOP(count <= nesting.bytesLeft,
                            "[nativeJsValueFromNapiValue] Value holds more than 67108864 bytes of strings.");
  nesting.bytesLeft -= count;
}

// Marks one container as entered for as long as its contents are converted. Refuses a container
// deeper than the limit, and one that is among its own ancestors, which would otherwise be walked
// until the stack runs out (or along every path of a self-referencing graph). An array is never the
// same value as a plain object, so only ancestors of the container's own kind are compared: an object
// in an array of objects costs no comparison.
class NestingScope {
 public:
  NestingScope(napi_env env, Nesting& nesting, napi_value container, bool isArray) : nesting(nesting) {
    TURBOMODULE_CHECK_OR_STOP(nesting.depth < kMaxNestingDepth,
                              "[nativeJsValueFromNapiValue] Value nests arrays and objects deeper than 64 levels.");
    for (size_t i = 0; i < nesting.depth; ++i) {
      if (nesting.ancestorIsArray[i] != isArray) continue;
      bool containsItself = false;
      TURBOMODULE_NAPI_OR_STOP(env, napi_strict_equals(env, nesting.ancestors[i], container, &containsItself),
                               "[nativeJsValueFromNapiValue] Unable to compare with an enclosing value.");
      TURBOMODULE_CHECK_OR_STOP(!containsItself, "[nativeJsValueFromNapiValue] Value contains itself.");
    }
    nesting.ancestors[nesting.depth] = container;
    nesting.ancestorIsArray[nesting.depth++] = isArray;
  }
  ~NestingScope() { --nesting.depth; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  Nesting& nesting;
};

std::string readString(napi_env env, napi_value value, Nesting& nesting) {
  // Most strings (keys, URIs) fit a small buffer: one call then reads them. Node-API fills at most the
  // buffer less its NUL and never splits a character (at most 4 bytes), so a string that leaves fewer
  // than 4 bytes of it unused may have been cut.
  char small[128];
  size_t length = 0;
  TURBOMODULE_NAPI_OR_STOP(env, napi_get_value_string_utf8(env, value, small, sizeof small, &length),
                           "[convertFromNapiValue<std::string>] Unable to get string length from args");
  if (length + 1 + 4 <= sizeof small) {
    takeBytes(nesting, length);
    return std::string(small, length);
  }
  TURBOMODULE_NAPI_OR_STOP(env, napi_get_value_string_utf8(env, value, nullptr, 0, &length),
                           "[convertFromNapiValue<std::string>] Unable to get string length from args");
  takeBytes(nesting, length);
  std::string result;
  result.resize(length);
  // The buffer size counts the NUL that Node-API writes; the string's own terminator slot takes it.
  size_t copied = 0;
  TURBOMODULE_NAPI_OR_STOP(env, napi_get_value_string_utf8(env, value, result.data(), length + 1, &copied),
                           "[convertFromNapiValue<std::string>] Unable to get string from args");
  result.resize(copied);
  return result;
}

napi_valuetype typeOf(napi_env env, napi_value value) {
  napi_valuetype valueType = napi_undefined;
  TURBOMODULE_NAPI_OR_STOP(env, napi_typeof(env, value, &valueType),
                           "[nativeJsValueFromNapiValue] Unable to determine args value type.");
  return valueType;
}

NativeJsValue fromNapi(napi_env env, napi_value value, napi_valuetype valueType, Nesting& nesting);

// Two distinct JavaScript keys that read as the same UTF-8 (lone surrogates become U+FFFD) leave one
// entry, the later value: say so, with the key as it arrived, so the lost value leaves a trace.
void reportMergedKey(napi_env env, napi_value key) noexcept {
  try {
    size_t length = 0;
    if (napi_get_value_string_utf16(env, key, nullptr, 0, &length) != napi_ok) return;
    std::u16string units(length, u'\0');
    if (length > 0 && napi_get_value_string_utf16(env, key, units.data(), length + 1, &length) != napi_ok) return;
    std::string shown;
    for (const char16_t unit : units) {
      if (unit >= 0x20 && unit < 0x7f && unit != u'"' && unit != u'\\') {
        shown += static_cast<char>(unit);
      } else {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
        shown += escape;
      }
    }
    detail::logNoThrow(2, "[nativeJsValueFromNapiValue] Property key \"" + shown +
                              "\" is the same as another key once read as UTF-8; the later value is kept.");
  } catch (...) {
  }
}

JSObject objectFromNapi(napi_env env, napi_value value, Nesting& nesting) {
  napi_value names = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_get_property_names(env, value, &names),
                           "[nativeJsValueFromNapiValue] Unable to get property names from args.");
  uint32_t count = 0;
  TURBOMODULE_NAPI_OR_STOP(env, napi_get_array_length(env, names, &count),
                           "[nativeJsValueFromNapiValue] Unable to get property names array length from args.");
  takeValues(nesting, count);
  JSObject object;
  for (uint32_t i = 0; i < count; ++i) {
    napi_value key = nullptr;
    TURBOMODULE_NAPI_OR_STOP(env, napi_get_element(env, names, i, &key),
                             "[nativeJsValueFromNapiValue] Unable to get element from property names array from args.");
    napi_value property = nullptr;
    TURBOMODULE_NAPI_OR_STOP(env, napi_get_property(env, value, key, &property),
                             "[nativeJsValueFromNapiValue] Unable to get property from property names array from args.");
    napi_valuetype propertyType = napi_undefined;
    TURBOMODULE_NAPI_OR_STOP(env, napi_typeof(env, property, &propertyType),
                             "[nativeJsValueFromNapiValue] Unable to determine prop value type.");
    if (propertyType == napi_undefined) continue;
    NativeJsValue converted = fromNapi(env, property, propertyType, nesting);
    auto [entry, inserted] = object.try_emplace(readString(env, key, nesting), nullptr);
    if (!inserted) reportMergedKey(env, key);
    entry->second = std::move(converted);
  }
  return object;
}

JSObject takeObject(NativeJsValue&& value) {
  auto* object = std::get_if<JSObject>(&value.variant());
  TURBOMODULE_CHECK_OR_STOP(object != nullptr, "[convertFromNapiValue<JSObject>] Value is not an object.");
  return std::move(*object);
}

template <class E>
E elementFromNapi(napi_env env, napi_value element, Nesting& nesting) {
  NativeJsValue value = fromNapi(env, element, typeOf(env, element), nesting);
  if constexpr (std::is_same_v<E, JSObject>) {
    return takeObject(std::move(value));
  } else {
    return value;
  }
}

// Container is JSArray or std::vector<JSObject>; the array itself has been entered in `nesting`.
template <class Container>
Container arrayFromNapi(napi_env env, napi_value array, Nesting& nesting) {
  uint32_t length = 0;
  TURBOMODULE_NAPI_OR_STOP(env, napi_get_array_length(env, array, &length),
                           "[convertFromNapiValueToVector] Unable to get napi array length.");
  takeValues(nesting, length);
  Container result;
  result.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    TURBOMODULE_NAPI_OR_STOP(env, napi_get_element(env, array, i, &element),
                             "[convertFromNapiValueToVector] Unable to get element.");
    result.push_back(elementFromNapi<typename Container::value_type>(env, element, nesting));
  }
  return result;
}

NativeJsValue fromNapi(napi_env env, napi_value value, napi_valuetype valueType, Nesting& nesting) {
  switch (valueType) {
    case napi_undefined:
    case napi_null:
      return nullptr;
    case napi_boolean:
      return convertFromNapiValue<bool>(&value, 0, 1, env);
    case napi_number:
      return convertFromNapiValue<double>(&value, 0, 1, env);
    case napi_string:
      return readString(env, value, nesting);
    case napi_bigint:
      TURBOMODULE_CHECK_OR_STOP(valueType != napi_bigint,
                                "[nativeJsValueFromNapiValue] BigInt is not supported within JSArray or JSObject.");
      return nullptr;
    default:
      break;
  }
  bool isArray = false;
  TURBOMODULE_NAPI_OR_STOP(env, napi_is_array(env, value, &isArray),
                           "[nativeJsValueFromNapiValue] Unable to determine if args is an array.");
  NestingScope scope(env, nesting, value, isArray);
  if (isArray) return arrayFromNapi<JSArray>(env, value, nesting);
  return objectFromNapi(env, value, nesting);
}

template <class Container>
Container vectorFromNapi(napi_env env, napi_value array) {
  Nesting nesting;
  // Taken for an array: anything else fails at its length before a child is entered.
  NestingScope scope(env, nesting, array, true);
  return arrayFromNapi<Container>(env, array, nesting);
}

napi_value undefinedValue(napi_env env) noexcept {
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}

napi_value toNapi(napi_env env, const NativeJsValue& value, size_t depth);

// `depth`: the containers enclosing this one.
void enterNativeContainer(size_t depth) {
  TURBOMODULE_CHECK_OR_STOP(depth < kMaxNestingDepth,
                            "[napiValueFromNativeJsValue] Value nests arrays and objects deeper than 64 levels.");
}

napi_value arrayToNapi(napi_env env, const JSArray& value, size_t depth) {
  enterNativeContainer(depth);
  // The one conversion whose own failures are silent: the result is undefined.
  napi_value result = nullptr;
  if (napi_create_array_with_length(env, value.size(), &result) != napi_ok) return undefinedValue(env);
  for (size_t i = 0; i < value.size(); ++i) {
    napi_value element = toNapi(env, value[i], depth + 1);
    if (napi_set_element(env, result, static_cast<uint32_t>(i), element) != napi_ok) return undefinedValue(env);
  }
  return result;
}

napi_value objectToNapi(napi_env env, const JSObject& object, size_t depth) {
  enterNativeContainer(depth);
  napi_value result = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_create_object(env, &result),
                           "[napiValueFromJsonContainer] Unable to create napi object.");
  if (object.empty()) return result;
  // Defined rather than assigned: a key such as "__proto__" becomes an own property instead of
  // reaching a setter. The key is made with its length, so NUL bytes in it stay part of the name.
  std::vector<napi_property_descriptor> properties;
  properties.reserve(object.size());
  for (const auto& [key, value] : object) {
    napi_value property = toNapi(env, value, depth + 1);
    properties.push_back({nullptr, convertToNapiValue(env, key), nullptr, nullptr, nullptr, property,
                          static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable),
                          nullptr});
  }
  TURBOMODULE_NAPI_OR_STOP(env, napi_define_properties(env, result, properties.size(), properties.data()),
                           "[napiValueFromJsonContainer] Unable to set property in created napi object.");
  return result;
}

}  // namespace

template <>
std::string convertFromNapiValue<std::string>(napi_value* args, size_t index, size_t, napi_env env) {
  Nesting nesting;
  return readString(env, args[index], nesting);
}

template <>
bool convertFromNapiValue<bool>(napi_value* args, size_t index, size_t, napi_env env) {
  bool result = false;
  TURBOMODULE_NAPI_OR_STOP(env, napi_get_value_bool(env, args[index], &result),
                           "[convertFromNapiValue] Unable to convert from napi value to bool");
  return result;
}

template <>
double convertFromNapiValue<double>(napi_value* args, size_t index, size_t, napi_env env) {
  double result = 0;
  TURBOMODULE_NAPI_OR_STOP(env, napi_get_value_double(env, args[index], &result),
                           "[convertFromNapiValue] Unable to convert from napi value to double");
  return result;
}

template <>
JSArray convertFromNapiValue<JSArray>(napi_value* args, size_t index, size_t, napi_env env) {
  return vectorFromNapi<JSArray>(env, args[index]);
}

template <>
std::vector<JSObject> convertFromNapiValue<std::vector<JSObject>>(napi_value* args, size_t index, size_t,
                                                                  napi_env env) {
  return vectorFromNapi<std::vector<JSObject>>(env, args[index]);
}

template <>
NativeJsValue convertFromNapiValue<NativeJsValue>(napi_value* args, size_t index, size_t, napi_env env) {
  return nativeJsValueFromNapiValue(env, args[index]);
}

template <>
JSObject convertFromNapiValue<JSObject>(napi_value* args, size_t index, size_t, napi_env env) {
  return takeObject(nativeJsValueFromNapiValue(env, args[index]));
}

template <>
std::vector<NativeJsValue> convertFromNapiValueToVector<NativeJsValue>(napi_value array, napi_env env) {
  JSArray elements = vectorFromNapi<JSArray>(env, array);
  return std::vector<NativeJsValue>(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
}

template <>
std::vector<JSObject> convertFromNapiValueToVector<JSObject>(napi_value array, napi_env env) {
  return vectorFromNapi<std::vector<JSObject>>(env, array);
}

NativeJsValue nativeJsValueFromNapiValue(napi_env env, napi_value value) {
  Nesting nesting;
  return fromNapi(env, value, typeOf(env, value), nesting);
}

napi_value convertToNapiValue(napi_env env, const std::string& value) {
  napi_value result = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_create_string_utf8(env, value.data(), value.size(), &result),
                           "[convertToNapiValue] Unable to convert from string to napi value");
  return result;
}

napi_value convertToNapiValue(napi_env env, const char* value) {
  if (value == nullptr) return napiValueFromNativeJsValue(env, nullptr);
  return convertToNapiValue(env, std::string(value));
}

napi_value convertToNapiValue(napi_env env, bool value) {
  napi_value result = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_get_boolean(env, value, &result),
                           "[convertToNapiValue] Unable to convert from bool to napi value");
  return result;
}

napi_value convertToNapiValue(napi_env env, int32_t value) {
  napi_value result = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_create_int32(env, value, &result),
                           "[convertToNapiValue] Unable to convert from int32_t to napi value");
  return result;
}

napi_value convertToNapiValue(napi_env env, uint32_t value) {
  napi_value result = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_create_uint32(env, value, &result),
                           "[convertToNapiValue] Unable to convert from uint32_t to napi value");
  return result;
}

napi_value convertToNapiValue(napi_env env, int64_t value) {
  napi_value result = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_create_int64(env, value, &result),
                           "[convertToNapiValue] Unable to convert from int64_t to napi value");
  return result;
}

napi_value convertToNapiValue(napi_env env, float value) {
  napi_value result = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_create_double(env, static_cast<double>(value), &result),
                           "[convertToNapiValue] Unable to convert from float to napi value");
  return result;
}

napi_value convertToNapiValue(napi_env env, double value) {
  napi_value result = nullptr;
  TURBOMODULE_NAPI_OR_STOP(env, napi_create_double(env, value, &result),
                           "[convertToNapiValue] Unable to convert from double to napi value");
  return result;
}

napi_value convertToNapiValue(napi_env env, const JSArray& value) { return arrayToNapi(env, value, 0); }

napi_value convertToNapiValue(napi_env env, const JSObject& value) { return objectToNapi(env, value, 0); }

napi_value convertToNapiValue(napi_env env, const NativeJsValue& value) { return napiValueFromNativeJsValue(env, value); }

napi_value napiValueFromNativeJsValue(napi_env env, const NativeJsValue& value) { return toNapi(env, value, 0); }

namespace {

napi_value toNapi(napi_env env, const NativeJsValue& value, size_t depth) {
  const NativeJsVariant& v = value.variant();
  switch (v.index()) {
    case 0: {
      napi_value null = nullptr;
      TURBOMODULE_NAPI_OR_STOP(env, napi_get_null(env, &null),
                               "[napiValueFromNativeJsValue] Unable to create null napi value.");
      return null;
    }
    case 1: return convertToNapiValue(env, std::get<bool>(v));
    // The narrow integers widen to int32 with their sign (signed) or with zeros (unsigned).
    case 2: return convertToNapiValue(env, static_cast<int32_t>(std::get<int8_t>(v)));
    case 3: return convertToNapiValue(env, static_cast<int32_t>(std::get<uint8_t>(v)));
    case 4: return convertToNapiValue(env, static_cast<int32_t>(std::get<int16_t>(v)));
    case 5: return convertToNapiValue(env, static_cast<int32_t>(std::get<uint16_t>(v)));
    case 6: return convertToNapiValue(env, std::get<int32_t>(v));
    case 7: return convertToNapiValue(env, std::get<uint32_t>(v));
    case 8: return convertToNapiValue(env, std::get<int64_t>(v));
    case 9: return convertToNapiValue(env, std::get<float>(v));
    case 10: return convertToNapiValue(env, std::get<double>(v));
    case 11: return convertToNapiValue(env, std::get<std::string>(v));
    case 12: return arrayToNapi(env, std::get<JSArray>(v), depth);
    case 13: return objectToNapi(env, std::get<JSObject>(v), depth);
    default: {
      // Left empty by an assignment that threw.
      napi_value undefined = nullptr;
      TURBOMODULE_NAPI_OR_STOP(env, napi_get_undefined(env, &undefined),
                               "[napiValueFromJsonContainer] Unable to get undefined napi value.");
      return undefined;
    }
  }
}

}  // namespace
}  // namespace com::ulmeda::tavrin::turbomodule
