// The native JavaScript value: what a TurboModule method receives from JavaScript and what it hands
// back. A value owns all of its data, containers included: copying a value copies the whole tree below
// it, and it keeps no reference to any JavaScript object, so it may be handed to any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace com::ulmeda::tavrin::turbomodule {

struct NativeJsValue;

// A JavaScript array: its elements in index order.
class JSArray : public std::vector<NativeJsValue> {
 public:
  using vector::vector;
};

// A JavaScript object: its properties with unique keys kept in ascending byte order (a key that is a
// prefix of another first), not in the order the properties had in JavaScript. JavaScript objects
// made from it get their properties in this order.
class JSObject : public std::map<std::string, NativeJsValue, std::less<>> {
 public:
  using map::map;
};

// The alternatives in this order; the index of each is part of the model. Strings are UTF-8 bytes
// and may hold NUL bytes. Values read from JavaScript only ever use null, bool, double, string,
// JSArray and JSObject (every JavaScript number becomes a double); the integer and float
// alternatives are for native values on their way to JavaScript.
using NativeJsVariant = std::variant<std::nullptr_t, bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t,
                                     int64_t, float, double, std::string, JSArray, JSObject>;

struct NativeJsValue : NativeJsVariant {
  using NativeJsVariant::NativeJsVariant;
  using NativeJsVariant::operator=;

  NativeJsValue() noexcept = default;

  const NativeJsVariant& variant() const noexcept { return *this; }
  NativeJsVariant& variant() noexcept { return *this; }
};

}  // namespace com::ulmeda::tavrin::turbomodule
