/*
 * Each callback passes a fixed text naming itself to one shared helper, which writes it at INFO
 * level on the image logger.
 */
#include "src/PictavoModuleListener.h"

#include "framework/log-inl.h"

namespace pictavo {

namespace {

void logInfo(const char* text) {
  ixor::LogMessage message(ixor::imageLogger, ixor::LogLevel::INFO);
  // Nothing is streamed when INFO is disabled for this logger.
  if (message.IsEnabled()) message.GetStream() << text;
}

}  // namespace

PictavoModuleListener::PictavoModuleListener() { logInfo("PictavoModuleListener::PictavoModuleListener"); }

void PictavoModuleListener::onStart(ixor::View<view::IImageLoadRequest>) { logInfo("PictavoModuleListener::onStart"); }

// The value is left out, so reports of 0.2 and 0.9 give identical lines.
void PictavoModuleListener::onProgress(ixor::View<view::IImageLoadRequest>, float) {
  logInfo("PictavoModuleListener::onProgress");
}

void PictavoModuleListener::onSuccess(ixor::View<view::IImageLoadRequest>, ixor::View<view::IImage>) {
  logInfo("PictavoModuleListener::onSuccess");
}

// Logged at INFO like a success and without the error's content: the log shows that a prefetch
// failed, not why.
void PictavoModuleListener::onFailure(ixor::View<view::IImageLoadRequest>, const view::ImageLoadError&) {
  logInfo("PictavoModuleListener::onFailure");
}

void PictavoModuleListener::onCanceled(ixor::View<view::IImageLoadRequest>) {
  logInfo("PictavoModuleListener::onCanceled");
}

void PictavoModuleListener::onPrefetchComplete(ixor::View<view::IImageLoadRequest>) {
  logInfo("PictavoModuleListener::onPrefetchComplete");
}

}  // namespace pictavo
