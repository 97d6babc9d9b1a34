// ViewManagerFactory: the component "/com.ulmeda.tavrin.uitoolkit.react.pictavo" that this library
// registers. The React host asks it for a manager per native view type; it knows one,
// "NativePictavoView", and makes a new PictavoComponentViewManager holding the UI toolkit's view
// module for each such request. It keeps no state and no reference between calls.
#pragma once

#include "framework/dso-inl.h"
#include "src/PictavoComponent/PlatformTypes.h"

namespace pictavo {

class ViewManagerFactory : public Core<ViewManagerFactory, IViewManagerFactory> {
 public:
  // A new manager for "NativePictavoView" (exact bytes); any other name fails with
  // InvalidArgumentError "Cannot make UI component". The view module is looked up first, for every
  // name: a failed lookup is reported instead of a wrong name.
  Ptr<IViewManager> makeViewManager(StringView name);
};

// The component's make function: a new factory in *out.
IError* makeViewManagerFactory(Ptr<IStandard>* out) noexcept;

}  // namespace pictavo
