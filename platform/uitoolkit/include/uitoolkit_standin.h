// Control API of the stand-in UI toolkit (libpictavo_uitoolkit.so): test and demo infrastructure, never
// shipped.
//
//   uitoolkit_standin::Install();                       // "/com.ulmeda.tavrin.uitoolkit.view" answers
//   uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::Manual);
//   ... drive the library ...
//   for (const auto& call : uitoolkit_standin::TakeLoadCalls()) { /* call.uri, call.options.priority */ }
//   uitoolkit_standin::CallOnSuccess(call.id, 64, 48);    // "" or "[types]: message" of the listener's error
//   uitoolkit_standin::FinishLoad(call.id);               // the listener's reference is released
//
// The stand-in offers the view module component with image views, image options builders and options,
// image loaders (which really read and decode `file://` PNG and JPEG files on worker threads, or hold
// their loads for a test to drive), image objects and the image cache manager, all behind hand-laid
// function tables. Tests read what the library did to those objects, make the next calls of an
// operation fail, and count calls and live objects. Every function may be called from any thread.
//
// Interface pointers cross this API as `void*` (the address of an object's table word). A function that
// hands one out says whether it carries a reference for the caller; a pointer that is only read here is
// borrowed for the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#define UITOOLKIT_STANDIN_API __attribute__((visibility("default")))

