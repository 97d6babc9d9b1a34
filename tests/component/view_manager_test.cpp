// The view manager: views, context, the props it declares, prop updates, the fit table and layout.
#include <string>
#include <vector>

#include "support/component_test.h"

namespace component_test {
namespace {

using ViewManagerTest = ComponentTest;
using reacthost_standin::PropKind;

// Drives the view manager through the host driver, or straight through its delegates where a step
// has to be left out or an object swapped, and compares the view's state, call counts, reference
// counts and log lines. ViewManagerTest is the plain fixture, so each test starts the library
// itself as far as it needs. A full start supplies the context that registerProps requires;
// without it the call fails. ReadView returns the toolkit's record of a view and marks the test
// failed if that read fails.
uitoolkit_standin::ViewState ReadView(void* v) {
  uitoolkit_standin::ViewState state;
  EXPECT_TRUE(uitoolkit_standin::ReadView(v, &state));
  return state;
}

TEST_F(ViewManagerTest, RegistersSourceResizeModeAndTintColorInOrderOnTheBuilderPassedIn) {
  ASSERT_TRUE(host.Start(PICTAVO_LIBRARY));
  const auto props = host.RegisteredProps();
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].name, "source");
  EXPECT_EQ(props[0].kind, PropKind::Object);
  EXPECT_EQ(props[0].defaultValue, JsValue::Obj());
  EXPECT_EQ(props[1].name, "resizeMode");
  EXPECT_EQ(props[1].kind, PropKind::String);
  EXPECT_EQ(props[1].defaultValue, JsValue(""));
  EXPECT_EQ(props[2].name, "tintColor");
  EXPECT_EQ(props[2].kind, PropKind::Int);
  EXPECT_EQ(props[2].defaultValue, JsValue(int64_t{0}));
  // One builder for the three props: each registration has to go to the builder passed in, as the
  // registry is built from it.
  EXPECT_EQ(props[0].builder, props[1].builder);
  EXPECT_EQ(props[1].builder, props[2].builder);
  // The registry handed back is the one built from that builder.
  EXPECT_EQ(reacthost_standin::Declarations(host.Registry()).size(), 3u);
  EXPECT_EQ(reacthost_standin::CallCount("IPropsRegistryBuilder.build"), 1u);
}

// The steps are made one by one up to the manager, so no context has been handed over when
// registerProps runs.
TEST_F(ViewManagerTest, RegisterPropsWithoutAContextIsRefused) {
  ASSERT_TRUE(host.LoadLibrary(PICTAVO_LIBRARY));
  ASSERT_TRUE(host.MakeFactory());
  ASSERT_TRUE(host.MakeManager());
  void* builder = reacthost_standin::MakePropsRegistryBuilder();
  std::string text;
  EXPECT_NE(ErrorObjectOf([&] { (void)Props()->registerProps(As<react::IPropsRegistryBuilder>(builder)); }, &text),
            nullptr);
  EXPECT_EQ(text.rfind("[com.ulmeda.ixor.InvalidOperationError]: (PictavoComponentViewManager.cpp:", 0), 0u) << text;
  // The refusal comes before the first declaration, so the builder is left as it was.
  EXPECT_TRUE(reacthost_standin::Declarations(builder).empty());
  ixor::detail::RawRelease(builder);
}

TEST_F(ViewManagerTest, ASecondContextReplacesTheFirstAndServesRegisterProps) {
  ASSERT_TRUE(host.LoadLibrary(PICTAVO_LIBRARY));
  ASSERT_TRUE(host.MakeFactory());
  ASSERT_TRUE(host.MakeManager());
  auto* delegate = static_cast<react::IContextDelegate*>(host.ContextDelegate());
  void* first = reacthost_standin::MakeContext();
  void* second = reacthost_standin::MakeContext();
  delegate->updateContext(As<react::IContext>(first));
  EXPECT_EQ(reacthost_standin::RefCount(first), 2u);
  delegate->updateContext(As<react::IContext>(second));
  EXPECT_EQ(reacthost_standin::RefCount(first), 1u) << "the first context is released";
  EXPECT_EQ(reacthost_standin::RefCount(second), 2u);
  // The same context again changes no count.
  delegate->updateContext(As<react::IContext>(second));
  EXPECT_EQ(reacthost_standin::RefCount(second), 2u);
  // Only the manager's reference to the second context is left after this, and registerProps has
  // to work on that alone.
  ixor::detail::RawRelease(first);
  ixor::detail::RawRelease(second);
  void* builder = reacthost_standin::MakePropsRegistryBuilder();
  ixor::Ptr<react::IPropsRegistry> registry = Props()->registerProps(As<react::IPropsRegistryBuilder>(builder));
  EXPECT_EQ(reacthost_standin::Declarations(registry.get()).size(), 3u);
  EXPECT_EQ(reacthost_standin::CallCount("IContext.makeJsObjectBuilder"), 1u);
  ixor::detail::RawRelease(builder);
}

TEST_F(ViewManagerTest, EachMakeViewGivesADistinctImageView) {
  ASSERT_TRUE(host.Start(PICTAVO_LIBRARY));
  ixor::Ptr<view::IView> a = Manager()->makeView();
  ixor::Ptr<view::IView> b = Manager()->makeView();
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(uitoolkit_standin::RefCount(a.get()), 1u) << "the caller's reference only";
  EXPECT_TRUE(a.TryQueryInterface<view::IImageView>());
}

struct FitCase {
  const char* resizeMode;
  uint8_t fit;
};

