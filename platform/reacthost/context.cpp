// The host's context (IContext): the way to the one event emitter and to fresh object builders.
#include "reacthost-internal.h"

namespace reacthost_standin {
namespace internal {
namespace {

using standin::WordPair;

// The value word carries a reference for the caller, so it is counted before the pointer leaves.
// An injected failure returns earlier and leaves the count untouched.
WordPair GetEventEmitter(void*) noexcept {
  if (void* injected = Ops().Enter("IContext.getEventEmitter")) return {0, injected};
  Object* emitter = TheEmitter();
  AddRefSlot(emitter);
  return {reinterpret_cast<uintptr_t>(emitter), nullptr};
}

WordPair MakeBuilderSlot(void*) noexcept {
  if (void* injected = Ops().Enter("IContext.makeJsObjectBuilder")) return {0, injected};
  // The function is noexcept, so an exception leaving it would end the process; it becomes the
  // error word instead.
  try {
    return {reinterpret_cast<uintptr_t>(NewJsObjectBuilder()), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

// The position is the slot number callers use: 3 reaches GetEventEmitter, 5 MakeBuilderSlot.
// Reordering entries would redirect calls silently.
const void* const kContextTable[6] = {
    STANDIN_SLOT(AddRefSlot),
    STANDIN_SLOT(ReleaseSlot),
    STANDIN_SLOT((QuerySlot<kIContextName, kIContextHash>)),
    STANDIN_SLOT(GetEventEmitter),
    STANDIN_SLOT((Unimplemented<kContextKind, 4>)),
    STANDIN_SLOT(MakeBuilderSlot),
};

}  // namespace
}  // namespace internal

using namespace internal;

void* MakeContext() { return New<Object>(kContextKind, kContextTable); }

}  // namespace reacthost_standin
