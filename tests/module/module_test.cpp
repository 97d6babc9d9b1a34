// The module object over a view module that journals every call and release: the order of the
// constructor's lookups, of a preload's calls and releases per source, and of the destructor's
// releases. (Counts, errors and JavaScript's view of all this are tested in node: tests/js.)
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "journal_toolkit.h"
#include "src/PictavoModuleListener.h"
#include "src/PictavoTurboModule.h"
#include "support/standin_test.h"

namespace {

namespace tm = com::ulmeda::tavrin::turbomodule;
using Journal = std::vector<std::string>;

const std::string kListenerMade = "log PictavoModuleListener::PictavoModuleListener";

tm::JSObject Source(std::string uri, std::string priority = "") {
  tm::JSObject source{{"uri", tm::NativeJsValue(std::move(uri))}};
  if (!priority.empty()) source.emplace("priority", tm::NativeJsValue(std::move(priority)));
  return source;
}

// What one source that reaches the platform costs, in order.
Journal Started(const std::string& uri, int priority) {
  return {"ViewModule.makeImageOptionsBuilder", "Builder.priority " + std::to_string(priority), kListenerMade,
          "Builder.build", "Loader.prefetch " + uri, "release Request", "release Options", "release Builder"};
}

Journal Join(std::initializer_list<Journal> parts) {
  Journal all;
  for (const Journal& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ModuleTest : public support::StandinTest {
 protected:
  // The image logger, made by its first line, lives as long as the process: made before the count.
  void SetUp() override {
    ixor::make<pictavo::PictavoModuleListener>();
    support::StandinTest::SetUp();
    journal::Install();
  }
  void TearDown() override {
    module.reset();
    journal::Uninstall();
    journal::Take();
    EXPECT_EQ(journal::Live(), 0) << "an object of the view module was not given back";
    support::StandinTest::TearDown();
  }

  void Make() {
    module = std::make_unique<pictavo::PictavoTurboModule>();
    journal::Take();
  }

  std::unique_ptr<pictavo::PictavoTurboModule> module;
};

TEST_F(ModuleTest, ConstructionTakesTheComponentsReferenceAndDestructionReleasesLoaderCacheManagerViewModule) {
  module = std::make_unique<pictavo::PictavoTurboModule>();
  // getComponent's reference moves into the IViewModule query (flags 2): nothing releases the component.
  EXPECT_EQ(journal::Take(), (Journal{"addRef ViewModule", "query ViewModule IViewModule 2",
                                      "ViewModule.getImageCacheManager", "ViewModule.makeImageLoader"}));
  journal::Uninstall();
  EXPECT_EQ(journal::Take(), Journal{"release ViewModule"});
  module.reset();
  EXPECT_EQ(journal::Take(), (Journal{"release Loader", "release CacheManager", "release ViewModule"}));
}

TEST_F(ModuleTest, PreloadBuildsPrefetchesAndReleasesEachSourceBeforeTheNext) {
  Make();
  tm::JSObject numberUri{{"uri", tm::NativeJsValue(7.0)}};
  module->preload({Source("a", "high"), Source(""), numberUri, Source("b"), Source("a", "low")});
  EXPECT_EQ(journal::Take(), Join({Started("a", 3), Started("b", 2), Started("a", 1)}));
  module.reset();
  EXPECT_EQ(journal::Take(), (Journal{"release Loader", "release CacheManager", "release ViewModule"}));
}

TEST_F(ModuleTest, APlatformFailureReleasesWhatTheSourceHeldAndStartsNoLaterSource) {
  struct Case {
    const char* op;
    Journal failing;  // the failing source's part of the journal
  };
  const Case cases[] = {
      {"ViewModule.makeImageOptionsBuilder", {"ViewModule.makeImageOptionsBuilder"}},
      {"Builder.priority", {"ViewModule.makeImageOptionsBuilder", "Builder.priority 2", "release Builder"}},
      {"Builder.build",
       {"ViewModule.makeImageOptionsBuilder", "Builder.priority 2", kListenerMade, "Builder.build", "release Builder"}},
      {"Loader.prefetch",
       {"ViewModule.makeImageOptionsBuilder", "Builder.priority 2", kListenerMade, "Builder.build", "Loader.prefetch b",
        "release Options", "release Builder"}},
  };
  Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    module->preload({Source("a")});  // the failure is armed for the second source
    journal::Take();
    journal::FailNext(c.op, std::string(c.op) + " refused");
    std::string what;
    try {
      module->preload({Source("b"), Source("c")});
    } catch (const std::exception& e) {
      what = e.what();
    }
    EXPECT_NE(what.find(std::string(c.op) + " refused"), std::string::npos) << what;
    EXPECT_EQ(journal::Take(), c.failing);
  }
}

}  // namespace
