// The props registry builder (IPropsRegistryBuilder) that the host hands to registerProps, and the
// registry (IPropsRegistry) it builds; both keep the declarations for tests to read.
#include <memory>
#include <mutex>

#include "reacthost-internal.h"

namespace reacthost_standin {
namespace internal {
namespace {

using standin::WordPair;

// What one chain of builders has declared so far, in call order. Hold mu for each read or write of
// props, since several builders may share it.
struct Declared {
  std::mutex mu;
  std::vector<PropDeclaration> props;
};

struct RegistryBuilder : Object {
  std::shared_ptr<Declared> declared;  // shared with the builders that its declaring calls return
};

// Holds its own copy of the list, so it needs no lock and doesn't see declarations made after the
// build.
struct Registry : Object {
  std::vector<PropDeclaration> props;  // fixed when built
};

// Declared early because Declare makes builders, while the builder table further down holds the
// functions that call Declare.
void* NewRegistryBuilder(std::shared_ptr<Declared> declared);

// Records one declaration and answers with another builder over the same declarations.
WordPair Declare(void* self, const char* name, uint64_t len, PropKind kind, JsValue value) {
  auto& declared = static_cast<RegistryBuilder*>(self)->declared;
  {
    std::lock_guard<std::mutex> lock(declared->mu);
    // Appends without looking for the name, so a prop declared twice appears twice. self goes into
    // the record to show which builder the call was made on. The lock ends with this block, before
    // the next builder is made.
    declared->props.push_back({std::string(standin::ArgView(name, len)), kind, std::move(value), self});
  }
  return {reinterpret_cast<uintptr_t>(NewRegistryBuilder(declared)), nullptr};
}

// Both strings are checked before anything is recorded, so a bad default leaves no declaration
// behind. Declare may throw, hence the try: no exception may leave a noexcept slot.
WordPair StringProp(void* self, const char* name, uint64_t len, const char* value, uint64_t valueLen) noexcept {
  if (void* injected = Ops().Enter("IPropsRegistryBuilder.stringPropWithDefault")) return {0, injected};
  if (void* bad = CheckString(name, len, "prop name")) return {0, bad};
  if (void* bad = CheckString(value, valueLen, "default")) return {0, bad};
  try {
    return Declare(self, name, len, PropKind::String, JsValue(std::string(standin::ArgView(value, valueLen))));
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

WordPair IntProp(void* self, const char* name, uint64_t len, int64_t value) noexcept {
  if (void* injected = Ops().Enter("IPropsRegistryBuilder.intPropWithDefault")) return {0, injected};
  if (void* bad = CheckString(name, len, "prop name")) return {0, bad};
  try {
    return Declare(self, name, len, PropKind::Int, JsValue(value));
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

WordPair ObjectProp(void* self, const char* name, uint64_t len, void* value) noexcept {
  if (void* injected = Ops().Enter("IPropsRegistryBuilder.objectPropWithDefault")) return {0, injected};
  if (void* bad = CheckString(name, len, "prop name")) return {0, bad};
  // Refused here so that a null default gets its own message instead of the "unreadable" one
  // below.
  if (value == nullptr) return {0, standin::NewError(kInvalidArgumentTypes, "null object default")};
  try {
    // Read now, so that the caller may release its default right after the call.
    std::string why;
    JsValue read = ReadJsObject(value, &why);
    // Tests the reason, not the value: ReadJsObject may return an object with some keys left
    // undefined. One unreadable key, at whatever depth, refuses the whole default.
    if (!why.empty()) return {0, standin::NewError(kInvalidArgumentTypes, "object default unreadable: " + why)};
    return Declare(self, name, len, PropKind::Object, std::move(read));
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

// Has only the three common slots; tests get at the contents through Declarations.
const void* const kRegistryTable[3] = {
    STANDIN_SLOT(AddRefSlot),
    STANDIN_SLOT(ReleaseSlot),
    STANDIN_SLOT((QuerySlot<kIPropsRegistryName, kIPropsRegistryHash>)),
};

// Copies the list as it stands, including what other builders over the same state declared. The
// builder can go on declaring or build again, and earlier registries stay as they were.
WordPair BuildRegistry(void* self) noexcept {
  if (void* injected = Ops().Enter("IPropsRegistryBuilder.build")) return {0, injected};
  // Answers with neither a registry nor an error when a test has asked for that.
  if (Ops().TakeAnswerNothing("IPropsRegistryBuilder.build")) return {0, nullptr};
  try {
    auto& declared = static_cast<RegistryBuilder*>(self)->declared;
    std::vector<PropDeclaration> props;
    {
      std::lock_guard<std::mutex> lock(declared->mu);
      // Copied, not moved, since the builders still share this list.
      props = declared->props;
    }
    Registry* registry = New<Registry>(kRegistryKind, kRegistryTable);
    registry->props = std::move(props);
    return {reinterpret_cast<uintptr_t>(static_cast<Object*>(registry)), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsError()};
  }
}

// Callers go by position: StringProp is slot 4, IntProp 10, ObjectProp 14 and BuildRegistry 15. An
// Unimplemented entry's number has to match its place.
const void* const kRegistryBuilderTable[16] = {
    STANDIN_SLOT(AddRefSlot),
    STANDIN_SLOT(ReleaseSlot),
    STANDIN_SLOT((QuerySlot<kIPropsRegistryBuilderName, kIPropsRegistryBuilderHash>)),
    STANDIN_SLOT((Unimplemented<kRegistryBuilderKind, 3>)),
    STANDIN_SLOT(StringProp),
    STANDIN_SLOT((Unimplemented<kRegistryBuilderKind, 5>)),
    STANDIN_SLOT((Unimplemented<kRegistryBuilderKind, 6>)),
    STANDIN_SLOT((Unimplemented<kRegistryBuilderKind, 7>)),
    STANDIN_SLOT((Unimplemented<kRegistryBuilderKind, 8>)),
    STANDIN_SLOT((Unimplemented<kRegistryBuilderKind, 9>)),
    STANDIN_SLOT(IntProp),
    STANDIN_SLOT((Unimplemented<kRegistryBuilderKind, 11>)),
    STANDIN_SLOT((Unimplemented<kRegistryBuilderKind, 12>)),
    STANDIN_SLOT((Unimplemented<kRegistryBuilderKind, 13>)),
    STANDIN_SLOT(ObjectProp),
    STANDIN_SLOT(BuildRegistry),
};

// declared must not be null, because the declaring calls and the build use it unchecked.
void* NewRegistryBuilder(std::shared_ptr<Declared> declared) {
  RegistryBuilder* builder = New<RegistryBuilder>(kRegistryBuilderKind, kRegistryBuilderTable);
  builder->declared = std::move(declared);
  return builder;
}

}  // namespace
}  // namespace internal

using namespace internal;

// Each call starts an empty list of its own, so separately made builders don't see each other's
// props.
void* MakePropsRegistryBuilder() { return NewRegistryBuilder(std::make_shared<Declared>()); }

// Takes either kind of handle. A registry gives its fixed list, a builder everything declared so
// far by the builders that share its state. An object of neither kind gives an empty list, the
// same as a builder with no props.
std::vector<PropDeclaration> Declarations(void* builderOrRegistry) {
  if (Object* registry = Find(builderOrRegistry, kRegistryKind)) return static_cast<Registry*>(registry)->props;
  if (Object* builder = Find(builderOrRegistry, kRegistryBuilderKind)) {
    auto& declared = static_cast<RegistryBuilder*>(builder)->declared;
    // The returned copy is made before the lock is let go, so a declaration on another thread
    // can't disturb it.
    std::lock_guard<std::mutex> lock(declared->mu);
    return declared->props;
  }
  return {};
}

}  // namespace reacthost_standin
