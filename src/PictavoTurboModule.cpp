#include "src/PictavoTurboModule.h"

#include <memory>
#include <string_view>
#include <utility>

#include "framework/detail/ixor_base-impl.h"
#include "framework/detail/process-impl.h"
#include "framework/detail/string_view-impl.h"
#include "src/PictavoCheck.h"
#include "src/PictavoModuleListener.h"
#include "turbomodule/TurboModuleLog.h"

namespace pictavo {

namespace tm = com::ulmeda::tavrin::turbomodule;

namespace {

const std::string kNoText;

// The value under `key` when it is a string, else the empty string; read in place, not copied.
const std::string& stringValue(const tm::JSObject& source, std::string_view key) {
  const auto found = source.find(key);
  if (found == source.end()) return kNoText;
  const std::string* text = std::get_if<std::string>(&found->second.variant());
  return text != nullptr ? *text : kNoText;
}

}  // namespace

uint32_t parsePriority(const std::string& priority) {
  if (priority == "low") return 1;
  if (priority == "normal") return 2;
  if (priority == "high") return 3;
  return 2;
}

PictavoTurboModule::PictavoTurboModule() : TavrinTurboModule(kName) {
  ixor::Ptr<ixor::iface::com::ulmeda::ixor::IStandard> component =
      ixor::GetProcess()->getComponent(ixor::detail::StringView(kViewModulePath));
  PICTAVO_CHECK(component, "getComponent returned no view module component");
  viewModule = std::move(component).TryQueryInterface<view::IViewModule>();
  // Every method goes through the view module: without it there is no module to register.
  if (!viewModule) ixor::detail::ThrowNoSuchInterface(view::IViewModule::kName);
  // The methods use both for the module's whole life, unchecked: a peer's null is refused here, where
  // the registration can still fail.
  imageCacheManager = viewModule->getImageCacheManager();
  PICTAVO_CHECK(imageCacheManager, "getImageCacheManager returned no cache manager");
  imageLoader = viewModule->makeImageLoader();
  PICTAVO_CHECK(imageLoader, "makeImageLoader returned no image loader");
}

// The fields go in reverse order of declaration: the loader, the cache manager, the view module.
PictavoTurboModule::~PictavoTurboModule() = default;

void PictavoTurboModule::registerMethods(tm::MethodRegistrar& registrar) {
  tm::addMethod(registrar, "clearMemoryCache", 0, &PictavoTurboModule::clearMemoryCache);
  tm::addMethod(registrar, "clearDiskCache", 0, &PictavoTurboModule::clearDiskCache);
  tm::addMethod(registrar, "preload", 1, &PictavoTurboModule::preload);
}

void PictavoTurboModule::preload(std::vector<tm::JSObject> sources) {
  for (const tm::JSObject& source : sources) {
    const std::string& uri = stringValue(source, "uri");
    if (uri.empty()) continue;
    const std::string& priority = stringValue(source, "priority");

    // Released in reverse order of declaration: the request, the options, our listener reference, the
    // builder. The platform keeps its own reference to the listener while it may call it.
    ixor::Ptr<view::IImageOptionsBuilder> builder = viewModule->makeImageOptionsBuilder();
    // Logged and stopped like a bad argument: the sources before this one are started, the rest are not.
    TURBOMODULE_CHECK_OR_STOP(builder, "makeImageOptionsBuilder returned no builder");
    builder->priority(parsePriority(priority));
    ixor::Ptr<PictavoModuleListener> listener = ixor::make<PictavoModuleListener>();
    ixor::Ptr<view::IImageOptions> options = builder->build();
    ixor::Ptr<view::IImageLoadRequest> request =
        imageLoader->prefetch(ixor::detail::StringView(uri.data(), uri.size()),
                              ixor::View<view::IImageLoadListener>(listener), ixor::View<view::IImageOptions>(options));
  }
}

tm::Promise PictavoTurboModule::clearMemoryCache() { return clearCache(view::CacheType::MEMORY); }

tm::Promise PictavoTurboModule::clearDiskCache() { return clearCache(view::CacheType::PERSISTENT); }

tm::Promise PictavoTurboModule::clearCache(view::CacheType cacheType) {
  // The module outlives every call: the environment owns it and runs the executor synchronously.
  return tm::Promise([this, cacheType](std::shared_ptr<tm::Promise> promise) {
    imageCacheManager->clear(cacheType);
    promise->resolve(true);
  });
}

}  // namespace pictavo
