/*
 * Checks that the declared interfaces, their tables and the descriptor data agree on the position
 * of each method tested. The facade test points interface pointers at a table of recorders: SlotOf
 * runs one facade call, the recorder it reaches stores its number in g_lastSlot, and that number
 * is compared with the expected slot. The other tests compare slot counts, names, hashes, byte
 * offsets and descriptors with fixed values. As the recorders share one global, each call has to
 * be made and read before the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "framework/abi/catalogue-gen.h"
#include "framework/abi/interfaces-gen.h"
#include "framework/detail/call-impl.h"

namespace {

using ixor::View;
namespace core = ixor::iface::com::ulmeda::ixor;
namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;
namespace react = ixor::iface::com::ulmeda::tavrin::uitoolkit::react;

// A table whose every slot records its own number and answers "no error, value 0" in both integer
// result registers, which is a valid answer for every table form of the catalogue.
size_t g_lastSlot = ~size_t{0};
// Being a template on K, it has a different address for each slot, and the number is part of the
// function. Arguments a facade passes after the object are left unread.
template <size_t K>
ixor::detail::AbiPair<uint64_t> Recorder(void*) {
  g_lastSlot = K;
  return {0, nullptr};
}
// Expands to one address for each index in order, so entry 0 is Recorder<0>, entry 1 is
// Recorder<1> and so on.
template <size_t... K>
constexpr std::array<const void*, sizeof...(K)> MakeRecorders(std::index_sequence<K...>) {
  return {reinterpret_cast<const void*>(&Recorder<K>)...};
}
// 48 entries cover the largest table used here, IImageView with 47 slots. A larger interface needs
// a larger number, or a call could read past the end.
const auto kRecorders = MakeRecorders(std::make_index_sequence<48>{});

struct Recording {
  // The word an interface pointer leads to. As gives out this member's address, so the Recording
  // has to outlive the pointers taken from it.
  const void* table = kRecorders.data();
  template <class I>
  I* As() {
    return reinterpret_cast<I*>(&table);
  }
};

template <class F>
size_t SlotOf(F&& call) {
  // Reset to a number no slot has, so that a call which reaches no recorder does not pass with the
  // number left by the call before.
  g_lastSlot = ~size_t{0};
  call();
  return g_lastSlot;
}

TEST(Catalogue, FacadesCallTheSlotsOfTheSlotRule) {
  Recording r;
  // The same one-word object can pose as any interface, since a facade needs nothing from it but
  // the table.
  auto* iv = r.As<view::IImageView>();
  view::Fit fit = view::Fit::CENTER;
  EXPECT_EQ(SlotOf([&] { iv->setImage(nullptr); }), 42u);  // after IView's 42 slots: byte offset 336
  // Slots 43 and 44 lie between setImage and setFit and must keep their places, or setFit and
  // getFit would call the wrong functions.
  EXPECT_EQ(SlotOf([&] { iv->setFit(fit); }), 45u);
  EXPECT_EQ(SlotOf([&] { (void)iv->getFit(); }), 46u);
  // The same pointer serves as its base IView.
  EXPECT_EQ(SlotOf([&] { iv->setSize({1, 2}); }), 10u);
  EXPECT_EQ(SlotOf([&] { (void)iv->getSize(); }), 14u);

  auto* vm = r.As<view::IViewModule>();
  EXPECT_EQ(SlotOf([&] { (void)vm->makeImageView(); }), 12u);
  EXPECT_EQ(SlotOf([&] { (void)vm->makeImageLoader(); }), 13u);
  EXPECT_EQ(SlotOf([&] { (void)vm->makeImageOptionsBuilder(); }), 14u);
  EXPECT_EQ(SlotOf([&] { (void)vm->getImageCacheManager(); }), 15u);

  // Methods of an interface that adds directly to IStandard begin at 3, after addRef, release and
  // the query in slots 0 to 2.
  auto* loader = r.As<view::IImageLoader>();
  EXPECT_EQ(SlotOf([&] { (void)loader->load("u", nullptr, nullptr); }), 3u);
  EXPECT_EQ(SlotOf([&] { (void)loader->prefetch("u", nullptr, nullptr); }), 4u);

  auto* builder = r.As<view::IImageOptionsBuilder>();
  view::ImageCachePreference pref = view::ImageCachePreference::RELOAD;
  view::AspectRatioMode mode = view::AspectRatioMode::KEEP_ASPECT_RATIO;
  EXPECT_EQ(SlotOf([&] { builder->priority(2); }), 3u);
  EXPECT_EQ(SlotOf([&] { builder->cachePreference(pref); }), 4u);
  EXPECT_EQ(SlotOf([&] { builder->preferredSize({3, 4}); }), 5u);
  EXPECT_EQ(SlotOf([&] { builder->aspectRatioMode(mode); }), 7u);
  // Slots 8 to 10 are not called here but are still taken; if one were dropped from the
  // declaration, build would move down and fail this check.
  EXPECT_EQ(SlotOf([&] { (void)builder->build(); }), 11u);

  auto* js = r.As<react::IJsObject>();
  EXPECT_EQ(SlotOf([&] { (void)js->getAllKeys(); }), 3u);
  EXPECT_EQ(SlotOf([&] { (void)js->getElementValueType("k"); }), 4u);
  EXPECT_EQ(SlotOf([&] { (void)js->getString("k"); }), 7u);
  EXPECT_EQ(SlotOf([&] { (void)js->getDouble("k"); }), 9u);
  EXPECT_EQ(SlotOf([&] { (void)js->getObject("k"); }), 12u);

  auto* props = r.As<react::IPropsRegistryBuilder>();
  EXPECT_EQ(SlotOf([&] { (void)props->stringPropWithDefault("a", "b"); }), 4u);
  EXPECT_EQ(SlotOf([&] { (void)props->intPropWithDefault("a", 1); }), 10u);
  EXPECT_EQ(SlotOf([&] { (void)props->objectPropWithDefault("a", nullptr); }), 14u);
  EXPECT_EQ(SlotOf([&] { (void)props->build(); }), 15u);

  EXPECT_EQ(SlotOf([&] { (void)r.As<react::IJsObjectBuilder>()->setDouble("k", 1.0); }), 7u);
  EXPECT_EQ(SlotOf([&] { (void)r.As<react::IJsObjectBuilder>()->build(); }), 11u);
  EXPECT_EQ(SlotOf([&] { (void)r.As<react::IContext>()->getEventEmitter(); }), 3u);
  EXPECT_EQ(SlotOf([&] { (void)r.As<react::IContext>()->makeJsObjectBuilder(); }), 5u);
  EXPECT_EQ(SlotOf([&] { r.As<react::IEventEmitter>()->emit(nullptr, "e"); }), 3u);
  EXPECT_EQ(SlotOf([&] { r.As<react::IEventEmitter>()->emitWithPayload(nullptr, "e", nullptr); }), 4u);
  EXPECT_EQ(SlotOf([&] { (void)r.As<react::ILayout>()->getContentFrame(); }), 3u);
  EXPECT_EQ(SlotOf([&] { (void)r.As<react::IFrame>()->getSize(); }), 4u);
  EXPECT_EQ(SlotOf([&] { (void)r.As<core::IProcess>()->getComponent("p"); }), 3u);
  EXPECT_EQ(SlotOf([&] { (void)r.As<core::IProcess>()->makeError("t", "m"); }), 5u);
  EXPECT_EQ(SlotOf([&] { (void)r.As<core::IError>()->getTypes(); }), 3u);
  EXPECT_EQ(SlotOf([&] { (void)r.As<core::IError>()->getMessage(); }), 4u);
  EXPECT_EQ(SlotOf([&] { r.As<core::ILogger>()->log(core::LogLevel::INFO, "m", nullptr); }), 3u);
  EXPECT_EQ(SlotOf([&] { (void)r.As<core::ILogger>()->isEnabled(core::LogLevel::INFO); }), 4u);
  EXPECT_EQ(SlotOf([&] { (void)r.As<core::ILogger>()->getChild("c"); }), 5u);
  EXPECT_EQ(SlotOf([&] { r.As<view::IImageCacheManager>()->clear(view::CacheType::MEMORY); }), 3u);
  // The query is the last of the three slots every table starts with.
  EXPECT_EQ(SlotOf([&] { (void)r.As<core::IStandard>()->tryQueryInterface("n", 0, 0); }), 2u);
}

TEST(Catalogue, SlotCountsAndIdentities) {
  // No methods of its own: the count is just the three slots of IStandard.
  EXPECT_EQ(react::IPropsRegistry::kSlotCount, 3u);
  EXPECT_EQ(view::IView::kSlotCount, 42u);
  // The 42 slots of IView plus the five that IImageView adds, 42 to 46.
  EXPECT_EQ(view::IImageView::kSlotCount, 47u);
  EXPECT_EQ(view::IViewModule::kSlotCount, 24u);
  EXPECT_EQ(core::IStandard::kName.sv(), "com.ulmeda.ixor.IStandard");
  // A query carries both the name and the hash, so both are pinned to literal values here.
  EXPECT_EQ(core::IStandard::kTypeHash, 0xb9e8c75cu);
  EXPECT_EQ(core::IProcess::kTypeHash, 0xa27169e6u);
  EXPECT_EQ(view::IImageView::kName.sv(), "com.ulmeda.tavrin.uitoolkit.view.IImageView");
  static_assert(std::is_same_v<view::IImageView::Base, view::IView>);
  // These sizes are part of what crosses the table, so a change in one should stop the build and
  // not wait for a run.
  static_assert(sizeof(view::Fit) == 1 && sizeof(react::JsType) == 1 && sizeof(ixor::iface::com::ulmeda::tavrin::uitoolkit::graphics::Size) == 8);
  static_assert(sizeof(core::LogLevel) == 1 && static_cast<int>(core::LogLevel::FATAL) == 4);
}

TEST(Catalogue, ImplementationTablesHoldExactlyTheirSlots) {
  using ixor::detail::ixor_base::InterfaceTable;
  // Size and offsets depend on the layout of the table alone, so a binder with nothing in it is
  // enough.
  struct NoBinder {};
  EXPECT_EQ(sizeof(InterfaceTable<react::IPayloadDelegate>::Entries<NoBinder>::Table), 4 * 8u);
  // An offset is the slot number times 8: getPayload is slot 3, so 24, and onPrefetchComplete at
  // 64 is slot 8.
  EXPECT_EQ(offsetof(InterfaceTable<react::IPayloadDelegate>::Entries<NoBinder>::Table, getPayload), 24u);
  EXPECT_EQ(offsetof(InterfaceTable<view::IImageLoadListener>::Entries<NoBinder>::Table, onPrefetchComplete), 64u);
  EXPECT_EQ(offsetof(InterfaceTable<react::IPropsDelegate>::Entries<NoBinder>::Table, updateProps), 32u);
  EXPECT_EQ(offsetof(InterfaceTable<core::IDso>::Entries<NoBinder>::Table, getTypeResolver), 32u);
}

// The descriptor data that the type library is built from agrees with the C++ declarations.
TEST(Catalogue, DescriptorsAgreeWithDeclarations) {
  // Looks through the descriptors by the text of the name and gives null when there is none, which
  // is why each use below asserts before reading the result.
  auto find = [](const char* name) -> const ixor::catalogue::InterfaceDesc* {
    for (const auto& i : ixor::catalogue::kInterfaces)
      if (std::string(i.name) == name) return &i;
    return nullptr;
  };
  const auto* imageView = find("com.ulmeda.tavrin.uitoolkit.view.IImageView");
  ASSERT_NE(imageView, nullptr);
  EXPECT_EQ(imageView->typeHash, view::IImageView::kTypeHash);
  EXPECT_STREQ(imageView->base, "com.ulmeda.tavrin.uitoolkit.view.IView");
  // Asserted, not just expected, because the lines below index into the methods.
  ASSERT_EQ(imageView->methodCount, 5u);
  EXPECT_STREQ(imageView->methods[0].name, "setImage");
  // Descriptor slots count from the start of the whole table, base included, as the constant in
  // the declaration does.
  EXPECT_EQ(imageView->methods[0].slot, view::IImageView::k_setImage_slot);
  // A placeholder keeps slot 43 occupied, so the methods after it stay where callers look for
  // them.
  EXPECT_TRUE(imageView->methods[1].placeholder);
  const auto* standard = find("com.ulmeda.ixor.IStandard");
  ASSERT_NE(standard, nullptr);
  // IStandard is the root, so it has no base to name.
  EXPECT_EQ(standard->base, nullptr);
  // addRef and release have no error word to return, while the query can fail and has one.
  EXPECT_TRUE(standard->methods[0].infallible && standard->methods[1].infallible && !standard->methods[2].infallible);
  size_t registered = 0;
  // Each comparison adds 0 or 1. A negative position marks an error class that is left out of the
  // count.
  for (const auto& e : ixor::catalogue::kErrors) registered += e.position >= 0;
  EXPECT_EQ(registered, 15u);
}

}  // namespace
