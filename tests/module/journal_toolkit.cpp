/*
 * Fakes the view module and the objects it hands out, each starting with a pointer to a table of
 * functions. A call comes in through a table slot and passes Enter, which journals it and hands
 * back an armed error if there is one. The view module makes loaders, builders and cache managers;
 * a builder makes options and a loader makes requests. One mutex guards the journal and both armed
 * maps, while the reference and live counts are atomics.
 */
#include "journal_toolkit.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "ixor_standin.h"
#include "standin_abi.h"

namespace journal {
namespace {

using standin::WordPair;

constexpr const char* kImageLogger = "com.ulmeda.tavrin.uitoolkit.react.pictavo";
constexpr const char* kBridgeLogger = "TavrinScript.TurboModule";

// Kinds need static storage: their addresses serve as template arguments below, and each Object
// points to its kind.
struct Kind {
  const char* label;
  std::string_view iface;
  uint32_t hash;
};
constexpr Kind kViewModule{"ViewModule", "com.ulmeda.tavrin.uitoolkit.view.IViewModule", 0x950b96e8};
constexpr Kind kCacheManager{"CacheManager", "com.ulmeda.tavrin.uitoolkit.view.IImageCacheManager", 0xe8e32dcb};
constexpr Kind kLoader{"Loader", "com.ulmeda.tavrin.uitoolkit.view.IImageLoader", 0x02bb94c8};
constexpr Kind kBuilder{"Builder", "com.ulmeda.tavrin.uitoolkit.view.IImageOptionsBuilder", 0x7b6dbd05};
constexpr Kind kOptions{"Options", "com.ulmeda.tavrin.uitoolkit.view.IImageOptions", 0xf614ee79};
constexpr Kind kRequest{"Request", "com.ulmeda.tavrin.uitoolkit.view.IImageLoadRequest", 0x21f21ccc};

// The table pointer comes first because an interface pointer is simply the object's own address.
// The count starts at 1, the reference that the maker hands to its caller.
struct Object {
  const void* const* table;
  const Kind* kind;
  std::atomic<int64_t> refs{1};
};

std::mutex gMu;
std::vector<std::string> gJournal;
std::map<std::string, std::string, std::less<>> gArmed;  // op: the message of its next call's error
std::map<std::string, int, std::less<>> gNothing;        // op: calls to let through before one answers nothing
std::atomic<int64_t> gLive{0};

// Moves the image logger's new lines in first, so that the journal keeps the order of events.
void Note(std::string entry) {
  // Held while the log is drained and the entry added, so that another thread's entry can't slip
  // in between the two steps.
  std::lock_guard<std::mutex> lock(gMu);
  for (const ixor_standin::LogLine& line : ixor_standin::TakeLog()) {
    if (line.logger == kImageLogger) gJournal.push_back("log " + line.text);
    if (line.logger == kBridgeLogger) gJournal.push_back("bridge " + std::to_string(line.level) + " " + line.text);
  }
  if (!entry.empty()) gJournal.push_back(std::move(entry));
}

// Notes the call; the armed error, if any, for the caller to return.
void* Enter(const std::string& op, const std::string& argument = "") {
  // Note locks gMu itself and the mutex is not recursive, so it has to finish before the lock
  // below.
  Note(argument.empty() ? op : op + " " + argument);
  std::lock_guard<std::mutex> lock(gMu);
  auto armed = gArmed.find(op);
  if (armed == gArmed.end()) return nullptr;
  const std::string message = std::move(armed->second);
  // One arming serves one call; the next call of the same op goes through.
  gArmed.erase(armed);
  return standin::NewError("com.ulmeda.ixor.InvalidOperationError", message);
}

Object* Self(void* iface) { return static_cast<Object*>(iface); }

void AddRef(void* self) noexcept {
  Note(std::string("addRef ") + Self(self)->kind->label);
  Self(self)->refs.fetch_add(1, std::memory_order_relaxed);
}

void Release(void* self) noexcept {
  // Journaled before the count drops: afterwards another thread may have deleted the object, and
  // the label is reached through it.
  Note(std::string("release ") + Self(self)->kind->label);
  if (Self(self)->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete Self(self);
    gLive.fetch_sub(1);
  }
}

WordPair Query(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) noexcept {
  const Kind& kind = *Self(self)->kind;
  std::string_view requested = standin::ArgView(name, len);
  // Keeps what follows the last dot, so "com.ulmeda.tavrin.uitoolkit.view.IViewModule" is noted as
  // "IViewModule". Without a dot rfind gives npos, npos + 1 wraps to 0, and the whole name stays.
  requested = requested.substr(requested.rfind('.') + 1);
  Note(std::string("query ") + kind.label + " " + std::string(requested) + " " + std::to_string(flags));
  const standin::Offer offers[] = {{kind.iface, kind.hash, self}, {standin::kIStandardName, standin::kIStandardHash, self}};
  return standin::AnswerQuery(name, len, hash, flags, offers);
}

// One function per kind and slot, so that a call into a slot without a fake can report which one
// it was.
template <const Kind* K, int Slot>
void Missing(void*) {
  standin::NotImplemented(K->label, Slot);
}

template <const Kind* K, size_t N>
std::array<const void*, N> BaseTable() {
  std::array<const void*, N> table{};
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((table[I] = reinterpret_cast<const void*>(&Missing<K, static_cast<int>(I)>)), ...);
  }(std::make_index_sequence<N>());
  // These replace the first three fillers, so they must come after the fill above.
  table[0] = STANDIN_SLOT(AddRef);
  table[1] = STANDIN_SLOT(Release);
  table[2] = STANDIN_SLOT(Query);
  return table;
}

void* New(const void* const* table, const Kind& kind) {
  gLive.fetch_add(1);
  return new Object{table, &kind};
}

// IImageOptions and IImageLoadRequest: IStandard alone.
const std::array<const void*, 3> kOptionsTable = BaseTable<&kOptions, 3>();
const std::array<const void*, 3> kRequestTable = BaseTable<&kRequest, 3>();

// IImageOptionsBuilder: priority 3, build 11.
void* Priority(void*, uint32_t priority) noexcept { return Enter("Builder.priority", std::to_string(priority)); }
WordPair Build(void*) noexcept {
  if (void* error = Enter("Builder.build")) return {0, error};
  return {reinterpret_cast<uintptr_t>(New(kOptionsTable.data(), kOptions)), nullptr};
}
const std::array<const void*, 12> kBuilderTable = [] {
  auto table = BaseTable<&kBuilder, 12>();
  table[3] = STANDIN_SLOT(Priority);
  table[11] = STANDIN_SLOT(Build);
  return table;
}();

// IImageLoader: prefetch 4. The listener is only borrowed: its identity must answer its interface.
WordPair Prefetch(void*, const char* uri, uint64_t len, void* listener, void* options) noexcept {
  std::string argument(standin::ArgView(uri, len));
  if (listener == nullptr) argument += " (no listener)";
  if (options == nullptr) argument += " (no options)";
  if (void* error = Enter("Loader.prefetch", argument)) return {0, error};
  return {reinterpret_cast<uintptr_t>(New(kRequestTable.data(), kRequest)), nullptr};
}
const std::array<const void*, 6> kLoaderTable = [] {
  auto table = BaseTable<&kLoader, 6>();
  table[4] = STANDIN_SLOT(Prefetch);
  return table;
}();

// IImageCacheManager: clear 3, the cache type by address.
void* Clear(void*, const uint8_t* cacheType) noexcept {
  return Enter("CacheManager.clear", cacheType == nullptr ? "null" : std::to_string(*cacheType));
}
const std::array<const void*, 7> kCacheManagerTable = [] {
  auto table = BaseTable<&kCacheManager, 7>();
  table[3] = STANDIN_SLOT(Clear);
  return table;
}();

// IViewModule: makeImageLoader 13, makeImageOptionsBuilder 14, getImageCacheManager 15.
WordPair Make(const char* op, const void* const* table, const Kind& kind) noexcept {
  // An armed error returns before the countdown below, so that call does not count for
  // AnswerNothingNth.
  if (void* error = Enter(op)) return {0, error};
  {
    std::lock_guard<std::mutex> lock(gMu);
    auto armed = gNothing.find(op);
    // Tests the count, then lowers it: armed with n = 2 it holds 1, the first call leaves 0 and
    // goes on, the second finds 0 and answers nothing.
    if (armed != gNothing.end() && armed->second-- == 0) {
      gNothing.erase(armed);
      return {0, nullptr};
    }
  }
  return {reinterpret_cast<uintptr_t>(New(table, kind)), nullptr};
}
WordPair MakeImageLoader(void*) noexcept { return Make("ViewModule.makeImageLoader", kLoaderTable.data(), kLoader); }
WordPair MakeImageOptionsBuilder(void*) noexcept {
  return Make("ViewModule.makeImageOptionsBuilder", kBuilderTable.data(), kBuilder);
}
WordPair GetImageCacheManager(void*) noexcept {
  return Make("ViewModule.getImageCacheManager", kCacheManagerTable.data(), kCacheManager);
}
const std::array<const void*, 24> kViewModuleTable = [] {
  auto table = BaseTable<&kViewModule, 24>();
  table[13] = STANDIN_SLOT(MakeImageLoader);
  table[14] = STANDIN_SLOT(MakeImageOptionsBuilder);
  table[15] = STANDIN_SLOT(GetImageCacheManager);
  return table;
}();

constexpr const char* kViewModulePath = "/com.ulmeda.tavrin.uitoolkit.view";

}  // namespace

void Install() {
  void* module = New(kViewModuleTable.data(), kViewModule);
  ixor_standin::RegisterComponent(kViewModulePath, module);
  // The registry has its own reference by now. Dropping the maker's earlier would delete the
  // object before it is registered; keeping it would leave the object alive after Uninstall.
  Release(module);
  // Throws away the entries of the registration itself. Armings not used yet stay.
  Take();
}

void Uninstall() { ixor_standin::UnregisterComponent(kViewModulePath); }

std::vector<std::string> Take() {
  // An empty entry only moves waiting log lines in; without it, lines logged after the last
  // journaled call would turn up one Take late.
  Note("");
  std::lock_guard<std::mutex> lock(gMu);
  return std::exchange(gJournal, {});
}

void FailNext(const std::string& op, const std::string& message) {
  std::lock_guard<std::mutex> lock(gMu);
  gArmed[op] = message;
}

void AnswerNothingNth(const std::string& op, int n) {
  std::lock_guard<std::mutex> lock(gMu);
  // Stored as the number of calls to let through, so n = 1 gives 0. Only Make reads this map.
  gNothing[op] = n - 1;
}

int64_t Live() { return gLive.load(); }

}  // namespace journal
