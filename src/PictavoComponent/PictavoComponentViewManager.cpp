#include "src/PictavoComponent/PictavoComponentViewManager.h"

#include <string_view>
#include <utility>

#include "framework/log-inl.h"
#include "src/PictavoCheck.h"
#include "src/PictavoComponent/PictavoLoader.h"

namespace pictavo {
namespace {

using ixor::LogLevel;
using ixor::LogMessage;

// The source record's keys, made at load time in this order.
const std::string kUriKey = "uri";
const std::string kPriorityKey = "priority";
const std::string kCacheKey = "cache";
const std::string kHeightKey = "height";
const std::string kWidthKey = "width";

void LogEntry(LogLevel level, const char* method) {
  LogMessage m(ixor::imageLogger, level);
  if (m.IsEnabled()) m.GetStream() << method;
}

std::string ToStdString(const String& text) { return std::string(text.c_str(), text.size()); }

}  // namespace

PictavoComponentViewManager::PictavoComponentViewManager(View<IViewModule> module) { viewModule = module; }

Ptr<IView> PictavoComponentViewManager::makeView() {
  PICTAVO_CHECK(viewModule, "no view module to make image views with");
  Ptr<IImageView> imageView = viewModule->makeImageView();
  PICTAVO_CHECK(imageView, "makeImageView returned no image view");
  // An image view is a view: the same pointer, no query.
  return Ptr<IView>(std::move(imageView));
}

void PictavoComponentViewManager::updateContext(View<IContext> newContext) { context = newContext; }

Ptr<IPropsRegistry> PictavoComponentViewManager::registerProps(View<IPropsRegistryBuilder> propsRegistryBuilder) {
  PICTAVO_CHECK(context, "no context: the host hands it over before registering props");
  {
    Ptr<IJsObjectBuilder> objectBuilder = context->makeJsObjectBuilder();
    PICTAVO_CHECK(objectBuilder, "makeJsObjectBuilder returned no builder");
    Ptr<IJsObject> emptyObject = objectBuilder->build();
    // The default is a promised object: a host's null is not handed back to it.
    PICTAVO_CHECK(emptyObject, "build returned no object for the default of \"source\"");
    // Each declaration goes to the builder passed in; the builder it returns is not used.
    Ptr<IPropsRegistryBuilder> declared = propsRegistryBuilder->objectPropWithDefault("source", emptyObject);
  }
  (void)propsRegistryBuilder->stringPropWithDefault("resizeMode", "");
  // Declared so that the host accepts it; nothing reads it.
  (void)propsRegistryBuilder->intPropWithDefault("tintColor", 0);
  Ptr<IPropsRegistry> registry = propsRegistryBuilder->build();
  PICTAVO_CHECK(registry, "build returned no registry");
  return registry;
}

void PictavoComponentViewManager::updateProps(View<IView> view, View<IJsObject> newPropsUpdates) {
  try {
    const StringArray keys = newPropsUpdates->getAllKeys();
    for (const String& key : keys) {
      if (key == StringView("resizeMode")) {
        setResizeMode(view, newPropsUpdates->getString("resizeMode"));
      }
      if (key == StringView("source")) {
        Ptr<IJsObject> sourceObject = newPropsUpdates->getObject("source");
        setSource(view, sourceObject);
      }
    }
  } catch (...) {
    // The host hears of the failure and sends the props again. A mark left behind would load this
    // view's source into whatever view the next call is for: one manager serves them all.
    reloadPending = false;
    throw;
  }
  // Once per call, after every prop is applied: the reload sees the fit that this call set.
  if (reloadPending) reloadImage(view);
}

void PictavoComponentViewManager::updateLayout(View<IView> view, View<ILayout> newLayout) {
  LogEntry(LogLevel::INFO, "PictavoComponentViewManager::updateLayout");
  Ptr<IFrame> frame = newLayout->getContentFrame();
  PICTAVO_CHECK(frame, "getContentFrame returned no frame");
  view->setSize(frame->getSize());
}

void PictavoComponentViewManager::setResizeMode(View<IView> view, String value) {
  LogEntry(LogLevel::INFO, "PictavoComponentViewManager::setResizeMode");
  Ptr<IImageView> imageView = view.TryQueryInterface<IImageView>();
  const Fit fit = convertToFit(ToStdString(value));
  // Any other kind of view has no fit to set.
  if (imageView) imageView->setFit(fit);
}

Fit PictavoComponentViewManager::convertToFit(std::string value) {
  LogEntry(LogLevel::INFO, "PictavoComponentViewManager::convertToFit");
  if (value == "cover") return Fit::COVER;
  if (value == "contain") return Fit::CONTAIN;
  if (value == "stretch") return Fit::STRETCH;
  if (value == "repeat") return Fit::REPEAT;
  if (value == "center") return Fit::CENTER;
  return Fit::COVER;
}

void PictavoComponentViewManager::setSource(View<IView>, View<IJsObject> sourceObject) {
  LogEntry(LogLevel::INFO, "PictavoComponentViewManager::setSource");
  reloadPending = true;
  source = sourceObject;
}

void PictavoComponentViewManager::reloadImage(View<IView> view) {
  LogEntry(LogLevel::DEBUG, "PictavoComponentViewManager::reloadImage");
  reloadPending = false;
  if (!source) return;
  // Declaration order is release order reversed: what the reload obtains is given back, after the
  // load call, in the order request, options, image loader, loader object, emitter, texts, keys,
  // builder, image view.
  Ptr<IImageView> imageView = view.TryQueryInterface<IImageView>();
  if (!imageView) return;
  PICTAVO_CHECK(viewModule, "no view module to load images with");
  PICTAVO_CHECK(context, "no context: the host hands it over before a source");

  Ptr<IImageOptionsBuilder> builder = viewModule->makeImageOptionsBuilder();
  PICTAVO_CHECK(builder, "makeImageOptionsBuilder returned no builder");
  const StringArray keys = source->getAllKeys();
  const String uri = hasKey(keys, kUriKey) ? source->getString(kUriKey) : String();
  const String priority = hasKey(keys, kPriorityKey) ? source->getString(kPriorityKey) : String();
  const String cache = hasKey(keys, kCacheKey) ? source->getString(kCacheKey) : String();

  builder->priority(convertToPriority(ToStdString(priority)));
  builder->cachePreference(convertToCacheControl(ToStdString(cache)));

  const Fit fit = imageView->getFit();
  if (!(fit == Fit::REPEAT) && !(fit == Fit::CENTER)) {
    // Only numbers that come as doubles make a preferred size.
    const bool sized = hasKey(keys, kHeightKey) && hasKey(keys, kWidthKey) &&
                       source->getElementValueType(kHeightKey) == JsType::DOUBLE &&
                       source->getElementValueType(kWidthKey) == JsType::DOUBLE;
    if (sized) {
      const double height = source->getDouble(kHeightKey);
      const double width = source->getDouble(kWidthKey);
      builder->preferredSize(Size{static_cast<float>(width), static_cast<float>(height)});
    }
    builder->aspectRatioMode(AspectRatioMode::KEEP_ASPECT_RATIO);
  }

  Ptr<IEventEmitter> emitter = context->getEventEmitter();
  PICTAVO_CHECK(emitter, "getEventEmitter returned no emitter");
  Ptr<PictavoLoader> loader = ixor::make<PictavoLoader>(View<IEventEmitter>(emitter), View<IImageView>(imageView));
  Ptr<IImageLoader> imageLoader = viewModule->makeImageLoader();
  PICTAVO_CHECK(imageLoader, "makeImageLoader returned no image loader");
  Ptr<IImageOptions> options = builder->build();
  // The request is never kept: earlier loads are not cancelled, and the loader lives as long as the
  // toolkit holds it.
  Ptr<IImageLoadRequest> request = imageLoader->load(uri, View<IImageLoadListener>(loader), options);
}

bool PictavoComponentViewManager::hasKey(const StringArray& keys, const std::string& key) {
  for (const String& element : keys) {
    if (element == StringView(key)) return true;
  }
  return false;
}

uint32_t PictavoComponentViewManager::convertToPriority(std::string value) {
  LogEntry(LogLevel::INFO, "PictavoComponentViewManager::convertToPriority");
  if (value == "low") return 1;
  if (value == "normal") return 2;
  if (value == "high") return 3;
  return 2;
}

ImageCachePreference PictavoComponentViewManager::convertToCacheControl(std::string value) {
  LogEntry(LogLevel::INFO, "PictavoComponentViewManager::convertToCacheControl");
  if (value == "web") return ImageCachePreference::RELOAD;
  if (value == "cacheOnly") return ImageCachePreference::ONLY_CACHE;
  return ImageCachePreference::DEFAULT;
}

}  // namespace pictavo
