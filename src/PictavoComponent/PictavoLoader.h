// PictavoLoader listens to one image load of a NativePictavoView and turns what the UI toolkit reports
// into the view's JavaScript events, sent through the host's event emitter with the image view as the
// event's view:
//
//   onStart    "onPictavoLoadStart"
//   onProgress "onPictavoProgress" {"loaded": progress, "total": 100}
//   onSuccess  sets the image, "onPictavoLoad" {"width", "height"} of the view, "onPictavoLoadEnd"
//   onFailure  "onPictavoError", "onPictavoLoadEnd"
//   onCanceled, onPrefetchComplete: a log line only
//
// Ownership: the reload makes it with `ixor::make` and drops its own reference once `load` returns;
// from then on the toolkit's references keep it alive. It holds its own references to the emitter and
// the image view and keeps nothing from one callback to the next, so callbacks may come on any thread,
// in any order and any number of times.
#pragma once

#include "src/PictavoComponent/PlatformTypes.h"

namespace pictavo {

class PictavoLoader : public Core<PictavoLoader, IImageLoadListener> {
 public:
  // Both must be non-null; each gains a reference.
  PictavoLoader(View<IEventEmitter> emitter, View<IImageView> view);

  void onStart(View<IImageLoadRequest> request);
  void onProgress(View<IImageLoadRequest> request, float progress);
  void onSuccess(View<IImageLoadRequest> request, View<IImage> image);
  void onFailure(View<IImageLoadRequest> request, const ImageLoadError& error);
  void onCanceled(View<IImageLoadRequest> request);
  void onPrefetchComplete(View<IImageLoadRequest> request);

  // The payload builders, run when the emitter asks the payload delegate for its object: each sets two
  // numbers, the second on the builder that the first call returned, and builds on the one given.
  static Ptr<IJsObject> progressPayload(View<IJsObjectBuilder> builder, float progress);
  static Ptr<IJsObject> loadPayload(View<IJsObjectBuilder> builder, Size size);

 private:
  View<IView> EventView() const noexcept { return View<IView>(imageView); }

  // Declared in this order so that the image view is released first.
  Ptr<IEventEmitter> eventEmitter;
  Ptr<IImageView> imageView;
};

}  // namespace pictavo
