// The order of the calls and releases that the component makes, read from the stand-ins' shared trace:
// a props update with its reload, what the reload gives back after its load call, which builder each
// payload number goes to, what the props declarations give back, and what a loader and a manager
// release when they die.
#include <algorithm>
#include <string>
#include <vector>

#include "support/component_test.h"

namespace component_test {
namespace {

using Strings = std::vector<std::string>;
using uitoolkit_standin::LoadMode;

class CallOrderTest : public ComponentTest {
 protected:
  void TearDown() override {
    (void)Traced();
    ComponentTest::TearDown();
  }

  static void Trace() {
    (void)ixor_standin::TakeTrace();
    ixor_standin::SetTracing(true);
  }
  static Strings Traced() {
    ixor_standin::SetTracing(false);
    return ixor_standin::TakeTrace();
  }

  // The entries from the first `first` on, up to and including the first `last` after it.
  static Strings Slice(const Strings& trace, const std::string& first, const std::string& last) {
    const auto from = std::find(trace.begin(), trace.end(), first);
    auto to = std::find(from, trace.end(), last);
    if (to != trace.end()) ++to;
    return Strings(from, to);
  }

  // A held load of the view, with a source that has a uri only.
  uint64_t HeldLoad(void* v) {
    uitoolkit_standin::SetLoadMode(LoadMode::kManual);
    EXPECT_TRUE(host.UpdateProps(v, JsValue::Obj({{"source", Source({{"uri", "u"}})}})));
    const auto calls = uitoolkit_standin::TakeLoadCalls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? 0 : calls[0].id;
  }
};

TEST_F(CallOrderTest, AnUpdateAppliesItsPropsInKeyOrderThenReloadsStepByStep) {
  uitoolkit_standin::SetLoadMode(LoadMode::kRecord);
  void* v = StartWithView();
  const JsValue source = Source(
      {{"uri", "u"}, {"priority", "high"}, {"cache", "web"}, {"width", 300.0}, {"height", 200.0}, {"other", 1}});
  Trace();
  ASSERT_TRUE(host.UpdateProps(v, JsValue::Obj({{"resizeMode", "contain"}, {"tintColor", 3}, {"source", source}})));
  EXPECT_EQ(Slice(Traced(), "IJsObject.getAllKeys", "IImageLoader.load"),
            (Strings{"IJsObject.getAllKeys",
                     "IJsObject.getString resizeMode",
                     "IImageView.tryQueryInterface",
                     "IImageView.setFit",
                     "ImageView release",
                     "IJsObject.getObject source",
                     "IJsObject release",
                     // the reload, after the loop
                     "IImageView.tryQueryInterface",
                     "IViewModule.makeImageOptionsBuilder",
                     "IJsObject.getAllKeys",
                     "IJsObject.getString uri",
                     "IJsObject.getString priority",
                     "IJsObject.getString cache",
                     "IImageOptionsBuilder.priority",
                     "IImageOptionsBuilder.cachePreference",
                     "IImageView.getFit",
                     "IJsObject.getElementValueType height",
                     "IJsObject.getElementValueType width",
                     "IJsObject.getDouble height",
                     "IJsObject.getDouble width",
                     "IImageOptionsBuilder.preferredSize",
                     "IImageOptionsBuilder.aspectRatioMode",
                     "IContext.getEventEmitter",
                     "IViewModule.makeImageLoader",
                     "IImageOptionsBuilder.build",
                     "ImageOptions release",  // the toolkit's own look at the options it is given
                     "IImageLoader.load"}));
}

TEST_F(CallOrderTest, AnUpdateWithNeitherResizeModeNorSourceCallsNothingAfterTheKeys) {
  void* v = StartWithView();
  for (const JsValue& update : {JsValue::Obj({{"tintColor", 5}}), JsValue::Obj(), JsValue::Obj({{"other", "x"}})}) {
    Trace();
    ASSERT_TRUE(host.UpdateProps(v, update));
    // The second entry is the host's own release of the props object.
    EXPECT_EQ(Traced(), (Strings{"IJsObject.getAllKeys", "IJsObject release"})) << update;
  }
}

TEST_F(CallOrderTest, TheReloadGivesBackWhatItObtainedInOrderOnceTheLoadCallReturns) {
  uitoolkit_standin::SetLoadMode(LoadMode::kRecord);
  void* v = StartWithView();
  Trace();
  ASSERT_TRUE(host.UpdateProps(v, JsValue::Obj({{"source", Source({{"uri", "u"}, {"width", 3.0}, {"height", 2.0}})}})));
  // The toolkit keeps no listener here, so the loader object dies with the reload's reference: first
  // its image view, then its emitter.
  EXPECT_EQ(Slice(Traced(), "IImageLoader.load", "IJsObject release"),
            (Strings{"IImageLoader.load", "ImageLoadRequest release", "ImageOptions release", "ImageLoader release",
                     "ImageView release", "IEventEmitter release", "IEventEmitter release",
                     "ImageOptionsBuilder release", "ImageView release",
                     // the props object, which the host releases once updateProps has returned
                     "IJsObject release"}));
}

TEST_F(CallOrderTest, EachPayloadSetsItsSecondNumberOnTheReturnedBuilderAndBuildsOnTheGivenOne) {
  void* v = StartWithView();
  ASSERT_TRUE(host.SetLayout(v, 300, 200));
  const uint64_t load = HeldLoad(v);
  struct Case {
    const char* what;
    std::string (*call)(uint64_t);
    const char* firstKey;
    const char* secondKey;
  };
  const Case cases[] = {
      {"progress", [](uint64_t id) { return uitoolkit_standin::CallOnProgress(id, 0.5f); }, "loaded", "total"},
      {"success", [](uint64_t id) { return uitoolkit_standin::CallOnSuccess(id, 4, 4); }, "width", "height"},
  };
  for (const auto& c : cases) {
    Trace();
    ASSERT_EQ(c.call(load), "") << c.what;
    // #0 is the builder the emitter passed in, #1 the one its setDouble returned, #2 the next.
    EXPECT_EQ(Slice(Traced(), "IEventEmitter.emitWithPayload", "IJsObjectBuilder #0 release"),
              (Strings{"IEventEmitter.emitWithPayload", std::string("IJsObjectBuilder #0 setDouble ") + c.firstKey,
                       std::string("IJsObjectBuilder #1 setDouble ") + c.secondKey, "IJsObjectBuilder #2 release",
                       "IJsObjectBuilder #1 release", "IJsObjectBuilder #0 build", "IJsObjectBuilder #0 release"}))
        << c.what;
  }
}

TEST_F(CallOrderTest, RegisterPropsGivesBackTheSourceDeclarationsObjectsBeforeTheNextDeclaration) {
  Trace();
  ASSERT_TRUE(host.Start(PICTAVO_LIBRARY));
  EXPECT_EQ(Slice(Traced(), "IContext.makeJsObjectBuilder", "IPropsRegistryBuilder.build"),
            (Strings{"IContext.makeJsObjectBuilder", "IJsObjectBuilder #0 build",
                     "IPropsRegistryBuilder.objectPropWithDefault", "IPropsRegistryBuilder release", "IJsObject release",
                     "IJsObjectBuilder #0 release", "IPropsRegistryBuilder.stringPropWithDefault",
                     "IPropsRegistryBuilder release", "IPropsRegistryBuilder.intPropWithDefault",
                     "IPropsRegistryBuilder release", "IPropsRegistryBuilder.build"}));
}

TEST_F(CallOrderTest, TheFactoryHandsTheComponentsReferenceToItsQueryAndKeepsNone) {
  ASSERT_TRUE(host.LoadLibrary(PICTAVO_LIBRARY));
  ASSERT_TRUE(host.MakeFactory());
  // The query takes getComponent's reference over, so one release follows it: the factory's own,
  // once the manager holds a reference of its own (or the refusal has unwound).
  for (const char* name : {"Other", "NativePictavoView"}) {  // the driver keeps one manager: made last
    Trace();
    (void)host.MakeManager(name);
    EXPECT_EQ(Traced(), (Strings{"IViewModule.tryQueryInterface", "ViewModule release"})) << name;
  }
}

TEST_F(CallOrderTest, ALoaderReleasesItsImageViewBeforeItsEmitter) {
  void* v = StartWithView();
  const uint64_t load = HeldLoad(v);
  Trace();
  ASSERT_TRUE(uitoolkit_standin::FinishLoad(load));
  const Strings trace = Traced();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(Strings(trace.begin(), trace.begin() + 2), (Strings{"ImageView release", "IEventEmitter release"}));
}

TEST_F(CallOrderTest, AManagerReleasesItsSourceThenItsContextThenTheViewModule) {
  uitoolkit_standin::SetLoadMode(LoadMode::kRecord);
  void* v = StartWithView();
  ASSERT_TRUE(host.UpdateProps(v, JsValue::Obj({{"source", Source({{"uri", "u"}})}})));
  Trace();
  host.Stop();  // the manager goes last
  const Strings trace = Traced();
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(Strings(trace.end() - 3, trace.end()), (Strings{"IJsObject release", "IContext release", "ViewModule release"}));
}

}  // namespace
}  // namespace component_test
