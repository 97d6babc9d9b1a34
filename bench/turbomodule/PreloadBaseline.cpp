// The hand-written side of the preload benchmark: one Node-API function that makes the platform calls
// "preload" makes, with nothing of the library: for each source with a string "uri", an options builder
// from the view module, its priority, a listener object laid out by hand (which asks the image code's
// logger whether INFO is on, as the library's listener does when it is made), the options, the
// prefetch on one image loader, and every reference given back. The view module is the toolkit
// stand-in's own.
#include <node_api.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/abi/runtime.h"
#include "standin_abi.h"
#include "uitoolkit_standin.h"

namespace {

using standin::WordPair;

constexpr std::string_view kListenerName = "com.ulmeda.tavrin.uitoolkit.view.IImageLoadListener";
constexpr uint32_t kListenerHash = 0xcc22b4fc;
// Each number is the slot handed to standin::CallSlot, so it must match the table of the interface
// named beside it; a wrong one calls another method with the wrong arguments.
constexpr int kMakeImageLoader = 13, kMakeImageOptionsBuilder = 14;  // IViewModule
constexpr int kPriority = 3, kBuild = 11;                            // IImageOptionsBuilder
constexpr int kPrefetch = 4;                                         // IImageLoader
constexpr uint32_t kProcessHash = 0xa27169e6;
constexpr std::string_view kLoggerName = "com.ulmeda.ixor.ILogger";
constexpr uint32_t kLoggerHash = 0xd5dfbba4;
constexpr int kIsEnabled = 4, kGetChild = 5;  // ILogger
constexpr std::string_view kImageLogger = "com.ulmeda.tavrin.uitoolkit.react.pictavo";

// A listener whose callbacks do nothing: a table word and a count.
struct Listener {
  const void* const* table;
  // Starts at one for the reference Preload itself holds and gives back through ListenerRelease at
  // the end of the iteration.
  std::atomic<int64_t> count{1};
};

// Relaxed order is enough, because a caller already holds a reference and the increment publishes
// no other data.
void ListenerAddRef(void* self) noexcept { static_cast<Listener*>(self)->count.fetch_add(1, std::memory_order_relaxed); }
void ListenerRelease(void* self) noexcept {
  auto* listener = static_cast<Listener*>(self);
  // fetch_sub returns the count before the decrement: from 2 it leaves 1 and the object stays,
  // while a result of 1 means this was the last reference. Acquire-release makes other threads'
  // earlier uses happen before the delete.
  if (listener->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete listener;
}
WordPair ListenerQuery(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) noexcept {
  // Both names are answered with the same pointer, since the one table serves both interfaces.
  const standin::Offer offers[] = {{kListenerName, kListenerHash, self}, {standin::kIStandardName, standin::kIStandardHash, self}};
  return standin::AnswerQuery(name, len, hash, flags, offers);
}
void* OnRequest(void*, void*) noexcept { return nullptr; }                     // onStart, onCanceled, onPrefetchComplete
void* OnProgress(void*, void*, float) noexcept { return nullptr; }
void* OnRequestAndPointer(void*, void*, const void*) noexcept { return nullptr; }  // onSuccess, onFailure

// The order is the calling contract: slots 0 to 2 count references and answer queries, slots 3 to
// 8 are the callbacks. Callbacks of the same signature can share a function because the bodies
// ignore their arguments.
const void* const kListenerTable[] = {
    STANDIN_SLOT(ListenerAddRef), STANDIN_SLOT(ListenerRelease), STANDIN_SLOT(ListenerQuery),
    STANDIN_SLOT(OnRequest),      STANDIN_SLOT(OnProgress),      STANDIN_SLOT(OnRequestAndPointer),
    STANDIN_SLOT(OnRequestAndPointer), STANDIN_SLOT(OnRequest),  STANDIN_SLOT(OnRequest)};

// Init fills these three before it exports "preload", so Preload uses them without null checks.
void* viewModule = nullptr;
void* imageLoader = nullptr;
void* imageLogger = nullptr;

// A missing property reads as undefined and so gives false, like any other non-string. On false,
// *out keeps its old content.
bool StringProperty(napi_env env, napi_value object, const char* key, std::string* out) {
  napi_value value;
  napi_valuetype type;
  if (napi_get_named_property(env, object, key, &value) != napi_ok || napi_typeof(env, value, &type) != napi_ok ||
      type != napi_string) {
    return false;
  }
  size_t length = 0;
  // With a null buffer the call only measures the text, in bytes and without the terminator.
  napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  out->resize(length);
  // The buffer size counts the terminator: "low" has length 3 and passes 4, and the zero lands on
  // the string's own terminator.
  if (length > 0) napi_get_value_string_utf8(env, value, out->data(), length + 1, &length);
  return true;
}

// Anything but "low" and "high", the empty text included, gets the middle value 2.
uint32_t Priority(const std::string& text) { return text == "low" ? 1 : text == "high" ? 3 : 2; }

// Errors are not expected here: a failed call stops the loop and throws.
napi_value Preload(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value sources;
  napi_get_cb_info(env, info, &argc, &sources, nullptr, nullptr);
  uint32_t count = 0;
  // The length call also rejects an argument that is not an array, so both mistakes end in the
  // same type error.
  if (argc < 1 || napi_get_array_length(env, sources, &count) != napi_ok) {
    napi_throw_type_error(env, nullptr, "preload(sources)");
    return nullptr;
  }
  // Declared outside the loop so that their storage is reused from one source to the next.
  std::string uri, priority;
  for (uint32_t i = 0; i < count; ++i) {
    napi_value source;
    napi_get_element(env, sources, i, &source);
    if (!StringProperty(env, source, "uri", &uri) || uri.empty()) continue;
    // The string still holds the previous source's priority; without the clear, a "high" would
    // carry over to a source that names none.
    if (!StringProperty(env, source, "priority", &priority)) priority.clear();
    const WordPair builder = standin::CallSlot<WordPair>(viewModule, kMakeImageOptionsBuilder);
    void* builderObject = reinterpret_cast<void*>(builder.value);
    // From here one error pointer is carried along: a failed builder skips the priority call, and
    // any error skips the calls after it.
    void* error = builder.error != nullptr ? builder.error : standin::CallSlot<void*>(builderObject, kPriority, Priority(priority));
    Listener* listener = nullptr;
    if (error == nullptr) {
      listener = new Listener{kListenerTable};
      // Only the error half of the answer is used; the call is made for its cost, whatever the
      // level.
      const standin::BoolPair enabled = standin::CallSlot<standin::BoolPair>(imageLogger, kIsEnabled, uint8_t{1});
      error = enabled.error;
    }
    // A failure passes through both pairs: if the priority call fails, options becomes {0, error}
    // and request copies that error, so testing request.error at the end covers every step.
    const WordPair options = error == nullptr ? standin::CallSlot<WordPair>(builderObject, kBuild) : WordPair{0, error};
    const WordPair request = options.error == nullptr
        ? standin::CallSlot<WordPair>(imageLoader, kPrefetch, uri.data(), uint64_t{uri.size()}, static_cast<void*>(listener),
                                      reinterpret_cast<void*>(options.value))
        : WordPair{0, options.error};
    // A zero value or null pointer marks a step that was not reached or gave nothing, so these
    // releases suit the success and failure paths alike.
    if (request.value != 0) standin::Release(reinterpret_cast<void*>(request.value));
    if (options.value != 0) standin::Release(reinterpret_cast<void*>(options.value));
    if (listener != nullptr) ListenerRelease(listener);
    if (builderObject != nullptr) standin::Release(builderObject);
    // Tested after the releases, so a failed source gives back its references before the early
    // return; the sources after it are not tried.
    if (request.error != nullptr) {
      standin::Release(request.error);
      napi_throw_error(env, nullptr, "a platform call failed");
      return nullptr;
    }
  }
  return nullptr;
}

napi_value Init(napi_env env, napi_value exports) {
  viewModule = uitoolkit_standin::NewViewModule();
  const WordPair loader = standin::CallSlot<WordPair>(viewModule, kMakeImageLoader);
  if (loader.error != nullptr) {
    standin::Release(loader.error);
    napi_throw_error(env, nullptr, "no image loader");
    return nullptr;
  }
  imageLoader = reinterpret_cast<void*>(loader.value);
  void* process = IxorGetProcessObject(kProcessHash);
  // A missing process object or root logger becomes a zero pair that skips the next call, so each
  // case ends at the single child test below.
  const WordPair root = process == nullptr ? WordPair{0, nullptr} : standin::Query(process, kLoggerName, kLoggerHash);
  const WordPair child = root.value == 0 ? WordPair{0, nullptr}
      : standin::CallSlot<WordPair>(reinterpret_cast<void*>(root.value), kGetChild, kImageLogger.data(), uint64_t{kImageLogger.size()});
  // The root logger is needed only to reach its child, so it is released after that call.
  if (root.value != 0) standin::Release(reinterpret_cast<void*>(root.value));
  if (child.value == 0) {
    napi_throw_error(env, nullptr, "no image logger");
    return nullptr;
  }
  imageLogger = reinterpret_cast<void*>(child.value);
  napi_value fn;
  // Created last, so script cannot reach Preload until the loader and the logger are in place.
  napi_create_function(env, "preload", NAPI_AUTO_LENGTH, &Preload, nullptr, &fn);
  napi_set_named_property(env, exports, "preload", fn);
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, Init)
