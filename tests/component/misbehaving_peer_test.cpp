// Peers that answer a call with neither an object nor an error: the component reports a clear error
// instead of reaching through a null pointer or handing it on. The peers are hand-laid here, a context
// and a layout that answer every factory call with {null, no error}, or armed in the host stand-in.
#include <cstdint>
#include <string>

#include "support/component_test.h"

namespace component_test {
namespace {

// The two words that a slot returns. Both null is the answer under test: no object, and no error
// to explain it.
struct Pair {
  void* value;
  void* error;
};

// Fills the first two slots of both tables. The hand-laid objects live as long as the program, so
// there is nothing to count.
void NoCount(void*) noexcept {}
Pair AnswerNothing(void*) noexcept { return {nullptr, nullptr}; }
// Answers every query with nothing, so these peers offer no interface beyond the one they are cast
// to.
Pair QueryNothing(void*, const char*, uint64_t, int32_t, int32_t) noexcept { return {nullptr, nullptr}; }

// IContext: getEventEmitter (3) and makeJsObjectBuilder (5) give nothing.
const void* const kContextTable[6] = {
    reinterpret_cast<const void*>(&NoCount),       reinterpret_cast<const void*>(&NoCount),
    reinterpret_cast<const void*>(&QueryNothing),  reinterpret_cast<const void*>(&AnswerNothing),
    nullptr,                                       reinterpret_cast<const void*>(&AnswerNothing)};
// ILayout: getContentFrame (3) gives nothing.
const void* const kLayoutTable[8] = {
    reinterpret_cast<const void*>(&NoCount), reinterpret_cast<const void*>(&NoCount),
    reinterpret_cast<const void*>(&QueryNothing), reinterpret_cast<const void*>(&AnswerNothing)};

// An object is reached here through a pointer whose first word is the address of its table. This
// variable is that word, so its own address, &silentContext, serves as the object.
const void* const* silentContext = kContextTable;
const void* const* silentLayout = kLayoutTable;

class MisbehavingPeerTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kRecord);
    view_ = StartWithView();
    // The silent context comes last, because bringing up the view needs a working one: registering
    // props already asks the context for an object builder.
    static_cast<react::IContextDelegate*>(host.ContextDelegate())->updateContext(As<react::IContext>(&silentContext));
  }

  // Checks the start of the text for the error type and the rest for the reason. The source
  // position after the parenthesis is left open, as it differs between the callers.
  static void ExpectRefusal(const std::string& text, const char* what) {
    EXPECT_EQ(text.rfind("[com.ulmeda.ixor.InvalidOperationError]: (", 0), 0u) << text;
    EXPECT_NE(text.find(what), std::string::npos) << text;
  }

  void* view_ = nullptr;
};

// The refusal has to come before the first declaration, so that a failed registration leaves the
// registry builder empty. The builder belongs to the test, which releases it at the end.
TEST_F(MisbehavingPeerTest, AContextWithoutObjectBuilderFailsRegisterProps) {
  void* builder = reacthost_standin::MakePropsRegistryBuilder();
  std::string text;
  EXPECT_NE(ErrorObjectOf([&] { (void)Props()->registerProps(As<react::IPropsRegistryBuilder>(builder)); }, &text), nullptr);
  ExpectRefusal(text, "makeJsObjectBuilder returned no builder");
  EXPECT_TRUE(reacthost_standin::Declarations(builder).empty());
  ixor::detail::RawRelease(builder);
}

// The emitter is fetched before the loader is made, so a missing emitter must leave no loader and
// no load behind.
TEST_F(MisbehavingPeerTest, AContextWithoutEmitterFailsTheReloadBeforeAnyLoad) {
  const auto result = host.UpdateProps(view_, JsValue::Obj({{"source", Source({{"uri", "u"}})}}));
  EXPECT_FALSE(result);
  ExpectRefusal(result.error, "getEventEmitter returned no emitter");
  EXPECT_EQ(uitoolkit_standin::CallCount("IViewModule.makeImageLoader"), 0u);
  EXPECT_TRUE(uitoolkit_standin::TakeLoadCalls().empty());
}

// A good layout sets 40 by 30 first. The width still being 40 afterwards shows that the failed
// update did not touch the view.
TEST_F(MisbehavingPeerTest, ALayoutWithoutFrameFailsTheUpdateAndKeepsTheSize) {
  ASSERT_TRUE(host.SetLayout(view_, 40, 30));
  std::string text;
  EXPECT_NE(ErrorObjectOf([&] { Layout()->updateLayout(As<view::IView>(view_), As<react::ILayout>(&silentLayout)); }, &text),
            nullptr);
  ExpectRefusal(text, "getContentFrame returned no frame");
  uitoolkit_standin::ViewState state;
  ASSERT_TRUE(uitoolkit_standin::ReadView(view_, &state));
  EXPECT_EQ(state.width, 40.0f);
}

