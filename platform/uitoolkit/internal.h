// Internal to the stand-in UI toolkit: the object header every object starts with, the registry of live
// objects, the hand-laid table helpers, and the declarations the source files share.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin_abi.h"
#include "uitoolkit_standin.h"

namespace uitoolkit_standin::internal {

using standin::BytePair;
using standin::SizePair;
using standin::SizeValue;
using standin::Table;
using standin::WordPair;

// The interfaces the stand-in answers, restated: name, hash, table size.
inline constexpr std::string_view kIViewModuleName = "com.ulmeda.tavrin.uitoolkit.view.IViewModule";
inline constexpr uint32_t kIViewModuleHash = 0x950b96e8;
inline constexpr int kIViewModuleSlots = 24;
inline constexpr std::string_view kIViewName = "com.ulmeda.tavrin.uitoolkit.view.IView";
inline constexpr uint32_t kIViewHash = 0xe950d027;
inline constexpr std::string_view kIImageViewName = "com.ulmeda.tavrin.uitoolkit.view.IImageView";
inline constexpr uint32_t kIImageViewHash = 0xaf094872;
inline constexpr int kIImageViewSlots = 47;  // IView's 42, then 5 of its own
inline constexpr std::string_view kIImageOptionsBuilderName = "com.ulmeda.tavrin.uitoolkit.view.IImageOptionsBuilder";
inline constexpr uint32_t kIImageOptionsBuilderHash = 0x7b6dbd05;
inline constexpr int kIImageOptionsBuilderSlots = 12;
inline constexpr std::string_view kIImageOptionsName = "com.ulmeda.tavrin.uitoolkit.view.IImageOptions";
inline constexpr uint32_t kIImageOptionsHash = 0xf614ee79;
inline constexpr std::string_view kIImageLoaderName = "com.ulmeda.tavrin.uitoolkit.view.IImageLoader";
inline constexpr uint32_t kIImageLoaderHash = 0x02bb94c8;
inline constexpr int kIImageLoaderSlots = 6;
inline constexpr std::string_view kIImageLoadRequestName = "com.ulmeda.tavrin.uitoolkit.view.IImageLoadRequest";
inline constexpr uint32_t kIImageLoadRequestHash = 0x21f21ccc;
inline constexpr std::string_view kIImageName = "com.ulmeda.tavrin.uitoolkit.view.IImage";
inline constexpr uint32_t kIImageHash = 0x73db6cb7;
inline constexpr std::string_view kIImageCacheManagerName = "com.ulmeda.tavrin.uitoolkit.view.IImageCacheManager";
inline constexpr uint32_t kIImageCacheManagerHash = 0xe8e32dcb;
inline constexpr int kIImageCacheManagerSlots = 7;
// Implemented by the library; the stand-in only calls it (slots 3 to 8).
inline constexpr int kListenerOnStart = 3, kListenerOnProgress = 4, kListenerOnSuccess = 5, kListenerOnFailure = 6,
                     kListenerOnCanceled = 7, kListenerOnPrefetchComplete = 8;

inline constexpr const char* kOutOfMemoryTypes = "com.ulmeda.ixor.OutOfMemoryError";
inline constexpr const char* kForeignTypes = "com.ulmeda.ixor.ForeignError";

enum class Kind : uint8_t {
  kViewModule,
  kBareModule,  // registered in place of the view module, answers IStandard only
  kImageView,
  kImageLoader,
  kImageOptionsBuilder,
  kImageOptions,
  kImageLoadRequest,
  kImage,
  kImageCacheManager,
};
const char* KindName(Kind kind);

// Every stand-in object starts with its one table word, so that an interface pointer is the object's
// address. Objects are made with one reference for their creator.
// No virtual functions: a vtable pointer would take the table word's place.
struct Object {
  using Destroy = void (*)(Object*);
  Object(Table t, Kind k, Destroy d) : table(t), kind(k), destroy(d) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Table table;  // first: see above
  std::atomic<int64_t> refs{1};
  Kind kind;
  Destroy destroy;  // deletes the object as its own type
};
template <typename T>
void DeleteAs(Object* object) {
  delete static_cast<T*>(object);
}

// Makes `object` known to RefCount, Acquire and LiveObjects; returns its interface pointer (the
// creator's reference).
void* Publish(Object* object);
// The stand-in object behind an interface pointer with a reference added, or null when the pointer is
// none of the stand-in's live objects (of that kind, when given).
Object* Acquire(const void* iface);
template <typename T>
T* AcquireAs(const void* iface, Kind kind) {
  Object* object = Acquire(iface);
  if (object != nullptr && object->kind != kind) {
    standin::Release(object);
    return nullptr;
  }
  return static_cast<T*>(object);
}
// Owns one reference to an interface pointer.
struct Released {
  void operator()(void* iface) const noexcept {
    if (iface != nullptr) standin::Release(iface);
  }
};
template <typename T>
using Held = std::unique_ptr<T, Released>;

// Shared slots 0-2 of every table: the query answers by the object's kind.
void ObjectAddRef(void* self) noexcept;
void ObjectRelease(void* self) noexcept;
WordPair ObjectQuery(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) noexcept;

// A slot nobody may call aborts naming its interface and slot number.
template <const char* Name, int Slot>
void Missing(void*) {
  standin::NotImplemented(Name, Slot);
}
// A table of N slots: IStandard's three, the rest aborting until the caller lays its own.
template <const char* Name, size_t N>
std::array<const void*, N> BaseTable() {
  std::array<const void*, N> table{};
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((table[I] = reinterpret_cast<const void*>(&Missing<Name, static_cast<int>(I)>)), ...);
  }(std::make_index_sequence<N>());
  table[0] = STANDIN_SLOT(ObjectAddRef);
  table[1] = STANDIN_SLOT(ObjectRelease);
  table[2] = STANDIN_SLOT(ObjectQuery);
  return table;
}

