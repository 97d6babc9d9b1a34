// The props registry builder and registry, and layouts with their content frames.
#include "host_test.h"

namespace reacthost_test {
namespace {

using reacthost_standin::Declarations;
using reacthost_standin::PropDeclaration;
using reacthost_standin::PropKind;

// Slot 4 takes the name and the default as pointer and length pairs, so neither needs a
// terminating zero. The result carries either a returned builder, which the caller must release,
// or an error.
WordPair StringProp(void* builder, std::string_view name, std::string_view value) {
  return CallSlot<WordPair>(builder, 4, name.data(), uint64_t{name.size()}, value.data(), uint64_t{value.size()});
}
WordPair IntProp(void* builder, std::string_view name, int64_t value) {
  return CallSlot<WordPair>(builder, 10, name.data(), uint64_t{name.size()}, value);
}
// Slot 14 takes the default as an object pointer. It is passed on unchanged, so the refusal test
// can hand in null.
WordPair ObjectProp(void* builder, std::string_view name, void* value) {
  return CallSlot<WordPair>(builder, 14, name.data(), uint64_t{name.size()}, value);
}

class PropsTest : public HostTest {};

TEST_F(PropsTest, TheRegistryHoldsEachDeclarationInOrderWithItsKindAndDefault) {
  void* builder = reacthost_standin::MakePropsRegistryBuilder();
  void* def = reacthost_standin::MakeJsObject(JsValue::Obj({{"uri", ""}}));
  void* r1 = ValueOf(ObjectProp(builder, "source", def));
  standin::Release(def);  // read at once: the builder needs no reference of its own
  void* r2 = ValueOf(StringProp(builder, "resizeMode", ""));
  // Through a returned builder: the same declarations.
  void* r3 = ValueOf(IntProp(r2, "tintColor", int64_t{-1} << 40));
  EXPECT_NE(r1, builder);
  // Slot 15 builds the registry from the first builder, although the third declaration was made
  // through r2.
  void* registry = ValueOf(CallSlot<WordPair>(builder, 15));

  const std::vector<PropDeclaration> declared = Declarations(registry);
  ASSERT_EQ(declared.size(), 3u);
  EXPECT_EQ(declared[0].name, "source");
  EXPECT_EQ(declared[0].kind, PropKind::Object);
  EXPECT_EQ(declared[0].defaultValue, JsValue::Obj({{"uri", ""}}));
  EXPECT_EQ(declared[0].builder, builder);
  EXPECT_EQ(declared[1].name, "resizeMode");
  EXPECT_EQ(declared[1].kind, PropKind::String);
  EXPECT_EQ(declared[1].defaultValue, JsValue(""));
  EXPECT_EQ(declared[2].name, "tintColor");
  EXPECT_EQ(declared[2].kind, PropKind::Int);
  EXPECT_EQ(declared[2].defaultValue, JsValue(int64_t{-1} << 40));
  EXPECT_EQ(declared[2].builder, r2) << "the builder the call went to is recorded";

  // The registry is fixed when built; the builder goes on.
  standin::Release(ValueOf(StringProp(builder, "late", "x")));
  EXPECT_EQ(Declarations(registry).size(), 3u);
  // The late declaration makes four for the first builder and for r3 alike, as the builders share
  // one list, while the registry keeps its three.
  EXPECT_EQ(Declarations(builder).size(), 4u);
  EXPECT_EQ(Declarations(r3).size(), 4u);
  // An address that is no builder or registry must give an empty list.
  int unrelated = 0;
  EXPECT_TRUE(Declarations(&unrelated).empty());

  for (void* p : {r1, r2, r3, registry, builder}) standin::Release(p);
}

TEST_F(PropsTest, BadDeclarationsAreRefused) {
  void* builder = reacthost_standin::MakePropsRegistryBuilder();
  WordPair r = ObjectProp(builder, "source", nullptr);
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(TakeError(r.error), "[com.ulmeda.ixor.InvalidArgumentError]: null object default");
  // Called directly because a string_view may not pair a null pointer with length 2, so StringProp
  // cannot express this call.
  r = CallSlot<WordPair>(builder, 4, static_cast<const char*>(nullptr), uint64_t{2}, "", uint64_t{0});
  EXPECT_EQ(TakeError(r.error), "[com.ulmeda.ixor.InvalidArgumentError]: null prop name with a non-zero length");
  // A refused call must leave nothing behind in the list.
  EXPECT_TRUE(Declarations(builder).empty());
  standin::Release(builder);
}

TEST_F(PropsTest, ALayoutGivesAFrameOfItsSize) {
  // Both sizes are exact as floats, so they can be compared without a tolerance.
  void* layout = reacthost_standin::MakeLayout(1920, 1080.5f);
  void* frame = ValueOf(CallSlot<WordPair>(layout, 3));
  standin::SizePair size = CallSlot<standin::SizePair>(frame, 4);
  EXPECT_EQ(size.error, nullptr);
  EXPECT_EQ(size.value.width, 1920.0f);
  EXPECT_EQ(size.value.height, 1080.5f);
  void* another = ValueOf(CallSlot<WordPair>(layout, 3));
  EXPECT_NE(another, frame) << "a new frame per call";
  // Counted while both frames are still held, so it must come before the releases.
  EXPECT_EQ(reacthost_standin::LiveObjects("IFrame"), 2);
  standin::Release(another);
  standin::Release(frame);
  standin::Release(layout);
}

}  // namespace
}  // namespace reacthost_test
