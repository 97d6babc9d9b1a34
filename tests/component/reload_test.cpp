// The reload that a "source" prop starts: the options it builds, the load it asks for, the tables of
// priority and cache preference, and what it gives back once the load call has returned.
#include <string>
#include <vector>

#include "support/component_test.h"

namespace component_test {
namespace {

using uitoolkit_standin::LoadCall;
using uitoolkit_standin::LoadMode;

// Checks what a source update turns into without decoding a picture: SetUp has the toolkit record
// load calls, and the tests compare the recorded uri, options and objects with the source sent.
// LoadAfter is the usual path, one prop update followed by the single load call it must have made.
// Two tests switch to manual mode, where a load stays pending, to look at what the loader keeps
// alive. Others follow an update that fails, one without a source and one sent before a context is
// set.
class ReloadTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    uitoolkit_standin::SetLoadMode(LoadMode::kRecord);
    view_ = StartWithView();
  }

  // One update, then the one load call it made.
  LoadCall LoadAfter(const JsValue& update) {
    const auto result = host.UpdateProps(view_, update);
    EXPECT_TRUE(result) << result.error;
    // Takes the calls out of the record, so each LoadAfter sees only the loads made since the one
    // before it.
    auto calls = uitoolkit_standin::TakeLoadCalls();
    EXPECT_EQ(calls.size(), 1u);
    // EXPECT_EQ does not stop the test, so an empty list is answered with a default LoadCall
    // instead of reading calls[0].
    return calls.empty() ? LoadCall{} : calls[0];
  }

  void* view_ = nullptr;
};

using Setters = std::vector<std::string>;

struct OptionsCase {
  const char* what;
  const char* resizeMode;
  JsValue source;
  // Compared in call order, so a setter that is missing, extra or moved fails the case.
  Setters setters;
  float width, height;  // the preferred size when "preferredSize" is among the setters
  // How often the type of an element is asked for: 0 when a size key is absent or the fit takes no
  // size, 1 when height is already not a double, 2 when height passes and width is asked as well.
  uint64_t valueTypeCalls;
};

// A preferred size needs both keys as doubles and a fit other than repeat or center; those two
// fits also leave out the aspect ratio mode. With cover, a width of 300.0 and an int height of 200
// give no preferred size, yet the aspect ratio mode is still set.
TEST_F(ReloadTest, OptionsFollowTheSourceAndTheFit) {
  const Setters all = {"priority", "cachePreference", "preferredSize", "aspectRatioMode"};
  const Setters noSize = {"priority", "cachePreference", "aspectRatioMode"};
  const Setters bare = {"priority", "cachePreference"};
  const JsValue sized = Source({{"uri", "file:///a.png"}, {"width", 300.0}, {"height", 200.0}});
  const OptionsCase cases[] = {
      {"uri only", "cover", Source({{"uri", "file:///a.png"}}), noSize, 0, 0, 0},
      {"sized, contain", "contain", sized, all, 300, 200, 2},
      {"sized, stretch", "stretch", sized, all, 300, 200, 2},
      {"sized, repeat", "repeat", sized, bare, 0, 0, 0},
      {"sized, center", "center", sized, bare, 0, 0, 0},
      {"width only", "cover", Source({{"uri", "file:///a.png"}, {"width", 300.0}}), noSize, 0, 0, 0},
      {"height only", "cover", Source({{"uri", "file:///a.png"}, {"height", 300.0}}), noSize, 0, 0, 0},
      {"height an int", "cover", Source({{"uri", "file:///a.png"}, {"width", 300.0}, {"height", 200}}), noSize, 0, 0, 1},
      {"width an int", "cover", Source({{"uri", "file:///a.png"}, {"width", 300}, {"height", 200.0}}), noSize, 0, 0, 2},
      {"width a string", "cover", Source({{"uri", "file:///a.png"}, {"width", "300"}, {"height", 200.0}}), noSize, 0, 0, 2},
      {"fractional size", "cover", Source({{"uri", "u"}, {"height", 0.5}, {"width", 1e6}}), all, 1e6f, 0.5f, 2},
  };
  for (const auto& c : cases) {
    // The fit goes in by its own update before the counters are reset, so the value type calls
    // counted below belong to the source update alone.
    ASSERT_TRUE(host.UpdateProps(view_, JsValue::Obj({{"resizeMode", c.resizeMode}})));
    reacthost_standin::ResetCounts();
    const LoadCall call = LoadAfter(JsValue::Obj({{"source", c.source}}));
    ASSERT_TRUE(call.hasOptions) << c.what;
    EXPECT_EQ(call.options.setterOrder, c.setters) << c.what;
    EXPECT_EQ(call.options.priority, 2u) << c.what;
    EXPECT_EQ(call.options.cachePreference, uitoolkit_standin::kDefault) << c.what;
    if (call.options.hasAspectRatioMode) {
      EXPECT_EQ(call.options.aspectRatioMode, uitoolkit_standin::kKeepAspectRatio) << c.what;
    }
    if (call.options.hasPreferredSize) {
      EXPECT_EQ(call.options.preferredWidth, c.width) << c.what;
      EXPECT_EQ(call.options.preferredHeight, c.height) << c.what;
    }
    EXPECT_EQ(reacthost_standin::CallCount("IJsObject.getElementValueType"), c.valueTypeCalls) << c.what;
  }
}

