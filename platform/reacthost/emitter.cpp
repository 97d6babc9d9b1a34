// The host's one event emitter (IEventEmitter) and the record of the events it was given.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include "reacthost-internal.h"

namespace reacthost_standin {
namespace internal {
namespace {

using standin::WordPair;

struct Kept {
  const void* view;
  std::string name;
  void* delegate;  // our own reference
};

struct EventLog {
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<Event> events;
  uint64_t sequence = 0;
  std::vector<Kept> kept;
  int payloadCalls = 1;
  bool keep = false;
  // Views a host driver let go of: their events have no one left to take them, so none is kept. A view
  // leaves again when a driver is handed one at its address; as freed addresses come back for new
  // views, the set stays about as large as the views the library itself keeps alive.
  std::unordered_set<const void*> gone;
  // Shared so that a sink being called survives SetEventSink replacing it meanwhile.
  std::shared_ptr<const std::function<void(const Event&)>> sink;
};

// Leaked on purpose: a library may emit from a thread still running while statics are destroyed.
EventLog& Log() {
  static EventLog* log = new EventLog;
  return *log;
}

void Record(Event event) {
  EventLog& log = Log();
  std::shared_ptr<const std::function<void(const Event&)>> sink;
  {
    std::lock_guard<std::mutex> lock(log.mu);
    if (log.gone.count(event.view) != 0) return;
    event.sequence = ++log.sequence;
    event.thread = std::this_thread::get_id();
    log.events.push_back(event);
    sink = log.sink;
  }
  log.arrived.notify_all();
  if (sink == nullptr || !*sink) return;
  try {
    (*sink)(event);
  } catch (const std::exception& e) {
    // The event stays recorded; the library's emit must not fail for the sink's fault.
    std::fprintf(stderr, "reacthost stand-in: event sink threw on \"%s\": %s\n", event.name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "reacthost stand-in: event sink threw on \"%s\"\n", event.name.c_str());
  }
}

// One getPayload call with a fresh builder: the payload read back, or the error to return (the builder
// and the returned object are released either way).
void* CallDelegate(void* delegate, JsValue* payload) {
  void* builder = NewJsObjectBuilder();
  WordPair result = standin::CallSlot<WordPair>(delegate, kGetPayloadSlot, builder);
  standin::Release(builder);
  if (result.error != nullptr) return result.error;  // the value word means nothing then
  if (result.value == 0) return standin::NewError(kInvalidArgumentTypes, "getPayload gave no object and no error");
  void* object = reinterpret_cast<void*>(result.value);
  std::string why;
  *payload = ReadJsObject(object, &why);
  standin::Release(object);
  if (!why.empty()) return standin::NewError(kInvalidArgumentTypes, "payload unreadable: " + why);
  return nullptr;
}

// Lives for the process; its count moves so that tests see unbalanced callers, but it is never freed.
Object gEmitter;

void EmitterRelease(void* self) noexcept {
  standin::TraceRelease(kEmitterKind);
  static_cast<Object*>(self)->refs.fetch_sub(1, std::memory_order_acq_rel);
}

void* CheckEmit(const void* view, const char* name, uint64_t len) {
  if (view == nullptr) return standin::NewError(kInvalidArgumentTypes, "null view");
  return CheckString(name, len, "event name");
}

void* Emit(void*, void* view, const char* name, uint64_t len) noexcept {
  if (void* injected = Ops().Enter("IEventEmitter.emit")) return injected;
  if (void* bad = CheckEmit(view, name, len)) return bad;
  try {
    Event event{};
    event.view = view;
    event.name = std::string(standin::ArgView(name, len));
    Record(std::move(event));
    return nullptr;
  } catch (...) {
    return CurrentExceptionAsError();
  }
}

void* EmitWithPayload(void*, void* view, const char* name, uint64_t len, void* delegate) noexcept {
  if (void* injected = Ops().Enter("IEventEmitter.emitWithPayload")) return injected;
  if (void* bad = CheckEmit(view, name, len)) return bad;
  if (delegate == nullptr) return standin::NewError(kInvalidArgumentTypes, "null payload delegate");
  try {
    EventLog& log = Log();
    int calls;
    bool keep;
    {
      std::lock_guard<std::mutex> lock(log.mu);
      calls = log.payloadCalls;
      keep = log.keep;
    }
    Event event{};
    event.view = view;
    event.name = std::string(standin::ArgView(name, len));
    event.hasPayload = true;
    for (int i = 0; i < calls; ++i) {
      JsValue payload;
      if (void* error = CallDelegate(delegate, &payload)) return error;
      event.payloads.push_back(std::move(payload));
    }
    if (keep) {
      std::lock_guard<std::mutex> lock(log.mu);
      log.kept.push_back({view, event.name, delegate});
      standin::AddRef(delegate);
    }
    Record(std::move(event));
    return nullptr;
  } catch (...) {
    return CurrentExceptionAsError();
  }
}

const void* const kEmitterTable[7] = {
    STANDIN_SLOT(AddRefSlot),
    STANDIN_SLOT(EmitterRelease),
    STANDIN_SLOT((QuerySlot<kIEventEmitterName, kIEventEmitterHash>)),
    STANDIN_SLOT(Emit),
    STANDIN_SLOT(EmitWithPayload),
    STANDIN_SLOT((Unimplemented<kEmitterKind, 5>)),
    STANDIN_SLOT((Unimplemented<kEmitterKind, 6>)),
};

}  // namespace

Object* TheEmitter() {
  static std::once_flag once;
  std::call_once(once, [] {
    gEmitter.table = kEmitterTable;
    gEmitter.kind = kEmitterKind;
    gEmitter.destroy = nullptr;
  });
  return &gEmitter;
}

namespace {

std::vector<Kept> TakeKept() {
  EventLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  std::vector<Kept> kept;
  kept.swap(log.kept);
  return kept;
}

}  // namespace

void ViewMounted(const void* view) noexcept {
  EventLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.gone.erase(view);
}

void ViewGone(const void* view) noexcept {
  EventLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  std::erase_if(log.events, [view](const Event& e) { return e.view == view; });
  try {
    log.gone.insert(view);
  } catch (...) {
    // Out of memory: the view's later events are kept, as for any view no driver made.
  }
}

void ResetEmitter() {
  // Released outside the lock: the delegates are the library's, and their release may emit.
  for (Kept& k : TakeKept()) standin::Release(k.delegate);
  EventLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.events.clear();
  log.sequence = 0;
  log.payloadCalls = 1;
  log.keep = false;
  log.gone.clear();
  log.sink.reset();
}

}  // namespace internal

using namespace internal;

void* EventEmitter() { return TheEmitter(); }

std::vector<Event> TakeEvents() {
  EventLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  std::vector<Event> events;
  events.swap(log.events);
  return events;
}

std::vector<Event> PeekEvents() {
  EventLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  return log.events;
}

void ClearEvents() {
  EventLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.events.clear();
}

bool WaitForEvents(size_t count, std::chrono::milliseconds timeout) {
  EventLog& log = Log();
  std::unique_lock<std::mutex> lock(log.mu);
  return log.arrived.wait_for(lock, timeout, [&] { return log.events.size() >= count; });
}

void SetEventSink(std::function<void(const Event&)> sink) {
  auto shared = sink ? std::make_shared<const std::function<void(const Event&)>>(std::move(sink)) : nullptr;
  EventLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.sink = std::move(shared);
}

void SetPayloadCallsPerEmit(int calls) {
  EventLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.payloadCalls = calls < 0 ? 0 : calls;
}

void SetKeepDelegates(bool keep) {
  EventLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.keep = keep;
}

size_t RecallKeptDelegates() {
  std::vector<Kept> kept = TakeKept();
  for (Kept& k : kept) {
    Event event{};
    event.view = k.view;
    event.name = k.name;
    event.hasPayload = true;
    event.recalled = true;
    JsValue payload;
    if (void* error = CallDelegate(k.delegate, &payload)) {
      event.recallError = standin::DescribeError(error);
      standin::Release(error);
    } else {
      event.payloads.push_back(std::move(payload));
    }
    standin::Release(k.delegate);
    Record(std::move(event));
  }
  return kept.size();
}

size_t KeptDelegateCount() {
  EventLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  return log.kept.size();
}

}  // namespace reacthost_standin
