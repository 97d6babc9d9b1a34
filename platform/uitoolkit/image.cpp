// Image objects: reference counted RGBA pixels behind IImage (IStandard's three slots only).
#include "internal.h"

namespace uitoolkit_standin {
namespace internal {
namespace {

constexpr char kIImageLabel[] = "IImage";
constexpr int kMaxSide = 16384;

const std::array<const void*, 3> kImageTable = BaseTable<kIImageLabel, 3>();

}  // namespace

// The base has no virtual destructor, so DeleteAs<Image> is stored to destroy the object, pixel
// vector included, as its own type.
Image::Image(int w, int h)
    : Object(kImageTable.data(), Kind::kImage, &DeleteAs<Image>),
      width(w),
      height(h),
      rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4) {}

Image::~Image() = default;

Image* NewImage(int width, int height) {
  // Checked before allocating; the largest size allowed, 16384 x 16384, takes 1 GiB of pixels.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
  auto* image = new Image(width, height);
  Publish(image);
  return image;
}

}  // namespace internal

using namespace internal;

void* MakeImage(int width, int height, uint32_t rgba) {
  Image* image = NewImage(width, height);
  if (image == nullptr) return nullptr;
  // Shifts make the byte order independent of the machine: 0x11223344 is stored as 11 22 33 44.
  const uint8_t px[4] = {uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8), uint8_t(rgba)};
  for (size_t i = 0; i < image->rgba.size(); i += 4) std::memcpy(&image->rgba[i], px, 4);
  return Iface(image);
}

bool ReadImage(void* iface, int* width, int* height, std::vector<uint8_t>* rgba) {
  // The held reference keeps the image alive while its pixels are copied and is dropped on return.
  // On failure the outputs stay unchanged.
  Held<Image> image(AcquireAs<Image>(iface, Kind::kImage));
  if (!image) return false;
  if (width != nullptr) *width = image->width;
  if (height != nullptr) *height = image->height;
  if (rgba != nullptr) *rgba = image->rgba;
  return true;
}

}  // namespace uitoolkit_standin
