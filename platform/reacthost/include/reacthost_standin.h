// Control API of the stand-in React host (libpictavo_reacthost.so): test and demo infrastructure, never
// shipped.
//
// The stand-in implements the host's side of the view managers' world behind hand-laid function tables:
// JavaScript objects and their builder, the context with its one event emitter, the props registry
// builder and registry, layouts and frames. Tests make objects with the Make* functions, hand them to
// the library, and read back what the library did: the events it emitted (with their payloads), the
// props it declared, the objects it built. They make the next calls of an operation fail, count calls
// and live objects. Every function may be called from any thread.
//
//   void* props = reacthost_standin::MakeJsObject(JsValue::Obj({{"uri", "https://a/b.png"}}));
//   ... hand `props` to updateProps, then standin::Release(props) ...
//   reacthost_standin::WaitForEvents(2, std::chrono::seconds(5));
//   for (const auto& e : reacthost_standin::TakeEvents()) ... e.name, e.payloads ...
//
// Interface pointers cross this API as `void*` (the address of an object's table word). A function that
// hands one out says whether it carries a reference for the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#define REACTHOST_STANDIN_API __attribute__((visibility("default")))

namespace reacthost_standin {

// A JavaScript value as tests write and read it. The kind numbers are the host's JsType values.
// Objects keep their keys in insertion order; setting a key again replaces its value in place.
// Equality is structural (object keys compared in order; doubles with ==, so NaN differs from NaN).
// Finding and setting a key take constant time on average, so an object of many keys is built and read
// in linear time.
class REACTHOST_STANDIN_API JsValue {
 public:
  enum class Kind : uint8_t { Null = 0, Undefined = 1, String = 2, Bool = 3, Double = 4, Int = 5, Array = 6, Object = 7 };
  using ArrayItems = std::vector<JsValue>;
  using ObjectItems = std::vector<std::pair<std::string, JsValue>>;

  JsValue();  // undefined
  JsValue(const char* text);
  JsValue(std::string text);
  JsValue(double number);
  JsValue(int number);
  JsValue(int64_t number);
  JsValue(bool flag);
  JsValue(const JsValue& other);
  JsValue(JsValue&& other) noexcept;
  JsValue& operator=(const JsValue& other);
  JsValue& operator=(JsValue&& other) noexcept;
  ~JsValue();

  static JsValue Null();
  static JsValue Undefined();
  static JsValue Arr(ArrayItems items = {});
  static JsValue Obj(ObjectItems items = {});
  static JsValue Obj(std::initializer_list<std::pair<std::string, JsValue>> items);

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  // The accessors return a neutral value ("", 0, false, empty) for another kind.
  const std::string& str() const { return str_; }
  double dbl() const { return dbl_; }
  int64_t integer() const { return int_; }
  bool boolean() const { return bool_; }
  const ArrayItems& items() const { return arr_; }
  const ObjectItems& entries() const { return obj_; }
  std::vector<std::string> keys() const;

  // Object access: null when this is no object or has no such key.
  const JsValue* find(const std::string& key) const;
  // Sets a key of an object (a non-object becomes an empty object first).
  JsValue& set(const std::string& key, JsValue value);
  // Removes a key of an object; false when there was none.
  bool erase(const std::string& key);

  // A JSON-like text: strings quoted, ints bare, doubles with a decimal point or exponent, undefined as
  // `undefined`.
  std::string ToString() const;

  friend REACTHOST_STANDIN_API bool operator==(const JsValue& a, const JsValue& b);
  friend bool operator!=(const JsValue& a, const JsValue& b) { return !(a == b); }

 private:
  // Where each key of obj_ is, once an object has enough keys that looking along them would cost.
  using KeyIndex = std::unordered_map<std::string, size_t>;
  void Reindex();