// Peers armed to answer a call that promises an object with none: the component does not hand that
// null on where it promises an object itself (a view, a registry, the "source" default, a payload).
class NothingBuiltTest : public ComponentTest {
 protected:
  // Stops short of registering props, so that the tests can arm a peer first and then make the
  // registration, or the view, themselves.
  void SetUp() override {
    ComponentTest::SetUp();
    ASSERT_TRUE(host.LoadLibrary(PICTAVO_LIBRARY));
    ASSERT_TRUE(host.MakeFactory());
    ASSERT_TRUE(host.MakeManager());
    ASSERT_TRUE(host.GiveContext());
  }
};

// The empty object serves as the default of the "source" prop. It must be checked before it is
// passed on, hence no call of objectPropWithDefault at all.
TEST_F(NothingBuiltTest, AnEmptyDefaultThatIsNotBuiltFailsRegisterPropsBeforeAnyDeclaration) {
  reacthost_standin::AnswerNothingNth("IJsObjectBuilder.build", 1);
  void* builder = reacthost_standin::MakePropsRegistryBuilder();
  std::string text;
  EXPECT_NE(ErrorObjectOf([&] { (void)Props()->registerProps(As<react::IPropsRegistryBuilder>(builder)); }, &text), nullptr);
  // The file name in the prefix shows that the library itself raised the error at the point where
  // the object was missing, instead of passing on something from a peer.
  EXPECT_EQ(text.rfind("[com.ulmeda.ixor.InvalidOperationError]: (PictavoComponentViewManager.cpp:", 0), 0u) << text;
  EXPECT_NE(text.find("build returned no object"), std::string::npos) << text;
  EXPECT_EQ(reacthost_standin::CallCount("IPropsRegistryBuilder.objectPropWithDefault"), 0u);
  ixor::detail::RawRelease(builder);
}

// The toolkit's call ends without an error, so makeView has to notice the missing view itself;
// otherwise the host would receive a null as a success.
TEST_F(NothingBuiltTest, NoImageViewFromTheToolkitIsNoViewForTheHost) {
  uitoolkit_standin::AnswerNothingNth("IViewModule.makeImageView", 1);
  std::string text;
  EXPECT_NE(ErrorObjectOf([&] { (void)Manager()->makeView(); }, &text), nullptr);
  EXPECT_EQ(text.rfind("[com.ulmeda.ixor.InvalidOperationError]: (PictavoComponentViewManager.cpp:", 0), 0u) << text;
  EXPECT_NE(text.find("makeImageView returned no image view"), std::string::npos) << text;
}

TEST_F(NothingBuiltTest, NoRegistryFromTheBuilderIsNoRegistryForTheHost) {
  // This is the registry builder's build, not the object builder's: the default is made and the
  // props are declared as usual, and only the final result is missing.
  reacthost_standin::AnswerNothingNth("IPropsRegistryBuilder.build", 1);
  void* builder = reacthost_standin::MakePropsRegistryBuilder();
  std::string text;
  EXPECT_NE(ErrorObjectOf([&] { (void)Props()->registerProps(As<react::IPropsRegistryBuilder>(builder)); }, &text), nullptr);
  EXPECT_EQ(text.rfind("[com.ulmeda.ixor.InvalidOperationError]: (PictavoComponentViewManager.cpp:", 0), 0u) << text;
  EXPECT_NE(text.find("build returned no registry"), std::string::npos) << text;
  ixor::detail::RawRelease(builder);
}

// A payload is built while the emitter asks for it, so the error travels from the delegate through
// the emit and back out of the toolkit's callback.
TEST_F(NothingBuiltTest, APayloadThatIsNotBuiltFailsItsEventWithTheLibrarysError) {
  // Registering props uses IJsObjectBuilder.build too, for the default, so it has to be over
  // before that operation is armed below.
  ASSERT_TRUE(host.RegisterProps());
  uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kManual);
  void* v = nullptr;
  ASSERT_TRUE(host.MakeView(&v));
  ASSERT_TRUE(host.UpdateProps(v, JsValue::Obj({{"source", Source({{"uri", "u"}})}})));
  const auto calls = uitoolkit_standin::TakeLoadCalls();
  ASSERT_EQ(calls.size(), 1u);
  struct Case {
    const char* what;
    std::string (*call)(uint64_t);
  };
  const Case cases[] = {
      {"progress", [](uint64_t id) { return uitoolkit_standin::CallOnProgress(id, 0.5f); }},
      {"success", [](uint64_t id) { return uitoolkit_standin::CallOnSuccess(id, 4, 4); }},
  };
  for (const auto& c : cases) {
    // Armed again for each case, as both callbacks build one payload and each needs its own
    // missing object.
    reacthost_standin::AnswerNothingNth("IJsObjectBuilder.build", 1);
    const std::string error = c.call(calls[0].id);
    EXPECT_EQ(error.rfind("[com.ulmeda.ixor.InvalidOperationError]: (PictavoLoader.cpp:", 0), 0u) << c.what << ": " << error;
    EXPECT_NE(error.find("build returned no object"), std::string::npos) << c.what << ": " << error;
    // For the success case this also means that no load end event follows the load event that
    // failed.
    EXPECT_TRUE(reacthost_standin::TakeEvents().empty()) << c.what;
  }
}

}  // namespace
}  // namespace component_test
