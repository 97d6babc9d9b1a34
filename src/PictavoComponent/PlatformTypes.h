// The framework and platform names that the image view component uses, gathered in namespace pictavo.
#pragma once

#include "framework/abi/interfaces-gen.h"
#include "framework/detail/array-impl.h"
#include "framework/detail/ixor_base-impl.h"
#include "framework/detail/ptr-impl.h"
#include "framework/detail/string_view-impl.h"

namespace pictavo {

using ixor::Ptr;
using ixor::String;
using ixor::StringView;
using ixor::View;
using ixor::detail::Core;
using ixor::detail::IError;
using ixor::detail::IStandard;
using ixor::detail::StringArray;

using ixor::iface::com::ulmeda::tavrin::uitoolkit::graphics::Size;

using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::AspectRatioMode;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::Fit;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::IImage;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::IImageLoader;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::IImageLoadListener;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::IImageLoadRequest;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::IImageOptions;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::IImageOptionsBuilder;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::IImageView;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::ImageCachePreference;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::ImageLoadError;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::IView;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::view::IViewModule;

using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IContext;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IContextDelegate;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IEventEmitter;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IFrame;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IJsObject;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IJsObjectBuilder;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::ILayout;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::ILayoutDelegate;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IPayloadDelegate;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IPropsDelegate;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IPropsRegistry;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IPropsRegistryBuilder;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IViewManager;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::IViewManagerFactory;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::react::JsType;

}  // namespace pictavo
