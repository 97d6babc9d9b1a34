// The hand-written side of the benchmarks: minimal Node-API functions doing the same work as the
// bridge without it — a deep copy of an array of objects into the same native shape, and a bare
// deferred resolved from the same kind of worker thread through a thread-safe function.
#include <node_api.h>

#include <string>
#include <vector>

#include "WorkQueue.h"
#include "turbomodule/NativeJsValue.h"

namespace {

using com::ulmeda::tavrin::turbomodule::JSArray;
using com::ulmeda::tavrin::turbomodule::JSObject;
using com::ulmeda::tavrin::turbomodule::NativeJsValue;

// Asks for the length first, then fills a buffer of exactly that size. Node-API counts UTF-8 bytes
// without the terminator, so "é" gives length 2.
std::string copyString(napi_env env, napi_value value) {
  size_t length = 0;
  napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  std::string result(length, '\0');
  // The buffer size passed includes the terminator, hence length + 1; it lands on the string's own
  // closing null. With length alone the last byte would be cut off. An empty string skips the
  // second call.
  if (length > 0) napi_get_value_string_utf8(env, value, result.data(), length + 1, &length);
  return result;
}

// Declared ahead because copyObject and copyValue call each other, one level of nesting per call.
NativeJsValue copyValue(napi_env env, napi_value value);

JSObject copyObject(napi_env env, napi_value value) {
  JSObject object;
  napi_value names;
  uint32_t count = 0;
  napi_get_property_names(env, value, &names);
  napi_get_array_length(env, names, &count);
  for (uint32_t i = 0; i < count; ++i) {
    napi_value key, property;
    napi_get_element(env, names, i, &key);
    napi_get_property(env, value, key, &property);
    napi_valuetype type;
    napi_typeof(env, property, &type);
    // A property set to undefined is left out, so {a: 1, b: undefined} becomes an object with the
    // single key a. A null property is kept, as nullptr.
    if (type == napi_undefined) continue;
    NativeJsValue copied = copyValue(env, property);
    object.insert_or_assign(copyString(env, key), std::move(copied));
  }
  return object;
}

// Picks the native alternative from the JavaScript type and recurses into arrays and objects, so a
// cyclic value would never finish.
NativeJsValue copyValue(napi_env env, napi_value value) {
  napi_valuetype type;
  napi_typeof(env, value, &type);
  switch (type) {
    case napi_boolean: {
      bool b = false;
      napi_get_value_bool(env, value, &b);
      return b;
    }
    case napi_number: {
      double d = 0;
      napi_get_value_double(env, value, &d);
      return d;
    }
    case napi_string: return copyString(env, value);
    case napi_object: {
      bool isArray = false;
      napi_is_array(env, value, &isArray);
      if (!isArray) return copyObject(env, value);
      uint32_t length = 0;
      napi_get_array_length(env, value, &length);
      JSArray array;
      array.reserve(length);
      for (uint32_t i = 0; i < length; ++i) {
        napi_value element;
        napi_get_element(env, value, i, &element);
        array.push_back(copyValue(env, element));
      }
      return array;
    }
    // Null, undefined and types without a case become nullptr. An undefined array element
    // therefore keeps its place, and later indexes don't shift.
    default: return nullptr;
  }
}

size_t taken = 0;

napi_value deepCopyObjects(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value array;
  napi_get_cb_info(env, info, &argc, &array, nullptr, nullptr);
  uint32_t length = 0;
  napi_get_array_length(env, array, &length);
  std::vector<JSObject> objects;
  objects.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element;
    napi_get_element(env, array, i, &element);
    objects.push_back(copyObject(env, element));
  }
  taken += objects.size();
  return nullptr;
}

// Runs on the JavaScript thread, where the deferred may be settled; the deferred arrives as the
// context given when the thread-safe function was created.
void resolveTrue(napi_env env, napi_value, void* context, void*) {
  // Node-API passes a null env when the function is being torn down, and no JavaScript call is
  // possible then.
  if (env == nullptr) return;
  napi_value value;
  napi_get_boolean(env, true, &value);
  napi_resolve_deferred(env, static_cast<napi_deferred>(context), value);
}

napi_value bareResolveOnWorker(napi_env env, napi_callback_info) {
  auto* worker = [&] {
    void* data = nullptr;
    napi_get_instance_data(env, &data);
    return static_cast<WorkQueue*>(data);
  }();
  napi_deferred deferred;
  napi_value promise, name;
  napi_create_promise(env, &deferred, &promise);
  napi_create_string_utf8(env, "BareBenchPromise", NAPI_AUTO_LENGTH, &name);
  napi_threadsafe_function tsfn;
  // A queue size of 0 means no limit, and the thread count of 1 stands for the worker job below.
  napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, deferred, &resolveTrue, &tsfn);
  worker->post([tsfn] {
    napi_call_threadsafe_function(tsfn, nullptr, napi_tsfn_nonblocking);
    // Gives up the only thread count. The call queued just before is still delivered, and then the
    // function can be destroyed; without the release it would stay alive.
    napi_release_threadsafe_function(tsfn, napi_tsfn_release);
  });
  return promise;
}

}  // namespace

NAPI_MODULE_INIT() {
  // Each environment gets its own queue and thread. Its finalizer deletes the queue, whose
  // destructor runs the remaining jobs and joins the thread.
  napi_set_instance_data(env, new WorkQueue(), [](napi_env, void* data, void*) { delete static_cast<WorkQueue*>(data); },
                         nullptr);
  napi_property_descriptor properties[] = {
      {"deepCopyObjects", nullptr, &deepCopyObjects, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"bareResolveOnWorker", nullptr, &bareResolveOnWorker, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  napi_define_properties(env, exports, 2, properties);
  return exports;
}
