// pictavo_host.node: what an app's screen does, for scripts in node. Test and demo infrastructure,
// never shipped; it is the platform's side, so it uses plain Node-API and the stand-ins' control APIs,
// never the library's bridge.
//
//   const host = require('pictavo_host.node');
//   host.installToolkit();
//   host.start(libraryPath);                       // the host driver on the library, in this process
//   const view = host.mount({ source: { uri }, resizeMode: 'contain' }, { width: 320, height: 180 },
//                           (name, payload, view) => console.log(view, name, payload));
//   host.setProps(view, { resizeMode: 'cover' });
//   host.unmount(view);
//   host.unmountAll();                             // every view still mounted
//   host.settled();                                // true: no view gets another event by itself
//   host.render(1920, 1080, [{ view, x: 0, y: 0 }], '/tmp/screen.png');
//
// The stand-in runtime (libixor.so) is the one the auto-link addon's library uses: both doors of the
// library share it, the toolkit and the host in this process. Everything here runs on the JavaScript
// thread except the event sink, which the host calls on the emitting thread (a toolkit worker, often):
// it posts each event through one thread-safe function, and the view's callback runs on the
// JavaScript thread. Events of a view that was unmounted before they were emitted are dropped.
#include <node_api.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_driver.h"
#include "ixor_standin.h"
#include "reacthost_standin.h"
#include "uitoolkit_standin.h"

namespace {

namespace host = reacthost_standin;
namespace toolkit = uitoolkit_standin;
using host::JsValue;

// Thrown inside a callback: becomes a JavaScript Error (or TypeError) for the caller.
struct ScriptError : std::runtime_error {
  explicit ScriptError(const std::string& message, bool type = false) : std::runtime_error(message), typeError(type) {}
  bool typeError;
};

// A Node-API call that fails leaves a pending exception or a status; either way the call ends here.
void check(napi_env env, napi_status status, const char* what) {
  if (status == napi_ok) return;
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) throw ScriptError("");  // the pending JavaScript exception goes to the caller as it is
  throw ScriptError(std::string("pictavo_host: ") + what + " failed (napi_status " + std::to_string(status) + ")");
}

// One event on its way from the emitting thread to the JavaScript thread.
struct PostedEvent {
  int64_t viewId;
  std::string name;
  bool hasPayload;
  JsValue payload;
};

struct MountedView {
  int64_t id;
  void* view;  // the host driver's IView pointer (the driver holds the reference)
  napi_ref callback;
};

// The state of the one environment that loaded the addon.
struct Host {
  napi_env env = nullptr;
  std::unique_ptr<host::HostDriver> driver;
  bool started = false;
  int64_t nextViewId = 1;
  std::map<int64_t, MountedView> views;  // JavaScript thread only

  // Shared with the emitting threads.
  std::mutex mutex;
  napi_threadsafe_function tsfn = nullptr;  // null once the environment is going away
  std::map<const void*, int64_t> viewIds;   // IView pointer -> view id, while mounted
  // Events posted and not yet taken off the queue on the JavaScript thread.
  std::atomic<int64_t> eventsInFlight{0};
};

Host* state = nullptr;

// ---- values -------------------------------------------------------------------------------------

napi_value Undefined(napi_env env) {
  napi_value v;
  check(env, napi_get_undefined(env, &v), "napi_get_undefined");
  return v;
}

napi_value MakeString(napi_env env, const std::string& text) {
  napi_value v;
  check(env, napi_create_string_utf8(env, text.data(), text.size(), &v), "napi_create_string_utf8");
  return v;
}

napi_value MakeNumber(napi_env env, double number) {
  napi_value v;
  check(env, napi_create_double(env, number, &v), "napi_create_double");
  return v;
}

napi_value MakeBool(napi_env env, bool flag) {
  napi_value v;
  check(env, napi_get_boolean(env, flag, &v), "napi_get_boolean");
  return v;
}

napi_value MakeObject(napi_env env) {
  napi_value v;
  check(env, napi_create_object(env, &v), "napi_create_object");
  return v;
}

void Set(napi_env env, napi_value object, const char* key, napi_value value) {
  check(env, napi_set_named_property(env, object, key, value), "napi_set_named_property");
}

napi_valuetype TypeOf(napi_env env, napi_value value) {
  napi_valuetype type;
  check(env, napi_typeof(env, value, &type), "napi_typeof");
  return type;
}

// What one conversion may take, as the library's own conversion from JavaScript allows.
constexpr size_t kMaxValues = 1048576;
constexpr size_t kMaxStringBytes = size_t{64} << 20;

// What is left for one conversion. A container takes its elements or properties before it reads any,
// and a sub-object takes them again at every place it appears, so a graph that shares sub-objects is
// refused after work in proportion to the budget, not to what it would expand to.
struct Budget {
  size_t valuesLeft = kMaxValues;
  size_t bytesLeft = kMaxStringBytes;

