// PictavoTurboModule: the image TurboModule behind the JavaScript runtime's door.
//
// Made once per JavaScript environment by the bridge's registration. On construction it finds the UI
// toolkit's view module and keeps, for its whole life, the view module, the image cache manager and
// one image loader; a view module component that does not answer IViewModule, or a view module that
// answers no cache manager or no loader, makes the construction (and so the registration) fail. Its
// JavaScript methods:
//   preload([{uri, priority}, ...])  prefetches each source with a non-empty string "uri"; undefined
//   clearMemoryCache()               a promise that resolves to true once the memory cache is cleared
//   clearDiskCache()                 the same for the disk cache
// All of it runs on the JavaScript thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/abi/interfaces-gen.h"
#include "framework/detail/ptr-impl.h"
#include "turbomodule/NativeJsValue.h"
#include "turbomodule/Promise.h"
#include "turbomodule/TavrinTurboModule.h"

namespace pictavo {

namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;

// The load priority of a source's "priority" text: "low" 1, "normal" 2, "high" 3, anything else 2
// (exact and case-sensitive).
uint32_t parsePriority(const std::string& priority);

class PictavoTurboModule : public com::ulmeda::tavrin::turbomodule::TavrinTurboModule {
 public:
  static constexpr const char* kName = "PictavoTurboModule";
  static constexpr const char* kViewModulePath = "/com.ulmeda.tavrin.uitoolkit.view";

  // Throws what the platform lookups throw; NoSuchInterfaceError when the view module component does
  // not answer IViewModule; InvalidOperationError with a check message when a lookup answers no object.
  PictavoTurboModule();
  // Releases the loader, then the cache manager, then the view module.
  ~PictavoTurboModule() override;

  void registerMethods(com::ulmeda::tavrin::turbomodule::MethodRegistrar& registrar) override;

  // Starts one prefetch per source with a usable URI, in order; a platform failure stops at that source,
  // and so does a builder that the view module does not make (logged as a failed check).
  void preload(std::vector<com::ulmeda::tavrin::turbomodule::JSObject> sources);
  com::ulmeda::tavrin::turbomodule::Promise clearMemoryCache();
  com::ulmeda::tavrin::turbomodule::Promise clearDiskCache();

 private:
  com::ulmeda::tavrin::turbomodule::Promise clearCache(view::CacheType cacheType);

  ixor::Ptr<view::IViewModule> viewModule;
  ixor::Ptr<view::IImageCacheManager> imageCacheManager;
  ixor::Ptr<view::IImageLoader> imageLoader;
};

}  // namespace pictavo
