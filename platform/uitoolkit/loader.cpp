// Image loaders and load requests: every load and prefetch call is recorded, then handed on by the load
// mode (REAL: queued for the workers; MANUAL: held for a test to drive; RECORD: nothing more).
#include <deque>
#include <iterator>
#include <map>
#include <mutex>

#include "internal.h"
#include "ixor_standin.h"

namespace uitoolkit_standin {
namespace internal {
namespace {

constexpr char kIImageLoaderLabel[] = "IImageLoader";
constexpr char kIImageLoadRequestLabel[] = "IImageLoadRequest";
// Slot numbers in the loader's method table. They must match the order in which callers index the
// interface, since a call goes by slot and not by name.
constexpr int kLoad = 3, kPrefetch = 4;
// REAL loads run for as long as a process likes, and node takes no record: the latest calls only.
constexpr size_t kMaxRecordedCalls = 65536;

const std::array<const void*, 3> kRequestTable = BaseTable<kIImageLoadRequestLabel, 3>();

struct Request : Object {
  explicit Request(uint64_t i) : Object(kRequestTable.data(), Kind::kImageLoadRequest, &DeleteAs<Request>), id(i) {}
  const uint64_t id;
};

// State shared by the load entry points, the callback records and the test controls, all guarded
// by mu. Code that drops held loads moves them out of the map first and lets them die after
// unlocking, because releasing a listener may lead back to a function that locks mu, and a
// std::mutex cannot be locked twice by one thread.
struct Loads {
  std::mutex mu;
  LoadMode mode = LoadMode::kReal;
  // ResetLoads leaves this running, so an id kept from before a reset finds no load instead of
  // reaching a newer one.
  uint64_t nextId = 1;
  std::deque<LoadCall> calls;  // at most kMaxRecordedCalls, the oldest dropped first
  std::map<uint64_t, std::shared_ptr<Load>> held;  // MANUAL loads, by id (oldest first)
  std::vector<CallbackError> errors;
  std::vector<std::string> trace;
};
// Built on first use and never deleted, so a thread still finishing a load at process exit can
// lock mu.
Loads& TheLoads() {
  static auto* loads = new Loads;
  return *loads;
}

// With 65536 calls stored, the next one pushes out the oldest and the size stays at 65536.
void Record(LoadCall call) {
  Loads& l = TheLoads();
  std::lock_guard<std::mutex> lock(l.mu);
  if (l.calls.size() >= kMaxRecordedCalls) l.calls.pop_front();
  l.calls.push_back(std::move(call));
}

// Shared body of load and prefetch. It copies the arguments, checks them, draws an id, records the
// call and hands it on by the mode. The first word of the result is the request and the second the
// error; when one is set the other is 0. Exceptions are turned into errors here, since one leaving
// a noexcept function would end the process.
WordPair Start(bool prefetch, void* self, const char* uri, uint64_t len, void* listener, void* options) noexcept {
  LoadCall call;
  bool ours;  // options made by this toolkit's builder (or none)
  // The arguments are copied before Enter, so a call that is then made to fail is still recorded
  // with what it was given.
  try {
    call.op = prefetch ? "prefetch" : "load";
    call.loader = self;
    call.listener = listener;
    // The length is explicit, so the URI needs no terminator. A null pointer with length 0 passes
    // as an empty URI; with any other length it is refused below.
    if (uri != nullptr) call.uri.assign(uri, len);
    call.hasOptions = options != nullptr;
    ours = options == nullptr || OptionsOf(options, &call.options);
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
  void* error = Enter(prefetch ? "IImageLoader.prefetch" : "IImageLoader.load");
  // The first error wins: one from Enter is kept and the checks are skipped, and a null listener
  // is reported ahead of foreign options.
  if (error == nullptr && uri == nullptr && len != 0) error = InvalidArgument("null URI with a non-zero length");
  if (error == nullptr && listener == nullptr) error = InvalidArgument("null listener");
  if (error == nullptr && !ours) {
    error = InvalidArgument("options not made by this toolkit's builder");
  }
  if (error != nullptr) {
    // Recording a refused call is best effort. If describing or storing it throws, the caller
    // still gets the original error. No id has been drawn at this point, so refused calls use up
    // none.
    try {
      call.error = standin::DescribeError(error);
      Record(std::move(call));
    } catch (...) {
    }
    return {0, error};
  }
  try {
    Loads& l = TheLoads();
    LoadMode mode;
    {
      // Mode and id are taken together, and a later SetLoadMode does not affect this call. The
      // block ends before Record, which locks mu again.
      std::lock_guard<std::mutex> lock(l.mu);
      mode = l.mode;
      call.id = l.nextId++;
    }
    Held<void> request(Publish(new Request(call.id)));  // the caller's, once nothing below can throw
    call.request = request.get();
    if (mode != LoadMode::kRecord) {
      auto load = std::make_unique<Load>();
      load->id = call.id;
      load->prefetch = prefetch;
      load->uri = call.uri;
      load->hasOptions = call.hasOptions;
      load->options = call.options;
      // Each reference is taken before its pointer is stored, because ~Load releases whatever
      // pointers it finds. If Record throws below, destroying the load gives back exactly what was
      // taken.
      standin::AddRef(listener);  // kept while the load may call it
      load->listener = listener;
      standin::AddRef(request.get());
      load->request = request.get();
      // Recorded before it is handed on, so a call is already on record when a worker calls its
      // listener or PendingLoads shows its id.
      Record(call);
      if (mode == LoadMode::kManual) {
        std::lock_guard<std::mutex> lock(l.mu);
        // Ownership becomes shared, so that Drive can keep the load while FinishLoad removes it
        // from the map.
        l.held.emplace(call.id, std::shared_ptr<Load>(std::move(load)));
      } else {
        Enqueue(std::move(load));
      }
    } else {
      Record(std::move(call));
    }
    // The caller gets this reference and the load has its own, so either may let go of the request
    // first.
    return {reinterpret_cast<uintptr_t>(request.release()), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

WordPair LoaderLoad(void* self, const char* uri, uint64_t len, void* listener, void* options) noexcept {
  return Start(false, self, uri, len, listener, options);
}

WordPair LoaderPrefetch(void* self, const char* uri, uint64_t len, void* listener, void* options) noexcept {
  return Start(true, self, uri, len, listener, options);
}

// The lambda runs once at static initialization. Slots it does not set keep what BaseTable put
// there.
const std::array<const void*, kIImageLoaderSlots> kLoaderTable = [] {
  auto table = BaseTable<kIImageLoaderLabel, kIImageLoaderSlots>();
  table[kLoad] = STANDIN_SLOT(LoaderLoad);
  table[kPrefetch] = STANDIN_SLOT(LoaderPrefetch);
  return table;
}();

struct Loader : Object {
  Loader() : Object(kLoaderTable.data(), Kind::kImageLoader, &DeleteAs<Loader>) {}
};

// The pointer is copied under the lock, so the load outlives its removal from the map. Null means
// the id was never held, as with REAL and RECORD loads, or is already finished.
std::shared_ptr<Load> HeldLoad(uint64_t id) {
  Loads& l = TheLoads();
  std::lock_guard<std::mutex> lock(l.mu);
  auto it = l.held.find(id);
  return it == l.held.end() ? nullptr : it->second;
}

// One callback of a held load on the calling thread; the listener's error is described and released.
std::string Drive(uint64_t id, int slot, float progress = 0, void* image = nullptr, uint8_t code = 0) {
  std::shared_ptr<Load> load = HeldLoad(id);  // keeps the listener while FinishLoad runs elsewhere
  if (!load) return "[unknown load]";
  // Called without mu held, so the listener may start another load from inside its callback.
  void* error = CallListener(*load, slot, progress, image, code);
  if (error == nullptr) return "";
  std::string text = standin::DescribeError(error);
  standin::Release(error);
  return text;
}

}  // namespace

// For a held load this runs on the thread that drops the last owner: the one finishing it, or a
// Drive still in a callback.
Load::~Load() {
  if (listener != nullptr) standin::Release(listener);
  if (request != nullptr) standin::Release(request);
}

void* NewImageLoader() { return Publish(new Loader); }

const char* CallbackName(int slot) {
  switch (slot) {
    case kListenerOnStart: return "onStart";
    case kListenerOnProgress: return "onProgress";
    case kListenerOnSuccess: return "onSuccess";
    case kListenerOnFailure: return "onFailure";
    case kListenerOnCanceled: return "onCanceled";
    case kListenerOnPrefetchComplete: return "onPrefetchComplete";
  }
  return "?";
}

// The slot decides the argument list, and the request comes first in each. The default serves the
// callbacks that take nothing more, such as onStart and onCanceled. A returned error belongs to
// the caller, who has to release it.
void* CallListener(const Load& load, int slot, float progress, void* image, uint8_t code) noexcept {
  void* listener = load.listener;
  void* request = load.request;
  switch (slot) {
    case kListenerOnProgress: return standin::CallSlot<void*>(listener, slot, request, progress);
    case kListenerOnSuccess: return standin::CallSlot<void*>(listener, slot, request, image);
    case kListenerOnFailure: {
      const uint8_t error = code;  // by address, valid for the call
      return standin::CallSlot<void*>(listener, slot, request, &error);
    }
    default: return standin::CallSlot<void*>(listener, slot, request);
  }
}

// Takes over the error and releases it on both paths, even when storing its text fails; in that
// case just the entry is lost.
void RecordCallbackError(uint64_t id, int slot, void* error) noexcept {
  if (error == nullptr) return;
  try {
    std::string text = standin::DescribeError(error);
    Loads& l = TheLoads();
    std::lock_guard<std::mutex> lock(l.mu);
    l.errors.push_back({id, CallbackName(slot), std::move(text)});
  } catch (...) {
  }
  standin::Release(error);
}

void TraceCallback(const Load& load, int slot) {
  // Only a test that traces reads it; REAL loads run for as long as a process likes.
  if (!ixor_standin::IsTracing()) return;
  Loads& l = TheLoads();
  std::lock_guard<std::mutex> lock(l.mu);
  // For onStart and the URI "a.png" the entry reads "onStart a.png".
  l.trace.push_back(std::string(CallbackName(slot)) + " " + load.uri);
}

// Reaches held loads and the records, not loads already passed to Enqueue, so ResetAll resets the
// workers before calling this.
void ResetLoads() {
  Loads& l = TheLoads();
  std::map<uint64_t, std::shared_ptr<Load>> held;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    held.swap(l.held);
    l.mode = LoadMode::kReal;
    l.calls.clear();
    l.errors.clear();
    l.trace.clear();
  }
  // `held` goes out of scope here, outside the lock: releasing a listener may call into the library.
}

}  // namespace internal

using namespace internal;

// Empties the record, so the next call returns just what came in between. No reference was taken
// for the loader, listener and request pointers in it: compare them, but do not call through them.
std::vector<LoadCall> TakeLoadCalls() {
  Loads& l = TheLoads();
  std::lock_guard<std::mutex> lock(l.mu);
  std::vector<LoadCall> calls(std::make_move_iterator(l.calls.begin()), std::make_move_iterator(l.calls.end()));
  l.calls.clear();
  return calls;
}

// Applies to loads started from now on. Loads already held stay held until they are finished,
// whatever the new mode.
void SetLoadMode(LoadMode mode) {
  Loads& l = TheLoads();
  std::lock_guard<std::mutex> lock(l.mu);
  l.mode = mode;
}

LoadMode GetLoadMode() {
  Loads& l = TheLoads();
  std::lock_guard<std::mutex> lock(l.mu);
  return l.mode;
}

// The map is ordered by id and ids are drawn in increasing order, so the oldest load comes first.
std::vector<uint64_t> PendingLoads() {
  Loads& l = TheLoads();
  std::lock_guard<std::mutex> lock(l.mu);
  std::vector<uint64_t> ids;
  for (const auto& [id, load] : l.held) ids.push_back(id);
  return ids;
}

// These return an empty string when the listener reports no error, its text when it does, and
// "[unknown load]" for an id not held. None of them ends the load or checks the order of
// callbacks; that is left to the test, which calls FinishLoad when done.
std::string CallOnStart(uint64_t id) { return Drive(id, kListenerOnStart); }
std::string CallOnProgress(uint64_t id, float progress) { return Drive(id, kListenerOnProgress, progress); }
std::string CallOnCanceled(uint64_t id) { return Drive(id, kListenerOnCanceled); }
std::string CallOnPrefetchComplete(uint64_t id) { return Drive(id, kListenerOnPrefetchComplete); }
std::string CallOnFailure(uint64_t id, uint8_t code) { return Drive(id, kListenerOnFailure, 0, nullptr, code); }

std::string CallOnSuccess(uint64_t id, int width, int height) {
  // Checked before an image is made, so an unknown id is reported even with a bad size. Drive
  // looks the load up again, as it may be finished in between.
  if (!HeldLoad(id)) return "[unknown load]";
  // Released when this function returns, so a listener that wants to keep the image needs a
  // reference of its own.
  Held<void> image(MakeImage(width, height, 0x3c8cdcff));
  if (!image) return "[bad image size]";
  return Drive(id, kListenerOnSuccess, 0, image.get());
}

// Calls no callback, it just lets the load go. A second call with the same id returns false.
bool FinishLoad(uint64_t id) {
  Loads& l = TheLoads();
  std::shared_ptr<Load> load;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    auto it = l.held.find(id);
    if (it == l.held.end()) return false;
    load = std::move(it->second);
    l.held.erase(it);
  }
  return true;  // `load` releases the listener here, outside the lock
}

void FinishAllLoads() {
  Loads& l = TheLoads();
  // Declared outside the locked block, so the loads are destroyed after mu is unlocked.
  std::map<uint64_t, std::shared_ptr<Load>> held;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    held.swap(l.held);
  }
}

// The exchange leaves an empty list behind, so an error is handed out once.
std::vector<CallbackError> TakeCallbackErrors() {
  Loads& l = TheLoads();
  std::lock_guard<std::mutex> lock(l.mu);
  return std::exchange(l.errors, {});
}

std::vector<std::string> TakeCallbackTrace() {
  Loads& l = TheLoads();
  std::lock_guard<std::mutex> lock(l.mu);
  return std::exchange(l.trace, {});
}

}  // namespace uitoolkit_standin