  void TakeValues(size_t count) {
    if (count > valuesLeft) throw ScriptError("props hold more than 1048576 values", true);
    valuesLeft -= count;
  }
  void TakeBytes(size_t count) {
    if (count > bytesLeft) throw ScriptError("props hold more than 67108864 bytes of strings", true);
    bytesLeft -= count;
  }
};

// A string's bytes; with a budget, they are taken from it before they are copied.
std::string ReadString(napi_env env, napi_value value, Budget* budget) {
  size_t length = 0;
  check(env, napi_get_value_string_utf8(env, value, nullptr, 0, &length), "napi_get_value_string_utf8");
  if (budget != nullptr) budget->TakeBytes(length);
  std::string text(length, '\0');
  if (length > 0) {
    check(env, napi_get_value_string_utf8(env, value, text.data(), length + 1, &length), "napi_get_value_string_utf8");
  }
  return text;
}

std::string GetString(napi_env env, napi_value value, const char* what) {
  if (TypeOf(env, value) != napi_string) throw ScriptError(std::string(what) + " must be a string", true);
  return ReadString(env, value, nullptr);
}

double GetNumber(napi_env env, napi_value value, const char* what) {
  if (TypeOf(env, value) != napi_number) throw ScriptError(std::string(what) + " must be a number", true);
  double number = 0;
  check(env, napi_get_value_double(env, value, &number), "napi_get_value_double");
  return number;
}

int64_t GetInteger(napi_env env, napi_value value, const char* what) {
  const double number = GetNumber(env, value, what);
  if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 9007199254740991.0) {
    throw ScriptError(std::string(what) + " must be an integer", true);
  }
  return static_cast<int64_t>(number);
}

napi_value GetProperty(napi_env env, napi_value object, const char* key) {
  napi_value v;
  check(env, napi_get_named_property(env, object, key, &v), "napi_get_named_property");
  return v;
}

bool IsObject(napi_env env, napi_value value) { return TypeOf(env, value) == napi_object; }

constexpr int kMaxDepth = 64;
JsValue Convert(napi_env env, napi_value value, Budget& budget, int depth) {
  if (depth > kMaxDepth) throw ScriptError("props nest too deeply (a cycle?)", true);
  switch (TypeOf(env, value)) {
    case napi_null: return JsValue::Null();
    case napi_boolean: {
      bool flag = false;
      check(env, napi_get_value_bool(env, value, &flag), "napi_get_value_bool");
      return JsValue(flag);
    }
    case napi_number: {
      double number = 0;
      check(env, napi_get_value_double(env, value, &number), "napi_get_value_double");
      return JsValue(number);
    }
    case napi_string: return JsValue(ReadString(env, value, &budget));
    case napi_object: {
      bool isArray = false;
      check(env, napi_is_array(env, value, &isArray), "napi_is_array");
      if (isArray) {
        uint32_t length = 0;
        check(env, napi_get_array_length(env, value, &length), "napi_get_array_length");
        budget.TakeValues(length);
        JsValue::ArrayItems items;
        items.reserve(length);
        for (uint32_t i = 0; i < length; ++i) {
          napi_value element;
          check(env, napi_get_element(env, value, i, &element), "napi_get_element");
          items.push_back(Convert(env, element, budget, depth + 1));
        }
        return JsValue::Arr(std::move(items));
      }
      napi_value names;
      check(env, napi_get_property_names(env, value, &names), "napi_get_property_names");
      uint32_t count = 0;
      check(env, napi_get_array_length(env, names, &count), "napi_get_array_length");
      budget.TakeValues(count);
      JsValue object = JsValue::Obj();
      for (uint32_t i = 0; i < count; ++i) {
        napi_value key, property, keyText;
        check(env, napi_get_element(env, names, i, &key), "napi_get_element");
        check(env, napi_coerce_to_string(env, key, &keyText), "napi_coerce_to_string");
        check(env, napi_get_property(env, value, key, &property), "napi_get_property");
        std::string name = ReadString(env, keyText, &budget);
        object.set(name, Convert(env, property, budget, depth + 1));
      }
      return object;
    }
    default: return JsValue::Undefined();
  }
}

// A JavaScript value as the host would hand it to the library: numbers are doubles; functions,
// symbols and bigints have no host form and become undefined; nesting deeper than kMaxDepth (a cycle,
// usually) and more than one budget of values and string bytes are refused.
JsValue ToJsValue(napi_env env, napi_value value) {
  Budget budget;
  return Convert(env, value, budget, 0);
}

