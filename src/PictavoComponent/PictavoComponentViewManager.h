// PictavoComponentViewManager: what the React host drives for every NativePictavoView. It makes image
// views, declares the props "source", "resizeMode" and "tintColor", sets an image view's fit from
// "resizeMode", its size from the layout, and starts an image load when "source" changes.
//
// One manager serves any number of views and keeps no record per view: every call names its view. It
// holds the view module (from its factory), the host's context (from updateContext, required before
// registerProps and before a source is loaded) and the last source object. Calls into one manager
// must not overlap: a "source" is carried from setSource to the reload at the end of the same
// updateProps call.
#pragma once

#include <cstdint>
#include <string>

#include "src/PictavoComponent/PlatformTypes.h"

namespace pictavo {

class PictavoComponentViewManager
    : public Core<PictavoComponentViewManager, IViewManager, IContextDelegate, IPropsDelegate, ILayoutDelegate> {
 public:
  // Takes a reference of its own to the view module.
  explicit PictavoComponentViewManager(View<IViewModule> module);

  // IViewManager: a new image view, whose reference passes to the caller.
  Ptr<IView> makeView();
  // IContextDelegate: keeps the context (replacing the one before).
  void updateContext(View<IContext> newContext);
  // IPropsDelegate
  Ptr<IPropsRegistry> registerProps(View<IPropsRegistryBuilder> propsRegistryBuilder);
  void updateProps(View<IView> view, View<IJsObject> newPropsUpdates);
  // ILayoutDelegate: the view takes the size of the layout's content frame.
  void updateLayout(View<IView> view, View<ILayout> newLayout);

  void setResizeMode(View<IView> view, String value);
  Fit convertToFit(std::string value);

  // The source half: setSource keeps the object and marks a reload, which updateProps runs once after
  // all props of its call are applied.
  void setSource(View<IView> view, View<IJsObject> sourceObject);
  void reloadImage(View<IView> view);
  // Read-only: the key array is looked at in place, never copied.
  bool hasKey(const StringArray& keys, const std::string& key);
  uint32_t convertToPriority(std::string value);
  ImageCachePreference convertToCacheControl(std::string value);

 private:
  bool reloadPending = false;
  // Released in the order source, context, view module.
  Ptr<IViewModule> viewModule;
  Ptr<IContext> context;
  Ptr<IJsObject> source;
};

}  // namespace pictavo
