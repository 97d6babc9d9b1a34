// Peers that answer a call with neither an object nor an error: the component reports a clear error
// instead of reaching through a null pointer. The peers are hand-laid here, a context and a layout
// that answer every factory call with {null, no error}.
#include <cstdint>
#include <string>

#include "support/component_test.h"

namespace component_test {
namespace {

struct Pair {
  void* value;
  void* error;
};

void NoCount(void*) noexcept {}
Pair AnswerNothing(void*) noexcept { return {nullptr, nullptr}; }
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

const void* const* silentContext = kContextTable;
const void* const* silentLayout = kLayoutTable;

class MisbehavingPeerTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kRecord);
    view_ = StartWithView();
    static_cast<react::IContextDelegate*>(host.ContextDelegate())->updateContext(As<react::IContext>(&silentContext));
  }

  static void ExpectRefusal(const std::string& text, const char* what) {
    EXPECT_EQ(text.rfind("[com.ulmeda.ixor.InvalidOperationError]: (", 0), 0u) << text;
    EXPECT_NE(text.find(what), std::string::npos) << text;
  }

  void* view_ = nullptr;
};

TEST_F(MisbehavingPeerTest, AContextWithoutObjectBuilderFailsRegisterProps) {
  void* builder = reacthost_standin::MakePropsRegistryBuilder();
  std::string text;
  EXPECT_NE(ErrorObjectOf([&] { (void)Props()->registerProps(As<react::IPropsRegistryBuilder>(builder)); }, &text), nullptr);
  ExpectRefusal(text, "makeJsObjectBuilder returned no builder");
  EXPECT_TRUE(reacthost_standin::Declarations(builder).empty());
  ixor::detail::RawRelease(builder);
}

TEST_F(MisbehavingPeerTest, AContextWithoutEmitterFailsTheReloadBeforeAnyLoad) {
  const auto result = host.UpdateProps(view_, JsValue::Obj({{"source", Source({{"uri", "u"}})}}));
  EXPECT_FALSE(result);
  ExpectRefusal(result.error, "getEventEmitter returned no emitter");
  EXPECT_EQ(uitoolkit_standin::CallCount("IViewModule.makeImageLoader"), 0u);
  EXPECT_TRUE(uitoolkit_standin::TakeLoadCalls().empty());
}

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

}  // namespace
}  // namespace component_test