napi_value FromJsValue(napi_env env, const JsValue& value) {
  switch (value.kind()) {
    case JsValue::Kind::Null: {
      napi_value v;
      check(env, napi_get_null(env, &v), "napi_get_null");
      return v;
    }
    case JsValue::Kind::Undefined: return Undefined(env);
    case JsValue::Kind::String: return MakeString(env, value.str());
    case JsValue::Kind::Bool: return MakeBool(env, value.boolean());
    case JsValue::Kind::Double: return MakeNumber(env, value.dbl());
    case JsValue::Kind::Int: return MakeNumber(env, static_cast<double>(value.integer()));
    case JsValue::Kind::Array: {
      napi_value array;
      check(env, napi_create_array_with_length(env, value.items().size(), &array), "napi_create_array_with_length");
      for (size_t i = 0; i < value.items().size(); ++i) {
        check(env, napi_set_element(env, array, static_cast<uint32_t>(i), FromJsValue(env, value.items()[i])),
              "napi_set_element");
      }
      return array;
    }
    case JsValue::Kind::Object: {
      napi_value object = MakeObject(env);
      for (const auto& [key, item] : value.entries()) {
        napi_value keyValue = MakeString(env, key);
        check(env, napi_set_property(env, object, keyValue, FromJsValue(env, item)), "napi_set_property");
      }
      return object;
    }
  }
  return Undefined(env);
}

// ---- calls --------------------------------------------------------------------------------------

struct Args {
  napi_env env;
  std::vector<napi_value> values;
  napi_value operator[](size_t i) const { return values[i]; }
  size_t size() const { return values.size(); }
  bool has(size_t i) const { return i < values.size() && TypeOf(env, values[i]) != napi_undefined; }
};

using Body = napi_value (*)(const Args&);

// Every exported function enters here: at most 8 arguments, and a C++ exception becomes a thrown
// JavaScript error.
template <Body body>
napi_value Entry(napi_env env, napi_callback_info info) {
  try {
    size_t argc = 8;
    napi_value argv[8];
    check(env, napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr), "napi_get_cb_info");
    Args args{env, std::vector<napi_value>(argv, argv + (argc < 8 ? argc : 8))};
    return body(args);
  } catch (const ScriptError& e) {
    if (*e.what() != '\0') {
      if (e.typeError) {
        napi_throw_type_error(env, nullptr, e.what());
      } else {
        napi_throw_error(env, nullptr, e.what());
      }
    }
  } catch (const std::exception& e) {
    napi_throw_error(env, nullptr, (std::string("pictavo_host: ") + e.what()).c_str());
  }
  return nullptr;
}

void RequireArgs(const Args& args, size_t count, const char* usage) {
  if (args.size() < count) throw ScriptError(std::string("usage: ") + usage, true);
}

void ThrowIfFailed(const host::HostResult& result, const char* what) {
  if (!result) throw ScriptError(std::string(what) + ": " + result.error);
}

host::HostDriver& Driver() {
  if (!state->started) throw ScriptError("the host is not started (call start(libraryPath) first)");
  return *state->driver;
}

MountedView& FindView(const Args& args, size_t i) {
  const int64_t id = GetInteger(args.env, args[i], "view");
  const auto found = state->views.find(id);
  if (found == state->views.end()) throw ScriptError("no mounted view " + std::to_string(id));
  return found->second;
}

// ---- events -------------------------------------------------------------------------------------

// The emitting thread. The lock orders this against unmount and the environment's end.
void EventSink(const host::Event& event) {
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->tsfn == nullptr) return;
  const auto found = state->viewIds.find(event.view);
  if (found == state->viewIds.end()) return;
  auto* posted = new PostedEvent{found->second, event.name, event.hasPayload && !event.payloads.empty(),
                                 event.payloads.empty() ? JsValue() : event.payloads.front()};
  // Counted before it is posted, so that it is never on the queue uncounted.
  ++state->eventsInFlight;
  if (napi_call_threadsafe_function(state->tsfn, posted, napi_tsfn_nonblocking) != napi_ok) {
    --state->eventsInFlight;
    delete posted;
  }
}

// The JavaScript thread: the view's callback gets (name, payload, view).
void DeliverEvent(napi_env env, napi_value, void*, void* data) {
  std::unique_ptr<PostedEvent> posted(static_cast<PostedEvent*>(data));
  --state->eventsInFlight;
  if (env == nullptr) return;  // the function is being torn down
  const auto found = state->views.find(posted->viewId);
  if (found == state->views.end()) return;
  try {
    napi_value callback;
    check(env, napi_get_reference_value(env, found->second.callback, &callback), "napi_get_reference_value");
    napi_value argv[3] = {MakeString(env, posted->name),
                          posted->hasPayload ? FromJsValue(env, posted->payload) : Undefined(env),
                          MakeNumber(env, static_cast<double>(posted->viewId))};
    napi_value global;
    check(env, napi_get_global(env, &global), "napi_get_global");
    // An exception from the callback stays pending and reaches node's uncaught-exception handling.
    napi_call_function(env, global, callback, 3, argv, nullptr);
  } catch (const ScriptError&) {
  }
  // Delivered events are not kept by the host's record.
  host::ClearEvents();
}