TEST_F(ReloadTest, ASourceWithoutKeysLoadsTheEmptyUriWithDefaults) {
  const LoadCall call = LoadAfter(JsValue::Obj({{"source", JsValue::Obj()}}));
  EXPECT_EQ(call.op, "load");
  EXPECT_EQ(call.uri, "");
  EXPECT_EQ(call.options.priority, 2u);
  EXPECT_TRUE(call.options.hasCachePreference);
  EXPECT_EQ(call.options.cachePreference, uitoolkit_standin::kDefault);
  // Keys that the source lacks are not asked for; the empty uri and the defaults stand without a
  // read.
  EXPECT_EQ(reacthost_standin::CallCount("IJsObject.getString"), 0u);
}

struct TableCase {
  JsValue priority;
  JsValue cache;
  uint32_t expectedPriority;
  uint8_t expectedCache;
};

// Each text must match an entry completely: a different case, a stray space or an empty string
// gives priority 2 and the default cache preference, the same as "normal" and "default".
TEST_F(ReloadTest, PriorityAndCacheComeFromTheirTablesByExactText) {
  const TableCase cases[] = {
      {"high", "web", 3, uitoolkit_standin::kReload},
      {"low", "cacheOnly", 1, uitoolkit_standin::kOnlyCache},
      {"normal", "default", 2, uitoolkit_standin::kDefault},
      {"HIGH", "Web", 2, uitoolkit_standin::kDefault},
      {"Low", "cacheonly", 2, uitoolkit_standin::kDefault},
      {"", "", 2, uitoolkit_standin::kDefault},
      {"high ", " web", 2, uitoolkit_standin::kDefault},
      {3, 1, 2, uitoolkit_standin::kDefault},  // not strings: read as their text, which no entry matches
  };
  for (const auto& c : cases) {
    const LoadCall call =
        LoadAfter(JsValue::Obj({{"source", Source({{"uri", "u"}, {"priority", c.priority}, {"cache", c.cache}})}}));
    EXPECT_EQ(call.options.priority, c.expectedPriority) << c.priority << " " << c.cache;
    EXPECT_EQ(call.options.cachePreference, c.expectedCache) << c.priority << " " << c.cache;
  }
}

TEST_F(ReloadTest, TheUriIsHandedOverByteForByte) {
  static constexpr char kUri[] = "file:///with\0nul/and \xc3\xa9";
  const std::string uri(kUri, sizeof kUri - 1);
  EXPECT_EQ(LoadAfter(JsValue::Obj({{"source", Source({{"uri", uri}})}})).uri, uri);
}

TEST_F(ReloadTest, ASourceAndAResizeModeInOneUpdateReloadOnceWithTheNewFit) {
  const JsValue sized = Source({{"uri", "u"}, {"width", 300.0}, {"height", 200.0}});
  // The source comes first, yet the reload runs after the loop and sees "repeat".
  const LoadCall call = LoadAfter(JsValue::Obj({{"source", sized}, {"resizeMode", "repeat"}}));
  EXPECT_EQ(call.options.setterOrder, (Setters{"priority", "cachePreference"}));
  EXPECT_EQ(uitoolkit_standin::CallCount("IImageView.getFit"), 1u);
}

TEST_F(ReloadTest, AReloadLogsItsStepsInOrder) {
  ixor_standin::ClearLog();
  (void)LoadAfter(JsValue::Obj({{"source", Source({{"uri", "u"}})}}));
  EXPECT_EQ(ImageLogLines(), (std::vector<std::string>{
                                 "1 PictavoComponentViewManager::setSource",
                                 "0 PictavoComponentViewManager::reloadImage",
                                 "1 PictavoComponentViewManager::convertToPriority",
                                 "1 PictavoComponentViewManager::convertToCacheControl",
                             }));
}

TEST_F(ReloadTest, AfterTheLoadCallTheLibraryHoldsNothingOfTheLoad) {
  // The baseline is taken after the view exists, so it already counts what the running library
  // holds.
  const int64_t toolkitBefore = uitoolkit_standin::LiveObjects();
  const int64_t hostBefore = reacthost_standin::LiveObjects();
  const LoadCall call = LoadAfter(JsValue::Obj({{"source", Source({{"uri", "u"}})}}));
  EXPECT_NE(call.listener, nullptr);
  // Builder, options, image loader and request are gone; the view and the emitter have their old counts.
  EXPECT_EQ(uitoolkit_standin::LiveObjects(), toolkitBefore);
  EXPECT_EQ(uitoolkit_standin::RefCount(view_), 1u);
  EXPECT_EQ(reacthost_standin::RefCount(reacthost_standin::EventEmitter()), 1u);
  // The manager keeps the source object, and only that.
  EXPECT_EQ(reacthost_standin::LiveObjects(), hostBefore + 1);
}

