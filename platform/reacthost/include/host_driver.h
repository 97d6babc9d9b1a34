// The host driver: does with a view library what the platform's React host does, step by step, so that
// tests and the node addon can drive the library's view managers. Test and demo infrastructure, never
// shipped.
//
//   reacthost_standin::HostDriver host;
//   if (auto r = host.Start(libraryPath); !r) FAIL() << r.error;
//   void* view = nullptr;
//   host.MakeView(&view);
//   host.SetProps(view, JsValue::Obj({{"source", JsValue::Obj({{"uri", "https://a/b.png"}})}}));
//   host.SetLayout(view, 320, 200);
//   host.UnmountView(view);
//   host.Stop();  // every reference the driver took is given back
//
// Start is LoadLibrary, MakeFactory, MakeManager, GiveContext and RegisterProps in that order; each step
// may also be called alone (a step whose predecessor has not succeeded fails with a HostResult that says
// so, without calling the library). The driver owns one reference to everything it holds: the IDso, the
// factory, the manager and its three delegate interfaces, the context, the props registry and each view
// until it is unmounted. Stop (and the destructor) releases all of it, views first; the library itself
// stays loaded, as with the platform.
//
// Threads: one caller thread per driver; the library's events arrive through the stand-in's emitter
// (reacthost_standin.h) on whatever thread the library emits them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "reacthost_standin.h"

namespace reacthost_standin {

// What a driver call met: success, or the failure the host received. For an error object returned by a
// slot, `error` is its "[types]: message" and `errorObject` its identity (the object itself is released
// before the call returns, so the pointer is only to be compared, e.g. with InjectedErrors()). A failure
// found by the driver itself (no library, no such component, a step out of order, a bad argument) has
// its text in `error` and a null `errorObject`.
struct HostResult {
  bool ok = true;
  std::string error;
  const void* errorObject = nullptr;

  explicit operator bool() const { return ok; }
  static HostResult Ok() { return {}; }
  static HostResult Fail(std::string text, const void* object = nullptr) { return {false, std::move(text), object}; }
};

class REACTHOST_STANDIN_API HostDriver {
 public:
  static constexpr const char* kComponentPath = "/com.ulmeda.tavrin.uitoolkit.react.pictavo";
  static constexpr const char* kViewName = "NativePictavoView";

  HostDriver();
  ~HostDriver();
  HostDriver(const HostDriver&) = delete;
  HostDriver& operator=(const HostDriver&) = delete;

  // Every step below, in order; stops at the first failure and reports it.
  HostResult Start(const std::string& libraryPath, const std::string& viewName = kViewName);

  // ixor_standin::LoadDso: the IDso of the library.
  HostResult LoadLibrary(const std::string& libraryPath);
  // The component at `path` (hash: FNV-1a of the path) from the IDso, queried for IViewManagerFactory.
  HostResult MakeFactory(const std::string& path = kComponentPath);
  // makeViewManager(viewName), then the manager's IContextDelegate, IPropsDelegate and ILayoutDelegate.
  HostResult MakeManager(const std::string& viewName = kViewName);
  // updateContext with a new stand-in context, which the driver keeps.
  HostResult GiveContext();
  // registerProps with a new stand-in props registry builder; keeps the registry returned.
  HostResult RegisterProps();

  // makeView: *view receives the IView pointer (the driver holds its reference; the caller borrows it).
  HostResult MakeView(void** view);
  // Sends the keys of `props` (an object) whose values differ from the view's previous props, and a null
  // for each key that is gone, as one IJsObject to updateProps; nothing changed sends nothing. The
  // previous props become `props` only when the library accepted the update.
  HostResult SetProps(void* view, const JsValue& props);
  // Sends `updates` to updateProps as it is, without comparing (for tests of odd updates).
  HostResult UpdateProps(void* view, const JsValue& updates);
  // updateLayout with a new stand-in layout of this content size.
  HostResult SetLayout(void* view, float width, float height);
  // Drops the driver's reference to the view and forgets its props. The view is gone for the emitter:
  // its recorded events are dropped and its later ones are not recorded (nor handed to the sink).
  HostResult UnmountView(void* view);

  // Releases everything the driver holds, its views gone as with UnmountView; the driver can Start
  // again afterwards.
  void Stop();

  // What the driver holds (no reference for the caller; null when that step has not succeeded).
  void* Dso() const { return dso_; }
  void* Factory() const { return factory_; }
  void* Manager() const { return manager_; }
  void* ContextDelegate() const { return contextDelegate_; }
  void* PropsDelegate() const { return propsDelegate_; }
  void* LayoutDelegate() const { return layoutDelegate_; }
  void* Context() const { return context_; }
  void* Registry() const { return registry_; }
  // The declarations the library made while registering its props (empty before RegisterProps).
  std::vector<PropDeclaration> RegisteredProps() const;
  std::vector<void*> Views() const;
  // The props last accepted for a view (undefined for an unknown view).
  JsValue PropsOf(void* view) const;

 private:
  HostResult SendProps(void* view, const JsValue& updates);

  void* dso_ = nullptr;
  void* factory_ = nullptr;
  void* manager_ = nullptr;
  void* contextDelegate_ = nullptr;
  void* propsDelegate_ = nullptr;
  void* layoutDelegate_ = nullptr;
  void* context_ = nullptr;
  void* registry_ = nullptr;
  std::vector<PropDeclaration> registered_;
  std::vector<void*> viewOrder_;
  std::map<void*, JsValue> views_;
};

}  // namespace reacthost_standin
