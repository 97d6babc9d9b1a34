// The fixture of the component tests: the three stand-ins reset and the UI toolkit's view module
// installed before a test, a host driver over the built product, and every stand-in object given back
// by the test's end (runtime, toolkit and host alike).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/abi/interfaces-gen.h"
#include "framework/detail/error-impl.h"
#include "framework/detail/ptr-impl.h"
#include "host_driver.h"
#include "ixor_standin.h"
#include "reacthost_standin.h"
#include "uitoolkit_standin.h"

namespace component_test {

using reacthost_standin::HostDriver;
using reacthost_standin::JsValue;

namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;
namespace react = ixor::iface::com::ulmeda::tavrin::uitoolkit::react;

inline constexpr const char* kImageLogger = "com.ulmeda.tavrin.uitoolkit.react.pictavo";
inline constexpr int kDebug = 0;
inline constexpr int kInfo = 1;

// Live objects of the three stand-ins.
struct LiveCounts {
  int64_t runtime;
  int64_t toolkit;
  int64_t host;
  friend bool operator==(const LiveCounts&, const LiveCounts&) = default;
};
LiveCounts LiveNow();
std::ostream& operator<<(std::ostream& out, const LiveCounts& live);

// A shipped test image by file name, as a file:// URI.
std::string DataUri(const std::string& file);

// A source prop.
JsValue Source(JsValue::ObjectItems items);

// The names of events, in order.
std::vector<std::string> Names(const std::vector<reacthost_standin::Event>& events);

// The lines that the image code's logger was given, as "<level> <text>".
std::vector<std::string> ImageLogLines();

// A borrowed interface pointer of the stand-ins as the facades take it.
template <class I>
ixor::View<I> As(void* iface) {
  return ixor::View<I>(static_cast<I*>(iface));
}

// A host call's error as the library's facades throw it: its error object, identity kept.
template <class F>
const void* ErrorObjectOf(F&& call, std::string* text = nullptr) {
  try {
    call();
  } catch (const ixor::detail::ErrorImpl<>& e) {
    if (text != nullptr) *text = e.what();
    return e.error.get();
  }
  return nullptr;
}

class ComponentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Start, then one view; fails the test when either fails.
  void* StartWithView();

  // The library's interfaces as the driver holds them (no reference for the caller).
  react::IPropsDelegate* Props() const { return static_cast<react::IPropsDelegate*>(host.PropsDelegate()); }
  react::ILayoutDelegate* Layout() const { return static_cast<react::ILayoutDelegate*>(host.LayoutDelegate()); }
  react::IViewManager* Manager() const { return static_cast<react::IViewManager*>(host.Manager()); }

  HostDriver host;
  LiveCounts live_{};
};

}  // namespace component_test
