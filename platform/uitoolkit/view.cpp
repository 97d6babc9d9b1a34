// Image views: IImageView over IView. A view keeps its size, its fit and its own reference to the image
// last set on it.
#include <cmath>
#include <mutex>

#include "internal.h"

namespace uitoolkit_standin {
namespace internal {
namespace {

constexpr char kIImageViewLabel[] = "IImageView";
// Indexes into the function table below; a wrong number would put a function in another method's
// slot.
constexpr int kSetSize = 10, kGetSize = 14;             // IView
constexpr int kSetImage = 42, kSetFit = 45, kGetFit = 46;  // IImageView

// The mutex guards size, fit and image, which callers may set and read from different threads. The
// view owns one reference to its image, given back when the image is replaced or the view is
// destroyed.
struct ImageView : Object {
  ImageView();
  ~ImageView() {
    if (image != nullptr) standin::Release(image);
  }
  std::mutex mu;
  SizeValue size{0, 0};
  uint8_t fit = kCover;
  void* image = nullptr;  // referenced
};

void* SetSize(void* self, SizeValue size) noexcept {
  if (void* injected = Enter("IView.setSize")) return injected;
  // The finite test is needed beside the sign test, since NaN compares false with 0 and would
  // pass. Zero is a valid size.
  if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 0 || size.height < 0) {
    return InvalidArgument("view size must be finite and not negative");
  }
  auto* view = static_cast<ImageView*>(self);
  std::lock_guard<std::mutex> lock(view->mu);
  view->size = size;
  return nullptr;
}

SizePair GetSize(void* self) noexcept {
  if (void* injected = Enter("IView.getSize")) return {{0, 0}, injected};
  auto* view = static_cast<ImageView*>(self);
  std::lock_guard<std::mutex> lock(view->mu);
  return {view->size, nullptr};
}

void* SetImage(void* self, void* image) noexcept {
  if (void* injected = Enter("IImageView.setImage")) return injected;
  if (image == nullptr) return InvalidArgument("null image");
  auto* view = static_cast<ImageView*>(self);
  // Referenced before the old image is released, so setting the same image again cannot drop its
  // last reference in between.
  standin::AddRef(image);
  void* old;
  {
    std::lock_guard<std::mutex> lock(view->mu);
    old = view->image;
    view->image = image;
  }
  // Outside the lock: the old image may be anybody's, and its release may call anywhere.
  if (old != nullptr) standin::Release(old);
  return nullptr;
}

void* SetFit(void* self, const uint8_t* fit) noexcept {
  if (void* injected = Enter("IImageView.setFit")) return injected;
  if (fit == nullptr) return InvalidArgument("null fit");
  // Relies on kCenter being the highest fit value; the view keeps its old fit when the new one is
  // refused.
  if (*fit > kCenter) return InvalidArgument("unknown fit " + std::to_string(*fit));
  auto* view = static_cast<ImageView*>(self);
  std::lock_guard<std::mutex> lock(view->mu);
  view->fit = *fit;
  return nullptr;
}

BytePair GetFit(void* self) noexcept {
  if (void* injected = Enter("IImageView.getFit")) return {0, injected};
  auto* view = static_cast<ImageView*>(self);
  std::lock_guard<std::mutex> lock(view->mu);
  return {view->fit, nullptr};
}

// Starts from the base table and replaces just the slots implemented here; the views all share
// this one table.
const std::array<const void*, kIImageViewSlots> kImageViewTable = [] {
  auto table = BaseTable<kIImageViewLabel, kIImageViewSlots>();
  table[kSetSize] = STANDIN_SLOT(SetSize);
  table[kGetSize] = STANDIN_SLOT(GetSize);
  table[kSetImage] = STANDIN_SLOT(SetImage);
  table[kSetFit] = STANDIN_SLOT(SetFit);
  table[kGetFit] = STANDIN_SLOT(GetFit);
  return table;
}();

ImageView::ImageView() : Object(kImageViewTable.data(), Kind::kImageView, &DeleteAs<ImageView>) {}

}  // namespace

void* NewImageViewObject() { return Publish(new ImageView); }

// The view's state with its own reference to the image (or null), for drawing.
bool SnapshotView(const void* iface, ViewState* out, void** image) {
  // Holds the view for the whole call, so it cannot go away while its fields are read; anything
  // that is not an image view ends in false.
  Held<ImageView> view(AcquireAs<ImageView>(iface, Kind::kImageView));
  if (!view) return false;
  void* held;
  {
    std::lock_guard<std::mutex> lock(view->mu);
    out->width = view->size.width;
    out->height = view->size.height;
    out->fit = view->fit;
    held = view->image;
    // Must happen under the lock: otherwise a setImage on another thread could release the image
    // between reading the pointer and referencing it.
    if (held != nullptr) standin::AddRef(held);
  }
  out->image = held;
  out->imageWidth = out->imageHeight = 0;
  if (held != nullptr) ReadImage(held, &out->imageWidth, &out->imageHeight);
  // The reference goes to the caller, who must release it, or is dropped here when the caller
  // passes no place for it. In the second case out->image is a bare pointer that this call does
  // not keep alive.
  if (image != nullptr) {
    *image = held;
  } else if (held != nullptr) {
    standin::Release(held);
  }
  return true;
}

}  // namespace internal

void* NewImageView() { return internal::NewImageViewObject(); }

bool ReadView(void* view, ViewState* out) {
  // Filled locally first, so the caller's state stays untouched on failure. A null out merely asks
  // whether this is an image view.
  ViewState state;
  if (!internal::SnapshotView(view, &state, nullptr)) return false;
  if (out != nullptr) *out = state;
  return true;
}

}  // namespace uitoolkit_standin
