// The view manager factory: the one view type it knows, exactly, and the view module it needs.
#include <string>

#include "support/component_test.h"

namespace component_test {
namespace {

using FactoryTest = ComponentTest;

constexpr const char* kWrongNameError = "[com.ulmeda.ixor.InvalidArgumentError]: Cannot make UI component";
// The line is compared whole, and as the only element of the list, so a second log line for the
// same refusal would fail too.
constexpr const char* kWrongNameLine = "1 ViewManagerFactory::makeViewManager Cannot make UI component";

// Each call must make its own manager. The other interfaces are reached by querying the returned
// IViewManager, which is the way a host gets from the one pointer to the context, props and layout
// delegates.
TEST_F(FactoryTest, MakesANewManagerWithAllFourInterfacesForNativePictavoView) {
  ASSERT_TRUE(host.LoadLibrary(PICTAVO_LIBRARY));
  ASSERT_TRUE(host.MakeFactory());
  auto* factory = static_cast<react::IViewManagerFactory*>(host.Factory());
  ixor::Ptr<react::IViewManager> first = factory->makeViewManager("NativePictavoView");
  ixor::Ptr<react::IViewManager> second = factory->makeViewManager("NativePictavoView");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_TRUE(first.TryQueryInterface<react::IContextDelegate>());
  EXPECT_TRUE(first.TryQueryInterface<react::IPropsDelegate>());
  EXPECT_TRUE(first.TryQueryInterface<react::ILayoutDelegate>());
  // Asking for IStandard must give the very address of the IViewManager pointer, so that pointer
  // can serve as the object's identity.
  EXPECT_EQ(first.TryQueryInterface<ixor::detail::IStandard>().get(), static_cast<void*>(first.get()));
  EXPECT_EQ(ImageLogLines(), std::vector<std::string>{});
}

// The names differ from the known one by case, a trailing space, a missing ending, being empty and
// one extra letter, so neither a prefix match nor a comparison that ignores case or blanks would
// pass.
TEST_F(FactoryTest, EveryOtherNameIsRefusedWithAnInfoLine) {
  ASSERT_TRUE(host.LoadLibrary(PICTAVO_LIBRARY));
  ASSERT_TRUE(host.MakeFactory());
  for (const std::string name : {"nativepictavoview", "NativePictavoView ", "NativePictavo", "", "NativePictavoViews"}) {
    // The log is emptied for each name, so the one expected line must come from this refusal and
    // not from the one before.
    ixor_standin::ClearLog();
    const auto made = host.MakeManager(name);
    EXPECT_FALSE(made) << "'" << name << "'";
    EXPECT_EQ(made.error, kWrongNameError) << "'" << name << "'";
    EXPECT_EQ(ImageLogLines(), std::vector<std::string>{kWrongNameLine}) << "'" << name << "'";
  }
  // A name with an embedded terminator is compared by its length, not cut short.
  auto* factory = static_cast<react::IViewManagerFactory*>(host.Factory());
  std::string text;
  // "NativePictavoView" has 17 characters, so a length of 18 takes in the embedded terminator. A
  // comparison that stopped at the terminator would see the known name and make a manager.
  EXPECT_NE(ErrorObjectOf([&] { (void)factory->makeViewManager(ixor::StringView("NativePictavoView\0", 18)); }, &text),
            nullptr);
  EXPECT_EQ(text, kWrongNameError);
  // The factory is still alive here, so a module reference held by it after the refusals would
  // show as a count above the baseline.
  EXPECT_EQ(uitoolkit_standin::LiveObjects(), live_.toolkit) << "the view module is not kept by a refusal";
}

// Even "other" must get the lookup's error and no refusal line, which fixes the order inside the
// factory: it looks up the module first and compares the name afterwards.
TEST_F(FactoryTest, WithoutTheViewModuleComponentEveryNameGetsTheLookupsError) {
  uitoolkit_standin::Uninstall();
  // The baseline is taken again because the uninstall may itself change the number of live
  // objects.
  live_ = LiveNow();
  ASSERT_TRUE(host.LoadLibrary(PICTAVO_LIBRARY));
  ASSERT_TRUE(host.MakeFactory());
  for (const std::string name : {"NativePictavoView", "other"}) {
    ixor_standin::ClearLog();
    const auto made = host.MakeManager(name);
    EXPECT_FALSE(made) << name;
    EXPECT_NE(made.error.find("/com.ulmeda.tavrin.uitoolkit.view"), std::string::npos) << made.error;
    EXPECT_EQ(ImageLogLines(), std::vector<std::string>{}) << name;
  }
}

// Here the lookup finds a component, but the query for IViewModule finds nothing. The factory must
// turn that into an error of its own for either name, since the module is needed before the name
// is looked at.
TEST_F(FactoryTest, AComponentWithoutIViewModuleIsAnErrorNotANullModule) {
  uitoolkit_standin::Uninstall();
  uitoolkit_standin::InstallWithoutViewModule();
  // Counted after the installation, so the component itself belongs to the baseline and only a
  // reference kept by the factory would raise the count.
  const int64_t before = uitoolkit_standin::LiveObjects();
  ASSERT_TRUE(host.LoadLibrary(PICTAVO_LIBRARY));
  ASSERT_TRUE(host.MakeFactory());
  for (const std::string name : {"NativePictavoView", "other"}) {
    const auto made = host.MakeManager(name);
    EXPECT_FALSE(made) << name;
    // A result of 0 from rfind with position 0 means that the text starts with this prefix. The
    // prefix ends before the source line number, so moving code in the factory does not break the
    // test.
    EXPECT_EQ(made.error.rfind("[com.ulmeda.ixor.InvalidOperationError]: (ViewManagerFactory.cpp:", 0), 0u) << made.error;
    EXPECT_NE(made.error.find("does not answer IViewModule"), std::string::npos) << made.error;
  }
  EXPECT_EQ(uitoolkit_standin::LiveObjects(), before) << "the component's reference is given back";
  uitoolkit_standin::Uninstall();
  // The component installed by this test is gone now, so the fixture's baseline has to follow.
  live_.toolkit = uitoolkit_standin::LiveObjects();
}

// The interface name is the same in both queries and only the hash differs, by one in its last
// digit: ...86 gives the factory itself, ...87 an AbiBreakError instead of an empty result.
TEST_F(FactoryTest, TheFactoryAnswersItsInterfaceOnlyUnderItsOwnHash) {
  ASSERT_TRUE(host.LoadLibrary(PICTAVO_LIBRARY));
  ASSERT_TRUE(host.MakeFactory());
  ixor::View<ixor::detail::IStandard> factory(static_cast<ixor::detail::IStandard*>(host.Factory()));
  ixor::Ptr<ixor::detail::IStandard> same =
      factory->tryQueryInterface(react::IViewManagerFactory::kName, static_cast<int32_t>(0x21a89486u), 0);
  EXPECT_EQ(same.get(), factory.get());
  std::string text;
  EXPECT_NE(ErrorObjectOf([&] { (void)factory->tryQueryInterface(react::IViewManagerFactory::kName, 0x21a89487, 0); }, &text),
            nullptr);
  EXPECT_EQ(text.rfind("[com.ulmeda.ixor.AbiBreakError]", 0), 0u) << text;
}

}  // namespace
}  // namespace component_test
