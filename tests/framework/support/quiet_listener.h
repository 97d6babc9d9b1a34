// An image load listener of the library's own kind (object core) whose callbacks do nothing; a test
// derives from it and replaces the callbacks it needs: struct L : QuietListener<L> { ... };
#pragma once

#include "framework/detail/ixor_base-impl.h"

namespace support {

namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;

template <class Impl>
struct QuietListener : ixor::detail::Core<Impl, view::IImageLoadListener> {
  void onStart(ixor::View<view::IImageLoadRequest>) {}
  void onProgress(ixor::View<view::IImageLoadRequest>, float) {}
  void onSuccess(ixor::View<view::IImageLoadRequest>, ixor::View<view::IImage>) {}
  void onFailure(ixor::View<view::IImageLoadRequest>, const view::ImageLoadError&) {}
  void onCanceled(ixor::View<view::IImageLoadRequest>) {}
  void onPrefetchComplete(ixor::View<view::IImageLoadRequest>) {}
};

}  // namespace support
