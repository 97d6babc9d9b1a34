// Drawing views into a PNG: each fit places the pattern picture (red, green, blue and yellow quadrants
// with a black cross) as it should; a view without image is an empty frame. The written PNG is read
// back through the stand-in's own loader.
#include <gmock/gmock.h>

#include "uitoolkit_support.h"

namespace uitoolkit_test {
namespace {

// Checks drawing by sampling single pixels of a rendered screen. The fixture makes one image
// loader and one decoded pattern for each test; View builds a view through the toolkit's slots,
// Screen renders the placed views to a file and loads it again with the same loader, and At picks
// one pixel for IsColour to compare. Whoever gets a view or an image owns a reference, which must
// be given back before the base TearDown counts the objects left alive.
struct Rgb {
  int r, g, b;
};
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0}, kBlack{0, 0, 0},
    kBackground{0x20, 0x20, 0x20}, kFrame{0x80, 0x80, 0x80};

class Render : public UitoolkitTest {
 protected:
  void SetUp() override {
    // The base goes first: it installs the toolkit and finds module_, which Make needs.
    UitoolkitTest::SetUp();
    loader_ = Make(module_, kMakeImageLoader);
    pattern_ = LoadImage(DataUri("pattern.png"));
  }
  void TearDown() override {
    // Null when the pattern failed to load. Both releases come before the base TearDown, which
    // compares the live object count.
    if (pattern_ != nullptr) standin::Release(pattern_);
    standin::Release(loader_);
    UitoolkitTest::TearDown();
  }
  // A decoded image with a reference for the caller.
  void* LoadImage(const std::string& uri) {
    Listener listener;
    EXPECT_EQ(Start(loader_, kLoad, uri, listener, nullptr), "");
    Event last = listener.Final();
    // The listener lives in this stack frame, so the workers must be idle before it goes out of
    // scope.
    EXPECT_TRUE(uitoolkit_standin::WaitIdle());
    EXPECT_EQ(last.name, "onSuccess") << uri;
    void* image = const_cast<void*>(last.image);
    if (image != nullptr) standin::AddRef(image);  // the memory cache holds it until now
    // Screen writes each render to the same path, so a cached image must not answer the next load
    // of it.
    uitoolkit_standin::ClearCaches();
    return image;
  }
  void* View(int w, int h, uint8_t fit, void* image) {
    void* view = Make(module_, kMakeImageView);
    EXPECT_EQ(Consume(SetSize(view, float(w), float(h))), "");
    EXPECT_EQ(Consume(SetFit(view, fit)), "");
    if (image != nullptr) EXPECT_EQ(Consume(CallSlot<void*>(view, kSetImage, image)), "");
    return view;
  }
  // Renders and reads the screen back.
  bool Screen(int w, int h, const std::vector<uitoolkit_standin::ScreenItem>& items, std::vector<uint8_t>* rgba) {
    const std::string path = std::string(::testing::TempDir()) + "/uitoolkit-render.png";
    std::string error;
    if (!uitoolkit_standin::RenderScreen(w, h, items, path, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    void* image = LoadImage("file://" + path);
    int iw = 0, ih = 0;
    // The size is compared only after ReadImage has filled it in; a picture of another size counts
    // as failure.
    bool ok = image != nullptr && uitoolkit_standin::ReadImage(image, &iw, &ih, rgba) && iw == w && ih == h;
    if (image != nullptr) standin::Release(image);
    return ok;
  }
  static Rgb At(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    // Four bytes a pixel, rows without padding: at width 84, pixel (2, 2) starts at byte (2 * 84 +
    // 2) * 4 = 680. The point must lie inside the screen.
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
  }

  void* loader_ = nullptr;
  void* pattern_ = nullptr;
};

// Exact match, with no tolerance for blended or rounded colours.
MATCHER_P(IsColour, c, "") { return arg.r == c.r && arg.g == c.g && arg.b == c.b; }

TEST_F(Render, EachFitPlacesThePicture) {
  struct Probe {
    int x, y;
    Rgb colour;
  };
  const struct {
    const char* name;
    uint8_t fit;
    int w, h;
    std::vector<Probe> probes;  // in the view's own coordinates
  } cases[] = {
      {"stretch", uitoolkit_standin::kStretch, 64, 192,
       {{16, 40, kRed}, {48, 40, kGreen}, {16, 150, kBlue}, {48, 150, kYellow}}},
      {"contain letterboxes", uitoolkit_standin::kContain, 200, 96,
       {{10, 10, kBackground}, {50, 10, kRed}, {150, 10, kGreen}, {190, 80, kBackground}}},
      {"cover crops", uitoolkit_standin::kCover, 64, 96, {{0, 10, kRed}, {31, 10, kBlack}, {63, 10, kGreen}}},
      {"cover scales up", uitoolkit_standin::kCover, 256, 96 * 2,
       {{4, 4, kRed}, {252, 4, kGreen}, {4, 170, kBlue}, {252, 170, kYellow}}},
      {"repeat tiles", uitoolkit_standin::kRepeat, 200, 100, {{10, 10, kRed}, {130, 10, kRed}, {194, 10, kGreen}, {10, 98, kRed}}},
      {"center clips", uitoolkit_standin::kCenter, 64, 48, {{0, 0, kRed}, {63, 47, kYellow}}},
      {"center leaves a margin", uitoolkit_standin::kCenter, 200, 120, {{5, 5, kBackground}, {40, 20, kRed}}},
  };
  for (const auto& c : cases) {
    void* view = View(c.w, c.h, c.fit, pattern_);
    std::vector<uint8_t> rgba;
    // A margin of 10 on each side leaves (2, 2) outside the view, where the background must
    // survive any fit.
    const int sw = c.w + 20, sh = c.h + 20;
    ASSERT_TRUE(Screen(sw, sh, {{view, 10, 10}}, &rgba)) << c.name;
    EXPECT_THAT(At(rgba, sw, 2, 2), IsColour(kBackground)) << c.name;
    for (const Probe& p : c.probes) {
      EXPECT_THAT(At(rgba, sw, 10 + p.x, 10 + p.y), IsColour(p.colour)) << c.name << " at " << p.x << "," << p.y;
    }
    standin::Release(view);
  }
}

TEST_F(Render, AViewWithoutImageIsAnEmptyFrameAndBordersAreDrawn) {
  void* empty = View(30, 20, uitoolkit_standin::kCover, nullptr);
  void* framed = View(10, 10, uitoolkit_standin::kStretch, pattern_);
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(Screen(80, 40, {{empty, 5, 5}, {framed, 50, 10, 0x00ff00ffu}}, &rgba));
  EXPECT_THAT(At(rgba, 80, 5, 5), IsColour(kFrame));
  // The frame's last pixel inside the view: 5 + 30 - 1 = 34 and 5 + 20 - 1 = 24.
  EXPECT_THAT(At(rgba, 80, 34, 24), IsColour(kFrame));
  EXPECT_THAT(At(rgba, 80, 15, 15), IsColour(kBackground));
  EXPECT_THAT(At(rgba, 80, 49, 9), IsColour(kGreen));  // the border, just outside the view
  EXPECT_THAT(At(rgba, 80, 51, 11), IsColour(kRed));
  standin::Release(empty);
  standin::Release(framed);
}

TEST_F(Render, ViewsReachingOffTheScreenAreClipped) {
  void* view = View(100, 100, uitoolkit_standin::kStretch, pattern_);
  std::vector<uint8_t> rgba;
  // Screen x 10 is view x 70, in the right half, and screen y 30 is view y 10, in the top half,
  // hence green. Screen y 10 is above the view.
  ASSERT_TRUE(Screen(50, 50, {{view, -60, 20}}, &rgba));
  EXPECT_THAT(At(rgba, 50, 10, 30), IsColour(kGreen));
  EXPECT_THAT(At(rgba, 50, 10, 10), IsColour(kBackground));
  standin::Release(view);
}

TEST_F(Render, BadRequestsFailWithAReason) {
  void* view = View(10, 10, uitoolkit_standin::kCover, nullptr);
  int word = 0;
  std::string error;
  const std::string path = std::string(::testing::TempDir()) + "/uitoolkit-bad.png";
  EXPECT_FALSE(uitoolkit_standin::RenderScreen(0, 10, {}, path, &error));
  EXPECT_NE(error.find("screen size"), std::string::npos);
  // The address of a plain int is no view the toolkit made, and must be refused as such.
  EXPECT_FALSE(uitoolkit_standin::RenderScreen(10, 10, {{&word, 0, 0}}, path, &error));
  EXPECT_NE(error.find("no image view"), std::string::npos);
  // View and size are valid here, so the path is what makes it fail.
  EXPECT_FALSE(uitoolkit_standin::RenderScreen(10, 10, {{view, 0, 0}}, "/nonexistent-folder/x.png", &error));
  EXPECT_FALSE(error.empty());
  standin::Release(view);
}

}  // namespace
}  // namespace uitoolkit_test