TEST_F(ReloadTest, AHeldLoadKeepsTheLoaderWhichKeepsTheViewAndTheEmitter) {
  // A pending load makes the toolkit keep the listener, which shows as a second reference on the
  // view and on the emitter; with recorded loads the same counts are 1.
  uitoolkit_standin::SetLoadMode(LoadMode::kManual);
  const LoadCall call = LoadAfter(JsValue::Obj({{"source", Source({{"uri", "u"}})}}));
  EXPECT_EQ(uitoolkit_standin::RefCount(view_), 2u);
  EXPECT_EQ(reacthost_standin::RefCount(reacthost_standin::EventEmitter()), 2u);
  EXPECT_TRUE(uitoolkit_standin::FinishLoad(call.id));
  EXPECT_EQ(uitoolkit_standin::RefCount(view_), 1u) << "the loader died with the toolkit's last reference";
  EXPECT_EQ(reacthost_standin::RefCount(reacthost_standin::EventEmitter()), 1u);
}

TEST_F(ReloadTest, EachSourceGetsItsOwnLoaderAndNothingIsCancelled) {
  uitoolkit_standin::SetLoadMode(LoadMode::kManual);
  const LoadCall first = LoadAfter(JsValue::Obj({{"source", Source({{"uri", "first"}})}}));
  const LoadCall second = LoadAfter(JsValue::Obj({{"source", Source({{"uri", "second"}})}}));
  // Both loads are still pending, so both listeners are alive and different addresses do mean
  // different objects.
  EXPECT_NE(first.listener, second.listener);
  EXPECT_NE(first.loader, second.loader);
  EXPECT_EQ(uitoolkit_standin::PendingLoads().size(), 2u);
  EXPECT_EQ(uitoolkit_standin::CallCount("IViewModule.makeImageLoader"), 2u);
}

TEST_F(ReloadTest, AFailedUpdateLeavesNoReloadForTheNextCallWhateverItsView) {
  void* other = nullptr;
  ASSERT_TRUE(host.MakeView(&other));
  // The source comes first in the update and the fit fails after it, so the update ends with a
  // source already seen but not loaded.
  uitoolkit_standin::FailNth("IImageView.setFit", 1, "com.ulmeda.ixor.InvalidArgumentError");
  const auto failed = host.UpdateProps(view_, JsValue::Obj({{"source", Source({{"uri", "for view_"}})}, {"resizeMode", "contain"}}));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(uitoolkit_standin::TakeLoadCalls().empty()) << "a failed update does not reload";
  // The next call is for another view: view_'s source must not load into it.
  ASSERT_TRUE(host.UpdateProps(other, JsValue::Obj({{"tintColor", 1}})));
  EXPECT_TRUE(uitoolkit_standin::TakeLoadCalls().empty());
  // The host sends the failed props again, and they load.
  EXPECT_EQ(LoadAfter(JsValue::Obj({{"source", Source({{"uri", "for view_"}})}, {"resizeMode", "contain"}})).uri,
            "for view_");
}

TEST_F(ReloadTest, AFirstUpdateWithoutSourceLoadsNothing) {
  ASSERT_TRUE(host.UpdateProps(view_, JsValue::Obj({{"resizeMode", "contain"}})));
  EXPECT_TRUE(uitoolkit_standin::TakeLoadCalls().empty());
  EXPECT_EQ(uitoolkit_standin::CallCount("IViewModule.makeImageOptionsBuilder"), 0u);
}

TEST_F(ReloadTest, ASourceWithoutAContextIsRefusedBeforeAnythingIsMade) {
  // SetUp started the library with a context; stopping it and repeating the steps up to
  // MakeManager gives a manager that has none.
  host.Stop();
  ASSERT_TRUE(host.LoadLibrary(PICTAVO_LIBRARY));
  ASSERT_TRUE(host.MakeFactory());
  ASSERT_TRUE(host.MakeManager());
  ixor::Ptr<view::IView> v = Manager()->makeView();
  void* update = reacthost_standin::MakeJsObject(JsValue::Obj({{"source", Source({{"uri", "u"}})}}));
  uitoolkit_standin::ResetCounts();
  std::string text;
  EXPECT_NE(ErrorObjectOf([&] { Props()->updateProps(v, As<react::IJsObject>(update)); }, &text), nullptr);
  // rfind with position 0 is a prefix test, which leaves the line number after the file name open.
  EXPECT_EQ(text.rfind("[com.ulmeda.ixor.InvalidOperationError]: (PictavoComponentViewManager.cpp:", 0), 0u) << text;
  EXPECT_EQ(uitoolkit_standin::CallCount("IViewModule.makeImageOptionsBuilder"), 0u);
  EXPECT_TRUE(uitoolkit_standin::TakeLoadCalls().empty());
  // The test owns the reference MakeJsObject gave it and returns it here.
  ixor::detail::RawRelease(update);
}

}  // namespace
}  // namespace component_test
