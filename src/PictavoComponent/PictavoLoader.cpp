#include "src/PictavoComponent/PictavoLoader.h"

#include "framework/fn-inl.h"
#include "framework/log-inl.h"
#include "src/PictavoCheck.h"

namespace pictavo {
namespace {

// Two numbers on one payload object: the second on the builder the first call returned, both returned
// builders given back before the object is built on the builder passed in.
Ptr<IJsObject> BuildPair(View<IJsObjectBuilder> builder, StringView firstKey, double first, StringView secondKey,
                         double second) {
  {
    Ptr<IJsObjectBuilder> afterFirst = builder->setDouble(firstKey, first);
    PICTAVO_CHECK(afterFirst, "setDouble returned no builder");
    Ptr<IJsObjectBuilder> afterSecond = afterFirst->setDouble(secondKey, second);
  }
  Ptr<IJsObject> payload = builder->build();
  // getPayload promises an object: the emitter hears of a host's null as an error, not as a payload.
  PICTAVO_CHECK(payload, "build returned no object for the payload");
  return payload;
}

}  // namespace

PictavoLoader::PictavoLoader(View<IEventEmitter> emitter, View<IImageView> view)
    : eventEmitter(emitter), imageView(view) {
  PICTAVO_CHECK(eventEmitter, "a loader needs an event emitter");
  PICTAVO_CHECK(imageView, "a loader needs an image view");
}

void PictavoLoader::onStart(View<IImageLoadRequest>) { eventEmitter->emit(EventView(), "onPictavoLoadStart"); }

void PictavoLoader::onProgress(View<IImageLoadRequest>, float progress) {
  eventEmitter->emitWithPayload(EventView(), "onPictavoProgress", ixor::FnImpl([progress](View<IJsObjectBuilder> builder) {
                                  return progressPayload(builder, progress);
                                }));
}

void PictavoLoader::onSuccess(View<IImageLoadRequest>, View<IImage> image) {
  imageView->setImage(image);
  const Size size = imageView->getSize();
  eventEmitter->emitWithPayload(EventView(), "onPictavoLoad", ixor::FnImpl([size](View<IJsObjectBuilder> builder) {
                                  return loadPayload(builder, size);
                                }));
  eventEmitter->emit(EventView(), "onPictavoLoadEnd");
}

void PictavoLoader::onFailure(View<IImageLoadRequest>, const ImageLoadError&) {
  eventEmitter->emit(EventView(), "onPictavoError");
  eventEmitter->emit(EventView(), "onPictavoLoadEnd");
}

void PictavoLoader::onCanceled(View<IImageLoadRequest>) {
  ixor::LogMessage m(ixor::imageLogger, ixor::LogLevel::INFO);
  if (m.IsEnabled()) m.GetStream() << "PictavoLoaderListener::onCanceled";
}

void PictavoLoader::onPrefetchComplete(View<IImageLoadRequest>) {
  ixor::LogMessage m(ixor::imageLogger, ixor::LogLevel::INFO);
  if (m.IsEnabled()) m.GetStream() << "PictavoLoaderListener::onPrefetchComplete";
}

Ptr<IJsObject> PictavoLoader::progressPayload(View<IJsObjectBuilder> builder, float progress) {
  // Sent as the toolkit reports it, never scaled to the total.
  return BuildPair(builder, "loaded", static_cast<double>(progress), "total", 100.0);
}

Ptr<IJsObject> PictavoLoader::loadPayload(View<IJsObjectBuilder> builder, Size size) {
  return BuildPair(builder, "width", static_cast<double>(size.width), "height", static_cast<double>(size.height));
}

}  // namespace pictavo
