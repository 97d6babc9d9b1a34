// Layouts (ILayout) that the host hands to updateLayout, and their content frames (IFrame).
#include "reacthost-internal.h"

namespace reacthost_standin {
namespace internal {
namespace {

// Serves as both layout and frame; the kind and table given to New tell them apart.
struct Sized : Object {
  standin::SizeValue size;
};

standin::SizePair GetSize(void* self) noexcept {
  if (void* injected = Ops().Enter("IFrame.getSize")) return {{0, 0}, injected};
  return {static_cast<Sized*>(self)->size, nullptr};
}

// GetSize has to stay at slot 4, where callers look for it.
const void* const kFrameTable[6] = {
    STANDIN_SLOT(AddRefSlot),
    STANDIN_SLOT(ReleaseSlot),
    STANDIN_SLOT((QuerySlot<kIFrameName, kIFrameHash>)),
    STANDIN_SLOT((Unimplemented<kFrameKind, 3>)),
    STANDIN_SLOT(GetSize),
    STANDIN_SLOT((Unimplemented<kFrameKind, 5>)),
};

// Makes a new frame on each call. The size is copied, so the frame doesn't need the layout to stay
// alive.
standin::WordPair GetContentFrame(void* self) noexcept {
  if (void* injected = Ops().Enter("ILayout.getContentFrame")) return {0, injected};
  try {
    Sized* frame = New<Sized>(kFrameKind, kFrameTable);
    frame->size = static_cast<Sized*>(self)->size;
    // Goes through Object* first, so that the handle is the address of the Object base, as in
    // MakeLayout.
    return {reinterpret_cast<uintptr_t>(static_cast<Object*>(frame)), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

// GetContentFrame has to stay at slot 3.
const void* const kLayoutTable[8] = {
    STANDIN_SLOT(AddRefSlot),
    STANDIN_SLOT(ReleaseSlot),
    STANDIN_SLOT((QuerySlot<kILayoutName, kILayoutHash>)),
    STANDIN_SLOT(GetContentFrame),
    STANDIN_SLOT((Unimplemented<kLayoutKind, 4>)),
    STANDIN_SLOT((Unimplemented<kLayoutKind, 5>)),
    STANDIN_SLOT((Unimplemented<kLayoutKind, 6>)),
    STANDIN_SLOT((Unimplemented<kLayoutKind, 7>)),
};

}  // namespace
}  // namespace internal

using namespace internal;

// After MakeLayout(320, 200), getContentFrame gives a frame whose getSize answers 320 by 200.
void* MakeLayout(float width, float height) {
  Sized* layout = New<Sized>(kLayoutKind, kLayoutTable);
  layout->size = {width, height};
  return static_cast<Object*>(layout);
}

}  // namespace reacthost_standin
