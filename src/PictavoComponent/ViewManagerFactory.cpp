/*
 * Registers a make function under the component's path, and the factory it makes turns a view type
 * name into a manager. Each request looks the view module up afresh through the process and hands
 * it to the new manager, so a failed lookup surfaces at that request and not at registration.
 */
#include "src/PictavoComponent/ViewManagerFactory.h"

#include <utility>

#include "framework/detail/error-impl.h"
#include "framework/detail/process-impl.h"
#include "framework/log-inl.h"
#include "src/PictavoCheck.h"
#include "src/PictavoComponent/PictavoComponentViewManager.h"

namespace pictavo {
namespace {

constexpr StringView kViewModulePath = "/com.ulmeda.tavrin.uitoolkit.view";
constexpr StringView kViewTypeName = "NativePictavoView";

// The registration of the component.
struct PictavoComponent {
  static constexpr char kName[] = "/com.ulmeda.tavrin.uitoolkit.react.pictavo";
  static IError* Make(Ptr<IStandard>* out) noexcept { return makeViewManagerFactory(out); }
};

}  // namespace
}  // namespace pictavo

IXOR_REGISTER_COMPONENT(pictavo::PictavoComponent);

namespace pictavo {

Ptr<IViewManager> ViewManagerFactory::makeViewManager(StringView name) {
  Ptr<IStandard> component = ixor::GetProcess()->getComponent(kViewModulePath);
  PICTAVO_CHECK(component, "getComponent returned no view module component");
  // The query takes over the component's reference whether or not it succeeds, so none is left to
  // release by hand.
  Ptr<IViewModule> viewModule = std::move(component).TryQueryInterface<IViewModule>();
  component.Reset();
  // A manager without a view module could make no view: refuse it here, where the cause is known.
  PICTAVO_CHECK(viewModule, "the view module component does not answer IViewModule");
  // Compared after the lookup, so a refused name such as "Other" still releases the view module as
  // the throw unwinds.
  if (!(name == kViewTypeName)) {
    ixor::LogMessage m(ixor::imageLogger, ixor::LogLevel::INFO);
    if (m.IsEnabled()) m.GetStream() << "ViewManagerFactory::makeViewManager Cannot make UI component";
    throw ixor::errors::InvalidArgumentError<>("Cannot make UI component");
  }
  // The manager adds its own reference; the local one goes on return.
  Ptr<PictavoComponentViewManager> manager = ixor::make<PictavoComponentViewManager>(View<IViewModule>(viewModule));
  return Ptr<IViewManager>(std::move(manager));
}

IError* makeViewManagerFactory(Ptr<IStandard>* out) noexcept { return ixor::detail::MakeComponentObject<ViewManagerFactory>(out); }

}  // namespace pictavo
