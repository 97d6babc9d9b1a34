// A minimal component library for the load checks: registers itself while it is loaded and hands out a
// DSO object with one component. FAKE_DSO_MODE picks how it misbehaves:
//   0 well-formed, 1 never registers, 2 registers a record with a non-zero tail, 3 registers twice,
//   4 its DSO entry fails.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "framework/abi/runtime.h"
#include "standin_abi.h"

#ifndef FAKE_DSO_MODE
#error "FAKE_DSO_MODE must be defined"
#endif

namespace {

using standin::WordPair;

const unsigned char kTypeBlob[4] = {1, 2, 3, 4};
const void* const kTypeBlobRange[2] = {kTypeBlob, kTypeBlob + sizeof kTypeBlob};
const void* const kTypeBlobEntries[1] = {kTypeBlobRange};
alignas(8) unsigned char gRegistration[80];

[[gnu::constructor]] void Register() {
  if (FAKE_DSO_MODE == 1) return;
  uint64_t words[4] = {80, 1, reinterpret_cast<uint64_t>(&kTypeBlobEntries[0]),
                       reinterpret_cast<uint64_t>(&kTypeBlobEntries[1])};
  std::memcpy(gRegistration, words, sizeof words);
  if (FAKE_DSO_MODE == 2) gRegistration[79] = 1;
  IxorRegisterDso(gRegistration);
  if (FAKE_DSO_MODE == 3) IxorRegisterDso(gRegistration);
}

void* MakeError(std::string_view types, std::string_view message) {
  void* process = IxorGetProcessObject(0xa27169e6);
  using MakeErrorFn = WordPair (*)(void*, const char*, uint64_t, const char*, uint64_t);
  auto fn = reinterpret_cast<MakeErrorFn>((*static_cast<void* const* const*>(process))[5]);
  WordPair r = fn(process, types.data(), types.size(), message.data(), message.size());
  return r.error != nullptr ? r.error : reinterpret_cast<void*>(r.value);
}

// One static DSO object; it is also the component it makes, which keeps the test's bookkeeping small.
struct Dso {
  const void* const* table;
  std::atomic<int64_t> refs;
};
extern Dso gDso;

void AddRef(void*) { gDso.refs.fetch_add(1); }
void Release(void*) { gDso.refs.fetch_sub(1); }

WordPair Query(void* self, const char* name, uint64_t len, int32_t hash, int32_t) {
  std::string_view n(name, len);
  if ((n == "com.ulmeda.ixor.IDso" && static_cast<uint32_t>(hash) == 0x3ffd22f1) ||
      (n == "com.ulmeda.ixor.IStandard" && static_cast<uint32_t>(hash) == 0xb9e8c75c)) {
    AddRef(self);
    return {reinterpret_cast<uintptr_t>(self), nullptr};
  }
  return {0, nullptr};
}

WordPair TryMakeComponent(void* self, const char* name, uint64_t len, int32_t hash) {
  std::string_view n(name, len);
  if (static_cast<uint32_t>(hash) != standin::Fnv1aHash32(n)) return {0, nullptr};
  if (n == "/test.component") {
    AddRef(self);
    return {reinterpret_cast<uintptr_t>(self), nullptr};
  }
  if (n == "/test.failing") return {0, MakeError("com.ulmeda.ixor.InvalidArgumentError", "cannot make it")};
  return {0, nullptr};
}

WordPair GetTypeResolver(void*) { return {0, nullptr}; }

const void* const kDsoTable[5] = {reinterpret_cast<const void*>(&AddRef), reinterpret_cast<const void*>(&Release),
                                  reinterpret_cast<const void*>(&Query),
                                  reinterpret_cast<const void*>(&TryMakeComponent),
                                  reinterpret_cast<const void*>(&GetTypeResolver)};
Dso gDso{kDsoTable, 0};

}  // namespace

extern "C" [[gnu::visibility("default")]] void* IxorGetDsoObject2(void** out, uint32_t idsoHash, uint32_t processHash) {
  *out = nullptr;
  if (processHash != 0xa27169e6) return nullptr;
  if (FAKE_DSO_MODE == 4 || idsoHash != 0x3ffd22f1) {
    return MakeError("com.ulmeda.ixor.AbiBreakError", "IDso changed unexpectedly");
  }
  AddRef(&gDso);
  *out = &gDso;
  return nullptr;
}

// Lets the test see the DSO object's count.
extern "C" [[gnu::visibility("default")]] int64_t FakeDsoRefs() { return gDso.refs.load(); }