// Node keeps running while views are mounted, so that a script can wait for their events.
void UpdateLoopReference(napi_env env) {
  if (state->tsfn == nullptr) return;
  if (state->views.empty()) {
    napi_unref_threadsafe_function(env, state->tsfn);
  } else {
    napi_ref_threadsafe_function(env, state->tsfn);
  }
}

// ---- toolkit ------------------------------------------------------------------------------------

napi_value InstallToolkit(const Args& args) {
  toolkit::Install();
  return Undefined(args.env);
}

napi_value InstallToolkitWithoutViewModule(const Args& args) {
  toolkit::InstallWithoutViewModule();
  return Undefined(args.env);
}

napi_value UninstallToolkit(const Args& args) {
  toolkit::Uninstall();
  return Undefined(args.env);
}

napi_value ResetToolkit(const Args& args) {
  toolkit::ResetAll();
  return Undefined(args.env);
}

napi_value SetLoadMode(const Args& args) {
  RequireArgs(args, 1, "setLoadMode('real' | 'manual' | 'record')");
  const std::string mode = GetString(args.env, args[0], "mode");
  if (mode == "real") {
    toolkit::SetLoadMode(toolkit::LoadMode::kReal);
  } else if (mode == "manual") {
    toolkit::SetLoadMode(toolkit::LoadMode::kManual);
  } else if (mode == "record") {
    toolkit::SetLoadMode(toolkit::LoadMode::kRecord);
  } else {
    throw ScriptError("unknown load mode " + mode, true);
  }
  return Undefined(args.env);
}

napi_value SetWorkerCount(const Args& args) {
  RequireArgs(args, 1, "setWorkerCount(count)");
  toolkit::SetWorkerCount(static_cast<int>(GetInteger(args.env, args[0], "count")));
  return Undefined(args.env);
}

napi_value WaitIdle(const Args& args) {
  const int64_t ms = args.has(0) ? GetInteger(args.env, args[0], "timeout") : 10000;
  return MakeBool(args.env, toolkit::WaitIdle(std::chrono::milliseconds(ms)));
}

napi_value Options(napi_env env, const toolkit::OptionsSettings& o) {
  napi_value object = MakeObject(env);
  if (o.hasPriority) Set(env, object, "priority", MakeNumber(env, o.priority));
  if (o.hasCachePreference) Set(env, object, "cachePreference", MakeNumber(env, o.cachePreference));
  if (o.hasPreferredSize) {
    napi_value size = MakeObject(env);
    Set(env, size, "width", MakeNumber(env, o.preferredWidth));
    Set(env, size, "height", MakeNumber(env, o.preferredHeight));
    Set(env, object, "preferredSize", size);
  }
  if (o.hasAspectRatioMode) Set(env, object, "aspectRatioMode", MakeNumber(env, o.aspectRatioMode));
  napi_value order;
  check(env, napi_create_array_with_length(env, o.setterOrder.size(), &order), "napi_create_array_with_length");
  for (size_t i = 0; i < o.setterOrder.size(); ++i) {
    check(env, napi_set_element(env, order, static_cast<uint32_t>(i), MakeString(env, o.setterOrder[i])),
          "napi_set_element");
  }
  Set(env, object, "setterOrder", order);
  return object;
}

// [{id, op, uri, options | null, listener, error}], oldest first; the record is cleared.
napi_value TakeLoadCalls(const Args& args) {
  napi_env env = args.env;
  const std::vector<toolkit::LoadCall> calls = toolkit::TakeLoadCalls();
  napi_value array;
  check(env, napi_create_array_with_length(env, calls.size(), &array), "napi_create_array_with_length");
  for (size_t i = 0; i < calls.size(); ++i) {
    const toolkit::LoadCall& call = calls[i];
    napi_value object = MakeObject(env);
    Set(env, object, "id", MakeNumber(env, static_cast<double>(call.id)));
    Set(env, object, "op", MakeString(env, call.op));
    Set(env, object, "uri", MakeString(env, call.uri));
    napi_value none;
    check(env, napi_get_null(env, &none), "napi_get_null");
    Set(env, object, "options", call.hasOptions ? Options(env, call.options) : none);
    // Identities as numbers: enough to tell listeners apart.
    Set(env, object, "listener", MakeNumber(env, static_cast<double>(reinterpret_cast<uintptr_t>(call.listener))));
    Set(env, object, "error", MakeString(env, call.error));
    check(env, napi_set_element(env, array, static_cast<uint32_t>(i), object), "napi_set_element");
  }
  return array;
}

napi_value PendingLoads(const Args& args) {
  const std::vector<uint64_t> ids = toolkit::PendingLoads();
  napi_value array;
  check(args.env, napi_create_array_with_length(args.env, ids.size(), &array), "napi_create_array_with_length");
  for (size_t i = 0; i < ids.size(); ++i) {
    check(args.env, napi_set_element(args.env, array, static_cast<uint32_t>(i), MakeNumber(args.env, double(ids[i]))),
          "napi_set_element");
  }
  return array;
}

