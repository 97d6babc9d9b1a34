/*
 * Serves reference counting and queries for a test object through a hand-laid table of three
 * functions. Each recovers the object from the interface pointer, which is the address of its
 * first member, and updates its counters; the query then lets the mode pick the reply.
 */
#include "support/fake_object.h"

#include "framework/detail/call-impl.h"

namespace fake {
namespace {

FakeObject* Self(const void* self) { return reinterpret_cast<FakeObject*>(const_cast<void*>(self)); }

void AddRef(const void* self) noexcept {
  ++Self(self)->addRefs;
  ++Self(self)->count;
}
void Release(const void* self) noexcept {
  ++Self(self)->releases;
  if (--Self(self)->count == 0) Self(self)->died = true;
}
ixor::detail::AbiPair<uint64_t> Query(const void* self, const char* name, uint64_t size, int32_t hash,
                                      int32_t flags) noexcept {
  FakeObject* o = Self(self);
  ++o->queries;
  o->lastName.assign(name, size);
  o->lastHash = hash;
  o->lastFlags = flags;
  uint64_t word = reinterpret_cast<uint64_t>(self);
  switch (o->mode) {
    case QueryMode::kRefuse:
      return {0, nullptr};
    case QueryMode::kAddReference:
      AddRef(self);
      return {word, nullptr};
    case QueryMode::kTakeReference:
      // With flags 2 the reply is the address with bit 1 set and the count stays as it was;
      // without that bit the caller gets a counted reference.
      if ((flags & 2) != 0) return {word | 2, nullptr};
      AddRef(self);
      return {word, nullptr};
    case QueryMode::kTagUnknown:
      return {word | 1, nullptr};
  }
  return {0, nullptr};
}

const void* const kTable[] = {reinterpret_cast<const void*>(&AddRef), reinterpret_cast<const void*>(&Release),
                              reinterpret_cast<const void*>(&Query)};

}  // namespace

FakeObject::FakeObject() : table(kTable) {}

}  // namespace fake
