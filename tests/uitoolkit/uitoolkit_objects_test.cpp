// The view module, image views, options builders and options, queries, failure injection, counts and
// live objects, called through the stand-in's tables as the library calls them.
#include <functional>

#include "uitoolkit_support.h"

namespace uitoolkit_test {
namespace {

using Objects = UitoolkitTest;

TEST_F(Objects, EachMakerGivesANewObjectOfItsKind) {
  const struct {
    int slot;
    const char* kind;
  } cases[] = {{kMakeImageView, "ImageView"},
               {kMakeImageLoader, "ImageLoader"},
               {kMakeImageOptionsBuilder, "ImageOptionsBuilder"}};
  for (const auto& c : cases) {
    void* a = Make(module_, c.slot);
    void* b = Make(module_, c.slot);
    EXPECT_NE(a, b) << c.kind;
    EXPECT_EQ(uitoolkit_standin::LiveObjects(c.kind), 2) << c.kind;
    EXPECT_EQ(uitoolkit_standin::RefCount(a), 1u) << c.kind;
    standin::Release(a);
    standin::Release(b);
    EXPECT_EQ(uitoolkit_standin::LiveObjects(c.kind), 0) << c.kind;
  }
}

// Slots outside the four makers and the view's five methods abort, naming interface and slot.
TEST_F(Objects, UnimplementedSlotsAbortNamingTheirPlace) {
  // The threadsafe style runs the test binary again for each death check instead of carrying on
  // from a bare fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void* view = Make(module_, kMakeImageView);
  void* loader = Make(module_, kMakeImageLoader);
  EXPECT_DEATH(CallSlot<void>(module_, 3), "IViewModule slot 3 is not implemented");
  EXPECT_DEATH(CallSlot<void>(module_, 23), "IViewModule slot 23 is not implemented");
  EXPECT_DEATH(CallSlot<void>(view, 41), "IImageView slot 41 is not implemented");
  EXPECT_DEATH(CallSlot<void>(view, 43), "IImageView slot 43 is not implemented");
  EXPECT_DEATH(CallSlot<void>(loader, 5), "IImageLoader slot 5 is not implemented");
  // The aborts happen in child processes, so this process still owns both objects and has to
  // release them.
  standin::Release(view);
  standin::Release(loader);
}

TEST_F(Objects, TheCacheManagerIsOneObject) {
  // Unlike the makers, this getter returns the same object each time, but every call adds a
  // reference that the caller must release.
  void* a = Make(module_, kGetImageCacheManager);
  void* b = Make(module_, kGetImageCacheManager);
  EXPECT_EQ(a, b);
  EXPECT_EQ(uitoolkit_standin::RefCount(a), 3u);  // the two callers' and the stand-in's own
  standin::Release(a);
  standin::Release(b);
}

TEST_F(Objects, ANewViewIsEmptyAndCovers) {
  void* view = Make(module_, kMakeImageView);
  // Results come back as a value and an error together; Consume gives an empty string when there
  // was no error.
  SizePair size = CallSlot<SizePair>(view, kGetSize);
  EXPECT_EQ(Consume(size.error), "");
  EXPECT_EQ(size.value.width, 0);
  EXPECT_EQ(size.value.height, 0);
  BytePair fit = CallSlot<BytePair>(view, kGetFit);
  EXPECT_EQ(Consume(fit.error), "");
  EXPECT_EQ(fit.value, uitoolkit_standin::kCover);
  uitoolkit_standin::ViewState state;
  ASSERT_TRUE(uitoolkit_standin::ReadView(view, &state));
  EXPECT_EQ(state.image, nullptr);
  standin::Release(view);
}

TEST_F(Objects, AViewKeepsItsSizeAndFit) {
  void* view = Make(module_, kMakeImageView);
  // 320.5 has an exact float form, so the exact comparison below is sound.
  EXPECT_EQ(Consume(SetSize(view, 320.5f, 240)), "");
  EXPECT_EQ(Consume(SetFit(view, uitoolkit_standin::kRepeat)), "");
  SizePair size = CallSlot<SizePair>(view, kGetSize);
  EXPECT_EQ(size.value.width, 320.5f);
  EXPECT_EQ(size.value.height, 240);
  EXPECT_EQ(CallSlot<BytePair>(view, kGetFit).value, uitoolkit_standin::kRepeat);
  standin::Release(view);
}

TEST_F(Objects, BadViewArgumentsAreRefusedAndChangeNothing) {
  void* view = Make(module_, kMakeImageView);
  // Set to something other than the default cover, so that a refused call which reset the fit
  // would be noticed as well as one which stored the bad value.
  EXPECT_EQ(Consume(SetFit(view, uitoolkit_standin::kContain)), "");
  const std::string invalid = "com.ulmeda.ixor.InvalidArgumentError";
  // The fits 0 to 4 are accepted, as the race test relies on, so 5 is the first value past the
  // end.
  EXPECT_EQ(Types(Consume(SetFit(view, 5))), invalid);
  // The fit is passed by pointer, so null is a separate case from a value out of range.
  EXPECT_EQ(Types(Consume(CallSlot<void*>(view, kSetFit, static_cast<const uint8_t*>(nullptr)))), invalid);
  EXPECT_EQ(Types(Consume(SetSize(view, -1, 10))), invalid);
  // NaN needs its own case because it compares false with everything: a plain "less than zero"
  // test would let it through.
  EXPECT_EQ(Types(Consume(SetSize(view, std::nanf(""), 10))), invalid);
  EXPECT_EQ(Types(Consume(CallSlot<void*>(view, kSetImage, static_cast<void*>(nullptr)))), invalid);
  uitoolkit_standin::ViewState state;
  ASSERT_TRUE(uitoolkit_standin::ReadView(view, &state));
  EXPECT_EQ(state.fit, uitoolkit_standin::kContain);
  // Still the width of a new view: neither the negative nor the NaN call stored anything, and
  // neither did its valid height of 10 make the call partly succeed.
  EXPECT_EQ(state.width, 0);
  standin::Release(view);
}

TEST_F(Objects, AViewHoldsItsOwnReferenceToTheImageAndDropsTheOldOne) {
  void* view = Make(module_, kMakeImageView);
  void* first = uitoolkit_standin::MakeImage(4, 3);
  void* second = uitoolkit_standin::MakeImage(8, 6);
  EXPECT_EQ(Consume(CallSlot<void*>(view, kSetImage, first)), "");
  // MakeImage gives the test one reference and the view adds its own, making 2. Setting the second
  // image takes the first back to 1, the test's.
  EXPECT_EQ(uitoolkit_standin::RefCount(first), 2u);
  EXPECT_EQ(Consume(CallSlot<void*>(view, kSetImage, second)), "");
  EXPECT_EQ(uitoolkit_standin::RefCount(first), 1u);
  uitoolkit_standin::ViewState state;
  ASSERT_TRUE(uitoolkit_standin::ReadView(view, &state));
  EXPECT_EQ(state.image, second);
  EXPECT_EQ(state.imageWidth, 8);
  EXPECT_EQ(state.imageHeight, 6);
  // After these two releases the first image is gone and the second lives on through the view
  // alone, so releasing the view must destroy it too.
  standin::Release(first);
  standin::Release(second);
  EXPECT_EQ(uitoolkit_standin::LiveObjects("Image"), 1);  // the view's
  standin::Release(view);
  EXPECT_EQ(uitoolkit_standin::LiveObjects("Image"), 0);
}

TEST_F(Objects, QueriesAnswerByKind) {
  void* view = Make(module_, kMakeImageView);
  // A query for something the view does not offer is not an error: it gives value 0 and no error.
  // The last row has the right hash but a name one letter short, which shows that a matching hash
  // alone is not enough.
  const struct {
    const char* name;
    uint32_t hash;
    bool answered;
  } cases[] = {{kIImageView, kIImageViewHash, true},
               {kIView, kIViewHash, true},
               {"com.ulmeda.ixor.IStandard", standin::kIStandardHash, true},
               {kIViewModule, kIViewModuleHash, false},
               {"com.ulmeda.tavrin.uitoolkit.view.IImageVie", kIImageViewHash, false}};
  for (const auto& c : cases) {
    WordPair r = standin::Query(view, c.name, c.hash);
    EXPECT_EQ(Consume(r.error), "") << c.name;
    EXPECT_EQ(r.value != 0, c.answered) << c.name;
    if (r.value != 0) {
      // The view answers with its own pointer for each interface it supports. Each answer adds a
      // reference, hence the release; without it the final count of 1 would not hold.
      EXPECT_EQ(reinterpret_cast<void*>(r.value), view) << c.name;
      standin::Release(view);
    }
  }
  // A known name with the wrong hash is reported as an error, unlike an unknown name, which is
  // merely unanswered.
  EXPECT_EQ(Types(Consume(standin::Query(view, kIImageView, kIImageViewHash + 1).error)), "com.ulmeda.ixor.AbiBreakError");
  EXPECT_EQ(uitoolkit_standin::RefCount(view), 1u);
  standin::Release(view);
}

TEST_F(Objects, WithoutTheViewModuleTheComponentAnswersOnlyIStandard) {
  uitoolkit_standin::InstallWithoutViewModule();
  EXPECT_EQ(FindViewModule(), nullptr);
  // Puts the view module back after the lookup without it has failed. The lookup that follows
  // returns a reference the test must release.
  uitoolkit_standin::Install();
  void* module = FindViewModule();
  EXPECT_NE(module, nullptr);
  standin::Release(module);
}

TEST_F(Objects, InstallTwiceKeepsTheRegisteredModule) {
  // A repeated Install must not replace the module, or the pointer already held in module_ would
  // differ from what later lookups return.
  uitoolkit_standin::Install();
  void* again = FindViewModule();
  EXPECT_EQ(again, module_);
  standin::Release(again);
}

TEST_F(Objects, BuildersKeepEverySettingInOrderAndOptionsAreSnapshots) {
  void* builder = Make(module_, kMakeImageOptionsBuilder);
  const uint8_t reload = uitoolkit_standin::kReload, keep = uitoolkit_standin::kKeepAspectRatio;
  // Priority and size are passed by value, while the two byte settings are passed by pointer. The
  // order of these four calls is what setterOrder is checked against.
  EXPECT_EQ(Consume(CallSlot<void*>(builder, kPriority, uint32_t{3})), "");
  EXPECT_EQ(Consume(CallSlot<void*>(builder, kCachePreference, &reload)), "");
  EXPECT_EQ(Consume(CallSlot<void*>(builder, kPreferredSize, SizeValue{200, 100})), "");
  EXPECT_EQ(Consume(CallSlot<void*>(builder, kAspectRatioMode, &keep)), "");
  void* options = Take(CallSlot<WordPair>(builder, kBuild));
  // Changed after build: the options must still read 3 while the builder reads 1, which proves
  // that they share no settings.
  EXPECT_EQ(Consume(CallSlot<void*>(builder, kPriority, uint32_t{1})), "");

  uitoolkit_standin::OptionsSettings s;
  ASSERT_TRUE(uitoolkit_standin::ReadOptions(options, &s));
  EXPECT_TRUE(s.hasPriority && s.hasCachePreference && s.hasPreferredSize && s.hasAspectRatioMode);
  EXPECT_EQ(s.priority, 3u);
  EXPECT_EQ(s.cachePreference, reload);
  EXPECT_EQ(s.preferredWidth, 200);
  EXPECT_EQ(s.preferredHeight, 100);
  EXPECT_EQ(s.aspectRatioMode, keep);
  EXPECT_EQ(s.setterOrder, (std::vector<std::string>{"priority", "cachePreference", "preferredSize", "aspectRatioMode"}));
  // ReadOptions takes a builder as well as built options.
  ASSERT_TRUE(uitoolkit_standin::ReadOptions(builder, &s));
  EXPECT_EQ(s.priority, 1u);
  // Repeated settings are appended, not merged: the four first calls plus the second priority make
  // 5, and build adds no entry.
  EXPECT_EQ(s.setterOrder.size(), 5u);

  // Outside the range of both byte settings, so one value serves for both refusals.
  const uint8_t bad = 9;
  EXPECT_EQ(Types(Consume(CallSlot<void*>(builder, kCachePreference, &bad))), "com.ulmeda.ixor.InvalidArgumentError");
  EXPECT_EQ(Types(Consume(CallSlot<void*>(builder, kAspectRatioMode, &bad))), "com.ulmeda.ixor.InvalidArgumentError");
  standin::Release(options);
  standin::Release(builder);
}

TEST_F(Objects, ReadFunctionsRefuseForeignPointers) {
  int word = 0;
  uitoolkit_standin::ViewState state;
  uitoolkit_standin::OptionsSettings settings;
  int w, h;
  EXPECT_FALSE(uitoolkit_standin::ReadView(&word, &state));
  EXPECT_FALSE(uitoolkit_standin::ReadOptions(&word, &settings));
  EXPECT_FALSE(uitoolkit_standin::ReadImage(&word, &w, &h));
  EXPECT_EQ(uitoolkit_standin::RefCount(&word), 0u);
  EXPECT_FALSE(uitoolkit_standin::ReadView(module_, &state));  // a stand-in object, not a view
}

// Each named operation fails on its n-th call with the armed error, and counts every call.
TEST_F(Objects, EveryOperationCanBeFailedOnItsNthCall) {
  void* view = Make(module_, kMakeImageView);
  void* builder = Make(module_, kMakeImageOptionsBuilder);
  void* loader = Make(module_, kMakeImageLoader);
  void* manager = Make(module_, kGetImageCacheManager);
  void* image = uitoolkit_standin::MakeImage(2, 2);
  // Record mode finishes each load without keeping the listener, so the one listener on the stack
  // can serve every load below.
  uitoolkit_standin::SetLoadMode(uitoolkit_standin::LoadMode::kRecord);
  Listener listener;
  // Gives operations that return an object the same shape as those that return only an error. On
  // success the new reference is dropped at once; on failure the value is left alone and the error
  // is passed on for Consume.
  auto released = [](WordPair r) {
    if (r.error == nullptr) standin::Release(reinterpret_cast<void*>(r.value));
    return r.error;
  };
  const uint8_t one = 1;
  const std::map<std::string, std::function<void*()>> ops = {
      {"IViewModule.makeImageView", [&] { return released(CallSlot<WordPair>(module_, kMakeImageView)); }},
      {"IViewModule.makeImageLoader", [&] { return released(CallSlot<WordPair>(module_, kMakeImageLoader)); }},
      {"IViewModule.makeImageOptionsBuilder",
       [&] { return released(CallSlot<WordPair>(module_, kMakeImageOptionsBuilder)); }},
      {"IViewModule.getImageCacheManager", [&] { return released(CallSlot<WordPair>(module_, kGetImageCacheManager)); }},
      {"IViewModule.tryQueryInterface", [&] { return released(standin::Query(module_, kIViewModule, kIViewModuleHash)); }},
      {"IView.setSize", [&] { return SetSize(view, 1, 1); }},
      {"IView.getSize", [&] { return CallSlot<SizePair>(view, kGetSize).error; }},
      {"IImageView.setImage", [&] { return CallSlot<void*>(view, kSetImage, image); }},
      {"IImageView.setFit", [&] { return SetFit(view, 1); }},
      {"IImageView.getFit", [&] { return CallSlot<BytePair>(view, kGetFit).error; }},
      {"IImageView.tryQueryInterface", [&] { return released(standin::Query(view, kIView, kIViewHash)); }},
      {"IImageOptionsBuilder.priority", [&] { return CallSlot<void*>(builder, kPriority, uint32_t{2}); }},
      {"IImageOptionsBuilder.cachePreference", [&] { return CallSlot<void*>(builder, kCachePreference, &one); }},
      {"IImageOptionsBuilder.preferredSize", [&] { return CallSlot<void*>(builder, kPreferredSize, SizeValue{1, 1}); }},
      {"IImageOptionsBuilder.aspectRatioMode", [&] { return CallSlot<void*>(builder, kAspectRatioMode, &one); }},
      {"IImageOptionsBuilder.build", [&] { return released(CallSlot<WordPair>(builder, kBuild)); }},
      {"IImageLoader.load",
       [&] { return released(CallSlot<WordPair>(loader, kLoad, "u", uint64_t{1}, listener.iface(), nullptr)); }},
      {"IImageLoader.prefetch",
       [&] { return released(CallSlot<WordPair>(loader, kPrefetch, "u", uint64_t{1}, listener.iface(), nullptr)); }},
      {"IImageCacheManager.clear", [&] { return CallSlot<void*>(manager, kClear, &one); }},
  };
  for (const auto& [op, call] : ops) {
    // The makers were already called once above, so without this reset the count for them would
    // not be the 3 expected below.
    uitoolkit_standin::ResetCounts();
    // Armed for the second call only: the first succeeds, the second returns the injected error,
    // and the third succeeds again because the failure is used up. The failed call still counts.
    uitoolkit_standin::FailNth(op, 2, "com.example.Injected", "second " + op);
    EXPECT_EQ(Consume(call()), "") << op;
    EXPECT_EQ(Consume(call()), "[com.example.Injected]: second " + op) << op;
    EXPECT_EQ(Consume(call()), "") << op;
    EXPECT_EQ(uitoolkit_standin::CallCount(op), 3u) << op;
  }
  // Failed loads are recorded with the error they returned.
  auto calls = uitoolkit_standin::TakeLoadCalls();
  // Two loading operations, three calls each. The map runs its keys in sorted order, so load comes
  // before prefetch and index 1 is the second, failed load. A failed load gets id 0.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[1].error, "[com.example.Injected]: second IImageLoader.load");
  EXPECT_EQ(calls[1].id, 0u);
  for (void* object : {view, builder, loader, manager, image}) standin::Release(object);
}

TEST_F(Objects, ResetAllClearsArmedFailuresAndCounts) {
  // Armed for the very first call, so if ResetAll left it in place the Make below would hit it.
  uitoolkit_standin::FailNth("IViewModule.makeImageView", 1, "com.example.Injected");
  uitoolkit_standin::ResetAll();
  EXPECT_EQ(uitoolkit_standin::CallCount("IViewModule.makeImageView"), 0u);
  void* view = Make(module_, kMakeImageView);
  EXPECT_NE(view, nullptr);
  standin::Release(view);
}

TEST_F(Objects, ForeignOptionsAndNullListenersAreRefusedByTheLoader) {
  void* loader = Make(module_, kMakeImageLoader);
  void* view = Make(module_, kMakeImageView);
  Listener listener;
  const std::string uri = "file:///x.png";
  WordPair r = CallSlot<WordPair>(loader, kLoad, uri.data(), uint64_t{uri.size()}, listener.iface(), view);
  EXPECT_EQ(Types(Consume(r.error)), "com.ulmeda.ixor.InvalidArgumentError");
  EXPECT_EQ(r.value, 0u);
  r = CallSlot<WordPair>(loader, kLoad, uri.data(), uint64_t{uri.size()}, static_cast<void*>(nullptr), nullptr);
  EXPECT_EQ(Types(Consume(r.error)), "com.ulmeda.ixor.InvalidArgumentError");
  // A null URI with a nonzero length, 4, is refused rather than read.
  r = CallSlot<WordPair>(loader, kLoad, static_cast<const char*>(nullptr), uint64_t{4}, listener.iface(), nullptr);
  EXPECT_EQ(Types(Consume(r.error)), "com.ulmeda.ixor.InvalidArgumentError");
  // Two of the three refused calls were given this listener, and neither kept a reference to it.
  EXPECT_EQ(listener.refs(), 1);
  // Refused loads are recorded too, one entry for each of the three calls.
  EXPECT_EQ(uitoolkit_standin::TakeLoadCalls().size(), 3u);
  standin::Release(view);
  standin::Release(loader);
}

}  // namespace
}  // namespace uitoolkit_test