// callOn(callback, id[, ...]): one listener callback of a MANUAL load, on this thread; "" or the error
// the listener returned.
napi_value CallOn(const Args& args) {
  RequireArgs(args, 2, "callOn('start' | 'progress' | 'success' | 'failure' | 'canceled' | 'prefetchComplete', id, ...)");
  const std::string which = GetString(args.env, args[0], "callback");
  const auto id = static_cast<uint64_t>(GetInteger(args.env, args[1], "id"));
  std::string result;
  if (which == "start") {
    result = toolkit::CallOnStart(id);
  } else if (which == "progress") {
    RequireArgs(args, 3, "callOn('progress', id, progress)");
    result = toolkit::CallOnProgress(id, static_cast<float>(GetNumber(args.env, args[2], "progress")));
  } else if (which == "success") {
    RequireArgs(args, 4, "callOn('success', id, width, height)");
    result = toolkit::CallOnSuccess(id, static_cast<int>(GetInteger(args.env, args[2], "width")),
                                    static_cast<int>(GetInteger(args.env, args[3], "height")));
  } else if (which == "failure") {
    const int64_t code = args.has(2) ? GetInteger(args.env, args[2], "code") : 1;
    result = toolkit::CallOnFailure(id, static_cast<uint8_t>(code));
  } else if (which == "canceled") {
    result = toolkit::CallOnCanceled(id);
  } else if (which == "prefetchComplete") {
    result = toolkit::CallOnPrefetchComplete(id);
  } else {
    throw ScriptError("unknown callback " + which, true);
  }
  return MakeString(args.env, result);
}

napi_value FinishAllLoads(const Args& args) {
  toolkit::FinishAllLoads();
  return Undefined(args.env);
}

napi_value CacheCounters(const Args& args) {
  napi_env env = args.env;
  const toolkit::CacheCounters c = toolkit::GetCacheCounters();
  napi_value object = MakeObject(env);
  Set(env, object, "memoryHits", MakeNumber(env, double(c.memoryHits)));
  Set(env, object, "memoryMisses", MakeNumber(env, double(c.memoryMisses)));
  Set(env, object, "diskHits", MakeNumber(env, double(c.diskHits)));
  Set(env, object, "diskMisses", MakeNumber(env, double(c.diskMisses)));
  Set(env, object, "sourceReads", MakeNumber(env, double(c.sourceReads)));
  Set(env, object, "memoryClears", MakeNumber(env, double(c.memoryClears)));
  Set(env, object, "persistentClears", MakeNumber(env, double(c.persistentClears)));
  Set(env, object, "memoryEntries", MakeNumber(env, double(toolkit::MemoryCacheEntries())));
  Set(env, object, "diskEntries", MakeNumber(env, double(toolkit::DiskCacheEntries())));
  return object;
}

napi_value ResetCacheCounters(const Args& args) {
  toolkit::ResetCacheCounters();
  return Undefined(args.env);
}

napi_value ClearCaches(const Args& args) {
  toolkit::ClearCaches();
  return Undefined(args.env);
}

// failNth(side, op, n[, types[, message]]): side 'toolkit', 'host' or 'runtime'.
napi_value FailNth(const Args& args) {
  RequireArgs(args, 3, "failNth('toolkit' | 'host' | 'runtime', op, n[, types[, message]])");
  const std::string side = GetString(args.env, args[0], "side");
  const std::string op = GetString(args.env, args[1], "op");
  const int n = static_cast<int>(GetInteger(args.env, args[2], "n"));
  const std::string types = args.has(3) ? GetString(args.env, args[3], "types") : "com.ulmeda.ixor.InvalidArgumentError";
  const std::string message = args.has(4) ? GetString(args.env, args[4], "message") : "injected failure";
  if (side == "toolkit") {
    toolkit::FailNth(op, n, types, message);
  } else if (side == "host") {
    host::FailNth(op, n, types, message);
  } else if (side == "runtime") {
    ixor_standin::FailNth(op, n, types, message);
  } else {
    throw ScriptError("unknown side " + side, true);
  }
  return Undefined(args.env);
}

// answerNothingNth(side, op, n): side 'toolkit' or 'host'; the n-th next call of op answers neither an
// object nor an error. clearFailures and resetToolkit (for the toolkit) disarm it.
napi_value AnswerNothingNth(const Args& args) {
  RequireArgs(args, 3, "answerNothingNth('toolkit' | 'host', op, n)");
  const std::string side = GetString(args.env, args[0], "side");
  const std::string op = GetString(args.env, args[1], "op");
  const int n = static_cast<int>(GetInteger(args.env, args[2], "n"));
  if (side == "toolkit") {
    toolkit::AnswerNothingNth(op, n);
  } else if (side == "host") {
    host::AnswerNothingNth(op, n);
  } else {
    throw ScriptError("unknown side " + side, true);
  }
  return Undefined(args.env);
}