namespace uitoolkit_standin {

inline constexpr const char* kViewModulePath = "/com.ulmeda.tavrin.uitoolkit.view";

// One-byte platform values, as they travel.
enum Fit : uint8_t { kCover = 0, kContain = 1, kStretch = 2, kRepeat = 3, kCenter = 4 };
enum CachePreference : uint8_t { kDefault = 0, kReload = 1, kOnlyCache = 2 };
enum AspectRatioMode : uint8_t { kIgnoreAspectRatio = 0, kKeepAspectRatio = 1, kKeepAspectRatioByExpanding = 2 };
enum CacheType : uint8_t { kPersistent = 0, kMemory = 1 };
enum ImageLoadError : uint8_t { kUnsupportedFormat = 0, kInvalidInput = 1, kDecodingError = 2, kInternalError = 3 };

// ---- the view module component ------------------------------------------------------------------

// Registers the view module under kViewModulePath with the runtime stand-in (ixor_standin); calling it
// again while installed changes nothing (after ixor_standin::ResetAll, which drops the registration,
// it registers anew).
UITOOLKIT_STANDIN_API void Install();
// Registers, under the same path, an object that answers only IStandard (not IViewModule), so that the
// library's lookup must fail cleanly.
UITOOLKIT_STANDIN_API void InstallWithoutViewModule();
// Unregisters whatever Install or InstallWithoutViewModule registered.
UITOOLKIT_STANDIN_API void Uninstall();
// A new view module object (its IViewModule pointer, which is also its IStandard), one reference for
// the caller; not registered anywhere.
UITOOLKIT_STANDIN_API void* NewViewModule();

// ---- image views --------------------------------------------------------------------------------

// What a stand-in image view holds now. `image` is the identity of the IImage it holds (not referenced),
// null when it holds none.
struct ViewState {
  float width = 0;
  float height = 0;
  uint8_t fit = kCover;
  const void* image = nullptr;
  int imageWidth = 0;
  int imageHeight = 0;
};
// Reads a view through any of its interface pointers (IImageView, IView). False when the pointer is not
// one of the stand-in's image views.
UITOOLKIT_STANDIN_API bool ReadView(void* view, ViewState* out);
// A new image view (IImageView pointer, one reference for the caller), as makeImageView gives.
UITOOLKIT_STANDIN_API void* NewImageView();

// ---- images -------------------------------------------------------------------------------------

// A new image (IImage pointer, one reference for the caller) of the given size, filled with one RGBA
// colour (0xRRGGBBAA). Sizes below 1 or above 16384 give null.
UITOOLKIT_STANDIN_API void* MakeImage(int width, int height, uint32_t rgba = 0x808080ffu);
// Size and pixels (RGBA, row by row, 4 bytes a pixel) of a stand-in image; false for any other pointer.
UITOOLKIT_STANDIN_API bool ReadImage(void* image, int* width, int* height, std::vector<uint8_t>* rgba = nullptr);

// ---- options and loads --------------------------------------------------------------------------

// The settings of an options builder or of the options it built, each with its presence flag, and the
// names of the setters in the order they were called ("priority", "cachePreference", "preferredSize",
// "aspectRatioMode"; a setter called twice appears twice).
struct OptionsSettings {
  bool hasPriority = false;
  uint32_t priority = 0;
  bool hasCachePreference = false;
  uint8_t cachePreference = kDefault;
  bool hasPreferredSize = false;
  float preferredWidth = 0;
  float preferredHeight = 0;
  bool hasAspectRatioMode = false;
  uint8_t aspectRatioMode = kIgnoreAspectRatio;
  std::vector<std::string> setterOrder;
};
// Reads a stand-in IImageOptionsBuilder or IImageOptions; false for any other pointer.
UITOOLKIT_STANDIN_API bool ReadOptions(void* builderOrOptions, OptionsSettings* out);

// One call of IImageLoader load or prefetch, failed ones included (then `id` is 0 and `error` holds
// "[types]: message" of the error returned).
struct LoadCall {
  uint64_t id = 0;           // the load's id: PendingLoads, CallOn*, FinishLoad
  std::string op;            // "load" or "prefetch"
  std::string uri;           // the bytes as handed over
  bool hasOptions = false;   // false: the options argument was null
  OptionsSettings options;   // meaningful when hasOptions
  const void* listener = nullptr;  // identity only, not referenced
  const void* request = nullptr;   // the IImageLoadRequest handed out (identity only)
  const void* loader = nullptr;    // the IImageLoader called (identity only)
  std::string error;
};
// Returns the recorded calls, oldest first, and clears them. Only the latest 65,536 calls are kept.
UITOOLKIT_STANDIN_API std::vector<LoadCall> TakeLoadCalls();

enum class LoadMode {
  kReal,    // read, decode and cache on the worker threads, then call the listener (default)
  kManual,  // hold the load and its listener for a test to drive with CallOn* and FinishLoad
  kRecord,  // record the call only; the listener is not kept
};
// Applies to loads started after the call.
UITOOLKIT_STANDIN_API void SetLoadMode(LoadMode mode);
UITOOLKIT_STANDIN_API LoadMode GetLoadMode();

// REAL loads are taken from the queue by priority, 3 before 2 before 1 (options without a priority
// count as 2), first come first served within a priority. Each reports onStart, then onProgress with
// the percentage read (a float up to 100), then onSuccess, onPrefetchComplete or onFailure; its
// listener reference goes after that last callback. With a preferred size and KEEP_ASPECT_RATIO the
// image is scaled down to fit inside it (KEEP_ASPECT_RATIO_BY_EXPANDING: to cover it); it is never
// enlarged.
//
// Number of worker threads of REAL loads (default 4, at least 1). Waits for the running loads to end;
// not to be called from inside a listener callback.
UITOOLKIT_STANDIN_API void SetWorkerCount(int count);
// Bytes read from a file per step; one onProgress per step (default 4096, kept within 1 to 16 MiB). A
// load served from a cache reports one onProgress of 100.
UITOOLKIT_STANDIN_API void SetReadChunkSize(uint64_t bytes);
// While paused, workers take no new load from the queue (loads already running go on); lets a test
// enqueue several loads and see the order in which they are taken.
UITOOLKIT_STANDIN_API void PauseWorkers();
UITOOLKIT_STANDIN_API void ResumeWorkers();
// Loads queued and not yet taken by a worker.
UITOOLKIT_STANDIN_API uint64_t QueuedLoads();
// Waits until the queue is empty and every callback of REAL loads has returned; false on timeout (also
// when paused workers leave loads in the queue).
UITOOLKIT_STANDIN_API bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Loads of MANUAL mode still holding their listener, by id, oldest first.
UITOOLKIT_STANDIN_API std::vector<uint64_t> PendingLoads();
// Each calls one listener callback of a held load, on the calling thread, and returns "" or "[types]:
// message" of the error object that the listener returned (released). An unknown or finished id gives
// "[unknown load]". CallOnSuccess hands over a new synthetic image of that size (the listener adds its
// own reference to keep it).
UITOOLKIT_STANDIN_API std::string CallOnStart(uint64_t id);
UITOOLKIT_STANDIN_API std::string CallOnProgress(uint64_t id, float progress);
UITOOLKIT_STANDIN_API std::string CallOnSuccess(uint64_t id, int width, int height);
UITOOLKIT_STANDIN_API std::string CallOnFailure(uint64_t id, uint8_t code);
UITOOLKIT_STANDIN_API std::string CallOnCanceled(uint64_t id);
UITOOLKIT_STANDIN_API std::string CallOnPrefetchComplete(uint64_t id);
// Releases a held load's listener; false for an unknown or finished id.
UITOOLKIT_STANDIN_API bool FinishLoad(uint64_t id);
UITOOLKIT_STANDIN_API void FinishAllLoads();

// An error object that a listener returned from a callback of a REAL load (released at once).
struct CallbackError {
  uint64_t id;
  std::string callback;  // "onStart", "onProgress", "onSuccess", "onFailure", "onCanceled", "onPrefetchComplete"
  std::string error;     // "[types]: message"
};
// Returns those recorded since the last call, oldest first, and clears them.
UITOOLKIT_STANDIN_API std::vector<CallbackError> TakeCallbackErrors();
// The callbacks made by REAL loads while tracing is on (ixor_standin::SetTracing), in order, as
// "<callback> <uri>" (e.g. "onStart file:///a.png"); returned oldest first and cleared.
UITOOLKIT_STANDIN_API std::vector<std::string> TakeCallbackTrace();

// ---- caches -------------------------------------------------------------------------------------

struct CacheCounters {
  uint64_t memoryHits = 0;
  uint64_t memoryMisses = 0;
  uint64_t diskHits = 0;
  uint64_t diskMisses = 0;
  uint64_t sourceReads = 0;
  uint64_t memoryClears = 0;      // clear(MEMORY) calls that succeeded
  uint64_t persistentClears = 0;  // clear(PERSISTENT) calls that succeeded
};
UITOOLKIT_STANDIN_API CacheCounters GetCacheCounters();
UITOOLKIT_STANDIN_API void ResetCacheCounters();
// Byte budget of the memory cache's decoded pixels (default 64 MiB); the least recently used go first.
UITOOLKIT_STANDIN_API void SetMemoryCacheBudget(uint64_t bytes);
UITOOLKIT_STANDIN_API uint64_t MemoryCacheBytes();
UITOOLKIT_STANDIN_API uint64_t MemoryCacheEntries();
// The disk cache's directory: $PICTAVO_STANDIN_DISK_CACHE, else a folder under the temporary directory.
UITOOLKIT_STANDIN_API std::string DiskCacheDirectory();
// Files in the disk cache now.
UITOOLKIT_STANDIN_API uint64_t DiskCacheEntries();
// Empties both caches (not counted as clears).
UITOOLKIT_STANDIN_API void ClearCaches();

// ---- failures, counts, live objects -------------------------------------------------------------

// Makes the n-th next call (n = 1: the next one) of the operation fail with a new error object of these
// types and message. Operations are named "Interface.method": "IViewModule.makeImageView",
// "IViewModule.makeImageLoader", "IViewModule.makeImageOptionsBuilder",
// "IViewModule.getImageCacheManager", "IImageOptionsBuilder.priority" (.cachePreference,
// .preferredSize, .aspectRatioMode, .build), "IImageLoader.load", "IImageLoader.prefetch",
// "IImageCacheManager.clear", "IView.setSize", "IView.getSize", "IImageView.setImage",
// "IImageView.setFit", "IImageView.getFit", and "<Interface>.tryQueryInterface" for the queries of each
// object kind ("IViewModule", "IImageView", "IImageOptionsBuilder", "IImageOptions", "IImageLoader",
// "IImageLoadRequest", "IImage", "IImageCacheManager").
UITOOLKIT_STANDIN_API void FailNth(const std::string& op, int n, const std::string& errorTypes,
                                   const std::string& message = "injected failure");
// A misbehaving toolkit: the n-th next call (n = 1: the next one) of the operation answers neither an
// object nor an error, though the interface promises one. Operations: "IViewModule.makeImageView",
// "IViewModule.makeImageLoader", "IViewModule.makeImageOptionsBuilder",
// "IViewModule.getImageCacheManager". ClearFailures disarms it.
UITOOLKIT_STANDIN_API void AnswerNothingNth(const std::string& op, int n);
UITOOLKIT_STANDIN_API void ClearFailures();
// The error objects that injected failures returned, in order (not referenced: for identity checks).
UITOOLKIT_STANDIN_API std::vector<const void*> InjectedErrors();
// Calls of the operation since the last reset, failed ones included.
UITOOLKIT_STANDIN_API uint64_t CallCount(const std::string& op);
UITOOLKIT_STANDIN_API void ResetCounts();

// Stand-in objects alive now, by kind: "ViewModule", "ImageView", "ImageLoader", "ImageOptionsBuilder",
// "ImageOptions", "ImageLoadRequest", "Image", "ImageCacheManager"; "" for all together. Objects the
// stand-in holds itself (the cache manager, cached images, held loads) count too.
UITOOLKIT_STANDIN_API int64_t LiveObjects(const std::string& kind = "");
// Reference count of one of the stand-in's objects through any of its interface pointers; 0 for any
// other pointer.
UITOOLKIT_STANDIN_API uint64_t RefCount(void* iface);

// Settings back to their defaults (REAL mode, 4 workers, chunk size, memory budget, workers resumed),
// counts and counters zeroed, failures cleared, recorded calls and callback errors dropped, held loads
// finished, the queue drained (its loads get no callback, their listeners are released), caches
// emptied. Does not uninstall. Waits for running loads to end: not to be called from inside a listener
// callback.
UITOOLKIT_STANDIN_API void ResetAll();

// ---- drawing, for the demo ----------------------------------------------------------------------

// One view on the screen at (x, y), its rectangle the view's size. `border` (0xRRGGBBAA, 0 = none) draws
// a one-pixel frame around it.
struct ScreenItem {
  void* view = nullptr;  // a stand-in image view (any of its interface pointers), borrowed
  int x = 0;
  int y = 0;
  uint32_t border = 0;
};
// Draws every item's image into its rectangle by the view's fit (COVER fills and crops, CONTAIN fits
// and letterboxes, STRETCH fills ignoring the aspect, REPEAT tiles at natural size, CENTER centres at
// natural size, clipped); a view without image is an empty frame. The background is dark grey; items
// are clipped to the screen. Writes an RGBA PNG; false with a reason in *error on failure.
UITOOLKIT_STANDIN_API bool RenderScreen(int width, int height, const std::vector<ScreenItem>& items,
                                        const std::string& pngPath, std::string* error);

}  // namespace uitoolkit_standin
