// The object header shared by every stand-in object: reference counts, the registry of live objects
// behind RefCount and the Read* functions, the query by kind, and the control functions over counts,
// failures and live objects.
#include <mutex>
#include <new>
#include <stdexcept>
#include <typeinfo>
#include <unordered_set>

#include "internal.h"

namespace uitoolkit_standin {
namespace internal {
namespace {

// Addresses of the published objects. Looking an address up here does not read through it, so even
// a stale pointer can be tested. An object is erased under mu before it is destroyed, so one found
// in the set stays valid for as long as mu is held.
struct Registry {
  std::mutex mu;
  std::unordered_set<const Object*> live;
};
// Heap-held and never destroyed: worker threads may still release objects while the process exits.
Registry& TheRegistry() {
  static auto* registry = new Registry;
  return *registry;
}

// The operation name under which a query is counted and can be made to fail. Both module kinds
// share one name, so a failure planned for it hits either variant.
std::string_view QueryOp(Kind kind) {
  switch (kind) {
    case Kind::kViewModule:
    case Kind::kBareModule: return "IViewModule.tryQueryInterface";
    case Kind::kImageView: return "IImageView.tryQueryInterface";
    case Kind::kImageLoader: return "IImageLoader.tryQueryInterface";
    case Kind::kImageOptionsBuilder: return "IImageOptionsBuilder.tryQueryInterface";
    case Kind::kImageOptions: return "IImageOptions.tryQueryInterface";
    case Kind::kImageLoadRequest: return "IImageLoadRequest.tryQueryInterface";
    case Kind::kImage: return "IImage.tryQueryInterface";
    case Kind::kImageCacheManager: return "IImageCacheManager.tryQueryInterface";
  }
  return "tryQueryInterface";
}

}  // namespace

// These names key the live counts, so an object must give the same name when made and when gone.
// LiveObjects("ViewModule") counts both module kinds together.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kViewModule:
    case Kind::kBareModule: return "ViewModule";
    case Kind::kImageView: return "ImageView";
    case Kind::kImageLoader: return "ImageLoader";
    case Kind::kImageOptionsBuilder: return "ImageOptionsBuilder";
    case Kind::kImageOptions: return "ImageOptions";
    case Kind::kImageLoadRequest: return "ImageLoadRequest";
    case Kind::kImage: return "Image";
    case Kind::kImageCacheManager: return "ImageCacheManager";
  }
  return "?";
}

standin::OpBook& Ops() {
  static auto* book = new standin::OpBook;
  return *book;
}

standin::LiveBook& Lives() {
  static auto* book = new standin::LiveBook;
  return *book;
}

// Must be called from inside a catch block: the bare throw rethrows the exception being handled,
// and without one it ends the process.
void* CurrentExceptionAsError() noexcept {
  try {
    // bad_alloc is derived from std::exception, so its handler has to come first or it would be
    // reported as a foreign error.
    throw;
  } catch (const std::bad_alloc&) {
    return standin::NewError(kOutOfMemoryTypes, "out of memory");
  } catch (const std::exception& e) {
    // typeid gives the dynamic type of the exception, spelled the way the compiler's runtime names
    // it.
    return standin::NewError(kForeignTypes, std::string(typeid(e).name()) + ": " + e.what());
  } catch (...) {
    return standin::NewError(kForeignTypes, "unknown error");
  }
}

void* InvalidArgument(const std::string& message) noexcept {
  return standin::NewError(standin::kInvalidArgumentTypes, message);
}

// Until an object is entered here, Acquire and RefCount treat it as unknown. The count of
// references is left as it was, so the caller still owns what it had. ObjectRelease undoes both
// entries made here.
void* Publish(Object* object) {
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(registry.mu);
    registry.live.insert(object);
  }
  Lives().Made(KindName(object->kind));
  return object;
}

// Turns an untrusted pointer into a counted reference, or null if no live object has that address.
// The caller must release what it gets. The lock is held throughout, since it keeps another thread
// from destroying the object between the lookup and the increment.
Object* Acquire(const void* iface) {
  if (iface == nullptr) return nullptr;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mu);
  auto it = registry.live.find(static_cast<const Object*>(iface));
  if (it == registry.live.end()) return nullptr;
  auto* object = const_cast<Object*>(*it);
  // An object on its way out (count 0, not yet unregistered) is not revived.
  int64_t refs = object->refs.load(std::memory_order_relaxed);
  // The count is raised only from a positive value. If it was read as 1 and another thread then
  // drops it to 0, the exchange fails and loads 0 into refs, and the next check returns null. A
  // plain increment would hand out an object that is already being destroyed.
  do {
    if (refs <= 0) return nullptr;
  } while (!object->refs.compare_exchange_weak(refs, refs + 1, std::memory_order_relaxed));
  return object;
}

void ObjectAddRef(void* self) noexcept {
  // A new reference comes from an existing one, which orders everything before it.
  static_cast<Object*>(self)->refs.fetch_add(1, std::memory_order_relaxed);
}

