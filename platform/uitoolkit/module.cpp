// The view module component "/com.ulmeda.tavrin.uitoolkit.view" (IViewModule) and its registration with
// the runtime stand-in; also the variant that answers IStandard only.
#include <mutex>

#include "internal.h"
#include "ixor_standin.h"

namespace uitoolkit_standin {
namespace internal {
namespace {

constexpr char kIViewModuleLabel[] = "IViewModule";
constexpr char kIStandardLabel[] = "IStandard";
constexpr int kMakeImageView = 12, kMakeImageLoader = 13, kMakeImageOptionsBuilder = 14, kGetImageCacheManager = 15;

// Common path of the module's factory methods, with the factory as a template argument. An
// injected error comes first, then a planned empty answer, which gives neither object nor error
// ({0, nullptr}), and then the real object. Callers therefore have to expect a null result without
// an error.
template <void* (*Make)()>
WordPair Maker(const char* op) noexcept {
  if (void* injected = Enter(op)) return {0, injected};
  if (Ops().TakeAnswerNothing(op)) return {0, nullptr};
  try {
    return {reinterpret_cast<uintptr_t>(Make()), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

// The module pointer is ignored: what is made does not depend on which module was asked.
WordPair MakeImageView(void*) noexcept { return Maker<&NewImageViewObject>("IViewModule.makeImageView"); }
WordPair MakeImageLoader(void*) noexcept { return Maker<&NewImageLoader>("IViewModule.makeImageLoader"); }
WordPair MakeImageOptionsBuilder(void*) noexcept {
  return Maker<&NewOptionsBuilder>("IViewModule.makeImageOptionsBuilder");
}
WordPair GetImageCacheManager(void*) noexcept { return Maker<&CacheManager>("IViewModule.getImageCacheManager"); }

const std::array<const void*, kIViewModuleSlots> kModuleTable = [] {
  auto table = BaseTable<kIViewModuleLabel, kIViewModuleSlots>();
  table[kMakeImageView] = STANDIN_SLOT(MakeImageView);
  table[kMakeImageLoader] = STANDIN_SLOT(MakeImageLoader);
  table[kMakeImageOptionsBuilder] = STANDIN_SLOT(MakeImageOptionsBuilder);
  table[kGetImageCacheManager] = STANDIN_SLOT(GetImageCacheManager);
  return table;
}();
const std::array<const void*, 3> kBareTable = BaseTable<kIStandardLabel, 3>();

// One flag picks both table and kind, and the two must agree. ObjectQuery answers by kind, so a
// view module kind on the three-slot table would offer an interface whose later slots lie past the
// table's end.
struct Module : Object {
  explicit Module(bool offersViewModule)
      : Object(offersViewModule ? kModuleTable.data() : kBareTable.data(),
               offersViewModule ? Kind::kViewModule : Kind::kBareModule, &DeleteAs<Module>) {}
};

// Guards gInstalled and gModule, and is held through registration so that the two always change
// together with it.
std::mutex gInstallMu;
enum class Installed { kNothing, kViewModule, kBare } gInstalled = Installed::kNothing;
// The registered module (not referenced): the runtime stand-in's ResetAll may have released it.
const void* gModule = nullptr;

// Repeating an install keeps the registered module while it is alive. Asking for the other variant
// makes a new module and replaces the old one.
void Register(bool offersViewModule) {
  std::lock_guard<std::mutex> lock(gInstallMu);
  Installed wanted = offersViewModule ? Installed::kViewModule : Installed::kBare;
  Kind kind = offersViewModule ? Kind::kViewModule : Kind::kBareModule;
  if (gInstalled == wanted) {
    // gModule may point to freed memory, so it is looked up among the live objects and not used
    // directly. The reference gained here is dropped again on return.
    Held<Object> still(AcquireAs<Object>(gModule, kind));
    if (still) return;
  }
  void* module = Publish(new Module(offersViewModule));
  ixor_standin::RegisterComponent(kViewModulePath, module);  // adds its reference, drops an earlier one
  // Gives up the maker's reference, which leaves the component registry as the owner.
  standin::Release(module);
  // Set after registration, so an exception above leaves the earlier state in place.
  gInstalled = wanted;
  gModule = module;
}

}  // namespace
}  // namespace internal

void Install() { internal::Register(true); }

void InstallWithoutViewModule() { internal::Register(false); }

// Does nothing unless an install came before, so it can be called repeatedly.
void Uninstall() {
  std::lock_guard<std::mutex> lock(internal::gInstallMu);
  if (internal::gInstalled == internal::Installed::kNothing) return;
  ixor_standin::UnregisterComponent(kViewModulePath);
  internal::gInstalled = internal::Installed::kNothing;
  internal::gModule = nullptr;
}

// This module is not registered and gModule does not track it, so Uninstall leaves it alone.
void* NewViewModule() { return internal::Publish(new internal::Module(true)); }

}  // namespace uitoolkit_standin