standin::OpBook& Ops();
standin::LiveBook& Lives();
// Counts a call of `op` and returns the failure armed for it, if any.
inline void* Enter(std::string_view op) noexcept { return Ops().Enter(op); }
// The error object of the exception in flight (inside a catch).
void* CurrentExceptionAsError() noexcept;
void* InvalidArgument(const std::string& message) noexcept;

// ---- objects of the other files ---------------------------------------------------------------------

struct Image : Object {
  Image(int w, int h);
  ~Image();
  int width;
  int height;
  std::vector<uint8_t> rgba;  // immutable once published
};
// A new image with one reference; its pixels are zero (transparent black).
Image* NewImage(int width, int height);
inline void* Iface(Object* object) { return object; }

// Settings of an IImageOptions made by the stand-in; false for any other pointer.
bool OptionsOf(const void* options, OptionsSettings* out);
void* NewOptionsBuilder();       // one reference
void* NewImageLoader();          // one reference
void* NewImageViewObject();      // one reference
void* CacheManager();            // one reference to the one cache manager
void DropCacheManager();         // the stand-in's own reference goes (ResetAll)

// Loads and workers (loader.cpp, workers.cpp, pipeline.cpp).
struct Load {
  uint64_t id = 0;
  bool prefetch = false;
  std::string uri;
  bool hasOptions = false;
  OptionsSettings options;
  void* listener = nullptr;  // referenced while the load may call it
  void* request = nullptr;   // referenced while the load lives
  ~Load();
};
// Calls one listener callback; returns the error object it returned (one reference) or null.
void* CallListener(const Load& load, int slot, float progress = 0, void* image = nullptr, uint8_t code = 0) noexcept;
const char* CallbackName(int slot);
// Runs one REAL load to its last callback (on a worker).
void RunLoad(Load& load) noexcept;
void RecordCallbackError(uint64_t id, int slot, void* error) noexcept;  // releases the error
void TraceCallback(const Load& load, int slot);
void Enqueue(std::unique_ptr<Load> load);
void ResetWorkers();
void ResetLoads();
void ResetCaches();
void ResetPipeline();
// A view's state with its own reference to its image in *image (or null), for drawing.
bool SnapshotView(const void* iface, ViewState* out, void** image);

// Caches (cache.cpp).
// The size a picture is decoded to: its own, or scaled down to fit inside (or cover) the preferred size.
// Pictures decoded to different sizes are cached apart.
struct DecodeSize {
  bool scale = false;
  uint8_t mode = kKeepAspectRatio;
  int maxWidth = 0;
  int maxHeight = 0;
  std::string Key(const std::string& uri) const;
};
Image* MemoryLookup(const std::string& key);  // one reference or null; counts a hit or a miss
void MemoryStore(const std::string& key, Image* image);
bool DiskLookup(const std::string& uri, std::vector<uint8_t>* bytes);  // counts a hit or a miss
void DiskStore(const std::string& uri, const std::vector<uint8_t>& bytes);
void CountSourceRead();

}  // namespace uitoolkit_standin::internal
