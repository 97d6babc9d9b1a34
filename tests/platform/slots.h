// Raw calls into the stand-in's objects through their function tables, made the way any caller of the
// framework runtime makes them, and a fixture that checks that a test leaves no object behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/abi/runtime.h"
#include "ixor_standin.h"

namespace standin_test {

inline constexpr uint32_t kIStandardHash = 0xb9e8c75c;
inline constexpr uint32_t kIProcessHash = 0xa27169e6;
inline constexpr uint32_t kILoggerHash = 0xd5dfbba4;
inline constexpr uint32_t kIErrorHash = 0x6813ccad;
inline constexpr uint32_t kStringSchema = 0x00380001;

struct WordPair {
  uintptr_t value;
  void* error;
};
struct BoolPair {
  bool value;
  void* error;
};

template <typename R, typename... A>
R CallSlot(void* iface, int slot, A... args) {
  using Fn = R (*)(void*, A...);
  return reinterpret_cast<Fn>((*static_cast<void* const* const*>(iface))[slot])(iface, args...);
}

inline void AddRef(void* iface) { CallSlot<void>(iface, 0); }
inline void Release(void* iface) { CallSlot<void>(iface, 1); }

inline WordPair Query(void* iface, std::string_view name, uint32_t hash, int32_t flags = 0) {
  return CallSlot<WordPair>(iface, 2, name.data(), uint64_t{name.size()}, static_cast<int32_t>(hash), flags);
}

inline uint64_t Word(const IxorAbiArray& record, int i) {
  uint64_t word;
  std::memcpy(&word, record.bytes + 8 * i, 8);
  return word;
}

inline void SetWord(IxorAbiArray* record, int i, uint64_t word) { std::memcpy(record->bytes + 8 * i, &word, 8); }

// The characters of a String record (SMALL or LARGE).
inline std::string Contents(const IxorAbiArray& record) {
  if ((record.bytes[0] & 1) == 0)
    return std::string(reinterpret_cast<const char*>(record.bytes + 1), record.bytes[0] >> 1);
  return std::string(reinterpret_cast<const char*>(Word(record, 1)), Word(record, 0) >> 1);
}

// Calls a string-returning slot (getTypes 3, getMessage 4) and destroys the record as a caller does.
// An error that the slot returns is released and reported as a test failure.
inline std::string ReadString(void* iface, int slot) {
  IxorAbiArray record{};
  void* error = CallSlot<void*>(iface, slot, &record);
  std::string text;
  if (error != nullptr) {
    ADD_FAILURE() << "string slot " << slot << " failed";
    Release(error);
  } else {
    text = Contents(record);
  }
  IxorArrayFinishDestroy(&record, kStringSchema);
  return text;
}

inline std::string Types(void* error) { return ReadString(error, 3); }
inline std::string Message(void* error) { return ReadString(error, 4); }

// Releases an error object that a call returned, and tells its text; "" for none.
inline std::string Consume(void* error) {
  if (error == nullptr) return "";
  std::string text = "[" + Types(error) + "]: " + Message(error);
  Release(error);
  return text;
}

inline void* Process() { return IxorGetProcessObject(kIProcessHash); }

// The root logger, owned by the caller.
inline void* RootLogger() {
  WordPair r = Query(Process(), "com.ulmeda.ixor.ILogger", kILoggerHash);
  EXPECT_EQ(r.error, nullptr);
  return reinterpret_cast<void*>(r.value);
}

// A new child logger, owned by the caller.
inline void* Child(void* logger, std::string_view suffix) {
  WordPair r = CallSlot<WordPair>(logger, 5, suffix.data(), uint64_t{suffix.size()});
  EXPECT_EQ(r.error, nullptr);
  return reinterpret_cast<void*>(r.value);
}

inline void* Log(void* logger, int32_t level, std::string_view text, void* associated = nullptr) {
  return CallSlot<void*>(logger, 3, level, text.data(), uint64_t{text.size()}, associated);
}

inline BoolPair IsEnabled(void* logger, int32_t level) { return CallSlot<BoolPair>(logger, 4, level); }

inline uint32_t Fnv1a(std::string_view bytes) {
  uint32_t hash = 0x811c9dc5u;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x01000193u;
  }
  return hash;
}

// Every test starts from the stand-in's defaults and must give back every object it made.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ixor_standin::ResetAll();
    live_ = ixor_standin::LiveObjects();
  }
  void TearDown() override {
    ixor_standin::ResetAll();
    EXPECT_EQ(ixor_standin::LiveObjects(), live_) << "stand-in objects left alive";
  }

 private:
  int64_t live_ = 0;
};

}  // namespace standin_test
