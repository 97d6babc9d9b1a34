// Loading a library the way the platform does, and asking its DSO object for components.
#include <dlfcn.h>

#include <cstring>

#include "ixor_standin.h"
#include "standin-internal.h"

namespace ixor_standin {
namespace {

using namespace internal;

// A null `out` is allowed, so callers that want no reason pass null. LoadDso and MakeComponent
// first store an empty text here, so a reason left from an earlier call cannot be taken for a new
// one.
void Say(std::string* out, std::string text) {
  if (out != nullptr) *out = std::move(text);
}

// What the record must hold: size 80, at least one type-blob entry, a past-last entry that matches the
// count, and the 48 bytes that the library leaves zero.
std::string CheckRecord(const void* record) {
  unsigned char bytes[80];
  // Copied into local arrays, so nothing is assumed about the record's type or alignment. The
  // first 32 bytes are then read as four words: size, entry count, first entry, past-last entry.
  std::memcpy(bytes, record, sizeof bytes);
  uint64_t words[4];
  std::memcpy(words, bytes, sizeof words);
  if (words[0] != 80) return "registration record size is " + std::to_string(words[0]) + ", not 80";
  if (words[1] < 1) return "registration record lists no type blobs";
  // Entries are 8 bytes wide: with a first entry at 0x1000 and a count of 3, the past-last entry
  // must be 0x1018.
  if (words[3] != words[2] + 8 * words[1]) return "registration record's past-last entry does not match its count";
  for (int i = 32; i < 80; ++i) {
    if (bytes[i] != 0) return "registration record byte " + std::to_string(i) + " is not zero";
  }
  // An empty string means that the record passed; LoadDso treats other text as the reason for
  // refusing the library.
  return {};
}

}  // namespace

void* LoadDso(const std::string& path, std::string* whyNot) {
  Say(whyNot, {});
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    Say(whyNot, std::string("dlopen failed: ") + (error != nullptr ? error : "unknown error"));
    return nullptr;
  }
  // The library stays loaded: the runtime may keep its record, and returned objects run its code.
  void* entry = dlsym(handle, "IxorGetDsoObject2");
  if (entry == nullptr) {
    Say(whyNot, path + " exports no IxorGetDsoObject2");
    return nullptr;
  }
  // The entry point's address is turned into the load base of the library that contains it, and
  // the registrations are looked up by that base.
  Dl_info info{};
  if (dladdr(entry, &info) == 0) {
    Say(whyNot, "cannot tell where " + path + " is mapped");
    return nullptr;
  }
  const void* record = nullptr;
  uint64_t registrations = DsoRegistrationsAt(info.dli_fbase, &record);
  // Loading the same path again returns the library already mapped without running its
  // initialisers again. The record may be read only after this check, since `record` starts out
  // null.
  if (registrations != 1) {
    Say(whyNot, path + " called IxorRegisterDso " + std::to_string(registrations) + " times while loading, not once");
    return nullptr;
  }
  if (std::string bad = CheckRecord(record); !bad.empty()) {
    Say(whyNot, path + ": " + bad);
    return nullptr;
  }
  using GetDsoObject = void* (*)(void** out, uint32_t idsoHash, uint32_t processHash);
  void* idso = nullptr;
  void* error = reinterpret_cast<GetDsoObject>(entry)(&idso, kIDsoHash, kIProcessHash);
  // The text is read before the release, because DescribeError calls the error's own methods. A
  // DSO object handed out together with an error is released too, so the failure path keeps no
  // reference.
  if (error != nullptr) {
    Say(whyNot, "IxorGetDsoObject2 failed: " + DescribeError(error));
    Release(error);
    if (idso != nullptr) Release(idso);
    return nullptr;
  }
  if (idso == nullptr) Say(whyNot, "IxorGetDsoObject2 gave no DSO object and no error");
  return idso;
}

void* MakeComponent(void* idso, const std::string& name, uint32_t hash, std::string* errorOut) {
  Say(errorOut, {});
  if (idso == nullptr) {
    Say(errorOut, "no DSO object");
    return nullptr;
  }
  using TryMakeComponent = WordPair (*)(void*, const char*, uint64_t, int32_t);
  // The object's first word points to its function table, hence the two dereferences before slot 3
  // is taken. The hash keeps its bits in the signed parameter: 0xffffffff is passed as -1.
  auto fn = reinterpret_cast<TryMakeComponent>((*static_cast<void* const* const*>(idso))[3]);
  WordPair result = fn(idso, name.data(), name.size(), static_cast<int32_t>(hash));
  if (result.error != nullptr) {
    Say(errorOut, DescribeError(result.error));
    Release(result.error);
    return nullptr;
  }
  return reinterpret_cast<void*>(result.value);
}

}  // namespace ixor_standin