  Kind kind_ = Kind::Undefined;
  std::string str_;
  double dbl_ = 0;
  int64_t int_ = 0;
  bool bool_ = false;
  ArrayItems arr_;
  ObjectItems obj_;
  std::unique_ptr<KeyIndex> index_;  // built by the mutators only, so that reads may share a value
};
REACTHOST_STANDIN_API std::ostream& operator<<(std::ostream& out, const JsValue& value);

// ---- Objects the host hands to the library ----

// A new IJsObject (one reference for the caller) holding `object`'s keys and values; a non-object
// value gives an empty object. Values read back as set: getElementValueType gives the JsValue's kind;
// getString gives a string, and the text of a DOUBLE, INT or BOOL value (as ToString writes it); any
// other kind is an InvalidArgumentError. getDouble reads DOUBLE and INT; getObject reads OBJECT. A
// missing key is a KeyNotFoundError.
REACTHOST_STANDIN_API void* MakeJsObject(const JsValue& object);
// A new IJsObjectBuilder (one reference); build gives an empty object until something is set.
REACTHOST_STANDIN_API void* MakeJsObjectBuilder();
// A new IContext (one reference). Every context hands out the host's one event emitter.
REACTHOST_STANDIN_API void* MakeContext();
// A new IPropsRegistryBuilder (one reference) with nothing declared.
REACTHOST_STANDIN_API void* MakePropsRegistryBuilder();
// A new ILayout (one reference) whose content frame has this size.
REACTHOST_STANDIN_API void* MakeLayout(float width, float height);

// The host's one IEventEmitter, without a reference. It lives for the whole process and is not counted
// among live objects; RefCount(EventEmitter()) is 1 while nobody else holds it.
REACTHOST_STANDIN_API void* EventEmitter();

// Reads any IJsObject (the stand-in's or anybody's) through its table into a JsValue. A value whose
// read fails is kept as undefined and the failure is described in *whyNot (when given, "" when all went
// well). The object keeps its references.
REACTHOST_STANDIN_API JsValue ReadJsObject(void* ijsobject, std::string* whyNot = nullptr);

// ---- Props declarations ----

enum class PropKind { String, Int, Object };

struct PropDeclaration {
  std::string name;
  PropKind kind;
  JsValue defaultValue;  // a string, an int, or the object default as it read back when declared
  const void* builder;   // the IPropsRegistryBuilder pointer the declaration was made through
};

// The declarations made on a stand-in IPropsRegistryBuilder (and on the builders it returned) or held by
// a stand-in IPropsRegistry, in order. Empty for any other pointer.
REACTHOST_STANDIN_API std::vector<PropDeclaration> Declarations(void* builderOrRegistry);

// ---- Events ----

// One emit or emitWithPayload that succeeded, or one recall of a kept delegate.
struct Event {
  uint64_t sequence;      // 1, 2, ... in the order the emitter recorded them (ResetAll starts again)
  const void* view;       // the IView pointer as passed (not referenced)
  std::string name;
  bool hasPayload;        // emitWithPayload, or a recall
  bool recalled;          // a kept delegate called again by RecallKeptDelegates
  std::vector<JsValue> payloads;  // one per getPayload call, in order (see SetPayloadCallsPerEmit)
  std::string recallError;        // a recall whose getPayload failed: "[types]: message"
  std::thread::id thread;         // the emitting thread
};

// Events of a view that a host driver unmounted (or released in Stop) have no one left to take them:
// they are dropped from the record at the unmount, and later ones are neither recorded nor handed to
// the sink, until a driver is handed a view at that address again.
//
// The recorded events, oldest first; TakeEvents also clears them.
REACTHOST_STANDIN_API std::vector<Event> TakeEvents();
REACTHOST_STANDIN_API std::vector<Event> PeekEvents();
REACTHOST_STANDIN_API void ClearEvents();
// Waits until at least `count` events are recorded (not taken); false on timeout.
REACTHOST_STANDIN_API bool WaitForEvents(size_t count, std::chrono::milliseconds timeout);
// Called on the emitting thread with each event as it is recorded (outside the stand-in's locks); an
// empty function removes the sink. An exception leaving the sink is written to standard error; the
// emit still succeeds.
REACTHOST_STANDIN_API void SetEventSink(std::function<void(const Event&)> sink);

// How many times emitWithPayload calls the delegate's getPayload, each with a fresh builder (default 1;
// 0 records the event without calling it).
REACTHOST_STANDIN_API void SetPayloadCallsPerEmit(int calls);
// While on, emitWithPayload also keeps the delegate with a reference of its own (default off).
REACTHOST_STANDIN_API void SetKeepDelegates(bool keep);
// Calls every kept delegate's getPayload once more (after emitWithPayload returned), records each as a
// recalled event, and releases the delegates. Returns how many were recalled.
REACTHOST_STANDIN_API size_t RecallKeptDelegates();
REACTHOST_STANDIN_API size_t KeptDelegateCount();

// ---- Failures, counts, live objects ----

// Makes the n-th next call (n = 1: the next one) of the named operation fail with a new error object of
// these types and message. Operations are named "Interface.method": "IContext.getEventEmitter",
// "IContext.makeJsObjectBuilder", "IEventEmitter.emit", "IEventEmitter.emitWithPayload",
// "IJsObject.getAllKeys", "IJsObject.getElementValueType", "IJsObject.getString", "IJsObject.getDouble",
// "IJsObject.getObject", "IJsObjectBuilder.setDouble", "IJsObjectBuilder.build",
// "IPropsRegistryBuilder.stringPropWithDefault", "IPropsRegistryBuilder.intPropWithDefault",
// "IPropsRegistryBuilder.objectPropWithDefault", "IPropsRegistryBuilder.build",
// "ILayout.getContentFrame", "IFrame.getSize". Several failures may be pending for one operation.
REACTHOST_STANDIN_API void FailNth(const std::string& op, int n, const std::string& errorTypes,
                                   const std::string& message = "injected failure");
// A misbehaving host: the n-th next call (n = 1: the next one) of the operation answers neither an
// object nor an error, though the interface promises one. Operations: "IJsObjectBuilder.build",
// "IPropsRegistryBuilder.build".
// ClearFailures disarms it.
REACTHOST_STANDIN_API void AnswerNothingNth(const std::string& op, int n);
REACTHOST_STANDIN_API void ClearFailures();
// The error objects that injected failures returned, in order (not referenced: for identity checks).
REACTHOST_STANDIN_API std::vector<const void*> InjectedErrors();

// Calls of the operation since the last reset, failed ones included. An unknown name counts 0.
REACTHOST_STANDIN_API uint64_t CallCount(const std::string& op);
REACTHOST_STANDIN_API void ResetCounts();

// Stand-in objects alive now, by kind: "IJsObject", "IJsObjectBuilder", "IContext",
// "IPropsRegistryBuilder", "IPropsRegistry", "ILayout", "IFrame"; "" for all of them together.
REACTHOST_STANDIN_API int64_t LiveObjects(const std::string& kind = "");
// Reference count of one of the stand-in's objects (through any of its interface pointers); 0 for any
// other pointer.
REACTHOST_STANDIN_API uint64_t RefCount(void* iface);

// Every setting back to its default (one payload call, no keeping), kept delegates released without a
// recall, events cleared and the sequence restarted, gone views forgotten, sink removed, counts zeroed,
// failures cleared.
REACTHOST_STANDIN_API void ResetAll();

// Error types the stand-in reports.
inline constexpr const char* kKeyNotFoundTypes =
    "com.ulmeda.tavrin.uitoolkit.react.KeyNotFoundError,com.ulmeda.ixor.InvalidArgumentError";
inline constexpr const char* kInvalidArgumentTypes = "com.ulmeda.ixor.InvalidArgumentError";

}  // namespace reacthost_standin
