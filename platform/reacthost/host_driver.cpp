// The host driver: the React host's calls on a view library, one step at a time.
#include "host_driver.h"

#include <algorithm>

#include "ixor_standin.h"
#include "reacthost-internal.h"
#include "standin_abi.h"

namespace reacthost_standin {
namespace {

using standin::WordPair;

// QueryFor hands each name to standin::Query together with the hash constant below it, so the two
// must change as a pair.
constexpr std::string_view kFactoryName = "com.ulmeda.tavrin.uitoolkit.react.IViewManagerFactory";
constexpr uint32_t kFactoryHash = 0x21a89486;
constexpr std::string_view kContextDelegateName = "com.ulmeda.tavrin.uitoolkit.react.IContextDelegate";
constexpr uint32_t kContextDelegateHash = 0x59518144;
constexpr std::string_view kPropsDelegateName = "com.ulmeda.tavrin.uitoolkit.react.IPropsDelegate";
constexpr uint32_t kPropsDelegateHash = 0x8ec29842;
constexpr std::string_view kLayoutDelegateName = "com.ulmeda.tavrin.uitoolkit.react.ILayoutDelegate";
constexpr uint32_t kLayoutDelegateHash = 0x4205eb4d;

// Slots the host calls on the library's objects.
constexpr int kTryMakeComponentSlot = 3;  // IDso
// Several of these are 3 because each number indexes a different interface's table, where an
// interface's own methods follow the three common slots, as in kContextTable.
constexpr int kMakeViewManagerSlot = 3;   // IViewManagerFactory
constexpr int kMakeViewSlot = 3;          // IViewManager
constexpr int kUpdateContextSlot = 3;     // IContextDelegate
constexpr int kRegisterPropsSlot = 3;     // IPropsDelegate
constexpr int kUpdatePropsSlot = 4;       // IPropsDelegate
constexpr int kUpdateLayoutSlot = 3;      // ILayoutDelegate

// The failure a slot returned, described and then released.
HostResult FromError(void* error) {
  // The text has to be taken while the reference is still held. Afterwards the pointer kept in the
  // result may dangle and serves only for comparing.
  HostResult result = HostResult::Fail(standin::DescribeError(error), error);
  standin::Release(error);
  return result;
}

// A query's answer as an owned pointer in *out, or the failure.
HostResult QueryFor(void* object, std::string_view name, uint32_t hash, const char* what, void** out) {
  WordPair r = standin::Query(object, name, hash);
  if (r.error != nullptr) return FromError(r.error);
  // No error and a null value means the interface is not offered. On both failure paths *out stays
  // as the caller set it, which MakeManager's cleanup relies on.
  if (r.value == 0) return HostResult::Fail(std::string(what) + " does not offer " + std::string(name));
  *out = reinterpret_cast<void*>(r.value);
  return HostResult::Ok();
}

// Nulling the caller's own variable makes a second Drop harmless and lets the steps' null checks
// work again after Stop.
void Drop(void*& iface) {
  if (iface == nullptr) return;
  standin::Release(iface);
  iface = nullptr;
}

HostResult Missing(const char* what, const char* step) {
  return HostResult::Fail(std::string("no ") + what + " yet: call " + step + " first");
}

}  // namespace

HostDriver::HostDriver() = default;

HostDriver::~HostDriver() { Stop(); }

HostResult HostDriver::Start(const std::string& libraryPath, const std::string& viewName) {
  // A failing step leaves the results of the earlier ones in place. Calling Start again then fails
  // here, because the library is already loaded, until Stop has run.
  if (HostResult r = LoadLibrary(libraryPath); !r) return r;
  if (HostResult r = MakeFactory(); !r) return r;
  if (HostResult r = MakeManager(viewName); !r) return r;
  if (HostResult r = GiveContext(); !r) return r;
  return RegisterProps();
}

HostResult HostDriver::LoadLibrary(const std::string& libraryPath) {
  // Overwriting a held dso_ would lose its reference; MakeFactory and MakeManager refuse a second
  // run for the same reason.
  if (dso_ != nullptr) return HostResult::Fail("a library is loaded already: Stop first");
  std::string why;
  void* dso = ixor_standin::LoadDso(libraryPath, &why);
  if (dso == nullptr) return HostResult::Fail("cannot load " + libraryPath + ": " + why);
  dso_ = dso;
  return HostResult::Ok();
}

HostResult HostDriver::MakeFactory(const std::string& path) {
  if (dso_ == nullptr) return Missing("library", "LoadLibrary");
  if (factory_ != nullptr) return HostResult::Fail("the factory is made already");
  // tryMakeComponent called here rather than through ixor_standin::MakeComponent, so that the error
  // object it returns can be reported with its identity.
  WordPair made = standin::CallSlot<WordPair>(dso_, kTryMakeComponentSlot, path.data(), uint64_t{path.size()},
                                              static_cast<int32_t>(standin::Fnv1aHash32(path)));
  if (made.error != nullptr) return FromError(made.error);
  if (made.value == 0) return HostResult::Fail("the library has no component " + path);
  void* component = reinterpret_cast<void*>(made.value);
  void* factory = nullptr;
  HostResult r = QueryFor(component, kFactoryName, kFactoryHash, "the component", &factory);
  // Needed on success and failure alike: the answer to the query carries its own reference, so the
  // factory does not depend on this one.
  standin::Release(component);
  if (r) factory_ = factory;
  return r;
}

HostResult HostDriver::MakeManager(const std::string& viewName) {
  if (factory_ == nullptr) return Missing("factory", "MakeFactory");
  if (manager_ != nullptr) return HostResult::Fail("the manager is made already");
  WordPair made = standin::CallSlot<WordPair>(factory_, kMakeViewManagerSlot, viewName.data(),
                                              uint64_t{viewName.size()});
  if (made.error != nullptr) return FromError(made.error);
  if (made.value == 0) return HostResult::Fail("makeViewManager gave no manager and no error");
  void* manager = reinterpret_cast<void*>(made.value);
  // Starts as nulls so that the cleanup can drop all three. If the second query fails,
  // delegates[0] is released and the two nulls are skipped.
  void* delegates[3] = {};
  HostResult r = QueryFor(manager, kContextDelegateName, kContextDelegateHash, "the manager", &delegates[0]);
  if (r) r = QueryFor(manager, kPropsDelegateName, kPropsDelegateHash, "the manager", &delegates[1]);
  if (r) r = QueryFor(manager, kLayoutDelegateName, kLayoutDelegateHash, "the manager", &delegates[2]);
  if (!r) {
    for (void*& d : delegates) Drop(d);
    standin::Release(manager);
    return r;
  }
  // Members are set only after all three queries succeeded, so a non-null manager_ implies three
  // usable delegates, and a failed call can simply be repeated.
  manager_ = manager;
  contextDelegate_ = delegates[0];
  propsDelegate_ = delegates[1];
  layoutDelegate_ = delegates[2];
  return r;
}

HostResult HostDriver::GiveContext() {
  if (contextDelegate_ == nullptr) return Missing("manager", "MakeManager");
  void* context = MakeContext();
  if (void* error = standin::CallSlot<void*>(contextDelegate_, kUpdateContextSlot, context)) {
    standin::Release(context);
    return FromError(error);
  }
  // The old context is let go only once the library has accepted the new one; after an error
  // context_ is still the previous context.
  Drop(context_);
  context_ = context;
  return HostResult::Ok();
}

HostResult HostDriver::RegisterProps() {
  if (propsDelegate_ == nullptr) return Missing("manager", "MakeManager");
  void* builder = MakePropsRegistryBuilder();
  WordPair r = standin::CallSlot<WordPair>(propsDelegate_, kRegisterPropsSlot, builder);
  // Read before the release, since the builder may not outlive it. The list is stored only if the
  // call succeeded, so registered_ and registry_ describe the same registration.
  std::vector<PropDeclaration> declared = Declarations(builder);
  standin::Release(builder);
  if (r.error != nullptr) return FromError(r.error);
  if (r.value == 0) return HostResult::Fail("registerProps gave no registry and no error");
  Drop(registry_);
  registry_ = reinterpret_cast<void*>(r.value);
  registered_ = std::move(declared);
  return HostResult::Ok();
}

HostResult HostDriver::MakeView(void** view) {
  // Cleared first, so the caller finds null after any failure.
  if (view != nullptr) *view = nullptr;
  if (manager_ == nullptr) return Missing("manager", "MakeManager");
  WordPair r = standin::CallSlot<WordPair>(manager_, kMakeViewSlot);
  if (r.error != nullptr) return FromError(r.error);
  if (r.value == 0) return HostResult::Fail("makeView gave no view and no error");
  void* made = reinterpret_cast<void*>(r.value);
  // The new view may sit at the address of one that was unmounted earlier; without this call its
  // events would still be discarded.
  internal::ViewMounted(made);
  if (views_.count(made) != 0) {
    // The library handed out a view we hold already; keep one reference per view.
    standin::Release(made);
  } else {
    // views_ is a map ordered by address, so this list is what preserves the order in which views
    // were made. Both must always hold the same views.
    viewOrder_.push_back(made);
    views_.emplace(made, JsValue::Obj());
  }
  if (view != nullptr) *view = made;
  return HostResult::Ok();
}

HostResult HostDriver::SetProps(void* view, const JsValue& props) {
  auto it = views_.find(view);
  if (it == views_.end()) return HostResult::Fail("unknown view");
  if (!props.is(JsValue::Kind::Object)) return HostResult::Fail("props must be an object, not " + props.ToString());
  // With previous props {a: 1, b: 2} and new props {a: 1, c: 3}, the update is {c: 3, b: null}: a
  // is equal and left out, c is new, b is gone. A NaN never equals itself, so it is sent every
  // time.
  JsValue changed = JsValue::Obj();
  for (const auto& [key, value] : props.entries()) {
    const JsValue* before = it->second.find(key);
    if (before == nullptr || *before != value) changed.set(key, value);
  }
  for (const auto& [key, value] : it->second.entries()) {
    if (props.find(key) == nullptr) changed.set(key, JsValue::Null());
  }
  if (changed.entries().empty()) return HostResult::Ok();
  HostResult r = SendProps(view, changed);
  // After a refusal the old props stay as the basis, so the next SetProps includes the refused
  // changes again.
  if (r) it->second = props;
  return r;
}

HostResult HostDriver::UpdateProps(void* view, const JsValue& updates) {
  auto it = views_.find(view);
  if (it == views_.end()) return HostResult::Fail("unknown view");
  if (!updates.is(JsValue::Kind::Object)) {
    return HostResult::Fail("props must be an object, not " + updates.ToString());
  }
  HostResult r = SendProps(view, updates);
  if (r) {
    // Merges instead of replacing: keys not mentioned keep their values. A null is stored as a
    // value here, so a later SetProps lacking that key sends null for it once more.
    for (const auto& [key, value] : updates.entries()) it->second.set(key, value);
  }
  return r;
}

HostResult HostDriver::SendProps(void* view, const JsValue& updates) {
  if (propsDelegate_ == nullptr) return Missing("manager", "MakeManager");
  // The driver's reference covers only the call and is given back whether or not the library
  // reports an error.
  void* object = MakeJsObject(updates);
  void* error = standin::CallSlot<void*>(propsDelegate_, kUpdatePropsSlot, view, object);
  standin::Release(object);
  return error != nullptr ? FromError(error) : HostResult::Ok();
}

HostResult HostDriver::SetLayout(void* view, float width, float height) {
  // Sizes are not remembered or compared, so repeating the same size calls the library again.
  if (views_.count(view) == 0) return HostResult::Fail("unknown view");
  if (layoutDelegate_ == nullptr) return Missing("manager", "MakeManager");
  void* layout = MakeLayout(width, height);
  void* error = standin::CallSlot<void*>(layoutDelegate_, kUpdateLayoutSlot, view, layout);
  standin::Release(layout);
  return error != nullptr ? FromError(error) : HostResult::Ok();
}

HostResult HostDriver::UnmountView(void* view) {
  auto it = views_.find(view);
  if (it == views_.end()) return HostResult::Fail("unknown view");
  // Both records are cleared before the release. From here on `view` is used only as a plain
  // pointer value, as the iterator is no longer valid.
  views_.erase(it);
  viewOrder_.erase(std::find(viewOrder_.begin(), viewOrder_.end(), view));
  // Gone before the release, which may end the view and whatever it emits while ending.
  internal::ViewGone(view);
  standin::Release(view);
  return HostResult::Ok();
}

// Views go first, then the rest in reverse order of acquisition, with the library's IDso last.
// Everything is emptied or nulled on the way, so the destructor may run this again after an
// explicit Stop, or on a driver that never started.
void HostDriver::Stop() {
  for (void* view : viewOrder_) {
    internal::ViewGone(view);
    standin::Release(view);
  }
  viewOrder_.clear();
  views_.clear();
  registered_.clear();
  Drop(registry_);
  Drop(context_);
  Drop(layoutDelegate_);
  Drop(propsDelegate_);
  Drop(contextDelegate_);
  Drop(manager_);
  Drop(factory_);
  Drop(dso_);
}

std::vector<PropDeclaration> HostDriver::RegisteredProps() const { return registered_; }

std::vector<void*> HostDriver::Views() const { return viewOrder_; }

JsValue HostDriver::PropsOf(void* view) const {
  auto it = views_.find(view);
  // An unknown view gives undefined, while a known view that has accepted no props yet gives an
  // empty object.
  return it == views_.end() ? JsValue() : it->second;
}

}  // namespace reacthost_standin