napi_value ClearFailures(const Args& args) {
  toolkit::ClearFailures();
  host::ClearFailures();
  ixor_standin::ClearFailures();
  return Undefined(args.env);
}

// callCount(side, op)
napi_value CallCount(const Args& args) {
  RequireArgs(args, 2, "callCount('toolkit' | 'host' | 'runtime', op)");
  const std::string side = GetString(args.env, args[0], "side");
  const std::string op = GetString(args.env, args[1], "op");
  uint64_t count = 0;
  if (side == "toolkit") {
    count = toolkit::CallCount(op);
  } else if (side == "host") {
    count = host::CallCount(op);
  } else if (side == "runtime") {
    count = ixor_standin::CallCount(op);
  } else {
    throw ScriptError("unknown side " + side, true);
  }
  return MakeNumber(args.env, static_cast<double>(count));
}

napi_value ResetCounts(const Args& args) {
  toolkit::ResetCounts();
  host::ResetCounts();
  ixor_standin::ResetCounts();
  return Undefined(args.env);
}

// {toolkit: {all, <kind>: n, ...}, host: {all, ...}, runtime}: the stand-ins' objects alive now.
napi_value LiveObjects(const Args& args) {
  napi_env env = args.env;
  napi_value result = MakeObject(env);
  napi_value t = MakeObject(env);
  Set(env, t, "all", MakeNumber(env, double(toolkit::LiveObjects(""))));
  for (const char* kind : {"ViewModule", "ImageView", "ImageLoader", "ImageOptionsBuilder", "ImageOptions",
                           "ImageLoadRequest", "Image", "ImageCacheManager"}) {
    Set(env, t, kind, MakeNumber(env, double(toolkit::LiveObjects(kind))));
  }
  Set(env, result, "toolkit", t);
  napi_value h = MakeObject(env);
  Set(env, h, "all", MakeNumber(env, double(host::LiveObjects(""))));
  for (const char* kind : {"IJsObject", "IJsObjectBuilder", "IContext", "IPropsRegistryBuilder", "IPropsRegistry",
                           "ILayout", "IFrame"}) {
    Set(env, h, kind, MakeNumber(env, double(host::LiveObjects(kind))));
  }
  Set(env, result, "host", h);
  Set(env, result, "runtime", MakeNumber(env, double(ixor_standin::LiveObjects())));
  return result;
}

// setLogLevel(logger, level, enabled): logger '' sets the level on every logger.
napi_value SetLogLevel(const Args& args) {
  RequireArgs(args, 3, "setLogLevel(logger, level, enabled)");
  bool enabled = false;
  check(args.env, napi_get_value_bool(args.env, args[2], &enabled), "napi_get_value_bool");
  ixor_standin::SetLogLevelEnabled(GetString(args.env, args[0], "logger"),
                                   static_cast<int>(GetInteger(args.env, args[1], "level")), enabled);
  return Undefined(args.env);
}

// ---- host ---------------------------------------------------------------------------------------

// start(libraryPath): the host driver loads the library (the process keeps it loaded) and readies a
// view manager for NativePictavoView.
napi_value Start(const Args& args) {
  RequireArgs(args, 1, "start(libraryPath)");
  const std::string path = GetString(args.env, args[0], "libraryPath");
  if (state->started) throw ScriptError("the host is started already");
  ThrowIfFailed(state->driver->Start(path), "start");
  state->started = true;
  return Undefined(args.env);
}

// Every view goes, as by unmount; node no longer waits for any.
void UnmountAll(napi_env env) {
  for (auto& [id, mounted] : state->views) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->viewIds.erase(mounted.view);
    }
    state->driver->UnmountView(mounted.view);
    napi_delete_reference(env, mounted.callback);
  }
  state->views.clear();
  UpdateLoopReference(env);
}

// stop(): unmounts every view and gives back everything the driver holds.
napi_value Stop(const Args& args) {
  UnmountAll(args.env);
  state->driver->Stop();
  state->started = false;
  return Undefined(args.env);
}

void ApplyLayout(const Args& args, void* view, napi_value layout) {
  if (!IsObject(args.env, layout)) throw ScriptError("layout must be {width, height}", true);
  const double width = GetNumber(args.env, GetProperty(args.env, layout, "width"), "layout.width");
  const double height = GetNumber(args.env, GetProperty(args.env, layout, "height"), "layout.height");
  ThrowIfFailed(Driver().SetLayout(view, static_cast<float>(width), static_cast<float>(height)), "layout");
}

// Drops a view's id and callback: from here on its events are not delivered.
void Forget(napi_env env, int64_t id) {
  const auto found = state->views.find(id);
  if (found == state->views.end()) return;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->viewIds.erase(found->second.view);
  }
  napi_delete_reference(env, found->second.callback);
  state->views.erase(found);
  UpdateLoopReference(env);
}

