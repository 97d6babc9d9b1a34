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
#include "standin_abi.h"

namespace standin_test {

// The raw calls, two-word results and hash that every stand-in shares.
using standin::AddRef;
using standin::BoolPair;
using standin::CallSlot;
using standin::Fnv1aHash32;
using standin::kIStandardHash;
using standin::kStringSchema;
using standin::Query;
using standin::Release;
using standin::WordPair;

inline constexpr uint32_t kIProcessHash = 0xa27169e6;
inline constexpr uint32_t kILoggerHash = 0xd5dfbba4;
inline constexpr uint32_t kIErrorHash = 0x6813ccad;

inline uint64_t Word(const IxorAbiArray& record, int i) {
  uint64_t word;
  std::memcpy(&word, record.bytes + 8 * i, 8);
  return word;
}

inline void SetWord(IxorAbiArray* record, int i, uint64_t word) { std::memcpy(record->bytes + 8 * i, &word, 8); }

// The characters of a String record (SMALL or LARGE).
inline std::string Contents(const IxorAbiArray& record) { return standin::StringContents(record); }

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
