// The module object over a view module that journals every call and release: the order of the
// constructor's lookups, of a preload's calls and releases per source, and of the destructor's
// releases. (Counts, errors and JavaScript's view of all this are tested in node: tests/js.)
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "journal_toolkit.h"
#include "src/PictavoModuleListener.h"
#include "src/PictavoTurboModule.h"
#include "support/standin_test.h"
#include "turbomodule/TurboModuleLog.h"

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
  // The image logger and the bridge's, each made by its first line, live as long as the process: made
  // before the count.
  void SetUp() override {
    ixor::make<pictavo::PictavoModuleListener>();
    tm::turboModuleLog(0, "");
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

TEST_F(ModuleTest, AViewModuleThatAnswersNoCacheManagerOrNoLoaderFailsTheConstructionAndGetsAllBack) {
  struct Case {
    const char* op;
    const char* message;  // the check message, its line aside
    Journal after;        // what follows the lookup of the view module
  };
  const Case cases[] = {
      {"ViewModule.getImageCacheManager",
       R"(getImageCacheManager returned no cache manager \(failed assertion: imageCacheManager\))",
       {"ViewModule.getImageCacheManager", "release ViewModule"}},
      {"ViewModule.makeImageLoader", R"(makeImageLoader returned no image loader \(failed assertion: imageLoader\))",
       {"ViewModule.getImageCacheManager", "ViewModule.makeImageLoader", "release CacheManager", "release ViewModule"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    journal::AnswerNothingNth(c.op, 1);
    std::string what;
    try {
      pictavo::PictavoTurboModule refused;
    } catch (const std::exception& e) {
      what = e.what();
    }
    const std::regex expected(
        std::string(R"(\[com\.ulmeda\.ixor\.InvalidOperationError\]: \(PictavoTurboModule\.cpp:\d+\) - )") + c.message);
    EXPECT_TRUE(std::regex_match(what, expected)) << what;
    EXPECT_EQ(journal::Take(), Join({{"addRef ViewModule", "query ViewModule IViewModule 2"}, c.after}));
  }
}

TEST_F(ModuleTest, ABuilderThatIsNotMadeIsLoggedAndStopsThePreloadAtItsSource) {
  Make();
  journal::AnswerNothingNth("ViewModule.makeImageOptionsBuilder", 2);
  bool stopped = false;
  try {
    module->preload({Source("a"), Source("b"), Source("c")});
  } catch (const tm::CheckFailure&) {
    stopped = true;
  }
  EXPECT_TRUE(stopped);
  // "a" is started; for "b" only the maker is called, and nothing at all for "c".
  Journal journal = journal::Take();
  const Journal started = Started("a", 2);
  ASSERT_EQ(journal.size(), started.size() + 2) << ::testing::PrintToString(journal);
  EXPECT_EQ(Journal(journal.begin(), journal.begin() + started.size()), started);
  EXPECT_EQ(journal[started.size()], "ViewModule.makeImageOptionsBuilder");
  EXPECT_TRUE(std::regex_match(journal.back(), std::regex(R"(bridge 3 \(PictavoTurboModule\.cpp:\d+\) - )"
                                                          R"(makeImageOptionsBuilder returned no builder )"
                                                          R"(\(failed assertion: builder\))")))
      << journal.back();
  module->preload({Source("d")});
  EXPECT_EQ(journal::Take(), Started("d", 2)) << "the module stays usable";
}

}  // namespace