// mount(props, layout | undefined, onEvent) -> view id. The layout comes first, so that the size the
// load event reports is the laid-out one.
napi_value Mount(const Args& args) {
  napi_env env = args.env;
  RequireArgs(args, 3, "mount(props, {width, height} | undefined, onEvent(name, payload, view))");
  host::HostDriver& driver = Driver();
  if (TypeOf(env, args[2]) != napi_function) throw ScriptError("onEvent must be a function", true);
  const JsValue props = ToJsValue(env, args[0]);
  void* view = nullptr;
  ThrowIfFailed(driver.MakeView(&view), "mount");
  const int64_t id = state->nextViewId++;
  napi_ref callback;
  if (napi_create_reference(env, args[2], 1, &callback) != napi_ok) {
    driver.UnmountView(view);
    throw ScriptError("pictavo_host: napi_create_reference failed");
  }
  state->views[id] = MountedView{id, view, callback};
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->viewIds[view] = id;
  }
  UpdateLoopReference(env);
  try {
    if (args.has(1)) ApplyLayout(args, view, args[1]);
    ThrowIfFailed(driver.SetProps(view, props), "props");
  } catch (...) {
    // The script never learns the view's id, so the view goes again.
    Forget(env, id);
    driver.UnmountView(view);
    throw;
  }
  return MakeNumber(env, static_cast<double>(id));
}

// setProps(view, props): sends what changed since the view's last props.
napi_value SetProps(const Args& args) {
  RequireArgs(args, 2, "setProps(view, props)");
  MountedView& mounted = FindView(args, 0);
  ThrowIfFailed(Driver().SetProps(mounted.view, ToJsValue(args.env, args[1])), "props");
  return Undefined(args.env);
}

// updateProps(view, updates): sends the updates as they are.
napi_value UpdateProps(const Args& args) {
  RequireArgs(args, 2, "updateProps(view, updates)");
  MountedView& mounted = FindView(args, 0);
  ThrowIfFailed(Driver().UpdateProps(mounted.view, ToJsValue(args.env, args[1])), "props");
  return Undefined(args.env);
}

napi_value SetLayout(const Args& args) {
  RequireArgs(args, 2, "setLayout(view, {width, height})");
  MountedView& mounted = FindView(args, 0);
  ApplyLayout(args, mounted.view, args[1]);
  return Undefined(args.env);
}

// unmount(view): its later events are dropped.
napi_value Unmount(const Args& args) {
  RequireArgs(args, 1, "unmount(view)");
  const MountedView mounted = FindView(args, 0);
  Forget(args.env, mounted.id);
  ThrowIfFailed(Driver().UnmountView(mounted.view), "unmount");
  return Undefined(args.env);
}

// unmountAll() -> how many views were mounted: every view goes, as by unmount, and node no longer
// waits for any. A test's way back to the host it found, whatever it left mounted.
napi_value UnmountAllViews(const Args& args) {
  const size_t count = state->views.size();
  UnmountAll(args.env);
  return MakeNumber(args.env, static_cast<double>(count));
}

// viewState(view) -> {width, height, fit, hasImage, imageWidth, imageHeight}
napi_value ViewState(const Args& args) {
  RequireArgs(args, 1, "viewState(view)");
  MountedView& mounted = FindView(args, 0);
  toolkit::ViewState view;
  if (!toolkit::ReadView(mounted.view, &view)) throw ScriptError("not a toolkit image view");
  napi_env env = args.env;
  napi_value object = MakeObject(env);
  Set(env, object, "width", MakeNumber(env, view.width));
  Set(env, object, "height", MakeNumber(env, view.height));
  Set(env, object, "fit", MakeNumber(env, view.fit));
  Set(env, object, "hasImage", MakeBool(env, view.image != nullptr));
  Set(env, object, "imageWidth", MakeNumber(env, view.imageWidth));
  Set(env, object, "imageHeight", MakeNumber(env, view.imageHeight));
  return object;
}

// render(width, height, [{view, x, y, border}], pngPath): draws the views as the toolkit would.
napi_value Render(const Args& args) {
  napi_env env = args.env;
  RequireArgs(args, 4, "render(width, height, [{view, x, y, border}], pngPath)");
  const auto width = static_cast<int>(GetInteger(env, args[0], "width"));
  const auto height = static_cast<int>(GetInteger(env, args[1], "height"));
  bool isArray = false;
  check(env, napi_is_array(env, args[2], &isArray), "napi_is_array");
  if (!isArray) throw ScriptError("items must be an array", true);
  uint32_t count = 0;
  check(env, napi_get_array_length(env, args[2], &count), "napi_get_array_length");
  std::vector<toolkit::ScreenItem> items;
  for (uint32_t i = 0; i < count; ++i) {
    napi_value item;
    check(env, napi_get_element(env, args[2], i, &item), "napi_get_element");
    if (!IsObject(env, item)) throw ScriptError("an item must be {view, x, y, border}", true);
    Args itemArgs{env, {GetProperty(env, item, "view")}};
    toolkit::ScreenItem screenItem;
    screenItem.view = FindView(itemArgs, 0).view;
    screenItem.x = static_cast<int>(GetInteger(env, GetProperty(env, item, "x"), "x"));
    screenItem.y = static_cast<int>(GetInteger(env, GetProperty(env, item, "y"), "y"));
    napi_value border = GetProperty(env, item, "border");
    if (TypeOf(env, border) != napi_undefined) {
      screenItem.border = static_cast<uint32_t>(GetInteger(env, border, "border"));
    }
    items.push_back(screenItem);
  }
  std::string error;
  if (!toolkit::RenderScreen(width, height, items, GetString(env, args[3], "pngPath"), &error)) {
    throw ScriptError("render: " + error);
  }
  return Undefined(env);
}