void ObjectRelease(void* self) noexcept {
  auto* object = static_cast<Object*>(self);
  // The kind is read before the decrement, because once this reference is gone another thread may
  // destroy the object.
  standin::TraceRelease(KindName(object->kind));
  // Release publishes this thread's writes to the thread that destroys, whose acquire takes them in
  // (one acq_rel operation rather than a fence, which ThreadSanitizer does not model).
  if (object->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(registry.mu);
    // Waits for an Acquire or RefCount that is still reading the object, and hides it from later
    // ones before it is destroyed.
    registry.live.erase(object);
  }
  Lives().Gone(KindName(object->kind));
  // Runs outside the lock: a destructor that releases another object of this kind would come back
  // here and lock the registry again.
  object->destroy(object);
}

// Lists what the object's kind offers as name, hash and pointer, and leaves the matching to
// AnswerQuery. Each offer gives self, so an object has the same address under all its interfaces.
// An injected error is returned before anything is matched.
WordPair ObjectQuery(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) noexcept {
  auto* object = static_cast<Object*>(self);
  if (void* injected = Enter(QueryOp(object->kind))) return {0, injected};
  const std::string_view istandard = standin::kIStandardName;
  const uint32_t istandardHash = standin::kIStandardHash;
  switch (object->kind) {
    case Kind::kViewModule: {
      const standin::Offer offers[] = {{kIViewModuleName, kIViewModuleHash, self}, {istandard, istandardHash, self}};
      return standin::AnswerQuery(name, len, hash, flags, offers);
    }
    case Kind::kBareModule: {
      const standin::Offer offers[] = {{istandard, istandardHash, self}};
      return standin::AnswerQuery(name, len, hash, flags, offers);
    }
    case Kind::kImageView: {
      const standin::Offer offers[] = {
          {kIImageViewName, kIImageViewHash, self}, {kIViewName, kIViewHash, self}, {istandard, istandardHash, self}};
      return standin::AnswerQuery(name, len, hash, flags, offers);
    }
    case Kind::kImageLoader: {
      const standin::Offer offers[] = {{kIImageLoaderName, kIImageLoaderHash, self}, {istandard, istandardHash, self}};
      return standin::AnswerQuery(name, len, hash, flags, offers);
    }
    case Kind::kImageOptionsBuilder: {
      const standin::Offer offers[] = {{kIImageOptionsBuilderName, kIImageOptionsBuilderHash, self},
                                       {istandard, istandardHash, self}};
      return standin::AnswerQuery(name, len, hash, flags, offers);
    }
    case Kind::kImageOptions: {
      const standin::Offer offers[] = {{kIImageOptionsName, kIImageOptionsHash, self}, {istandard, istandardHash, self}};
      return standin::AnswerQuery(name, len, hash, flags, offers);
    }
    case Kind::kImageLoadRequest: {
      const standin::Offer offers[] = {{kIImageLoadRequestName, kIImageLoadRequestHash, self},
                                       {istandard, istandardHash, self}};
      return standin::AnswerQuery(name, len, hash, flags, offers);
    }
    case Kind::kImage: {
      const standin::Offer offers[] = {{kIImageName, kIImageHash, self}, {istandard, istandardHash, self}};
      return standin::AnswerQuery(name, len, hash, flags, offers);
    }
    case Kind::kImageCacheManager: {
      const standin::Offer offers[] = {{kIImageCacheManagerName, kIImageCacheManagerHash, self},
                                       {istandard, istandardHash, self}};
      return standin::AnswerQuery(name, len, hash, flags, offers);
    }
  }
  return {0, nullptr};
}

}  // namespace internal

using namespace internal;

// The names are those passed to Enter, such as "IImageLoader.load". The book is shared by the
// whole process, so a planned failure can hit a call from any object or thread.
void FailNth(const std::string& op, int n, const std::string& errorTypes, const std::string& message) {
  Ops().FailNth(op, n, errorTypes, message);
}

void AnswerNothingNth(const std::string& op, int n) { Ops().AnswerNothingNth(op, n); }

void ClearFailures() { Ops().ClearFailures(); }

std::vector<const void*> InjectedErrors() { return Ops().InjectedErrors(); }

uint64_t CallCount(const std::string& op) { return Ops().CallCount(op); }

void ResetCounts() { Ops().ResetCounts(); }

// Takes the names given by KindName, such as "ImageOptions", not the interface names.
int64_t LiveObjects(const std::string& kind) { return Lives().Live(kind); }

// Returns 0 for null, for an unknown address and for an object whose last reference is gone. The
// number is a snapshot that other threads can change at once, so it is exact just while nothing
// else holds or drops references.
uint64_t RefCount(void* iface) {
  if (iface == nullptr) return 0;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mu);
  auto it = registry.live.find(static_cast<const Object*>(iface));
  if (it == registry.live.end()) return 0;
  int64_t refs = (*it)->refs.load(std::memory_order_relaxed);
  return refs > 0 ? static_cast<uint64_t>(refs) : 0;
}

void ResetAll() {
  ResetWorkers();  // first: no worker may still be calling a listener
  ResetLoads();
  ResetPipeline();
  ResetCaches();
  DropCacheManager();
  Ops().ClearFailures();
  // Cleared at the end, so calls counted during the steps above are wiped too. The live counts are
  // not reset, since objects still held elsewhere go on existing.
  Ops().ResetCounts();
}

}  // namespace uitoolkit_standin