TEST_F(ViewManagerTest, ResizeModeSetsTheFitByExactName) {
  void* v = StartWithView();
  // The later stretch and repeat rows put another fit on the view before an unknown name, so that
  // falling back to cover is a visible change. Without them "cover " and "" would follow a row
  // that already gave cover, and would pass even if the update did nothing.
  const FitCase cases[] = {
      {"contain", uitoolkit_standin::kContain}, {"cover", uitoolkit_standin::kCover},
      {"stretch", uitoolkit_standin::kStretch}, {"repeat", uitoolkit_standin::kRepeat},
      {"center", uitoolkit_standin::kCenter},   {"Center", uitoolkit_standin::kCover},
      {"stretch", uitoolkit_standin::kStretch}, {"cover ", uitoolkit_standin::kCover},
      {"repeat", uitoolkit_standin::kRepeat},   {"", uitoolkit_standin::kCover},
      {"CONTAIN", uitoolkit_standin::kCover},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(host.UpdateProps(v, JsValue::Obj({{"resizeMode", c.resizeMode}})));
    EXPECT_EQ(ReadView(v).fit, c.fit) << "'" << c.resizeMode << "'";
  }
  // The loop above logged lines of its own; only the update that follows is to be compared.
  ixor_standin::ClearLog();
  ASSERT_TRUE(host.UpdateProps(v, JsValue::Obj({{"resizeMode", "center"}})));
  EXPECT_EQ(ImageLogLines(), (std::vector<std::string>{"1 PictavoComponentViewManager::setResizeMode",
                                                        "1 PictavoComponentViewManager::convertToFit"}));
}

TEST_F(ViewManagerTest, OnlyResizeModeAndSourceAreRead) {
  void* v = StartWithView();
  uitoolkit_standin::ResetCounts();
  reacthost_standin::ResetCounts();
  ASSERT_TRUE(host.UpdateProps(v, JsValue::Obj({{"tintColor", 5}, {"other", "x"}})));
  ASSERT_TRUE(host.UpdateProps(v, JsValue::Obj()));
  // Two updates, two walks over the keys: an unknown key is passed over without asking for its
  // value or type.
  EXPECT_EQ(reacthost_standin::CallCount("IJsObject.getAllKeys"), 2u);
  for (const char* op : {"IJsObject.getString", "IJsObject.getObject", "IJsObject.getDouble",
                         "IJsObject.getElementValueType", "IContext.getEventEmitter"}) {
    EXPECT_EQ(reacthost_standin::CallCount(op), 0u) << op;
  }
  for (const char* op : {"IImageView.setFit", "IViewModule.makeImageOptionsBuilder", "IViewModule.makeImageLoader"}) {
    EXPECT_EQ(uitoolkit_standin::CallCount(op), 0u) << op;
  }
}

TEST_F(ViewManagerTest, AViewThatIsNoImageViewGetsNoFitAndNoLoad) {
  ASSERT_TRUE(host.Start(PICTAVO_LIBRARY));
  // If a load were started by mistake, it would be recorded here and found by TakeLoadCalls below.
  uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kRecord);
  // A host object that answers no IImageView query stands in for another kind of view.
  void* notAnImageView = reacthost_standin::MakeJsObjectBuilder();
  void* update = reacthost_standin::MakeJsObject(
      JsValue::Obj({{"resizeMode", "center"}, {"source", Source({{"uri", DataUri("a.png")}})}}));
  // As is a plain cast and checks nothing, so the manager itself has to find out by a query that
  // this view takes no fit.
  Props()->updateProps(As<view::IView>(notAnImageView), As<react::IJsObject>(update));
  EXPECT_EQ(uitoolkit_standin::CallCount("IImageView.setFit"), 0u);
  EXPECT_TRUE(uitoolkit_standin::TakeLoadCalls().empty());
  ixor::detail::RawRelease(update);
  ixor::detail::RawRelease(notAnImageView);
}

TEST_F(ViewManagerTest, LayoutSetsTheViewToTheContentFramesSize) {
  void* v = StartWithView();
  ixor_standin::ClearLog();
  ASSERT_TRUE(host.SetLayout(v, 1920, 1080));
  EXPECT_EQ(ReadView(v).width, 1920.0f);
  EXPECT_EQ(ReadView(v).height, 1080.0f);
  // 0.5 and 33.25 have exact float values, so equality shows that the size is passed on without
  // rounding to whole units.
  ASSERT_TRUE(host.SetLayout(v, 0.5f, 33.25f));
  EXPECT_EQ(ReadView(v).width, 0.5f);
  EXPECT_EQ(ReadView(v).height, 33.25f);
  EXPECT_EQ(ImageLogLines(), (std::vector<std::string>{"1 PictavoComponentViewManager::updateLayout",
                                                        "1 PictavoComponentViewManager::updateLayout"}));
}

// Layout takes the frame from the layout and then the size from the frame. Each step fails in
// turn, and the view must keep the width of 300 it had and not take 640.
TEST_F(ViewManagerTest, AFailedFrameLeavesTheSizeAlone) {
  void* v = StartWithView();
  ASSERT_TRUE(host.SetLayout(v, 300, 200));
  for (const char* op : {"ILayout.getContentFrame", "IFrame.getSize"}) {
    // The call's own name serves as the message, so the error text shows which step failed; for
    // IFrame.getSize the frame call before it has to succeed.
    reacthost_standin::FailNth(op, 1, "com.ulmeda.ixor.InvalidArgumentError", op);
    const auto result = host.SetLayout(v, 640, 480);
    EXPECT_FALSE(result) << op;
    EXPECT_EQ(result.error, std::string("[com.ulmeda.ixor.InvalidArgumentError]: ") + op);
    EXPECT_EQ(ReadView(v).width, 300.0f) << op;
  }
}

}  // namespace
}  // namespace component_test
