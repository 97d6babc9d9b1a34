// JavaScript objects as the host hands them out (IJsObject) and their builder (IJsObjectBuilder).
#include <memory>
#include <mutex>

#include "framework/abi/runtime.h"
#include "ixor_standin.h"
#include "reacthost-internal.h"

namespace reacthost_standin {
namespace internal {
namespace {

using standin::DoublePair;
using standin::WordPair;

// One handed-out IJsObject. The slot functions below cast their self pointer straight to this
// type, so kJsObjectTable may only be installed on objects made as JsObject.
struct JsObject : Object {
  JsValue value;  // an object; never changed after it is made, so reads need no lock
};

// What a builder and the builders its setDouble returned build together.
struct BuildState {
  // Guards value, because setDouble and build can arrive through different builders that hold this
  // same state.
  std::mutex mu;
  // Starts as an empty object, so a build with no setDouble before it gives {} rather than
  // undefined.
  JsValue value = JsValue::Obj();
};

struct Builder : Object {
  // Keeps the state alive until the last builder over it is gone, whichever order they are
  // released in.
  std::shared_ptr<BuildState> state;
  // 0 for a builder handed out fresh; one more than its maker's for a builder that setDouble returned.
  // The trace names builders by it, so that a test sees which builder each call went to.
  int generation = 0;
};

// A builder's trace entry, e.g. "IJsObjectBuilder #1 setDouble total".
std::string BuilderEntry(const Builder* builder, std::string_view op, std::string_view detail = {}) {
  std::string entry = "IJsObjectBuilder #";
  entry.append(std::to_string(builder->generation)).append(" ").append(op);
  if (!detail.empty()) entry.append(" ").append(detail);
  return entry;
}

// Enters a builder's operation; its trace entry is made only while somebody traces.
void* EnterBuilder(const Builder* builder, std::string_view op, std::string_view name,
                   std::string_view detail = {}) noexcept {
  if (!ixor_standin::IsTracing()) return Ops().Enter(op);
  try {
    return Ops().Enter(op, BuilderEntry(builder, name, detail));
  } catch (...) {
    // Making the entry text allocates and may throw. The callers are noexcept and call this
    // outside their try blocks, so the failure ends here and the operation is entered by its plain
    // name.
    return Ops().Enter(op);
  }
}

// A null result means *error is set; on success the CheckString line has left it null. The pointer
// leads into the object's own value, so it stays good only while the object lives.
const JsValue* Lookup(void* self, const char* key, uint64_t len, void** error) {
  if ((*error = CheckString(key, len, "key")) != nullptr) return nullptr;
  std::string name(standin::ArgView(key, len));
  const JsValue* value = static_cast<JsObject*>(self)->value.find(name);
  if (value == nullptr) *error = standin::NewError(kKeyNotFoundTypes, "no key \"" + name + "\" in the object");
  return value;
}

// A key "uri" that holds null, asked for as a string, gives: key "uri" holds null, not a string.
void* WrongType(const char* key, uint64_t len, const JsValue& value, const char* wanted) {
  return standin::NewError(kInvalidArgumentTypes, "key \"" + std::string(standin::ArgView(key, len)) + "\" holds " +
                                                      value.ToString() + ", not " + wanted);
}

// Enters a keyed read; while tracing, its entry names the key ("IJsObject.getString uri").
void* EnterKeyed(std::string_view op, const char* key, uint64_t len) noexcept {
  // A null key with a non-zero length can't be viewed as text, so it stays out of the trace entry
  // and is left to the CheckString call in Lookup.
  if (!ixor_standin::IsTracing() || (key == nullptr && len != 0)) return Ops().Enter(op);
  try {
    return Ops().Enter(op, std::string(op).append(" ").append(standin::ArgView(key, len)));
  } catch (...) {
    return Ops().Enter(op);
  }
}

void* GetAllKeys(void* self, IxorAbiArray* out) noexcept {
  if (void* injected = Ops().Enter("IJsObject.getAllKeys")) return injected;
  try {
    return standin::FillStringArray(out, static_cast<JsObject*>(self)->value.keys());
  } catch (...) {
    return CurrentExceptionAsError();
  }
}

// The answer is the number of the JsValue::Kind, which ReadValue casts back, so renumbering that
// enum changes what crosses this interface. On failure the number is 0 and means nothing; look at
// the error first.
standin::BytePair GetElementValueType(void* self, const char* key, uint64_t len) noexcept {
  if (void* injected = EnterKeyed("IJsObject.getElementValueType", key, len)) return {0, injected};
  try {
    void* error = nullptr;
    const JsValue* value = Lookup(self, key, len, &error);
    if (value == nullptr) return {0, error};
    return {static_cast<uint8_t>(value->kind()), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

void* GetString(void* self, IxorAbiArray* out, const char* key, uint64_t len) noexcept {
  if (void* injected = EnterKeyed("IJsObject.getString", key, len)) return injected;
  try {
    void* error = nullptr;
    const JsValue* value = Lookup(self, key, len, &error);
    if (value == nullptr) return error;
    switch (value->kind()) {
      case JsValue::Kind::String:
        // Uses str() because ToString would put quotes around the text and escape it.
        return standin::FillString(out, value->str());
      case JsValue::Kind::Double:
      case JsValue::Kind::Int:
      case JsValue::Kind::Bool:
        // What String(value) would give in JavaScript, near enough for tests.
        return standin::FillString(out, value->ToString());
      // Null, undefined, arrays and objects are refused rather than turned into text.
      default:
        return WrongType(key, len, *value, "a string");
    }
  } catch (...) {
    return CurrentExceptionAsError();
  }
}

DoublePair GetDouble(void* self, const char* key, uint64_t len) noexcept {
  if (void* injected = EnterKeyed("IJsObject.getDouble", key, len)) return {0, injected};
  try {
    void* error = nullptr;
    const JsValue* value = Lookup(self, key, len, &error);
    if (value == nullptr) return {0, error};
    if (value->is(JsValue::Kind::Double)) return {value->dbl(), nullptr};
    // An Int is widened, so callers can read both number kinds here; whole numbers are exact up to
    // 2^53.
    if (value->is(JsValue::Kind::Int)) return {static_cast<double>(value->integer()), nullptr};
    return {0, WrongType(key, len, *value, "a number")};
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

WordPair GetObject(void* self, const char* key, uint64_t len) noexcept {
  if (void* injected = EnterKeyed("IJsObject.getObject", key, len)) return {0, injected};
  try {
    void* error = nullptr;
    const JsValue* value = Lookup(self, key, len, &error);
    if (value == nullptr) return {0, error};
    // This check must precede NewJsObject, which quietly turns anything but an object into {}; an
    // array would otherwise come out as an empty object.
    if (!value->is(JsValue::Kind::Object)) return {0, WrongType(key, len, *value, "an object")};
    // The nested value is copied into a new object on each call, so the result outlives its
    // parent, and the caller has to release it, as ReadValue does.
    return {reinterpret_cast<uintptr_t>(NewJsObject(*value)), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

// A slot's position is its contract: ReadForeign and ReadValue call 3, 4, 7, 9 and 12 by number.
// Each Unimplemented entry carries its own index, so moving a line means changing that number too.
const void* const kJsObjectTable[13] = {
    STANDIN_SLOT(AddRefSlot),
    STANDIN_SLOT(ReleaseSlot),
    STANDIN_SLOT((QuerySlot<kIJsObjectName, kIJsObjectHash>)),
    STANDIN_SLOT(GetAllKeys),
    STANDIN_SLOT(GetElementValueType),
    STANDIN_SLOT((Unimplemented<kJsObjectKind, 5>)),
    STANDIN_SLOT((Unimplemented<kJsObjectKind, 6>)),
    STANDIN_SLOT(GetString),
    STANDIN_SLOT((Unimplemented<kJsObjectKind, 8>)),
    STANDIN_SLOT(GetDouble),
    STANDIN_SLOT((Unimplemented<kJsObjectKind, 10>)),
    STANDIN_SLOT((Unimplemented<kJsObjectKind, 11>)),
    STANDIN_SLOT(GetObject),
};

// Declared early because SetDouble makes builders, NewBuilder needs kBuilderTable, and that table
// holds SetDouble.
void* NewBuilder(std::shared_ptr<BuildState> state, int generation);

// Writes into the shared state, so the value shows through every builder over it, not just the
// returned one. Generations count the chain: builder #0 returns #1, and #1 returns #2, while a
// second call on #0 returns another #1.
WordPair SetDouble(void* self, const char* key, uint64_t len, double value) noexcept {
  auto* builder = static_cast<Builder*>(self);
  // The trace entry is made before the key is checked, so a null key has to become an empty view
  // here; BuilderEntry then leaves the detail out.
  const std::string_view keyText = key == nullptr ? std::string_view() : standin::ArgView(key, len);
  if (void* injected = EnterBuilder(builder, "IJsObjectBuilder.setDouble", "setDouble", keyText)) return {0, injected};
  if (void* bad = CheckString(key, len, "key")) return {0, bad};
  try {
    auto& state = builder->state;
    {
      // Held only for the change itself; the new builder is made after the lock is let go.
      std::lock_guard<std::mutex> lock(state->mu);
      state->value.set(std::string(standin::ArgView(key, len)), JsValue(value));
    }
    // Another builder object over the same state, so that a caller who forgets to release it shows.
    return {reinterpret_cast<uintptr_t>(NewBuilder(state, builder->generation + 1)), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

// Takes a snapshot. The builder stays usable afterwards, and a later setDouble doesn't reach an
// object already built.
WordPair Build(void* self) noexcept {
  auto* builder = static_cast<Builder*>(self);
  if (void* injected = EnterBuilder(builder, "IJsObjectBuilder.build", "build")) return {0, injected};
  // Lets a test see a build that answers with neither an object nor an error.
  if (Ops().TakeAnswerNothing("IJsObjectBuilder.build")) return {0, nullptr};
  try {
    auto& state = builder->state;
    JsValue value;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      value = state->value;
    }
    return {reinterpret_cast<uintptr_t>(NewJsObject(std::move(value))), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

void BuilderRelease(void* self) noexcept {
  auto* builder = static_cast<Builder*>(self);
  if (ixor_standin::IsTracing()) {
    try {
      // Must come before ReleaseObject, since the entry reads the builder's generation and the
      // release may end the builder. A failure to trace is swallowed so that the release still
      // happens.
      ixor_standin::TraceEntry(BuilderEntry(builder, "release"));
    } catch (...) {
    }
  }
  ReleaseObject(builder);
}

// SetDouble has to stay at slot 7 and Build at slot 11, because callers reach them by position.
const void* const kBuilderTable[12] = {
    STANDIN_SLOT(AddRefSlot),
    STANDIN_SLOT(BuilderRelease),
    STANDIN_SLOT((QuerySlot<kIJsObjectBuilderName, kIJsObjectBuilderHash>)),
    STANDIN_SLOT((Unimplemented<kBuilderKind, 3>)),
    STANDIN_SLOT((Unimplemented<kBuilderKind, 4>)),
    STANDIN_SLOT((Unimplemented<kBuilderKind, 5>)),
    STANDIN_SLOT((Unimplemented<kBuilderKind, 6>)),
    STANDIN_SLOT(SetDouble),
    STANDIN_SLOT((Unimplemented<kBuilderKind, 8>)),
    STANDIN_SLOT((Unimplemented<kBuilderKind, 9>)),
    STANDIN_SLOT((Unimplemented<kBuilderKind, 10>)),
    STANDIN_SLOT(Build),
};

// The state must not be null: setDouble and build use it without checking.
void* NewBuilder(std::shared_ptr<BuildState> state, int generation) {
  Builder* builder = New<Builder>(kBuilderKind, kBuilderTable);
  builder->state = std::move(state);
  builder->generation = generation;
  return builder;
}

// Reads anybody's IJsObject through its slots; `depth` guards against an object that contains itself.
JsValue ReadForeign(void* iface, std::string* why, int depth);

// Keeps the first reason only. Reading goes on after a key fails, and later failures must not hide
// the one that came first.
void Note(std::string* why, const std::string& text) {
  if (why->empty()) *why = text;
}

// A key that can't be read comes back as undefined with a reason in why. A key that truly holds
// undefined gives the same value, so only why tells the two apart.
JsValue ReadValue(void* iface, const std::string& key, std::string* why, int depth) {
  standin::BytePair type = standin::CallSlot<standin::BytePair>(iface, 4, key.data(), uint64_t{key.size()});
  if (type.error != nullptr) {
    Note(why, "getElementValueType(\"" + key + "\"): " + standin::DescribeError(type.error));
    // The error belongs to this function once returned, so it is released after its text has been
    // taken.
    standin::Release(type.error);
    return JsValue();
  }
  switch (static_cast<JsValue::Kind>(type.value)) {
    case JsValue::Kind::Null:
      return JsValue::Null();
    case JsValue::Kind::Undefined:
      return JsValue();
    case JsValue::Kind::String: {
      IxorAbiArray record{};
      void* error = standin::CallSlot<void*>(iface, 7, &record, key.data(), uint64_t{key.size()});
      if (error != nullptr) {
        Note(why, "getString(\"" + key + "\"): " + standin::DescribeError(error));
        standin::Release(error);
        return JsValue();
      }
      std::string text = standin::StringContents(record);
      // The text was copied out on the line before, so the record can be destroyed here.
      IxorArrayFinishDestroy(&record, standin::kStringSchema);
      return JsValue(std::move(text));
    }
    case JsValue::Kind::Double:
    case JsValue::Kind::Int: {
      DoublePair number = standin::CallSlot<DoublePair>(iface, 9, key.data(), uint64_t{key.size()});
      if (number.error != nullptr) {
        Note(why, "getDouble(\"" + key + "\"): " + standin::DescribeError(number.error));
        standin::Release(number.error);
        return JsValue();
      }
      // Both number kinds are fetched through getDouble, so an Int travels as a double and is
      // turned back: 42 goes as 42.0 and returns as Int 42.
      if (type.value == static_cast<uint8_t>(JsValue::Kind::Int)) return JsValue(static_cast<int64_t>(number.value));
      return JsValue(number.value);
    }
    case JsValue::Kind::Object: {
      WordPair nested = standin::CallSlot<WordPair>(iface, 12, key.data(), uint64_t{key.size()});
      // A null object without an error counts as a failure too, and is noted as "no object".
      if (nested.error != nullptr || nested.value == 0) {
        Note(why, "getObject(\"" + key + "\"): " +
                      (nested.error != nullptr ? standin::DescribeError(nested.error) : std::string("no object")));
        if (nested.error != nullptr) standin::Release(nested.error);
        return JsValue();
      }
      void* object = reinterpret_cast<void*>(nested.value);
      JsValue value = ReadForeign(object, why, depth + 1);
      standin::Release(object);
      return value;
    }
    // Bool and Array end here along with unknown numbers, as no slot called above reads them.
    default:
      Note(why, "key \"" + key + "\" has a type the host's readers do not reach (" + std::to_string(type.value) + ")");
      return JsValue();
  }
}

JsValue ReadForeign(void* iface, std::string* why, int depth) {
  JsValue own;
  // The host's own objects are copied directly, without slot calls. Nothing is traced or injected
  // for them, and booleans and arrays survive, which the slot route below can't carry.
  if (OwnJsObjectValue(iface, &own)) return own;
  // The outermost object has depth 0, so depths 0 to 64 are read and one at 65 is replaced by
  // undefined.
  if (depth > 64) {
    Note(why, "objects nested deeper than 64");
    return JsValue();
  }
  IxorAbiArray keys{};
  void* error = standin::CallSlot<void*>(iface, 3, &keys);
  if (error != nullptr) {
    Note(why, "getAllKeys: " + standin::DescribeError(error));
    standin::Release(error);
    return JsValue();
  }
  std::vector<std::string> names = standin::StringArrayContents(keys);
  standin::DestroyStringArray(&keys);
  JsValue out = JsValue::Obj();
  // A failed key stays in the result as undefined and the loop goes on, so the object may be
  // partial while why is set.
  for (const std::string& key : names) out.set(key, ReadValue(iface, key, why, depth));
  return out;
}

}  // namespace

void* NewJsObject(JsValue value) {
  JsObject* object = New<JsObject>(kJsObjectKind, kJsObjectTable);
  // Keeps the rule that a JsObject holds an object, whatever the caller passed in.
  object->value = value.is(JsValue::Kind::Object) ? std::move(value) : JsValue::Obj();
  return object;
}

void* NewJsObjectBuilder() { return NewBuilder(std::make_shared<BuildState>(), 0); }

// Copies the value out, so the result doesn't depend on the object's lifetime. When the answer is
// false, out is left untouched.
bool OwnJsObjectValue(void* iface, JsValue* out) {
  Object* object = Find(iface, kJsObjectKind);
  if (object == nullptr) return false;
  *out = static_cast<JsObject*>(object)->value;
  return true;
}

}  // namespace internal

using namespace internal;

void* MakeJsObject(const JsValue& object) { return NewJsObject(object); }

void* MakeJsObjectBuilder() { return NewJsObjectBuilder(); }

// whyNot is overwritten on every call and is empty only if everything was read. Test it rather
// than the value, since a partial object can come back with a reason; ObjectProp relies on this.
JsValue ReadJsObject(void* ijsobject, std::string* whyNot) {
  std::string why;
  JsValue value;
  if (ijsobject == nullptr) {
    why = "null IJsObject";
  } else {
    value = ReadForeign(ijsobject, &why, 0);
  }
  if (whyNot != nullptr) *whyNot = why;
  return value;
}

}  // namespace reacthost_standin
