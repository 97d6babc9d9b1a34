// Drawing views into a PNG, for the demo: each view's image in the view's rectangle by its fit.
#include <algorithm>
#include <cmath>

#include "codec.h"
#include "internal.h"

namespace uitoolkit_standin {
namespace internal {
namespace {

// Limits both the canvas sides and a view's drawn extent, so a full canvas takes at most 8192 *
// 8192 * 4 bytes, which is 256 MiB.
constexpr int kMaxScreenSide = 8192;
constexpr uint8_t kBackground[4] = {0x20, 0x20, 0x20, 0xff};
constexpr uint32_t kEmptyFrame = 0x808080ffu;

// Whole pixels for a view extent: NaN, infinity, zero and negatives give 0, and the clamp comes
// before the rounding so the result fits an int. 10.4 gives 10, 9000 gives 8192.
int Pixels(float v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  return static_cast<int>(std::lround(std::min<float>(v, kMaxScreenSide)));
}

struct Canvas {
  int width;
  int height;
  std::vector<uint8_t> rgba;

  // Source over, clipped to the canvas.
  void Blend(int x, int y, const uint8_t* src) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* dst = &rgba[(size_t(y) * width + x) * 4];
    unsigned a = src[3];
    // Adding 127 rounds the division by 255 to the nearest value: source 255 at alpha 128 over 32
    // gives (32640 + 4064 + 127) / 255 = 144.
    for (int c = 0; c < 3; ++c) dst[c] = uint8_t((src[c] * a + dst[c] * (255 - a) + 127) / 255);
    dst[3] = 0xff;
  }
  // A one-pixel outline just inside the rectangle; the colour is packed with red in the top byte
  // and alpha in the lowest.
  void Frame(int x, int y, int w, int h, uint32_t colour) {
    if (w <= 0 || h <= 0) return;
    const uint8_t c[4] = {uint8_t(colour >> 24), uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    for (int i = 0; i < w; ++i) {
      Blend(x + i, y, c);
      Blend(x + i, y + h - 1, c);
    }
    for (int j = 0; j < h; ++j) {
      Blend(x, y + j, c);
      Blend(x + w - 1, y + j, c);
    }
  }
};

// Source coordinate for one destination coordinate along one axis: -1 when nothing is drawn there.
struct Axis {
  int view;     // view extent
  int natural;  // image extent
  double scale = 1;
  double offset = 0;  // where the scaled image starts inside the view
  bool repeat = false;

  // Samples at the centre of the destination pixel: with scale 2 and offset 0, d = 3 gives
  // floor(3.5 / 2) = 1. Repeating ignores scale and offset and tiles from the view's left or top
  // edge.
  int Source(int d) const {
    if (repeat) return d % natural;
    double s = std::floor((d + 0.5 - offset) / scale);
    if (s < 0 || s >= natural) return -1;
    return static_cast<int>(s);
  }
};

// For a 200x100 view and a 100x100 image, sx is 2 and sy is 1. Contain takes 1 and starts at x =
// 50, leaving bars at the sides; cover takes 2 and starts at y = -50, cropping top and bottom
// equally. An unknown fit is drawn as cover.
void Layout(uint8_t fit, Axis* ax, Axis* ay) {
  double sx = double(ax->view) / ax->natural, sy = double(ay->view) / ay->natural;
  switch (fit) {
    case kContain:
      ax->scale = ay->scale = std::min(sx, sy);
      break;
    case kStretch:
      ax->scale = sx;
      ay->scale = sy;
      break;
    case kRepeat:
      ax->repeat = ay->repeat = true;
      return;
    case kCenter:
      ax->scale = ay->scale = 1;
      break;
    case kCover:
    default:
      ax->scale = ay->scale = std::max(sx, sy);
      break;
  }
  ax->offset = (ax->view - ax->natural * ax->scale) / 2;
  ay->offset = (ay->view - ay->natural * ay->scale) / 2;
}

void Draw(Canvas& canvas, const ScreenItem& item, const ViewState& state, void* image) {
  const int w = Pixels(state.width), h = Pixels(state.height);
  int iw = 0, ih = 0;
  std::vector<uint8_t> rgba;
  if (image == nullptr || !ReadImage(image, &iw, &ih, &rgba)) {
    canvas.Frame(item.x, item.y, w, h, kEmptyFrame);  // no image, or one the stand-in cannot read
  } else if (w > 0 && h > 0) {
    Axis ax{w, iw}, ay{h, ih};
    Layout(state.fit, &ax, &ay);
    // The column mapping is the same for every row, so it is worked out once.
    std::vector<int> columns(w);
    for (int dx = 0; dx < w; ++dx) columns[dx] = ax.Source(dx);
    for (int dy = 0; dy < h; ++dy) {
      int sy = ay.Source(dy);
      if (sy < 0) continue;
      for (int dx = 0; dx < w; ++dx) {
        if (columns[dx] < 0) continue;
        canvas.Blend(item.x + dx, item.y + dy, &rgba[(size_t(sy) * iw + columns[dx]) * 4]);
      }
    }
  }
  // The border lies one pixel outside the view's rectangle, so it covers none of the image; 0
  // means no border.
  if (item.border != 0) canvas.Frame(item.x - 1, item.y - 1, w + 2, h + 2, item.border);
}

}  // namespace
}  // namespace internal

bool RenderScreen(int width, int height, const std::vector<ScreenItem>& items, const std::string& pngPath,
                  std::string* error) {
  using namespace internal;
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (width < 1 || height < 1 || width > kMaxScreenSide || height > kMaxScreenSide) {
    return fail("screen size out of range: " + std::to_string(width) + "x" + std::to_string(height));
  }
  try {
    Canvas canvas{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
    for (size_t i = 0; i < canvas.rgba.size(); i += 4) std::memcpy(&canvas.rgba[i], kBackground, 4);
    for (size_t n = 0; n < items.size(); ++n) {
      ViewState state;
      void* image = nullptr;
      if (!SnapshotView(items[n].view, &state, &image)) return fail("item " + std::to_string(n) + " is no image view");
      // SnapshotView handed over a reference; this gives it back at the end of each round, also
      // when Draw throws.
      Held<void> hold(image);
      Draw(canvas, items[n], state, image);
    }
    uitoolkit_codec::Pixels pixels{width, height, std::move(canvas.rgba)};
    std::string why;
    if (!uitoolkit_codec::WritePng(pngPath, pixels, &why)) return fail(why);
    return true;
  } catch (const std::exception& e) {
    return fail(std::string("cannot draw: ") + e.what());
  }
}

}  // namespace uitoolkit_standin
