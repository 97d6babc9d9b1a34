// The stand-in host's books (operations, live objects, the objects it knows) and the control API over
// them.
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <unordered_set>

#include "reacthost-internal.h"

namespace reacthost_standin {
namespace internal {
namespace {

struct Known {
  std::mutex mu;
  std::unordered_set<const Object*> objects;
};

// Leaked on purpose: objects may be released by other libraries' static destructors at exit.
Known& KnownObjects() {
  static Known* known = new Known;
  return *known;
}

}  // namespace

standin::OpBook& Ops() {
  static standin::OpBook* book = new standin::OpBook;
  return *book;
}

standin::LiveBook& Live() {
  static standin::LiveBook* book = new standin::LiveBook;
  return *book;
}

void Track(Object* object) noexcept {
  Known& known = KnownObjects();
  {
    std::lock_guard<std::mutex> lock(known.mu);
    try {
      known.objects.insert(object);
    } catch (...) {
      // An object we cannot look up still works; only the readers and RefCount miss it.
    }
  }
  Live().Made(object->kind);
}

void Forget(Object* object) noexcept {
  Known& known = KnownObjects();
  {
    std::lock_guard<std::mutex> lock(known.mu);
    known.objects.erase(object);
  }
  Live().Gone(object->kind);
}

Object* Find(void* iface, const char* kind) noexcept {
  if (iface == nullptr) return nullptr;
  auto* object = static_cast<Object*>(iface);
  Known& known = KnownObjects();
  std::lock_guard<std::mutex> lock(known.mu);
  if (known.objects.count(object) == 0) return nullptr;
  if (kind != nullptr && std::strcmp(object->kind, kind) != 0) return nullptr;
  return object;
}

void AddRefSlot(void* self) noexcept {
  // Relaxed: a new reference is made from an existing one, which keeps the object alive meanwhile.
  static_cast<Object*>(self)->refs.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseSlot(void* self) noexcept {
  auto* object = static_cast<Object*>(self);
  standin::TraceRelease(object->kind);
  ReleaseObject(object);
}

void ReleaseObject(Object* object) noexcept {
  // Acq_rel: the last releaser must see every write made through the other references.
  if (object->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Forget(object);
  object->destroy(object);
}

void* CurrentExceptionAsError() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return standin::NewError("com.ulmeda.ixor.OutOfMemoryError", "stand-in host out of memory");
  } catch (const std::exception& e) {
    return standin::NewError(kForeignTypes, std::string(typeid(e).name()) + ": " + e.what());
  } catch (...) {
    return standin::NewError(kForeignTypes, "unknown error");
  }
}

}  // namespace internal

using namespace internal;

void FailNth(const std::string& op, int n, const std::string& errorTypes, const std::string& message) {
  Ops().FailNth(op, n, errorTypes, message);
}

void AnswerNothingNth(const std::string& op, int n) { Ops().AnswerNothingNth(op, n); }

void ClearFailures() { Ops().ClearFailures(); }

std::vector<const void*> InjectedErrors() { return Ops().InjectedErrors(); }

uint64_t CallCount(const std::string& op) { return Ops().CallCount(op); }

void ResetCounts() { Ops().ResetCounts(); }

int64_t LiveObjects(const std::string& kind) { return Live().Live(kind); }

uint64_t RefCount(void* iface) {
  Object* object = iface == EventEmitter() ? static_cast<Object*>(iface) : Find(iface, nullptr);
  if (object == nullptr) return 0;
  int64_t refs = object->refs.load(std::memory_order_relaxed);
  return refs < 0 ? 0 : static_cast<uint64_t>(refs);
}

void ResetAll() {
  ResetEmitter();
  Ops().ClearFailures();
  Ops().ResetCounts();
}

}  // namespace reacthost_standin
