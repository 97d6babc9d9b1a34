// Internal to the stand-in React host: what its sources share. Not installed, not included by tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>
#include <stdexcept>
#include <string>
#include <string_view>

#include "reacthost_standin.h"
#include "standin_abi.h"

namespace reacthost_standin::internal {

// Short interface names: LiveBook kinds, and the names of aborts at unimplemented slots.
inline constexpr char kContextKind[] = "IContext";
inline constexpr char kEmitterKind[] = "IEventEmitter";
inline constexpr char kJsObjectKind[] = "IJsObject";
inline constexpr char kBuilderKind[] = "IJsObjectBuilder";
inline constexpr char kRegistryBuilderKind[] = "IPropsRegistryBuilder";
inline constexpr char kRegistryKind[] = "IPropsRegistry";
inline constexpr char kLayoutKind[] = "ILayout";
inline constexpr char kFrameKind[] = "IFrame";

// Names and type hashes the stand-in answers.
inline constexpr std::string_view kIContextName = "com.ulmeda.tavrin.uitoolkit.react.IContext";
inline constexpr uint32_t kIContextHash = 0x7d23ee50;
inline constexpr std::string_view kIEventEmitterName = "com.ulmeda.tavrin.uitoolkit.react.IEventEmitter";
inline constexpr uint32_t kIEventEmitterHash = 0x5c583729;
inline constexpr std::string_view kIJsObjectName = "com.ulmeda.tavrin.uitoolkit.react.IJsObject";
inline constexpr uint32_t kIJsObjectHash = 0x1fe6ac97;
inline constexpr std::string_view kIJsObjectBuilderName = "com.ulmeda.tavrin.uitoolkit.react.IJsObjectBuilder";
inline constexpr uint32_t kIJsObjectBuilderHash = 0x5135f5f2;
inline constexpr std::string_view kIPropsRegistryBuilderName =
    "com.ulmeda.tavrin.uitoolkit.react.IPropsRegistryBuilder";
inline constexpr uint32_t kIPropsRegistryBuilderHash = 0x8ecf4248;
inline constexpr std::string_view kIPropsRegistryName = "com.ulmeda.tavrin.uitoolkit.react.IPropsRegistry";
inline constexpr uint32_t kIPropsRegistryHash = 0x770049ea;
inline constexpr std::string_view kILayoutName = "com.ulmeda.tavrin.uitoolkit.react.ILayout";
inline constexpr uint32_t kILayoutHash = 0x2883cdb6;
inline constexpr std::string_view kIFrameName = "com.ulmeda.tavrin.uitoolkit.react.IFrame";
inline constexpr uint32_t kIFrameHash = 0xf2f6d9df;
// Implemented by the library; called by the emitter.
inline constexpr int kGetPayloadSlot = 3;
inline constexpr const char* kForeignTypes = "com.ulmeda.ixor.ForeignError";

// The operations and live objects of this stand-in.
standin::OpBook& Ops();
standin::LiveBook& Live();

// Every stand-in object begins with its one table word (the object's interface pointer, also its
// IStandard), then its count. `destroy` frees the whole object at the last release.
struct Object {
  standin::Table table;
  std::atomic<int64_t> refs{1};
  const char* kind;  // a LiveBook kind: the interface's short name
  void (*destroy)(Object*);
};

// Counts a new object as live and known (for RefCount and the readers); Forget undoes both.
void Track(Object* object) noexcept;
void Forget(Object* object) noexcept;
// The stand-in object behind `iface` when it is one of ours and of this kind (null otherwise).
Object* Find(void* iface, const char* kind) noexcept;

// Slots 0 and 1 of every stand-in object but the emitter.
void AddRefSlot(void* self) noexcept;
void ReleaseSlot(void* self) noexcept;
// ReleaseSlot's work without its trace entry, for objects that trace their release themselves.
void ReleaseObject(Object* object) noexcept;

// Makes a T (derived from Object, with nothing else to construct) with one reference and tracks it.
template <typename T>
T* New(const char* kind, standin::Table table) {
  T* object = new T();
  object->table = table;
  object->kind = kind;
  object->destroy = [](Object* o) { delete static_cast<T*>(o); };
  Track(object);
  return object;
}

// A slot the host never offers to be called: calling it aborts, naming interface and slot.
template <const char* Interface, int Slot>
void Unimplemented(void*) {
  standin::NotImplemented(Interface, Slot);
}

// The query of an object with one interface besides IStandard.
template <const std::string_view& Name, uint32_t Hash>
standin::WordPair QuerySlot(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) noexcept {
  const standin::Offer offers[] = {{Name, Hash, self}, {standin::kIStandardName, standin::kIStandardHash, self}};
  return standin::AnswerQuery(name, len, hash, flags, offers);
}

// The error object for the exception being handled; call only inside a catch handler.
void* CurrentExceptionAsError() noexcept;

// A string argument whose pointer is null while its length is not: the caller's fault.
inline void* CheckString(const char* data, uint64_t len, const char* what) noexcept {
  if (data != nullptr || len == 0) return nullptr;
  return standin::NewError(kInvalidArgumentTypes, std::string("null ") + what + " with a non-zero length");
}

// Made by the emitter, the context and the tests.
void* NewJsObject(JsValue value);
void* NewJsObjectBuilder();
// The value of one of our IJsObjects, read without a counted call; false for anybody else's.
bool OwnJsObjectValue(void* iface, JsValue* out);

// The host's one emitter (no reference added), and its settings and record back to their defaults.
Object* TheEmitter();
void ResetEmitter();
// A host driver's views as they come and go: the emitter keeps no event of a view that is gone, and
// drops those it kept.
void ViewMounted(const void* view) noexcept;
void ViewGone(const void* view) noexcept;

}  // namespace reacthost_standin::internal