// settled() -> whether no view gets another event unless the script starts something: no load is
// queued or running in the toolkit, and every event posted has been delivered. Read in that order: a
// load posts its events before it stops running, so none can slip between the two reads.
napi_value Settled(const Args& args) {
  const bool idle = toolkit::WaitIdle(std::chrono::milliseconds(0));
  return MakeBool(args.env, idle && state->eventsInFlight.load() == 0);
}

napi_value MountedCount(const Args& args) { return MakeNumber(args.env, static_cast<double>(state->views.size())); }

// ---- the environment ----------------------------------------------------------------------------

// The environment's end: no event is posted any more, the views are unmounted and the driver gives
// everything back before the runtime goes.
void Cleanup(void*) {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->tsfn != nullptr) napi_release_threadsafe_function(state->tsfn, napi_tsfn_abort);
    state->tsfn = nullptr;
    state->viewIds.clear();
  }
  host::SetEventSink({});
  toolkit::WaitIdle(std::chrono::seconds(5));
  UnmountAll(state->env);
  state->driver->Stop();
  state->started = false;
}

struct Export {
  const char* name;
  napi_callback callback;
};

napi_value Init(napi_env env, napi_value exports) {
  if (state != nullptr) {
    napi_throw_error(env, nullptr, "pictavo_host: one environment per process (no worker threads)");
    return nullptr;
  }
  state = new Host;  // kept for the life of the process: the host's threads may still look at it
  state->env = env;
  state->driver = std::make_unique<host::HostDriver>();

  napi_value name;
  if (napi_create_string_utf8(env, "pictavo_host events", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, nullptr, &DeliverEvent,
                                      &state->tsfn) != napi_ok) {
    napi_throw_error(env, nullptr, "pictavo_host: cannot create the event function");
    return nullptr;
  }
  napi_unref_threadsafe_function(env, state->tsfn);
  host::SetEventSink(&EventSink);
  napi_add_env_cleanup_hook(env, &Cleanup, nullptr);

  static const Export exported[] = {
      {"installToolkit", &Entry<InstallToolkit>},
      {"installToolkitWithoutViewModule", &Entry<InstallToolkitWithoutViewModule>},
      {"uninstallToolkit", &Entry<UninstallToolkit>},
      {"resetToolkit", &Entry<ResetToolkit>},
      {"setLoadMode", &Entry<SetLoadMode>},
      {"setWorkerCount", &Entry<SetWorkerCount>},
      {"waitIdle", &Entry<WaitIdle>},
      {"takeLoadCalls", &Entry<TakeLoadCalls>},
      {"pendingLoads", &Entry<PendingLoads>},
      {"callOn", &Entry<CallOn>},
      {"finishAllLoads", &Entry<FinishAllLoads>},
      {"cacheCounters", &Entry<CacheCounters>},
      {"resetCacheCounters", &Entry<ResetCacheCounters>},
      {"clearCaches", &Entry<ClearCaches>},
      {"failNth", &Entry<FailNth>},
      {"answerNothingNth", &Entry<AnswerNothingNth>},
      {"clearFailures", &Entry<ClearFailures>},
      {"callCount", &Entry<CallCount>},
      {"resetCounts", &Entry<ResetCounts>},
      {"liveObjects", &Entry<LiveObjects>},
      {"setLogLevel", &Entry<SetLogLevel>},
      {"start", &Entry<Start>},
      {"stop", &Entry<Stop>},
      {"mount", &Entry<Mount>},
      {"setProps", &Entry<SetProps>},
      {"updateProps", &Entry<UpdateProps>},
      {"setLayout", &Entry<SetLayout>},
      {"unmount", &Entry<Unmount>},
      {"unmountAll", &Entry<UnmountAllViews>},
      {"viewState", &Entry<ViewState>},
      {"render", &Entry<Render>},
      {"mountedCount", &Entry<MountedCount>},
      {"settled", &Entry<Settled>},
  };
  for (const Export& e : exported) {
    napi_value fn;
    if (napi_create_function(env, e.name, NAPI_AUTO_LENGTH, e.callback, nullptr, &fn) != napi_ok ||
        napi_set_named_property(env, exports, e.name, fn) != napi_ok) {
      return nullptr;
    }
  }
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, Init)
