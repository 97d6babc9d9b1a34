// The listener that a preload hands to the platform with each prefetch. It only writes log lines on
// the image code's logger: the end of a prefetch is not reported to JavaScript. It holds no state, so
// its callbacks may come on any thread; it lives as long as the platform holds a reference to it.
//
//   auto listener = ixor::make<PictavoModuleListener>();
//   loader->prefetch(uri, ixor::View<IImageLoadListener>(listener), options);
#pragma once

#include "framework/abi/interfaces-gen.h"
#include "framework/detail/ixor_base-impl.h"
#include "framework/detail/ptr-impl.h"

namespace pictavo {

namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;

class PictavoModuleListener : public ixor::detail::Core<PictavoModuleListener, view::IImageLoadListener> {
 public:
  PictavoModuleListener();

  // No argument is read, kept or released.
  void onStart(ixor::View<view::IImageLoadRequest> request);
  void onProgress(ixor::View<view::IImageLoadRequest> request, float progress);
  void onSuccess(ixor::View<view::IImageLoadRequest> request, ixor::View<view::IImage> image);
  void onFailure(ixor::View<view::IImageLoadRequest> request, const view::ImageLoadError& error);
  void onCanceled(ixor::View<view::IImageLoadRequest> request);
  void onPrefetchComplete(ixor::View<view::IImageLoadRequest> request);
};

}  // namespace pictavo
